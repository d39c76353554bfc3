// The award manager "award::Manager", published as "award::ManagerInterface" (version 2):
// every request becomes a task on the engine's task scheduler; the manager lists the tasks
// it posted and deletes each one on the main thread (Update, once per frame) once it has
// run. An award is an index 0 to 20; unlocking one earns it at the launcher and achieves
// the matching store achievement (SteamPlatform::UnlockAward). Requests may come from any
// thread.
#pragma once

#include "engine/app/services/postedtasks.h"
#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"

namespace award {

class ManagerInterface : public com::Interface {
 public:
  // Once: posts "award::InitTask"; later calls do nothing.
  virtual void Init() = 0;
  // Posts an "UnlockTask" unless one for the same award is still listed.
  virtual void Unlock(u32 value, u32 award) = 0;
  virtual void AvatarInit() = 0;
  virtual void AvatarUnlock(u32 a, u32 b) = 0;
  virtual void AvatarShutdown() = 0;
};

constexpr const char* kInterfaceName = "award::ManagerInterface";

// A task with nothing to do on this platform, named after its request.
class EmptyTask : public task::Task {
 public:
  explicit EmptyTask(const char* name) : Task(name) {}
  void Execute() override {}
};

class AvatarUnlockTask final : public EmptyTask {
 public:
  AvatarUnlockTask(u32 a, u32 b) : EmptyTask("award::AvatarUnlockTask"), m_A(a), m_B(b) {}
  u32 GetA() const { return m_A; }
  u32 GetB() const { return m_B; }

 private:
  u32 m_A;
  u32 m_B;
};

// Unlocks one award through the platform object the engine keeps.
class UnlockTask final : public task::Task {
 public:
  UnlockTask(u32 value, u32 award) : Task("UnlockTask"), m_Value(value), m_Award(award) {}
  void Execute() override;
  u32 GetAward() const { return m_Award; }

 private:
  u32 m_Value;
  u32 m_Award;
};

class Manager final : public ManagerInterface {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);
  static constexpr u32 kVersion = 2;

  Manager() = default;
  // Deletes the listed tasks the scheduler no longer holds.
  ~Manager() override = default;

  u32 GetInterfaceVersion() const override { return kVersion; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }
  void Init() override;
  void Unlock(u32 value, u32 award) override;
  void AvatarInit() override;
  void AvatarUnlock(u32 a, u32 b) override;
  void AvatarShutdown() override;

  // Main thread, once per frame: deletes the tasks that are done.
  void Update() { m_Tasks.DeleteDone(); }

  bool IsInitialised() const { return m_Initialised != 0; }
  task::PostedTaskList& Tasks() { return m_Tasks; }

 private:
  u8 m_Initialised = 0;
  task::PostedTaskList m_Tasks;
};

}  // namespace award
