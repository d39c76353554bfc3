/*
 * Checks how the global engine options and the largest display mode become device settings. Tests
 * write the option globals, call Fill and compare the resulting fields. The options are
 * process-wide, so the fixture resets them on both sides of a test.
 */
#include <gtest/gtest.h>

#include "engine/app/engineoptions.h"
#include "engine/grd/grd_device.h"

namespace {

class DeviceSettingsFromOptions : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineOptions(); }
  void TearDown() override { ResetEngineOptions(); }
  GRD_DeviceSettings Fill(u32 largestWidth = 1920, u32 largestHeight = 1080) {
    GRD_DeviceSettings settings = {};
    FillDeviceSettings(&settings, &m_Window, largestWidth, largestHeight);
    return settings;
  }
  // Only its address is used, as the window that must come back in the settings.
  int m_Window = 0;
};

TEST_F(DeviceSettingsFromOptions, SizeIsTheRequestWhenTheLargestModeHoldsIt) {
  ScreenWidth = 1280;
  ScreenHeight = 720;
  // The requested width 1280 exceeds 1024, so both dimensions come from the largest mode, although
  // the height 720 would fit.
  GRD_DeviceSettings s = Fill(1024, 768);
  EXPECT_EQ(s.width, 1024u);
  EXPECT_EQ(s.height, 768u);
  s = Fill(1920, 1080);
  EXPECT_EQ(s.width, 1280u);
  EXPECT_EQ(s.height, 720u);
  ScreenHeight = -1;  // unset: never fits
  s = Fill(1920, 1080);
  EXPECT_EQ(s.width, 1920u);
  EXPECT_EQ(s.height, 1080u);
  EXPECT_EQ(s.backBufferFormat, 16u);
  EXPECT_EQ(s.depthFormat, 8u);
  EXPECT_EQ(s.refreshRate, 0u);
  EXPECT_EQ(s.window, &m_Window);
}

TEST_F(DeviceSettingsFromOptions, PresentModeSamplesAndFlags) {
  // Windowed, the vsync values 1, 2 and 5 all give present mode 1; full screen keeps 2 and turns 3
  // into 0.
  const struct {
    u32 fullScreen;
    u32 vsync;
    u32 presentMode;
  } rows[] = {{0, 0, 0}, {0, 1, 1}, {0, 2, 1}, {0, 5, 1}, {1, 0, 0}, {1, 1, 1}, {1, 2, 2}, {1, 3, 0}};
  for (const auto& row : rows) {
    FullScreenMode = row.fullScreen;
    VSyncMode = row.vsync;
    const GRD_DeviceSettings s = Fill();
    EXPECT_EQ(s.presentMode, row.presentMode) << row.fullScreen << " " << row.vsync;
    EXPECT_EQ(s.flags & GRD_DeviceSettings::kWindowed, row.fullScreen ? 0u : GRD_DeviceSettings::kWindowed);
  }
  // Sample counts 3 and 8 come out as 0, while 0, 1, 2 and 4 pass unchanged.
  const u32 samples[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {4, 4}, {8, 0}};
  for (const auto& row : samples) {
    MsaaSamples = row[0];
    EXPECT_EQ(Fill().multisampleCount, row[1]) << row[0];
  }
  FullScreenMode = 0;
  NoHardwareDevice = 1;
  TextureCaptureFlag = 1;
  EXPECT_EQ(Fill().flags, GRD_DeviceSettings::kWindowed | GRD_DeviceSettings::kNoHardwareOption |
                              GRD_DeviceSettings::kTextureCapture);
}

}  // namespace
