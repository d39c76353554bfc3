// The tessellator's interface and arena: runs, contours, failures and the block pool.
#include "tovar/tessellator/tessellator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "tovar/memory/tests/recordingmemory.h"
#include "tovar/types/navtypes.h"
#include "tovar/tessellator/tessmesh.h"
#include "tovar/tessellator/tests/tessrecording.h"

namespace {

using namespace Tovar;

// A convex polygon of n points on a circle, clockwise in x-y.
std::vector<Vector4> Circle(u32 n, f32 radius = 10.0f, f32 cx = 0.0f) {
  std::vector<Vector4> points(n);
  for (u32 i = 0; i < n; ++i) {
    const f32 a = -6.2831853f * static_cast<f32>(i) / static_cast<f32>(n);
    points[i] = {cx + radius * std::cos(a), radius * std::sin(a), 1.0f, 0.0f};
  }
  return points;
}

TEST(Tessellator, TessellateWithoutAnyContourAnswersZero) {
  TessState state;
  state.Init(nullptr, true, nullptr);
  EXPECT_EQ(0, state.Tessellate());
  EXPECT_EQ(nullptr, state.mesh);
  EXPECT_EQ(2, state.windingRule);
  state.ReleaseOutputs();
}

TEST(Tessellator, TheTessellatorsRecordAllocatesFromItsPool) {
  tovartest::RecordingMemory memory;
  Tessellator* tess = Tessellator::Create();
  ASSERT_NE(nullptr, tess);
  ASSERT_NE(nullptr, tess->pool);
  // The tessellator, its pool and one spare block (record and data).
  ASSERT_EQ(4u, memory.allocations.size());
  EXPECT_EQ("Tessellator", memory.allocations[0].tag);
  EXPECT_EQ(Category::NavMeshManager, memory.allocations[0].category);
  EXPECT_EQ("TessMemPool", memory.allocations[1].tag);
  EXPECT_EQ(Category::NavMesh, memory.allocations[1].category);
  EXPECT_EQ("Block", memory.allocations[2].tag);
  EXPECT_EQ(65536u, memory.allocations[3].size);
  EXPECT_EQ(Category::NavMesh, memory.allocations[3].category);
  const TessMemPool& pool = *tess->pool;
  EXPECT_EQ(0u, pool.inUseCount);
  EXPECT_EQ(1u, pool.spareCount);
  EXPECT_EQ(65536u, pool.blockSize);
  EXPECT_EQ(4u, pool.maxBlocks);
  EXPECT_EQ(nullptr, tess->allocator.reallocate);
  EXPECT_EQ(16u, tess->allocator.extraVertices);
  EXPECT_EQ(tess->pool, tess->allocator.userData);
  Tessellator::Destroy(tess);
  EXPECT_EQ(4u, memory.frees.size());
}

TEST(Tessellator, ARunNeedingMoreThanFourBlocksFailsAndTheBlocksServeTheNextRun) {
  tovartest::RecordingMemory memory;
  Tessellator* tess = Tessellator::Create();
  ASSERT_NE(nullptr, tess);
  TessMemPool* pool = tess->pool;

  // About 200 bytes per contour point: 2000 points need more than 256 KiB.
  TessMemPool::Reset(pool);
  TessState big;
  big.Init(&tess->allocator, true, nullptr);
  const std::vector<Vector4> many = Circle(2000);
  big.AddContour(many.data(), nullptr, 2000);
  EXPECT_TRUE(big.outOfMemory);
  EXPECT_EQ(0, big.Tessellate());
  big.ReleaseOutputs();
  EXPECT_EQ(4u, pool->inUseCount);
  EXPECT_EQ(0u, pool->spareCount);

  TessMemPool::Reset(pool);
  EXPECT_EQ(0u, pool->inUseCount);
  EXPECT_EQ(4u, pool->spareCount);
  const size_t engineAllocations = memory.allocations.size();
  TessState next;
  next.Init(&tess->allocator, true, nullptr);
  const std::vector<Vector4> fewer = Circle(1000);
  next.AddContour(fewer.data(), nullptr, 1000);
  EXPECT_FALSE(next.outOfMemory);
  EXPECT_GE(pool->inUseCount, 3u);
  next.Tessellate();
  next.ReleaseOutputs();
  EXPECT_EQ(engineAllocations, memory.allocations.size());

  Tessellator::Destroy(tess);
  EXPECT_EQ(memory.allocations.size(), memory.frees.size());
}

TEST(Tessellator, ThePoolReusesSpareBlocksAndRefusesWhatNoBlockCanTake) {
  tovartest::RecordingMemory memory;
  TessMemPool pool;
  ASSERT_EQ(1u, pool.spareCount);
  Block* first = pool.spare;
  void* a = TessMemPool::Alloc(&pool, 12);
  EXPECT_EQ(first->data, a);
  EXPECT_EQ(16u, first->fill);  // rounded up to keep records of pointers aligned
  EXPECT_EQ(first->data + 16, TessMemPool::Alloc(&pool, 40));
  // A request larger than a block is refused; one that fills a whole block is not.
  EXPECT_EQ(nullptr, TessMemPool::Alloc(&pool, 65537));
  for (int i = 0; i < 3; ++i) EXPECT_NE(nullptr, TessMemPool::Alloc(&pool, 65536));
  EXPECT_EQ(4u, pool.inUseCount);
  EXPECT_EQ(nullptr, TessMemPool::Alloc(&pool, 65536));
  EXPECT_EQ(nullptr, pool.NewBlock());
  EXPECT_EQ(8u, memory.allocations.size());  // four blocks, record and data each

  // After Reset the first request takes the head of the spare list, the most recently
  // emptied block, without reaching the engine allocator.
  TessMemPool::Reset(&pool);
  EXPECT_EQ(4u, pool.spareCount);
  Block* head = pool.spare;
  EXPECT_EQ(first, head);
  EXPECT_EQ(head->data, TessMemPool::Alloc(&pool, 8));
  EXPECT_EQ(3u, pool.spareCount);
  EXPECT_EQ(1u, pool.inUseCount);
  EXPECT_EQ(8u, memory.allocations.size());

  TessMemPool::FreeBlockList(&pool.inUse);
  TessMemPool::FreeBlockList(&pool.spare);
  EXPECT_EQ(nullptr, pool.inUse);
  EXPECT_EQ(nullptr, pool.spare);
  EXPECT_EQ(8u, memory.frees.size());
}

TEST(Tessellator, APoolWhoseFirstBlockIsRefusedStaysEmpty) {
  tovartest::RecordingMemory memory;
  memory.refused = {1};  // the first block's data
  TessMemPool pool;
  EXPECT_EQ(0u, pool.spareCount);
  EXPECT_EQ(nullptr, pool.spare);
  ASSERT_EQ(1u, memory.frees.size());
  EXPECT_EQ(memory.allocations[0].block, memory.frees[0]);
}

TEST(Tessellator, AutomaticIndicesCountAcrossContoursUntilTessellate) {
  tovartest::RecordingTessAllocator heap;
  TessState state;
  state.Init(&heap.record, false, nullptr);
  std::vector<Vector4> first(3), second(4);
  for (u32 i = 0; i < 3; ++i) first[i] = {static_cast<f32>(i), static_cast<f32>(i * i), 0.0f, 0.0f};
  for (u32 i = 0; i < 4; ++i) second[i] = {static_cast<f32>(10 + i), static_cast<f32>(i % 2), 0.0f, 0.0f};
  state.AddContour(first.data(), nullptr, 3);
  state.AddContour(second.data(), nullptr, 4);
  const s32 given[3] = {70, 71, 72};
  state.AddContour(first.data(), given, 3);
  ASSERT_FALSE(state.outOfMemory);
  EXPECT_EQ(7, state.vertexIndexCounter);
  // Each vertex carries the number of its point: x names the point.
  u32 count = 0;
  for (TessVertex* v = state.mesh->vHead.next; v != &state.mesh->vHead; v = v->next, ++count) {
    const s32 x = static_cast<s32>(v->x);
    const s32 expected = v->contourMask == 1u ? x : v->contourMask == 2u ? x - 10 + 3 : 70 + x;
    EXPECT_EQ(expected, v->index);
  }
  EXPECT_EQ(10u, count);
  EXPECT_EQ(4u, state.contourBit);
  state.Tessellate();
  EXPECT_EQ(0, state.vertexIndexCounter);
  EXPECT_EQ(8u, state.contourBit);  // the end marker
  state.ReleaseOutputs();
  EXPECT_TRUE(heap.live.empty());
}

TEST(Tessellator, TessellateFreesThePreviousOutputsFirst) {
  tovartest::RecordingTessAllocator heap;
  TessState state;
  state.Init(&heap.record, true, nullptr);
  const std::vector<Vector4> square = Circle(4);
  state.AddContour(square.data(), nullptr, 4);
  ASSERT_EQ(1, state.Tessellate());
  // The four output arrays are all that is left of the run.
  const std::set<void*> outputs = {state.outVertices, state.outVertexIndices, state.outElements,
                                   state.outElementMasks};
  EXPECT_EQ(outputs, heap.live);
  const u32 freesBefore = heap.frees;
  EXPECT_EQ(0, state.Tessellate());  // no mesh any more
  EXPECT_EQ(freesBefore + 4, heap.frees);
  EXPECT_TRUE(heap.live.empty());
  EXPECT_EQ(nullptr, state.outVertices);
  EXPECT_EQ(nullptr, state.outVertexIndices);
  EXPECT_EQ(nullptr, state.outElements);
  EXPECT_EQ(nullptr, state.outElementMasks);
  EXPECT_EQ(0, state.outElementCount);
  EXPECT_EQ(0, state.outVertexCount);
}

TEST(Tessellator, WithAHeapRecordTheRunLeavesNoMemoryBehind) {
  const std::vector<Vector4> square = Circle(4);
  const std::vector<Vector4> hexagon = Circle(6, 3.0f, 5.0f);
  tovartest::RecordingTessAllocator heap;
  TessState state;
  state.Init(&heap.record, true, nullptr);
  state.AddContour(square.data(), nullptr, 4);
  state.AddContour(hexagon.data(), nullptr, 6);
  EXPECT_FALSE(heap.live.empty());
  EXPECT_EQ(1, state.Tessellate());
  EXPECT_EQ(nullptr, state.mesh);
  // Only the four output arrays stay until they are released.
  EXPECT_EQ(4u, heap.live.size());
  state.ReleaseOutputs();
  EXPECT_TRUE(heap.live.empty());
}

// Whichever allocation of AddContour is refused, the contour stops there, the run
// answers 0 and releasing it frees everything: no operation leaves the mesh half-linked.
TEST(Tessellator, ARefusedAllocationDuringAddContourFailsTheRunCleanly) {
  // The mesh, MakeEdge's four blocks, the face Splice makes and two per further point.
  const std::vector<Vector4> points = Circle(5);
  for (s64 refuse = 0; refuse < 1 + 4 + 1 + 2 * 4; ++refuse) {
    SCOPED_TRACE(refuse);
    tovartest::RecordingTessAllocator heap;
    heap.refuseFrom = refuse;
    TessState state;
    state.Init(&heap.record, true, nullptr);
    state.AddContour(points.data(), nullptr, 5);
    EXPECT_TRUE(state.outOfMemory);
    EXPECT_EQ(0, state.Tessellate());
    state.ReleaseOutputs();
    EXPECT_TRUE(heap.live.empty());
  }
}

TEST(Tessellator, AContourWithAPointThatIsNotFiniteIsRefused) {
  for (f32 bad : {std::nanf(""), INFINITY, -INFINITY}) {
    tovartest::RecordingTessAllocator heap;
    TessState state;
    state.Init(&heap.record, true, nullptr);
    std::vector<Vector4> square = Circle(4);
    state.AddContour(square.data(), nullptr, 4);
    square[2].y = bad;
    state.AddContour(square.data(), nullptr, 4);
    EXPECT_TRUE(state.outOfMemory);
    EXPECT_EQ(0, state.Tessellate());
    state.ReleaseOutputs();
    EXPECT_TRUE(heap.live.empty());
  }
}

TEST(Tessellator, MaskModeRefusesAThirtySecondContour) {
  const std::vector<Vector4> points = Circle(3);
  for (bool maskMode : {true, false}) {
    tovartest::RecordingTessAllocator heap;
    TessState state;
    state.Init(&heap.record, maskMode, nullptr);
    for (int i = 0; i < 31; ++i) state.AddContour(points.data(), nullptr, 3);
    EXPECT_FALSE(state.outOfMemory);
    EXPECT_EQ(0x40000000u, state.contourBit);
    state.AddContour(points.data(), nullptr, 3);
    EXPECT_EQ(maskMode, state.outOfMemory);
    EXPECT_EQ(maskMode ? 0 : 1, state.Tessellate());
    state.ReleaseOutputs();
    EXPECT_TRUE(heap.live.empty());
  }
}

}  // namespace
