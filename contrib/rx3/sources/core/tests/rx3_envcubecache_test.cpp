/*
 * Covers a fixed set of slots that borrow environment cube textures from a render target pool.
 * Acquire picks the least recently used slot, takes a cube from the pool if the slot has none,
 * stamps the slot with the frame counter and raises its generation. Releasing a slot hands the
 * cube back but keeps the generation. A refresh travels as a command record, either executed
 * directly or queued through the renderer's shared list, and marks the slots dirty.
 */
#include <gtest/gtest.h>

#include "contrib/rx3/sources/core/rx3_envcubecache.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_rendererwords.h"
#include "engine/grd/grd_textures.h"
#include "engine/grd/tests/grd_testdevice.h"
#include "platform/d3d9/d3d9control.h"

namespace {

namespace control = pd3d9::control;

class RX3EnvCubeCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    grdtest::BeginDeviceTest();
    ASSERT_NE(grdtest::CreatePlainDevice(), nullptr);
    pool = new RX3_RenderTargetPool();
    pool->Init();
    cache = new RX3_EnvCubeCache(pool);
  }
  void TearDown() override {
    // The cache goes before the pool it takes its cubes from.
    delete cache;
    delete pool;
    // Called for every test, although only the command list test creates the renderer.
    RX3_Renderer::Shutdown();
    grdtest::EndDeviceTest();
  }
  static RX3_Renderer::CommandHeader Record(CommandTarget* target, u32 id, u8 kind) {
    // Data offset and length are both 12, so the record is a bare header without data words.
    return {target, id, kind, 12, 12};
  }

  RX3_RenderTargetPool* pool = nullptr;
  RX3_EnvCubeCache* cache = nullptr;
};

TEST_F(RX3EnvCubeCacheTest, AcquireTakesTheLeastRecentlyUsedSlotAndACubeFromThePool) {
  RX3_EnvCubeCache::Slot* first = cache->Acquire();
  EXPECT_EQ(first, &cache->GetSlot(0));
  EXPECT_EQ(first->owner, cache);
  EXPECT_EQ(first->generation, 1u) << "never 0 once taken";
  EXPECT_EQ(first->dirty, 1u);
  EXPECT_EQ(first->lastUse, RX3_FrameCounter);
  ASSERT_NE(first->texture, nullptr);
  EXPECT_STREQ(pool->GetLabel(first->texture), "RenderTargetID_EnvLightCubeTexture");
  EXPECT_EQ(first->texture->GetWidth(), 128u);
  EXPECT_EQ(first->texture->GetHeight(), 128u);
  EXPECT_EQ(first->texture->GetFaceCount(), 6u);
  EXPECT_EQ(first->texture->GetFlags() & 0x100000u, 0x100000u);
  ASSERT_NE(first->texture->GetDeviceTexture(), nullptr);
  EXPECT_EQ(GRD_TexFaces(first->texture->GetDeviceTexture()->m_Desc.format), 6u);

  RX3_EnvCubeCache::Slot* second = cache->Acquire();
  // Slot 0 now carries this frame's stamp, so the next request goes to slot 1 and gets a cube of
  // its own.
  EXPECT_EQ(second, &cache->GetSlot(1));
  EXPECT_NE(second->texture, first->texture);
  for (u32 i = 2; i < RX3_EnvCubeCache::kSlotCount; ++i) cache->Acquire();
  // All stamped alike now: slot 0 again, keeping its cube and counting the use.
  RX3_Texture* cube = first->texture;
  EXPECT_EQ(cache->Acquire(), first);
  EXPECT_EQ(first->texture, cube);
  EXPECT_EQ(first->generation, 2u);
  // The repeated use of slot 0 kept its cube, so it added no entry to the pool.
  EXPECT_EQ(pool->GetEntryCount(), 10u);
}

