/*
 * Defines the shared frame counter and render-flag masks; wrapping skips the stale stamp 0.
 */
#include "engine/grd/grd_rendererwords.h"

u32 RX3_FrameCounter = 1;

RX3_RenderFlagMaskSet RX3_RenderFlagMasks = {0x4000, 0x1000000, 4, 8};

u32 RX3_AdvanceFrameCounter() {
  if (++RX3_FrameCounter == 0) RX3_FrameCounter = 1;
  return RX3_FrameCounter;
}
