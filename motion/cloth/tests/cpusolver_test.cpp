/*
 * Tests how cloth normals are computed and how a solver run begins and ends, on small cloths whose
 * right answers can be worked out by hand. Normals are reached three ways: through
 * ComputeInitialNormals, through a GridClothSolver driven by Begin, ComputeNormals and End, and
 * through a cloth written to chunks and read back by the factory. The last test turns to what a
 * run must leave untouched: positions, allocation count and live memory.
 */
#include "motion/cloth/cpusolver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "motion/cloth/gridcloth.h"
#include "motion/cloth/trianglelistcloth.h"
#include "motion/runtime/chunkreader.h"
#include "motion/runtime/chunkwriter.h"
#include "motion/runtime/tests/countingallocator.h"
#include "tools/pack/clothwriter.h"

namespace {

using Motion::ClothFeatureFlags;
using Motion::ClothObject;
using Motion::GridCloth;
using Motion::TriangleListCloth;
using Motion::Vector4;

// The m_Host counters that the last test reads come from the base fixture.
class MotionClothSolver : public RunningMotionLibrary {};

// Deletes through the base type, because the factory returns a ClothObject pointer whichever kind
// of cloth it read.
struct SolverClothDeleter {
  void operator()(ClothObject* cloth) const { delete cloth; }
};
using SolverClothPtr = std::unique_ptr<ClothObject, SolverClothDeleter>;

// Byte 20 alone varies with the argument, so cloths built with true and false differ only in
// having normals.
ClothFeatureFlags NormalFlags(bool normals) {
  ClothFeatureFlags flags{};
  flags[0] = flags[1] = flags[2] = 1;
  flags[7] = 1;
  flags[20] = normals ? 1 : 0;
  return flags;
}

// x, y and z get a tolerance for rounding in the normalization, while w must be exactly 0.
void ExpectNormal(const Vector4& n, f32 x, f32 y, f32 z, const char* what) {
  EXPECT_NEAR(x, n.x, 1e-5f) << what;
  EXPECT_NEAR(y, n.y, 1e-5f) << what;
  EXPECT_NEAR(z, n.z, 1e-5f) << what;
  EXPECT_EQ(0.0f, n.w) << what;
}

// The normals of both kinds: a flat 2 x 2 grid faces +z; a torus grid with a collapsed
// corner has no NaN and every normal unit; in a list, a particle in no triangle gets
// (1, 0, 0) and a triangle whose corners coincide adds (1, 0, 0) to them.
TEST_F(MotionClothSolver, Normals) {
  GridCloth flat(2, 2, NormalFlags(true), 0, 0, nullptr, 0);
  ASSERT_TRUE(flat.IsComplete());
  for (u32 i = 0; i < 4; ++i) flat.m_Vertices.data[i] = {static_cast<f32>(i % 2), static_cast<f32>(i / 2), 0, 0};
  Motion::ComputeInitialNormals(flat);
  for (u32 i = 0; i < 4; ++i) ExpectNormal(flat.m_Normals.data[i], 0, 0, 1, "flat grid");

  // With both wraps on, seam triangles reach from the last column or row back to the first, so
  // only the length is checked here, not a direction.
  GridCloth torus(3, 3, NormalFlags(true), 1, 1, nullptr, 0);
  for (u32 i = 0; i < 9; ++i) torus.m_Vertices.data[i] = {static_cast<f32>(i % 3), static_cast<f32>(i / 3), 0, 0};
  torus.m_Vertices.data[8] = torus.m_Vertices.data[7];  // triangles through 7 and 8 collapse
  Motion::GridClothSolver solver;
  solver.Begin(&torus);
  solver.ComputeNormals();
  solver.End();
  for (u32 i = 0; i < 9; ++i) {
    const Vector4& n = torus.m_Normals.data[i];
    // A NaN component makes the length NaN, which fails this comparison too, so no separate check
    // is needed.
    EXPECT_NEAR(1.0f, std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z), 1e-5f) << i;
  }

