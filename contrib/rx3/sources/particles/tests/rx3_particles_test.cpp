/*
 * Feeds batches of sprites to a sprite manager and checks which pack receives them, then checks a
 * particle manager's frame state and the list of systems registered for a frame. The sprite test
 * is one running story: packs, their counts and the clock carry over from step to step, so its
 * calls can't be reordered. The frame list is reached through free functions rather than the
 * manager, so the second test relies on finding it empty and clears it at the end.
 */
#include <gtest/gtest.h>

#include <vector>

#include "contrib/rx3/sources/materials/rx3_spritematerials.h"
#include "contrib/rx3/sources/materials/rx3_spritebatchregistry.h"
#include "contrib/rx3/sources/particles/rx3_particlemanager.h"
#include "contrib/rx3/sources/visuals/rx3_spritepack.h"

namespace {

// All sprites of a batch share one point on the X axis, so x alone sets their distance from a
// pack.
std::vector<RX3_GpuSpriteRecord> SpritesAt(u32 count, f32 x) {
  std::vector<RX3_GpuSpriteRecord> records(count);
  for (RX3_GpuSpriteRecord& r : records) {
    r = {};
    r.position[0] = x;
    r.lifetime = 2.0f;
  }
  return records;
}

TEST(RX3GpuSpriteManager, FillsNearPacksOfTheSameMaterialThenReusesThenCreates) {
  RX3_material_GPUSprite smoke, sparks;
  smoke.m_SpriteLifetime = 2.0f;
  sparks.m_SpriteLifetime = 2.0f;
  RX3_GpuSpriteClock clock;
  RX3_GpuSpriteManager manager(&clock);
  // A null record pointer creates no pack, even with a count of 3.
  manager.AddSprites(nullptr, 3, &smoke, 1);
  EXPECT_EQ(manager.GetPackCount(), 0u);

  auto batch = SpritesAt(10, 0.0f);
  manager.AddSprites(batch.data(), 10, &smoke, 1);
  ASSERT_EQ(manager.GetPackCount(), 1u);
  RX3_SpritePackObject* first = manager.GetPack(0);
  EXPECT_EQ(first->GetPack()->GetCount(), 10u);
  EXPECT_EQ(first->GetPack()->GetCapacity(), 1000u);
  EXPECT_EQ(first->GetPack()->GetMaterial(), &smoke);

  // Same material and visibility within the radius: the same pack.
  auto near = SpritesAt(5, 24.0f);
  manager.AddSprites(near.data(), 5, &smoke, 1);
  EXPECT_EQ(manager.GetPackCount(), 1u);
  EXPECT_EQ(first->GetPack()->GetCount(), 15u);
  // Beyond the radius, another visibility word or another material: a new pack each.
  auto far = SpritesAt(1, 25.0f);
  manager.AddSprites(far.data(), 1, &smoke, 1);
  manager.AddSprites(batch.data(), 1, &smoke, 2);
  manager.AddSprites(batch.data(), 1, &sparks, 1);
  ASSERT_EQ(manager.GetPackCount(), 4u);
  EXPECT_EQ(manager.GetPack(3)->GetPack()->GetMaterial(), &sparks);

  // A full pack takes its room; the rest go to a new pack of capacity 1000.
  auto many = SpritesAt(1500, 0.0f);
  // The first pack holds 15, so it takes 985 and leaves 515.
  manager.AddSprites(many.data(), 1500, &smoke, 1);
  EXPECT_EQ(first->GetPack()->GetCount(), 1000u);
  ASSERT_EQ(manager.GetPackCount(), 5u);
  EXPECT_EQ(manager.GetPack(3)->GetPack()->GetCount(), 515u);  // the group of the material, before sparks

  // Once every sprite of a pack has died it is reused, for any material.
  manager.AdvanceClock(1.0f);
  // The clock reaches 2.5, past the lifetime of 2 given to sprites born at 0.
  manager.AdvanceClock(1.5f);
  EXPECT_DOUBLE_EQ(manager.GetClock(), 2.5);
  EXPECT_DOUBLE_EQ(clock.time, 2.5);
  // Position 500 and visibility 7 match no pack, so only reuse can keep the count at 5.
  auto later = SpritesAt(3, 500.0f);
  manager.AddSprites(later.data(), 3, &sparks, 7);
  EXPECT_EQ(manager.GetPackCount(), 5u);
  EXPECT_EQ(first->GetPack()->GetMaterial(), &sparks);
  EXPECT_EQ(first->GetVisibilityWord(), 7u);
  EXPECT_EQ(first->GetPack()->GetCount(), 3u);
  EXPECT_EQ(first->GetCentre().x, 500.0f);
  EXPECT_DOUBLE_EQ(first->GetPack()->GetStartTime(), 2.5);
}

TEST(RX3ParticleManager, BudgetFramesAndTheFrameList) {
  RX3_ParticleManager manager;
  EXPECT_EQ(manager.GetBudget(), 0x100000u);
  manager.BeginFrame();
  EXPECT_TRUE(manager.IsInFrame());
  manager.EndFrame();
  EXPECT_FALSE(manager.IsInFrame());
  manager.NextFrame();
  EXPECT_EQ(manager.GetFrameCount(), 1u);

  int a = 0, b = 0;
  RX3_RegisterParticleFrameSystem(&a);
  RX3_RegisterParticleFrameSystem(&b);
  // A null entry is ignored, so the count is 2, not 3.
  RX3_RegisterParticleFrameSystem(nullptr);
  EXPECT_EQ(RX3_GetParticleFrameListCount(), 2u);
  RX3_ClearParticleFrameList();
  EXPECT_EQ(RX3_GetParticleFrameListCount(), 0u);
}

}  // namespace
