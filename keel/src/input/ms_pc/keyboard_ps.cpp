// The keyboard over DirectInput, its key table and the typed-text queue.
#include "input/ms_pc/keyboard_ps.h"

#include <cstring>

#include "input/ms_pc/systemdevice_ps.h"
#include "keel/core/assert.h"

namespace Keel {

using namespace pinput;

namespace {

// The path handed to KEEL_ASSERT_TEXT in SetWindow as the place of the report.
constexpr const char* kKeyboardFile = "src\\input\\ms_pc\\keyboard_ps";

// Engine key code (USB HID keyboard usage) -> DirectInput scan code; 0 where none.
struct KeyTable {
  // Entries no loop or assignment below fills stay 0, which MapKey returns as "no scan code".
  u8 dik[256] = {};
  constexpr KeyTable() {
    const u8 letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                            0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    // Usages 0x04 to 0x1D follow the alphabet while scan codes follow the key rows, so a list is
    // needed: 0x04 gives 0x1E and 0x1D gives 0x2C.
    for (int i = 0; i < 26; ++i) dik[0x04 + i] = letters[i];
    // The digit row has consecutive codes on both sides, so an offset is enough: 0x1E gives 0x02
    // and 0x27 gives 0x0B.
    for (int i = 0; i < 10; ++i) dik[0x1E + i] = static_cast<u8>(0x02 + i);
    const u8 from28[] = {0x1C, 0x01, 0x0E, 0x0F, 0x39, 0x0C, 0x0D, 0x1A, 0x1B, 0x2B, 0x29, 0x27, 0x28,
                         0x29, 0x33, 0x34, 0x35, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42,
                         0x43, 0x44, 0x57, 0x58, 0xB7, 0x46, 0xC5, 0xD2, 0xC7, 0xC9, 0xD3, 0xCF, 0xD1,
                         0xCD, 0xCB, 0xD0, 0xC8, 0x45, 0xB5, 0x37, 0x4A, 0x4E, 0x9C, 0x4F, 0x50, 0x51,
                         0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49, 0x52, 0x53, 0x56, 0xDD, 0xDE, 0x8D, 0x64,
                         0x65, 0x66};
    // The list position is the usage minus 0x28, so inserting or dropping an entry shifts
    // everything after it. Usage 0x52 takes entry 42, which is 0xC8, and the 67 entries end at
    // usage 0x6A.
    for (unsigned i = 0; i < sizeof from28; ++i) dik[0x28 + i] = from28[i];
    dik[0x7F] = 0xA0;
    dik[0x80] = 0xB0;
    dik[0x81] = 0xAE;
    dik[0x85] = 0xB3;
    dik[0x86] = 0x8D;
    dik[0x89] = 0x7D;
    dik[0x94] = 0x94;
    dik[0x9A] = 0xB7;
    const u8 modifiers[8] = {0x1D, 0x2A, 0x38, 0xDB, 0x9D, 0x36, 0xB8, 0xDC};
    // The eight modifiers sit at 0xE0 to 0xE7, so 0xE7 gives 0xDC.
    for (int i = 0; i < 8; ++i) dik[0xE0 + i] = modifiers[i];
  }
};
constexpr KeyTable kKeyTable;

// The typed-text queue, filled on the window's thread (the main thread).
struct TextQueue {
  // Holds no terminator; GetText adds one in its own copy.
  char16_t units[Keyboard::kTextQueueSize];
  u32 count;
  HWND window;
  WNDPROC previous;
};
// One queue serves the whole process, because the static window procedure has no Keyboard object
// to reach.
TextQueue g_Text = {};

// Gives the subclassed window its own procedure back and forgets it, so that a later
// subclassing never takes the text procedure for the window's own (which would call
// itself for ever).
void ReleaseTextWindow() {
  if (g_Text.window && g_Text.previous)
    SetWindowLongA(g_Text.window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(g_Text.previous));
  // Clearing the whole struct also drops characters that were typed but not yet fetched.
  g_Text = TextQueue{};
}

}  // namespace

// If opening fails, m_Device stays null, Read then answers false and the keyboard is not reported
// as connected.
Keyboard::Keyboard() {
  m_KeyStates.tag = kTag;
  std::memset(m_KeyStates.keys, 0, sizeof m_KeyStates.keys);
  OpenSystemDevice(GUID_SysKeyboard, c_dfDIKeyboard, m_DirectInput, m_Device);
}

Keyboard::~Keyboard() {
  CloseSystemDevice(m_DirectInput, m_Device);
  // The window can outlive this object, so its own procedure goes back here. The comparison leaves
  // the hook alone when it belongs to a different window.
  if (g_Text.window == m_Window) ReleaseTextWindow();
}

bool Keyboard::IsA(const char* name) const {
  return SameClassName(name, "Keyboard") || InteractiveDevice::IsA(name);
}

// Keys from 256 up give 0 too, so the result can index the 256 key states without a further check.
u8 Keyboard::MapKey(u32 key) const { return key < 256 ? kKeyTable.dik[key] : 0; }

void Keyboard::ResetState() { std::memset(m_KeyStates.keys, 0, sizeof m_KeyStates.keys); }

bool Keyboard::OnConnected() {
  if (!m_Device) return false;
  m_Connected = true;
  return true;
}

bool Keyboard::OnDisconnected() {
  if (!m_Connected) return false;
  m_Connected = false;
  return true;
}

// Fetches the whole key array at once. Opening does not acquire the device, and it can be lost
// later, so a failed Poll leads to Acquire and a second Poll. If that fails as well, the earlier
// key states are left as they were.
bool Keyboard::Read() {
  if (!m_Device) return false;
  if (FAILED(m_Device->Poll())) {
    HRESULT hr;
    do {
      hr = m_Device->Acquire();
    } while (hr == DIERR_INPUTLOST);
    if (FAILED(m_Device->Poll())) return false;
  }
  return SUCCEEDED(m_Device->GetDeviceState(sizeof m_KeyStates.keys, m_KeyStates.keys));
}

u32 Keyboard::UpdateConnection(u32) {
  // With a window set, nothing is read while it has neither the focus nor the foreground; key
  // states and connection then stay as they are. Without a window the read goes ahead.
  if (m_Window && GetFocus() != m_Window && GetForegroundWindow() != m_Window) return 0;
  const bool read = Read();
  // The success of the read is the connection state, and a flag is returned only on a change. Two
  // good reads in a row give CONNECTION_JUST_CONNECTED and then 0.
  if (m_Connected) {
    if (read) return 0;
    OnDisconnected();
    return CONNECTION_JUST_DISCONNECTED;
  }
  if (!read) return 0;
  OnConnected();
  return CONNECTION_JUST_CONNECTED;
}

LRESULT Keyboard::TextProcedure(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  // A full queue ignores further characters, so the first ten survive until GetText empties it.
  if (message == WM_CHAR && g_Text.count < kTextQueueSize)
    g_Text.units[g_Text.count++] = static_cast<char16_t>(wParam & 0xFFFF);
  // Every message still goes to the window's own procedure, including the characters queued above.
  return CallWindowProcA(g_Text.previous, g_Text.window, message, wParam, lParam);
}

void Keyboard::SetWindow(HWND window) {
  // Subclassing the same window twice would store TextProcedure as its own predecessor, so a
  // repeated call just records the window.
  if (window && window == g_Text.window) {
    m_Window = window;
    return;
  }
  // Must come before g_Text.window is overwritten, or the old window could no longer get its
  // procedure back.
  ReleaseTextWindow();
  g_Text.window = window;
  m_Window = window;
  if (!window) return;
  g_Text.previous = reinterpret_cast<WNDPROC>(SetWindowLongA(window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&TextProcedure)));
  KEEL_ASSERT_TEXT(g_Text.previous != nullptr, "m_shadow->m_oldWndProc", "", kKeyboardFile);
}

