/*
 * Checks the ocean's spectrum code against results worked out another way: the in-place transform
 * against a direct Fourier sum, the time evolution against sine-table lookups, and the
 * displacement grids against single products of wave vector and height. Complex grids are
 * row-major f32 arrays with real and imaginary parts side by side, so a side of S takes 2·S²
 * values. A small fixture points a plan at its own arrays, while the last test has one built and
 * watches the global allocator during a frame.
 */
#include "contrib/rx3/sources/water/rx3_oceanspectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "engine/base/math/tables.h"
#include "engine/base/memory/allocatorinterface.h"
#include "engine/base/memory/globalservices.h"

namespace {

using OceanSpectrumComplex = std::complex<f64>;

// The plain sum: out(u, v) = Σ x(r, c) · w^(u·r + v·c) with the table's own factor
// w = e^(+2πi/side), then the checkerboard.
std::vector<f32> OceanSpectrumReferenceDFT(const std::vector<f32>& grid, u32 n) {
  const u32 side = 1u << n;
  std::vector<f32> out(grid.size());
  for (u32 u = 0; u < side; ++u) {
    for (u32 v = 0; v < side; ++v) {
      OceanSpectrumComplex sum = 0.0;
      for (u32 r = 0; r < side; ++r)
        for (u32 c = 0; c < side; ++c) {
          // w^side is 1, so the exponent can be cut to its remainder before the division, which
          // keeps the angle below 2π. On a side of 4, u = v = r = c = 3 gives 18 % 4 = 2, an angle
          // of π.
          const f64 angle = 2.0 * 3.14159265358979323846 * static_cast<f64>((u * r + v * c) % side) / side;
          sum += OceanSpectrumComplex(grid[2 * (r * side + c)], grid[2 * (r * side + c) + 1]) *
                 OceanSpectrumComplex(std::cos(angle), std::sin(angle));
        }
      if ((u + v) & 1) sum = -sum;
      out[2 * (u * side + v)] = static_cast<f32>(sum.real());
      out[2 * (u * side + v) + 1] = static_cast<f32>(sum.imag());
    }
  }
  return out;
}

TEST(RX3OceanSpectrum, FFTMatchesThePlainSumForEverySize) {
  std::mt19937 engine(7);
  std::uniform_real_distribution<f32> value(-1.0f, 1.0f);
  for (u32 n = 1; n <= 5; ++n) {
    const u32 side = 1u << n;
    std::vector<f32> twiddles(2 * side);
    RX3_OceanFillTwiddles(twiddles.data(), n);
    std::vector<f32> grid(2 * side * side);
    for (f32& x : grid) x = value(engine);
    // The reference is taken first because OceanFFT2D overwrites the grid it reads.
    const std::vector<f32> expected = OceanSpectrumReferenceDFT(grid, n);
    OceanFFT2D(grid.data(), n, twiddles.data());
    f64 error = 0.0, norm = 0.0;
    for (size_t i = 0; i < grid.size(); ++i) {
      error += (grid[i] - expected[i]) * static_cast<f64>(grid[i] - expected[i]);
      norm += expected[i] * static_cast<f64>(expected[i]);
    }
    // The bound is on the error relative to the size of the expected output, so one limit serves
    // sides from 2 to 32 although the sums grow with the side.
    EXPECT_LT(std::sqrt(error / norm), 1e-4) << "n = " << n;
  }
}

TEST(RX3OceanSpectrum, CheckerboardOfOnes) {
  f32 grid[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  OceanCheckerboardNegate(grid, 1);
  const f32 expected[8] = {1, 1, -1, -1, -1, -1, 1, 1};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(grid[i], expected[i]) << i;
}

// A hand-made plan: N = 2 and M = 1 (N − M odd), offset 1, alternating strides 1 and 2.
struct OceanSpectrumFixture {
  RX3_OceanSpectrumEntry spectrum[16];
  f32 waveVectors[8] = {0.5f, -1.0f, 2.0f, 0.25f, -0.75f, 1.5f, 1.0f, 3.0f};
  f32 heightTwiddles[8];
  f32 displacementTwiddles[2];
  RX3_OceanSpectrumPlan plan;

  OceanSpectrumFixture() {
    mth::InitTables();
    // Amplitudes run from 0.25 to 4.0 without repeats, so an entry read from the wrong place
    // changes the result.
    for (u32 j = 0; j < 16; ++j) spectrum[j] = {0.25f * static_cast<f32>(j + 1), 0.0137f * static_cast<f32>(j)};
    RX3_OceanFillTwiddles(heightTwiddles, 2);
    RX3_OceanFillTwiddles(displacementTwiddles, 1);
    plan.N = 2;
    plan.M = 1;
    plan.spectrumCount = 16;
    plan.spectrum = spectrum;
    plan.waveVectors = waveVectors;
    // The 2 × 2 displacement window starts at row 1, column 1 of the 4 × 4 height grid, which
    // centres it: (4 − 2) / 2 = 1.
    plan.offset = 1;
    plan.strideA = 1;
    plan.strideB = 2;
    plan.heightTwiddles = heightTwiddles;
    plan.displacementTwiddles = displacementTwiddles;
  }
};

TEST(RX3OceanSpectrum, EvolutionReadsTheTableAtTheTruncatedIndex) {
  OceanSpectrumFixture fixture;
  for (const f32 t : {0.0f, 0.37f, 2.5f, -1.25f}) {
    std::vector<f32> height(32), untransformed(32);
    // The evolved values are the transform's input: undo nothing, compare through the transform.
    for (u32 j = 0; j < 16; ++j) {
      const f32 x = t * 162.97466f * fixture.plan.timeScale * fixture.spectrum[j].frequency;
      // The cast cuts towards zero and the mask then wraps negative steps: x = −3.7 becomes −3,
      // and −3 & 1023 is 1021. Rounding down instead would read entry 1020.
      const u32 i = static_cast<u32>(static_cast<s32>(x)) & 1023u;
      // 256 steps are a quarter of the 1024-step circle, so this reads the cosine from the sine
      // table.
      untransformed[2 * j] = mth::SineTable[(i + 256) & 1023] * fixture.spectrum[j].amplitude;
      untransformed[2 * j + 1] = mth::SineTable[i] * fixture.spectrum[j].amplitude;
      if (t == 0.0f) {
        EXPECT_EQ(untransformed[2 * j], fixture.spectrum[j].amplitude);
        EXPECT_EQ(untransformed[2 * j + 1], 0.0f);
      }
    }
    OceanFFT2D(untransformed.data(), 2, fixture.heightTwiddles);
    OceanEvolveAndTransform(fixture.plan, height.data(), nullptr, nullptr, t);
    // Both sides take the same table values through the same transform, so the match is exact,
    // without a tolerance.
    EXPECT_EQ(height, untransformed) << "t = " << t;
  }
}

TEST(RX3OceanSpectrum, DisplacementTakesTheWindowWithAlternatingStrides) {
  OceanSpectrumFixture fixture;
  f32 height[32];
  for (u32 i = 0; i < 32; ++i) height[i] = static_cast<f32>(i) * 0.5f - 3.0f;
  f32 x[8], y[8];
  OceanBuildDisplacement(fixture.plan, height, x, y);
  // Rows come from height rows 1 and 2 (stride a = 1 after the first), columns 1 and 2.
  const u32 sources[4] = {5, 6, 9, 10};
  for (u32 e = 0; e < 4; ++e) {
    const f32 hr = height[2 * sources[e]], hi = height[2 * sources[e] + 1];
    const f32 kx = fixture.waveVectors[2 * e], ky = fixture.waveVectors[2 * e + 1];
    const f32 sign = ((e >> 1) + (e & 1)) & 1 ? -1.0f : 1.0f;  // N − M odd: checkerboard
    // Multiplying by i·k turns hr + i·hi into −k·hi + i·k·hr. For e = 1 the source is cell 6 with
    // hr = 3 and hi = 3.5; kx = 2 and sign −1 give x = (7, −6).
    EXPECT_EQ(x[2 * e], sign * -kx * hi) << e;
    EXPECT_EQ(x[2 * e + 1], sign * kx * hr) << e;
    EXPECT_EQ(y[2 * e], sign * -ky * hi) << e;
    EXPECT_EQ(y[2 * e + 1], sign * ky * hr) << e;
  }
  // With N − M even the grids are left as built; the second stride is taken after row 1.
  fixture.plan.N = 3;
  f32 tall[128];
  for (u32 i = 0; i < 128; ++i) tall[i] = static_cast<f32>(i);
  OceanBuildDisplacement(fixture.plan, tall, x, y);
  EXPECT_EQ(x[1], fixture.waveVectors[0] * tall[2 * 9]);       // row 1, column 1 of the 8-wide grid
  EXPECT_EQ(x[2 * 2 + 1], fixture.waveVectors[4] * tall[2 * 17]);  // row 2
}

TEST(RX3OceanSpectrum, DisplacementOnlyWithBothGridsAndALevel) {
  OceanSpectrumFixture fixture;
  f32 height[32], x[8], y[8];
  // 99 marks the grid as untouched: it has to survive a call without the y grid and a call with M
  // = 0.
  for (f32& v : x) v = 99.0f;
  OceanEvolveAndTransform(fixture.plan, height, x, nullptr, 0.5f);
  for (f32 v : x) EXPECT_EQ(v, 99.0f);
  fixture.plan.M = 0;
  OceanEvolveAndTransform(fixture.plan, height, x, y, 0.5f);
  for (f32 v : x) EXPECT_EQ(v, 99.0f);
  fixture.plan.M = 1;
  OceanEvolveAndTransform(fixture.plan, height, x, y, 0.5f);
  EXPECT_NE(x[0], 99.0f);
}

TEST(RX3OceanSpectrum, BuiltPlanRunsAFrameWithoutAllocating) {
  RX3_OceanSpectrumPlan plan;
  ASSERT_TRUE(RX3_OceanBuildSpectrumPlan(&plan, 5, 4, RX3_OceanSpectrumShape{}));
  EXPECT_EQ(plan.spectrumCount, 1024u);
  EXPECT_EQ(plan.offset, 8u);
  EXPECT_EQ(plan.spectrum[16 * 32 + 16].amplitude, 0.0f);  // frequency 0 sits at the centre
  std::vector<f32> height(2 * 1024), x(2 * 256), y(2 * 256);
  mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
  ASSERT_NE(allocator, nullptr);
  // Used bytes show a block that is kept; the peak also shows a temporary one when it lifts the
  // total past the earlier maximum.
  const u64 used = allocator->GetUsedBytes(), peak = allocator->GetPeakBytes();
  OceanSpectrumTransform(plan, height.data(), x.data(), y.data(), 3.0f);
  EXPECT_EQ(allocator->GetUsedBytes(), used);
  EXPECT_EQ(allocator->GetPeakBytes(), peak);
  bool moved = false;
  for (f32 v : height) moved |= v != 0.0f;
  EXPECT_TRUE(moved);
  // A displacement level of 4 above a simulation level of 3 is refused, and the failed call also
  // leaves the earlier plan without its spectrum.
  EXPECT_FALSE(RX3_OceanBuildSpectrumPlan(&plan, 3, 4, RX3_OceanSpectrumShape{}));
  EXPECT_EQ(plan.spectrum, nullptr);
  RX3_OceanFreeSpectrumPlan(&plan);
}

}  // namespace
