// Keyboard and mouse state of the stand-in, the window-side calls, and the
// DirectInput keyboard and mouse devices over that state.
#include "platform/input/keyboardmouse.h"

#include <pthread.h>

#include <cstring>

#include "cheap.h"
#include "keyboardmouse_internal.h"
#include "platform/input/dinput.h"
#include "platform/input/virtualkeys.h"
#include "sdlhost.h"

namespace pinput {
namespace {

// Gathers input in one shared g_State and serves it to the window calls and the DirectInput
// devices. SDL events come in through OnSdlEvent, which passes keys, text and mouse buttons on to
// the same virtualkeys functions that the test feeds call. Typed text is not stored: Type sends it
// straight to the procedure set for the focus window, on the calling thread. One mutex guards
// g_State and is released before a window procedure runs, so the procedure may use these calls.
constexpr int kMaxSubclassed = 8;

// An entry with a null window is free.
struct Subclass {
  HWND window;
  WNDPROC procedure;
};

// All zero is the starting state, which Reset restores.
struct State {
  BYTE keys[256];                // DirectInput key order, 0x80 down
  bool caps, num, scroll;        // lock toggles
  LONG dx, dy, wheel;            // mouse motion since the mouse device's last read
  BYTE buttons[8];
  POINT cursor;
  HWND focus;
  HWND attached;  // the program's input window, which follows SDL's focus events
  Subclass subclassed[kMaxSubclassed];
};

State g_State;
// Not recursive: GetFocus, SetKey, SetMouseButton and the others that take it must be called with
// it free.
pthread_mutex_t g_KeyMouseLock = PTHREAD_MUTEX_INITIALIZER;

struct KeyMouseGuard {
  KeyMouseGuard() { pthread_mutex_lock(&g_KeyMouseLock); }
  ~KeyMouseGuard() { pthread_mutex_unlock(&g_KeyMouseLock); }
};

// Stands for the previous procedure at a window's first subclassing, so the caller has something
// valid to chain to with CallWindowProcA.
LRESULT StandInWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

// USB HID keyboard usage (SDL's scancodes) -> DirectInput scan code.
BYTE HidToDik(unsigned usage) {
  static const BYTE kLetters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  static const BYTE kFrom28[] = {0x1C, 0x01, 0x0E, 0x0F, 0x39, 0x0C, 0x0D, 0x1A, 0x1B, 0x2B, 0x2B, 0x27, 0x28,
                                 0x29, 0x33, 0x34, 0x35, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42,
                                 0x43, 0x44, 0x57, 0x58, 0xB7, 0x46, 0xC5, 0xD2, 0xC7, 0xC9, 0xD3, 0xCF, 0xD1,
                                 0xCD, 0xCB, 0xD0, 0xC8, 0x45, 0xB5, 0x37, 0x4A, 0x4E, 0x9C, 0x4F, 0x50, 0x51,
                                 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49, 0x52, 0x53};
  static const BYTE kModifiers[8] = {0x1D, 0x2A, 0x38, 0xDB, 0x9D, 0x36, 0xB8, 0xDC};
  if (usage >= 4 && usage <= 0x1D) return kLetters[usage - 4];
  // The digit keys run in sequence in both codes: 0x1E becomes 0x02 and 0x27 becomes 0x0B.
  if (usage >= 0x1E && usage <= 0x27) return static_cast<BYTE>(0x02 + (usage - 0x1E));
  if (usage >= 0x28 && usage < 0x28 + sizeof kFrom28) return kFrom28[usage - 0x28];
  if (usage >= 0xE0 && usage <= 0xE7) return kModifiers[usage - 0xE0];
  // Lies just past the end of kFrom28, whose 60 entries cover 0x28 to 0x63.
  if (usage == 0x64) return 0x56;
  return 0;
}

// Text of the unshifted and shifted key of a US layout, by DirectInput scan code.
struct KeyText {
  BYTE dik;
  char plain, shifted;
};
// Holds the keys that Caps Lock leaves alone; letters come from LetterOf.
const KeyText kKeyTexts[] = {
    {0x02, '1', '!'}, {0x03, '2', '@'}, {0x04, '3', '#'}, {0x05, '4', '$'}, {0x06, '5', '%'}, {0x07, '6', '^'},
    {0x08, '7', '&'}, {0x09, '8', '*'}, {0x0A, '9', '('}, {0x0B, '0', ')'}, {0x0C, '-', '_'}, {0x0D, '=', '+'},
    {0x0E, '\b', '\b'}, {0x0F, '\t', '\t'}, {0x1A, '[', '{'}, {0x1B, ']', '}'}, {0x1C, '\r', '\r'},
    {0x27, ';', ':'}, {0x28, '\'', '"'}, {0x29, '`', '~'}, {0x2B, '\\', '|'}, {0x33, ',', '<'}, {0x34, '.', '>'},
    {0x35, '/', '?'}, {0x39, ' ', ' '}, {0x01, 0x1B, 0x1B},
};

char LetterOf(BYTE dik) {
  // Indexed by scan code minus 0x10. The zeros fill the codes between the letter rows, which are
  // not letters: 0x1E is index 14, the 'a'.
  static const char kQwerty[] = "qwertyuiop\0\0\0\0asdfghjkl\0\0\0\0\0zxcvbnm";
  if (dik >= 0x10 && dik <= 0x32 && kQwerty[dik - 0x10]) return kQwerty[dik - 0x10];
  return 0;
}

// Copies the procedure under the lock and calls it afterwards. A window that was never subclassed,
// or a null one, gets nothing.
void DeliverChar(HWND window, WCHAR unit) {
  WNDPROC procedure = nullptr;
  {
    KeyMouseGuard guard;
    for (const Subclass& s : g_State.subclassed)
      if (s.window && s.window == window) procedure = s.procedure;
  }
  if (procedure) procedure(window, WM_CHAR, unit, 0);
}

// Serves either the keyboard or the mouse, as chosen at creation. The input itself is in g_State,
// so devices of the same kind share it: motion read through one mouse device is gone for another.
class KeyboardMouseDevice final : public IDirectInputDevice8A, public CHeapObject {
 public:
  explicit KeyboardMouseDevice(bool keyboard) : m_Keyboard(keyboard) {}
  ULONG AddRef() override { return ++m_References; }
  ULONG Release() override {
    const ULONG left = --m_References;
    if (left == 0) delete this;
    return left;
  }
  HRESULT EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKA, LPVOID, DWORD) override { return DI_OK; }
  HRESULT GetProperty(DIPROPID, DIPROPHEADER*) override { return DIERR_UNSUPPORTED; }
  HRESULT SetProperty(DIPROPID, const DIPROPHEADER*) override { return DIERR_UNSUPPORTED; }
  HRESULT Acquire() override {
    if (!m_Format) return DIERR_INVALIDPARAM;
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
    // m_Format is set here, because Acquire refuses a device without one and SetDataFormat never
    // stores null.
    if (!data || size != m_Format->dwDataSize) return DIERR_INVALIDPARAM;
    KeyMouseGuard guard;
    if (m_Keyboard) {
      std::memcpy(data, g_State.keys, 256);
    } else {
      DIMOUSESTATE2 state{g_State.dx, g_State.dy, g_State.wheel, {}};
      std::memcpy(state.rgbButtons, g_State.buttons, 8);
      // Motion is relative and used up by reading: moves of 3 and 4 read as 7, and the next read
      // gives 0. Keys and buttons are levels and stay as they are.
      g_State.dx = g_State.dy = g_State.wheel = 0;
      std::memcpy(data, &state, sizeof state);
    }
    return DI_OK;
  }
  HRESULT SetDataFormat(const DIDATAFORMAT* format) override {
    if (format != (m_Keyboard ? &c_dfDIKeyboard : &c_dfDIMouse2) || m_Acquired) return DIERR_INVALIDPARAM;
    m_Format = format;
    return DI_OK;
  }
  HRESULT SetCooperativeLevel(HWND, DWORD flags) override {
    return (flags & (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE)) && (flags & (DISCL_FOREGROUND | DISCL_BACKGROUND))
               ? DI_OK
               : DIERR_INVALIDPARAM;
  }
  // Events fill the state as they arrive, so there is nothing to fetch.
  HRESULT Poll() override { return m_Acquired ? DI_NOEFFECT : DIERR_NOTACQUIRED; }

