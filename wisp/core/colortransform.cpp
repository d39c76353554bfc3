/*
 * Combines colour transforms and applies them to colour words in 8.8 fixed point. The flags act as
 * a shortcut: 0 lets Concat, Append and ApplyToColour skip the arithmetic, so ComputeFlags has to
 * run after a change to the channels.
 */
#include "wisp/core/colortransform.h"

namespace Wisp {

void ColorTransform::ComputeFlags() {
  u32 f = 0;
  for (const ColorChannel& c : channels) {
    if (c.multiplier != 256) f |= kScaled;
    if (c.add != 0) f |= kAdded;
  }
  flags = f;
}

void ColorTransform::Concat(const ColorTransform& outer, const ColorTransform& inner, ColorTransform& out) {
  if (!outer.flags) {
    out = inner;
    return;
  }
  ColorTransform result;
  for (u32 i = 0; i < 4; ++i) {
    const s32 m = outer.channels[i].multiplier;
    // An outer multiplier of 128 with add 10 over an inner add of 20 gives the add (128 * 20 >> 8)
    // + 10 = 20.
    result.channels[i].multiplier = static_cast<s16>((m * inner.channels[i].multiplier) >> 8);
    result.channels[i].add = static_cast<s16>(((m * inner.channels[i].add) >> 8) + outer.channels[i].add);
  }
  result.ComputeFlags();
  out = result;
}

void ColorTransform::Append(const ColorTransform& inner) {
  if (!inner.flags) return;
  if (!flags) {
    *this = inner;
    return;
  }
  for (u32 i = 0; i < 4; ++i) {
    ColorChannel& c = channels[i];
    // The add term comes first because it needs the multiplier before the next line changes it.
    c.add = static_cast<s16>(c.add + ((c.multiplier * inner.channels[i].add) >> 8));
    c.multiplier = static_cast<s16>((c.multiplier * inner.channels[i].multiplier) >> 8);
  }
  ComputeFlags();
}

bool ColorTransform::Equals(const ColorTransform& other) const {
  if (flags != other.flags) return false;
  for (u32 i = 0; i < 4; ++i) {
    if (channels[i].multiplier != other.channels[i].multiplier || channels[i].add != other.channels[i].add)
      return false;
  }
  return true;
}

void DisplayTransform::ClearCache() {
  dirty |= kMatrixDirty | kColorDirty;
  cache = Cache();
}

u32 ColorTransform::ApplyToColour(u32 colour) const {
  if (IsIdentity()) return colour;
  u32 out = 0;
  for (u32 i = 0; i < 4; ++i) {
    const s32 c = static_cast<s32>((colour >> (8 * i)) & 0xFF);
    // 200 at multiplier 128 with add -120 gives 100 - 120 = -20, which is held to 0.
    const s32 v = ((c * channels[i].multiplier) >> 8) + channels[i].add;
    out |= static_cast<u32>(v < 0 ? 0 : v > 255 ? 255 : v) << (8 * i);
  }
  return out;
}

}  // namespace Wisp
