/*
 * Checks how sprite runs are sorted into groups by material and, inside a group, into batches by
 * tag and by distance from the batch centre. The first tests drive a registry on a clock they move
 * by hand, so a batch's age and the death of its sprites follow from exact times. They trace a
 * batch from creation through filling, ageing and reuse by another group to removal. The last test
 * uses the renderer's own registry and checks that clearing it happens under the renderer lock.
 */
#include <gtest/gtest.h>

#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_spritebatchregistry.h"
#include "contrib/rx3/sources/materials/rx3_spritematerials.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/visuals/rx3_spritepack.h"

namespace {

// Every record in the run gets the same position, so a whole run falls inside or outside a batch's
// sphere together.
std::vector<RX3_GpuSpriteRecord> SpriteRunAt(u32 count, f32 x, f32 y = 0.0f) {
  std::vector<RX3_GpuSpriteRecord> records(count);
  for (RX3_GpuSpriteRecord& r : records) {
    r = {};
    r.position[0] = x;
    r.position[1] = y;
    r.lifetime = 2.0f;
  }
  return records;
}

// The clock is declared before the registry that points to it, so it is destroyed after it. The
// materials also outlive the registry, whose groups are looked up by material address.
class RX3SpriteBatchRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    smoke.m_SpriteLifetime = 2.0f;
    sparks.m_SpriteLifetime = 2.0f;
    // The records themselves say 2 s, but the tests expect sprites of this material to live on
    // past that: the material's lifetime decides.
    lasting.m_SpriteLifetime = 1000.0f;
  }
  RX3_material_GPUSprite smoke, sparks, lasting;
  RX3_GpuSpriteClock clock;
  RX3_SpriteBatchRegistry registry{&clock};
};

TEST_F(RX3SpriteBatchRegistry, TagsAndTheStrictSphereSeparateBatches) {
  auto one = SpriteRunAt(1, 0.0f);
  EXPECT_EQ(registry.AddSprites(one.data(), 0, &smoke, 1), 0u);
  EXPECT_EQ(registry.GetGroupCount(), 0u) << "no group for an empty run";

  EXPECT_EQ(registry.AddSprites(one.data(), 1, &smoke, 1), 1u);
  EXPECT_EQ(registry.AddSprites(one.data(), 1, &smoke, 2), 1u);
  ASSERT_EQ(registry.GetGroupCount(), 1u);
  ASSERT_EQ(registry.GetBatchCount(0), 2u) << "two tags never share a batch";
  EXPECT_EQ(registry.GetBatch(0, 0)->GetVisibilityWord(), 1u);
  EXPECT_EQ(registry.GetBatch(0, 1)->GetVisibilityWord(), 2u);

  // Just inside the radius (25) joins; exactly on the sphere (3-4-5 triangle scaled by 5)
  // starts a new batch centred there.
  auto inside = SpriteRunAt(1, 24.99f);
  auto onSphere = SpriteRunAt(1, 15.0f, 20.0f);
  registry.AddSprites(inside.data(), 1, &smoke, 1);
  EXPECT_EQ(registry.GetBatchCount(0), 2u);
  // The sprite at the origin plus the one at 24.99 make two; the tag 2 batch has the same centre
  // but is left alone.
  EXPECT_EQ(registry.GetBatch(0, 0)->GetPack()->GetCount(), 2u);
  registry.AddSprites(onSphere.data(), 1, &smoke, 1);
  ASSERT_EQ(registry.GetBatchCount(0), 3u);
  RX3_SpritePackObject* third = registry.GetBatch(0, 2);
  EXPECT_EQ(third->GetCentre().x, 15.0f);
  EXPECT_EQ(third->GetCentre().y, 20.0f);
  EXPECT_EQ(third->GetRadius(), 25.0f);
  EXPECT_EQ(third->GetPack()->GetCapacity(), 1000u);

  // Another definition: its own group.
  registry.AddSprites(one.data(), 1, &sparks, 1);
  EXPECT_EQ(registry.GetGroupCount(), 2u);
  EXPECT_EQ(registry.FindGroup(&sparks), 1);
}

