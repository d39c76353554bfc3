// DirectInput 8 over SDL joysticks.
#include "platform/input/dinput.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "cheap.h"
#include "keyboardmouse_internal.h"
#include "sdlhost.h"

namespace pinput {

// Presents SDL joysticks as DirectInput devices. EnumDevices labels each joystick with a GUID made
// from its SDL instance id, and CreateDevice turns that GUID back into the id and opens the
// joystick. A joystick device needs SetDataFormat before Acquire, and Acquire before Poll and
// GetDeviceState; Poll refreshes SDL and GetDeviceState scales what SDL then holds. The
// DirectInput object and each joystick device own one sdlhost hold, given back at their last
// Release. The keyboard and mouse GUIDs lead to the devices of keyboardmouse.cpp instead.
const DIDATAFORMAT c_dfDIJoystick = {24, sizeof(DIJOYSTATE)};
// SetDataFormat recognises a format by its address, so a copy with equal fields is refused.
const DIDATAFORMAT c_dfDIKeyboard = {24, 256};
const DIDATAFORMAT c_dfDIMouse2 = {24, sizeof(DIMOUSESTATE2)};

const GUID IID_IDirectInput8A = {0xBF798030, 0x483A, 0x4DA2, {0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00}};
const GUID GUID_SysKeyboard = {0x6F1D2B61, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_SysMouse = {0x6F1D2B60, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

namespace {

constexpr int kAxisCount = 8;  // lX, lY, lZ, lRx, lRy, lRz, rglSlider[0], rglSlider[1]
constexpr int kPovCount = 4;
constexpr int kButtonCount = 32;

// Directions are hundredths of a degree clockwise from up, so right is 9000.
DWORD HatToPov(Uint8 hat) {
  switch (hat) {
    case SDL_HAT_UP: return 0;
    case SDL_HAT_RIGHTUP: return 4500;
    case SDL_HAT_RIGHT: return 9000;
    case SDL_HAT_RIGHTDOWN: return 13500;
    case SDL_HAT_DOWN: return 18000;
    case SDL_HAT_LEFTDOWN: return 22500;
    case SDL_HAT_LEFT: return 27000;
    case SDL_HAT_LEFTUP: return 31500;
    default: return 0xFFFFFFFF;  // centred
  }
}

// The order must match the offsets that EnumObjects reports and FindAxis accepts, where axis i
// lies i LONGs into DIJOYSTATE.
LONG& AxisField(DIJOYSTATE& s, int axis) {
  switch (axis) {
    case 0: return s.lX;
    case 1: return s.lY;
    case 2: return s.lZ;
    case 3: return s.lRx;
    case 4: return s.lRy;
    case 5: return s.lRz;
    case 6: return s.rglSlider[0];
    default: return s.rglSlider[1];
  }
}

// Takes over the open joystick and the sdlhost hold that CreateDevice obtained for it, and frees
// both when the last reference goes.
class JoystickDevice final : public IDirectInputDevice8A, public CHeapObject {
 public:
  explicit JoystickDevice(SDL_Joystick* joystick) : m_Joystick(joystick) {
    m_Axes = SDL_JoystickNumAxes(joystick);
    m_Buttons = SDL_JoystickNumButtons(joystick);
    m_Hats = SDL_JoystickNumHats(joystick);
    // DIJOYSTATE has room for only this many controls. A stick with ten axes shows its first
    // eight, and the loops below can trust the counts as array bounds.
    if (m_Axes > kAxisCount) m_Axes = kAxisCount;
    if (m_Buttons > kButtonCount) m_Buttons = kButtonCount;
    if (m_Hats > kPovCount) m_Hats = kPovCount;
    for (auto& r : m_Range) r = {0, 65535};
  }

  ULONG AddRef() override { return ++m_References; }
  ULONG Release() override {
    const ULONG left = --m_References;
    if (left == 0) {
      // The joystick is closed while this device's sdlhost hold still stands.
      SDL_JoystickClose(m_Joystick);
      sdlhost::Release();
      delete this;
    }
    return left;
  }

  // Reports axes, then buttons, then hats. A callback that stops the listing ends it for all three
  // kinds, and the answer is still DI_OK.
  HRESULT EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKA callback, LPVOID ref, DWORD flags) override {
    if (!callback) return DIERR_INVALIDPARAM;
    const DWORD kind = DIDFT_GETTYPE(flags);
    // DIDFT_ALL is the value 0 and would match no mask, so it is tested separately.
    auto wants = [&](DWORD mask) { return kind == DIDFT_ALL || (kind & mask) != 0; };
    DIDEVICEOBJECTINSTANCEA object{};
    object.dwSize = sizeof object;
    if (wants(DIDFT_AXIS)) {
      for (int i = 0; i < m_Axes; ++i) {
        object.dwOfs = static_cast<DWORD>(i * sizeof(LONG));
        object.dwType = DIDFT_ABSAXIS | DIDFT_MAKEINSTANCE(i);
        std::snprintf(object.tszName, sizeof object.tszName, "Axis %d", i);
        if (callback(&object, ref) == DIENUM_STOP) return DI_OK;
      }
    }
    if (wants(DIDFT_BUTTON)) {
      for (int i = 0; i < m_Buttons; ++i) {
        object.dwOfs = static_cast<DWORD>(offsetof(DIJOYSTATE, rgbButtons) + i);
        object.dwType = DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(i);
        std::snprintf(object.tszName, sizeof object.tszName, "Button %d", i);
        if (callback(&object, ref) == DIENUM_STOP) return DI_OK;
      }
    }
    if (wants(DIDFT_POV)) {
      for (int i = 0; i < m_Hats; ++i) {
        object.dwOfs = static_cast<DWORD>(offsetof(DIJOYSTATE, rgdwPOV) + i * sizeof(DWORD));
        object.dwType = DIDFT_POV | DIDFT_MAKEINSTANCE(i);
        std::snprintf(object.tszName, sizeof object.tszName, "Hat %d", i);
        if (callback(&object, ref) == DIENUM_STOP) return DI_OK;
      }
    }
    return DI_OK;
  }

  HRESULT GetProperty(DIPROPID property, DIPROPHEADER* header) override {
    // The header is the front part of a larger structure. Its own size, and below the full size
    // for the property, are checked before the pointer is cast to the larger type.
    if (!header || header->dwHeaderSize != sizeof(DIPROPHEADER)) return DIERR_INVALIDPARAM;
    if (property == DIPROP_VIDPID) {
      if (header->dwSize != sizeof(DIPROPDWORD) || header->dwHow != DIPH_DEVICE) return DIERR_INVALIDPARAM;
      // Product in the high word, vendor in the low: product 0x1234 and vendor 0xABCD give
      // 0x1234ABCD.
      reinterpret_cast<DIPROPDWORD*>(header)->dwData =
          (static_cast<DWORD>(SDL_JoystickGetProduct(m_Joystick)) << 16) | SDL_JoystickGetVendor(m_Joystick);
      return DI_OK;
    }
    if (property == DIPROP_RANGE) {
      if (header->dwSize != sizeof(DIPROPRANGE)) return DIERR_INVALIDPARAM;
      // A range is read for one axis, by id or by offset. Asking for the whole device finds no
      // axis, since the axes may have different ranges.
      const int axis = FindAxis(*header);
      if (axis < 0) return DIERR_NOTFOUND;
      auto* range = reinterpret_cast<DIPROPRANGE*>(header);
      range->lMin = m_Range[axis].min;
      range->lMax = m_Range[axis].max;
      return DI_OK;
    }
    return DIERR_UNSUPPORTED;
  }

  HRESULT SetProperty(DIPROPID property, const DIPROPHEADER* header) override {
    if (!header || header->dwHeaderSize != sizeof(DIPROPHEADER)) return DIERR_INVALIDPARAM;
    if (property != DIPROP_RANGE) return DIERR_UNSUPPORTED;
    if (header->dwSize != sizeof(DIPROPRANGE)) return DIERR_INVALIDPARAM;
    const auto* range = reinterpret_cast<const DIPROPRANGE*>(header);
    // Keeps the span used in GetDeviceState above zero.
    if (range->lMin >= range->lMax) return DIERR_INVALIDPARAM;
    if (header->dwHow == DIPH_DEVICE) {
      // Sets all eight ranges, also those of axes the joystick lacks, because GetDeviceState
      // scales these too.
      for (auto& r : m_Range) r = {range->lMin, range->lMax};
      return DI_OK;
    }
    const int axis = FindAxis(*header);
    if (axis < 0) return DIERR_NOTFOUND;
    m_Range[axis] = {range->lMin, range->lMax};
    return DI_OK;
  }

  HRESULT Acquire() override {
    if (!m_Format) return DIERR_INVALIDPARAM;
    // Tested before the acquired flag, so an unplugged joystick is reported even if it was
    // acquired earlier.
    if (!SDL_JoystickGetAttached(m_Joystick)) return DIERR_UNPLUGGED;
    if (m_Acquired) return S_FALSE;
    m_Acquired = true;
    return DI_OK;
  }

  HRESULT Unacquire() override {
    if (!m_Acquired) return DI_NOEFFECT;
    m_Acquired = false;
    return DI_OK;
  }

  HRESULT GetDeviceState(DWORD size, LPVOID data) override {
    if (!m_Acquired) return DIERR_NOTACQUIRED;
    if (!data || size != sizeof(DIJOYSTATE)) return DIERR_INVALIDPARAM;
    if (!SDL_JoystickGetAttached(m_Joystick)) {
      // The loss is reported once as DIERR_INPUTLOST. Later calls answer DIERR_NOTACQUIRED until
      // Acquire succeeds again.
      m_Acquired = false;
      return DIERR_INPUTLOST;
    }
    DIJOYSTATE state{};
    for (int i = 0; i < kAxisCount; ++i) {
      // A missing axis counts as raw 0, the middle of its range.
      const long long raw = i < m_Axes ? SDL_JoystickGetAxis(m_Joystick, i) : 0;
      // The span of two LONGs may not fit in a LONG, and it is then multiplied by up to 65535, so
      // the sum is done in long long.
      const long long span = static_cast<long long>(m_Range[i].max) - m_Range[i].min;
      // Maps -32768..32767 onto min..max. For the range -1000..1000, raw -32768 gives -1000, raw 0
      // gives -1000 + 32768 * 2000 / 65535 = 0, and raw 32767 gives 1000.
      AxisField(state, i) = static_cast<LONG>(m_Range[i].min + ((raw + 32768) * span) / 65535);
    }
    for (int i = 0; i < kPovCount; ++i) state.rgdwPOV[i] = i < m_Hats ? HatToPov(SDL_JoystickGetHat(m_Joystick, i)) : 0xFFFFFFFF;
    for (int i = 0; i < m_Buttons; ++i) state.rgbButtons[i] = SDL_JoystickGetButton(m_Joystick, i) ? 0x80 : 0;
    std::memcpy(data, &state, sizeof state);
    return DI_OK;
  }

  HRESULT SetDataFormat(const DIDATAFORMAT* format) override {
    if (format != &c_dfDIJoystick) return DIERR_INVALIDPARAM;
    // The format cannot change while the device is acquired.
    if (m_Acquired) return DIERR_INVALIDPARAM;
    m_Format = format;
    return DI_OK;
  }

  // Wants exactly one flag of each pair. The choice is checked but not stored, so it has no effect
  // on later reads.
  HRESULT SetCooperativeLevel(HWND, DWORD flags) override {
    const DWORD share = flags & (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE);
    const DWORD focus = flags & (DISCL_FOREGROUND | DISCL_BACKGROUND);
    if (share == 0 || share == (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE)) return DIERR_INVALIDPARAM;
    if (focus == 0 || focus == (DISCL_FOREGROUND | DISCL_BACKGROUND)) return DIERR_INVALIDPARAM;
    return DI_OK;
  }

  HRESULT Poll() override {
    if (!m_Acquired) return DIERR_NOTACQUIRED;
    // Brings SDL's joystick state up to date; GetDeviceState does not do this itself.
    sdlhost::Refresh();
    if (!SDL_JoystickGetAttached(m_Joystick)) {
      m_Acquired = false;
      return DIERR_INPUTLOST;
    }
    return DI_OK;
  }

 private:
  ~JoystickDevice() override = default;

  // Answers the index of the axis the header names, or -1. By id, the type bits must include an
  // axis bit and the instance must be the index; by offset, the value must be exactly i *
  // sizeof(LONG). Axes the joystick lacks are not found.
  int FindAxis(const DIPROPHEADER& header) const {
    for (int i = 0; i < m_Axes; ++i) {
      if (header.dwHow == DIPH_BYID && DIDFT_GETTYPE(header.dwObj) & DIDFT_AXIS &&
          DIDFT_GETINSTANCE(header.dwObj) == static_cast<DWORD>(i))
        return i;
      if (header.dwHow == DIPH_BYOFFSET && header.dwObj == i * sizeof(LONG)) return i;
    }
    return -1;
  }

  struct Range {
    LONG min, max;
  };
  // Starts at one, the reference handed to the creator.
  std::atomic<ULONG> m_References{1};
  SDL_Joystick* m_Joystick;
  const DIDATAFORMAT* m_Format = nullptr;
  bool m_Acquired = false;
  int m_Axes = 0, m_Buttons = 0, m_Hats = 0;
  Range m_Range[kAxisCount];
};

// Devices keep their own sdlhost hold, so they can outlive this object.
class DirectInput final : public IDirectInput8A, public CHeapObject {
 public:
  ULONG AddRef() override { return ++m_References; }
  ULONG Release() override {
    const ULONG left = --m_References;
    if (left == 0) {
      sdlhost::Release();
      delete this;
    }
    return left;
  }

  HRESULT CreateDevice(REFGUID instance, IDirectInputDevice8A** device, void* outer) override {
    if (!device) return E_POINTER;
    *device = nullptr;
    if (outer) return E_NOINTERFACE;
    if (instance == GUID_SysKeyboard || instance == GUID_SysMouse) {
      *device = keyboardmouse::CreateDevice(instance == GUID_SysKeyboard);
      return *device ? DI_OK : E_FAIL;
    }
    SDL_JoystickID id;
    if (!sdlhost::InstanceIdFromGuid(instance, &id)) return DIERR_DEVICENOTREG;
    // SDL's device index can shift as joysticks come and go, so the index is searched again by
    // instance id.
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
      if (SDL_JoystickGetDeviceInstanceID(i) != id) continue;
      // Taken before the joystick is opened. Both failure paths below give it back; on success it
      // belongs to the new device.
      if (!sdlhost::Acquire()) return DIERR_NOTINITIALIZED;
      SDL_Joystick* joystick = SDL_JoystickOpen(i);
      if (!joystick) {
        sdlhost::Release();
        return DIERR_DEVICENOTREG;
      }
      *device = new JoystickDevice(joystick);
      // CHeapObject's operator new does not throw, so running out of memory shows up here as null.
      if (!*device) {
        SDL_JoystickClose(joystick);
        sdlhost::Release();
        return E_FAIL;
      }
      return DI_OK;
    }
    return DIERR_DEVICENOTREG;
  }

  HRESULT EnumDevices(DWORD devType, LPDIENUMDEVICESCALLBACKA callback, LPVOID ref, DWORD) override {
    if (!callback) return DIERR_INVALIDPARAM;
    // Other device classes give an empty listing and not an error. The keyboard and mouse are
    // never listed, though CreateDevice accepts their GUIDs.
    if (devType != DI8DEVCLASS_ALL && devType != DI8DEVCLASS_GAMECTRL) return DI_OK;
    // Joysticks plugged in or removed since the last refresh are taken into account before
    // counting.
    sdlhost::Refresh();
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
      DIDEVICEINSTANCEA instance{};
      instance.dwSize = sizeof instance;
      instance.guidInstance = sdlhost::InstanceGuid(SDL_JoystickGetDeviceInstanceID(i));
      instance.guidProduct = sdlhost::ProductGuid(SDL_JoystickGetDeviceVendor(i), SDL_JoystickGetDeviceProduct(i));
      instance.dwDevType = DI8DEVTYPE_GAMEPAD;
      const char* name = SDL_JoystickNameForIndex(i);
      // SDL may have no name for a joystick, and snprintf cuts a long one to the field's size.
      std::snprintf(instance.tszInstanceName, sizeof instance.tszInstanceName, "%s", name ? name : "");
      std::snprintf(instance.tszProductName, sizeof instance.tszProductName, "%s", name ? name : "");
      instance.wUsagePage = 1;
      instance.wUsage = 5;
      if (callback(&instance, ref) == DIENUM_STOP) break;
    }
    return DI_OK;
  }

 private:
  ~DirectInput() override = default;
  std::atomic<ULONG> m_References{1};
};

}  // namespace

// Clears out before the other checks, so the caller finds null after those failures. The sdlhost
// hold is taken last and returned if the object cannot be made.
HRESULT DirectInput8Create(HINSTANCE instance, DWORD version, REFIID iid, LPVOID* out, void* outer) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!instance || outer) return DIERR_INVALIDPARAM;
  if (version != DIRECTINPUT_VERSION || !(iid == IID_IDirectInput8A)) return E_NOINTERFACE;
  if (!sdlhost::Acquire()) return DIERR_NOTINITIALIZED;
  DirectInput* di = new DirectInput;
  if (!di) {
    sdlhost::Release();
    return E_FAIL;
  }
  *out = static_cast<IDirectInput8A*>(di);
  return DI_OK;
}

}  // namespace pinput
