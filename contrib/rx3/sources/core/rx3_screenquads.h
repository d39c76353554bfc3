// Quads over screen rectangles and the whole target. Each binds the device's quad
// declaration and stream, uploads three vertex constants at the device's quad register
// (texture-coordinate rectangle, position rectangle less the half-pixel offset, depth) and
// draws the two-triangle strip. Rectangles are fractions of the bound target.
// Threads: the drawing thread.
#pragma once

#include "keel/core/types.h"

struct RX3_Rect {
  f32 left, top, right, bottom;
};

void RX3_DrawRectQuad(const RX3_Rect& rectangle);
void RX3_DrawScreenRect(f32 left, f32 top, f32 right, f32 bottom);
// Texture coordinates (s0, t0)-(s1, t1) over the rectangle, at the depth given.
void RX3_DrawTexturedRect(f32 left, f32 top, f32 right, f32 bottom, f32 s0, f32 t0, f32 s1, f32 t1, f32 depth);
// The quad stream with the device's own full-target constants.
void RX3_DrawFullScreenQuad();
// A function called right before each quad of these helpers is drawn (null: none), so
// that a caller can look at the state the quad draws with.
using RX3_ScreenQuadObserver = void (*)(void* user);
void RX3_SetScreenQuadObserver(RX3_ScreenQuadObserver observer, void* user);
