/*
 * Turns a wind description into an animated ocean height grid and its sideways displacement.
 * Building a plan fills the tables that do not depend on time: an amplitude and a frequency for
 * each wave, the transform factors and the wave directions. Each evolution then turns the waves to
 * time t, derives the displacement from the height spectrum and transforms the grids in place. A
 * plan must be built before it is evolved, and grids hold pairs of floats, real part first.
 */
#include "contrib/rx3/sources/water/rx3_oceanspectrum.h"

#include <cmath>

#include "engine/base/math/tables.h"
#include "engine/base/memory/allocator.h"
#include "keel/math/uniformrandomgenerator.h"

namespace {

constexpr f32 kOceanSpectrumIndexScale = 162.97466f;  // 1024 / 2π
constexpr f32 kOceanSpectrumGravity = 9.81f;

// The 1024-entry table index of a phase: trunc(x) AND 1023. Very large phases are reduced with
// a truncating remainder first, which keeps the same answer without an out-of-range conversion.
inline u32 OceanSpectrumPhaseIndex(f32 x) {
  // The negated test also catches NaN, which becomes 0 as infinity does. A negative phase wraps
  // backwards: −1.5 truncates to −1, and −1 & 1023 = 1023.
  if (!(std::fabs(x) < 1.0e9f)) x = std::isfinite(x) ? static_cast<f32>(std::fmod(static_cast<f64>(x), 1024.0)) : 0.0f;
  return static_cast<u32>(static_cast<s32>(x)) & 1023u;
}

// Reverses the low n bits of the element order of a strided run of 2^n complex values.
void OceanSpectrumBitReverse(f32* data, u32 n, u32 stride) {
  const u32 size = 1u << n;
  // j counts upwards with its bits reversed: for n = 3, i = 1, 2, 3 gives j = 4, 2, 6. Swapping
  // only where i < j exchanges a pair once, as a second swap would undo the first.
  for (u32 i = 1, j = 0; i < size; ++i) {
    u32 bit = size >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j |= bit;
    if (i < j) {
      f32* a = data + 2 * i * stride;
      f32* b = data + 2 * j * stride;
      const f32 re = a[0], im = a[1];
      a[0] = b[0], a[1] = b[1];
      b[0] = re, b[1] = im;
    }
  }
}

// One in-place radix-2 transform over a strided run of 2^n complex values.
void OceanSpectrumTransform1D(f32* data, u32 n, u32 stride, const f32* twiddles) {
  OceanSpectrumBitReverse(data, n, stride);
  const u32 size = 1u << n;
  const f32* table = twiddles;
  // The table holds span pairs for each pass, one pass after another, so it advances by 2 × span
  // floats. b is written before a because both need the old a. The result is not divided by the
  // size.
  for (u32 span = 1; span < size; span <<= 1) {
    for (u32 start = 0; start < size; start += 2 * span) {
      for (u32 k = 0; k < span; ++k) {
        f32* a = data + 2 * (start + k) * stride;
        f32* b = data + 2 * (start + k + span) * stride;
        const f32 wr = table[2 * k], wi = table[2 * k + 1];
        const f32 tr = b[0] * wr - b[1] * wi;
        const f32 ti = b[0] * wi + b[1] * wr;
        b[0] = a[0] - tr, b[1] = a[1] - ti;
        a[0] += tr, a[1] += ti;
      }
    }
    table += 2 * span;
  }
}

}  // namespace

// Writes the layout the transform walks through: 1, 2, 4 and so on pairs, each group cutting half
// a turn into span steps. For n = 3 that is 7 pairs, which fit the 8 allocated.
void RX3_OceanFillTwiddles(f32* twiddles, u32 n) {
  for (u32 span = 1; span < (1u << n); span <<= 1) {
    for (u32 k = 0; k < span; ++k) {
      const f64 angle = 3.14159265358979323846 * static_cast<f64>(k) / static_cast<f64>(span);
      twiddles[2 * k] = static_cast<f32>(std::cos(angle));
      twiddles[2 * k + 1] = static_cast<f32>(std::sin(angle));
    }
    twiddles += 2 * span;
  }
}

// Building calls this first, so a plan must be initialised before its first build, and a timeScale
// set beforehand goes back to its default.
void RX3_OceanFreeSpectrumPlan(RX3_OceanSpectrumPlan* plan) {
  mem::AllocatorFree(plan->spectrum);
  mem::AllocatorFree(plan->waveVectors);
  mem::AllocatorFree(plan->heightTwiddles);
  mem::AllocatorFree(plan->displacementTwiddles);
  *plan = RX3_OceanSpectrumPlan{};
}

