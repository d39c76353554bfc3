/*
 * Builds small cloths by hand, runs them against a few colliders and checks which vertices moved
 * and how far. The surface sample tests drive a SurfaceSampleContext directly: its construction
 * collects candidate triangles and Run pushes the corners. The other tests go through a
 * TriangleListClothSolver, where Begin, one or more Collide calls and End form a run, and the
 * flags given to Collide choose what is tested. Pairs found between two cloths are kept in the
 * solver's collision stage until End, so the order of calls decides whether a pass searches or
 * replays.
 */
#include "motion/cloth/collisionstage.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "motion/cloth/clothrecords.h"
#include "motion/cloth/collidermesh.h"
#include "motion/cloth/collisionkernels.h"
#include "motion/cloth/cpusolver.h"
#include "motion/cloth/gridcloth.h"
#include "motion/cloth/particlecoefficients.h"
#include "motion/cloth/surfacesamples.h"
#include "motion/cloth/trianglelistcloth.h"
#include "motion/runtime/tests/countingallocator.h"

namespace stagetest {

using Motion::ClothCollider;
using Motion::ClothObject;
using Motion::Vector4;

class MotionClothCollisionStage : public RunningMotionLibrary {};

struct Deleter {
  // Deletes through the base class, so one owner type serves both triangle-list and grid cloths.
  void operator()(ClothObject* c) const { delete c; }
};
using Cloth = std::unique_ptr<ClothObject, Deleter>;

ClothCollider Sphere(f32 x, f32 y, f32 z, f32 radius) {
  ClothCollider c;
  c.m_Kind = Motion::kColliderSphere;
  c.m_Current.SetIdentity();
  c.m_Current.translation = {x, y, z, 0};
  // Equal poses describe a collider at rest; a test that wants motion overwrites m_Previous
  // afterwards.
  c.m_Previous.CopyFrom(c.m_Current);
  c.m_Dimensions[0] = radius;
  return c;
}

ClothCollider Box(f32 x, f32 y, f32 z, f32 hx, f32 hy, f32 hz) {
  // The sphere supplies the poses; its kind and radius are then replaced by the box kind and half
  // extents.
  ClothCollider c = Sphere(x, y, z, 0.0f);
  c.m_Kind = Motion::kColliderBox;
  c.m_Dimensions[0] = hx;
  c.m_Dimensions[1] = hy;
  c.m_Dimensions[2] = hz;
  return c;
}

// One triangle (0, 0, 0), (1, 0, 0), (0, 1, 0) as a triangle-list cloth with surface samples
// (u, v) given in hundredths; thickness t.
Cloth SampledTriangle(const std::vector<std::pair<u8, u8>>& samples, f32 t, bool thicknessTable = false) {
  Motion::ClothFeatureFlags flags{};
  flags[Motion::ClothFeature::kSurfaceSamples] = 1;
  flags[Motion::ClothFeature::kCoefficients0 + Motion::ClothParticleCoefficients::kThickness] = thicknessTable;
  const u32 n = static_cast<u32>(samples.size());
  // The derived pointer is kept because m_Triangles is reached through it; ownership passes to
  // cloth on the next line.
  auto* list = new Motion::TriangleListCloth(3, 1, 0, 0, 0, flags, nullptr, n);
  Cloth cloth(list);
  EXPECT_TRUE(cloth->IsComplete());
  const Vector4 corners[3] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}};
  for (u32 i = 0; i < 3; ++i) {
    cloth->m_Vertices.data[i] = cloth->m_PreviousVertices.data[i] = corners[i];
    list->m_Triangles.data[i] = static_cast<u16>(i);
  }
  Motion::SurfaceSampleSet& set = *cloth->m_SurfaceSamples;
  set.m_Counts[0] = static_cast<u8>(n);
  set.SetFirstSample(0, 0);
  set.m_Samples.scale = 0.01f;
  set.m_Samples.offset = 0.0f;
  for (u32 k = 0; k < n; ++k) {
    // The two scaled bytes are the weights of corners 0 and 1, and corner 2 gets the rest: (33,
    // 33) means 0.33, 0.33 and 0.34.
    set.m_Samples.bytes[2 * k] = samples[k].first;
    set.m_Samples.bytes[2 * k + 1] = samples[k].second;
  }
  cloth->m_Settings.m_Thickness = t;
  // The vertices were written directly, so the hierarchy over them has to be marked stale before a
  // query uses it.
  cloth->m_HierarchyDirty = 1;
  return cloth;
}

