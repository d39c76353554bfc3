// Opening and closing the system keyboard or mouse through DirectInput, shared
// by both devices.
#pragma once

#include "platform/input/dinput.h"

namespace Keel {

// Creates the DirectInput object and the system device with the given data
// format, non-exclusive and in the background. Leaves what it could not make null.
void OpenSystemDevice(pinput::REFGUID guid, const pinput::DIDATAFORMAT& format, pinput::IDirectInput8A*& directInput,
                      pinput::IDirectInputDevice8A*& device);
void CloseSystemDevice(pinput::IDirectInput8A*& directInput, pinput::IDirectInputDevice8A*& device);

}  // namespace Keel
