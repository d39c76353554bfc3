/*
 * Keeps a list of display modes and one current mode behind a single lock, and answers mode
 * queries from them. The setters replace the stored values and the queries copy an entry out, so
 * no caller gets a pointer into the shared arrays. Until a setter has supplied a mode, the queries
 * answer FALSE.
 */
#include "platform/win32/displaymodes.h"

#include <mutex>

namespace pwin32 {
namespace {

std::mutex g_Lock;
DisplayMode g_Modes[kMaxDisplayModes];
DWORD g_Count = 0;
DisplayMode g_Current = {};
bool g_HasCurrent = false;

}  // namespace

// A null list empties the table whatever the count says, and entries past kMaxDisplayModes are
// dropped, so g_Count stays within the array.
void SetDisplayModes(const DisplayMode* modes, DWORD count) {
  std::lock_guard<std::mutex> guard(g_Lock);
  if (!modes) count = 0;
  if (count > kMaxDisplayModes) count = kMaxDisplayModes;
  for (DWORD i = 0; i < count; ++i) g_Modes[i] = modes[i];
  g_Count = count;
}

DWORD GetDisplayModeCount() {
  std::lock_guard<std::mutex> guard(g_Lock);
  return g_Count;
}

BOOL GetDisplayMode(DWORD index, DisplayMode* mode) {
  std::lock_guard<std::mutex> guard(g_Lock);
  if (!mode || index >= g_Count) return FALSE;
  *mode = g_Modes[index];
  return TRUE;
}

void SetCurrentDisplayMode(const DisplayMode* mode) {
  std::lock_guard<std::mutex> guard(g_Lock);
  g_HasCurrent = mode != nullptr;
  g_Current = mode ? *mode : DisplayMode{};
}

BOOL EnumDisplaySettingsA(const char* deviceName, DWORD modeNumber, DEVMODEA* mode) {
  if (!mode || deviceName) return FALSE;
  DisplayMode found;
  {
    std::lock_guard<std::mutex> guard(g_Lock);
    if (modeNumber == ENUM_CURRENT_SETTINGS) {
      if (!g_HasCurrent) return FALSE;
      found = g_Current;
    } else {
      if (modeNumber >= g_Count) return FALSE;
      found = g_Modes[modeNumber];
    }
  }
  mode->dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
  mode->dmBitsPerPel = found.bitsPerPixel;
  mode->dmPelsWidth = found.width;
  mode->dmPelsHeight = found.height;
  mode->dmDisplayFrequency = found.refreshRate;
  return TRUE;
}

}  // namespace pwin32
