/*
 * Checks the bounding volumes and their slot pools. The pool tests work on the shared kind pools
 * and count pages and used slots, so they run in a fixture that empties those pools before and
 * after each test. The tests of single kinds compare answers with values worked out by hand, and
 * the cross-kind tests run one list of volumes through the common interface. The last test places
 * random volumes, samples points inside them, and checks that no reported range or bound
 * contradicts the samples.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

using mth::Bounds;
using mth::Matrix44;
using mth::Plane;
using mth::SphereShape;
using mth::Vector3;

namespace {

Matrix44 Identity() {
  Matrix44 m;
  m.SetIdentity();
  return m;
}

// Builds a rigid placement: a rotation, then the translation in row 3, where the row-vector
// convention keeps it.
Matrix44 Placed(const Vector3& euler, const Vector3& position) {
  Matrix44 m;
  m.FromEulerAngles(euler.x, euler.y, euler.z);
  m.SetRow(3, position, 1.0f);
  return m;
}

// With eps 0 this demands exact equality, which the tests use where values should be copied and
// not recomputed.
void ExpectNear(const Vector3& a, const Vector3& b, f32 eps = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

// Empties every pool so page counts start from zero.
struct PoolsEmpty : ::testing::Test {
  // The pools outlive a single test, and some tests leave slots unreturned, so both ends of a test
  // empty them.
  void SetUp() override { FreeBoundingVolumePools(); }
  void TearDown() override { FreeBoundingVolumePools(); }
};

using BoundingPools = PoolsEmpty;

TEST_F(BoundingPools, NinthSphereTakesASecondPageThatItsReleaseFrees) {
  Sphere proto({1, 2, 3}, 4);
  std::vector<BoundingVolume*> clones;
  // A sphere page has 8 slots, so clones 0 to 7 fill the first page and clone 8 needs another.
  for (int i = 0; i < 9; ++i) {
    clones.push_back(proto.Clone());
    ASSERT_NE(clones.back(), nullptr);
  }
  SlotPool& pool = Sphere::Pool().pool;
  EXPECT_EQ(pool.PageCount(), 2u);
  EXPECT_EQ(clones[8]->RefCount(), 1);
  EXPECT_EQ(clones[8]->Flags(), 1u);
  EXPECT_EQ(static_cast<Sphere*>(clones[8])->Radius(), 4.0f);
  // Checks that the centre itself lies on a 16-byte boundary, not just the slot that holds the
  // sphere.
  EXPECT_EQ(reinterpret_cast<Keel::uptr>(&static_cast<Sphere*>(clones[8])->Center()) % 16, 0u);
  // Clone 8 is alone on the second page, so its release takes that page's used count to 0 and
  // frees the page.
  clones[8]->Release();
  EXPECT_EQ(pool.PageCount(), 1u);

  // Freed slots come back lowest index first.
  clones[5]->Release();
  // Slot 2 is freed after slot 5 but goes to the head of the list, which now runs 2, 5.
  clones[2]->Release();
  EXPECT_EQ(pool.GetPage(0)->firstFree, 2);
  BoundingVolume* again = proto.Clone();
  EXPECT_EQ(again, clones[2]);
  clones[2] = again;
  // This clone is not stored, but it lands at the address clones[5] still holds, so the loop below
  // releases it through that pointer.
  EXPECT_EQ(proto.Clone(), clones[5]);

  // A second holder keeps a volume through one release.
  clones[0]->AddRef();
  clones[0]->Release();
  EXPECT_EQ(clones[0]->RefCount(), 1);
  // Eight slots are in use again: the two freed ones were refilled, and the extra hold on clone 0
  // took no slot.
  EXPECT_EQ(pool.GetPage(0)->used, 8u);
  for (int i = 0; i < 8; ++i) clones[i]->Release();
  EXPECT_EQ(pool.PageCount(), 0u);
}

TEST_F(BoundingPools, EveryKindClonesFromItsOwnPool) {
  AABox aa;
  aa.SetFromBounds({{0, 0, 0}, {-1, -2, -3}, {1, 2, 3}});
  OOBox oo({-1, -1, -1}, {3, 1, 1});
  Spot spot;
  spot.Set(10, 0.5f);
  Infinite inf;
  Sphere sphere({0, 0, 0}, 2);
  const BoundingVolume* kinds[] = {&sphere, &oo, &aa, &inf, &spot};
  const char* names[] = {"Sphere", "OOBox", "AABox", "Infinite", "Spot"};
  const s32 kindIds[] = {0, 1, 2, 4, 5};
  const u32 slots[] = {8, 32, 32, 8, 8};
  BoundingVolumePool* pools[] = {&Sphere::Pool(), &OOBox::Pool(), &AABox::Pool(), &Infinite::Pool(), &Spot::Pool()};
  for (int k = 0; k < 5; ++k) {
    BoundingVolume* clone = kinds[k]->Clone();
    ASSERT_NE(clone, nullptr);
    EXPECT_STREQ(clone->GetClassName(), names[k]);
    EXPECT_EQ(clone->GetKind(), kindIds[k]);
    // Of these five volumes only the sphere carries the isotropic bit; the AABox, for one, has
    // half extents 1, 2 and 3.
    EXPECT_EQ(clone->Flags(), k == 0 ? 1u : 0u);
    EXPECT_EQ(pools[k]->pool.PageCount(), 1u);
    EXPECT_EQ(pools[k]->pool.SlotsPerPage(), slots[k]);
    CenterHalf a, b;
    kinds[k]->GetLocalCenterHalf(a);
    clone->GetLocalCenterHalf(b);
    ExpectNear(a.center, b.center, 0);
    ExpectNear(a.half, b.half, 0);
    // The clone is the only volume in its pool, so one release must bring the page count back to
    // 0.
    clone->Release();
    EXPECT_EQ(pools[k]->pool.PageCount(), 0u);
  }
}

// The named entry points take their slots from the kinds' pools; a full page makes a second one.
TEST_F(BoundingPools, EntryPointsAllocateFromTheKindPoolsAndAddPages) {
  SlotPool& boxes = OOBox::Pool().pool;
  std::vector<void*> slots;
  // AllocateOOBox leaves locking to its caller, so the test holds the box pool's lock across the
  // whole run of allocations.
  OOBox::Pool().lock.Enter();
  for (u32 i = 0; i < boxes.SlotsPerPage(); ++i) slots.push_back(SlotPool::AllocateOOBox());
  EXPECT_EQ(boxes.PageCount(), 1u);
  // A negative first free index marks a page with no free slot, which makes the next allocation
  // append a page.
  EXPECT_LT(boxes.GetPage(0)->firstFree, 0);
  slots.push_back(SlotPool::AllocateOOBox());
  OOBox::Pool().lock.Leave();
  EXPECT_EQ(boxes.PageCount(), 2u);
  EXPECT_EQ(slots.back(), boxes.GetPage(1)->firstSlot);
  for (size_t i = 1; i < slots.size(); ++i) EXPECT_NE(slots[i], slots[i - 1]);

  // The slots are taken while the array is built. Each of these pools is still empty, so its slot
  // must be the first one of a new page.
  struct {
    void* slot;
    SlotPool* pool;
  } const cases[] = {{SlotPool::Allocate16(), &Infinite::Pool().pool},
                     {SlotPool::AllocateSphere(false), &Sphere::Pool().pool},
                     {SlotPool::AllocateSphere(true), &Spot::Pool().pool}};
  for (const auto& c : cases) {
    ASSERT_NE(c.slot, nullptr);
    ASSERT_EQ(c.pool->PageCount(), 1u);
    EXPECT_EQ(c.slot, c.pool->GetPage(0)->firstSlot);
    EXPECT_EQ(c.pool->GetPage(0)->used, 1u);
  }
  // A geometric visual's box comes through the locked entry point.
  OOBox* box = NewPooledVolume<OOBox>();
  ASSERT_NE(box, nullptr);
  // The first box page is full, so the new box joins the single slot already taken on the second
  // page.
  EXPECT_EQ(boxes.GetPage(1)->used, 2u);
  // Only this slot holds a constructed volume. The others are raw blocks that must not be released
  // as volumes; TearDown frees their pages.
  box->Release();
}

// The locked entry point serialises on the box pool's lock: two threads get distinct slots, and the
// lock is free again afterwards.
TEST_F(BoundingPools, LockedBoxAllocationFromTwoThreadsGivesDistinctSlots) {
  // Together the threads take 20000 slots, which is 625 pages of 32, so they also contend while
  // pages are being added.
  constexpr int kEach = 10000;
  std::vector<void*> a(kEach), b(kEach);
  std::thread first([&] {
    for (void*& slot : a) slot = SlotPool::AllocateOOBoxLocked();
  });
  std::thread second([&] {
    for (void*& slot : b) slot = SlotPool::AllocateOOBoxLocked();
  });
  first.join();
  second.join();
  std::vector<void*> all(a);
  all.insert(all.end(), b.begin(), b.end());
  // Sorting puts a null slot at the front and any slot given out twice next to its duplicate, so
  // two checks cover all 20000.
  std::sort(all.begin(), all.end());
  EXPECT_NE(all.front(), nullptr);
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  bool free = false;
  // The probe is a new thread that has not held the lock before, so TryEnter tells whether the
  // others really gave it back.
  std::thread probe([&] {
    free = OOBox::Pool().lock.TryEnter();
    if (free) OOBox::Pool().lock.Leave();
  });
  probe.join();
  EXPECT_TRUE(free);
}

TEST(SlotPool, ForeignBlocksAreIgnoredAndFreeListStaysAscending) {
  // This pool is local and its destructor frees its page, so the test needs no fixture.
  SlotPool pool(4, 32);
  void* s[4];
  for (void*& p : s) p = pool.Allocate();
  int foreign;
  pool.Free(&foreign);
  EXPECT_EQ(pool.GetPage(0)->used, 4u);
  // Freeing 3, then 1, then 2 covers both ways into the list: 1 goes in at the head, and 2 goes
  // between 1 and 3. Slot 0 stays in use, which keeps the page alive.
  pool.Free(s[3]);
  pool.Free(s[1]);
  pool.Free(s[2]);
  EXPECT_EQ(pool.Allocate(), s[1]);
  EXPECT_EQ(pool.Allocate(), s[2]);
  EXPECT_EQ(pool.Allocate(), s[3]);
}

TEST(Sphere, RangesAndStrictTests) {
  Sphere s({0, 0, 0}, 1);
  const Matrix44 I = Identity();
  f32 upper, lower;
  // The centre lies at -0.5 from the plane, and the radius of 1 widens that to the range from -1.5
  // to 0.5.
  s.GetPlaneRange(I, {0, 0, 1, -0.5f}, upper, lower);
  EXPECT_FLOAT_EQ(upper, 0.5f);
  EXPECT_FLOAT_EQ(lower, -1.5f);
  // A point exactly on the surface counts as outside.
  EXPECT_FALSE(s.ContainsPoint(I, {1, 0, 0}));
  EXPECT_TRUE(s.ContainsPoint(I, {0.99f, 0, 0}));
  EXPECT_FALSE(s.IntersectsSphere(I, {{2, 0, 0}, 1}));  // touching is not intersecting
  EXPECT_TRUE(s.IntersectsSphere(I, {{1.99f, 0, 0}, 1}));
  EXPECT_NEAR(s.GetVolume(), 4.1887903f, 1e-6f);

  // A centre beyond max in x and below min in y and z: all three terms count.
  Sphere far({2, -1, -1}, 1.7f);
  const Bounds box{{0, 0, 0}, {0, 0, 0}, {1, 1, 1}};  // squared distance 3
  EXPECT_FALSE(far.IntersectsBounds(I, box));
  Sphere farther({2, -1, -1}, 1.74f);
  EXPECT_TRUE(farther.IntersectsBounds(I, box));

  // The normal (0.6, 0.8, 0) has unit length. A set of one plane must give exactly the answer of
  // the single-plane call.
  Plane one{0.6f, 0.8f, 0, 2};
  f32 u1, l1;
  Sphere moved({1, 2, 3}, 0.5f);
  const Matrix44 M = Placed({0.1f, 0.2f, 0.3f}, {4, 5, 6});
  moved.GetPlaneRange(M, one, upper, lower);
  moved.GetPlaneSetRange(M, 1, &one, 0, 0, u1, l1);
  EXPECT_EQ(upper, u1);
  EXPECT_EQ(lower, l1);

  // Fit to points: midpoint of the extremes; the isotropic bit is left alone.
  Vector3 points[] = {{0, 0, 0}, {2, 0, 0}, {1, 1, 0}};
  Sphere fit;
  fit.SetFlags(0);
  fit.SetFromPoints(points, 3);
  // The extremes are (0, 0, 0) and (2, 1, 0). The farthest points lie 1 and 0.5 away from their
  // midpoint along x and y, which gives the root of 1.25.
  ExpectNear(fit.Center(), {1, 0.5f, 0});
  EXPECT_NEAR(fit.Radius(), std::sqrt(1.25f), 1e-6f);
  EXPECT_EQ(fit.Flags(), 0u);
}

TEST(AABox, IsotropyAndTheMatrixIsIgnored) {
  AABox a;
  // Half extents need not be equal to count as isotropic: 1.1 against 0.9, a ratio of about 1.22,
  // passes, while 1.3 against 1 below does not.
  a.SetFromBounds({{0, 0, 0}, {-1, -1.1f, -0.9f}, {1, 1.1f, 0.9f}});
  EXPECT_TRUE(a.IsIsotropic());
  // No separate update call is made: SetFromBounds itself sets the bit, and below it clears it
  // again.
  EXPECT_EQ(a.Flags() & 1, 1u);
  a.SetFromBounds({{0, 0, 0}, {-1, -1.3f, -1}, {1, 1.3f, 1}});
  EXPECT_FALSE(a.IsIsotropic());
  EXPECT_EQ(a.Flags() & 1, 0u);

  a.SetFromBounds({{0, 0, 0}, {1, 1, 1}, {3, 3, 3}});
  Vector3 c;
  // The translation by 100 has no effect; the centre stays the midpoint of the given bounds.
  a.GetWorldCenter(c, Placed({0.4f, 0, 0}, {100, 0, 0}));
  ExpectNear(c, {2, 2, 2}, 0);
  EXPECT_FALSE(a.ContainsPoint(Identity(), {2, 2, 2}));  // not supported
  EXPECT_FLOAT_EQ(a.GetVolume(), 8.0f);
}

TEST(OOBox, WorldBoxOfARotatedBox) {
  OOBox b({-2, -1, -1}, {2, 1, 1});
  Matrix44 m;
  // A quarter turn about z swaps the x and y half extents, so (2, 1, 1) becomes (1, 2, 1) in the
  // world.
  m.FromEulerAngles(0, 0, 1.5707964f);
  m.SetRow(3, {5, 0, 0}, 1);
  CenterHalf w;
  b.GetWorldCenterHalf(m, w);
  ExpectNear(w.half, {1, 2, 1});
  ExpectNear(w.center, {5, 0, 0});
  // The point is 0.9 and 1.9 from the centre, within the turned extents of 1 and 2. The next one
  // is 1.1 away in x and falls outside.
  EXPECT_TRUE(b.ContainsPoint(m, {5.9f, 1.9f, 0}));
  EXPECT_FALSE(b.ContainsPoint(m, {6.1f, 0, 0}));
  EXPECT_FALSE(b.IsIsotropic());

  // The base class forbids copying, so the kind's own copy constructor has to start the copy with
  // a single hold of its own.
  OOBox copy(b);
  EXPECT_EQ(copy.RefCount(), 1);
  EXPECT_EQ(copy.Flags(), 0u);
  ExpectNear(copy.Half(), {2, 1, 1}, 0);
}

TEST(Spot, DerivedDiscsWorldBoxAndPlaneRange) {
  Spot s;
  // With a zero angle the spot shrinks to a line from the origin to (0, 10, 0), which shows that
  // its axis is +y.
  s.Set(10, 0);
  EXPECT_EQ(s.RimRadius(), 0.0f);
  EXPECT_EQ(s.TipRadius(), 0.0f);
  EXPECT_EQ(s.RimHeight(), 10.0f);
  Vector3 min, max;
  s.GetWorldBox(Identity(), min, max);
  ExpectNear(min, {0, 0, 0}, 0);
  ExpectNear(max, {0, 10, 0}, 0);

  s.Set(10, 0.6f);
  // The tip radius uses half of the given angle: 10 times tan(0.3) is about 3.09.
  EXPECT_NEAR(s.TipRadius(), 10 * std::tan(0.3f), 1e-4f);
  f32 upper, lower;
  s.GetPlaneRange(Identity(), {0, 1, 0, 0}, upper, lower);  // apex on the plane, normal along the axis
  EXPECT_FLOAT_EQ(upper, 10.0f);
  EXPECT_FLOAT_EQ(lower, 0.0f);
  // The point lies on the axis, yet the answer is false: this kind does not support containment.
  EXPECT_FALSE(s.ContainsPoint(Identity(), {0, 1, 0}));
  // The volume is that of a pyramid on a square whose side is twice the rim radius, not that of a
  // round cone.
  EXPECT_NEAR(s.GetVolume(), 4 * s.RimRadius() * s.RimRadius() * s.RimHeight() / 3, 1e-3f);
}

TEST(Infinite, AnswersTheLargestExtentAndPassesEverything) {
  Infinite inf;
  const f32 E = Infinite::Extent();
  // The bits are compared so that no rounding can hide a change. The value is finite, seven steps
  // below the largest f32.
  EXPECT_EQ(std::bit_cast<u32>(E), 0x7F7FFFF8u);
  EXPECT_EQ(std::bit_cast<u32>(-E), 0xFF7FFFF8u);
  const Matrix44 M = Placed({1, 2, 3}, {4, 5, 6});
  f32 upper, lower;
  inf.GetPlaneRange(M, {0, 0, 1, 3}, upper, lower);
  EXPECT_EQ(upper, E);
  EXPECT_EQ(lower, -E);
  inf.GetBoxRange(M, {0, 0, 0}, {1, 1, 1}, upper, lower);
  EXPECT_EQ(lower, -E);
  inf.GetOrientedBoxRange(M, M, {1, 1, 1}, upper, lower);
  EXPECT_EQ(upper, E);
  // No plane is read, so a count of 0 with a null array still gives the full extent.
  inf.GetPlaneSetRange(M, 0, nullptr, 0, 0, upper, lower);
  EXPECT_EQ(upper, E);
  EXPECT_TRUE(inf.ContainsPoint(M, {1e30f, 0, 0}));
  EXPECT_TRUE(inf.IntersectsSphere(M, {{1e30f, 0, 0}, 0}));
  EXPECT_TRUE(inf.IntersectsBounds(M, {}));
  // A group without planes culls the other kinds, as the culling test shows, but not this one.
  CullPlaneSet empty{0, {}, 0, nullptr, 0, 0, 0, nullptr};
  CullVolume cull{nullptr, &empty, 1};
  EXPECT_TRUE(inf.IsInsideCullVolume(M, cull, 0, {0, 0, 1, -1e30f}));
  AABox box;
  inf.TransformToBox(M, box);
  // The centre stays at the origin although the matrix moves by (4, 5, 6).
  ExpectNear(box.Center(), {0, 0, 0}, 0);
  EXPECT_EQ(box.Half().x, E);
  Sphere s;
  inf.TransformToSphere(M, s);
  EXPECT_EQ(s.Radius(), E);
  EXPECT_EQ(inf.GetVolume(), E);
}

// The writing operations agree with the reading ones for every kind.
TEST(BoundingVolume, WritesIntoOtherVolumesMatchWhatItReports) {
  Sphere sphere({1, 2, 3}, 2);
  AABox aa;
  aa.SetFromBounds({{}, {-1, 0, 1}, {3, 2, 5}});
  OOBox oo({-1, -2, -3}, {1, 2, 3});
  Spot spot;
  spot.Set(4, 0.4f);
  Infinite inf;
  const BoundingVolume* kinds[] = {&sphere, &aa, &oo, &spot, &inf};
  const Matrix44 m = Placed({0.3f, -0.2f, 0.9f}, {1, -2, 3});
  for (const BoundingVolume* v : kinds) {
    SCOPED_TRACE(v->GetClassName());
    CenterHalf local, world;
    v->GetLocalCenterHalf(local);
    v->GetWorldCenterHalf(m, world);
    AABox copied, transformed;
    v->CopyToBox(copied);
    v->TransformToBox(m, transformed);
    ExpectNear(copied.Center(), local.center, 0);
    ExpectNear(copied.Half(), local.half, 0);
    ExpectNear(transformed.Center(), world.center, 0);
    ExpectNear(transformed.Half(), world.half, 0);

    Bounds lb, wb;
    v->GetLocalBounds(lb);
    v->GetWorldBounds(m, wb);
    ExpectNear(wb.center, world.center, 0);
    // The tolerance grows with the extent, because the bounds of Infinite are far too large for a
    // fixed one.
    ExpectNear(wb.max - wb.center, world.half, 1e-5f * (1 + world.half.x));

    SphereShape ws;
    Sphere target;
    v->GetWorldSphere(m, ws);
    v->TransformToSphere(m, target);
    ExpectNear(target.Center(), ws.center, 0);
    EXPECT_EQ(target.Radius(), ws.radius);
    Vector3 c;
    f32 r;
    v->GetLocalSphere(c, r);
    // The placement only rotates and moves, so the world radius must equal the local one exactly.
    EXPECT_EQ(r, ws.radius);
    Vector3 wc;
    v->GetWorldCenter(wc, m);
    // Infinite is left out, so its two centres need not agree.
    if (v->GetKind() != BoundingVolume::kInfinite) ExpectNear(wc, ws.center, 1e-5f);
  }
  // Fitting an oriented box to points takes their extremes.
  const Vector3 points[] = {{0, 0, 0}, {2, 4, -2}, {1, 1, 1}};
  // The extremes are 0 to 2, 0 to 4 and -2 to 1, each from a different mix of points.
  oo.SetFromPoints(points, 3);
  ExpectNear(oo.Center(), {1, 2, -0.5f}, 0);
  ExpectNear(oo.Half(), {1, 2, 1.5f}, 0);
  // Without points the box collapses to zero extents instead of keeping the old ones.
  oo.SetFromPoints(nullptr, 0);
  ExpectNear(oo.Half(), {0, 0, 0}, 0);
}

// Each kind's culling against an empty main set, a far extra plane and group sets.
TEST(BoundingVolume, CullingProcedure) {
  Sphere sphere({0, 0, 0}, 1);
  AABox aa;
  aa.SetFromBounds({{0, 0, 0}, {-1, -1, -1}, {1, 1, 1}});
  OOBox oo({-1, -1, -1}, {1, 1, 1});
  Spot spot;
  spot.Set(2, 0.5f);
  const BoundingVolume* kinds[] = {&sphere, &aa, &oo, &spot};
  const Matrix44 I = Identity();
  const Plane extra{0, 0, 1, 100};  // every volume lies on its positive side

  // CullPlaneSet asks for 16-byte aligned planes, hence the alignment. For the unit sphere this
  // plane gives at most 1 - 5 = -4, while the next one gives at least 5 - 1 = 4.
  alignas(16) Plane outside[1] = {{1, 0, 0, -5}};    // the volumes lie on its negative side
  alignas(16) Plane cutting[1] = {{-1, 0, 0, 5}};    // the volumes lie on its positive side
  // The volumes do not reach the first plane but do pass the second, where the sphere's largest
  // distance is 1.5. One reached plane is enough to keep a volume from being hidden by the group.
  alignas(16) Plane reach[2] = {{1, 0, 0, -5}, {0, 1, 0, 0.5f}};
  CullPlaneSet none{0, {}, 0, nullptr, 0, 0, 0, nullptr};
  CullPlaneSet keeps{1, {}, 0, outside, 0, 0, 0, nullptr};
  CullPlaneSet culls{1, {}, 0, cutting, 0, 0, 0, nullptr};
  CullPlaneSet reached{2, {}, 0, reach, 0, 0, 0, nullptr};
  CullPlaneSet unreached{1, {}, 0, outside, 0, 0, 0, nullptr};

  for (const BoundingVolume* v : kinds) {
    SCOPED_TRACE(v->GetClassName());
    EXPECT_TRUE(v->IsInsideCullVolume(I, {nullptr, nullptr, 0}, 0, extra));
    EXPECT_TRUE(v->IsInsideCullVolume(I, {&none, nullptr, 0}, 0, extra));
    EXPECT_TRUE(v->IsInsideCullVolume(I, {&keeps, nullptr, 0}, 0, extra));
    EXPECT_FALSE(v->IsInsideCullVolume(I, {&culls, nullptr, 0}, 0, extra));
    EXPECT_FALSE(v->IsInsideCullVolume(I, {&none, &none, 1}, 0, extra));  // an empty group culls
    EXPECT_TRUE(v->IsInsideCullVolume(I, {&none, &reached, 1}, 0, extra));
    // The groups are judged separately: the volume escapes the first, but lying wholly within the
    // second is enough to cull it.
    CullPlaneSet groups[2] = {reached, unreached};
    EXPECT_FALSE(v->IsInsideCullVolume(I, {&none, groups, 2}, 0, extra));
    // The offset is added to the distance before the sign test, so about 100 - 200 is negative and
    // culls.
    EXPECT_FALSE(v->IsInsideCullVolume(I, {&none, nullptr, 0}, -200, extra));  // behind the extra plane
  }
  // The spot's extra test takes its smallest distance: partly behind is culled.
  const Plane throughSpot{0, 1, 0, -1};
  // The apex lies at -1 from this plane while the far end is in front of it.
  EXPECT_FALSE(spot.IsInsideCullVolume(I, {&none, nullptr, 0}, 0, throughSpot));
  // The sphere is tested by its largest distance, 1 - 0.5 = 0.5, so it stays although part of it
  // is behind the plane.
  EXPECT_TRUE(sphere.IsInsideCullVolume(I, {&none, nullptr, 0}, 0, {0, 1, 0, -0.5f}));
}

// Stored forms: base {ignored word, flags}, an ignored word, then the kind's fields.
struct Writer {
  std::vector<u8> bytes;
  bool bigEndian;
  void U32(u32 v) {
    // The shift picks which byte goes out first: big-endian 0xDEAD is written as 00 00 DE AD,
    // little-endian as AD DE 00 00.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<u8>(v >> (8 * (bigEndian ? 3 - i : i))));
  }
  void F32(f32 f) { U32(std::bit_cast<u32>(f)); }
};

TEST(BoundingVolume, ReadsEachKindInEitherByteOrder) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    Writer w{{}, big};
    // The first word is ignored on reading, and so is the 7 after the flags. Nonzero values would
    // show up in the flags or the centre if a read slipped by a word.
    w.U32(0xDEAD);
    w.U32(0x80000001);
    w.U32(7);
    for (f32 f : {1.0f, 2.0f, 3.0f, 4.0f}) w.F32(f);  // sphere
    w.U32(0), w.U32(0x10), w.U32(0);
    for (f32 f : {1.0f, 2.0f, 3.0f, 0.5f, 0.5f, 0.5f}) w.F32(f);  // OOBox
    w.U32(0), w.U32(0x4), w.U32(0);
    // Only the two values given to Set are stored; the rim radius checked below has to be derived
    // again on reading.
    for (f32 f : {5.0f, 0.5f}) w.F32(f);  // spot
    w.U32(0), w.U32(0x2), w.U32(0);        // infinite
    MemoryStream stream(w.bytes.data(), static_cast<u32>(w.bytes.size()));
    StreamReader reader(&stream, big);

    Sphere s;
    s.Read(reader, 0);
    EXPECT_EQ(s.Flags(), 0x80000001u);
    ExpectNear(s.Center(), {1, 2, 3}, 0);
    EXPECT_EQ(s.Radius(), 4.0f);
    OOBox o;
    o.Read(reader, 0);
    EXPECT_EQ(o.Flags(), 0x10u);  // as stored, not recomputed
    ExpectNear(o.Half(), {0.5f, 0.5f, 0.5f}, 0);
    Spot p;
    p.Read(reader, 0);
    EXPECT_EQ(p.Flags(), 0x4u);  // the spot refreshes bit 0 (clear)
    EXPECT_NEAR(p.RimRadius(), 5 * std::sin(0.5f), 1e-6f);
    Infinite i;
    i.Read(reader, 0);
    EXPECT_EQ(i.Flags(), 0x2u);
    // The four forms lie back to back, so reaching the end exactly shows that no kind read too
    // much or too little.
    EXPECT_TRUE(stream.IsEof());
  }
}

// --- brute-force comparison over random placements ---

struct Sampler {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng{1234};
  f32 Uniform(f32 lo, f32 hi) { return std::uniform_real_distribution<f32>(lo, hi)(rng); }
  Vector3 InBox(const Vector3& lo, const Vector3& hi) {
    return {Uniform(lo.x, hi.x), Uniform(lo.y, hi.y), Uniform(lo.z, hi.z)};
  }
  Matrix44 Placement() {
    return Placed({Uniform(-3, 3), Uniform(-3, 3), Uniform(-3, 3)}, InBox({-5, -5, -5}, {5, 5, 5}));
  }
};

// Local points that lie inside each kind.
std::vector<Vector3> InteriorPoints(const BoundingVolume& v, Sampler& s, int n) {
  std::vector<Vector3> points;
  Bounds local;
  v.GetLocalBounds(local);
  // Points are drawn from the local box and rejected until n are inside. The volume must therefore
  // fill a real part of its box, or the loop would not end.
  while (static_cast<int>(points.size()) < n) {
    const Vector3 p = s.InBox(local.min, local.max);
    bool inside = true;
    if (v.GetKind() == BoundingVolume::kSphere) {
      const auto& sphere = static_cast<const Sphere&>(v);
      inside = mth::Length(p - sphere.Center()) < sphere.Radius();
    } else if (v.GetKind() == BoundingVolume::kSpot) {
      const auto& spot = static_cast<const Spot&>(v);
      const f32 len = mth::Length(p);
      // The length check comes first to guard the division, and the minimum keeps rounding from
      // pushing acos past 1. The angle is measured from the +y axis.
      inside = len < spot.Range() && len > 0 && std::acos(std::min(1.0f, p.y / len)) < spot.HalfAngle();
    }
    if (inside) points.push_back(p);
  }
  return points;
}

bool InsideWorldBounds(const Bounds& b, const Vector3& p, f32 eps) {
  return p.x >= b.min.x - eps && p.y >= b.min.y - eps && p.z >= b.min.z - eps && p.x <= b.max.x + eps &&
         p.y <= b.max.y + eps && p.z <= b.max.z + eps;
}

TEST(BoundingVolume, AnswersAgreeWithSampledInteriorPoints) {
  Sampler s;
  const f32 eps = 1e-3f;
  for (int round = 0; round < 40; ++round) {
    Sphere sphere(s.InBox({-1, -1, -1}, {1, 1, 1}), s.Uniform(0.2f, 2));
    AABox aa;
    // One corner is drawn wholly negative and the other wholly positive, so min stays below max on
    // each axis.
    aa.SetFromBounds({{}, s.InBox({-3, -3, -3}, {-0.1f, -0.1f, -0.1f}), s.InBox({0.1f, 0.1f, 0.1f}, {3, 3, 3})});
    OOBox oo(s.InBox({-3, -3, -3}, {-0.1f, -0.1f, -0.1f}), s.InBox({0.1f, 0.1f, 0.1f}, {3, 3, 3}));
    Spot spot;
    spot.Set(s.Uniform(1, 6), s.Uniform(0.05f, 1.4f));
    const BoundingVolume* kinds[] = {&sphere, &aa, &oo, &spot};
    const Matrix44 m = s.Placement();
    Matrix44 box = s.Placement();
    const Vector3 boxHalf = s.InBox({0.5f, 0.5f, 0.5f}, {4, 4, 4});
    Matrix44 boxInverse;
    boxInverse.InvertRigid(box);
    const Vector3 aabbCenter = s.InBox({-4, -4, -4}, {4, 4, 4});
    const Plane plane = [&] {
      // The normal must have unit length for the plane's value to be a true distance.
      const Vector3 n = mth::Normalize(s.InBox({-1, -1, -1}, {1, 1, 1}));
      return Plane{n.x, n.y, n.z, s.Uniform(-3, 3)};
    }();

    for (const BoundingVolume* v : kinds) {
      SCOPED_TRACE(v->GetClassName());
      // The AABox lives in world space and ignores the matrix.
      const Matrix44 place = v->GetKind() == BoundingVolume::kAABox ? Identity() : m;
      Bounds world;
      v->GetWorldBounds(place, world);
      SphereShape ws;
      v->GetWorldSphere(place, ws);
      f32 pu, pl, bu, bl, ou, ol;
      v->GetPlaneRange(place, plane, pu, pl);
      v->GetBoxRange(place, aabbCenter, boxHalf, bu, bl);
      v->GetOrientedBoxRange(place, box, boxHalf, ou, ol);
      // One main culling plane culls exactly when the whole volume lies in front of it.
      alignas(16) const Plane mainPlane = plane;
      const CullPlaneSet mainSet{1, {}, 0, &mainPlane, 0, 0, 0, nullptr};
      // The extra plane has a zero normal and a constant of 1, so it gives 1 everywhere and never
      // culls. Only the main plane decides, by the same lowest distance as pl.
      EXPECT_EQ(v->IsInsideCullVolume(place, {&mainSet, nullptr, 0}, 0, {0, 0, 0, 1}), !(pl > 0));
      bool anyInBox = false, allInBox = true, anyInOriented = false, allInOriented = true;
      const Bounds aabb{aabbCenter, aabbCenter - boxHalf, aabbCenter + boxHalf};

      for (const Vector3& local : InteriorPoints(*v, s, 200)) {
        const Vector3 p = mth::TransformPoint(local, place);
        EXPECT_TRUE(InsideWorldBounds(world, p, eps));
        EXPECT_LE(mth::Length(p - ws.center), ws.radius + eps);
        const f32 d = plane.Distance(p);
        EXPECT_LE(d, pu + eps);
        EXPECT_GE(d, pl - eps);
        // A small sphere and a small box around any interior point intersect the volume.
        EXPECT_TRUE(v->IntersectsSphere(place, {p, 0.01f}));
        EXPECT_TRUE(v->IntersectsBounds(place, {p, p - Vector3{0.01f, 0.01f, 0.01f}, p + Vector3{0.01f, 0.01f, 0.01f}}));
        if (v->GetKind() == BoundingVolume::kSphere || v->GetKind() == BoundingVolume::kOOBox) {
          EXPECT_TRUE(v->ContainsPoint(place, p));
        }
        const bool inBox = aabb.Contains(p);
        anyInBox |= inBox;
        allInBox &= inBox;
        // In the oriented box's own space the test reduces to comparing each coordinate with its
        // half extent.
        const Vector3 q = mth::TransformPoint(p, boxInverse);
        const bool inOriented = std::fabs(q.x) <= boxHalf.x && std::fabs(q.y) <= boxHalf.y && std::fabs(q.z) <= boxHalf.z;
        anyInOriented |= inOriented;
        allInOriented &= inOriented;
      }
      // A lower bound above 0: nothing inside the box; an upper bound below 0: everything.
      EXPECT_FALSE(bl > eps && anyInBox);
      EXPECT_FALSE(bu < -eps && !allInBox);
      EXPECT_FALSE(ol > eps && anyInOriented);
      EXPECT_FALSE(ou < -eps && !allInOriented);
    }

    // Points outside: containment answers false for the kinds that support it.
    for (int i = 0; i < 100; ++i) {
      const Vector3 p = s.InBox({-10, -10, -10}, {10, 10, 10});
      Matrix44 inverse;
      // Bringing the point back into local space gives an independent answer. It is strict for the
      // sphere and inclusive for the box, and both kinds use m itself as their placement.
      inverse.InvertAffine(m);
      const Vector3 local = mth::TransformPoint(p, inverse);
      const bool inSphere = mth::LengthSquared(local - sphere.Center()) < sphere.Radius() * sphere.Radius();
      const Vector3 d{std::fabs(local.x - oo.Center().x), std::fabs(local.y - oo.Center().y),
                      std::fabs(local.z - oo.Center().z)};
      const bool inBox = d.x <= oo.Half().x && d.y <= oo.Half().y && d.z <= oo.Half().z;
      EXPECT_EQ(sphere.ContainsPoint(m, p), inSphere);
      EXPECT_EQ(oo.ContainsPoint(m, p), inBox);
    }
  }
}

}  // namespace
