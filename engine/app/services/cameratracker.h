// The pause tracker "CameraTracker::Interface": a paused flag set and cleared by game
// code, and an acknowledged flag through which the engine frame sees exactly one
// pause-begin edge after each pause and one pause-end edge after it ends. A pause that
// begins and ends between two polls gives neither edge. Main thread only.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"

namespace CameraTracker {

// What a registered handler is told: a pause began; a paused tick with the caller's argument.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual void OnPauseBegin() = 0;
  virtual void OnPausedTick(void* argument) = 0;
};

class Implementation : public com::Interface {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  Implementation() = default;

  u32 GetInterfaceVersion() const override { return 2; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }
  virtual void* Reserved3();  // null
  virtual void* Reserved4();  // null
  virtual void Reserved5();
  // Passes the argument to the handler's paused tick, when there is a handler.
  virtual void PausedTick(void* argument);
  // Sets the paused flag and tells the handler; answers 1.
  virtual u32 BeginPause();
  // Clears the paused flag; answers 1.
  virtual u32 EndPause();
  virtual u32 IsPaused();
  // 1 once per pause: when paused and not yet acknowledged (it acknowledges).
  virtual u32 TakePauseBeginEdge();
  virtual u32 IsNotPaused();
  // 1 once per pause end: when not paused and still acknowledged (it clears the acknowledgement).
  virtual u32 TakePauseEndEdge();
  virtual void Reserved13();

  // The active word: set by BeginPause (the tracker's start), cleared by EndPause (its
  // stop). The particle visual does not simulate while it is non-zero.
  u32 IsActive() const { return m_Paused; }

  // Nothing in the engine registers a handler; the tracker calls it when one is set.
  void SetHandler(Handler* handler) { m_Handler = handler; }

 private:
  Handler* m_Handler = nullptr;
  u32 m_Paused = 0;
  u32 m_Acknowledged = 0;
};

}  // namespace CameraTracker
