/*
 * Checks how GRD_ShaderKey packs its fields into four 32-bit words and reads them back, including
 * values too wide for their fields, and how an overlay packet gives up its uses of cached states
 * on Release.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/grd/grd_shaderkey.h"

namespace {

TEST(GRDShaderKey, PacksEveryField) {
  GRD_ShaderKey key;
  key.Set(0x85, 0x3, 0xABCDE123u, 0x12345u, 0xCAFEF00Du, 0x7654321u, 0xFED);
  // Values that are too wide lose their upper bits: 0x85 keeps seven and becomes 5. The low define
  // word is split, with 0xDE123 here and 0xABC at the bottom of words[1].
  EXPECT_EQ(key.words[0], 0x5u | (0x3u << 7) | (0xABCDE123u << 12));
  EXPECT_EQ(key.words[0] & GRD_ShaderKey::kStageBit, 0u);
  EXPECT_EQ(key.words[1], (0x12345u << 12) | (0xABCDE123u >> 20));
  EXPECT_EQ(key.words[2], 0xCAFEF00Du);
  EXPECT_EQ(key.words[3], (0xFEDu << 20) | 0x54321u);
  EXPECT_EQ(key.GetEffect(), 5u);
  EXPECT_EQ(key.GetTechnique(), 3u);
  EXPECT_EQ(key.GetDefineMask(), ((u64(0x12345u) << 32) | 0xABCDE123u) & ((u64(1) << 52) - 1));
  EXPECT_EQ(key.GetPixelDefineMask(), (u64(0x54321u) << 32) | 0xCAFEF00Du);
  EXPECT_EQ(key.GetExtra(), 0xFEDu);
}

TEST(GRDShaderKey, NoneKeyAndStageBitCleared) {
  GRD_ShaderKey key;
  // Starting from all ones, the checks prove that Set overwrites whole words instead of merging
  // into old bits.
  key.words[0] = 0xFFFFFFFFu;
  key.Set(255, 143, 0, 0, 0, 0, 0);
  EXPECT_EQ(key.words[0], 0x7Fu | (15u << 7));
  EXPECT_EQ(key.words[1], 0u);
  EXPECT_EQ(key.words[2], 0u);
  EXPECT_EQ(key.words[3], 0u);
  GRD_ShaderKey other;
  other.Set(255, 143, 0, 0, 0, 0, 0);
  EXPECT_TRUE(key == other);
}

// Positions 0 to 14 fit a key; 15 and beyond become the none value, never a technique of the
// same low bits.
TEST(GRDShaderKey, TechniquesThatDoNotFitBecomeTheNoneValue) {
  // The low four bits of 16 and 18 are 0 and 2, so masking alone would turn them into valid
  // techniques.
  for (const u32 technique : {0u, 14u, 15u, 16u, 18u, 143u}) {
    GRD_ShaderKey key;
    key.Set(3, technique, 0, 0, 0, 0, 0);
    EXPECT_EQ(key.GetTechnique(), technique < 15 ? technique : GRD_ShaderKey::kNoTechnique) << technique;
    EXPECT_EQ(key.HasTechnique(), technique < 15) << technique;
    EXPECT_EQ(key.GetEffect(), 3u);
  }
}

}  // namespace

#include "engine/grd/grd_resources.h"
#include "engine/grd/grd_state.h"

namespace {

TEST(GRDResources, OverlayPacketDropsItsUses) {
  GRD_StateCache cache;
  GRD_BlendDesc blend;
  blend.Init();
  GRD_SamplerDesc sampler;
  sampler.Init();
  GRD_OverlayPacket packet;
  packet.blend = cache.GetBlendState(blend);
  packet.sampler = cache.GetSamplerState(sampler);
  // A plain pointer that adds no use; it stays readable after Release because the cache still
  // holds the state.
  GRD_BlendState* held = packet.blend;
  EXPECT_EQ(held->GetUseCount(), 2u);
  packet.Release();
  EXPECT_EQ(packet.blend, nullptr);
  EXPECT_EQ(packet.sampler, nullptr);
  EXPECT_EQ(held->GetUseCount(), 1u);  // the cache's own use
}

}  // namespace
