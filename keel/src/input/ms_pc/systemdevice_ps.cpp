/*
 * Creates a DirectInput object and one system device for its caller, who owns both and hands them
 * back for release. The device is handed over only after its format and cooperative level are
 * accepted.
 */
#include "input/ms_pc/systemdevice_ps.h"

namespace Keel {

using namespace pinput;

void OpenSystemDevice(REFGUID guid, const DIDATAFORMAT& format, IDirectInput8A*& directInput,
                      IDirectInputDevice8A*& device) {
  directInput = nullptr;
  device = nullptr;
  void* out = nullptr;
  if (FAILED(DirectInput8Create(GetModuleHandleA(nullptr), DIRECTINPUT_VERSION, IID_IDirectInput8A, &out, nullptr)))
    return;
  directInput = static_cast<IDirectInput8A*>(out);
  IDirectInputDevice8A* created = nullptr;
  if (FAILED(directInput->CreateDevice(guid, &created, nullptr)) || !created) return;
  if (FAILED(created->SetDataFormat(&format)) ||
      FAILED(created->SetCooperativeLevel(nullptr, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND))) {
    created->Release();
    return;
  }
  device = created;
}

void CloseSystemDevice(IDirectInput8A*& directInput, IDirectInputDevice8A*& device) {
  // The device goes before the object that created it; nulling both makes a second call harmless.
  if (device) {
    device->Unacquire();
    device->Release();
  }
  if (directInput) directInput->Release();
  device = nullptr;
  directInput = nullptr;
}

}  // namespace Keel
