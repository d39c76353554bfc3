#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "motion/runtime/registeredobject.h"
#include "motion/runtime/tests/countingallocator.h"
#include "motion/shapes/hullbuilder.h"
#include "motion/shapes/nodepool.h"
#include "motion/shapes/preparedhull.h"

namespace {

using Motion::PreparedHullShape;

class MotionPreparedHulls : public RunningMotionLibrary {};

// The unit cube [0, 1]^3: 8 corners, 12 outward triangles; triangles 2 and 3 are the
// top face (z = 1).
const f32 kPreparedCube[24] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1};
const u16 kPreparedCubeTriangles[36] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                        2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};

// The vertex list of a grid cell, decoded.
std::vector<u32> CellList(const PreparedHullShape& hull, u32 cell) {
  const u32 word = hull.gridWords[cell];
  if (!(word & 1)) return {word >> 1};
  std::vector<u32> list;
  for (u32 position = word >> 1;; ++position) {
    list.push_back(hull.gridLists[position] >> 1);
    if (hull.gridLists[position] & 1) break;
  }
  return list;
}

f32 PreparedHullDot(const PreparedHullShape& hull, u32 vertex, const f32* d) {
  return hull.vertices[vertex].x * d[0] + hull.vertices[vertex].y * d[1] + hull.vertices[vertex].z * d[2];
}

TEST_F(MotionPreparedHulls, PreparationCases) {
  // The cube with its top face split around a ninth vertex in the middle of it.
  std::vector<f32> centred(kPreparedCube, kPreparedCube + 24);
  centred.insert(centred.end(), {0.5f, 0.5f, 1.0f});
  std::vector<u16> fan(kPreparedCubeTriangles, kPreparedCubeTriangles + 36);
  fan.erase(fan.begin() + 6, fan.begin() + 12);
  fan.insert(fan.end(), {4, 5, 8, 5, 7, 8, 7, 6, 8, 6, 4, 8});
  // Vertex 7 raised along the two side faces it lies on: only the top face's second
  // triangle tilts.
  auto raised = [](f32 dz) {
    std::vector<f32> points(kPreparedCube, kPreparedCube + 24);
    points[23] += dz;
    return points;
  };
  const std::vector<u16> cube(kPreparedCubeTriangles, kPreparedCubeTriangles + 36);
  struct Case {
    const char* name;
    std::vector<f32> points;
    std::vector<u16> triangles;
    u32 planes;
    std::vector<u32> list;  // the one cell's list
  };
  const Case cases[] = {
      {"cube", raised(0.0f), cube, 6, {7, 6, 5, 4, 3, 2, 1, 0}},
      {"vertex in the middle of a side", centred, fan, 6, {7, 6, 5, 4, 3, 2, 1, 0}},
      {"normals within 1e-5 share a plane", raised(2e-6f), cube, 6, {7, 6, 5, 4, 3, 2, 1, 0}},
      {"normals 1e-3 apart do not", raised(1e-3f), cube, 7, {7, 6, 5, 4, 3, 2, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PreparedHullShape hull(c.points.data(), static_cast<u32>(c.points.size() / 3), c.triangles.data(),
                           static_cast<u32>(c.triangles.size()));
    EXPECT_EQ(c.planes, hull.planes.count);
    hull.Prepare(1);
    ASSERT_EQ(1u, hull.gridWords.count);
    EXPECT_EQ(1u, hull.gridWords[0]);  // a list at position 0
    EXPECT_EQ(c.list, CellList(hull, 0));
    EXPECT_EQ(c.list.size(), hull.gridLists.count);
    EXPECT_EQ(1u, hull.gridSize);
    EXPECT_EQ(0u, hull.gridMaxIndex);
    EXPECT_EQ(0.5f, hull.gridHalf);
    EXPECT_NEAR(std::sqrt(3.0f), hull.diameter, 2e-3f);
    EXPECT_NEAR(1.0f, hull.volume, 2e-3f);
    for (u32 i = 0; i < 3; ++i) {
      EXPECT_NEAR(0.5f, hull.center[i], 1e-3f);
      for (u32 j = 0; j < 3; ++j) EXPECT_NEAR(i == j ? 1.0f / 6.0f : 0.0f, hull.unitInertia[i][j], 1e-3f);
    }
    // The working data is gone.
    EXPECT_EQ(nullptr, hull.triangleNodes);
    EXPECT_EQ(nullptr, hull.cellNodes);
    EXPECT_EQ(0u, hull.faceNormals.capacity);
    EXPECT_EQ(0u, hull.cellVertices.capacity);
  }
  // Four cells an axis: cells with equal lists of two or more vertices share one list,
  // so the list words are those of the distinct lists.
  PreparedHullShape hull(kPreparedCube, 8, kPreparedCubeTriangles, 36);
  hull.Prepare(4);
  ASSERT_EQ(64u, hull.gridWords.count);
  std::map<std::vector<u32>, std::vector<u32>> cellsByList;
  for (u32 cell = 0; cell < 64; ++cell) cellsByList[CellList(hull, cell)].push_back(cell);
  u32 distinctWords = 0, shared = 0;
  for (const auto& [list, cells] : cellsByList) {
    if (list.size() < 2) continue;
    distinctWords += static_cast<u32>(list.size());
    shared += static_cast<u32>(cells.size()) - 1;
    for (u32 cell : cells) EXPECT_EQ(hull.gridWords[cells[0]], hull.gridWords[cell]) << cell;
  }
  EXPECT_GT(shared, 0u);
  EXPECT_EQ(distinctWords, hull.gridLists.count);
  // The corner cell of +x, +y, +z answers the corner vertex alone.
  EXPECT_EQ(std::vector<u32>{7}, CellList(hull, 63));
}

TEST_F(MotionPreparedHulls, GridSupportEqualsTheScanOnRandomHulls) {
  std::mt19937 random(242);
  std::normal_distribution<f32> gauss(0.0f, 1.0f);
  std::uniform_real_distribution<f32> unit(-1.0f, 1.0f);
  for (u32 round = 0; round < 12; ++round) {
    std::vector<f32> cloud;
    const u32 points = 8 + 10 * round;
    for (u32 i = 0; i < points; ++i) {
      if (round % 2) {
        cloud.insert(cloud.end(), {3.0f * unit(random), unit(random), 0.25f * unit(random)});
      } else {
        f32 v[3] = {gauss(random), gauss(random), gauss(random)};
        const f32 length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        cloud.insert(cloud.end(), {v[0] / length, 2.0f * v[1] / length, v[2] / length});
      }
    }
    Motion::HullResult result;
    ASSERT_EQ(Motion::HullBuild::kBuilt, Motion::BuildConvexHull(cloud.data(), points, 0.0f, &result));
    for (u32 n : {1u, 4u}) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", " << n << " cells an axis");
      PreparedHullShape hull(&result.vertices[0].x, result.vertices.count, &result.triangles[0].v[0],
                             3 * result.triangles.count);
      hull.Prepare(n);
      ASSERT_EQ(n * n * n, hull.gridWords.count);
      for (u32 k = 0; k < 500; ++k) {
        const f32 d[3] = {gauss(random), gauss(random), gauss(random)};
        f32 best = -1e30f;
        for (u32 v = 0; v < hull.VertexCount(); ++v) best = std::max(best, PreparedHullDot(hull, v, d));
        const u32 answer = hull.GetSupportVertex(d);
        ASSERT_LT(answer, hull.VertexCount());
        ASSERT_NEAR(best, PreparedHullDot(hull, answer, d), 1e-5f) << d[0] << " " << d[1] << " " << d[2];
      }
    }
  }
}

