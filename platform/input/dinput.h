// The DirectInput 8 calls, records and constants the input layer uses, served by
// SDL2 joysticks: every SDL joystick is a game controller of class
// DI8DEVCLASS_GAMECTRL; its state comes back as a DIJOYSTATE record with axes
// scaled to the range set through DIPROP_RANGE and hats in hundredths of degrees.
#pragma once

#include "platform/input/wintypes.h"

namespace pinput {

constexpr DWORD DIRECTINPUT_VERSION = 0x0800;

constexpr HRESULT DI_OK = S_OK;
// Both no-effect codes equal S_FALSE, which is not negative, so a plain success test accepts them;
// compare with DI_OK to tell them apart.
constexpr HRESULT DI_NOEFFECT = S_FALSE;
constexpr HRESULT DI_PROPNOEFFECT = S_FALSE;
// The error values have the top bit set and are written as unsigned literals, so the cast is
// needed to make them negative HRESULTs.
constexpr HRESULT DIERR_INPUTLOST = static_cast<HRESULT>(0x8007001Eu);
constexpr HRESULT DIERR_NOTACQUIRED = static_cast<HRESULT>(0x8007000Cu);
constexpr HRESULT DIERR_INVALIDPARAM = E_INVALIDARG;
constexpr HRESULT DIERR_DEVICENOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT DIERR_NOTFOUND = static_cast<HRESULT>(0x80070002u);
constexpr HRESULT DIERR_UNSUPPORTED = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT DIERR_UNPLUGGED = static_cast<HRESULT>(0x80040209u);
constexpr HRESULT DIERR_NOTINITIALIZED = static_cast<HRESULT>(0x80070015u);

constexpr DWORD DI8DEVCLASS_ALL = 0;
constexpr DWORD DI8DEVCLASS_DEVICE = 1;
constexpr DWORD DI8DEVCLASS_POINTER = 2;
constexpr DWORD DI8DEVCLASS_KEYBOARD = 3;
constexpr DWORD DI8DEVCLASS_GAMECTRL = 4;
constexpr DWORD DI8DEVTYPE_GAMEPAD = 0x15;

constexpr DWORD DIEDFL_ALLDEVICES = 0;
constexpr DWORD DIEDFL_ATTACHEDONLY = 1;

// Return values for the enumeration callbacks: zero ends the walk, nonzero asks for the next item.
constexpr BOOL DIENUM_STOP = 0;
constexpr BOOL DIENUM_CONTINUE = 1;

// The low byte holds kind bits and the combined names are unions: axis is 1 | 2 = 3 and button is
// 4 | 8 = 0xC. Test them with a bitwise and, not with equality.
constexpr DWORD DIDFT_ALL = 0x00000000;
constexpr DWORD DIDFT_RELAXIS = 0x00000001;
constexpr DWORD DIDFT_ABSAXIS = 0x00000002;
constexpr DWORD DIDFT_AXIS = 0x00000003;
constexpr DWORD DIDFT_PSHBUTTON = 0x00000004;
constexpr DWORD DIDFT_TGLBUTTON = 0x00000008;
constexpr DWORD DIDFT_BUTTON = 0x0000000C;
constexpr DWORD DIDFT_POV = 0x00000010;
constexpr DWORD DIDFT_INSTANCEMASK = 0x00FFFF00;
// Puts the instance number in bits 8 to 23, the range of DIDFT_INSTANCEMASK, and drops higher bits
// of n. For axis 3, DIDFT_MAKEINSTANCE(3) | DIDFT_ABSAXIS is 0x302, from which DIDFT_GETINSTANCE
// returns 3 and DIDFT_GETTYPE returns 2.
constexpr DWORD DIDFT_MAKEINSTANCE(DWORD n) { return (n & 0xFFFF) << 8; }
constexpr DWORD DIDFT_GETINSTANCE(DWORD type) { return (type >> 8) & 0xFFFF; }
constexpr DWORD DIDFT_GETTYPE(DWORD type) { return type & 0xFF; }

// These values go in dwHow and decide how dwObj is read: the whole device, a byte offset in the
// data record, or an object's type and instance value.
constexpr DWORD DIPH_DEVICE = 0;
constexpr DWORD DIPH_BYOFFSET = 1;
constexpr DWORD DIPH_BYID = 2;

// DirectInput expects one flag from each pair: exclusive or nonexclusive, and foreground or
// background.
constexpr DWORD DISCL_EXCLUSIVE = 0x1;
constexpr DWORD DISCL_NONEXCLUSIVE = 0x2;
constexpr DWORD DISCL_FOREGROUND = 0x4;
constexpr DWORD DISCL_BACKGROUND = 0x8;

// Property identifiers are small integers passed where a GUID reference goes.
using DIPROPID = const GUID*;
// The result is a number in pointer form with no GUID behind it, so compare it by value and never
// dereference it. The cast is not allowed in a constant expression, which is why the identifiers
// below are inline const and not constexpr.
inline DIPROPID MAKEDIPROP(std::uintptr_t n) { return reinterpret_cast<DIPROPID>(n); }
inline const DIPROPID DIPROP_RANGE = MAKEDIPROP(4);
inline const DIPROPID DIPROP_VIDPID = MAKEDIPROP(24);

// First member of each property record, so a pointer to it can stand for the whole record. By
// DirectInput convention dwSize is the size of the full record and dwHeaderSize that of this
// header alone, for example 24 and 16 for DIPROPRANGE.
struct DIPROPHEADER {
  DWORD dwSize;
  DWORD dwHeaderSize;
  DWORD dwObj;
  DWORD dwHow;
};
struct DIPROPDWORD {
  DIPROPHEADER diph;
  DWORD dwData;
};
struct DIPROPRANGE {
  DIPROPHEADER diph;
  LONG lMin;
  LONG lMax;
};
// The header is four 4-byte fields, so the totals are 16 + 4 and 16 + 8.
static_assert(sizeof(DIPROPDWORD) == 20 && sizeof(DIPROPRANGE) == 24);

// Joystick state of the c_dfDIJoystick format (80 bytes).
struct DIJOYSTATE {
  LONG lX, lY, lZ;
  LONG lRx, lRy, lRz;
  LONG rglSlider[2];
  // Angles run clockwise from up, so right is 9000 and down is 18000.
  DWORD rgdwPOV[4];
  BYTE rgbButtons[32];
};
// Six axes, two sliders and four hats of 4 bytes plus 32 button bytes give 24 + 8 + 16 + 32 = 80.
// Reordering fields keeps this sum but changes the offsets callers use.
static_assert(sizeof(DIJOYSTATE) == 80);

// Mouse state of the c_dfDIMouse2 format (20 bytes).
struct DIMOUSESTATE2 {
  LONG lX, lY, lZ;
  BYTE rgbButtons[8];
};
static_assert(sizeof(DIMOUSESTATE2) == 20);

constexpr DWORD MAX_PATH = 260;

struct DIDEVICEINSTANCEA {
  DWORD dwSize;
  GUID guidInstance;
  GUID guidProduct;
  DWORD dwDevType;
  CHAR tszInstanceName[MAX_PATH];
  CHAR tszProductName[MAX_PATH];
  GUID guidFFDriver;
  WORD wUsagePage;
  WORD wUsage;
};

struct DIDEVICEOBJECTINSTANCEA {
  DWORD dwSize;
  GUID guidType;
  DWORD dwOfs;
  // Has the layout of the DIDFT values, so it can be split with the helpers above or passed as
  // dwObj with DIPH_BYID.
  DWORD dwType;
  DWORD dwFlags;
  CHAR tszName[MAX_PATH];
};

// A data format names the record that GetDeviceState fills.
struct DIDATAFORMAT {
  DWORD dwSize;
  DWORD dwDataSize;
};
extern const DIDATAFORMAT c_dfDIJoystick;
extern const DIDATAFORMAT c_dfDIKeyboard;
extern const DIDATAFORMAT c_dfDIMouse2;

extern const GUID IID_IDirectInput8A;
extern const GUID GUID_SysKeyboard;
extern const GUID GUID_SysMouse;

using LPDIENUMDEVICESCALLBACKA = BOOL (*)(const DIDEVICEINSTANCEA* instance, LPVOID ref);
using LPDIENUMDEVICEOBJECTSCALLBACKA = BOOL (*)(const DIDEVICEOBJECTINSTANCEA* object, LPVOID ref);

// As in DirectInput, choose a data format before Acquire, and acquire before reading state. The
// size given to GetDeviceState should match the chosen format's record.
class IDirectInputDevice8A {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKA callback, LPVOID ref, DWORD flags) = 0;
  virtual HRESULT GetProperty(DIPROPID property, DIPROPHEADER* header) = 0;
  virtual HRESULT SetProperty(DIPROPID property, const DIPROPHEADER* header) = 0;
  virtual HRESULT Acquire() = 0;
  virtual HRESULT Unacquire() = 0;
  virtual HRESULT GetDeviceState(DWORD size, LPVOID data) = 0;
  virtual HRESULT SetDataFormat(const DIDATAFORMAT* format) = 0;
  virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;
  virtual HRESULT Poll() = 0;

 protected:
  // Protected, so callers cannot delete through the interface and must give up their reference
  // with Release.
  virtual ~IDirectInputDevice8A() = default;
};

class IDirectInput8A {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT CreateDevice(REFGUID instance, IDirectInputDevice8A** device, void* outer) = 0;
  virtual HRESULT EnumDevices(DWORD devType, LPDIENUMDEVICESCALLBACKA callback, LPVOID ref, DWORD flags) = 0;

 protected:
  virtual ~IDirectInput8A() = default;
};

HRESULT DirectInput8Create(HINSTANCE instance, DWORD version, REFIID iid, LPVOID* out, void* outer);

}  // namespace pinput
