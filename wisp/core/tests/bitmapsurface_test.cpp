/*
 * Draws into a 6 by 4 pixel buffer that the test owns and reads the result back as a set of (x, y)
 * pairs, so clipping and stepping are compared pixel by pixel. SetUp hands the buffer to the
 * surface, and Written asks the surface which pixels are not zero. Drawing adds to what is already
 * there, so a test clears the buffer with assign between shapes it wants to tell apart.
 */
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "wisp/core/bitmapsurface.h"

namespace Wisp {
namespace {

constexpr u32 kColour = 0x80112233;
constexpr u32 kStored = 0x80332211;  // red and blue exchanged

class WispBitmapSurface : public testing::Test {
 protected:
  static constexpr s32 kW = 6, kH = 4;
  void SetUp() override { surface.Init(nullptr, pixels.data(), kW, kH, kW * 4, false); }
  std::set<std::pair<s32, s32>> Written() const {
    std::set<std::pair<s32, s32>> out;
    for (s32 y = 0; y < kH; ++y)
      for (s32 x = 0; x < kW; ++x)
        if (surface.PixelAt(x, y)) out.insert({x, y});
    return out;
  }
  std::vector<u32> pixels = std::vector<u32>(kW * kH, 0);
  BitmapSurface surface;
};

TEST_F(WispBitmapSurface, FillsAndLinesStayInside) {
  surface.FillRect({-10, 100, -3, 50}, kColour);
  EXPECT_EQ(Written().size(), size_t(kW * kH)) << "exactly the surface";
  EXPECT_EQ(pixels[0], kStored);
  pixels.assign(pixels.size(), 0);
  surface.FillRect({4, 2, 0, 4}, kColour);
  EXPECT_TRUE(Written().empty()) << "a crossed rectangle is empty";

  surface.HLine(-5, kW + 5, 0, kColour);
  EXPECT_EQ(Written().size(), size_t(kW));
  surface.HLine(3, 2, 1, kColour);
  surface.HLine(0, kW, kH, kColour);
  EXPECT_EQ(Written().size(), size_t(kW)) << "x1 < x0 and a row below draw nothing";
  pixels.assign(pixels.size(), 0);
  surface.VLine(-100, 100, 2, kColour);
  surface.VLine(0, 3, -1, kColour);
  EXPECT_EQ(Written(), (std::set<std::pair<s32, s32>>{{2, 0}, {2, 1}, {2, 2}, {2, 3}}));
}

TEST_F(WispBitmapSurface, LinesAreConnectedAndClipped) {
  surface.Line(0, 0, 3, 3, kColour);
  EXPECT_EQ(Written(), (std::set<std::pair<s32, s32>>{{1, 1}, {2, 2}, {3, 3}}));
  pixels.assign(pixels.size(), 0);
  // The line falls by half a row per column: columns 1 to 5 sit at rows 3, 2.5, 2, 1.5 and 1. A
  // half goes to the larger row, which gives 3, 3, 2, 2, 1.
  surface.Line(5, 1, 1, 3, kColour);  // drawn from the left end
  EXPECT_EQ(Written(), (std::set<std::pair<s32, s32>>{{1, 3}, {2, 3}, {3, 2}, {4, 2}, {5, 1}}));
  pixels.assign(pixels.size(), 0);
  surface.Line(1, 1, 2, 3, kColour);  // steep: rows 2 and 3 fill column 2
  EXPECT_EQ(Written(), (std::set<std::pair<s32, s32>>{{1, 1}, {2, 2}, {2, 3}}));
  pixels.assign(pixels.size(), 0);
  // The ends are 4,000,000,000 apart, more than an s32 can hold, so the stepping must not take the
  // difference in 32 signed bits.
  surface.Line(-2000000000, 2, 2000000000, 2, kColour);  // far ends: only the surface is walked
  EXPECT_EQ(Written().size(), size_t(kW - 1));
  pixels.assign(pixels.size(), 0);
  surface.Line(1, -2000000000, 2, 2000000000, kColour);
  EXPECT_EQ(Written(), (std::set<std::pair<s32, s32>>{{2, 1}, {2, 2}, {2, 3}}));
}

TEST_F(WispBitmapSurface, LocksNestAndRefusalKeepsTheCount) {
  EXPECT_EQ(surface.LockCount(), 1) << "a given buffer starts locked";
  EXPECT_TRUE(surface.Lock());
  surface.Unlock();
  surface.Unlock();
  EXPECT_EQ(surface.Pixels(), pixels.data()) << "a given buffer stays mapped";

  BitmapSurface refusing;
  refusing.Init(nullptr, pixels.data(), kW, kH, kW * 4, true);
  EXPECT_FALSE(refusing.Lock());
  EXPECT_EQ(refusing.LockCount(), 1);

  BitmapSurface mapped;
  mapped.Init(nullptr, nullptr, kW, kH, kW * 4, false);
  EXPECT_EQ(mapped.LockCount(), 0);
  EXPECT_FALSE(mapped.Lock()) << "nothing mapped yet";
  // Mapping holds a lock of its own: after one more Lock it takes two Unlock calls before the
  // pixels go.
  mapped.MapPixels(pixels.data());
  EXPECT_TRUE(mapped.Lock());
  mapped.Unlock();
  EXPECT_EQ(mapped.Pixels(), pixels.data());
  mapped.Unlock();
  EXPECT_EQ(mapped.Pixels(), nullptr);
  mapped.FillRect({0, kW, 0, kH}, kColour);  // unmapped: nothing
}

}  // namespace
}  // namespace Wisp
