// Packed-colour conversions, blend and lookup tables.
#include "engine/base/math/color.h"

#include <cmath>
#include <cstring>

namespace mth {

// Converts, swaps and blends packed colours with integer and bit arithmetic, and holds two tables
// that stay zero until BuildColorTables has run.
u32 ColorIdentityTable[256];
u32 ColorSteepTable[256];

void ColorFromPacked(f32 out[4], u32 packed) {
  for (int n = 0; n < 4; ++n) out[n] = static_cast<f32>((packed >> (8 * n)) & 0xFF) * 0.003921569f;
}

void ColorToPacked(u32* out, const f32 colour[4]) {
  u32 packed = 0;
  for (int n = 0; n < 4; ++n) {
    f32 c = colour[n];
    u32 byte;
    if (c >= 1.0f)
      byte = 255;
    else if (c <= 0.0f)
      byte = 0;
    else
      byte = static_cast<u32>(std::lround(c * 255.0f));
    packed |= byte << (8 * n);
  }
  *out = packed;
}

u32 ColorSwapRedBlue(u32 packed) {
  return (packed & 0xFF00FF00u) | ((packed & 0xFFu) << 16) | ((packed >> 16) & 0xFFu);
}

u32 ColorBlendPacked(u32 a, u32 b, f32 weight) {
  if (weight >= 0.98f) return b;
  if (weight <= 0.02f) return a;
  // Adding 1.5 * 2^15 leaves weight * 256, rounded, in the low mantissa bits.
  f32 shifted = weight + 49152.0f;
  u32 bits;
  std::memcpy(&bits, &shifted, sizeof(bits));
  u32 f = bits & 0xFF;
  static const u32 kMasks[8] = {0, 0x7F7F7F7F, 0x3F3F3F3F, 0x1F1F1F1F, 0x0F0F0F0F, 0x07070707, 0x03030303, 0x01010101};
  u32 result = 0;
  // Bit 8 - k of the weight picks which colour adds its 1/2^k share; the mask drops bits shifted
  // in from the neighbouring channel. The shares of 255 sum to 127+63+31+15+7+3+1 = 247, so no
  // channel carries into the next.
  for (u32 k = 1; k <= 7; ++k) result += (((f >> (8 - k)) & 1 ? b : a) >> k) & kMasks[k];
  return result;
}

void BuildColorTables() {
  for (u32 i = 0; i < 256; ++i) {
    ColorIdentityTable[i] = i;
    // Three squarings, each scaled back to a byte: 255 becomes 254, 252, then 248.
    u32 a = (i * i) >> 8;
    u32 b = (a * a) >> 8;
    ColorSteepTable[i] = (b * b) >> 8;
  }
}

}  // namespace mth
