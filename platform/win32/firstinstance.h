// The first instance's window, shared with the program's later instances: the first
// instance listens on a Unix socket "<name>.window" in the user's private runtime folder
// (the folder of the single-instance lock file, 0700); a later instance connects to it and
// gets a handle that stands for the first instance's window. SetForegroundWindow,
// IsIconic and ShowWindow(SW_RESTORE) on that handle become requests that the first
// instance answers from its message pump, and only for a peer of the same user.
// Main thread only.
#pragma once

#include "platform/win32/winuser.h"

namespace pwin32 {

// First instance: publishes the window under the name (replacing a stale socket left by
// a process that died). False when the socket cannot be made.
bool StoreFirstInstanceWindow(const char* name, HWND window);
// A later instance: the stand-in handle of the first instance's window, or null when no
// instance listens under the name (no window stored yet).
HWND ReadFirstInstanceWindow(const char* name);
// First instance: accepts waiting peers and answers their requests (the pump calls it).
void ServeFirstInstanceRequests();
// Stops listening when the window is the published one (its destruction calls it).
void ReleaseFirstInstanceWindow(HWND window);

// For the window calls: when the window is a stand-in handle, sends the request ('F'
// foreground, 'I' iconic, 'R' restore) and answers true, with the result (FALSE when the
// first instance did not answer within a second).
bool RemoteWindowRequest(HWND window, char request, BOOL* result);

}  // namespace pwin32
