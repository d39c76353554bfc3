// Screen-space ambient occlusion: the sampling kernel, the quarter-size rule of its
// targets, and (in rx3_ambientocclusion.cpp) the deferred pipeline's two steps,
// RX3_DeferredPipeline::ComputeAmbientOcclusion and ApplyAmbientOcclusion, which draw with
// "lighting/ambientOcclusion.fx".
//
// The compute rebuilds view-space positions at a quarter of the screen size, gathers the
// occlusion with the 32-entry kernel in two additive draws, blurs it twice, marks its edges,
// then upsamples it into the full-size result with a stencil-guided re-filter of lit edge
// pixels. The apply multiplies the held result into the light buffer and gives it back.
//
// Threads: the kernel is built on the drawing thread under the renderer lock; the builder
// itself is a plain function over the table it is given.
#pragma once

#include "keel/core/types.h"

class RX3_Texture;

// Builds count entries (x, y, 0, 0) of a sampling kernel in the unit disc from a table of
// values in 0..1 read at *cursor (modulo tableSize), the cursor written back past every
// value read. 5 x count candidates are drawn, two values each (x then y, each as 2v - 1);
// a candidate nearer than 0.01 to the origin or beyond 1 is dropped and another is drawn.
// The closest pair (the first found on a tie) is merged into its midpoint until count
// points remain; their mean is subtracted; they are sorted by y, and each half by x.
// False (and every entry zero) when the table cannot give enough candidates: a whole
// sweep of the table without one accepted, so the search stops instead of running on.
bool RX3_BuildAOKernel(f32 (*out)[4], u32 count, const f32* table, u32 tableSize, u32* cursor);

// The quarter size of a screen size: (floor(size x 0.25) + 15) rounded down to a multiple
// of 16, 1 when that comes out 0.
u32 RX3_AOQuarterSize(u32 size);

// The process's kernel of kAOKernelSize entries: built from the engine's random table at
// the quick generator's cursor on the first call (the cursor moves on), the same array on
// every later one.
constexpr u32 kAOKernelSize = 32;
const f32 (*RX3_GetAOKernel())[4];
// Whether the process's kernel is built; forgetting it makes the next use build it again
// (for tests).
bool RX3_HasAOKernel();
void RX3_ForgetAOKernel();
