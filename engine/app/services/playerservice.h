// The player service "platform::PlayerImplementation", published as "platform::PlayerInterface":
// one read slot and one write slot per player (four players), each holding at most one
// profile task on the engine's task scheduler, and four cached profiles that nothing fills on
// this platform. Finished tasks are deleted by Update once per frame. As a notifier listener
// (mask 3) it starts a read for every idle player when the notification (1, x, 2, 0) comes.
// Requests, Update and notifications: main thread. Each slot's task pointer changes under the
// slot's mutex; a task is deleted only once the scheduler no longer holds it.
#pragma once

#include "engine/app/services/profiletasks.h"
#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"
#include "engine/base/services/notifier.h"
#include "keel/thread/criticalsection.h"

namespace platform {

// A notification as the player service reads it: four words, the first the event mask.
struct ProfileNotification {
  u32 mask;
  u32 user;
  u32 event;   // 2: profiles may be read
  u32 detail;  // 0
};

class PlayerInterface : public com::Interface {
 public:
  virtual bool QueryPlayerA(u32 player) = 0;
  virtual u32 QueryCount(u32 value) = 0;
  virtual void Reserved5(u32 value) = 0;
  virtual u32 QueryPlayerB(u32 player) = 0;
  virtual void Reserved7(u32 value) = 0;
  virtual bool QueryPairC(u32 a, u32 b) = 0;
  virtual bool QueryPlayerD(u32 value) = 0;
  virtual bool QueryPlayerE(u32 value) = 0;
  // Starts a write of the player's profile; true.
  virtual bool WriteProfile(u32 player, const void* source, u32 size) = 0;
  virtual u32 GetWriteState(u32 player) = 0;
  // Starts a read, or copies the cached profile once one is held; false while a read runs.
  virtual bool ReadProfile(u32 player, void* destination, u32 capacity, u32* outSize) = 0;
  virtual u32 GetReadState(u32 player) = 0;
  virtual void Reserved15(u32 value) = 0;
  virtual bool QueryChanged() = 0;
};

class PlayerImplementation : public PlayerInterface, public NOT::Listener {
 public:
  static com::ClassRecord s_ClassRecord;
  // Constructs in the given memory, or in memory of the allocator's aligned allocation.
  static com::Interface* Create(void* memory);
  static constexpr u32 kVersion = 7;
  static constexpr u32 kPlayers = 4;
  static constexpr u32 kAlignment = 4;
  static constexpr u32 kMask = 3;

  // Instances live in the allocator's aligned blocks.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;
  static void* operator new(size_t, void* memory) noexcept { return memory; }
  static void operator delete(void*, void*) noexcept {}

  // Registers with the notifier when one is given.
  explicit PlayerImplementation(NOT::Notifier* notifier = nullptr);
  // Leaves the notifier; takes back queued tasks and waits for running ones before deleting them.
  ~PlayerImplementation() override;

  u32 GetInterfaceVersion() const override { return kVersion; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }

  bool QueryPlayerA(u32) override { return true; }
  u32 QueryCount(u32) override { return 2; }
  void Reserved5(u32) override {}
  u32 QueryPlayerB(u32) override { return 1; }
  void Reserved7(u32) override {}
  bool QueryPairC(u32, u32) override { return true; }
  bool QueryPlayerD(u32) override { return true; }
  bool QueryPlayerE(u32) override { return true; }
  bool WriteProfile(u32 player, const void* source, u32 size) override;
  u32 GetWriteState(u32 player) override;
  bool ReadProfile(u32 player, void* destination, u32 capacity, u32* outSize) override;
  u32 GetReadState(u32 player) override;
  void Reserved15(u32) override {}
  bool QueryChanged() override { return false; }

  // The listener's delivery (main thread).
  void Receive(NOT::Notification* record) override;
  // Main thread, once per frame: deletes finished tasks, read slot then write slot per player.
  void Update();
  // Registers with a notifier (leaving an earlier one).
  void AttachNotifier(NOT::Notifier* notifier);

  // Whether the slot holds a task (tests and diagnostics).
  bool HasReadTask(u32 player);
  bool HasWriteTask(u32 player);

 private:
  friend class WriteProfileTask;
  struct Slot {
    task::Task* task;
    Keel::CriticalSection mutex;
    u32 state;
  };
  struct CachedProfile {
    u8* data;
    u32 size;
  };

  // Puts a new task in the slot and posts it. An earlier task in the slot is taken back
  // (removed when queued) and deleted; false when it still runs, and then nothing changes.
  bool Replace(Slot& slot, task::Task* made);
  // Deletes the slot's task when it has finished.
  void Collect(Slot& slot);
  void SetWriteState(u32 player, u32 state);

  Slot m_Write[kPlayers];
  Slot m_Read[kPlayers];
  CachedProfile m_Cached[kPlayers] = {};
  NOT::Notifier* m_Notifier = nullptr;
};

}  // namespace platform