 private:
  ~KeyboardMouseDevice() override = default;
  ULONG m_References = 1;
  bool m_Keyboard;
  bool m_Acquired = false;
  const DIDATAFORMAT* m_Format = nullptr;
};

}  // namespace

namespace keyboardmouse {

IDirectInputDevice8A* CreateDevice(bool keyboard) { return new KeyboardMouseDevice(keyboard); }

void OnSdlEvent(const SDL_Event& e) {
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const BYTE dik = HidToDik(e.key.keysym.scancode);
      const bool down = e.type == SDL_KEYDOWN;
      {
        KeyMouseGuard guard;
        // A held key sends repeated key-down events. Without this test, holding Caps Lock would
        // flip the toggle again and again.
        if (down && !e.key.repeat) {
          if (dik == 0x3A) g_State.caps = !g_State.caps;
          if (dik == 0x45) g_State.num = !g_State.num;
          if (dik == 0x46) g_State.scroll = !g_State.scroll;
        }
      }
      // Outside the guard above, since SetKey takes the same mutex. Keys without a scan code are
      // dropped.
      if (dik) virtualkeys::SetKey(dik, down);
      break;
    }
    case SDL_TEXTINPUT: {
      // UTF-8 to UTF-16 units.
      const unsigned char* p = reinterpret_cast<const unsigned char*>(e.text.text);
      char16_t units[64];
      int n = 0;
      // Leaves room for a surrogate pair and the final zero: a pair begun at 61 fills 61 and 62,
      // and the zero goes to 63.
      while (*p && n < 62) {
        unsigned c = *p++;
        // The lead byte tells how many bytes follow. The mask strips its length bits, and the loop
        // stops early at a byte that is no continuation, so a cut-off sequence does not run past
        // the final zero. E2 82 AC becomes 0x02, 0x82, then 0x20AC.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra) c &= 0x3F >> extra;
        while (extra-- > 0 && (*p & 0xC0) == 0x80) c = (c << 6) | (*p++ & 0x3F);
        if (c >= 0x10000) {
          // Splits the value into a surrogate pair: 0x1F600 leaves 0xF600, which gives 0xD83D and
          // 0xDE00.
          c -= 0x10000;
          units[n++] = static_cast<char16_t>(0xD800 + (c >> 10));
          units[n++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
          units[n++] = static_cast<char16_t>(c);
        }
      }
      units[n] = 0;
      virtualkeys::Type(units);
      break;
    }
    case SDL_MOUSEMOTION: {
      KeyMouseGuard guard;
      g_State.dx += e.motion.xrel;
      g_State.dy += e.motion.yrel;
      g_State.cursor = POINT{e.motion.x, e.motion.y};
      break;
    }
    case SDL_MOUSEWHEEL: {
      KeyMouseGuard guard;
      // One wheel step counts as 120, the same unit TurnWheel uses.
      g_State.wheel += e.wheel.y * 120;
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      // SDL: 1 left, 2 middle, 3 right, 4 and 5 extra; DirectInput: 0 left, 1 right, 2 middle, 3..
      static const int kOrder[] = {-1, 0, 2, 1, 3, 4};
      // Button 0 and numbers above 5 have no place in the table and are ignored.
      const int b = e.button.button < 6 ? kOrder[e.button.button] : -1;
      if (b >= 0) virtualkeys::SetMouseButton(b, e.type == SDL_MOUSEBUTTONDOWN);
      break;
    }
    case SDL_WINDOWEVENT: {
      KeyMouseGuard guard;
      // Until a window is attached, SDL's focus events leave a focus set through SetFocusWindow
      // alone.
      if (!g_State.attached) break;
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) g_State.focus = g_State.attached;
      // Takes the focus only from the attached window; another window that was given it keeps it.
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST && g_State.focus == g_State.attached) g_State.focus = nullptr;
      break;
    }
    default:
      break;
  }
}

}  // namespace keyboardmouse

