/*
 * Reads the desktop's display modes through EnumDisplaySettingsA into an owned array and searches
 * it by value. Enumerate has to run before the lookups can find anything, and Publish stores a
 * plain pointer that the destructor takes back.
 */
#include "contrib/rx3/sources/core/rx3_displaymodelist.h"

#include <new>

#include "platform/win32/displaymodes.h"

namespace {

RX3_DisplayModeList* g_DisplayModeList = nullptr;

bool QueryMode(u32 number, RX3_DisplayMode* mode) {
  pwin32::DEVMODEA settings = {};
  // The Win32 call requires dmSize to hold the structure's size beforehand.
  settings.dmSize = sizeof settings;
  if (!pwin32::EnumDisplaySettingsA(nullptr, number, &settings)) return false;
  *mode = {settings.dmPelsWidth, settings.dmPelsHeight, settings.dmBitsPerPel, settings.dmDisplayFrequency};
  return true;
}

}  // namespace

RX3_DisplayModeList* RX3_GetDisplayModeList() { return g_DisplayModeList; }

RX3_DisplayModeList::~RX3_DisplayModeList() {
  // Another list may have been published since; its pointer must survive this destruction.
  if (g_DisplayModeList == this) g_DisplayModeList = nullptr;
  delete[] m_Modes;
}

u32 RX3_DisplayModeList::Enumerate() {
  delete[] m_Modes;
  m_Modes = nullptr;
  m_Count = 0;
  RX3_DisplayMode mode;
  u32 count = 0;
  while (QueryMode(count, &mode)) ++count;
  // Failure also answers 1, so callers learn of an empty list from GetCount.
  if (!count) return 1;
  m_Modes = new (std::nothrow) RX3_DisplayMode[count];
  if (!m_Modes) return 1;
  // The list may have changed since it was counted: keep what can still be read.
  while (m_Count < count && QueryMode(m_Count, &m_Modes[m_Count])) ++m_Count;
  return 1;
}

s32 RX3_DisplayModeList::FindMode(const RX3_DisplayMode& mode) const {
  for (u32 i = 0; i < m_Count; ++i) {
    const RX3_DisplayMode& m = m_Modes[i];
    if (m.width == mode.width && m.height == mode.height && m.bitsPerPixel == mode.bitsPerPixel &&
        m.refreshRate == mode.refreshRate)
      return static_cast<s32>(i);
  }
  return -1;
}

s32 RX3_DisplayModeList::FindCurrentMode() const {
  RX3_DisplayMode current;
  if (!QueryMode(pwin32::ENUM_CURRENT_SETTINGS, &current)) return -1;
  return FindMode(current);
}

RX3_DisplayMode RX3_DisplayModeList::GetMode(s32 index) const {
  // Two fallbacks run in turn: with 3 modes, index 7 becomes the current mode's index, and if that
  // is -1, index 0.
  if (index < 0 || static_cast<u32>(index) >= m_Count) index = FindCurrentMode();
  if (index < 0) index = 0;
  return static_cast<u32>(index) < m_Count ? m_Modes[index] : RX3_DisplayMode{};
}

void RX3_DisplayModeList::Publish() { g_DisplayModeList = this; }
