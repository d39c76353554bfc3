/*
 * Tracks pauses with two words: m_Paused follows BeginPause and EndPause, and m_Acknowledged
 * records what the poller has already seen. An edge is reported when the two differ, and taking it
 * makes them equal again.
 */
#include "engine/app/services/cameratracker.h"

#include <new>

namespace CameraTracker {

com::ClassRecord Implementation::s_ClassRecord = {"CameraTracker::Implementation", &Implementation::Create,
                                                  sizeof(Implementation), nullptr, nullptr, nullptr};

com::Interface* Implementation::Create(void* memory) {
  return memory ? new (memory) Implementation() : new Implementation();
}

void* Implementation::Reserved3() { return nullptr; }
void* Implementation::Reserved4() { return nullptr; }
void Implementation::Reserved5() {}
void Implementation::Reserved13() {}

void Implementation::PausedTick(void* argument) {
  if (m_Handler) m_Handler->OnPausedTick(argument);
}

u32 Implementation::BeginPause() {
  m_Paused = 1;
  if (m_Handler) m_Handler->OnPauseBegin();
  return 1;
}

u32 Implementation::EndPause() {
  // The handler is not told about the end of a pause; that shows only through the flag and the end
  // edge.
  m_Paused = 0;
  return 1;
}

u32 Implementation::IsPaused() { return m_Paused; }

u32 Implementation::TakePauseBeginEdge() {
  // After BeginPause the first poll answers 1 and the next 0. If a pause ends and another begins
  // before the end edge is taken, the acknowledgement still stands and the new pause gives no
  // begin edge.
  if (!m_Paused || m_Acknowledged) return 0;
  m_Acknowledged = 1;
  return 1;
}

u32 Implementation::IsNotPaused() { return m_Paused ? 0 : 1; }

u32 Implementation::TakePauseEndEdge() {
  if (m_Paused || !m_Acknowledged) return 0;
  m_Acknowledged = 0;
  return 1;
}

}  // namespace CameraTracker
