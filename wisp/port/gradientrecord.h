// The gradient record the player hands to the host through the platform object's
// gradient source: up to 16 stops and a kind. The host asks it for a texture size, makes
// a texture of that size and has the record fill it (layout 1, ARGB, for the engine).
#pragma once

#include "keel/core/types.h"

namespace Wisp {

struct GradientRecord {
  enum Kind : u32 { kLinear = 0, kRadial = 1, kFocalRadial = 2 };
  static constexpr s32 kInvalidArgument = -12;

  u8 ratios[16];     // 0..255
  u8 colors[16][4];  // R, G, B, A
  u32 stopCount;     // at most 16
  u32 kind;

  // All stops cleared, no stops, linear.
  void Init();
  // Width: a power of two that gives each colour step at least one texel (at most 1024);
  // height 1 for a linear record, else the (doubled) width.
  void GetTextureSize(u32& width, u32& height) const;
  // Fills width × height pixels in a layout (0 RGBA, 1 ARGB, 2 ABGR, high byte first).
  // result is 0, or -12 for no pixels, a side that is not a power of two up to 4096, a
  // width of 1, a radial height of 1, or another layout.
  void FillTexture(s32& result, void* pixels, u32 width, u32 height, u32 layout) const;
};
static_assert(sizeof(GradientRecord) == 88, "ratios, colours, count and kind");

}  // namespace Wisp
