#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "motion/cloth/cpusolver.h"
#include "motion/cloth/gridcloth.h"
#include "motion/cloth/trianglelistcloth.h"
#include "motion/runtime/tests/countingallocator.h"

namespace {

using Motion::ClothConstraintTables;
using Motion::ClothFeatureFlags;
using Motion::GridCloth;
using Motion::TriangleListCloth;
using Motion::Vector4;

class MotionClothBinary : public RunningMotionLibrary {};

ClothFeatureFlags Groups() {
  ClothFeatureFlags flags{};
  flags[0] = flags[1] = flags[2] = 1;
  flags[7] = 1;
  return flags;
}

// A pair list of one group: two particles, rest 1 (byte 10 x 0.1), its range set.
struct PairCloth {
  PairCloth(u32 pairs, u32 particles = 2) : cloth(particles, 0, pairs, 0, 0, Groups(), nullptr, 0) {
    table().scale = 0.1f;
    table().magic = 100.0f;
  }
  Motion::QuantizedTable& table() { return cloth.m_Tables.m_Tables[0]; }
  Motion::ClothPairList& list() { return cloth.m_Tables.m_PairLists[0]; }
  void Solve() {
    Motion::TriangleListClothSolver solver;
    solver.Begin(&cloth);
    solver.SolveConstraints(0);
    solver.End();
  }
  TriangleListCloth cloth;
};

// The correction rule, grouped (solver count 8) and one at a time (solver count 0).
TEST_F(MotionClothBinary, OnePair) {
  struct Case {
    const char* name;
    f32 secondW, lo, hi, apart;
    f32 first, second;  // x of both after the pass
  };
  const Case cases[] = {
      {"two free particles meet halfway", 0, -2, 2, 2, 0.5f, 1.5f},
      {"a driven partner leaves the correction to the other", -1, -2, 2, 2, 1.0f, 2.0f},
      {"range [0, 2] leaves a compressed pair", 0, 0, 2, 0.5f, 0.0f, 0.5f},
      {"range [-2, 0] pushes a compressed pair apart", 0, -2, 0, 0.5f, -0.25f, 0.75f},
  };
  for (u32 solverCount : {8u, 0u}) {
    for (const Case& c : cases) {
      PairCloth p(8, 16);
      p.cloth.m_Settings.m_MinCorrection[0] = c.lo;
      p.cloth.m_Settings.m_MaxCorrection[0] = c.hi;
      p.list().solverCount = solverCount;
      for (u32 k = 0; k < 8; ++k) {
        p.list().pairs[k] = (2 * k) | (2 * k + 1) << 16;
        p.table().bytes[k] = k == 0 ? 10 : ClothConstraintTables::kTorn;
      }
      p.cloth.m_Vertices.data[0] = {0, 0, 0, 0};
      p.cloth.m_Vertices.data[1] = {c.apart, 0, 0, c.secondW};
      p.Solve();
      const f32 tolerance = solverCount ? 2e-3f : 1e-6f;
      EXPECT_NEAR(c.first, p.cloth.m_Vertices.data[0].x, tolerance) << c.name << solverCount;
      EXPECT_NEAR(c.second, p.cloth.m_Vertices.data[1].x, tolerance) << c.name << solverCount;
    }
  }
}

// With solver count 0 every pair is solved one after another by the exact single-pair
// correction: pairs that share particles give exactly the sequential result; a torn pair
// and a rest length of 0 do nothing.
TEST_F(MotionClothBinary, SolverCountZeroSolvesOneAtATime) {
  PairCloth p(5, 4);
  const u32 pairs[5][2] = {{0, 1}, {1, 2}, {2, 0}, {3, 0}, {1, 3}};
  const u8 bytes[5] = {10, 12, 8, ClothConstraintTables::kTorn, 0};
  for (u32 k = 0; k < 5; ++k) {
    p.list().pairs[k] = pairs[k][0] | pairs[k][1] << 16;
    p.table().bytes[k] = bytes[k];
  }
  const Vector4 start[4] = {{0, 0, 0, 0}, {2, 0, 0, 0}, {1, 3, 0, 0}, {5, 5, 5, 0}};
  std::vector<Vector4> expected(start, start + 4);
  for (u32 k = 0; k < 3; ++k)
    Motion::CorrectPair(expected[pairs[k][0]], expected[pairs[k][1]], 0.1f * bytes[k], 1.0f, -2.0f, 2.0f);
  for (u32 i = 0; i < 4; ++i) p.cloth.m_Vertices.data[i] = start[i];
  p.Solve();
  for (u32 i = 0; i < 4; ++i)
    for (u32 lane = 0; lane < 4; ++lane) EXPECT_EQ(expected[i][lane], p.cloth.m_Vertices.data[i][lane]) << i;
}

struct Grid {
  Grid(u32 w, u32 h, u32 wrapX = 0, u32 wrapY = 0) : cloth(w, h, Groups(), wrapX, wrapY, nullptr, 0) {
    for (u32 i = 0; i < w * h; ++i)
      cloth.m_Vertices.data[i] = {static_cast<f32>(i % w), -static_cast<f32>(i / w), 0, 0};
    for (u32 g = 0; g < 3; ++g) {
      table(g).scale = 0.1f;
      table(g).magic = 25.0f;
      std::memset(table(g).bytes, ClothConstraintTables::kTorn, 16u * table(g).units);
    }
  }
  Motion::QuantizedTable& table(u32 g) { return cloth.m_Tables.m_Tables[g]; }
  void Solve(u32 group) {
    Motion::GridClothSolver solver;
    solver.Begin(&cloth);
    solver.SolveConstraints(group);
    solver.End();
  }
  GridCloth cloth;
};

// A block whose 16 bytes are all 255 leaves its particles alone, however far from any
// rest length; a rest length of 0 corrects nothing.
TEST_F(MotionClothBinary, TornBlocksAndZeroRestLengthsDoNothing) {
  Grid g(8, 2);
  for (u32 i = 0; i < 16; ++i) g.cloth.m_Vertices.data[i].x *= 7.0f;
  std::vector<Vector4> before(g.cloth.m_Vertices.data, g.cloth.m_Vertices.data + 16);
  g.Solve(0);
  std::memset(g.table(1).bytes, 0, 16u * g.table(1).units);  // rest 0 everywhere
  g.Solve(1);
  for (u32 i = 0; i < 16; ++i)
    for (u32 lane = 0; lane < 4; ++lane) EXPECT_EQ(before[i][lane], g.cloth.m_Vertices.data[i][lane]) << i;
}

// A grid that does not wrap, at rest with 255 in every wrapping pair, stays at rest: the
// last column is never pulled toward the first, nor the last row toward the first.
TEST_F(MotionClothBinary, ANonWrappingGridNeverJoinsItsSeams) {
  Grid g(8, 3);
  const u32 blocks = 1;
  for (u32 r = 0; r < 3; ++r)
    for (u32 c = 0; c < 8; ++c) {
      u8* at = g.table(0).bytes + 16 * (r * blocks) + 2 * c;
      at[0] = c + 1 < 8 ? 10 : ClothConstraintTables::kTorn;
      at[1] = r + 1 < 3 ? 10 : ClothConstraintTables::kTorn;
    }
  std::vector<Vector4> before(g.cloth.m_Vertices.data, g.cloth.m_Vertices.data + 24);
  g.Solve(0);
  for (u32 i = 0; i < 24; ++i)
    for (u32 lane = 0; lane < 3; ++lane)  // at rest but for the length estimate's last bits
      EXPECT_NEAR(before[i][lane], g.cloth.m_Vertices.data[i][lane], 1e-3f) << i;
}

// Width 16 is two blocks a row, 32 table bytes a row: the byte at 18 is row 0, column 9's
// first pair (columns 9 and 10).
TEST_F(MotionClothBinary, AWidthOf16IsTwoBlocksARow) {
  Grid g(16, 2);
  EXPECT_GE(16u * g.table(0).units, 64u);
  g.table(0).bytes[18] = 5;  // rest 0.5 between particles 1 apart
  g.Solve(0);
  EXPECT_NEAR(9.25f, g.cloth.m_Vertices.data[9].x, 2e-3f);
  EXPECT_NEAR(9.75f, g.cloth.m_Vertices.data[10].x, 2e-3f);
  EXPECT_EQ(8.0f, g.cloth.m_Vertices.data[8].x);
  EXPECT_EQ(11.0f, g.cloth.m_Vertices.data[11].x);
}

// The reference: the same walk and grouping (a block's constraints four at a time, the
// four factors from the positions before them) in double precision with exact lengths.
void ReferenceGrid(std::vector<double>& x, u32 w, u32 h, u32 group, const Motion::QuantizedTable& table, double s,
                   double lo, double hi) {
  const u32 blocks = (w + 7) / 8, step = group == 2 ? 2 : 1;
  for (u32 r = 0; r < h; ++r)
    for (u32 b = 0; b < blocks; ++b)
      for (u32 q = 0; q < 4; ++q) {
        u32 first[4], second[4];
        double rest[4], delta[4][3];
        bool active[4];
        for (u32 k = 0; k < 4; ++k) {
          const u32 c = 8 * b + 2 * q + k / 2;
          active[k] = false;
          if (c >= w) continue;
          const u32 right = (c + step) % w, below = (r + step) % h;
          if (group == 1) {
            first[k] = k % 2 ? r * w + right : r * w + c;
            second[k] = k % 2 ? below * w + c : below * w + right;
          } else {
            first[k] = r * w + c;
            second[k] = k % 2 ? below * w + c : r * w + right;
          }
          const u8 byte = table.bytes[16 * (r * blocks + b) + 2 * (c - 8 * b) + k % 2];
          rest[k] = byte * static_cast<double>(table.scale);
          active[k] = byte != 255 && rest[k] > 0;
          if (!active[k]) continue;
          double d[3], square = 0;
          for (u32 a = 0; a < 3; ++a) {
            d[a] = x[4 * second[k] + a] - x[4 * first[k] + a];
            square += d[a] * d[a];
          }
          const double length = std::sqrt(square);
          const double f = std::max(lo, std::min(hi, s * (length - rest[k]) / length));
          for (u32 a = 0; a < 3; ++a) delta[k][a] = f * d[a];
        }
        for (u32 k = 0; k < 4; ++k) {
          if (!active[k]) continue;
          const bool fa = x[4 * first[k] + 3] >= 0, fb = x[4 * second[k] + 3] >= 0;
          const double share = fa && fb ? 0.5 : 1.0;
          for (u32 a = 0; a < 3; ++a) {
            if (fa) x[4 * first[k] + a] += share * delta[k][a];
            if (fb) x[4 * second[k] + a] -= share * delta[k][a];
          }
        }
      }
}

// Property: the grid kernels match the reference within 1e-4 on random grids (widths that
// are and are not multiples of 8, wraps, torn and driven particles), every group.
TEST_F(MotionClothBinary, GridKernelsMatchTheReference) {
  std::mt19937 random(11);
  std::uniform_real_distribution<f32> jitter(-0.01f, 0.01f);
  const u32 sizes[][4] = {{8, 4, 0, 0}, {5, 3, 0, 0}, {11, 6, 1, 0}, {16, 5, 1, 1}, {13, 7, 0, 1}};
  for (const auto& size : sizes) {
    const u32 w = size[0], h = size[1];
    Grid g(w, h, size[2], size[3]);
    const f32 spacing = 0.05f;
    for (u32 i = 0; i < w * h; ++i)
      g.cloth.m_Vertices.data[i] = {spacing * (i % w) + jitter(random), -spacing * (i / w) + jitter(random),
                                    jitter(random), random() % 9 == 0 ? -1.0f : 0.0f};
    for (u32 group = 0; group < 3; ++group) {
      auto& table = g.table(group);
      table.scale = 0.001f;
      table.magic = 1.0f;
      for (u32 i = 0; i < 16u * table.units; ++i) table.bytes[i] = random() % 7 == 0 ? 255 : 30 + random() % 100;
      g.cloth.m_Settings.m_Stiffness[group] = 0.8f;
      std::vector<double> expected;
      for (u32 i = 0; i < w * h; ++i)
        for (u32 lane = 0; lane < 4; ++lane) expected.push_back(g.cloth.m_Vertices.data[i][lane]);
      ReferenceGrid(expected, w, h, group, table, 0.8, g.cloth.m_Settings.m_MinCorrection[group],
                    g.cloth.m_Settings.m_MaxCorrection[group]);
      g.Solve(group);
      for (u32 i = 0; i < w * h; ++i)
        for (u32 lane = 0; lane < 4; ++lane)
          ASSERT_NEAR(expected[4 * i + lane], g.cloth.m_Vertices.data[i][lane], 1e-4)
              << w << " x " << h << " group " << group << " particle " << i << " lane " << lane;
    }
  }
}

// Property: the pair-list kernel matches pairs solved one after another in double
// precision within 1e-4: the first V pairs in conflict-free blocks of eight, the rest
// random.
TEST_F(MotionClothBinary, PairKernelMatchesTheReference) {
  std::mt19937 random(5);
  std::uniform_real_distribution<f32> place(-0.2f, 0.2f);
  for (u32 solverCount : {0u, 16u, 21u}) {
    const u32 particles = 40, n = 30;
    PairCloth p(n, particles);
    p.table().scale = 0.002f;
    p.table().magic = 0.45f;
    p.list().solverCount = solverCount;
    std::vector<u32> order(particles);
    for (u32 k = 0; k < n; ++k) {
      if (k % 8 == 0) {
        std::iota(order.begin(), order.end(), 0u);
        std::shuffle(order.begin(), order.end(), random);
      }
      const u32 a = k < solverCount / 8 * 8 ? order[2 * (k % 8)] : random() % particles;
      const u32 b = k < solverCount / 8 * 8 ? order[2 * (k % 8) + 1] : (a + 1 + random() % (particles - 1)) % particles;
      p.list().pairs[k] = a | b << 16;
      p.table().bytes[k] = random() % 6 == 0 ? 255 : 20 + random() % 200;
    }
    std::vector<double> x;
    for (u32 i = 0; i < particles; ++i) {
      p.cloth.m_Vertices.data[i] = {place(random), place(random), place(random), random() % 8 == 0 ? -1.0f : 0.0f};
      for (u32 lane = 0; lane < 4; ++lane) x.push_back(p.cloth.m_Vertices.data[i][lane]);
    }
    for (u32 k = 0; k < n; ++k) {
      const u8 byte = p.table().bytes[k];
      const double rest = byte * static_cast<double>(p.table().scale);
      if (byte == 255 || !(rest < p.table().magic)) continue;
      const u32 a = p.list().pairs[k] & 0xFFFF, b = p.list().pairs[k] >> 16;
      double d[3], square = 0;
      for (u32 lane = 0; lane < 3; ++lane) {
        d[lane] = x[4 * b + lane] - x[4 * a + lane];
        square += d[lane] * d[lane];
      }
      const double length = std::max(std::sqrt(square), 1e-10);
      const double f = std::max(-2.0, std::min(2.0, (length - rest) / length));
      const bool fa = x[4 * a + 3] >= 0, fb = x[4 * b + 3] >= 0;
      const double share = fa && fb ? 0.5 : 1.0;
      for (u32 lane = 0; lane < 3; ++lane) {
        if (fa) x[4 * a + lane] += share * f * d[lane];
        if (fb) x[4 * b + lane] -= share * f * d[lane];
      }
    }
    p.Solve();
    for (u32 i = 0; i < particles; ++i)
      for (u32 lane = 0; lane < 4; ++lane)
        ASSERT_NEAR(x[4 * i + lane], p.cloth.m_Vertices.data[i][lane], 1e-4) << solverCount << " particle " << i;
  }
}

}  // namespace
