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
// The display's current mode, scripted like the list (null: none is known).
void SetCurrentDisplayMode(const DisplayMode* mode);

// The subset of the display-settings record that callers read.
using WORD = pinput::WORD;

struct DEVMODEA {
  WORD dmSize;
  DWORD dmFields;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  DWORD dmDisplayFrequency;
};
constexpr DWORD ENUM_CURRENT_SETTINGS = 0xFFFFFFFFu;
constexpr DWORD DM_BITSPERPEL = 0x00040000;
constexpr DWORD DM_PELSWIDTH = 0x00080000;
constexpr DWORD DM_PELSHEIGHT = 0x00100000;
constexpr DWORD DM_DISPLAYFREQUENCY = 0x00400000;

// Mode number n of the listed modes, or the current mode for ENUM_CURRENT_SETTINGS; only the
// primary display (a null device name) has modes. FALSE past the list, without a current
// mode, or for a null record.
BOOL EnumDisplaySettingsA(const char* deviceName, DWORD modeNumber, DEVMODEA* mode);

}  // namespace pwin32