  TriangleListCloth list(5, 2, 0, 0, 0, NormalFlags(true), nullptr, 0);
  ASSERT_TRUE(list.IsComplete());
  const Vector4 points[5] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {2, 2, 2, 0}, {5, 5, 5, 0}};
  for (u32 i = 0; i < 5; ++i) list.m_Vertices.data[i] = points[i];
  // Triangle 0 has edges (1, 0, 0) and (0, 1, 0), whose cross product is +z. Triangle 1 names
  // particle 3 three times, so its edges are zero, and particle 4 is named by neither.
  const u16 corners[6] = {0, 1, 2, 3, 3, 3};
  std::memcpy(list.m_Triangles.data, corners, sizeof(corners));
  Motion::ComputeInitialNormals(list);
  ExpectNormal(list.m_Normals.data[0], 0, 0, 1, "list triangle");
  ExpectNormal(list.m_Normals.data[3], 1, 0, 0, "coincident corners");
  ExpectNormal(list.m_Normals.data[4], 1, 0, 0, "in no triangle");
}

// Read by the factory: with byte 20 every normal is a unit vector, without it the cloth
// has none; a solver on a cloth without normals changes nothing.
TEST_F(MotionClothSolver, FactoryComputesNormals) {
  for (bool normals : {true, false}) {
    GridCloth sheet(4, 3, NormalFlags(normals), 0, 0, nullptr, 0);
    for (u32 i = 0; i < 12; ++i)
      sheet.m_Vertices.data[i] = {0.25f * (i % 4), 0.25f * (i / 4), 0.1f * (i % 3), 0.0f};
    Motion::ChunkWriter out;
    pack::ClothChunkWriter(out).GridCloth(sheet);
    Motion::ChunkReader reader(out.Data(), out.Size());
    SolverClothPtr read(ClothObject::ReadFromStream(reader));
    ASSERT_NE(nullptr, read);
    // Checked besides the pointer, since the factory can return a cloth even when the reader has
    // failed.
    ASSERT_EQ(0, reader.failed);
    if (!normals) {
      EXPECT_EQ(nullptr, read->m_Normals.data);
      // There is no array to compare here; the call only has to return without touching the null
      // normals.
      Motion::ComputeInitialNormals(*read);
      continue;
    }
    for (u32 i = 0; i < 12; ++i) {
      const Vector4& n = read->m_Normals.data[i];
      EXPECT_NEAR(1.0f, std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z), 1e-5f) << i;
    }
  }
}

// Op 7 and past change nothing; Begin allocates nothing and End frees nothing.
TEST_F(MotionClothSolver, IgnoredOpsAndARunWithoutCollision) {
  GridCloth sheet(4, 4, NormalFlags(false), 0, 0, nullptr, 0);
  for (u32 i = 0; i < 16; ++i) sheet.m_Vertices.data[i] = {1.0f * i, 2.0f, 3.0f, 0.0f};
  std::memcpy(static_cast<void*>(sheet.m_PreviousVertices.data), sheet.m_Vertices.data, 16u * 16);
  Vector4 before[16];
  std::memcpy(static_cast<void*>(before), sheet.m_Vertices.data, sizeof(before));
  // Both counts are taken after the sheet is built, so its own allocations do not enter the
  // comparison after End.
  const s32 allocations = m_Host.allocations;
  const size_t live = m_Host.Live();
  Motion::GridClothSolver solver;
  solver.Begin(&sheet);
  EXPECT_EQ(&sheet, solver.m_Grid);
  // 7 is the first ignored op, and 0xFFFFFFFF would be -1 if taken as signed, slipping past a
  // check for an upper bound alone.
  for (u32 op : {7u, 8u, 0xFFFFFFFFu}) solver.SolveConstraints(op);
  solver.End();
  EXPECT_EQ(nullptr, solver.m_Cloth);
  EXPECT_EQ(nullptr, solver.m_Grid);
  EXPECT_EQ(0, std::memcmp(before, sheet.m_Vertices.data, sizeof(before)));
  EXPECT_EQ(allocations, m_Host.allocations);
  EXPECT_EQ(live, m_Host.Live());
}

}  // namespace
