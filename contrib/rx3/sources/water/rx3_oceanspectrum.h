// The water's wave spectrum and its transform. Every frame the spectrum entries (amplitude,
// angular frequency) are turned into complex heights at the current time through the
// 1024-entry sine table, optionally into two horizontal-displacement spectra (i·kx·h and
// i·ky·h), and brought to the spatial domain by an in-place radix-2 2D FFT whose last step
// negates every element with odd row + column (the checkerboard that centres the grid).
// Grids are row-major interleaved (real, imaginary) f32. Nothing here allocates per frame.
// Threads: whichever thread owns the plan; the sine table is read only.
#pragma once

#include "keel/core/types.h"

// One spectrum entry: the real part carries the amplitude, the imaginary part the angular frequency.
struct RX3_OceanSpectrumEntry {
  f32 amplitude;
  f32 frequency;
};

// The plan of one water simulation. N is log2 of the height grid's side, M log2 of the
// displacement grids' side (0: no displacement). Displacement row r reads the height grid
// from row o + (sum of the strides taken so far), column o; strides a and b alternate.
// Twiddle tables hold, for each butterfly span s = 1, 2, 4 ..., the s factors
// e^(+2πi·k/(2s)), k = 0 .. s−1 (2^n − 1 complex pairs in all).
struct RX3_OceanSpectrumPlan {
  u32 N = 0;
  u32 M = 0;
  u32 spectrumCount = 0;
  RX3_OceanSpectrumEntry* spectrum = nullptr;  // 2^(2N) entries
  f32* waveVectors = nullptr;                  // (kx, ky) per displacement element, 2 × 2^(2M) f32
  u32 offset = 0;
  u32 strideA = 1;
  u32 strideB = 1;
  f32* heightTwiddles = nullptr;        // 2 × (2^N − 1) f32
  f32* displacementTwiddles = nullptr;  // 2 × (2^M − 1) f32
  f32 timeScale = 10000.0f;             // g: phase index = trunc(t × 162.97466 × g × ω) AND 1023
};

// The spectrum's shape for RX3_OceanBuildSpectrumPlan: a wind-driven spectrum over a square
// patch of the given world size. Amplitudes follow the directional wind spectrum with a
// deterministic pseudo-random spread from the seed; frequencies follow deep-water waves
// (ω = sqrt(9.81·|k|)), divided by the time scale so that phases advance in seconds.
struct RX3_OceanSpectrumShape {
  f32 patchSize = 64.0f;
  f32 windX = 1.0f;
  f32 windY = 0.0f;
  f32 windSpeed = 10.0f;
  f32 amplitude = 1.0f;
  u32 seed = 1;
};

// Builds the plan's tables (N at most 10, M at most N; false and an empty plan otherwise or
// when memory runs out). The displacement window is the centred 2^M × 2^M block of the
// height spectrum with strides 1.
bool RX3_OceanBuildSpectrumPlan(RX3_OceanSpectrumPlan* plan, u32 N, u32 M, const RX3_OceanSpectrumShape& shape);
// Frees the plan's tables and empties it.
void RX3_OceanFreeSpectrumPlan(RX3_OceanSpectrumPlan* plan);
// Fills a twiddle table for a 2^n transform (layout above); 2 × (2^n − 1) floats.
void RX3_OceanFillTwiddles(f32* twiddles, u32 n);

// The frame's computation: evolve the spectrum to time t into height, then the displacement
// spectra and their transforms when both grids are given and M is not 0, then the height transform.
void OceanEvolveAndTransform(const RX3_OceanSpectrumPlan& plan, f32* height, f32* displacementX,
                             f32* displacementY, f32 t);
// The two displacement spectra from the evolved height spectrum.
void OceanBuildDisplacement(const RX3_OceanSpectrumPlan& plan, const f32* height, f32* displacementX,
                            f32* displacementY);
// One row: count elements of X = i·kx·h and Y = i·ky·h from the source row and its wave vectors.
void OceanDisplacementRow(f32* outX, f32* outY, u32 count, const f32* waveVectors, const f32* source);
// In-place transform of a 2^n × 2^n grid with the twiddle table, checkerboard included.
void OceanFFT2D(f32* grid, u32 n, const f32* twiddles);
// Negates the elements of a 2^n × 2^n grid whose row + column is odd.
void OceanCheckerboardNegate(f32* grid, u32 n);

// The piece of the water renderer that names the transform: the same routines.
inline void OceanSpectrumTransform(const RX3_OceanSpectrumPlan& plan, f32* height, f32* displacementX,
                                   f32* displacementY, f32 t) {
  OceanEvolveAndTransform(plan, height, displacementX, displacementY, t);
}