WString& Keyboard::GetText(WString& out, u32 key) {
  if (key == 0xFFFFFFFF) {
    char16_t units[kTextQueueSize + 1];
    // The count is at most kTextQueueSize, so the extra element of the buffer leaves room for the
    // terminator.
    std::memcpy(units, g_Text.units, g_Text.count * sizeof(char16_t));
    units[g_Text.count] = 0;
    g_Text.count = 0;
    out = units;
    return out;
  }
  out = u"";
  const u32 scan = MapKey(key);
  HKL layout = GetKeyboardLayout(0);
  BYTE state[256];
  if (!GetKeyboardState(state)) return out;
  const UINT vk = MapVirtualKeyExA(scan, MAPVK_VSC_TO_VK, layout);
  WCHAR text[9] = {};
  const int n = ToUnicodeEx(vk, scan, state, text, 8, 0, layout);
  // Zero means the key has no text and a negative count a dead key; both leave the result empty.
  // At most 8 units are written, so text[8] is the furthest terminator.
  if (n > 0) {
    text[n] = 0;
    out = text;
  }
  return out;
}

// Keeps the low byte of up to 15 units, so characters beyond 0xFF do not survive. It goes through
// GetText, so passing 0xFFFFFFFF would empty the typed-text queue.
String& Keyboard::GetKeyName(String& out, u32 key) {
  WString text;
  GetText(text, key);
  char narrow[16];
  u32 n = 0;
  for (const char16_t* c = text.CStr(); c && *c && n < 15; ++c) narrow[n++] = static_cast<char>(*c & 0xFF);
  narrow[n] = 0;
  out = narrow;
  return out;
}

bool Keyboard::GetLockState(u32 key) const {
  int vk = 0;
  if (key == 0x39) vk = VK_CAPITAL;
  if (key == 0x47) vk = VK_SCROLL;
  if (key == 0x53) vk = VK_NUMLOCK;
  // The low bit of GetKeyState is the toggle state, not whether the key is held. Keys other than
  // the three above leave vk at 0 and answer false.
  return vk != 0 && (GetKeyState(vk) & 1) != 0;
}

}  // namespace Keel