TEST_F(RX3EnvCubeCacheTest, ReleaseGivesTheCubesBackToThePool) {
  RX3_EnvCubeCache::Slot* a = cache->Acquire();
  RX3_EnvCubeCache::Slot* b = cache->Acquire();
  RX3_Texture* cubeA = a->texture;
  RX3_Texture* cubeB = b->texture;
  // Cleared by hand so that the release can be seen to set it again.
  a->dirty = 0;
  const u32 generation = a->generation;
  cache->ReleaseSlot(a);
  EXPECT_EQ(a->texture, nullptr);
  EXPECT_EQ(a->dirty, 1u);
  // A last use of 0 makes the slot the oldest, so the next Acquire picks it first.
  EXPECT_EQ(a->lastUse, 0u);
  EXPECT_EQ(a->generation, generation) << "kept, so that a record of the old cube stays stale";
  // The cube object still exists but has lost its label, which marks it as free for another
  // request.
  EXPECT_EQ(pool->GetLabel(cubeA), nullptr);
  cache->ReleaseAll();
  EXPECT_EQ(b->texture, nullptr);
  EXPECT_EQ(pool->GetLabel(cubeB), nullptr);
  // Both come back for the same request; a new cube advances the generation.
  EXPECT_EQ(cache->Acquire()->texture, cubeA);
  // The generation goes from 1 to 2 although the slot got the same cube back. A holder of the old
  // number can therefore tell that the slot was released in between, which the texture pointer
  // alone would not show.
  EXPECT_EQ(a->generation, generation + 1);
  EXPECT_EQ(cache->Acquire()->texture, cubeB);
  // A pool flush leaves no slot pointing at a freed cube.
  pool->Flush();
  // Both slots held cubes when the pool was flushed, so their pointers had to be cleared along
  // with it.
  EXPECT_EQ(cache->GetSlot(0).texture, nullptr);
  EXPECT_EQ(cache->GetSlot(1).texture, nullptr);
}

TEST_F(RX3EnvCubeCacheTest, OnlyTheRefreshRecordMarksTheSlots) {
  for (u32 i = 0; i < RX3_EnvCubeCache::kSlotCount; ++i) cache->GetSlot(i).dirty = 0;
  // Id and kind must both match: a get of id 1 and a set of id 2 each answer 0, for not handled,
  // and leave the flags alone.
  RX3_Renderer::CommandHeader other = Record(cache, 1, RX3_Renderer::kRecordGet);
  EXPECT_EQ(cache->Execute(reinterpret_cast<CommandRecord*>(&other)), 0u);
  other = Record(cache, 2, RX3_Renderer::kRecordSet);
  EXPECT_EQ(cache->Execute(reinterpret_cast<CommandRecord*>(&other)), 0u);
  for (u32 i = 0; i < RX3_EnvCubeCache::kSlotCount; ++i) EXPECT_EQ(cache->GetSlot(i).dirty, 0u);
  RX3_Renderer::CommandHeader refresh = Record(cache, 1, RX3_Renderer::kRecordSet);
  EXPECT_EQ(cache->Execute(reinterpret_cast<CommandRecord*>(&refresh)), 1u);
  for (u32 i = 0; i < RX3_EnvCubeCache::kSlotCount; ++i) EXPECT_EQ(cache->GetSlot(i).dirty, 1u);
}

TEST_F(RX3EnvCubeCacheTest, PushRefreshGoesThroughTheCommandLists) {
  int window = 0;
  ASSERT_EQ(RX3_Renderer::Create(&window, 0, 0), 1);
  RX3_Renderer* renderer = RX3_Renderer::Get();
  cache->GetSlot(3).dirty = 0;
  cache->PushRefresh();
  // The pending count follows records that name the cache as target. It rises when one is queued
  // and falls when the list has run.
  EXPECT_EQ(cache->PendingCount(), 1);
  EXPECT_EQ(cache->GetSlot(3).dirty, 0u) << "queued, not yet run";
  renderer->ExecuteCommandList(RX3_Renderer::kSharedCommandList);
  EXPECT_EQ(cache->GetSlot(3).dirty, 1u);
  EXPECT_EQ(cache->PendingCount(), 0);
}

}  // namespace
