/*
 * Checks a display mode list against a fixed system table of four modes. The fixture installs that
 * table and a current mode through the platform layer, and the tests enumerate lists from it.
 * Teardown clears both, because they live outside the fixture and would otherwise carry over into
 * the next test.
 */
#include <gtest/gtest.h>

#include "contrib/rx3/sources/core/rx3_displaymodelist.h"
#include "platform/win32/displaymodes.h"

namespace {

class RX3DisplayModes : public ::testing::Test {
 protected:
  void SetUp() override {
    const pwin32::DisplayMode modes[] = {
        {1920, 1080, 60, 32}, {1280, 720, 60, 32}, {1920, 1080, 144, 32}, {800, 600, 60, 16}};
    pwin32::SetDisplayModes(modes, 4);
    Current({1280, 720, 60, 32});
  }
  void TearDown() override {
    pwin32::SetDisplayModes(nullptr, 0);
    pwin32::SetCurrentDisplayMode(nullptr);
  }
  static void Current(const pwin32::DisplayMode& mode) { pwin32::SetCurrentDisplayMode(&mode); }
};

TEST_F(RX3DisplayModes, TheSystemOrderIsKeptAndModesMatchInAllFourValues) {
  RX3_DisplayModeList list;
  EXPECT_EQ(list.Enumerate(), 1u);
  ASSERT_EQ(list.GetCount(), 4u);
  EXPECT_EQ(list.GetMode(0).width, 1920u);
  EXPECT_EQ(list.GetMode(2).refreshRate, 144u);
  EXPECT_EQ(list.GetMode(3).bitsPerPixel, 16u);
  // The system table puts the refresh rate before the bit depth, while RX3_DisplayMode puts it
  // last. So {1920, 1080, 32, 144} here is the system's {1920, 1080, 144, 32} at index 2.
  EXPECT_EQ(list.FindMode({1920, 1080, 32, 144}), 2);
  EXPECT_EQ(list.FindMode({1920, 1080, 32, 75}), -1) << "no listed refresh rate";
  EXPECT_EQ(list.FindMode({800, 600, 32, 60}), -1);
  EXPECT_EQ(list.FindCurrentMode(), 1);
}

TEST_F(RX3DisplayModes, AnIndexOutsideTheListGivesTheCurrentModeElseTheFirst) {
  RX3_DisplayModeList list;
  list.Enumerate();
  EXPECT_EQ(list.GetMode(-1).width, 1280u);
  // With four entries, 4 is the first index past the end.
  EXPECT_EQ(list.GetMode(4).height, 720u);
  Current({640, 480, 60, 32});  // not listed
  EXPECT_EQ(list.FindCurrentMode(), -1);
  EXPECT_EQ(list.GetMode(9).width, 1920u);
  EXPECT_EQ(list.GetMode(9).refreshRate, 60u);
  pwin32::SetCurrentDisplayMode(nullptr);
  EXPECT_EQ(list.GetMode(9).width, 1920u);

  pwin32::SetDisplayModes(nullptr, 0);
  RX3_DisplayModeList empty;
  empty.Enumerate();
  EXPECT_EQ(empty.GetCount(), 0u);
  const RX3_DisplayMode none = empty.GetMode(0);
  // The OR is zero only if each of the four values is zero.
  EXPECT_EQ(none.width | none.height | none.bitsPerPixel | none.refreshRate, 0u);
}

TEST_F(RX3DisplayModes, PublishingNamesTheListUntilItGoes) {
  EXPECT_EQ(RX3_GetDisplayModeList(), nullptr);
  {
    RX3_DisplayModeList list;
    list.Enumerate();
    list.Publish();
    EXPECT_EQ(RX3_GetDisplayModeList(), &list);
    RX3_DisplayModeList other;  // an unpublished list going does not clear it
  }
  // The list was a local of the closed block, so its destructor has to withdraw the published
  // pointer, or it would dangle here.
  EXPECT_EQ(RX3_GetDisplayModeList(), nullptr);
}

}  // namespace