void RunSamples(ClothObject& cloth, const ClothCollider& collider) {
  // One slot per triangle leaves room for a search that finds them all. The context is handed the
  // raw buffer, so the vector must outlive Run.
  std::vector<u16> found(cloth.GetTriangleCount());
  Motion::SurfaceSampleContext context(cloth, collider, found.data(), static_cast<u32>(found.size()));
  context.Run();
}

f32 Z(const ClothObject& cloth, u32 i) { return cloth.m_Vertices.data[i].z; }

TEST_F(MotionClothCollisionStage, SurfaceSamplesPushTheDeepestSampleOutThroughTheCorners) {
  // Sample (0.33, 0.33) lies at (0.33, 0.34, 0); the second, (0.1, 0.1), at (0.1, 0.8, 0).
  const std::vector<std::pair<u8, u8>> samples = {{33, 33}, {10, 10}};
  {
    SCOPED_TRACE("all samples outside move nothing");
    auto cloth = SampledTriangle(samples, 0.0f);
    // The sphere's top is at -0.45 + 0.4 = -0.05, just under the triangle.
    RunSamples(*cloth, Sphere(0.33f, 0.34f, -0.45f, 0.4f));
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(0.0f, Z(*cloth, i));
  }
  {
    SCOPED_TRACE("samples on a box face give no push");
    auto cloth = SampledTriangle(samples, 0.0f);
    // The top face lies exactly at z = 0, so the samples touch it with a depth of 0.
    RunSamples(*cloth, Box(0.33f, 0.34f, -0.5f, 1.0f, 1.0f, 0.5f));
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(0.0f, Z(*cloth, i));
  }
  {
    SCOPED_TRACE("the deepest sample's push, shared: the sample point moves by the push");
    auto cloth = SampledTriangle(samples, 0.0f);
    // The top is at 0.1 and the centre right below the first sample, which is thus 0.1 deep. The
    // second sample is about 0.6 from the centre, outside the radius.
    RunSamples(*cloth, Sphere(0.33f, 0.34f, -0.3f, 0.4f));
    // A corner moves by the push times its weight over the sum of squared weights, 0.1089 + 0.1089
    // + 0.1156 = 0.3334. Weighted together again that gives the full 0.1, while corner 2 alone
    // moves 0.102.
    const f32 sample = 0.33f * Z(*cloth, 0) + 0.33f * Z(*cloth, 1) + 0.34f * Z(*cloth, 2);
    EXPECT_NEAR(0.1f, sample, 2e-3f);
    EXPECT_NEAR(0.34f / 0.3334f * 0.1f, Z(*cloth, 2), 2e-3f);
  }
  {
    SCOPED_TRACE("one pinned corner: the others move, the sample less than its push");
    auto cloth = SampledTriangle(samples, 0.0f);
    cloth->m_Vertices.data[2].w = -1.0f;
    RunSamples(*cloth, Sphere(0.33f, 0.34f, -0.3f, 0.4f));
    EXPECT_EQ(0.0f, Z(*cloth, 2));
    EXPECT_GT(Z(*cloth, 0), 0.05f);
    EXPECT_GT(Z(*cloth, 1), 0.05f);
    const f32 sample = 0.33f * Z(*cloth, 0) + 0.33f * Z(*cloth, 1);
    // Spreading the push over the two free corners alone would still move the sample by 0.1. The
    // bound demands that the pinned corner's share is lost, which leaves about 0.065.
    EXPECT_LT(sample, 0.09f);
    EXPECT_GT(sample, 0.0f);
  }
  {
    SCOPED_TRACE("a sample at a sphere's centre goes out along +z");
    auto cloth = SampledTriangle({{33, 33}}, 0.0f);
    RunSamples(*cloth, Sphere(0.33f, 0.34f, 0.0f, 0.2f));
    for (u32 i = 0; i < 3; ++i)
      EXPECT_NEAR(0.2f / 0.3334f * (i == 2 ? 0.34f : 0.33f), Z(*cloth, i), 2e-3f);
    EXPECT_NEAR(0.0f, cloth->m_Vertices.data[0].x, 1e-6f);
  }
  {
    SCOPED_TRACE("kinds 4, 5 and others never reach the test");
    auto cloth = SampledTriangle(samples, 0.0f);
    for (u32 kind : {4u, 5u, 0u, 6u}) {
      ClothCollider c = Sphere(0.33f, 0.34f, -0.3f, 0.4f);
      c.m_Kind = kind;
      std::vector<u16> found(1);
      Motion::SurfaceSampleContext context(*cloth, c, found.data(), 1);
      // The search happens in the constructor, so an ignored kind already shows here as no
      // triangles found.
      EXPECT_EQ(0u, context.m_FoundCount) << kind;
      context.Run();
    }
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(0.0f, Z(*cloth, i));
  }
}

