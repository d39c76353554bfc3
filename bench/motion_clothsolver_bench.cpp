// 100 steps of a 64 x 64 grid cloth on the processor solver (the integration and four
// rounds of the structural, shear and bending groups, BM_MotionClothSolverSteps) beside a
// plain scalar solver of the same constraints (BM_ClothScalarSolverSteps: the same walk
// of the same rest tables, one constraint at a time with exact lengths) in one run. Each
// round starts both from the same flat, top-pinned sheet.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "motion/cloth/cpusolver.h"
#include "motion/cloth/gridcloth.h"
#include "motion/runtime/motion.h"

namespace {

// Runs the same hanging sheet through the library's solver and through a scalar reference, each
// for a fixed number of steps. A step integrates every particle once, then goes through the three
// constraint groups in turn for several rounds. The fixture owns the start pose and writes the
// rest tables that both sides read; the library works in the cloth's own arrays, whereas the
// reference copies the start pose into local ones.
bool SolverLibraryRunning() {
  static const bool running =
      Motion::ModuleCount() != 0 || (Motion::SetWorkerThreads(0, nullptr), Motion::Initialize() == 0);
  return running;
}

constexpr u32 kSide = 64;
constexpr u32 kSteps = 100;
constexpr u32 kRounds = 4;
constexpr f32 kDt = 1.0f / 60.0f;
constexpr f32 kSpacing = 0.1f;

struct SolverFixture {
  Motion::GridCloth* cloth = nullptr;
  std::vector<Motion::Vector4> start;

