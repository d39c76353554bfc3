/*
 * Forwards active-window queries and message posts through a table of functions set at run time,
 * answering null or FALSE while none is set. The release store pairs with the acquire loads, so
 * readers see a filled table.
 */
#include "platform/win32/windowcalls.h"

#include <atomic>

namespace pwin32 {

namespace {
std::atomic<const WindowCalls*> g_Calls{nullptr};
}  // namespace

void SetWindowCalls(const WindowCalls* calls) { g_Calls.store(calls, std::memory_order_release); }

HWND GetActiveWindow() {
  const WindowCalls* calls = g_Calls.load(std::memory_order_acquire);
  return calls && calls->getActiveWindow ? calls->getActiveWindow() : nullptr;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const WindowCalls* calls = g_Calls.load(std::memory_order_acquire);
  if (!window || !calls || !calls->postMessage) return pinput::FALSE;
  return calls->postMessage(window, message, wParam, lParam);
}

}  // namespace pwin32