TEST_F(MotionPreparedHulls, NodePoolTrimsWholeFreeBlocksAndClosesTheList) {
  Motion::NodePool pool;
  ASSERT_TRUE(pool.Ready());
  EXPECT_TRUE(Motion::ObjectRegistryHolds(&pool.Blocks()));
  std::vector<Motion::ListNode*> nodes;
  for (u32 i = 0; i < 2000; ++i) nodes.push_back(pool.Take(i, nullptr));
  ASSERT_EQ(4u, pool.BlockCount());  // 3 x 512 + 464 carved from the fourth
  EXPECT_EQ(2000u, pool.LiveCount());
  // The whole second block goes back, and every other node of the first.
  for (u32 i = 512; i < 1024; ++i) pool.Return(nodes[i]);
  for (u32 i = 0; i < 512; i += 2) pool.Return(nodes[i]);
  unsigned char* fourth = pool.Blocks().blocks[3];
  pool.Trim();
  ASSERT_EQ(3u, pool.BlockCount());
  EXPECT_EQ(fourth, pool.Blocks().blocks[2]);
  EXPECT_EQ(2u, pool.Blocks().currentBlockIndex);
  EXPECT_EQ(fourth, pool.Blocks().currentBlock);
  for (u32 i = 1; i < 512; i += 2) EXPECT_EQ(i, nodes[i]->value);
  for (u32 i = 1024; i < 2000; ++i) ASSERT_EQ(i, nodes[i]->value);
  // The freed first-block nodes come back before anything new is carved.
  std::vector<Motion::ListNode*> again;
  for (u32 i = 0; i < 256; ++i) {
    again.push_back(pool.Take(7, nullptr));
    EXPECT_LT(reinterpret_cast<unsigned char*>(again.back()) - pool.Blocks().blocks[0], 512 * 16);
  }
  // The current block freed with every node carved from it: a new one is allocated next.
  for (u32 i = 1536; i < 2000; ++i) pool.Return(nodes[i]);
  pool.Trim();
  EXPECT_EQ(2u, pool.BlockCount());
  EXPECT_EQ(nullptr, pool.Blocks().currentBlock);
  Motion::ListNode* next = pool.Take(9, nodes[1]);
  ASSERT_NE(nullptr, next);
  EXPECT_EQ(nodes[1], next->next);
  EXPECT_EQ(3u, pool.BlockCount());
  // No live node: every block goes.
  pool.Return(next);
  for (u32 i = 1; i < 512; i += 2) pool.Return(nodes[i]);
  for (u32 i = 1024; i < 1536; ++i) pool.Return(nodes[i]);
  for (Motion::ListNode* node : again) pool.Return(node);
  EXPECT_EQ(0u, pool.LiveCount());
  pool.Trim();
  EXPECT_EQ(0u, pool.BlockCount());
}

}  // namespace
