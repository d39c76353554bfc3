// The program's window calls over SDL2: window classes and windows (each window is a
// message window of the input stand-in's queues with an SDL window attached), the
// message pump, the cursor, the screen metrics and message boxes. The pump turns SDL's
// window events into messages: a window close (and SDL's quit) becomes WM_CLOSE, the
// pointer entering or leaving a window WM_SETCURSOR with HTCLIENT or HTNOWHERE. SDL
// windows have no system menu, so no SC_KEYMENU ever arrives. Without a display SDL's
// offscreen driver serves the windows. Main thread only (SDL's video rule).
#pragma once

#include "platform/input/devicewindow.h"
#include "platform/win32/windowcalls.h"

namespace pwin32 {

using pinput::ATOM;
using pinput::DWORD;
using pinput::FALSE;
using pinput::TRUE;
using pinput::HINSTANCE;
using pinput::HMENU;
using pinput::LONG;
using pinput::LRESULT;
using pinput::MSG;
using pinput::POINT;
using pinput::RECT;
using pinput::WNDCLASSA;
using pinput::WNDPROC;
using HICON = void*;

constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr WPARAM SC_KEYMENU = 0xF100;
constexpr LONG HTNOWHERE = 0;
constexpr LONG HTCLIENT = 1;
constexpr UINT PM_NOREMOVE = pinput::PM_NOREMOVE;
constexpr UINT PM_REMOVE = pinput::PM_REMOVE;

constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_CAPTION = 0x00C00000u;
constexpr DWORD WS_SYSMENU = 0x00080000u;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000u;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_RESTORE = 9;

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;

constexpr DWORD CURSOR_SHOWING = 0x1;
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_ICONERROR = 0x10;
constexpr int IDOK = 1;

struct CURSORINFO {
  DWORD cbSize;
  DWORD flags;  // CURSOR_SHOWING or 0
  void* hCursor;
  POINT ptScreenPos;
};

// The program has no icon resources: any resource gives the same non-null icon.
HICON LoadIconA(HINSTANCE instance, const char* name);
ATOM RegisterClassA(const WNDCLASSA* windowClass);
// Makes the window hidden, with its title, at (x, y) with the size as its client size
// (the window manager draws any frame outside it); WS_POPUP windows have no frame.
// Null when the class is unknown or SDL has no video driver.
HWND CreateWindowExA(DWORD exStyle, const char* className, const char* windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
// Why the last CreateWindowExA answered null (SDL's own text where SDL refused); empty
// after one that succeeded. For the main thread's messages.
const char* LastWindowFailure();
BOOL DestroyWindow(HWND window);
// Frames are the window manager's: the rectangle stays the client rectangle.
BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu);
// The desktop size of the first display (0 when SDL has no video driver).
int GetSystemMetrics(int index);
// SW_SHOWNORMAL shows (and restores), SW_RESTORE restores, SW_MINIMIZE, SW_HIDE. Answers
// whether the window was visible before.
BOOL ShowWindow(HWND window, int command);
BOOL IsIconic(HWND window);
// TRUE while the handle names a window of this process that is not destroyed.
BOOL IsWindow(HWND window);
BOOL IsWindowVisible(HWND window);
// Raises the window and gives it the input focus.
BOOL SetForegroundWindow(HWND window);
BOOL SetWindowTextA(HWND window, const char* text);
int GetWindowTextA(HWND window, char* buffer, int size);
// Screen rectangle of the client area (right and bottom exclusive).
BOOL GetWindowRect(HWND window, RECT* rect);
// The client area from (0, 0); a minimised window's is 0 x 0.
BOOL GetClientRect(HWND window, RECT* rect);

// Moves SDL's waiting window events into the queue, then takes or reads the oldest message.
BOOL PeekMessageA(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT remove);
BOOL TranslateMessage(const MSG* message);
LRESULT DispatchMessageA(const MSG* message);
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// WM_CLOSE destroys the window; everything else answers 0 (WM_NCCREATE: TRUE).
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The cursor shows while the display count is 0 or more; ShowCursor answers the new count.
BOOL GetCursorInfo(CURSORINFO* info);
int ShowCursor(BOOL show);

// The text always goes to standard error as "<caption>: <text>"; with a display an SDL
// message box shows it too (and waits for the user). Answers IDOK.
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);
int MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, UINT type);

// The SDL window of a window (as void*), or null: presentation draws into it.
void* SdlWindowOf(HWND window);
// True when windows appear on a real display (SDL's video driver is not "offscreen" or "dummy").
bool HasDisplay();

// An interrupt or a termination request (SIGINT, SIGTERM) closes the windows as their
// close buttons do: the next pump posts WM_CLOSE to every window, also to windows made
// after the signal came. Only signals whose action the process left at the default are
// caught. Called when the first window is made, and by the program as early as it wants.
void CatchQuitSignals();
// True once a caught SIGINT or SIGTERM arrived; any thread.
bool QuitSignalReceived();

}  // namespace pwin32
