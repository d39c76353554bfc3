/*
 * Drives the broadphase through its public calls and checks the overlap lists it keeps for its
 * proxies. The usual path is to create proxies, give them bounds, run UpdateMoved or FullUpdate
 * and then read Overlaps on both sides of a pair. A new proxy starts out marked as moved, while
 * one whose bounds change later is marked with MarkMoved before the next update. Further tests
 * cover parking and reuse of proxies, marking from a second thread, and random boxes whose lists
 * are compared with a brute-force model after updates and destructions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "engine/world/snpbroadphase.h"
#include "engine/world/snpbroadphaseset.h"

namespace {

// The leading zero triple fills the first member of SnpBounds; the corners follow as minimum, then
// maximum.
SnpBounds SnpBox(f32 x0, f32 y0, f32 z0, f32 x1, f32 y1, f32 z1) { return {{0, 0, 0}, {x0, y0, z0}, {x1, y1, z1}}; }

bool SnpLists(const SnpProxy* p, const SnpProxy* other) {
  const PointerArray& list = p->Overlaps();
  return std::find(list.Data(), list.Data() + list.Count(), other) != list.Data() + list.Count();
}

TEST(SnpBroadphase, BoxesTouchingWithinTheWideningOverlapUntilOneMovesAway) {
  SnpBroadphase bp;
  ASSERT_TRUE(bp.Init(0, true, true, true, 64, SnpBroadphase::kIncremental));
  SnpProxy* a = bp.CreateProxy();
  SnpProxy* b = bp.CreateProxy();
  a->SetBounds(SnpBox(0, 0, 0, 1, 1, 1));
  b->SetBounds(SnpBox(1.005f, 0, 0, 2.005f, 1, 1));  // 0.005 apart
  bp.UpdateMoved();
  EXPECT_TRUE(SnpLists(a, b));
  EXPECT_TRUE(SnpLists(b, a));
  // One bit per axis, x lowest: 7 is x, y and z together, and a pair is listed when all three are
  // set.
  EXPECT_EQ(bp.PairBits(a, b), 7u);
  EXPECT_EQ(bp.Moved().Count(), 0u);

  b->SetBounds(SnpBox(50, 0, 0, 51, 1, 1));
  bp.MarkMoved(b, true);
  bp.UpdateMoved();
  EXPECT_EQ(a->Overlaps().Count(), 0u);
  EXPECT_EQ(b->Overlaps().Count(), 0u);
  EXPECT_EQ(bp.PairBits(a, b), 6u);  // still overlapping on y and z

  // A gap of 0.03 is wider than both widenings.
  b->SetBounds(SnpBox(1.03f, 0, 0, 2, 1, 1));
  bp.MarkMoved(b, true);
  bp.UpdateMoved();
  EXPECT_EQ(a->Overlaps().Count(), 0u);
}

TEST(SnpBroadphase, CapacityValuesAndPairNumbering) {
  SnpBroadphase bp;
  ASSERT_TRUE(bp.Init(2, true, false, true, 4, SnpBroadphase::kFullSort));
  // Capacity counts end points, two per proxy, so room for 4 proxies gives 8.
  EXPECT_EQ(bp.Capacity(), 8u);
  EXPECT_EQ(bp.ActiveAxes(), 2u);
  // The y axis was switched off in Init, so it has no end point array.
  EXPECT_EQ(bp.AxisEndPoints(1), nullptr);
  SnpProxy* taken[4];
  for (SnpProxy*& p : taken) ASSERT_NE(p = bp.CreateProxy(), nullptr);
  EXPECT_EQ(bp.CreateProxy(), nullptr);  // every slot taken
  SnpProxy stranger;
  EXPECT_FALSE(bp.Owns(&stranger));
  bp.DestroyProxy(&stranger, true);  // not this broadphase's: ignored
  EXPECT_EQ(bp.EndPointCount(), 8u);
  EXPECT_EQ(bp.EndPointCount(), 8u);
  // No update has run yet, so the end points still hold the placeholder values of creation,
  // minimum before maximum.
  EXPECT_EQ(bp.AxisEndPoints(0)[0].value, SnpBroadphase::kNewMinValue);
  EXPECT_EQ(bp.AxisEndPoints(0)[1].value, SnpBroadphase::kNewMaxValue);

  const s32 overflow = SnpBroadphase::kOverflowValue;
  EXPECT_EQ(static_cast<u32>(overflow), 0x80000001u);
  // Values are hundredths held in an s32: 3e7 * 100 is 3e9, above 2147483647. Too large, too
  // small, NaN and infinity share the one overflow value.
  EXPECT_EQ(SnpBroadphase::ValueOf(3e7f), overflow);
  EXPECT_EQ(SnpBroadphase::ValueOf(-3e7f), overflow);
  EXPECT_EQ(SnpBroadphase::ValueOf(std::numeric_limits<f32>::quiet_NaN()), overflow);
  EXPECT_EQ(SnpBroadphase::ValueOf(std::numeric_limits<f32>::infinity()), overflow);
  // Just inside the range. The exact result needs more than f32 precision in the scaling, because
  // floats of this size are 128 apart and the product would round to -2147483648.
  EXPECT_EQ(SnpBroadphase::ValueOf(-21474836.0f), -2147483600);
  EXPECT_EQ(SnpBroadphase::ValueOf(1.5f), 150);
  // -25.7 is cut to -25, where rounding down would give -26.
  EXPECT_EQ(SnpBroadphase::ValueOf(-0.257f), -25);  // toward zero

  // Pairs are numbered row by row without gaps, and the order of the two arguments does not
  // matter. With n = 7, (0,1) is 0, (0,6) is 5, (1,2) is 6, and the last pair is 20.
  for (u32 n : {2u, 7u, 64u}) {
    u32 expected = 0;
    for (u32 a = 0; a < n; ++a) {
      for (u32 b = a + 1; b < n; ++b) {
        EXPECT_EQ(SnpBroadphase::PairIndex(a, b, n), expected) << n << " " << a << " " << b;
        EXPECT_EQ(SnpBroadphase::PairIndex(b, a, n), expected);
        ++expected;
      }
    }
  }
}

// SetDisabled supplies the origin added to the bounds and SetUserData the previous origin. With
// origins at x = 0 and x = 10, the unit box sweeps 0 to 11 and so meets the box at 5 to 6, which
// it touches at neither end.
TEST(SnpBroadphase, SweptBoundsCoverBothPlacementsDuringTheUpdate) {
  for (u32 mode : {SnpBroadphase::kIncremental, SnpBroadphase::kFullSort}) {
    SnpBroadphase bp;
    ASSERT_TRUE(bp.Init(0, true, true, true, 16, mode));
    f32 now[3] = {0, 0, 0};
    f32 before[3] = {10, 0, 0};
    SnpProxy* mover = bp.CreateProxy();
    SnpProxy* between = bp.CreateProxy();
    mover->SetBounds(SnpBox(0, 0, 0, 1, 1, 1));
    mover->SetDisabled(now);
    mover->SetUserData(before);
    between->SetBounds(SnpBox(5, 0, 0, 6, 1, 1));
    const SnpBounds own = mover->Bounds();
    if (mode == SnpBroadphase::kFullSort) bp.FullUpdate();
    else bp.UpdateMoved();
    EXPECT_TRUE(SnpLists(mover, between)) << mode;
    // The sweep may widen the end points only; the bounds the owner set must stay byte for byte
    // the same.
    EXPECT_EQ(0, std::memcmp(&own, &mover->Bounds(), sizeof own));

    // Without a previous origin the mover covers just 0 to 1, so the next update has to drop the
    // pair from both lists.
    mover->SetUserData(nullptr);
    bp.MarkMoved(mover, true);
    if (mode == SnpBroadphase::kFullSort) bp.FullUpdate();
    else bp.UpdateMoved();
    EXPECT_FALSE(SnpLists(mover, between)) << mode;
    EXPECT_FALSE(SnpLists(between, mover));
  }
}

TEST(SnpBroadphaseSet, ParkedProxiesAreReusedFreshAndTheExtraOnesDestroyed) {
  const u32 sizes[] = {32};
  ASSERT_TRUE(SnpBroadphaseSet::Create(1, sizes));
  SnpBroadphase* bp = SnpBroadphaseSet::First();
  ASSERT_NE(bp, nullptr);
  EXPECT_EQ(bp->Capacity(), 64u);
  EXPECT_EQ(bp->ActiveAxes(), 3u);
  EXPECT_EQ(bp->Mode(), SnpBroadphase::kIncremental);

  f32 origin[3] = {1, 2, 3};
  std::vector<SnpProxy*> proxies;
  for (int i = 0; i < 12; ++i) {
    SnpProxy* p = bp->CreateProxy();
    ASSERT_NE(p, nullptr);
    p->SetBounds(SnpBox(static_cast<f32>(i), 0, 0, i + 0.5f, 1, 1));
    p->SetDisabled(origin);
    p->SetUserData(origin);
    // Fill the client pointers, as well as the origins above, so that the checks after reuse can
    // tell a cleared proxy from an untouched one.
    p->client[0] = p->client[1] = p;
    proxies.push_back(p);
  }
  // Empties the moved list, so that the later count of 1 comes from the reused proxy alone.
  bp->UpdateMoved();
  for (int i = 0; i < 11; ++i) bp->DestroyProxy(proxies[i], false);
  EXPECT_EQ(bp->Parked().Count(), 11u);
  EXPECT_EQ(bp->EndPointCount(), 24u);  // parked proxies keep their end points
  SnpBroadphaseSet::Get()->Update();
  // Ten parked proxies are kept for reuse and the eleventh is destroyed. The end points fall from
  // 24 to 22: ten parked and one live proxy, two each.
  EXPECT_EQ(bp->Parked().Count(), 10u);
  EXPECT_EQ(bp->EndPointCount(), 22u);
  SnpBroadphaseSet::Get()->Update();
  EXPECT_EQ(bp->Parked().Count(), 10u);

  // Read before CreateProxy, which takes the front entry off the parked list.
  auto* reused = static_cast<SnpProxy*>(bp->Parked()[0]);
  EXPECT_EQ(bp->CreateProxy(), reused);
  EXPECT_FALSE(reused->IsParked());
  EXPECT_TRUE(reused->IsMoved());
  EXPECT_EQ(reused->client[0], nullptr);
  EXPECT_EQ(reused->client[1], nullptr);
  EXPECT_EQ(reused->origin, nullptr);
  EXPECT_EQ(reused->previousOrigin, nullptr);
  EXPECT_EQ(reused->flags & SnpProxy::kHasPrevious, 0u);
  for (SnpEndPoint* e : reused->endPoints) EXPECT_EQ(e->flags & SnpEndPoint::kAddOrigin, 0u);
  EXPECT_EQ(bp->Moved().Count(), 1u);

  // Marking a parked proxy moved flags it without listing it; unparking lists it.
  auto* parked = static_cast<SnpProxy*>(bp->Parked()[0]);
  bp->MarkMoved(parked, true);
  EXPECT_EQ(bp->Moved().Count(), 1u);
  bp->SetParked(parked, false);
  EXPECT_EQ(bp->Moved().Count(), 2u);
  SnpBroadphaseSet::Release();
  EXPECT_EQ(SnpBroadphaseSet::First(), nullptr);
}

// The bounds stay fixed while one thread marks and the other updates, so the right lists are known
// however the two interleave. The vector is complete before the thread starts and is only read
// afterwards.
TEST(SnpBroadphase, ProxiesMarkedMovedFromAnotherThreadAreSortedOnce) {
  SnpBroadphase bp;
  ASSERT_TRUE(bp.Init(0, true, true, true, 64, SnpBroadphase::kIncremental));
  std::vector<SnpProxy*> proxies;
  for (int i = 0; i < 16; ++i) {
    proxies.push_back(bp.CreateProxy());
    proxies.back()->SetBounds(SnpBox(i * 0.75f, 0, 0, i * 0.75f + 1, 1, 1));  // each meets its neighbours
  }
  std::thread marker([&] {
    for (int round = 0; round < 2000; ++round) bp.MarkMoved(proxies[round % 16], true);
  });
  for (int round = 0; round < 2000; ++round) bp.UpdateMoved();
  marker.join();
  // Picks up marks made after the last update of the loop; only after the join can no new ones
  // arrive.
  bp.UpdateMoved();
  EXPECT_EQ(bp.Moved().Count(), 0u);
  // Box i spans 0.75i to 0.75i + 1, so it overlaps the next by 0.25 and misses the one after by
  // 0.5. The two end boxes therefore have one neighbour, the others two.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(proxies[i]->Overlaps().Count(), (i == 0 || i == 15) ? 1u : 2u) << i;
}

// --- Random boxes against a brute-force test -----------------------------------------------------

struct SnpModelBox {
  // The proxy is given a pointer to this array, so a model box must not change its address while
  // the proxy uses it.
  f32 origin[3] = {0, 0, 0};
  bool hasOrigin = false;
  // Null once the proxy is destroyed for good; a parked box keeps its pointer.
  SnpProxy* proxy = nullptr;
  bool parked = false;
};

class SnpRandomBoxes {
 public:
  SnpRandomBoxes(SnpBroadphase& bp, u32 seed) : m_Bp(bp), m_Random(seed) {}

  // Both ends are inclusive, so Pick(0, 9) == 0 is a one in ten chance.
  s32 Pick(s32 lo, s32 hi) { return std::uniform_int_distribution<s32>(lo, hi)(m_Random); }

  // Minimum corners on a 0.5 grid, maximum corners a quarter off it: no two end points
  // of different kinds come within the widening or the hundredths tolerance.
  void Place(SnpModelBox& box) {
    box.hasOrigin = Pick(0, 2) != 0;
    // Whole-number origins keep the corners on their half and quarter positions after the
    // addition.
    for (f32& o : box.origin) o = static_cast<f32>(Pick(-8, 8));
    box.proxy->SetDisabled(box.hasOrigin ? box.origin : nullptr);
    SnpBounds b = {};
    for (u32 k = 0; k < 3; ++k) {
      const s32 lo = Pick(-30, 30);
      b.min[k] = 0.5f * static_cast<f32>(lo);
      // The box is 0.25 to 6.25 wide. For example lo = -30 with a pick of 0 gives -15 to -14.75,
      // so a maximum always lies above its minimum.
      b.max[k] = 0.5f * static_cast<f32>(lo + Pick(0, 12)) + 0.25f;
    }
    box.proxy->SetBounds(b);
    m_Bp.MarkMoved(box.proxy, true);
  }

  void Create() {
    SnpProxy* p = m_Bp.CreateProxy();
    ASSERT_NE(p, nullptr);
    SnpModelBox* box = nullptr;
    // CreateProxy may hand back a parked proxy that already has a model box. Reusing that box
    // keeps one box per proxy; a second one would make the model expect the proxy to overlap
    // itself.
    for (auto& b : m_Boxes)
      if (b->proxy == p) box = b.get();
    if (!box) {
      m_Boxes.push_back(std::make_unique<SnpModelBox>());
      box = m_Boxes.back().get();
    }
    box->proxy = p;
    box->parked = false;
    Place(*box);
  }

  // One round: create, move, update and check, then park or destroy a few proxies and check again.
  // Both checks matter, since the second runs without an update in between.
  void Step(bool full) {
    for (int i = Pick(0, 12); i > 0 && Live() < 200; --i) Create();
    for (auto& box : m_Boxes)
      if (box->proxy && !box->parked && Pick(0, 9) == 0) Place(*box);
    if (full) m_Bp.FullUpdate();
    else m_Bp.UpdateMoved();
    Check("update");
    for (auto& box : m_Boxes) {
      if (!box->proxy || box->parked) continue;
      const s32 roll = Pick(0, 29);
      if (roll == 0) {
        m_Bp.DestroyProxy(box->proxy, false);
        box->parked = true;
      } else if (roll == 1) {
        m_Bp.DestroyProxy(box->proxy, true);
        box->proxy = nullptr;
      }
    }
    // A parked proxy that the next creations do not reuse may be destroyed for good.
    if (m_Bp.Parked().Count() > 10) {
      // Noted before the call, because the model must forget the pointer once the proxy is gone.
      auto* gone = static_cast<SnpProxy*>(m_Bp.Parked()[0]);
      m_Bp.DestroyParked(1);
      for (auto& box : m_Boxes)
        if (box->proxy == gone) box->proxy = nullptr;
    }
    // Destroying has to take a proxy out of the other lists at once, while parking has to leave
    // the lists as they were.
    Check("destroy");
  }

  u32 Live() const {
    u32 n = 0;
    for (auto& box : m_Boxes) n += box->proxy && !box->parked ? 1 : 0;
    return n;
  }

  static s32 Value(const SnpModelBox& box, const f32* bounds, u32 k) {
    return SnpBroadphase::ValueOf(box.hasOrigin ? box.origin[k] + bounds[k] : bounds[k]);
  }

  static bool Overlap(const SnpModelBox& a, const SnpModelBox& b) {
    for (u32 k = 0; k < 3; ++k) {
      const SnpBounds& ba = a.proxy->Bounds();
      const SnpBounds& bb = b.proxy->Bounds();
      // The comparison is strict on both sides. The widening can be left out because a minimum and
      // a maximum are at least 0.25 apart on this grid.
      if (!(Value(a, ba.min, k) < Value(b, bb.max, k) && Value(b, bb.min, k) < Value(a, ba.max, k))) return false;
    }
    return true;
  }

  // Parked boxes take part on both sides, since a parked proxy keeps its end points and its
  // overlaps. A failed ASSERT leaves only this function, so the test itself looks for fatal
  // failures after a step.
  void Check(const char* when) {
    for (auto& a : m_Boxes) {
      if (!a->proxy) continue;
      std::set<const SnpProxy*> expected;
      for (auto& b : m_Boxes)
        if (b != a && b->proxy && Overlap(*a, *b)) expected.insert(b->proxy);
      const PointerArray& list = a->proxy->Overlaps();
      std::set<const SnpProxy*> got(reinterpret_cast<SnpProxy* const*>(list.Data()),
                                    reinterpret_cast<SnpProxy* const*>(list.Data()) + list.Count());
      // The set would hide a repeated entry, so its size is compared with the list first.
      ASSERT_EQ(got.size(), list.Count()) << when << ": a proxy listed twice";
      ASSERT_EQ(got, expected) << when;
    }
  }

  SnpBroadphase& m_Bp;
  std::mt19937 m_Random;
  // Held by pointer so that growing the vector does not move the origins. Entries are never
  // removed.
  std::vector<std::unique_ptr<SnpModelBox>> m_Boxes;
};

TEST(SnpBroadphase, RandomBoxesMatchABruteForceTestInBothModes) {
  for (u32 mode : {SnpBroadphase::kIncremental, SnpBroadphase::kFullSort}) {
    SnpBroadphase bp;
    ASSERT_TRUE(bp.Init(0, true, true, true, 2 * 256, mode));
    SnpRandomBoxes boxes(bp, 1234 + mode);
    for (int round = 0; round < 80; ++round) {
      boxes.Step(mode == SnpBroadphase::kFullSort);
      if (::testing::Test::HasFatalFailure()) return;
    }
    // Makes sure that the run built up a crowd and did not pass on a handful of boxes.
    EXPECT_GT(boxes.m_Boxes.size(), 150u);
  }
}

}  // namespace
