// Renderer words that the device's records read: the frame counter whose value stamps
// draw packets, render elements and geometry bindings, and the render-flag masks the
// renderer installs at its construction. The renderer advances and installs them; the
// device layer only reads them.
// Threads: written by the renderer's frame thread, read by the thread that draws.
#pragma once

#include "keel/core/types.h"

// The renderer's frame counter: 1 at start, never 0 (0 is the "stale" stamp).
extern u32 RX3_FrameCounter;
// Advances the counter; after 0xFFFFFFFF it continues at 1. Answers the new value.
u32 RX3_AdvanceFrameCounter();

// Element render-flag masks.
struct RX3_RenderFlagMaskSet {
  u32 depthA;        // depth-stencil selection: the pass's second (or fourth) state
  u32 depthB;        // depth-stencil selection: the pass's third (or fourth) state
  u32 cullOn;        // culling on
  u32 cullInverted;  // culling inverted
};
// 0x4000, 0x1000000, 4 and 8 until the renderer installs its own.
extern RX3_RenderFlagMaskSet RX3_RenderFlagMasks;