TEST_F(RX3SpriteBatchRegistry, OldBatchesAndRingsUsedUpByLiveSpritesAreFull) {
  auto one = SpriteRunAt(1, 0.0f);
  registry.AddSprites(one.data(), 1, &lasting, 1);
  RX3_SpritePackObject* batch = registry.GetBatch(0, 0);
  EXPECT_FALSE(RX3_SpriteBatchRegistry::IsBatchFull(batch));
  registry.AdvanceClock(256.0f);
  EXPECT_FALSE(RX3_SpriteBatchRegistry::IsBatchFull(batch)) << "256 s exactly is not older than 256 s";
  registry.AdvanceClock(0.5f);
  EXPECT_TRUE(RX3_SpriteBatchRegistry::IsBatchFull(batch));
  // Empties the ring without touching the start time, so age alone keeps the batch full.
  batch->GetPack()->SetRing(0, 0);
  EXPECT_TRUE(RX3_SpriteBatchRegistry::IsBatchFull(batch)) << "full by age even when empty";
  registry.AddSprites(one.data(), 1, &lasting, 1);
  ASSERT_EQ(registry.GetBatchCount(0), 1u) << "the empty old batch was taken back";
  // Reuse restarts the batch at the current time, 256 + 0.5, which makes its age zero and lets it
  // take sprites again.
  EXPECT_DOUBLE_EQ(batch->GetPack()->GetStartTime(), 256.5);

  // 1000 used and 1000 alive: full; once some died, it has room again.
  auto thousand = SpriteRunAt(999, 0.0f);
  // With the one sprite added after the restart this reaches the capacity of 1000 exactly.
  registry.AddSprites(thousand.data(), 999, &lasting, 1);
  EXPECT_EQ(batch->GetPack()->GetCount(), 1000u);
  EXPECT_TRUE(RX3_SpriteBatchRegistry::IsBatchFull(batch));
  registry.AddSprites(one.data(), 1, &lasting, 1);
  EXPECT_EQ(registry.GetBatchCount(0), 2u);
  RX3_SpriteBatchRegistry other(&clock);
  other.AddSprites(thousand.data(), 999, &smoke, 1);
  clock.time += 1.0;
  other.AddSprites(one.data(), 1, &smoke, 1);  // one second later: the 999 are still alive
  EXPECT_TRUE(RX3_SpriteBatchRegistry::IsBatchFull(other.GetBatch(0, 0)));
  // The 999 are now 2.5 s old, past their 2 s, while the last sprite is only 1.5 s old.
  clock.time += 1.5;  // the first 999 died, not the last one
  EXPECT_FALSE(RX3_SpriteBatchRegistry::IsBatchFull(other.GetBatch(0, 0)));
}

TEST_F(RX3SpriteBatchRegistry, AcquireReusesTheFirstDeadBatchOfAnyGroupElseMakesOne) {
  auto many = SpriteRunAt(2500, 3.0f);
  // The run is split as 1000 + 1000 + 500, so the return value is not the total added.
  EXPECT_EQ(registry.AddSprites(many.data(), 2500, &smoke, 4), 500u) << "the last append's result";
  ASSERT_EQ(registry.GetBatchCount(0), 3u);
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(registry.GetBatch(0, i)->GetPack()->GetCount(), i < 2 ? 1000u : 500u);
  RX3_SpritePackObject* first = registry.GetBatch(0, 0);
  RX3_SpritePackObject* last = registry.GetBatch(0, 2);
  auto a = SpriteRunAt(1, 100.0f);
  registry.AddSprites(a.data(), 1, &lasting, 4);  // a live batch in a second group

  clock.time = 2.5;  // the smoke sprites died, the lasting one lives
  // The acquired batch leaves its group and belongs to the caller, which is why the test deletes
  // it.
  RX3_SpritePackObject* reused = registry.AcquireBatch(9);
  EXPECT_EQ(reused, first);
  EXPECT_EQ(reused->GetVisibilityWord(), 9u);
  ASSERT_EQ(registry.GetBatchCount(0), 2u);
  EXPECT_EQ(registry.GetBatch(0, 0), last) << "the group's last batch takes its place";
  delete reused;

  // The reused batch goes to the group of the run, restarted for its definition.
  auto b = SpriteRunAt(2, -40.0f);
  // Smoke is group 0 and lasting group 1, so sparks becomes group 2. Its batch is the dead one now
  // first in group 0, the former last.
  registry.AddSprites(b.data(), 2, &sparks, 5);
  ASSERT_EQ(registry.GetBatchCount(2), 1u);
  RX3_SpritePackObject* moved = registry.GetBatch(2, 0);
  EXPECT_EQ(moved, last);
  EXPECT_EQ(moved->GetPack()->GetMaterial(), &sparks);
  EXPECT_EQ(moved->GetPack()->GetCount(), 2u);
  EXPECT_EQ(moved->GetCentre().x, -40.0f);
  EXPECT_EQ(moved->GetVisibilityWord(), 5u);
  EXPECT_EQ(registry.GetBatchCount(0), 1u);

  // No dead batch anywhere: a new one of 1000 sprites.
  registry.RemoveGroup(&smoke);
  RX3_SpritePackObject* fresh = registry.AcquireBatch(3);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->GetPack()->GetCapacity(), 1000u);
  EXPECT_EQ(fresh->GetVisibilityWord(), 3u);
  // Counts the lasting and sparks batches only: the fresh one is in no group until someone adds
  // it.
  EXPECT_EQ(registry.GetPackCount(), 2u);
  delete fresh;
}

