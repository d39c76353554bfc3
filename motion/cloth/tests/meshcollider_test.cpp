#include "motion/cloth/meshcollider.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "motion/cloth/collidermesh.h"
#include "motion/cloth/edgetable.h"
#include "motion/cloth/gridcloth.h"
#include "motion/cloth/trianglelistcloth.h"
#include "motion/runtime/holders.h"
#include "motion/runtime/tests/countingallocator.h"

namespace {

using Motion::ClothObject;
using Motion::ColliderMesh;
using Motion::Vector4;

class MotionClothMeshCollision : public RunningMotionLibrary {};

struct MeshTestDeleter {
  void operator()(ClothObject* c) const { delete c; }
  void operator()(ColliderMesh* m) const { delete m; }
};
using MeshTestCloth = std::unique_ptr<ClothObject, MeshTestDeleter>;
using MeshTestMesh = std::unique_ptr<ColliderMesh, MeshTestDeleter>;

struct PairCache {
  Motion::ScratchWordArray words;
  ~PairCache() { words.Free(); }
};

TEST(MotionClothParticleTriangle, PushesBackToTheThicknessOnTheSideItCameFrom) {
  const Vector4 t0{0, 0, 0, 0}, t1{1, 0, 0, 0}, t2{0, 1, 0, 0}, r{0.1f, 0.1f, 0.1f, 0};
  struct Case {
    const char* name;
    Vector4 previous;
    Vector4 particle;
    Vector4 corner2;
    bool moves;
    f32 z;
  } cases[] = {
      {"crossed into the thickness from above", {0.2f, 0.2f, 0.5f, 0}, {0.2f, 0.2f, -0.05f, 0}, t2, true, 0.1f},
      {"inside the thickness from below", {0.2f, 0.2f, -0.5f, 0}, {0.2f, 0.2f, 0.05f, 0}, t2, true, -0.1f},
      {"through by more than the thickness", {0.2f, 0.2f, 0.5f, 0}, {0.2f, 0.2f, -0.3f, 0}, t2, false, -0.3f},
      {"outside an edge", {0.8f, 0.8f, 0.5f, 0}, {0.8f, 0.8f, 0.05f, 0}, t2, false, 0.05f},
      {"degenerate triangle", {0.2f, 0.0f, 0.5f, 0}, {0.2f, 0.0f, 0.05f, 0}, {2, 0, 0, 0}, false, 0.05f},
      {"pinned", {0.2f, 0.2f, 0.5f, -1}, {0.2f, 0.2f, 0.05f, -1}, t2, false, 0.05f},
  };
  for (const Case& c : cases) {
    Vector4 p = c.particle;
    EXPECT_EQ(c.moves, Motion::CollideParticleTriangle(p, c.previous, t0, t1, c.corner2, t0, r)) << c.name;
    EXPECT_NEAR(c.z, p.z, 1e-3f) << c.name;
    EXPECT_EQ(c.particle.x, p.x) << c.name;
  }
}

Motion::ClothFeatureFlags Flags(bool particles, bool triangles, bool tearable) {
  Motion::ClothFeatureFlags flags{};
  flags[Motion::ClothFeature::kParticleHierarchy0] = particles ? 1 : 0;
  flags[Motion::ClothFeature::kTriangleHierarchy] = triangles ? 1 : 0;
  flags[Motion::ClothFeature::kTearable] = tearable ? 1 : 0;
  return flags;
}

// A triangle-list cloth of loose particles at the given places, each coming from above
// (previous position 0.5 higher) unless given otherwise.
MeshTestCloth LooseCloth(const std::vector<Vector4>& now, const std::vector<Vector4>& before) {
  const u32 n = static_cast<u32>(now.size());
  MeshTestCloth cloth(new Motion::TriangleListCloth(n, 0, 0, 0, 0, Flags(true, false, false), nullptr, 0));
  EXPECT_TRUE(cloth->IsComplete());
  for (u32 i = 0; i < n; ++i) {
    cloth->m_Vertices.data[i] = now[i];
    cloth->m_PreviousVertices.data[i] = before[i];
  }
  cloth->m_Settings.m_Thickness = 0.1f;
  cloth->m_BoundsDirty = 1;
  return cloth;
}

// The square (-1, -1) to (1, 1) at z = 0 as two triangles, and a degenerate third one
// along y = 5.
MeshTestMesh SquareMesh(bool withPrevious, f32 previousZ) {
  MeshTestMesh mesh(new ColliderMesh(7, 3, withPrevious));
  EXPECT_TRUE(mesh->IsComplete());
  const Vector4 v[7] = {{-1, -1, 0, 0}, {1, -1, 0, 0}, {1, 1, 0, 0}, {-1, 1, 0, 0},
                        {0, 5, 0, 0},   {1, 5, 0, 0},  {2, 5, 0, 0}};
  for (u32 i = 0; i < 7; ++i) {
    mesh->m_Vertices.data[i] = v[i];
    if (withPrevious) mesh->m_PreviousVertices.data[i] = {v[i].x, v[i].y, previousZ, 0};
  }
  const u16 triangles[9] = {0, 1, 2, 0, 2, 3, 4, 5, 6};
  for (u32 i = 0; i < 9; ++i) mesh->m_Triangles.data[i] = triangles[i];
  return mesh;
}

TEST_F(MotionClothMeshCollision, AMeshPushesCrossingParticlesBackCachesThePairsAndReplaysThem) {
  // The mesh sits at z = 2 (its translation); previous translation the same.
  const Vector4 at{0, 0, 2, 0};
  const std::vector<Vector4> now = {
      {0.2f, 0.3f, 1.95f, 0},    // crossed into the thickness: back to 2.1
      {-0.5f, 0.1f, 1.7f, 0},    // through by more than the thickness: stays
      {1.5f, 0.0f, 1.95f, 0},    // beyond the square's edge: stays
      {0.4f, -0.4f, 1.95f, -1},  // pinned: stays, its pairs still cached
      {1.0f, 5.0f, 1.95f, 0},    // on the degenerate triangle: stays
  };
  std::vector<Vector4> before = now;
  for (Vector4& p : before) p.z = 2.5f;
  auto cloth = LooseCloth(now, before);
  auto mesh = SquareMesh(false, 0.0f);
  PairCache cache;
  Motion::MeshColliderContext context(*cloth, *mesh, at, at);
  EXPECT_EQ(1, mesh->m_HierarchyReady);
  EXPECT_EQ(0, cloth->m_BoundsDirty);
  context.Collide(cache.words);
  const Vector4* p = cloth->m_Vertices.data;
  EXPECT_NEAR(2.1f, p[0].z, 1e-3f);
  EXPECT_EQ(1.7f, p[1].z);
  EXPECT_EQ(1.95f, p[2].z);
  EXPECT_EQ(1.95f, p[3].z);
  EXPECT_EQ(1.95f, p[4].z);
  bool pinnedCached = false, firstCached = false;
  for (u32 i = 0; i < cache.words.count; ++i) {
    pinnedCached |= (cache.words.data[i] >> 16) == 3;
    firstCached |= (cache.words.data[i] >> 16) == 0;
  }
  EXPECT_TRUE(pinnedCached);
  EXPECT_TRUE(firstCached);

  // The replay of the cached pairs does the same without a walk; words past the counts
  // are skipped.
  for (u32 i = 0; i < now.size(); ++i) cloth->m_Vertices.data[i] = now[i];
  std::vector<u32> words(cache.words.data, cache.words.data + cache.words.count);
  words.push_back(0xFFFF0000u);
  words.push_back(0x00000007u);
  context.Replay(words.data(), static_cast<u32>(words.size()));
  EXPECT_NEAR(2.1f, p[0].z, 1e-3f);
  EXPECT_EQ(1.7f, p[1].z);
  EXPECT_EQ(1.95f, p[3].z);
}

TEST_F(MotionClothMeshCollision, AMeshWithoutPreviousPositionsUsesItsCurrentOnesForTheSide) {
  // The particle came from z 0.05 above the mesh to 0.05 below it. The side is taken
  // against the first corner's previous place: current (0) without previous positions,
  // above the particle (z 1) with them.
  const Vector4 zero{0, 0, 0, 0};
  for (const auto& [withPrevious, expected] : {std::pair{false, 0.1f}, std::pair{true, -0.1f}}) {
    auto cloth = LooseCloth({{0.2f, 0.3f, -0.05f, 0}}, {{0.2f, 0.3f, 0.05f, 0}});
    auto mesh = SquareMesh(withPrevious, 1.0f);
    PairCache cache;
    Motion::MeshColliderContext context(*cloth, *mesh, zero, zero);
    context.Collide(cache.words);
    EXPECT_NEAR(expected, cloth->m_Vertices.data[0].z, 1e-3f) << withPrevious;
  }
}

TEST_F(MotionClothMeshCollision, AGridClothCollidesWithAMeshOneTriangleAPair) {
  MeshTestCloth cloth(new Motion::GridCloth(3, 3, Flags(true, false, false), 0, 0, nullptr, 0));
  ASSERT_TRUE(cloth->IsComplete());
  for (u32 i = 0; i < 9; ++i) {
    cloth->m_Vertices.data[i] = {0.3f * static_cast<f32>(i % 3) - 0.3f, 0.3f * static_cast<f32>(i / 3) - 0.3f, -0.05f,
                                 0};
    cloth->m_PreviousVertices.data[i] = cloth->m_Vertices.data[i];
    cloth->m_PreviousVertices.data[i].z = 0.5f;
  }
  cloth->m_Settings.m_Thickness = 0.1f;
  cloth->m_BoundsDirty = 1;
  auto mesh = SquareMesh(false, 0.0f);
  PairCache cache;
  const Vector4 zero{0, 0, 0, 0};
  Motion::MeshColliderContext context(*cloth, *mesh, zero, zero);
  context.Collide(cache.words);
  EXPECT_EQ(0u, cache.words.count) << "only two triangle lists cache";
  for (u32 i = 0; i < 9; ++i) EXPECT_NEAR(0.1f, cloth->m_Vertices.data[i].z, 1e-3f) << i;
}

// Another cloth: a grid of 4 x 3 points wrapping in x, its columns on the four edges of a
// square tube along y, so that the closing column (cells joining point 3 to point 0) is
// the face x = 0.
MeshTestCloth Tube(bool tearable) {
  MeshTestCloth tube(new Motion::GridCloth(4, 3, Flags(false, true, tearable), 1, 0, nullptr, 0));
  EXPECT_TRUE(tube->IsComplete());
  const f32 ring[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (u32 j = 0; j < 3; ++j) {
    for (u32 i = 0; i < 4; ++i) {
      tube->m_Vertices.data[i + 4 * j] = {ring[i][0], static_cast<f32>(j), ring[i][1], 0};
      tube->m_PreviousVertices.data[i + 4 * j] = tube->m_Vertices.data[i + 4 * j];
    }
  }
  tube->m_HierarchyDirty = 1;
  return tube;
}

TEST_F(MotionClothMeshCollision, AWrappingGridClothColliderUsesTheWrappedCornersAndSkipsTornTriangles) {
  const Vector4 zero{0, 0, 0, 0};
  for (u32 torn = 0; torn < 2; ++torn) {
    auto tube = Tube(torn != 0);
    if (torn) {
      Motion::ClothEdgeTable* edges = tube->m_EdgeTable;
      ASSERT_NE(nullptr, edges);
      ASSERT_EQ(16u, edges->m_TriangleFlags.count);
      for (u32 i = 0; i < edges->m_TriangleFlags.count; ++i) edges->m_TriangleFlags.data[i] = 1;
    }
    // From inside the tube through the face x = 0 (wrapped cells) and the face z = 0.
    auto cloth =
        LooseCloth({{-0.05f, 0.7f, 0.4f, 0}, {0.6f, 1.3f, -0.05f, 0}}, {{0.3f, 0.7f, 0.4f, 0}, {0.6f, 1.3f, 0.3f, 0}});
    PairCache cache;
    Motion::MeshColliderContext context(*cloth, *tube, zero, zero);
    EXPECT_EQ(0, tube->m_HierarchyDirty);
    EXPECT_EQ(1, context.m_OtherIsGrid);
    EXPECT_EQ(8u, context.m_TrianglesPerRow);
    context.Collide(cache.words);
    EXPECT_EQ(0u, cache.words.count);
    const Vector4* p = cloth->m_Vertices.data;
    EXPECT_NEAR(torn ? -0.05f : 0.1f, p[0].x, 1e-3f) << torn;
    EXPECT_NEAR(torn ? -0.05f : 0.1f, p[1].z, 1e-3f) << torn;
  }
}

}  // namespace
