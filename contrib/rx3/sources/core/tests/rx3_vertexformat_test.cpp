/*
 * Flag words go in and the tests read back what the code derives from them: attribute offsets and
 * strides, a Direct3D declaration per variant, a place in a hashed cache, and a byte-swapped copy
 * of vertex data. Offsets follow a fixed order of attributes, so each expected number is the sum
 * of the sizes before it. The declaration and swap tests build on those same offsets. The last
 * test is separate and checks how vectors and blend weights are packed into 32-bit words.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "engine/grd/grd_vertexdecl.h"
#include "platform/d3d9/d3d9types.h"

namespace {

constexpr u8 kVfPos = pd3d9::D3DDECLUSAGE_POSITION, kVfTex = pd3d9::D3DDECLUSAGE_TEXCOORD,
             kVfCol = pd3d9::D3DDECLUSAGE_COLOR, kVfNrm = pd3d9::D3DDECLUSAGE_NORMAL,
             kVfTan = pd3d9::D3DDECLUSAGE_TANGENT;

// In the first row the position takes 12 bytes and the coordinates 8, so the normal starts at 20
// and its 4 bytes end the vertex at 24. Flag 0x4000 shrinks the position to 8 bytes and 0x800 the
// coordinates to 4, which gives 8 + 4 = 12. Attributes without a flag read kNone.
TEST(RX3VertexFormat, LaysAttributesOutInTableOrder) {
  const struct {
    u32 flags;
    u32 stride;
    u8 position, texCoord0, normal;
  } cases[] = {
      {0x1 | 0x2 | 0x10, 24, 0, 12, 20},
      {0x4801 | 0x2, 12, 0, 8, RX3_VertexFormat::kNone},  // short positions, half-float coordinates
      {0x801 | 0x2, 16, 0, 12, RX3_VertexFormat::kNone},  // 0x800 alone keeps float positions
      {0x10 | 0x2, 12, RX3_VertexFormat::kNone, 0, 8},
  };
  for (const auto& c : cases) {
    const RX3_VertexFormat format(c.flags);
    EXPECT_EQ(format.GetStride(), c.stride) << std::hex << c.flags;
    EXPECT_EQ(format.position, c.position) << std::hex << c.flags;
    EXPECT_EQ(format.texCoord0, c.texCoord0) << std::hex << c.flags;
    EXPECT_EQ(format.normal, c.normal) << std::hex << c.flags;
  }
  // The weights start after the 12-byte position and fill 16 bytes, the indices the last 4: 12 +
  // 16 + 4 = 32.
  const RX3_VertexFormat skinned(0x1 | 0x40);
  EXPECT_EQ(skinned.blendWeights, 12);
  EXPECT_EQ(skinned.blendIndices, 28);
  EXPECT_EQ(skinned.GetStride(), 32u);
  const RX3_VertexFormat rows(0x1 | 0x10000 | 0x20000);
  EXPECT_EQ(rows.GetStride(1), 4u);
  EXPECT_EQ(rows.GetStride(3), 48u);
}

TEST(RX3VertexFormat, DeclarationVariantsKeepOnlyTheirMaskAtFullOffsets) {
  // Position, coordinates 0, colour 0, normal, tangent: variant 1 keeps position and
  // coordinates 0; variant 3 drops the normal and the tangent.
  const RX3_VertexFormat format(0x1 | 0x2 | 0x8 | 0x10 | 0x20);
  // 12 + 8 + 4 + 4 + 4 bytes, the same for each variant below, since a variant leaves elements out
  // without moving the others.
  ASSERT_EQ(format.GetStride(), 32u);
  const struct {
    u32 variant;
    std::vector<std::pair<u8, u16>> elements;  // usage, offset
  } expected[] = {
      {0, {{kVfPos, 0}, {kVfTex, 12}, {kVfCol, 20},
           {kVfNrm, 24}, {kVfTan, 28}}},
      {1, {{kVfPos, 0}, {kVfTex, 12}}},
      {2, {{kVfPos, 0}, {kVfTex, 12}, {kVfCol, 20},
           {kVfNrm, 24}, {kVfTan, 28}}},
      {3, {{kVfPos, 0}, {kVfTex, 12}, {kVfCol, 20}}},
  };
  for (const auto& e : expected) {
    const GRD_VertexDeclaration* declaration = format.GetDeclaration(e.variant);
    ASSERT_NE(declaration, nullptr);
    std::vector<std::pair<u8, u16>> got;
    // Stream 0xFF marks Direct3D's end element, which carries no attribute and is left out of the
    // comparison.
    for (u32 i = 0; i < declaration->Count(); ++i)
      if (declaration->Elements()[i].stream != 0xFF)
        got.emplace_back(declaration->Elements()[i].usage, declaration->Elements()[i].offset);
    EXPECT_EQ(got, e.elements) << "variant " << e.variant;
    EXPECT_EQ(declaration->Stride(), 32u);
  }
}

TEST(RX3VertexFormat, CacheSharesOneFormatPerFlagsInItsBucket) {
  RX3_VertexFormatCache cache;
  // 0x13 and the flags that land in its bucket share one chain.
  const u32 flags = 0x13;
  // For 0x13 this is (19 * 214013 + 2531011) % 31 = 6597258 % 31 = 24. As 214013 is no multiple of
  // 31, the search below first meets bucket 24 again 31 flags later, at 0x32.
  const u32 bucket = (flags * 214013u + 2531011u) % 31u;
  EXPECT_EQ(RX3_VertexFormatCache::BucketOf(flags), bucket);
  u32 other = flags + 1;
  while (RX3_VertexFormatCache::BucketOf(other) != bucket) ++other;
  RX3_VertexFormat* a = cache.FindOrCreate(flags);
  RX3_VertexFormat* b = cache.FindOrCreate(other);
  EXPECT_EQ(cache.FindOrCreate(flags), a);
  EXPECT_NE(a, b);
  EXPECT_EQ(cache.GetBucket(bucket), b);  // the newer format heads the chain
  EXPECT_EQ(b->next, a);
  cache.Clear();
  EXPECT_EQ(cache.GetBucket(bucket), nullptr);
}

TEST(RX3VertexFormat, ByteSwapCopyTwiceGivesTheSourceAndLeavesBytesAlone) {
  const RX3_VertexFormat format(0x1 | 0x2 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x200);
  const u32 stride = format.GetStride();
  std::vector<u8> source(stride * 3);
  // Neighbouring bytes differ by 7, so a reversed word cannot look like its source: 1, 8, 15, 22
  // becomes 22, 15, 8, 1.
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<u8>(i * 7 + 1);
  std::vector<u8> once(source.size()), twice(source.size());
  format.ByteSwapCopy(once.data(), source.data(), static_cast<u32>(source.size()));
  format.ByteSwapCopy(twice.data(), once.data(), static_cast<u32>(once.size()));
  EXPECT_EQ(twice, source);
  // Position words are reversed; colour, normal and tangent keep their bytes.
  EXPECT_EQ(once[format.position], source[format.position + 3]);
  // Read in the second vertex, so the choice of which words to swap has to restart at each stride.
  for (const u8 offset : {format.colour0, format.normal, format.tangent})
    EXPECT_EQ(0, std::memcmp(&once[stride + offset], &source[stride + offset], 4));
}

TEST(RX3VertexFormat, PackersGiveTheirBytes) {
  // Lowest byte first, so x or the first weight leads each expected list.
  auto bytes = [](u32 word) { return std::vector<u32>{word & 0xFF, (word >> 8) & 0xFF, (word >> 16) & 0xFF, word >> 24}; };
  EXPECT_EQ(bytes(PackNormalToRGB8(0, 0, 1)), (std::vector<u32>{128, 128, 255, 0}));
  EXPECT_EQ(bytes(PackVectorToRGBA8(1, 0, 0, -1)), (std::vector<u32>{255, 128, 128, 0}));
  EXPECT_EQ(bytes(PackVectorToRGBA8(-2, 0, 0, 0)), (std::vector<u32>{0, 128, 128, 255}));  // clamped; w 0 gives 255
  // The last three weights are cut down to whole bytes: 0.5 * 255 = 127.5 gives 127 and 63.75
  // gives 63. The first byte takes what is left of 255, here 255 - 127 - 63 - 63 = 2, so the four
  // sum to 255 even though its weight is 0.
  const f32 weights[4] = {0.0f, 0.5f, 0.25f, 0.25f};
  EXPECT_EQ(bytes(PackBlendWeights(weights)), (std::vector<u32>{2, 127, 63, 63}));
}

}  // namespace
