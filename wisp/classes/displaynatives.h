// The natives that connect script objects to what a display object shows: Transform (set
// 1106, a clip's matrix and colour transform as flash.geom objects), ColorTransform (1105,
// a record of 16.16 values), Color (700, a target clip's colour offsets and multipliers),
// Button (105), Boolean (107) and the value conversions of set 3. Used under the player's
// lock, like every native.
#pragma once

#include "keel/core/types.h"
#include "wisp/core/colortransform.h"

namespace Wisp {

class NativeTable;

// The record of a ColorTransform object: 16.16 values, multipliers 65536 = 1.0, offsets
// 65536 = one colour step.
struct ColorTransformData {
  s32 redMultiplier, redOffset, greenMultiplier, greenOffset, blueMultiplier, blueOffset, alphaMultiplier, alphaOffset;

  void Reset();
  // Multipliers to 8.8 and offsets to whole steps, each held to the display's 16-bit range.
  ColorTransform ToDisplay() const;
  // This transform applied after second's: full 16.16 products, sums held to 32 bits.
  void Concat(const ColorTransformData& second);
};
static_assert(sizeof(ColorTransformData) == 32, "eight 16.16 values");

// The script object kinds of these classes.
constexpr u32 kBooleanKind = 5;
constexpr u32 kColorTransformKind = 0x20;
constexpr u32 kTransformKind = 31;

// Binds the sets 3, 105, 107, 700, 1105 and 1106.
void BindDisplayNatives(NativeTable& table);

// A double to a 32-bit integer: NaN 0, held to the range (never the undefined cast).
s32 SaturateToInt32(double value);

}  // namespace Wisp