bool RX3_OceanBuildSpectrumPlan(RX3_OceanSpectrumPlan* plan, u32 N, u32 M, const RX3_OceanSpectrumShape& shape) {
  RX3_OceanFreeSpectrumPlan(plan);
  // Refused sizes leave an empty plan, since the old tables are already gone. The displacement
  // grid is cut from the height grid, so M may not exceed N.
  if (N > 10 || M > N) return false;
  mth::InitTables();  // the evolution reads the sine table
  const u32 side = 1u << N;
  const u32 count = side * side;
  const u32 displacementSide = 1u << M;
  plan->spectrum = static_cast<RX3_OceanSpectrumEntry*>(mem::AllocatorAlloc(count * 8, 16));
  plan->heightTwiddles = static_cast<f32*>(mem::AllocatorAlloc(side * 8, 16));
  if (M != 0) {
    plan->waveVectors = static_cast<f32*>(mem::AllocatorAlloc(displacementSide * displacementSide * 8, 16));
    plan->displacementTwiddles = static_cast<f32*>(mem::AllocatorAlloc(displacementSide * 8, 16));
  }
  if (!plan->spectrum || !plan->heightTwiddles || (M != 0 && (!plan->waveVectors || !plan->displacementTwiddles))) {
    RX3_OceanFreeSpectrumPlan(plan);
    return false;
  }
  plan->N = N;
  plan->M = M;
  plan->spectrumCount = count;
  // Centres the small grid in the large one: N = 7 and M = 6 give (128 − 64) / 2 = 32.
  plan->offset = (side - displacementSide) / 2;
  RX3_OceanFillTwiddles(plan->heightTwiddles, N);
  if (M != 0) RX3_OceanFillTwiddles(plan->displacementTwiddles, M);

  // Element (r, c) holds wave vector ((c − side/2), (r − side/2)) × 2π / patch size: the
  // checkerboard of the transform puts frequency 0 at the grid's centre.
  const f32 patch = shape.patchSize > 0.0f ? shape.patchSize : 1.0f;
  const f32 unit = 6.2831853f / patch;
  f32 windLength = std::sqrt(shape.windX * shape.windX + shape.windY * shape.windY);
  const f32 windX = windLength > 0.0f ? shape.windX / windLength : 1.0f;
  const f32 windY = windLength > 0.0f ? shape.windY / windLength : 0.0f;
  const f32 largest = shape.windSpeed * shape.windSpeed / kOceanSpectrumGravity;
  const f32 smallest = largest / 1000.0f;
  Keel::ZigguratGenerator random;
  random.Seed(shape.seed ? shape.seed : 1);
  for (u32 r = 0; r < side; ++r) {
    for (u32 c = 0; c < side; ++c) {
      const f32 kx = (static_cast<f32>(c) - static_cast<f32>(side / 2)) * unit;
      const f32 ky = (static_cast<f32>(r) - static_cast<f32>(side / 2)) * unit;
      const f32 k2 = kx * kx + ky * ky;
      f32 amplitude = 0.0f;
      f32 frequency = 0.0f;
      // Drawn for the centre cell too, where it goes unused because a wave vector of 0 would
      // divide by zero. Each cell thus takes one draw and keeps its place in the sequence.
      const f32 draw = random.DrawNormal();
      if (k2 > 0.0f) {
        const f32 k = std::sqrt(k2);
        const f32 along = (kx * windX + ky * windY) / k;
        f32 spectrum = largest > 0.0f ? std::exp(-1.0f / (k2 * largest * largest)) / (k2 * k2) : 0.0f;
        // Waves running across the wind vanish, while those with it and against it count equally;
        // the exponential damps the very short ones.
        spectrum *= along * along * std::exp(-k2 * smallest * smallest);
        amplitude = shape.amplitude * draw * std::sqrt(spectrum * 0.5f);
        frequency = std::sqrt(kOceanSpectrumGravity * k) / plan->timeScale;
      }
      plan->spectrum[r * side + c] = {amplitude, frequency};
    }
  }
  if (M != 0) {
    for (u32 r = 0; r < displacementSide; ++r) {
      for (u32 c = 0; c < displacementSide; ++c) {
        f32* k = plan->waveVectors + 2 * (r * displacementSide + c);
        const f32 kx = (static_cast<f32>(plan->offset + c) - static_cast<f32>(side / 2)) * unit;
        const f32 ky = (static_cast<f32>(plan->offset + r) - static_cast<f32>(side / 2)) * unit;
        const f32 length = std::sqrt(kx * kx + ky * ky);
        // Unit directions: the displacement is the height's gradient direction, not its slope.
        k[0] = length > 0.0f ? kx / length : 0.0f;
        k[1] = length > 0.0f ? ky / length : 0.0f;
      }
    }
  }
  return true;
}

