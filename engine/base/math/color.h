// Packed colours: four 8-bit channels in one 32-bit word, channel n in bits 8n..8n+7.
#pragma once

#include "keel/core/types.h"

namespace mth {

// Component n = channel n / 255.
void ColorFromPacked(f32 out[4], u32 packed);
// Each component to a byte: 255 at or above 1, 0 at or below 0, else rounded (halves away from zero).
void ColorToPacked(u32* out, const f32 colour[4]);
// Channels 0 and 2 exchanged.
u32 ColorSwapRedBlue(u32 packed);
// Blends all four channels at once with 7 bits of weight; a weight of at least 0.98 gives b, at most 0.02 gives a.
u32 ColorBlendPacked(u32 a, u32 b, f32 weight);

// Lookup tables built once at start-up: the identity, and a steep curve close to 255 * (i / 255)^8.
extern u32 ColorIdentityTable[256];
extern u32 ColorSteepTable[256];
void BuildColorTables();

}  // namespace mth
