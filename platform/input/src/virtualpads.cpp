// SDL virtual joysticks for tests.
#include "platform/input/virtualpads.h"

#include <map>
#include <mutex>

#include "sdlhost.h"

namespace pinput::virtualpads {
namespace {

// The joystick is an open SDL handle owned by this entry; Detach closes it after taking the entry
// out of the map.
struct Pad {
  SDL_Joystick* joystick;
  Rumble rumble;
};

struct Pads {
  std::mutex lock;
  std::map<int, Pad> pads;
  int next = 1;
};

Pads& Get() {
  // Allocated once and not deleted, so a rumble callback that arrives during process exit still
  // finds the map and its lock.
  static auto* pads = new Pads;
  return *pads;
}

int SDLCALL OnRumble(void* user, Uint16 low, Uint16 high) {
  Pads& p = Get();
  std::lock_guard<std::mutex> guard(p.lock);
  // The user pointer carries the handle number, not an address, so a callback for a pad already
  // taken out of the map finds nothing and is ignored.
  auto it = p.pads.find(static_cast<int>(reinterpret_cast<std::intptr_t>(user)));
  if (it != p.pads.end()) it->second.rumble = Rumble{low, high, it->second.rumble.count + 1};
  return 0;
}

// Takes one host reference per pad and keeps it until Detach; the failure paths give it back.
// Returns 0 on failure, which cannot clash with a real handle because numbering starts at 1.
int Attach(SDL_VirtualJoystickDesc& desc) {
  if (!sdlhost::Acquire()) return 0;
  Pads& p = Get();
  int handle;
  {
    // Held just long enough to draw a number. The SDL calls below run unlocked, since SDL can call
    // OnRumble from inside its own functions and that takes this same non-recursive mutex.
    std::lock_guard<std::mutex> guard(p.lock);
    handle = p.next++;
  }
  desc.userdata = reinterpret_cast<void*>(static_cast<std::intptr_t>(handle));
  desc.Rumble = &OnRumble;
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  SDL_Joystick* joystick = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
  if (!joystick) {
    // The device was attached but could not be opened, so it is removed again rather than left in
    // SDL's list without an owner.
    if (index >= 0) SDL_JoystickDetachVirtual(index);
    sdlhost::Release();
    return 0;
  }
  std::lock_guard<std::mutex> guard(p.lock);
  p.pads[handle] = Pad{joystick, Rumble{0, 0, 0}};
  return handle;
}

SDL_Joystick* Find(int handle) {
  Pads& p = Get();
  std::lock_guard<std::mutex> guard(p.lock);
  auto it = p.pads.find(handle);
  return it == p.pads.end() ? nullptr : it->second.joystick;
}

}  // namespace

int AttachGamePad(std::uint16_t vendor, std::uint16_t product) {
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = kPadAxisCount;
  desc.nbuttons = kPadButtonCount;
  desc.vendor_id = vendor;
  desc.product_id = product;
  desc.name = "Virtual game pad";
  return Attach(desc);
}

int AttachJoystick(std::uint16_t vendor, std::uint16_t product, int axes, int buttons, int hats) {
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
  desc.naxes = static_cast<Uint16>(axes);
  desc.nbuttons = static_cast<Uint16>(buttons);
  desc.nhats = static_cast<Uint16>(hats);
  desc.vendor_id = vendor;
  desc.product_id = product;
  desc.name = "Virtual joystick";
  return Attach(desc);
}

bool Detach(int handle) {
  Pads& p = Get();
  SDL_Joystick* joystick;
  {
    std::lock_guard<std::mutex> guard(p.lock);
    auto it = p.pads.find(handle);
    if (it == p.pads.end()) return false;
    joystick = it->second.joystick;
    // Erased before the joystick is closed, so later lookups by handle no longer return it.
    p.pads.erase(it);
  }
  // Read while the joystick is still open. Device indexes shift as devices come and go, so the
  // loop below finds the current index from this lasting id.
  const SDL_JoystickID id = SDL_JoystickInstanceID(joystick);
  SDL_JoystickClose(joystick);
  bool detached = false;
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    if (SDL_JoystickGetDeviceInstanceID(i) == id) {
      detached = SDL_JoystickDetachVirtual(i) == 0;
      break;
    }
  }
  sdlhost::Release();
  return detached;
}

void DetachAll() {
  for (;;) {
    int handle;
    {
      Pads& p = Get();
      std::lock_guard<std::mutex> guard(p.lock);
      if (p.pads.empty()) return;
      // Copies one handle out and drops the lock, because Detach takes the lock itself.
      handle = p.pads.begin()->first;
    }
    Detach(handle);
  }
}

bool SetButton(int handle, int button, bool down) {
  SDL_Joystick* j = Find(handle);
  return j && SDL_JoystickSetVirtualButton(j, button, down ? 1 : 0) == 0;
}

bool SetAxis(int handle, int axis, std::int16_t value) {
  SDL_Joystick* j = Find(handle);
  return j && SDL_JoystickSetVirtualAxis(j, axis, value) == 0;
}

bool SetHat(int handle, int hat, std::uint8_t bits) {
  SDL_Joystick* j = Find(handle);
  return j && SDL_JoystickSetVirtualHat(j, hat, bits) == 0;
}

Rumble LastRumble(int handle) {
  Pads& p = Get();
  std::lock_guard<std::mutex> guard(p.lock);
  auto it = p.pads.find(handle);
  return it == p.pads.end() ? Rumble{0, 0, 0} : it->second.rumble;
}

}  // namespace pinput::virtualpads