TEST_F(MotionClothCollisionStage, WithAThicknessTableTheBoxGrowsByTheSettingAndTheTestTakesTheFirstCorner) {
  // The sphere's centre lies 0.5 below the sample: the setting (0.15) lets the query reach
  // the triangle, the first corner's table value (0.2) makes the radius 0.6, a push of 0.1.
  auto cloth = SampledTriangle({{33, 33}}, 0.15f, true);
  Motion::QuantizedTable* table = cloth->m_Coefficients->Table(Motion::ClothParticleCoefficients::kThickness);
  ASSERT_NE(nullptr, table);
  table->scale = 0.01f;
  table->offset = 0.0f;
  // The other corners get 0 so that blending would fail: 0.33 * 0.2 gives a radius of about 0.47,
  // short of the distance of 0.5.
  table->bytes[0] = 20;
  table->bytes[1] = 0;
  table->bytes[2] = 0;
  RunSamples(*cloth, Sphere(0.33f, 0.34f, -0.5f, 0.4f));
  const f32 sample = 0.33f * Z(*cloth, 0) + 0.33f * Z(*cloth, 1) + 0.34f * Z(*cloth, 2);
  EXPECT_NEAR(0.1f, sample, 2e-3f);
  // Found only through the setting: without it the box stops 0.1 below the triangle.
  cloth->m_Settings.m_Thickness = 0.0f;
  for (u32 i = 0; i < 3; ++i) cloth->m_Vertices.data[i].z = 0.0f;
  RunSamples(*cloth, Sphere(0.33f, 0.34f, -0.5f, 0.4f));
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(0.0f, Z(*cloth, i));
}