// Changes the sign where r + c is odd, so row 0 starts at column 1 and row 1 at column 0. This
// makes up for frequency 0 lying at the centre of the input.
void OceanCheckerboardNegate(f32* grid, u32 n) {
  const u32 side = 1u << n;
  for (u32 r = 0; r < side; ++r) {
    f32* row = grid + 2 * r * side;
    for (u32 c = (r & 1) ? 0 : 1; c < side; c += 2) {
      row[2 * c] = -row[2 * c];
      row[2 * c + 1] = -row[2 * c + 1];
    }
  }
}

void OceanFFT2D(f32* grid, u32 n, const f32* twiddles) {
  const u32 side = 1u << n;
  if (n != 0) {
    for (u32 r = 0; r < side; ++r) OceanSpectrumTransform1D(grid + 2 * r * side, n, 1, twiddles);
    for (u32 c = 0; c < side; ++c) OceanSpectrumTransform1D(grid + 2 * c, n, side, twiddles);
  }
  OceanCheckerboardNegate(grid, n);
}

// Multiplies each value by i and by its direction: with kx = 1, (3, 4) becomes (−4, 3), a quarter
// turn ahead of the height.
void OceanDisplacementRow(f32* outX, f32* outY, u32 count, const f32* waveVectors, const f32* source) {
  for (u32 i = 0; i < count; ++i) {
    const f32 hr = source[2 * i], hi = source[2 * i + 1];
    const f32 kx = waveVectors[2 * i], ky = waveVectors[2 * i + 1];
    outX[2 * i] = -kx * hi;
    outX[2 * i + 1] = kx * hr;
    outY[2 * i] = -ky * hi;
    outY[2 * i + 1] = ky * hr;
  }
}

void OceanBuildDisplacement(const RX3_OceanSpectrumPlan& plan, const f32* height, f32* displacementX,
                            f32* displacementY) {
  const u32 side = 1u << plan.M;
  // Starts at element (offset, offset) of the height spectrum; later steps move by whole rows of
  // 2^N, strideA after an even row and strideB after an odd one.
  const f32* source = height + 2 * ((static_cast<size_t>(plan.offset) << plan.N) + plan.offset);
  for (u32 r = 0; r < side; ++r) {
    OceanDisplacementRow(displacementX + 2 * r * side, displacementY + 2 * r * side, side,
                         plan.waveVectors + 2 * r * side, source);
    source += 2 * (static_cast<size_t>((r & 1) ? plan.strideB : plan.strideA) << plan.N);
  }
  if ((plan.N - plan.M) & 1) {
    OceanCheckerboardNegate(displacementX, plan.M);
    OceanCheckerboardNegate(displacementY, plan.M);
  }
}

void OceanEvolveAndTransform(const RX3_OceanSpectrumPlan& plan, f32* height, f32* displacementX,
                             f32* displacementY, f32 t) {
  // Turns radians into table steps, so a quarter turn is 256. The frequencies were divided by
  // timeScale when built, and multiplying it back cancels that while it is unchanged.
  const f32 scale = t * kOceanSpectrumIndexScale * plan.timeScale;
  for (u32 j = 0; j < plan.spectrumCount; ++j) {
    const RX3_OceanSpectrumEntry& entry = plan.spectrum[j];
    const u32 i = OceanSpectrumPhaseIndex(scale * entry.frequency);
    height[2 * j] = mth::SineTable[(i + 256) & 1023] * entry.amplitude;
    height[2 * j + 1] = mth::SineTable[i] * entry.amplitude;
  }
  // Must run before the height transform, which overwrites the spectrum the displacement is read
  // from. A null grid or M = 0 leaves only the height.
  if (displacementX && displacementY && plan.M != 0) {
    OceanBuildDisplacement(plan, height, displacementX, displacementY);
    OceanFFT2D(displacementX, plan.M, plan.displacementTwiddles);
    OceanFFT2D(displacementY, plan.M, plan.displacementTwiddles);
  }
  OceanFFT2D(height, plan.N, plan.heightTwiddles);
}
