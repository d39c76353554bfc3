// The host pad library: an optional native library through which one vendor's
// DirectInput pads vibrate. On this platform the library never exists, so its
// wrapper is always in the "library missing" state; tests give it entry points.
#pragma once

#include "keel/core/types.h"

namespace Keel {

struct HostPadEntryPoints {
  s32 (*padInit)(u32 maxConnections);
  s32 (*padEnd)();
  s32 (*padSetActDirect)(u32 port, u8* parameters);
};

class HostPadLibrary {
 public:
  // Size of the actuator parameter block handed to the library.
  static constexpr u32 kActuatorBlockSize = 8;

  // Looks for the library (never found on this platform).
  HostPadLibrary();
  // Uses the given entry points as the loaded library's.
  explicit HostPadLibrary(const HostPadEntryPoints& entries);
  HostPadLibrary(const HostPadLibrary&) = delete;
  HostPadLibrary& operator=(const HostPadLibrary&) = delete;
  // Stops the motors and ends the library's use.
  ~HostPadLibrary();

  bool SetActuator(u8 small, u8 large);
  bool IsReady() const { return m_InitSucceeded; }

 private:
  void Start();

  HostPadEntryPoints m_Entries{};
  bool m_InitSucceeded = false;
};

}  // namespace Keel
