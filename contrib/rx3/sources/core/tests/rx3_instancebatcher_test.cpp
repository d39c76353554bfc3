/*
 * Checks the free and used lists of the batch objects that an instance batcher makes up front.
 * Taking an object moves it from the free list to the used list, and ReturnAll moves all of them
 * back at once. The renderer owns a batcher too and does the same return when a scene ends.
 */
#include <gtest/gtest.h>

#include "contrib/rx3/sources/core/rx3_instancebatcher.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "engine/base/math/bounding/boundingkinds.h"

namespace {

TEST(RX3InstanceBatcherLists, BatchObjectsAreBoxedIdentityObjectsThatReturnAllFrees) {
  RX3_InstanceBatcher batcher;
  EXPECT_EQ(batcher.GetFreeCount(), 200u);
  EXPECT_EQ(batcher.GetUsedCount(), 0u);
  EXPECT_EQ(batcher.GetCapacity(), 100u);
  // Peeking does not take the object: all 200 can still be taken below.
  RX3_SceneObject* first = batcher.PeekFree();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->GetBoundingVolume(), nullptr);
  EXPECT_EQ(first->GetBoundingVolume()->GetKind(), BoundingVolume::kAABox);
  EXPECT_EQ(first->GetWorldMatrix().m[0][0], 1.0f);
  EXPECT_EQ(first->GetWorldMatrix().m[3][0], 0.0f);
  EXPECT_EQ(first->GetWorldMatrix().m[3][3], 1.0f);

  for (u32 i = 0; i < 200; ++i) ASSERT_NE(batcher.TakeFree(), nullptr) << i;
  EXPECT_EQ(batcher.TakeFree(), nullptr) << "no batch object is free";
  EXPECT_EQ(batcher.GetUsedCount(), 200u);
  batcher.ReturnAll();
  EXPECT_EQ(batcher.GetUsedCount(), 0u);
  EXPECT_EQ(batcher.GetFreeCount(), 200u);
  // Taking all 200 a second time shows that the returned objects are really linked again, not just
  // counted.
  for (u32 i = 0; i < 200; ++i) ASSERT_NE(batcher.TakeFree(), nullptr) << i;

  // Replaces the existing objects instead of adding to them: 200 free become 3, and the capacity
  // goes from 100 to 50.
  EXPECT_EQ(batcher.Preallocate(3, 50), 3u);
  EXPECT_EQ(batcher.GetFreeCount(), 3u);
  EXPECT_EQ(batcher.GetCapacity(), 50u);
  batcher.FreeAll();
  // Counts are unsigned, so a sum of zero means that both lists are empty.
  EXPECT_EQ(batcher.GetFreeCount() + batcher.GetUsedCount(), 0u);
  EXPECT_EQ(batcher.PeekFree(), nullptr);
}

TEST(RX3InstanceBatcherLists, TheRendererReturnsItsBatchObjectsAtTheEndOfTheScene) {
  RX3_Renderer* renderer = RX3_CreateRenderer();
  ASSERT_NE(renderer, nullptr);
  RX3_InstanceBatcher* batcher = renderer->GetInstanceBatcher();
  ASSERT_NE(batcher, nullptr);
  ASSERT_NE(batcher->TakeFree(), nullptr);
  EXPECT_EQ(batcher->GetUsedCount(), 1u);
  // The test never returns the object itself; ending the scene does it.
  renderer->EndScene();
  EXPECT_EQ(batcher->GetUsedCount(), 0u);
  EXPECT_EQ(batcher->GetFreeCount(), 200u);
  RX3_DestroyRenderer();
}

}  // namespace
