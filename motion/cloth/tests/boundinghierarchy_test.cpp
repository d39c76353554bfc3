/*
 * Checks the cloth bounding hierarchies, index trees and grids over particles and triangles,
 * against brute force and against small shapes worked out by hand. The random tests draw points
 * from a fixed seed, refit a hierarchy to them, run box, swept or segment queries and compare the
 * reported items with what the plain predicates at the top say for each item. A tree's item array
 * has to be filled before its first refit, and a refit has to follow every change of the points
 * before the next query. The w component takes part as a fourth axis on which a query covers only
 * 0, so a particle with w -1 is out of play.
 */
#include "motion/cloth/boundinghierarchy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "motion/runtime/tests/countingallocator.h"

namespace {

using Motion::ClothBoundingHierarchy;
using Motion::ClothBox;
using Motion::ClothParticleGrid;
using Motion::ClothParticleTree;
using Motion::ClothTriangleGrid;
using Motion::ClothTriangleTree;
using Motion::TriangleArray;
using Motion::Vector4;

class MotionClothHierarchy : public RunningMotionLibrary {};

// Deletes through the base pointer whatever the owner's own type is, so one deleter serves trees
// and grids alike. This needs the base class to have a virtual destructor.
struct Deleter {
  void operator()(ClothBoundingHierarchy* h) const { delete h; }
};
template <class T>
using Owned = std::unique_ptr<T, Deleter>;

// The query box as the hierarchies take it: minimum x, y, z in v[0] to v[2], maximum x, y, z in
// v[3] to v[5].
struct Box6 {
  f32 v[6];
};

// Particles in a 10-unit cube, about one in eight with w -1 (out of play).
std::vector<Vector4> Cloud(std::mt19937& rng, u32 n) {
  std::uniform_real_distribution<f32> coord(0.0f, 10.0f);
  std::vector<Vector4> points(n);
  for (Vector4& p : points) p = {coord(rng), coord(rng), coord(rng), rng() % 8 == 0 ? -1.0f : 0.0f};
  return points;
}

// The size is never negative, so a maximum never falls below its minimum. Corners run from -1 to
// 10 and sizes up to 5, so boxes may stick out of the cloud or miss its particles altogether.
Box6 RandomBox(std::mt19937& rng) {
  std::uniform_real_distribution<f32> corner(-1.0f, 10.0f), size(0.0f, 5.0f);
  Box6 box;
  for (u32 axis = 0; axis < 3; ++axis) {
    box.v[axis] = corner(rng);
    box.v[3 + axis] = box.v[axis] + size(rng);
  }
  return box;
}

// Bounds are inclusive, and w has to be exactly 0 because the query's range on the fourth axis is
// the single value 0.
bool FourInside(const Box6& box, const Vector4& p) {
  for (u32 axis = 0; axis < 3; ++axis)
    if (p[axis] < box.v[axis] || p[axis] > box.v[3 + axis]) return false;
  return p.w == 0.0f;
}

// The box of points meets the query in all four components (the query's w is 0).
bool FourMeets(const Box6& box, std::initializer_list<Vector4> points) {
  // With w as the fourth axis, one point in play is enough: w values of -1 and 0 span [-1, 0],
  // which touches the query's [0, 0], while points that all have w -1 end below 0 and miss.
  for (u32 axis = 0; axis < 4; ++axis) {
    f32 lo = INFINITY, hi = -INFINITY;
    for (const Vector4& p : points) {
      lo = std::min(lo, p[axis]);
      hi = std::max(hi, p[axis]);
    }
    const f32 qlo = axis < 3 ? box.v[axis] : 0.0f, qhi = axis < 3 ? box.v[3 + axis] : 0.0f;
    if (hi < qlo || lo > qhi) return false;
  }
  return true;
}

// Inclusive on all four axes and without tolerance: a refitted box has to hold its points exactly,
// their w included.
bool BoxHolds(const ClothBox& box, const Vector4& p) {
  for (u32 axis = 0; axis < 4; ++axis)
    if (p[axis] < box.min[axis] || p[axis] > box.max[axis]) return false;
  return true;
}

// Each reported item once.
std::set<u32> Unique(const std::vector<u16>& out, u32 n) {
  // Only the first n entries belong to the latest query; what follows may be left from an earlier
  // round. A repeated item makes the set smaller than n.
  std::set<u32> found(out.begin(), out.begin() + n);
  EXPECT_EQ(found.size(), n) << "an item was reported twice";
  return found;
}

// A permutation of 0 to n - 1, so each item sits in a tree exactly once, yet neighbours in the
// tree are usually far apart in space. Query results must not depend on that order. Items are 16
// bits wide, which bounds n.
std::vector<u16> Shuffled(std::mt19937& rng, u32 n) {
  std::vector<u16> order(n);
  for (u32 i = 0; i < n; ++i) order[i] = static_cast<u16>(i);
  std::shuffle(order.begin(), order.end(), rng);
  return order;
}

// Segment a-b against triangle (p, q, r), the points' x, y, z.
bool SegmentCrosses(const f32 a[3], const f32 b[3], const Vector4& p, const Vector4& q, const Vector4& r) {
  // Moller-Trumbore in double precision. The direction d is the whole of b - a and is not
  // normalised, so t is the fraction of the segment and t from 0 to 1 means between its ends.
  const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double e1[3] = {q.x - p.x, q.y - p.y, q.z - p.z}, e2[3] = {r.x - p.x, r.y - p.y, r.z - p.z};
  const double h[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
  const double det = e1[0] * h[0] + e1[1] * h[1] + e1[2] * h[2];
  // A segment parallel to the triangle, or a triangle without area, counts as not crossed, so the
  // segment tests demand nothing for it.
  if (std::fabs(det) < 1e-12) return false;
  const double s[3] = {a[0] - p.x, a[1] - p.y, a[2] - p.z};
  const double u = (s[0] * h[0] + s[1] * h[1] + s[2] * h[2]) / det;
  const double qv[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
  const double v = (d[0] * qv[0] + d[1] * qv[1] + d[2] * qv[2]) / det;
  const double t = (e2[0] * qv[0] + e2[1] * qv[1] + e2[2] * qv[2]) / det;
  return u >= 0 && v >= 0 && u + v <= 1 && t >= 0 && t <= 1;
}

// A segment from outside the cloud through a point of triangle (p, q, r), and its length.
void SegmentThrough(std::mt19937& rng, const Vector4& p, const Vector4& q, const Vector4& r, f32 origin[3],
                    f32 direction[3], f32* length) {
  std::uniform_real_distribution<f32> unit(0.05f, 0.9f), far(-5.0f, 15.0f);
  // Scaling v by 1 - u keeps the target inside the triangle and off its edges: u = 0.9 leaves v at
  // most 0.09, a sum of 0.99.
  const f32 u = unit(rng), v = (1.0f - u) * unit(rng);
  const f32 target[3] = {p.x + u * (q.x - p.x) + v * (r.x - p.x), p.y + u * (q.y - p.y) + v * (r.y - p.y),
                         p.z + u * (q.z - p.z) + v * (r.z - p.z)};
  for (u32 i = 0; i < 3; ++i) origin[i] = far(rng);
  f32 d[3] = {target[0] - origin[0], target[1] - origin[1], target[2] - origin[2]};
  // The length is 1.5 times the distance to the target, so the segment runs through the triangle
  // instead of ending on it: a distance of 4 gives a length of 6, with the target two thirds of
  // the way along.
  const f32 span = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  for (u32 i = 0; i < 3; ++i) direction[i] = d[i] / span;
  *length = span * 1.5f;
}

// Particle hierarchies, random clouds and boxes: every particle with w 0 inside the box
// is reported once and none outside; the swept query finds exactly the particles whose
// two places span a box that meets the query; refitted boxes hold their particles.
TEST_F(MotionClothHierarchy, ParticleQueriesMatchBruteForce) {
  std::mt19937 rng(7);
  struct Shape {
    u32 width, height;  // height 0: an index tree of width items
  };
  // The sizes cover a single particle, both sides of the step from 16 to 17 where a tree gains its
  // second level, and grids with odd sides, whose last nodes are only partly filled.
  const Shape shapes[] = {{1, 0},  {5, 0},  {16, 0}, {17, 0},  {100, 0}, {5000, 0}, {1, 1},
                          {2, 2},  {3, 5},  {7, 4},  {16, 16}, {33, 17}, {64, 64}};
  for (const Shape& shape : shapes) {
    const bool tree = shape.height == 0;
    const u32 n = tree ? shape.width : shape.width * shape.height;
    SCOPED_TRACE(testing::Message() << shape.width << " x " << shape.height);
    std::vector<Vector4> a = Cloud(rng, n), b = Cloud(rng, n);
    Owned<ClothBoundingHierarchy> h;
    if (tree) {
      // The typed pointer is kept just long enough to fill m_Items, which has to happen before the
      // refit; the owner then takes the tree over.
      auto* t = new ClothParticleTree(n);
      const std::vector<u16> order = Shuffled(rng, n);
      std::copy(order.begin(), order.end(), t->m_Items);
      h.reset(t);
    } else {
      h.reset(new ClothParticleGrid(shape.width, shape.height));
    }
    ASSERT_TRUE(h->IsComplete());
    // Room for every particle, so the capacity never cuts a result short and the comparison below
    // can be exact.
    std::vector<u16> out(n);
    h->Refit(a.data(), n, nullptr);
    for (u32 i = 0; i < n; ++i) ASSERT_TRUE(BoxHolds(h->m_Root, a[i])) << i;
    for (u32 round = 0; round < 40; ++round) {
      const Box6 box = RandomBox(rng);
      const u32 found = h->QueryBox(a.data(), n, box.v, out.data(), n, nullptr);
      const std::set<u32> got = Unique(out, found);
      // Equality checks both directions at once: a particle missed and a particle wrongly reported
      // both fail.
      for (u32 i = 0; i < n; ++i) ASSERT_EQ(FourInside(box, a[i]), got.count(i) == 1) << "particle " << i;
    }
    // The boxes now span both places of each particle, so the swept queries below have to be given
    // the same two arrays.
    h->RefitSwept(a.data(), n, b.data(), n);
    for (u32 i = 0; i < n; ++i) ASSERT_TRUE(BoxHolds(h->m_Root, a[i]) && BoxHolds(h->m_Root, b[i])) << i;
    for (u32 round = 0; round < 40; ++round) {
      const Box6 box = RandomBox(rng);
      const u32 found = h->QuerySwept(a.data(), n, b.data(), n, box.v, out.data(), n);
      const std::set<u32> got = Unique(out, found);
      for (u32 i = 0; i < n; ++i) ASSERT_EQ(FourMeets(box, {a[i], b[i]}), got.count(i) == 1) << "particle " << i;
    }
    // A box around everything with every w 0: the whole hierarchy, untested.
    for (Vector4& p : a) p.w = 0.0f;
    // The boxes still span both clouds with the old w values. Without this refit the root would
    // reach down to w -1 and would not lie inside the query.
    h->Refit(a.data(), n, nullptr);
    const f32 all[6] = {-1, -1, -1, 11, 11, 11};
    EXPECT_EQ(n, h->QueryBox(a.data(), n, all, out.data(), n, nullptr));
  }
}

// Triangle hierarchies over random meshes: a box query reports every triangle whose box
// meets the box (and no other); a segment query reports every triangle the segment
// crosses.
TEST_F(MotionClothHierarchy, TriangleQueriesFindEveryTriangleTheyMeet) {
  std::mt19937 rng(11);
  for (u32 triangles : {1u, 3u, 16u, 50u, 700u}) {
    SCOPED_TRACE(triangles);
    const u32 n = 200;
    std::vector<Vector4> points = Cloud(rng, n);
    for (Vector4& p : points) p.w = rng() % 16 == 0 ? -1.0f : 0.0f;
    std::vector<u16> corners(3 * triangles);
    // Corners are drawn independently, so a triangle may name the same point twice. The box query
    // still has to report it, while SegmentCrosses answers false for it.
    for (u16& c : corners) c = static_cast<u16>(rng() % n);
    const TriangleArray list{corners.data(), triangles};
    Owned<ClothTriangleTree> tree(new ClothTriangleTree(triangles));
    const std::vector<u16> order = Shuffled(rng, triangles);
    std::copy(order.begin(), order.end(), tree->m_Items);
    tree->Refit(points.data(), n, &list);
    std::vector<u16> out(triangles);
    for (u32 round = 0; round < 40; ++round) {
      const Box6 box = RandomBox(rng);
      const std::set<u32> got =
          Unique(out, tree->QueryBox(points.data(), n, box.v, out.data(), triangles, &list));
      for (u32 t = 0; t < triangles; ++t) {
        const u16* c = &corners[3 * t];
        ASSERT_EQ(FourMeets(box, {points[c[0]], points[c[1]], points[c[2]]}), got.count(t) == 1) << t;
      }
    }
    for (u32 round = 0; round < 40; ++round) {
      // Aiming at a chosen triangle gives the segment something to cross; one drawn blindly could
      // miss the whole mesh.
      const u32 aim = rng() % triangles;
      const u16* c = &corners[3 * aim];
      f32 origin[3], direction[3], length;
      SegmentThrough(rng, points[c[0]], points[c[1]], points[c[2]], origin, direction, &length);
      // The segment query is given neither points nor triangle list, and its answer is a set of
      // candidates: extra triangles are accepted, and only a crossed triangle that is missing
      // fails.
      const std::set<u32> got = Unique(out, tree->QuerySegment(origin, direction, length, out.data(), triangles));
      const f32 end[3] = {origin[0] + direction[0] * length, origin[1] + direction[1] * length,
                          origin[2] + direction[2] * length};
      for (u32 t = 0; t < triangles; ++t) {
        const u16* k = &corners[3 * t];
        if (SegmentCrosses(origin, end, points[k[0]], points[k[1]], points[k[2]])) {
          ASSERT_EQ(1u, got.count(t)) << t;
        }
      }
    }
  }
}

// Triangle grids with and without wrap, bumpy: the same two properties over cells.
TEST_F(MotionClothHierarchy, TriangleGridQueriesFindEveryTriangleTheyMeet) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<f32> bump(-0.6f, 0.6f);
  struct Shape {
    u32 width, height;
    bool wrapX, wrapY;
  };
  for (const Shape& s : {Shape{2, 2, false, false}, Shape{3, 3, true, false}, Shape{9, 6, false, true},
                         Shape{12, 11, true, true}, Shape{40, 25, false, false}}) {
    SCOPED_TRACE(testing::Message() << s.width << " x " << s.height << " " << s.wrapX << s.wrapY);
    const u32 n = s.width * s.height;
    std::vector<Vector4> points(n);
    // Sideways jitter is at most 0.6 x 0.2 = 0.12, under half the 0.25 spacing, so neighbouring
    // columns and rows keep their order. In a wrapping grid the closing cells stretch back across
    // the whole sheet and get long boxes.
    for (u32 i = 0; i < n; ++i)
      points[i] = {0.25f * (i % s.width) + bump(rng) * 0.2f, 0.25f * (i / s.width) + bump(rng) * 0.2f, bump(rng),
                   rng() % 16 == 0 ? -1.0f : 0.0f};
    Owned<ClothTriangleGrid> grid(new ClothTriangleGrid(s.width, s.height, s.wrapX, s.wrapY));
    grid->Refit(points.data(), n, nullptr);
    // A triangle's id packs its cell as 512 y + 2 x + half, so cell (3, 2) owns 1030 and 1031. The
    // ids have gaps between rows, hence this list of the valid ones. The largest here, 11853 in
    // the 40 x 25 grid, fits the 16-bit output.
    std::vector<u32> ids;
    for (u32 y = 0; y < grid->CellsY(); ++y)
      for (u32 x = 0; x < grid->CellsX(); ++x) ids.insert(ids.end(), {512 * y + 2 * x, 512 * y + 2 * x + 1});
    std::vector<u16> out(ids.size());
    const u32 capacity = static_cast<u32>(ids.size());
    std::uniform_real_distribution<f32> corner(-0.5f, 0.25f * std::max(s.width, s.height)), size(0.0f, 2.0f);
    for (u32 round = 0; round < 60; ++round) {
      Box6 box;
      for (u32 axis = 0; axis < 3; ++axis) {
        // In z the box starts within the sheet's own range of bumps and is 0.5 high, so that it
        // often cuts the sheet instead of passing above or below it.
        box.v[axis] = axis == 2 ? bump(rng) : corner(rng);
        box.v[3 + axis] = box.v[axis] + (axis == 2 ? 0.5f : size(rng));
      }
      const std::set<u32> got = Unique(out, grid->QueryBox(points.data(), n, box.v, out.data(), capacity, nullptr));
      for (u32 id : ids) {
        u32 a, b, c;
        grid->GetTriangle(id, &a, &b, &c);
        ASSERT_EQ(FourMeets(box, {points[a], points[b], points[c]}), got.count(id) == 1) << id;
      }
    }
    for (u32 round = 0; round < 60; ++round) {
      u32 a, b, c;
      grid->GetTriangle(ids[rng() % ids.size()], &a, &b, &c);
      f32 origin[3], direction[3], length;
      SegmentThrough(rng, points[a], points[b], points[c], origin, direction, &length);
      const std::set<u32> got = Unique(out, grid->QuerySegment(origin, direction, length, out.data(), capacity));
      const f32 end[3] = {origin[0] + direction[0] * length, origin[1] + direction[1] * length,
                          origin[2] + direction[2] * length};
      for (u32 id : ids) {
        grid->GetTriangle(id, &a, &b, &c);
        if (SegmentCrosses(origin, end, points[a], points[b], points[c])) {
          ASSERT_EQ(1u, got.count(id)) << id;
        }
      }
    }
  }
}

// The hierarchies' shapes and limits.
TEST_F(MotionClothHierarchy, ShapesAndLimits) {
  std::vector<Vector4> flat(64);
  for (u32 i = 0; i < 64; ++i) flat[i] = {static_cast<f32>(i % 8), static_cast<f32>(i / 8), 0.0f, 0.0f};
  const f32 all[6] = {-1, -1, -1, 10, 10, 1};
  u16 out[64];

  // A box holding the root: the first capacity items in item order, untested.
  {
    Owned<ClothParticleTree> tree(new ClothParticleTree(20));
    // Reversed items tell item order from particle order: the first five places hold particles 19
    // down to 15.
    for (u32 i = 0; i < 20; ++i) tree->m_Items[i] = static_cast<u16>(19 - i);
    tree->Refit(flat.data(), 20, nullptr);
    ASSERT_EQ(5u, tree->QueryBox(flat.data(), 20, all, out, 5, nullptr));
    EXPECT_EQ((std::vector<u16>{19, 18, 17, 16, 15}), std::vector<u16>(out, out + 5));
    Owned<ClothParticleGrid> grid(new ClothParticleGrid(8, 8));
    grid->Refit(flat.data(), 64, nullptr);
    // A grid's item order is row by row: a walk over blocks of 2 x 2 particles would have begun 0,
    // 1, 8, 9 instead.
    ASSERT_EQ(6u, grid->QueryBox(flat.data(), 64, all, out, 6, nullptr));
    EXPECT_EQ((std::vector<u16>{0, 1, 2, 3, 4, 5}), std::vector<u16>(out, out + 6));
  }
  // Levels: 16 particles or fewer give level 0 alone, 17 a second level.
  for (auto [n, levels] : {std::pair{1u, 1u}, {4u, 1u}, {16u, 1u}, {17u, 2u}, {64u, 2u}, {65u, 3u}}) {
    Owned<ClothParticleTree> tree(new ClothParticleTree(n));
    // Level 0 has one node for every four items, rounded up: 16 items give 4 nodes and need no
    // level above, 17 give 5 nodes and a second level, 65 give 17 nodes and a third.
    EXPECT_EQ(levels, tree->m_LevelCount) << n;
    EXPECT_EQ((n + 3) / 4, tree->m_Levels[0].count) << n;
  }
  // Capacity 0 answers 0, whatever the box holds.
  {
    Owned<ClothParticleTree> tree(new ClothParticleTree(64));
    Owned<ClothParticleGrid> grid(new ClothParticleGrid(8, 8));
    Owned<ClothTriangleGrid> cells(new ClothTriangleGrid(8, 8, false, false));
    tree->Refit(flat.data(), 64, nullptr);
    grid->Refit(flat.data(), 64, nullptr);
    cells->Refit(flat.data(), 64, nullptr);
    // The segment drops from z 5 to z -5 through the middle of the sheet at z 0, so only the
    // capacity can make its answer 0.
    const f32 origin[3] = {3.5f, 3.5f, 5.0f}, down[3] = {0, 0, -1};
    EXPECT_EQ(0u, tree->QueryBox(flat.data(), 64, all, out, 0, nullptr));
    EXPECT_EQ(0u, grid->QuerySwept(flat.data(), 64, flat.data(), 64, all, out, 0));
    EXPECT_EQ(0u, cells->QueryBox(flat.data(), 64, all, out, 0, nullptr));
    EXPECT_EQ(0u, cells->QuerySegment(origin, down, 10.0f, out, 0));
  }
  // A particle with negative w inside the box is never returned.
  {
    std::vector<Vector4> pinned = flat;
    // Particle 9 lies at column 1, row 1, and the box below holds no other particle, so a count of
    // 0 comes from its w alone.
    pinned[9].w = -1.0f;
    const f32 around9[6] = {0.5f, 0.5f, -1, 1.5f, 1.5f, 1};
    Owned<ClothParticleTree> tree(new ClothParticleTree(64));
    Owned<ClothParticleGrid> grid(new ClothParticleGrid(8, 8));
    for (ClothBoundingHierarchy* h : {static_cast<ClothBoundingHierarchy*>(tree.get()),
                                      static_cast<ClothBoundingHierarchy*>(grid.get())}) {
      h->Refit(pinned.data(), 64, nullptr);
      EXPECT_EQ(0u, h->QueryBox(pinned.data(), 64, around9, out, 64, nullptr));
      // Passing the same array for both places matches the plain refit above, whose boxes cover
      // one position per particle.
      EXPECT_EQ(0u, h->QuerySwept(pinned.data(), 64, pinned.data(), 64, around9, out, 64));
    }
  }
  // A 3 x 3 triangle grid: level 0 of 2 x 2 cells alone; wrapping in x, 3 x 2 then 2 x 1.
  {
    // Without wrap, 3 points a side make 2 cells a side. Wrapping in x adds a closing column, and
    // 3 x 2 cells are too many for a single level; the next one halves each side, rounding up.
    Owned<ClothTriangleGrid> plain(new ClothTriangleGrid(3, 3, false, false));
    ASSERT_EQ(1u, plain->m_LevelCount);
    EXPECT_EQ(2u, plain->m_Levels[0].width);
    EXPECT_EQ(2u, plain->m_Levels[0].height);
    Owned<ClothTriangleGrid> wrapped(new ClothTriangleGrid(3, 3, true, false));
    ASSERT_EQ(2u, wrapped->m_LevelCount);
    EXPECT_EQ(3u, wrapped->m_Levels[0].width);
    EXPECT_EQ(2u, wrapped->m_Levels[0].height);
    EXPECT_EQ(2u, wrapped->m_Levels[1].width);
    EXPECT_EQ(1u, wrapped->m_Levels[1].height);
    // The closing column's cell joins columns W - 1 and 0.
    u32 a, b, c;
    // Id 512 + 4 is row 1, cell 2, half 0. The return value is the triangle's index without gaps,
    // 2 x + 6 y with three cells a row, here 10; the plain grid below has two cells a row and so
    // uses 4 y.
    EXPECT_EQ(4u + 6, wrapped->GetTriangle(512 + 4, &a, &b, &c));
    // Points 5 and 8 are column 2 of rows 1 and 2, point 3 is column 0 of row 1. The other half
    // adds point 6, column 0 of row 2, and shares the edge from 3 to 8.
    EXPECT_EQ((std::vector<u32>{5, 3, 8}), (std::vector<u32>{a, b, c}));
    EXPECT_EQ(5u + 6, wrapped->GetTriangle(512 + 5, &a, &b, &c));
    EXPECT_EQ((std::vector<u32>{6, 8, 3}), (std::vector<u32>{a, b, c}));
    EXPECT_EQ(1u + 4, plain->GetTriangle(512 + 1, &a, &b, &c));
  }
  // With exactly one place left the triangle grid gives half 1 of the next cell when half
  // 0 misses, untested: here both halves miss (every w is -1).
  {
    std::vector<Vector4> out_of_play(6);
    for (u32 i = 0; i < 6; ++i) out_of_play[i] = {static_cast<f32>(i % 3), static_cast<f32>(i / 3), 0, -1};
    Owned<ClothTriangleGrid> cells(new ClothTriangleGrid(3, 2, false, false));
    cells->Refit(out_of_play.data(), 6, nullptr);
    EXPECT_EQ(0u, cells->QueryBox(out_of_play.data(), 6, all, out, 4, nullptr));
    // The same query with room for all four triangles finds none. When the capacity is this tight,
    // an answer may therefore hold a triangle that does not meet the box.
    ASSERT_EQ(1u, cells->QueryBox(out_of_play.data(), 6, all, out, 1, nullptr));
    EXPECT_EQ(1u, out[0]);
  }
}

// Odd grids: every level has a partial last column or row, so the last column and row of
// points are covered by the boxes and found.
TEST_F(MotionClothHierarchy, OddParticleGridCoversItsLastColumnAndRow) {
  Owned<ClothParticleGrid> grid(new ClothParticleGrid(5, 3));
  // Five columns and three rows halve, rounded up, to 3 x 2 nodes, so the corner node covers point
  // 14 alone.
  ASSERT_EQ(3u, grid->m_Levels[0].width);
  ASSERT_EQ(2u, grid->m_Levels[0].height);
  std::vector<Vector4> points(15);
  for (u32 i = 0; i < 15; ++i) points[i] = {static_cast<f32>(i % 5), static_cast<f32>(i / 5), 0, 0};
  // No other point leaves z 0, so the root reaches z 7 only if the partly filled corner node is
  // carried up through every level.
  points[14].z = 7.0f;  // the corner point, last column and last row
  grid->Refit(points.data(), 15, nullptr);
  EXPECT_EQ(7.0f, grid->m_Root.max.z);
  const f32 corner[6] = {3.5f, 1.5f, 6, 4.5f, 2.5f, 8};
  u16 out[15];
  ASSERT_EQ(1u, grid->QueryBox(points.data(), 15, corner, out, 15, nullptr));
  EXPECT_EQ(14u, out[0]);
}

// Copies keep the root, the boxes and the items; remapping renames items.
TEST_F(MotionClothHierarchy, CopyAndRemap) {
  std::mt19937 rng(3);
  std::vector<Vector4> points = Cloud(rng, 300);
  Owned<ClothParticleTree> tree(new ClothParticleTree(300)), copy(new ClothParticleTree(300));
  const std::vector<u16> order = Shuffled(rng, 300);
  std::copy(order.begin(), order.end(), tree->m_Items);
  tree->Refit(points.data(), 300, nullptr);
  tree->CopyTo(*copy);
  // The comparison is bit for bit: 32 bytes a node, and 300 items of 2 bytes each, 600 in all.
  EXPECT_EQ(0, std::memcmp(&tree->m_Root, &copy->m_Root, sizeof(ClothBox)));
  EXPECT_EQ(0, std::memcmp(tree->m_Nodes, copy->m_Nodes, 32u * tree->m_NodeCount));
  EXPECT_EQ(0, std::memcmp(tree->m_Items, copy->m_Items, 600));
  std::vector<u16> reversed(300);
  // The map is indexed by the old item and gives the new one. Each entry is renamed in its place,
  // so the entry that held order[i] now holds 299 - order[i].
  for (u32 i = 0; i < 300; ++i) reversed[i] = static_cast<u16>(299 - i);
  copy->RemapItems(reversed.data());
  for (u32 i = 0; i < 300; ++i) EXPECT_EQ(299u - order[i], copy->m_Items[i]);
  // The reported size is the nodes, the 16-bit items and the object itself, counted at the size of
  // ClothIndexTree.
  EXPECT_EQ(32u * tree->m_NodeCount + 600u + sizeof(Motion::ClothIndexTree), tree->GetMemorySize());
}

}  // namespace
