// The window-side calls of the keyboard and mouse: focus, window-procedure
// subclassing for typed characters, lock-key states, the keyboard layout used to
// turn keys into text, and the cursor. Key, mouse and text events come from SDL's
// event stream (whenever the program's window pumps it) or from the test feeds of
// virtualkeys.h; the DirectInput keyboard and mouse devices read the same state.
#pragma once

#include "platform/input/devicewindow.h"

namespace pinput {

constexpr int GWL_WNDPROC = -4;
constexpr UINT WM_CHAR = 0x0102;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CAPITAL = 0x14;
constexpr int VK_NUMLOCK = 0x90;
constexpr int VK_SCROLL = 0x91;
constexpr UINT MAPVK_VSC_TO_VK = 1;

struct HKL__;
using HKL = HKL__*;
using LONG_PTR = std::intptr_t;

// The window with the keyboard focus, and the foreground window (null: none).
HWND GetFocus();
HWND GetForegroundWindow();
// Replaces a window's procedure; answers the previous one (never null for a live handle).
LONG_PTR SetWindowLongA(HWND window, int index, LONG_PTR value);
LRESULT CallWindowProcA(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Bit 0: the toggle state of Caps Lock, Num Lock or Scroll Lock.
std::int16_t GetKeyState(int virtualKey);
HKL GetKeyboardLayout(DWORD thread);
BOOL GetKeyboardState(BYTE* state);
UINT MapVirtualKeyExA(UINT code, UINT mapType, HKL layout);
int ToUnicodeEx(UINT virtualKey, UINT scanCode, const BYTE* keyState, WCHAR* buffer, int bufferSize, UINT flags,
                HKL layout);
BOOL GetCursorPos(POINT* point);
BOOL ScreenToClient(HWND window, POINT* point);

// Called by the program's window: which window has the focus and is in front.
void SetFocusWindow(HWND window);
// Makes window the program's input window and gives it the focus. From then on SDL's
// window focus events give it the focus (gained) or take the focus away (lost).
void AttachInputWindow(HWND window);

}  // namespace pinput
