// The COLOR_ script library: packed 32-bit colours (red in bits 0-7, green 8-15, blue
// 16-23, alpha 24-31) made, taken apart and blended. Each function is a registry pair:
// the native declared here and the stack adapter built from it (ColorPairs).
#pragma once

#include "keel/core/types.h"

struct ScriptFunctionRecord;

// The low byte of red, green and blue in their places; alpha shifted up whole.
u32 COLOR_SetRGBA(s64 red, s64 green, s64 blue, s64 alpha);
s64 COLOR_GetRed(u32 colour);
s64 COLOR_GetGreen(u32 colour);
s64 COLOR_GetBlue(u32 colour);
s64 COLOR_GetAlpha(u32 colour);
// t clamped to [0, 1], then mth::ColorBlendPacked: a up to 0.02, b from 0.98.
u32 COLOR_Blend(u32 a, u32 b, f32 t);
u32 COLOR_White();  // 0xFFFFFFFF
u32 COLOR_Black();  // 0xFF000000

// The library's pairs (owner 0, the script type) by ascending number.
const ScriptFunctionRecord* ColorPairs(u32* count);
