// The display modes of the default display, as the window layer lists them. Until a
// window back end supplies them, the list is scripted: tests and headless runs set it
// here, and it is empty at start. Safe to call from any thread.
#pragma once

#include "platform/win32/winbase.h"

namespace pwin32 {

struct DisplayMode {
  DWORD width;        // pixels
  DWORD height;       // pixels
  DWORD refreshRate;  // hertz, 0 when unknown
  DWORD bitsPerPixel; // colour depth
};

// Replaces the listed modes by a copy of count modes (null or 0: none); at most
// kMaxDisplayModes are kept, the rest are dropped.
constexpr DWORD kMaxDisplayModes = 256;
void SetDisplayModes(const DisplayMode* modes, DWORD count);
DWORD GetDisplayModeCount();
// Copies the mode at the index; FALSE when there is none.
BOOL GetDisplayMode(DWORD index, DisplayMode* mode);

}  // namespace pwin32
