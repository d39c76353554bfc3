/*
 * Checks that EnumDisplaySettingsA answers from the list given to SetDisplayModes: index 0 yields
 * its one mode, while an index past the end, another display, the current-settings index or a null
 * output yields FALSE.
 */
#include <gtest/gtest.h>

#include "platform/win32/displaymodes.h"

namespace {

TEST(Win32DisplaySettings, OnlyThePrimaryDisplayAndListedModesAnswer) {
  const pwin32::DisplayMode mode = {1024, 768, 75, 32};
  pwin32::SetDisplayModes(&mode, 1);
  pwin32::DEVMODEA settings = {};
  EXPECT_EQ(pwin32::EnumDisplaySettingsA(nullptr, 0, &settings), pwin32::TRUE);
  EXPECT_EQ(settings.dmPelsWidth, 1024u);
  EXPECT_EQ(settings.dmDisplayFrequency, 75u);
  EXPECT_EQ(settings.dmBitsPerPel, 32u);
  EXPECT_EQ(pwin32::EnumDisplaySettingsA(nullptr, 1, &settings), pwin32::FALSE);
  EXPECT_EQ(pwin32::EnumDisplaySettingsA("\\\\.\\DISPLAY2", 0, &settings), pwin32::FALSE);
  EXPECT_EQ(pwin32::EnumDisplaySettingsA(nullptr, pwin32::ENUM_CURRENT_SETTINGS, &settings), pwin32::FALSE);
  EXPECT_EQ(pwin32::EnumDisplaySettingsA(nullptr, 0, nullptr), pwin32::FALSE);
  // Empties the shared list so the mode does not reach later tests.
  pwin32::SetDisplayModes(nullptr, 0);
}

}  // namespace
