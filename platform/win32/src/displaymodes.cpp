#include "platform/win32/displaymodes.h"

#include <mutex>

namespace pwin32 {
namespace {

std::mutex g_Lock;
DisplayMode g_Modes[kMaxDisplayModes];
DWORD g_Count = 0;

}  // namespace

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

}  // namespace pwin32
