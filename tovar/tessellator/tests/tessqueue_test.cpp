// The sweep's event queue: sorted part, heap part, handles and growth.
#include "tovar/tessellator/tessqueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <vector>

#include "tovar/tessellator/tessgeom.h"
#include "tovar/tessellator/tests/tessrecording.h"

namespace {

using namespace Tovar;

// The tests drive TessEventQueue through a recording allocator, which can leave out the reallocate
// function and tracks every block still held. Keys inserted before Init go to the sorted part and
// get negative handles; keys inserted after it go to the heap part and get handles from 0 up.
// ExtractMin then yields the least key of both parts. The queue keeps pointers to the keys, so the
// tests own them and hold them at fixed addresses until Destroy.
TessVertex KeyAt(f32 s, f32 t) {
  TessVertex v{};
  v.s = s;
  v.t = t;
  return v;
}

TEST(TessEventQueue, AFullSortedPartRefusesInsertionWithoutAReallocateFunction) {
  // A deque leaves its elements in place on push_back, so pointers handed to the queue stay valid.
  std::deque<TessVertex> keys;
  for (int i = 0; i < 20; ++i) keys.push_back(KeyAt(static_cast<f32>(i), 0.0f));
  for (bool withRealloc : {false, true}) {
    SCOPED_TRACE(withRealloc);
    tovartest::RecordingTessAllocator heap(withRealloc, 0);
    TessEventQueue* q = TessEventQueue::Create(&heap.record, 2);  // 2 + 8 slots
    ASSERT_NE(nullptr, q);
    EXPECT_EQ(10, q->sortedCapacity);
    // Handles count down from -1: the key in sorted slot i answers -(i + 1).
    for (int i = 0; i < 9; ++i) EXPECT_EQ(-(i + 1), q->Insert(&keys[i]));
    // The tenth key would bring the size up to the capacity (9 + 1 = 10), which already calls for
    // growth: doubling to 20, or refusal without a reallocate function.
    const s32 tenth = q->Insert(&keys[9]);
    if (withRealloc) {
      EXPECT_EQ(-10, tenth);
      EXPECT_EQ(20, q->sortedCapacity);
      ASSERT_TRUE(q->Init());
      for (int i = 0; i < 10; ++i) EXPECT_EQ(&keys[i], q->ExtractMin());
    } else {
      EXPECT_EQ(kTessInvalidHandle, tenth);
      EXPECT_EQ(9, q->sortedSize);
    }
    TessEventQueue::Destroy(q);
    EXPECT_TRUE(heap.live.empty());
  }
}

TEST(TessEventQueue, AHeapThatWouldPassHalfItsCapacityGrowsOnlyThroughReallocate) {
  std::deque<TessVertex> keys;
  for (int i = 0; i < 40; ++i) keys.push_back(KeyAt(static_cast<f32>(i % 7), static_cast<f32>(i)));
  for (bool withRealloc : {false, true}) {
    tovartest::RecordingTessAllocator heap(withRealloc, 16);
    TessEventQueue* q = TessEventQueue::Create(&heap.record, 4);  // 4 + 16 slots
    // Init on an empty queue closes the sorted part, so all 40 insertions go to the heap.
    ASSERT_TRUE(q->Init());
    int accepted = 0;
    for (TessVertex& k : keys)
      if (q->Insert(&k) != kTessInvalidHandle) ++accepted;
    // Twenty slots let the heap hold ten keys; an eleventh would need 2 * 11 = 22 slots, so
    // without reallocate it and all later ones are refused.
    EXPECT_EQ(withRealloc ? 40 : 10, accepted);
    TessEventQueue::Destroy(q);
    EXPECT_TRUE(heap.live.empty());
  }
}

TEST(TessEventQueue, SiftDownPrefersTheRightChildOnEqualKeys) {
  tovartest::RecordingTessAllocator heap;
  TessEventQueue* q = TessEventQueue::Create(&heap.record, 4);
  ASSERT_TRUE(q->Init());
  TessVertex a = KeyAt(0, 0), b = KeyAt(5, 0), c = KeyAt(5, 0), d = KeyAt(9, 0);
  // Ascending insertion leaves a at the root, b and c as its left and right children, and d under
  // b.
  for (TessVertex* v : {&a, &b, &c, &d}) q->Insert(v);
  EXPECT_EQ(&a, q->ExtractMin());
  // d moved to the root and sank past the equal children b and c by the right one.
  EXPECT_EQ(&c, q->Minimum());
  EXPECT_EQ(&c, q->ExtractMin());
  EXPECT_EQ(&b, q->ExtractMin());
  EXPECT_EQ(&d, q->ExtractMin());
  EXPECT_TRUE(q->IsEmpty());
  EXPECT_EQ(nullptr, q->ExtractMin());
  TessEventQueue::Destroy(q);
}

// Keys on a grid of 0.01 (with repeats), so that the tolerant order is a proper
// ordering; inserted before and after Init, some deleted, all extracted.
TEST(TessEventQueue, RandomInsertionsAndDeletionsComeOutInVertLeqOrder) {
  for (u32 seed : {7u, 8u, 9u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    std::deque<TessVertex> keys;
    auto key = [&]() {
      keys.push_back(KeyAt(static_cast<f32>(random() % 30) * 0.01f, static_cast<f32>(random() % 30) * 0.01f));
      return &keys.back();
    };
    tovartest::RecordingTessAllocator heap;
    const u32 before = 50 + random() % 200;
    TessEventQueue* q = TessEventQueue::Create(&heap.record, before);
    ASSERT_NE(nullptr, q);
    // Handles given out before Init are still used after it, so deletions reach both parts.
    std::vector<std::pair<s32, TessVertex*>> live;
    for (u32 i = 0; i < before; ++i) {
      TessVertex* v = key();
      live.push_back({q->Insert(v), v});
    }
    ASSERT_TRUE(q->Init());
    std::vector<TessVertex*> out;
    // Testing IsEmpty on each round keeps the extraction case from getting a null key.
    for (int round = 0; round < 300 && !q->IsEmpty(); ++round) {
      switch (random() % 3) {
        case 0: {  // insert into the heap
          TessVertex* v = key();
          const s32 h = q->Insert(v);
          ASSERT_NE(kTessInvalidHandle, h);
          ASSERT_GE(h, 0);
          live.push_back({h, v});
          break;
        }
        case 1: {  // delete any live key
          if (live.empty()) break;
          const size_t i = random() % live.size();
          q->Delete(live[i].first);
          live.erase(live.begin() + static_cast<long>(i));
          break;
        }
        default: {
          TessVertex* min = q->Minimum();
          TessVertex* got = q->ExtractMin();
          ASSERT_EQ(min, got);
          for (const auto& [h, v] : live) ASSERT_TRUE(VertLeq(got, v));
          // Grid points repeat, so the key is looked up by address; equal keys may come out in
          // either order.
          auto it = std::find_if(live.begin(), live.end(), [got](const auto& p) { return p.second == got; });
          ASSERT_NE(live.end(), it);
          live.erase(it);
          out.push_back(got);
          break;
        }
      }
    }
    while (!q->IsEmpty()) {
      TessVertex* got = q->ExtractMin();
      for (const auto& [h, v] : live) ASSERT_TRUE(VertLeq(got, v));
      auto it = std::find_if(live.begin(), live.end(), [got](const auto& p) { return p.second == got; });
      ASSERT_NE(live.end(), it);
      live.erase(it);
    }
    EXPECT_TRUE(live.empty());
    TessEventQueue::Destroy(q);
    EXPECT_TRUE(heap.live.empty());
  }
}

}  // namespace
