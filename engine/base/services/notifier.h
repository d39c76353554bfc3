// The notifier service "NOT::NotifierInterface": producers on any thread post
// notification records; the engine frame delivers each to the listeners whose mask
// shares a bit with the record's first word, then frees it. One recursive lock guards
// both lists, so a listener may post from inside a delivery (the record waits for the
// next delivery).
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"
#include "engine/base/containers/array.h"
#include "keel/thread/criticalsection.h"

namespace NOT {

// A posted record: plain data from operator new whose first word is its event mask.
// Once posted, the notifier owns it and frees it with operator delete.
struct Notification {
  u32 mask;
};

class Listener {
 public:
  explicit Listener(u32 mask = 0) : m_Mask(mask) {}
  virtual ~Listener() = default;
  virtual void Receive(Notification* record) = 0;

  u32 Mask() const { return m_Mask; }
  void SetMask(u32 mask) { m_Mask = mask; }

 private:
  u32 m_Mask;
};

class Notifier : public com::Interface {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  Notifier();
  // Frees both lists and the records still posted.
  ~Notifier() override;

  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }
  virtual void AddListener(Listener* listener);
  // Removes the first entry equal to the listener; later entries move down.
  virtual void RemoveListener(Listener* listener);
  // Appends the record; non-zero when it was queued. A record that cannot be queued
  // (no memory for the list) is freed at once, since the notifier owns it either way.
  virtual u32 Post(Notification* record);

  // Hands every record posted so far to the matching listeners, in posting and then
  // registration order, and frees those records.
  void Deliver();

  u32 PostedCount();
  u32 ListenerCount();

 private:
  Keel::CriticalSection m_Lock;
  Array<Listener*> m_Listeners;
  Array<Notification*> m_Posted;
};

}  // namespace NOT
