// Event object: manual or auto reset; time-outs in milliseconds, 0xFFFFFFFF for none.
#pragma once

#include "keel/core/types.h"

namespace Keel {

constexpr u32 KEEL_INFINITE = 0xFFFFFFFFu;

class Event {
 public:
  Event(bool initiallySignalled, bool autoReset);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // Releases the threads waiting now (one for an auto-reset event) and leaves the event unsignalled.
  void Pulse();
  void Wait();
  bool Wait(u32 milliseconds);
  bool TryWait();

 private:
  void* _impl;
  alignas(8) unsigned char m_Storage[128];
};

}  // namespace Keel
