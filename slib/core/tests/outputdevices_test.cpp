/*
 * Checks the output records of a device set: the levels a pan position gives each speaker, the
 * layout chosen for a device, and the levels taken over from the host's input devices. The pan
 * levels go through a record's mode, which the layout choice also sets. The last test installs a
 * host of its own and puts an empty one back before it ends.
 */
#include <gtest/gtest.h>

#include "slib/core/host.h"
#include "slib/core/levels.h"
#include "slib/core/outputdevices.h"

namespace {

using SLib::OutputDeviceSet;

TEST(OutputDevices, PanLawsGiveEachSpeakerOfTheLayoutItsLevel) {
  // Marks slots the pan law must leave alone; 0 would not do, since it is a real level.
  constexpr s32 kUntouched = 12345;
  constexpr s32 U = kUntouched;
  // Levels are in millibels. In mode 2 the powers add up to one: -125 and -602 are gains of about
  // 0.866 and 0.5. Mode 3 adds a left-right and a front-back share, so its centre is twice -301.
  const struct {
    u32 mode;
    f32 x, y;
    s32 levels[8];
  } cases[] = {
      {2, 0.0f, 0.0f, {-301, -301, U, U, U, U, U, U}},
      {2, -0.5f, 0.0f, {-125, -602, U, U, U, U, U, U}},
      {1, 0.7f, -0.3f, {0, U, U, U, U, U, U, U}},
      // Layout 3 (four speakers) fills channels 0, 1, 3 and 4.
      {3, 0.0f, 0.0f, {-602, -602, U, -602, -602, U, U, U}},
      {4, -1.0f, 1.0f, {0, -10000, -10000, -10000, -20000, U, U, U}},  // sums are not clamped
      {4, 0.0f, 0.0f, {-10301, -10301, -301, -602, -602, U, U, U}},
      // Layout 5 at the centre: the side pair is the loud one.
      {5, 0.0f, 0.0f, {-20000, -20000, -10000, -10301, -10301, -301, -301, U}},
  };
  OutputDeviceSet devices;
  for (const auto& c : cases) {
    devices.Record(OutputDeviceSet::kMain)->SetMode(c.mode);
    s32 out[8];
    // Filled again for each case, or levels of the previous layout would pass for new ones.
    for (s32& level : out) level = kUntouched;
    devices.RecordPanLevels(OutputDeviceSet::kMain, out, c.x, c.y);
    for (u32 s = 0; s < 8; ++s) EXPECT_EQ(c.levels[s], out[s]) << "mode " << c.mode << " x " << c.x << " slot " << s;
  }
  s32 out[8] = {kUntouched};
  devices.RecordPanLevels(OutputDeviceSet::kLowFrequency, out, 0.0f, 0.0f);
  EXPECT_EQ(kUntouched, out[0]) << "a muted record gives no levels";
  EXPECT_EQ(0, SLib::PanTableP(0));
  EXPECT_EQ(-10000, SLib::PanTableP(255));
  EXPECT_EQ(SLib::PanTableC(100), SLib::PanTableC(155)) << "the centre law is symmetric";
}

TEST(OutputDevices, TheMainLayoutFollowsTheDeviceUpToTheMaximumAskedFor) {
  // The smaller of the two numbers decides: 8 channels with a maximum of 6 give mode 4, as 6
  // channels do.
  const struct {
    u32 device, maximum, mode;
  } cases[] = {{1, 6, 1}, {2, 6, 2}, {4, 6, 3}, {6, 6, 4}, {8, 6, 4}, {8, 8, 5}, {7, 8, 5}, {12, 12, 5}};
  for (const auto& c : cases) {
    OutputDeviceSet devices;
    devices.ChooseLayout(c.device, c.maximum);
    EXPECT_EQ(c.mode, devices.Record(0)->mode) << c.device << " of " << c.maximum;
    EXPECT_EQ(1u, devices.Record(1)->mode);
    EXPECT_TRUE(devices.IsMuted(1)) << "the low-frequency record stays muted";
  }
}

TEST(OutputDevices, InputDevicesOfKindsZeroAndOneSetTheirOutputsLevels) {
  // Devices: kind 1 without the level, kind 0 at half gain, kind 5, kind 1 at a quarter.
  static const s32 kinds[] = {1, 0, 5, 1};
  // Static, because the host callbacks below capture nothing.
  static const f32 gains[] = {-1.0f, 0.5f, 1.0f, 0.25f};
  SLib::Host host;
  host.inputDeviceCount = []() -> u32 { return 4; };
  host.inputDeviceKind = [](u32 i) { return kinds[i]; };
  host.inputDeviceProperty = [](u32 i, u32 property, f32* value) {
    if (property != OutputDeviceSet::kLevelProperty || gains[i] < 0.0f) return false;
    *value = gains[i];
    return true;
  };
  SLib::SetHost(host);
  OutputDeviceSet devices;
  // The first two devices of kind 0 belong to records 2 and 3, those of kind 1 to records 4 and 5.
  // Device 0 is thus record 4's, and -777 shows whether it was written.
  devices.Record(4)->level = -777;
  devices.FrameUpdate();
  EXPECT_EQ(-777, devices.Record(4)->level) << "a device without the level keeps its record's";
  EXPECT_EQ(SLib::GainToMillibels(0.5f), devices.Record(2)->level);
  EXPECT_EQ(-10000, devices.Record(3)->level) << "no second device of kind 0";
  EXPECT_EQ(SLib::GainToMillibels(0.25f), devices.Record(5)->level);
  EXPECT_EQ(0, devices.Record(0)->level);
  SLib::SetHost({});
  devices.FrameUpdate();
  EXPECT_EQ(-10000, devices.Record(4)->level) << "without devices every such output is silent";
}

}  // namespace
