// Visual level-of-detail: the level a visual picks by distance moves by a global offset.
#pragma once

#include "keel/core/types.h"

// Added to every visual's distance level; 0 at start.
extern u8 RX3_VisualLodOffset;

// The level a visual with levelCount levels draws: the distance level raised by the
// offset, then lowered to the last level that exists (0 without levels).
u32 RX3_ApplyVisualLodOffset(u32 distanceLevel, u32 levelCount);