HWND GetFocus() {
  KeyMouseGuard guard;
  return g_State.focus;
}

HWND GetForegroundWindow() { return GetFocus(); }

void SetFocusWindow(HWND window) {
  KeyMouseGuard guard;
  g_State.focus = window;
}

void AttachInputWindow(HWND window) {
  KeyMouseGuard guard;
  g_State.attached = window;
  g_State.focus = window;
}

// Supports only the window procedure. It keeps one entry per window and answers the procedure that
// entry held, or StandInWindowProcedure the first time. It answers 0 for a null window or value,
// another index, or when all eight entries are taken.
LONG_PTR SetWindowLongA(HWND window, int index, LONG_PTR value) {
  if (!window || index != GWL_WNDPROC || !value) return 0;
  KeyMouseGuard guard;
  Subclass* slot = nullptr;
  for (Subclass& s : g_State.subclassed)
    if (s.window == window) slot = &s;
  // A free entry is used only if the window has none yet, so a window cannot end up with two
  // procedures.
  if (!slot)
    for (Subclass& s : g_State.subclassed)
      if (!s.window && !slot) slot = &s;
  if (!slot) return 0;
  const WNDPROC previous = slot->window ? slot->procedure : &StandInWindowProcedure;
  *slot = Subclass{window, reinterpret_cast<WNDPROC>(value)};
  return reinterpret_cast<LONG_PTR>(previous);
}

LRESULT CallWindowProcA(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return procedure ? procedure(window, message, wParam, lParam) : 0;
}

// Reports toggles only; whether a key is held down is never shown, and other keys answer 0.
std::int16_t GetKeyState(int virtualKey) {
  KeyMouseGuard guard;
  bool on = false;
  if (virtualKey == VK_CAPITAL) on = g_State.caps;
  if (virtualKey == VK_NUMLOCK) on = g_State.num;
  if (virtualKey == VK_SCROLL) on = g_State.scroll;
  return on ? 1 : 0;
}

