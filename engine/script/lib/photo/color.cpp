/*
 * Packs, splits and blends colours without keeping any state, and lists these natives in the table
 * from which registration takes its pointer and count.
 */
#include "engine/script/lib/photo/color.h"

#include "engine/base/math/color.h"
#include "engine/script/scriptadapter.h"

// The cast to u32 wraps, so the masks keep the low byte: 511 and -1 both give 255. Alpha needs no
// mask, since the shift by 24 drops its higher bits. 20, 2, 3, 0x7F give 0x7F030214.
u32 COLOR_SetRGBA(s64 red, s64 green, s64 blue, s64 alpha) {
  return (static_cast<u32>(red) & 0xFFu) | (static_cast<u32>(green) & 0xFFu) << 8 |
         (static_cast<u32>(blue) & 0xFFu) << 16 | static_cast<u32>(alpha) << 24;
}

s64 COLOR_GetRed(u32 colour) { return colour & 0xFFu; }
s64 COLOR_GetGreen(u32 colour) { return (colour >> 8) & 0xFFu; }
s64 COLOR_GetBlue(u32 colour) { return (colour >> 16) & 0xFFu; }
s64 COLOR_GetAlpha(u32 colour) { return colour >> 24; }

u32 COLOR_Blend(u32 a, u32 b, f32 t) {
  if (t < 0.0f) t = 0.0f;
  if (t > 1.0f) t = 1.0f;
  return mth::ColorBlendPacked(a, b, t);
}

u32 COLOR_White() { return 0xFFFFFFFFu; }
u32 COLOR_Black() { return 0xFF000000u; }

#define COLOR_PAIR(number, native) ScriptFunctionPair<&native>(number, ScriptRegistry::kOwnerScript, #native)

const ScriptFunctionRecord* ColorPairs(u32* count) {
  // Static, so the records outlive the call.
  static const ScriptFunctionRecord kPairs[] = {
      COLOR_PAIR(7200, COLOR_SetRGBA), COLOR_PAIR(7201, COLOR_GetRed),  COLOR_PAIR(7202, COLOR_GetGreen),
      COLOR_PAIR(7203, COLOR_GetBlue), COLOR_PAIR(7204, COLOR_GetAlpha), COLOR_PAIR(7205, COLOR_Blend),
      COLOR_PAIR(7206, COLOR_White),   COLOR_PAIR(7207, COLOR_Black),
  };
  return ScriptPairTable(kPairs, count);
}

#undef COLOR_PAIR