TEST_F(MotionClothCollisionStage, AWrappingGridPushesTheWrappedCornersOfItsClosingColumn) {
  // A 4 x 2 grid wrapping in x as a square tube along y: the closing cells (point 3 back to
  // point 0) are the face x = 0. The closing column's first triangle, id 6 (cell 3, half 0),
  // corners 3, 0 and 7, carries one sample at its centroid (0, 1/3, 2/3).
  Motion::ClothFeatureFlags flags{};
  flags[Motion::ClothFeature::kSurfaceSamples] = 1;
  // Four cells around, one along and two triangles per cell make 8; a grid left open in x would
  // have 6.
  Cloth tube(new Motion::GridCloth(4, 2, flags, 1, 0, nullptr, 1));
  ASSERT_TRUE(tube->IsComplete());
  ASSERT_EQ(8u, tube->GetTriangleCount());
  const f32 ring[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (u32 j = 0; j < 2; ++j)
    for (u32 i = 0; i < 4; ++i)
      tube->m_Vertices.data[i + 4 * j] = {ring[i][0], static_cast<f32>(j), ring[i][1], 0};
  Motion::SurfaceSampleSet& set = *tube->m_SurfaceSamples;
  set.m_Counts[6] = 1;
  set.SetFirstSample(6, 0);
  set.m_Samples.scale = 1.0f / 3.0f;
  set.m_Samples.bytes[0] = set.m_Samples.bytes[1] = 1;
  // The sphere reaches x = -0.3 + 0.4 = 0.1 at the sample, so the push is 0.1 along +x. With
  // weights of 1/3 the three corners move by 0.1 each.
  RunSamples(*tube, Sphere(-0.3f, 1.0f / 3.0f, 2.0f / 3.0f, 0.4f));
  for (u32 i = 0; i < 8; ++i) {
    // Counting on from point 3 without wrapping would reach point 4 instead of 0, so the vertices
    // that must stay are checked as well.
    const bool corner = i == 0 || i == 3 || i == 7;
    EXPECT_EQ(corner, tube->m_Vertices.data[i].x > ring[i % 4][0] + 0.05f) << i;
  }
}

// A triangle-list cloth of loose particles (a particle hierarchy, no triangles), each
// coming from 0.5 above its place unless pinned; thickness 0.1.
Cloth Loose(const std::vector<Vector4>& now, bool hierarchy = true) {
  Motion::ClothFeatureFlags flags{};
  flags[Motion::ClothFeature::kParticleHierarchy0] = hierarchy;
  const u32 n = static_cast<u32>(now.size());
  Cloth cloth(new Motion::TriangleListCloth(n, 0, 0, 0, 0, flags, nullptr, 0));
  EXPECT_TRUE(cloth->IsComplete());
  for (u32 i = 0; i < n; ++i) {
    cloth->m_Vertices.data[i] = now[i];
    cloth->m_PreviousVertices.data[i] = now[i];
    // Coming from above gives the cloth and mesh tests a side to push back to: a particle now at
    // -0.05 was at 0.45 and has crossed z = 0.
    cloth->m_PreviousVertices.data[i].z += 0.5f;
  }
  cloth->m_Settings.m_Thickness = 0.1f;
  // Positions were set by hand, so the bounds are flagged for the update that Collide makes even
  // when its flags are 0.
  cloth->m_BoundsDirty = 1;
  return cloth;
}

// The square (-1, -1) to (1, 1) at z = 0 as a triangle-list cloth with a triangle hierarchy.
Cloth Square() {
  Motion::ClothFeatureFlags flags{};
  flags[Motion::ClothFeature::kTriangleHierarchy] = 1;
  auto* list = new Motion::TriangleListCloth(4, 2, 0, 0, 0, flags, nullptr, 0);
  Cloth square(list);
  const Vector4 v[4] = {{-1, -1, 0, 0}, {1, -1, 0, 0}, {1, 1, 0, 0}, {-1, 1, 0, 0}};
  // Two triangles share the diagonal from corner 0 to corner 2, both wound counter-clockwise as
  // seen from +z.
  const u16 corners[6] = {0, 1, 2, 0, 2, 3};
  for (u32 i = 0; i < 4; ++i) square->m_Vertices.data[i] = square->m_PreviousVertices.data[i] = v[i];
  for (u32 i = 0; i < 6; ++i) list->m_Triangles.data[i] = corners[i];
  square->m_HierarchyDirty = 1;
  return square;
}

ClothCollider OtherCloth(ClothObject& other) {
  ClothCollider c = Sphere(0, 0, 0, 0);
  c.m_Kind = Motion::kColliderCloth;
  // A plain pointer: the other cloth stays owned by the test and must live as long as the entry is
  // used.
  c.m_Cloth = &other;
  return c;
}

void Collide(Motion::TriangleListClothSolver& solver, const std::vector<ClothCollider>& colliders, u32 flags) {
  const Motion::ClothColliderList list{colliders.data(), static_cast<u32>(colliders.size())};
  solver.Collide(&list, flags);
}

TEST_F(MotionClothCollisionStage, FlagsZeroVisitsNothingButUpdatesTheBounds) {
  auto cloth = Loose({{0.1f, 0.0f, 0.0f, 0}, {2.0f, 1.0f, 0.5f, 0}});
  Motion::TriangleListClothSolver solver;
  solver.Begin(cloth.get());
  Collide(solver, {Sphere(0, 0, 0, 1.0f)}, 0);
  EXPECT_EQ(0.1f, cloth->m_Vertices.data[0].x);
  EXPECT_EQ(0, cloth->m_BoundsDirty);
  // The bounds are widened by the thickness of 0.1: x runs from 0.1 - 0.1 = 0 to 2 + 0.1 = 2.1.
  EXPECT_NEAR(0.0f, cloth->m_Bounds[0], 1e-6f);
  EXPECT_NEAR(2.1f, cloth->m_Bounds[3], 1e-6f);
  Collide(solver, {Sphere(0, 0, 0, 1.0f)}, Motion::ClothCollideFlag::kPrimitives);
  // The particle lies on the x axis, so it goes out to the radius 1 plus the thickness 0.1.
  EXPECT_NEAR(1.1f, cloth->m_Vertices.data[0].x, 1e-5f);
  solver.End();
}

TEST_F(MotionClothCollisionStage, ABoxWithBitZeroClearIsSkippedInTheRegularPassAndTestedInTheSweptPass) {
  for (const bool hierarchy : {true, false}) {
    auto cloth = Loose({{0.5f, 0.0f, 0.0f, 0}, {0.2f, 0.0f, 0.0f, -1}}, hierarchy);
    // Starting where it ends, the particle is inside the box for the whole step, so its path has
    // no outside point for the swept pass to return to.
    cloth->m_PreviousVertices.data[0] = cloth->m_Vertices.data[0];
    const std::vector<ClothCollider> box = {Box(0, 0, 0, 1, 2, 3)};
    Motion::TriangleListClothSolver solver;
    solver.Begin(cloth.get());
    Collide(solver, box, Motion::ClothCollideFlag::kCloths | Motion::ClothCollideFlag::kMeshes);
    EXPECT_EQ(0.5f, cloth->m_Vertices.data[0].x) << hierarchy;
    Collide(solver, box, Motion::ClothCollideFlag::kSwept);
    EXPECT_GT(cloth->m_Vertices.data[0].x, 1.0f) << hierarchy;
    EXPECT_EQ(0.2f, cloth->m_Vertices.data[1].x) << "pinned, " << hierarchy;
    // A regular pass with bit 0: without a hierarchy every particle in play is tested.
    cloth->m_Vertices.data[0].x = 0.5f;
    Collide(solver, box, Motion::ClothCollideFlag::kPrimitives);
    EXPECT_NEAR(1.1f, cloth->m_Vertices.data[0].x, 1e-5f) << hierarchy;
    solver.End();
  }
}

TEST_F(MotionClothCollisionStage, TheFrictionKernelsRunWhenTheClothHasFriction) {
  // A sphere moving along x by 0.1 under a particle that came down onto it.
  for (const f32 friction : {0.0f, 5.0f}) {
    auto cloth = Loose({{0.0f, 0.0f, 0.95f, 0}});
    cloth->m_PreviousVertices.data[0] = {0.0f, 0.0f, 1.15f, 0};
    cloth->m_Settings.m_Friction = friction;
    // Radius 0.9 plus thickness 0.1 makes a contact radius of 1. The particle starts outside at
    // 1.15 and ends about 0.955 from the moved centre. Pushed straight out it lands at x = 0.1 -
    // 0.1 / 0.955, about -0.005, while friction takes it along by the sphere's 0.1.
    ClothCollider sphere = Sphere(0.1f, 0, 0, 0.9f);
    sphere.m_Previous.translation = {0, 0, 0, 0};
    Motion::TriangleListClothSolver solver;
    solver.Begin(cloth.get());
    Collide(solver, {sphere}, Motion::ClothCollideFlag::kPrimitives);
    solver.End();
    // Without friction it is only projected (x stays near 0 on the sphere); with it, carried.
    if (friction > 0.0f)
      EXPECT_NEAR(0.1f, cloth->m_Vertices.data[0].x, 1e-4f);
    else
      EXPECT_LT(cloth->m_Vertices.data[0].x, 0.0f);
  }
}

TEST_F(MotionClothCollisionStage, TwoTriangleListClothsFillTheCacheThenReplayItUntilTheEnd) {
  auto cloth = Loose({{0.2f, 0.3f, -0.05f, 0}, {0.5f, -0.5f, 3.0f, 0}});
  auto square = Square();
  // The cloth with the lower number gives way, so this one reacts to the square; the next test
  // shows that 128 and 200 do not.
  cloth->m_Settings.m_CollisionPriority = 100;
  const std::vector<ClothCollider> colliders = {OtherCloth(*square)};
  Motion::TriangleListClothSolver solver;
  solver.Begin(cloth.get());
  Motion::ClothCollisionStage& stage = solver.m_Collision;
  Collide(solver, colliders, Motion::ClothCollideFlag::kCloths);
  // Pushed to the thickness above the square, on the side it came from.
  EXPECT_NEAR(0.1f, cloth->m_Vertices.data[0].z, 1e-3f);
  EXPECT_EQ(1, stage.m_ClothCacheValid);
  ASSERT_EQ(1u, stage.m_ClothWordCounts.count);
  const u32 words = stage.m_ClothCache.count;
  EXPECT_GT(words, 0u);
  // The counts are per collider, so with a single entry in the list this one equals the whole
  // cache.
  EXPECT_EQ(words, stage.m_ClothWordCounts[0]);
  // The second pass replays the cached pairs: the same correction, no new words. Even with
  // the particle moved out of the first pass's search (particle 1 now crossing) the replay
  // only re-tests what was cached.
  cloth->m_Vertices.data[0].z = -0.05f;
  cloth->m_Vertices.data[1].z = -0.05f;
  // Particle 1 now crosses the square as particle 0 does, but it was at z = 3 during the search
  // and has no cached pair.
  cloth->m_PreviousVertices.data[1].z = 0.5f;
  Collide(solver, colliders, Motion::ClothCollideFlag::kCloths);
  EXPECT_NEAR(0.1f, cloth->m_Vertices.data[0].z, 1e-3f);
  EXPECT_EQ(-0.05f, cloth->m_Vertices.data[1].z);
  EXPECT_EQ(words, stage.m_ClothCache.count);
  solver.End();
  // End drops the pairs together with their storage. The stage can still be inspected because it
  // is a member of the solver, which is alive.
  EXPECT_EQ(0, stage.m_ClothCacheValid);
  EXPECT_EQ(0u, stage.m_ClothCache.count);
  EXPECT_EQ(0u, stage.m_ClothCache.capacity);
  EXPECT_EQ(0u, stage.m_ClothWordCounts.count);
  // A new run searches again and finds particle 1.
  solver.Begin(cloth.get());
  Collide(solver, colliders, Motion::ClothCollideFlag::kCloths);
  EXPECT_NEAR(0.1f, cloth->m_Vertices.data[1].z, 1e-3f);
  EXPECT_GT(stage.m_ClothCache.count, 0u);
  solver.End();
}

TEST_F(MotionClothCollisionStage, AClothNeverReactsToAClothOfNoHigherPriority) {
  // 128 is the tie and 200 the higher number: in both cases the particle stays below the square
  // and nothing is cached.
  for (const u8 priority : {128, 200}) {
    auto cloth = Loose({{0.2f, 0.3f, -0.05f, 0}});
    auto square = Square();
    cloth->m_Settings.m_CollisionPriority = priority;
    Motion::TriangleListClothSolver solver;
    solver.Begin(cloth.get());
    Collide(solver, {OtherCloth(*square)}, Motion::ClothCollideFlag::kCloths);
    EXPECT_EQ(-0.05f, cloth->m_Vertices.data[0].z) << priority;
    EXPECT_EQ(0u, solver.m_Collision.m_ClothCache.count) << priority;
    solver.End();
  }
}

TEST_F(MotionClothCollisionStage, TheSurfaceSamplePassIgnoresMeshesAndClothsAndBrokenEntriesAreSkipped) {
  auto cloth = Loose({{0.2f, 0.3f, -0.05f, 0}});
  auto square = Square();
  cloth->m_Settings.m_CollisionPriority = 100;
  std::unique_ptr<Motion::ColliderMesh> mesh(new Motion::ColliderMesh(4, 2, false));
  for (u32 i = 0; i < 4; ++i) mesh->m_Vertices.data[i] = square->m_Vertices.data[i];
  const u16 corners[6] = {0, 1, 2, 0, 2, 3};
  for (u32 i = 0; i < 6; ++i) mesh->m_Triangles.data[i] = corners[i];
  ClothCollider meshEntry = Sphere(0, 0, 0, 0);
  meshEntry.m_Kind = Motion::kColliderTriangleMesh;
  meshEntry.m_Mesh = mesh.get();
  Motion::TriangleListClothSolver solver;
  solver.Begin(cloth.get());
  // 31 sets the five lowest flag bits together, and even so neither the cloth nor the mesh moves
  // the particle.
  Collide(solver, {OtherCloth(*square), meshEntry}, 31);
  EXPECT_EQ(-0.05f, cloth->m_Vertices.data[0].z);
  // Entries of unknown kinds, and a mesh or cloth entry without its object, are skipped.
  ClothCollider noMesh = meshEntry, noCloth = OtherCloth(*square), unknown = Sphere(0.2f, 0.3f, 0, 1);
  noMesh.m_Mesh = nullptr;
  noCloth.m_Cloth = nullptr;
  // With radius 1 around the particle's place, this entry would push it if kind 9 were taken for a
  // sphere.
  unknown.m_Kind = 9;
  // The last entry is a complete sphere, but its top at -0.5, or -0.4 with the thickness, stays
  // below the particle. An unchanged position therefore means that the three entries before it did
  // nothing.
  Collide(solver, {noMesh, noCloth, unknown, Sphere(0.2f, 0.3f, -1.0f, 0.5f)}, 7);
  EXPECT_EQ(-0.05f, cloth->m_Vertices.data[0].z);
  // The mesh in a regular pass of a new run (a run keeps its collider list) pushes the
  // particle back above it.
  solver.End();
  solver.Begin(cloth.get());
  Collide(solver, {meshEntry}, Motion::ClothCollideFlag::kMeshes);
  EXPECT_NEAR(0.1f, cloth->m_Vertices.data[0].z, 1e-3f);
  solver.End();
}

}  // namespace stagetest
