/*
 * Turns a list of gradient stops into a texture. GetTextureSize picks a size that fits the stops,
 * and FillTexture checks the caller's buffer, copies the stops into a GradientDescription and has
 * the renderer write the pixels.
 */
#include "wisp/port/gradientrecord.h"

#include "wisp/port/hostapi.h"
#include "wisp/render/gradientfill.h"

namespace Wisp {
namespace {

constexpr u32 kMaxSide = 4096;
constexpr u32 kMaxTextureWidth = 1024;

// Gives 1 for 0 and stops at 0x80000000, where another shift would reach 0 and never end.
u32 PowerOfTwoAtLeast(u32 v) {
  u32 p = 1;
  while (p < v && p < 0x80000000u) p <<= 1;
  return p;
}

bool IsPowerOfTwo(u32 v) { return v && !(v & (v - 1)); }

}  // namespace

void GradientRecord::Init() {
  for (u8& r : ratios) r = 0;
  for (auto& c : colors) c[0] = c[1] = c[2] = c[3] = 0;
  stopCount = 0;
  kind = kLinear;
}

void GradientRecord::GetTextureSize(u32& width, u32& height) const {
  const u32 n = stopCount < 16 ? stopCount : 16;
  float steepest = 0.0f;
  s32 narrowest = 256;
  for (u32 i = 1; i < n; ++i) {
    const s32 d = s32(ratios[i]) - s32(ratios[i - 1]);
    // Stops at the same or a falling ratio have no slope, and skipping them keeps the division
    // below away from zero.
    if (d <= 0) continue;
    s32 widest = 0;
    for (u32 b = 0; b < 4; ++b) {
      const s32 diff = s32(colors[i][b]) - s32(colors[i - 1][b]);
      const s32 magnitude = diff < 0 ? -diff : diff;
      if (magnitude > widest) widest = magnitude;
    }
    const float s = float(widest) / float(d);
    if (s > steepest) steepest = s;
    if (d < narrowest) narrowest = d;
  }
  // Two stops at 0 and 255 from black to white have slope 1.0 and take the other branch: 2048 /
  // 255 gives 8, 16 * 2 gives 32, so the width is 32.
  if (n <= 1 || steepest < 1.0f) {
    width = PowerOfTwoAtLeast(8 * n);
  } else {
    const u32 c = PowerOfTwoAtLeast(static_cast<u32>(2048 / narrowest));
    const u32 r = PowerOfTwoAtLeast(16 * n);
    width = c > r ? c : r;
  }
  if (kind != kLinear) width *= 2;
  if (width > kMaxTextureWidth) width = kMaxTextureWidth;
  height = kind != kLinear ? width : 1;
}

void GradientRecord::FillTexture(s32& result, void* pixels, u32 width, u32 height, u32 layout) const {
  // Stays the answer unless the fill succeeds at the end.
  result = kInvalidArgument;
  const u32 minHeight = kind == kLinear ? 1 : 2;
  if (!pixels || width <= 1 || height < minHeight || width > kMaxSide || height > kMaxSide) return;
  if (!IsPowerOfTwo(width) || !IsPowerOfTwo(height) || layout > 2) return;
  GradientDescription texture{};
  texture.stopCount = static_cast<u8>(stopCount < 16 ? stopCount : 16);
  for (u32 i = 0; i < texture.stopCount; ++i) {
    texture.ratios[i] = ratios[i];
    for (u32 b = 0; b < 4; ++b) texture.colors[i][b] = colors[i][b];
  }
  // Kinds beyond kFocalRadial are folded into 3.
  texture.kind = static_cast<u8>(kind <= kFocalRadial ? kind : 3);
  if (FillGradientTexture(texture, static_cast<u32*>(pixels), width, height, layout)) result = 0;
}

}  // namespace Wisp
