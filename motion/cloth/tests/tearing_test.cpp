#include "motion/cloth/tearing.h"

#include <gtest/gtest.h>

#include <cstring>

#include "motion/cloth/clothobject.h"
#include "motion/cloth/constrainttables.h"
#include "motion/cloth/cpusolver.h"
#include "motion/cloth/edgetable.h"
#include "motion/cloth/gridcloth.h"
#include "motion/cloth/particlecoefficients.h"
#include "motion/cloth/trianglelistcloth.h"
#include "motion/runtime/services.h"
#include "motion/runtime/tests/countingallocator.h"

namespace {

using Motion::ClothConstraintTables;
using Motion::ClothFeatureFlags;
using Motion::GridCloth;
using Motion::TriangleListCloth;

class MotionClothTearing : public RunningMotionLibrary {};

constexpr u8 kTorn = ClothConstraintTables::kTorn;

ClothFeatureFlags TearFlags(bool perParticle) {
  ClothFeatureFlags flags{};
  flags[0] = flags[1] = 1;
  flags[7] = 1;
  flags[26] = 1;
  flags[33] = perParticle ? 1 : 0;
  return flags;
}

// A 2 x 2 grid, particles 1 apart, every pair at rest 1 (byte 8 x 0.125) except those
// a case sets; the diagonals at rest sqrt 2.
struct Square {
  explicit Square(bool perParticle = false) : cloth(2, 2, TearFlags(perParticle), 0, 0, nullptr, 0) {
    for (u32 i = 0; i < 4; ++i) cloth.m_Vertices.data[i] = {static_cast<f32>(i % 2), static_cast<f32>(i / 2), 0, 0};
    for (u32 g = 0; g < 2; ++g) {
      table(g).scale = 0.125f;
      std::memset(table(g).bytes, kTorn, 16u * table(g).units);
    }
    // Row 0: (0, 1) horizontal, (0, 2) vertical, (1, 3) vertical; row 1: (2, 3).
    table(0).bytes[0] = table(0).bytes[1] = table(0).bytes[3] = table(0).bytes[16] = 8;
    table(1).bytes[0] = table(1).bytes[1] = 12;  // 1.5: the diagonals hold at sqrt 2
  }
  Motion::QuantizedTable& table(u32 g) { return cloth.m_Tables.m_Tables[g]; }
  void Tear() {
    Motion::GridClothSolver solver;
    solver.Begin(&cloth);
    solver.Tear();
    solver.End();
  }
  const u8* flags() { return cloth.m_EdgeTable->m_TriangleFlags.data; }
  GridCloth cloth;
};

// The tear criterion and the grid pass's flags: rest 1, factor 2 survives at 1.99 and
// tears at 2.0; a 255 byte is never tested; nothing torn leaves the changed byte 0 and no
// flag; per-particle factors 1.5 and 2.5 give 2.0.
TEST_F(MotionClothTearing, GridCriterion) {
  struct Case {
    const char* name;
    f32 x1;
    bool perParticle, alreadyTorn, tears;
  };
  for (const Case& c :
       {Case{"survives at 1.99", 1.99f, false, false, false}, Case{"tears at 2.0", 2.0f, false, false, true},
        Case{"255 is never tested", 5.0f, false, true, false},
        Case{"per-particle survives at 1.99", 1.99f, true, false, false},
        Case{"per-particle tears at 2.0", 2.0f, true, false, true}}) {
    Square s(c.perParticle);
    ASSERT_NE(nullptr, s.cloth.m_EdgeTable) << c.name;
    // Particle 1 moves right; only the horizontal pair (0, 1) is stretched that far.
    s.cloth.m_Vertices.data[1].x = c.x1;
    s.cloth.m_Vertices.data[3].x = 1.0f;
    s.table(0).bytes[3] = kTorn;                     // (1, 3) out of the way
    s.table(1).bytes[0] = s.table(1).bytes[1] = 40;  // 5.0: the diagonals hold
    if (c.alreadyTorn) s.table(0).bytes[0] = kTorn;
    if (c.perParticle) {
      auto& factors = s.cloth.m_Coefficients->m_Tables[Motion::ClothParticleCoefficients::kTearFactor];
      factors.scale = 0.5f;
      factors.bytes[0] = 3;  // 1.5
      factors.bytes[1] = 5;  // 2.5
      factors.bytes[2] = factors.bytes[3] = 4;
      s.cloth.m_Settings.m_TearFactor = 100.0f;  // not used
    }
    s.cloth.m_EdgeTable->m_Changed = 7;
    s.Tear();
    EXPECT_EQ(c.tears || c.alreadyTorn ? kTorn : 8, s.table(0).bytes[0]) << c.name;
    EXPECT_EQ(c.tears ? 1 : 0, s.cloth.m_EdgeTable->m_Changed) << c.name;
    EXPECT_EQ(c.tears ? 1 : 0, s.flags()[0]) << c.name;  // cell (0, 0)'s first triangle
    if (!c.tears) {
      EXPECT_EQ(0, s.flags()[1]) << c.name;
    }
  }
}

// On a 2 x 2 grid tearing the diagonal tears the anti-diagonal and flags both triangles.
TEST_F(MotionClothTearing, GridDiagonalTearsBoth) {
  Square s;
  s.table(1).bytes[0] = 4;  // 0.5: the diagonal, at sqrt 2, is past twice that
  s.Tear();
  EXPECT_EQ(kTorn, s.table(1).bytes[0]);
  EXPECT_EQ(kTorn, s.table(1).bytes[1]);
  EXPECT_EQ(1, s.flags()[0]);
  EXPECT_EQ(1, s.flags()[1]);
  EXPECT_EQ(8, s.table(0).bytes[0]);  // the sides hold
}

// A particle that leaves the kill box becomes (0, 0, 0, -1) and every pair of groups 0
// and 1 that uses it tears in the same pass.
TEST_F(MotionClothTearing, GridKillPass) {
  Square s;
  s.cloth.m_Vertices.data[3] = {20, 1, 0, 0};
  s.cloth.m_BoundsDirty = 1;
  s.Tear();
  const Motion::Vector4& p = s.cloth.m_Vertices.data[3];
  EXPECT_EQ(0.0f, p.x);
  EXPECT_EQ(-1.0f, p.w);
  EXPECT_EQ(kTorn, s.table(0).bytes[3]);   // (1, 3)
  EXPECT_EQ(kTorn, s.table(0).bytes[16]);  // (2, 3)
  EXPECT_EQ(kTorn, s.table(1).bytes[0]);   // (0, 3)
  EXPECT_EQ(kTorn, s.table(1).bytes[1]);
  EXPECT_EQ(8, s.table(0).bytes[0]);  // (0, 1) holds
  EXPECT_EQ(1, s.cloth.m_EdgeTable->m_Changed);
}

// The edge set: Reserve (256) gives 256 entries and 128 buckets; the 257th insert
// doubles both; every edge is found again.
TEST_F(MotionClothTearing, EdgeSetGrowth) {
  Motion::TearEdgeSet set;
  ASSERT_TRUE(set.Reserve(256));
  EXPECT_EQ(256u, set.capacity);
  EXPECT_EQ(128u, set.bucketCount);
  for (u32 i = 0; i < 256; ++i) ASSERT_GE(set.Insert(Motion::EdgeKey(i, i + 1), 0), 0);
  EXPECT_EQ(256u, set.capacity);
  ASSERT_GE(set.Insert(Motion::EdgeKey(1000, 1001), 1), 0);
  EXPECT_EQ(512u, set.capacity);
  EXPECT_EQ(256u, set.bucketCount);
  for (u32 i = 0; i < 256; ++i) EXPECT_GE(set.Find(Motion::EdgeKey(i + 1, i)), 0) << i;
  EXPECT_LT(set.Find(Motion::EdgeKey(5, 7)), 0);
}

// The pool: a claimed set is not handed out again until it is given back; sets keep
// their room between passes.
TEST_F(MotionClothTearing, EdgeSetPoolClaims) {
  ASSERT_NE(nullptr, Motion::g_EdgeSetPool);
  Motion::TearEdgeSet* first = Motion::g_EdgeSetPool->Acquire();
  Motion::TearEdgeSet* second = Motion::g_EdgeSetPool->Acquire();
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  EXPECT_NE(first, second);
  EXPECT_EQ(256u, first->capacity);
  Motion::g_EdgeSetPool->Release(first);
  EXPECT_EQ(first, Motion::g_EdgeSetPool->Acquire());
  Motion::g_EdgeSetPool->Release(first);
  Motion::g_EdgeSetPool->Release(second);
}

// A square of two triangles, (0, 1, 2) and (1, 3, 2), sharing the edge (1, 2): its
// sides in group 0, the diagonal in group 1, the edge map naming the triangles of each
// edge. Tearing the diagonal flags both triangles; the torn cloth's ray source leaves
// them out.
TEST_F(MotionClothTearing, TriangleListSpreadsToTheTriangles) {
  TriangleListCloth cloth(4, 2, 4, 1, 0, TearFlags(false), nullptr, 0);
  ASSERT_TRUE(cloth.IsComplete());
  ASSERT_NE(nullptr, cloth.m_EdgeTable);
  const u16 triangles[6] = {0, 1, 2, 1, 3, 2};
  std::memcpy(cloth.m_Triangles.data, triangles, sizeof(triangles));
  for (u32 i = 0; i < 4; ++i) cloth.m_Vertices.data[i] = {static_cast<f32>(i % 2), static_cast<f32>(i / 2), 0, 0};
  const u32 sides[4][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}};
  auto& tables = cloth.m_Tables;
  for (u32 k = 0; k < 4; ++k) {
    tables.m_PairLists[0].pairs[k] = sides[k][0] | sides[k][1] << 16;
    tables.m_Tables[0].bytes[k] = 8;
  }
  tables.m_Tables[0].scale = tables.m_Tables[1].scale = 0.125f;
  tables.m_PairLists[1].pairs[0] = 1 | 2 << 16;
  tables.m_Tables[1].bytes[0] = 4;  // 0.5: sqrt 2 is past twice that
  auto& edges = cloth.m_EdgeTable->m_Edges;
  edges.Insert(Motion::EdgeKey(1, 2), 0 | 1 << 16);
  edges.Insert(Motion::EdgeKey(0, 1), 0 | 0xFFFFu << 16);
  edges.Insert(Motion::EdgeKey(2, 0), 0 | 0xFFFFu << 16);
  edges.Insert(Motion::EdgeKey(1, 3), 1 | 0xFFFFu << 16);
  edges.Insert(Motion::EdgeKey(3, 2), 1 | 0xFFFFu << 16);