  SolverFixture() {
    Motion::ClothFeatureFlags flags{};
    flags[0] = flags[1] = flags[2] = 1;
    flags[7] = 1;
    cloth = new Motion::GridCloth(kSide, kSide, flags, 0, 0, nullptr, 0);
    for (u32 i = 0; i < kSide * kSide; ++i)
      cloth->m_Vertices.data[i] = {kSpacing * (i % kSide), -kSpacing * (i / kSide), 0.0f, i < kSide ? -1.0f : 0.0f};
    start.assign(cloth->m_Vertices.data, cloth->m_Vertices.data + kSide * kSide);
    // Rest lengths of the sheet as made: 1, sqrt 2 and 2 spacings, the seams missing.
    const u8 rests[3] = {100, 141, 200};
    for (u32 g = 0; g < 3; ++g) {
      Motion::QuantizedTable& table = cloth->m_Tables.m_Tables[g];
      // One byte step is 0.001, so the bytes 100, 141 and 200 stand for 0.1, 0.141 and 0.2.
      table.scale = kSpacing / 100.0f;
      table.magic = 1.0f;
      // Bending links skip one particle; the other two groups link direct neighbours.
      const u32 step = g == 2 ? 2 : 1;
      for (u32 r = 0; r < kSide; ++r)
        for (u32 c = 0; c < kSide; ++c) {
          // Each particle owns two bytes: the link across and the link down, or, for the shear
          // group, the two diagonals of its cell.
          u8* at = table.bytes + 2 * (r * kSide + c);
          const bool across = c + step < kSide, down = r + step < kSide;
          // 255 marks a link that would leave the sheet. For bending at column 62, 62 + 2 is not
          // below 64, so the byte is 255. Both diagonals need a column to the right and a row
          // below.
          at[0] = (g == 1 ? across && down : across) ? rests[g] : 255;
          at[1] = (g == 1 ? across && down : down) ? rests[g] : 255;
        }
    }
  }
  // Current and previous positions are set alike, so the sheet starts at rest; a difference
  // between them would act as a starting velocity.
  void Reset() {
    std::memcpy(static_cast<void*>(cloth->m_Vertices.data), start.data(), 16u * start.size());
    std::memcpy(static_cast<void*>(cloth->m_PreviousVertices.data), start.data(), 16u * start.size());
  }
};

SolverFixture& SharedSolverFixture() {
  static SolverFixture fixture;
  return fixture;
}

void BM_MotionClothSolverSteps(benchmark::State& state) {
  if (!SolverLibraryRunning()) {
    state.SkipWithError("the physics library did not start");
    return;
  }
  SolverFixture& f = SharedSolverFixture();
  Motion::GridClothSolver solver;
  for (auto _ : state) {
    f.Reset();
    solver.Begin(f.cloth);
    for (u32 step = 0; step < kSteps; ++step) {
      solver.Integrate(kDt);
      // The group order 0, 1, 2 within each round matches the reference, as later groups work on
      // positions already moved by earlier ones.
      for (u32 round = 0; round < kRounds; ++round)
        for (u32 op = 0; op < 3; ++op) solver.SolveConstraints(op);
    }
    solver.End();
    benchmark::DoNotOptimize(f.cloth->m_Vertices.data[kSide * kSide - 1].z);
  }
  state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_MotionClothSolverSteps)->Unit(benchmark::kMillisecond);

// The reference: Verlet with the step cut to the maximum speed, then each group's pairs
// one at a time in the kernels' order, exact square roots and divisions.
struct ScalarParticle {
  f32 x, y, z, w;
};

void ScalarPair(ScalarParticle& a, ScalarParticle& b, f32 rest, f32 s, f32 lo, f32 hi) {
  const f32 dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
  const f32 length = std::sqrt(dx * dx + dy * dy + dz * dz);
  // Coinciding particles give no direction to move in and would divide by zero, so they are left
  // alone; a NaN length leaves here too.
  if (!(length > 0.0f)) return;
  f32 f = s * (length - rest) / length;
  f = f < hi ? f : hi;
  f = f > lo ? f : lo;
  const bool freeA = a.w >= 0.0f, freeB = b.w >= 0.0f;
  // With one end pinned, the free end takes the whole correction. With both pinned the share is 1
  // but neither branch below uses it.
  const f32 share = freeA && freeB ? 0.5f : 1.0f;
  if (freeA) {
    a.x += share * f * dx;
    a.y += share * f * dy;
    a.z += share * f * dz;
  }
  if (freeB) {
    b.x -= share * f * dx;
    b.y -= share * f * dy;
    b.z -= share * f * dz;
  }
}

void BM_ClothScalarSolverSteps(benchmark::State& state) {
  if (!SolverLibraryRunning()) {
    state.SkipWithError("the physics library did not start");
    return;
  }
  SolverFixture& f = SharedSolverFixture();
  const Motion::ClothSimulationSettings& settings = f.cloth->m_Settings;
  std::vector<ScalarParticle> x(kSide * kSide), p(kSide * kSide);
  for (auto _ : state) {
    for (u32 i = 0; i < kSide * kSide; ++i) x[i] = p[i] = {f.start[i].x, f.start[i].y, f.start[i].z, f.start[i].w};
    // The most a particle may travel in one step: the maximum speed times the step time.
    const f32 limit = settings.m_MaxSpeed * kDt;
    for (u32 step = 0; step < kSteps; ++step) {
      for (u32 i = 0; i < kSide * kSide; ++i) {
        const ScalarParticle old = x[i];
        if (old.w >= 0.0f) {
          const f32 c = 1.0f - settings.m_Damping;
          // The last displacement stands in for velocity, and the damping factor scales the
          // gravity term along with it.
          f32 sx = c * (old.x - p[i].x + settings.m_Gravity[0] * kDt * kDt);
          f32 sy = c * (old.y - p[i].y + settings.m_Gravity[1] * kDt * kDt);
          f32 sz = c * (old.z - p[i].z + settings.m_Gravity[2] * kDt * kDt);
          const f32 length = std::sqrt(sx * sx + sy * sy + sz * sz);
          if (length > limit) {
            // Scaling all three components alike shortens the step but keeps its direction.
            sx *= limit / length;
            sy *= limit / length;
            sz *= limit / length;
          }
          x[i] = {old.x + sx, old.y + sy, old.z + sz, old.w};
        }
        // Done for pinned particles as well, and only after the step above has used the older
        // value of p.
        p[i] = old;
      }
      for (u32 round = 0; round < kRounds; ++round)
        for (u32 g = 0; g < 3; ++g) {
          const Motion::QuantizedTable& table = f.cloth->m_Tables.m_Tables[g];
          const u32 step2 = g == 2 ? 2 : 1;
          for (u32 r = 0; r < kSide; ++r)
            for (u32 c = 0; c < kSide; ++c)
              for (u32 half = 0; half < 2; ++half) {
                // Pairs are corrected in place, so each one sees the moves of those before it;
                // changing the walk order changes the result.
                const u8 byte = table.bytes[2 * (r * kSide + c) + half];
                if (byte == 255) continue;
                // The wrap keeps indices in range. The fixture marks every link that would wrap
                // with 255, and the test above has already skipped those.
                const u32 right = (c + step2) % kSide, below = (r + step2) % kSide;
                // At row 1, column 2 of the structural group, a is 66 and b is 67 across or 130
                // down.
                u32 a = r * kSide + c, b = half ? below * kSide + c : r * kSide + right;
                if (g == 1) {
                  // The shear group takes the cell's two diagonals instead: from row 1, column 2
                  // these are 66 to 131 and 67 to 130.
                  a = half ? r * kSide + right : r * kSide + c;
                  b = half ? below * kSide + c : below * kSide + right;
                }
                ScalarPair(x[a], x[b], byte * table.scale + table.offset, settings.m_Stiffness[g],
                           settings.m_MinCorrection[g], settings.m_MaxCorrection[g]);
              }
        }
    }
    benchmark::DoNotOptimize(x[kSide * kSide - 1].z);
  }
  state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_ClothScalarSolverSteps)->Unit(benchmark::kMillisecond);

}  // namespace
