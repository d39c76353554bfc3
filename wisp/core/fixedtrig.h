// The player's fixed-point trigonometry and morph interpolation. Angles are degrees with
// b fraction bits (every caller uses 16: 360 degrees is 0x1680000), results 16.16 unless
// asked otherwise. Sine and cosine interpolate a table of 361 quarter-degree sines scaled
// by 2^31; the arctangent sums the series to the ninth power on the ratio of the smaller
// to the larger component.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

struct Matrix;
struct Rect;

// The angle of (x, y) in 16.16 degrees, in (-180, 180]; (0, 0) gives 45.
s32 FixedAtan2(s32 y, s32 x);
// Angles with `angleBits` fraction bits (2 to 22), results with `resultBits` (0 to 30);
// any angle is reduced into one turn first.
s32 FixedCos(s32 angle, u32 angleBits = 16, u32 resultBits = 16);
s32 FixedSin(s32 angle, u32 angleBits = 16, u32 resultBits = 16);

// from + (to - from)·t / 65536 with the rounded 16.16 product, t in 16.16.
// Four 8-bit channels; t at or below 0 gives from, at or above 0x10000 gives to.
void LerpColor(const u8 from[4], const u8 to[4], s32 t, u8 out[4]);
void LerpMatrix(const Matrix& from, const Matrix& to, s32 t, Matrix& out);
// Four 16-bit values with 16-bit wrap-around.
void LerpShort4(const s16 from[4], const s16 to[4], s32 t, s16 out[4]);
void LerpRect(const Rect& from, const Rect& to, s32 t, Rect& out);

extern const u32 kSineTable[361];

}  // namespace Wisp
