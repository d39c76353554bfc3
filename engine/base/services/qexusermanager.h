// The frame-event notifier, published as "QexUserManagerInterface": a registry of
// UserListener entries {listener, event mask} in registration order, and the broadcast
// that calls one handler on every listener whose mask holds the event's bit. A removal
// asked for while a broadcast runs waits until the broadcast ends.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"
#include "engine/base/containers/array.h"
#include "engine/base/services/userlistener.h"

class QexUserManager : public com::Interface {
 public:
  // Replaces the mask of a registered listener, else appends {listener, mask}.
  virtual void AddListener(UserListener* listener, u32 mask) = 0;
  // Removes the first entry of the listener (deferred during a broadcast).
  virtual void RemoveListener(UserListener* listener) = 0;

  // The registered service, or null before start-up and after shutdown.
  static QexUserManager* Get();
};

class QexUserManagerImplementation : public QexUserManager {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  QexUserManagerImplementation() = default;
  ~QexUserManagerImplementation() override = default;

  u32 GetInterfaceVersion() const override { return 2; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }
  void AddListener(UserListener* listener, u32 mask) override;
  void RemoveListener(UserListener* listener) override;

  // Calls handler with the arguments on every listener whose mask holds bit. The
  // registry is read again for every index, so listeners added on the way are called
  // too; removals asked for on the way are carried out at the end.
  template <class... Params, class... Args>
  void Broadcast(u32 bit, void (UserListener::*handler)(Params...), Args... args) {
    m_InBroadcast = 1;
    for (u32 i = 0; i < m_Registry.Count(); ++i) {
      const Entry entry = m_Registry[i];
      if (entry.mask & bit) (entry.listener->*handler)(args...);
    }
    FinishBroadcast();
  }

  // One broadcast per engine event: each reaches the listeners whose mask holds the
  // event's bit and passes its arguments on unchanged.
  void NotifyEngineInit() { Broadcast(1u << 0, &UserListener::OnEngineInit); }
  void NotifyEngineShutdown() { Broadcast(1u << 1, &UserListener::OnEngineShutdown); }
  void NotifyEngineResetBegin() { Broadcast(1u << 2, &UserListener::OnEngineResetBegin); }
  void NotifyEngineResetEnd() { Broadcast(1u << 3, &UserListener::OnEngineResetEnd); }
  void NotifyFrameStart() { Broadcast(1u << 4, &UserListener::OnFrameStart); }
  void NotifyWorldLoadRequest(void* request) { Broadcast(1u << 5, &UserListener::OnWorldLoadRequest, request); }
  void NotifyWorldAdded(void* world) { Broadcast(1u << 10, &UserListener::OnWorldAdded, world); }
  void NotifyWorldDestroy(void* world) { Broadcast(1u << 6, &UserListener::OnWorldDestroy, world); }
  void NotifyWorldListsUpdated() { Broadcast(1u << 7, &UserListener::OnWorldListsUpdated); }
  void NotifyWorldObjectRead(void* entry) { Broadcast(1u << 8, &UserListener::OnWorldObjectRead, entry); }
  void NotifyWorldObjectAdded(void* object) { Broadcast(1u << 9, &UserListener::OnWorldObjectAdded, object); }
  void NotifyModifierDestroy(void* modifier) { Broadcast(1u << 27, &UserListener::OnModifierDestroy, modifier); }
  void NotifyApplyPassBegin() { Broadcast(1u << 12, &UserListener::OnApplyPassBegin); }
  void NotifyApplyPassEnd() { Broadcast(1u << 13, &UserListener::OnApplyPassEnd); }
  void NotifyFrameEnd() { Broadcast(1u << 14, &UserListener::OnFrameEnd); }
  void NotifyDrawBegin() { Broadcast(1u << 15, &UserListener::OnDrawBegin); }
  void NotifyDrawEnd() { Broadcast(1u << 16, &UserListener::OnDrawEnd); }
  void NotifyAfterMediaUpdate() { Broadcast(1u << 17, &UserListener::OnAfterMediaUpdate); }
  void NotifyAfterPhysics() { Broadcast(1u << 18, &UserListener::OnAfterPhysics); }
  void NotifyShutdownBegin() { Broadcast(1u << 19, &UserListener::OnShutdownBegin); }
  void NotifyTrackEvent(u32* target, u32 flag, f32 first, f32 second, void* object, u32 zero) {
    Broadcast(1u << 20, &UserListener::OnTrackEvent, target, flag, first, second, object, zero);
  }
  void NotifyBeforeSoundUpdate() { Broadcast(1u << 21, &UserListener::OnBeforeSoundUpdate); }
  void NotifyAfterSoundUpdate() { Broadcast(1u << 22, &UserListener::OnAfterSoundUpdate); }
  void NotifyRenderPassBegin() { Broadcast(1u << 23, &UserListener::OnRenderPassBegin); }
  void NotifyRenderPassEnd() { Broadcast(1u << 24, &UserListener::OnRenderPassEnd); }

  u32 ListenerCount() const { return m_Registry.Count(); }
  bool IsRegistered(const UserListener* listener, u32* mask = nullptr) const;

 private:
  struct Entry {
    UserListener* listener;
    u32 mask;
  };
  void FinishBroadcast();

  Array<Entry> m_Registry;
  Array<UserListener*> m_Deferred;
  u32 m_InBroadcast = 0;
};
