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
