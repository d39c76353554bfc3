// Settings of the XAudio2 stand-in, for tests: device discovery can be made to find
// no device, as on a machine without audio hardware.
#pragma once

namespace pxaudio2::control {

// While set, GetDeviceCount answers 0 devices without asking SDL.
void SetDeviceDiscoveryFails(bool fails);
bool DeviceDiscoveryFails();

}  // namespace pxaudio2::control
