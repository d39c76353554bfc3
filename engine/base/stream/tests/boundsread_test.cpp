#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "engine/base/math/intersect.h"
#include "engine/base/math/boundsread.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

namespace {

// The words as floats, little- or big-endian, then a trailing marker word.
std::vector<u8> BoundsReadBlock(std::initializer_list<f32> values, bool bigEndian) {
  std::vector<u8> bytes;
  auto put = [&](u32 w) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<u8>(w >> (8 * (bigEndian ? 3 - i : i))));
  };
  for (f32 v : values) put(std::bit_cast<u32>(v));
  put(0xDEADBEEF);  // the unused word
  put(0x12345678);  // what follows the block
  return bytes;
}

mth::Bounds BoundsReadUntouched() { return {{-7, -7, -7}, {-7, -7, -7}, {-7, -7, -7}}; }

TEST(BoundsRead, BoxSphereAndCylinderInBothByteOrders) {
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big);
    {
      std::vector<u8> data = BoundsReadBlock({1, 2, 3, 4, 5, 6, 7, 8, 9}, big);
      MemoryStream stream(data.data(), static_cast<u32>(data.size()));
      StreamReader reader(&stream, big);
      mth::Bounds b = BoundsReadUntouched();
      EXPECT_EQ(ReadBounds(reader, b), 36u);
      EXPECT_EQ(stream.Tell(), 40u);
      EXPECT_EQ(b.min, (mth::Vector3{1, 2, 3}));
      EXPECT_EQ(b.max, (mth::Vector3{4, 5, 6}));
      EXPECT_EQ(b.center, (mth::Vector3{7, 8, 9}));
    }
    {
      std::vector<u8> data = BoundsReadBlock({2.5f, 1, 2, 3}, big);
      MemoryStream stream(data.data(), static_cast<u32>(data.size()));
      StreamReader reader(&stream, big);
      mth::Bounds b = BoundsReadUntouched();
      EXPECT_EQ(ReadBoundsAsSphere(reader, b), 16u);
      EXPECT_EQ(stream.Tell(), 20u);
      EXPECT_EQ(b.center, (mth::Vector3{1, 2, 3}));
      EXPECT_EQ(b.min, (mth::Vector3{2.5f, -7, -7}));  // the radius, the first word after the centre
      EXPECT_EQ(b.max, (mth::Vector3{-7, -7, -7}));
    }
    {
      std::vector<u8> data = BoundsReadBlock({0.5f, 4, 1, 2, 3}, big);
      MemoryStream stream(data.data(), static_cast<u32>(data.size()));
      StreamReader reader(&stream, big);
      mth::Bounds b = BoundsReadUntouched();
      EXPECT_EQ(ReadBoundsAsCylinder(reader, b, "center"), 20u);
      EXPECT_EQ(stream.Tell(), 24u);
      EXPECT_EQ(b.center, (mth::Vector3{1, 2, 3}));
      EXPECT_EQ(b.min, (mth::Vector3{0.5f, 4, -7}));  // radius, height
      u32 next = 0;
      reader.ReadU32(&next);
      EXPECT_EQ(next, 0x12345678u);
    }
  }
}

TEST(BoundsRead, ShortStreamAnswersWhatArrived) {
  std::vector<u8> data = BoundsReadBlock({1, 2, 3, 4, 5, 6, 7, 8, 9}, false);
  MemoryStream stream(data.data(), 20);  // min and two words of max
  StreamReader reader(&stream, false);
  mth::Bounds b = BoundsReadUntouched();
  EXPECT_LT(ReadBounds(reader, b), 36u);
  EXPECT_EQ(b.min, (mth::Vector3{1, 2, 3}));
}

}  // namespace