TEST_F(RX3SpriteBatchRegistry, RemoveGroupDeletesItsBatchesAndTheLastGroupMoves) {
  auto one = SpriteRunAt(1, 0.0f);
  registry.AddSprites(one.data(), 1, &smoke, 1);
  registry.AddSprites(one.data(), 1, &smoke, 2);
  registry.AddSprites(one.data(), 1, &sparks, 1);
  registry.AddSprites(one.data(), 1, &lasting, 1);
  // The groups were smoke 0, sparks 1, lasting 2. Lasting fills the hole at 0 and sparks keeps 1,
  // so an index held across a removal may name another group.
  registry.RemoveGroup(&smoke);
  ASSERT_EQ(registry.GetGroupCount(), 2u);
  EXPECT_EQ(registry.FindGroup(&lasting), 0);
  EXPECT_EQ(registry.FindGroup(&sparks), 1);
  EXPECT_EQ(registry.FindGroup(&smoke), -1);
  EXPECT_EQ(registry.GetPackCount(), 2u);
  registry.RemoveGroup(&smoke);  // gone already: nothing
  EXPECT_EQ(registry.GetGroupCount(), 2u);
  registry.DeleteGroups();
  EXPECT_EQ(registry.GetGroupCount(), 0u);
  EXPECT_EQ(registry.GetPackCount(), 0u);
  registry.AddFrameTime(0.25f);
  EXPECT_DOUBLE_EQ(clock.time, 0.25);
}

class RX3SpriteBatchRegistryRenderer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rx3test::StartRenderer(&m_Window)); }
  void TearDown() override { rx3test::StopRenderer(); }
  int m_Window = 0;
};

// Written by the member callback, which captures nothing. It starts at 0, so the test also fails
// if the callback never runs.
u32 g_SpriteBatchLockDepthSeen = 0;

TEST_F(RX3SpriteBatchRegistryRenderer, TheRendererOwnsOneRegistryThatClearsUnderItsLock) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_SpriteBatchRegistry* registry = renderer->GetSpriteBatchRegistry();
  ASSERT_NE(registry, nullptr);
  EXPECT_EQ(RX3_SpriteBatchRegistry::Current(), registry);
  EXPECT_EQ(RX3_ParticleRegistry::Get(), registry);
  EXPECT_EQ(renderer->GetGpuSpriteManager(), registry);

  RX3_material_GPUSprite material;
  auto one = SpriteRunAt(1, 0.0f);
  registry->AddSprites(one.data(), 1, &material, 1);
  static int member = 0;
  registry->AddMember(registry->AddGroup(), &member, [](void*) { g_SpriteBatchLockDepthSeen = RX3_Renderer::GetLockDepth(); });
  // The depth must be zero beforehand, or the callback's reading would not prove that Clear took
  // the lock.
  ASSERT_EQ(RX3_Renderer::GetLockDepth(), 0u);
  // Also drops the group that refers to the local material, which is destroyed before TearDown
  // stops the renderer.
  registry->Clear();
  EXPECT_GE(g_SpriteBatchLockDepthSeen, 1u) << "members and batches go under the renderer lock";
  EXPECT_EQ(RX3_Renderer::GetLockDepth(), 0u);
  EXPECT_EQ(registry->GetGroupCount(), 0u);
  EXPECT_EQ(registry->GetMemberGroupCount(), 0u);
}

}  // namespace
