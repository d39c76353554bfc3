// The sound engine's service "slib::EngineInterface" (class slib::EngineImplementation):
// what the object model tells the sound engine. Kind 14: an object left the world or was
// killed; kinds 15 to 18: an object's effective apply state changed (16 on, 15 off; 18
// on and 17 off when sector suspension changed it). Other kinds are not the world's and
// are ignored. The world pause sends its event (0 or 2 pause, 1 or 3 resume). The
// service keeps what it was told; the sound objects act on it. Main thread only.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"

namespace slib {

class EngineImplementation : public com::Interface {
 public:
  static constexpr u32 kFirstWorldKind = 14;
  static constexpr u32 kLastWorldKind = 18;
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  u32 GetInterfaceVersion() const override { return 5; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }

  // True when the kind is one of the world's (14 to 18) and was kept.
  virtual bool Notify(u32 kind, void* object, u32 value);
  // Event 0 or 2 pauses, 1 or 3 resumes; other events change nothing.
  virtual void NotifyPause(u32 event, u32, u32);

  struct Notification {
    u32 count;
    void* object;  // of the last notification of the kind
    u32 value;
  };
  // The kept notifications of a world kind (14 to 18); null for any other kind.
  const Notification* Kept(u32 kind) const;
  bool IsPaused() const { return m_Paused; }
  u32 LastPauseEvent() const { return m_LastPauseEvent; }

 private:
  Notification m_Kept[kLastWorldKind - kFirstWorldKind + 1] = {};
  bool m_Paused = false;
  u32 m_LastPauseEvent = 0xFFFFFFFFu;
};

using EngineInterface = EngineImplementation;

// The sound engine's AI-side service "slib::ai" (class slib::ai_Implementation); its
// operations belong to the sound engine.
class ai_Implementation : public com::Interface {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  u32 GetInterfaceVersion() const override { return 15; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }
};

}  // namespace slib