  // Nothing stretched: nothing changes, changed byte 0.
  tables.m_Tables[1].bytes[0] = 12;
  Motion::TriangleListClothSolver solver;
  solver.Begin(&cloth);
  solver.Tear();
  EXPECT_EQ(0, cloth.m_EdgeTable->m_Changed);
  EXPECT_EQ(0, cloth.m_EdgeTable->m_TriangleFlags.data[0]);
  tables.m_Tables[1].bytes[0] = 4;
  solver.Tear();
  solver.End();
  EXPECT_EQ(1, cloth.m_EdgeTable->m_Changed);
  EXPECT_EQ(kTorn, tables.m_Tables[1].bytes[0]);
  EXPECT_EQ(1, cloth.m_EdgeTable->m_TriangleFlags.data[0]);
  EXPECT_EQ(1, cloth.m_EdgeTable->m_TriangleFlags.data[1]);
  for (u32 k = 0; k < 4; ++k) EXPECT_EQ(8, tables.m_Tables[0].bytes[k]) << k;  // the sides hold

  // The ray source: torn triangles in a skipped group.
  const Motion::ClothCollidable* source = cloth.Collidable();
  ASSERT_TRUE(source->hasSkipTable);
  u32 a, b, c;
  EXPECT_NE(0, source->skipTable[source->GetTriangle(0, &a, &b, &c)]);
  cloth.m_EdgeTable->m_TriangleFlags.data[1] = 0;
  EXPECT_EQ(0, source->skipTable[source->GetTriangle(1, &a, &b, &c)]);
}

}  // namespace
