// The two window calls the engine services make before the program's own window layer
// is in place: the active window and posting a message to a window. They go to the
// installed window calls (SetWindowCalls, filled by the window layer or by a test);
// without them the process has no windows: GetActiveWindow answers null and PostMessageA
// posts nothing and answers FALSE.
#pragma once

#include "platform/input/wintypes.h"

namespace pwin32 {

using pinput::BOOL;
using pinput::HWND;
using pinput::LPARAM;
using pinput::UINT;
using pinput::WPARAM;

constexpr UINT WM_CLOSE = 0x0010;

struct WindowCalls {
  HWND (*getActiveWindow)();
  BOOL (*postMessage)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};

// Installs the calls (null restores "no windows"). The table must outlive its use.
void SetWindowCalls(const WindowCalls* calls);

// The calling thread's active window, or null.
HWND GetActiveWindow();
// Queues the message for the window's thread; FALSE when there is no such window.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace pwin32