HKL GetKeyboardLayout(DWORD) {
  // Its address serves as a layout handle that is not null. The calls that take a layout ignore
  // it.
  static char token;
  return reinterpret_cast<HKL>(&token);
}

BOOL GetKeyboardState(BYTE* state) {
  if (!state) return FALSE;
  std::memset(state, 0, 256);
  KeyMouseGuard guard;
  // Only Shift and Caps Lock are filled in, the two entries ToUnicodeEx looks at. Either Shift key
  // counts.
  if (g_State.keys[0x2A] || g_State.keys[0x36]) state[VK_SHIFT] = 0x80;
  if (g_State.caps) state[VK_CAPITAL] = 0x01;
  return TRUE;
}

// Virtual keys of this layout: the DirectInput scan code plus 0x100.
UINT MapVirtualKeyExA(UINT code, UINT mapType, HKL) {
  if (mapType != MAPVK_VSC_TO_VK || code == 0 || code > 0xFF) return 0;
  // Scan code 0x1E becomes 0x11E. ToUnicodeEx takes only this range, so an ordinary code such as
  // VK_SHIFT yields no text there.
  return 0x100 + code;
}

// Writes one unit without a final zero and answers 1, or answers 0 if the key has no text. A null
// keyState counts as no Shift and no Caps Lock.
int ToUnicodeEx(UINT virtualKey, UINT, const BYTE* keyState, WCHAR* buffer, int bufferSize, UINT, HKL) {
  if (virtualKey <= 0x100 || virtualKey > 0x1FF || !buffer || bufferSize < 1) return 0;
  const BYTE dik = static_cast<BYTE>(virtualKey - 0x100);
  const bool shift = keyState && (keyState[VK_SHIFT] & 0x80);
  const bool caps = keyState && (keyState[VK_CAPITAL] & 0x01);
  if (char letter = LetterOf(dik)) {
    // Shift and Caps Lock cancel out for letters: either one gives 'A', both together give 'a'.
    buffer[0] = static_cast<WCHAR>(shift != caps ? letter - 'a' + 'A' : letter);
    return 1;
  }
  for (const KeyText& k : kKeyTexts) {
    if (k.dik != dik) continue;
    buffer[0] = static_cast<WCHAR>(shift ? k.shifted : k.plain);
    return 1;
  }
  return 0;
}

BOOL GetCursorPos(POINT* point) {
  if (!point) return FALSE;
  KeyMouseGuard guard;
  *point = g_State.cursor;
  return TRUE;
}

// The stand-in's windows sit at the origin of the screen.
BOOL ScreenToClient(HWND window, POINT* point) { return window && point ? TRUE : FALSE; }

namespace virtualkeys {

// Leaves the lock toggles alone: pressing 0x3A here does not switch Caps Lock, which is done by
// SetLockKeys or an SDL key event.
void SetKey(std::uint8_t dik, bool down) {
  KeyMouseGuard guard;
  g_State.keys[dik] = down ? 0x80 : 0;
}

void Type(const char16_t* text) {
  // Read once, so the whole text goes to the same window even if its procedure moves the focus
  // midway.
  const HWND window = GetFocus();
  for (; text && *text; ++text) DeliverChar(window, *text);
}

void SetLockKeys(bool caps, bool num, bool scroll) {
  KeyMouseGuard guard;
  g_State.caps = caps;
  g_State.num = num;
  g_State.scroll = scroll;
}

// Changes both the motion for the mouse device and the cursor position. SetCursor changes the
// position alone and reports no motion.
void MoveMouse(std::int32_t dx, std::int32_t dy) {
  KeyMouseGuard guard;
  g_State.dx += dx;
  g_State.dy += dy;
  g_State.cursor.x += dx;
  g_State.cursor.y += dy;
}

void TurnWheel(std::int32_t steps) {
  KeyMouseGuard guard;
  g_State.wheel += steps * 120;
}

void SetMouseButton(int button, bool down) {
  if (button < 0 || button >= 8) return;
  KeyMouseGuard guard;
  g_State.buttons[button] = down ? 0x80 : 0;
}

void SetCursor(std::int32_t x, std::int32_t y) {
  KeyMouseGuard guard;
  g_State.cursor = POINT{x, y};
}

// Also forgets the focus, the attached window and the subclassed procedures, so these must be set
// again before text or focus events reach a window.
void Reset() {
  KeyMouseGuard guard;
  g_State = State{};
}

}  // namespace virtualkeys
}  // namespace pinput
