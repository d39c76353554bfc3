#include "wisp/core/bitmapsurface.h"

namespace Wisp {
namespace {

// 0xAARRGGBB as the surface stores it: red and blue exchanged.
u32 SurfaceWord(u32 colour) { return (colour & 0xFF00FF00u) | ((colour >> 16) & 0xFF) | ((colour & 0xFF) << 16); }

s32 Clamp(s32 v, s32 lo, s32 hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

void BitmapSurface::Init(void* owner, void* pixels, s32 width, s32 height, s32 stride, bool refuseLock) {
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  m_Bounds = {0, width, 0, height};
  m_Owner = owner;
  m_Pixels = static_cast<u8*>(pixels);
  m_LockCount = pixels ? 1 : 0;
  m_Width = width;
  m_Height = height;
  m_ClipX = m_ClipY = 0;
  m_Stride = stride;
  m_BytesPerPixel = 4;
  m_RefuseLock = refuseLock ? 1 : 0;
  m_GivenBuffer = pixels ? 1 : 0;
  m_Spare = 0;
}

bool BitmapSurface::Lock() {
  if (m_RefuseLock) return false;
  if (m_LockCount++ == 0 && !m_GivenBuffer) m_Pixels = nullptr;
  return m_Pixels != nullptr;
}

void BitmapSurface::Unlock() {
  if (m_LockCount <= 0) return;
  if (--m_LockCount == 0 && !m_GivenBuffer) m_Pixels = nullptr;
}

u32 BitmapSurface::PixelAt(s32 x, s32 y) const {
  if (!m_Pixels || x < 0 || y < 0 || x >= m_Width || y >= m_Height) return 0;
  return Row(y)[x];
}

void BitmapSurface::FillRect(const SurfaceRect& rect, u32 colour) {
  const s32 left = rect.left > 0 ? rect.left : 0, right = rect.right < m_Width ? rect.right : m_Width;
  const s32 top = rect.top > 0 ? rect.top : 0, bottom = rect.bottom < m_Height ? rect.bottom : m_Height;
  if (!m_Pixels || left >= right || top >= bottom) return;
  const u32 word = SurfaceWord(colour);
  for (s32 y = top; y < bottom; ++y) {
    u32* row = Row(y);
    for (s32 x = left; x < right; ++x) row[x] = word;
  }
}

void BitmapSurface::HLine(s32 x0, s32 x1, s32 y, u32 colour) {
  if (!m_Pixels || y < 0 || y >= m_Height || x1 < x0 || !m_Width) return;
  x0 = Clamp(x0, 0, m_Width - 1);
  x1 = Clamp(x1, 0, m_Width - 1);
  const u32 word = SurfaceWord(colour);
  u32* row = Row(y);
  for (s32 x = x0; x <= x1; ++x) row[x] = word;
}

void BitmapSurface::VLine(s32 y0, s32 y1, s32 x, u32 colour) {
  if (!m_Pixels || x < 0 || x >= m_Width || y1 < y0 || !m_Height) return;
  y0 = Clamp(y0, 0, m_Height - 1);
  y1 = Clamp(y1, 0, m_Height - 1);
  const u32 word = SurfaceWord(colour);
  for (s32 y = y0; y <= y1; ++y) Row(y)[x] = word;
}

void BitmapSurface::Plot(s32 x, s32 y, u32 word) {
  if (x >= 0 && y >= 0 && m_ClipX < x && x < m_Width && m_ClipY < y && y < m_Height) Row(y)[x] = word;
}

void BitmapSurface::Line(s32 x0, s32 y0, s32 x1, s32 y1, u32 colour) {
  if (!m_Pixels) return;
  if (x0 == x1) {
    VLine(y0 < y1 ? y0 : y1, y0 < y1 ? y1 : y0, x0, colour);
    return;
  }
  if (x1 < x0) {
    const s32 tx = x0, ty = y0;
    x0 = x1, y0 = y1, x1 = tx, y1 = ty;
  }
  const u32 word = SurfaceWord(colour);
  const s64 dx = s64(x1) - x0, dy = s64(y1) - y0;
  auto rowAt = [&](s64 j) { return y0 + (j * dy) / dx; };
  // Only columns strictly inside the clip can receive points; start the walk at the first.
  s64 first = s64(m_ClipX) + 1 - x0, last = s64(m_Width) - 1 - x0;
  if (first < 0) first = 0;
  if (s64(x0) + first < 0) first = -s64(x0);
  if (last > dx) last = dx;
  s64 previous = first ? rowAt(first - 1) : y0;
  const s64 lowRow = s64(m_ClipY) + 1 > 0 ? s64(m_ClipY) + 1 : 0, highRow = s64(m_Height) - 1;
  for (s64 j = first; j <= last; ++j) {
    const s64 target = rowAt(j);
    const s32 x = static_cast<s32>(x0 + j);
    if (target == previous) {
      Plot(x, static_cast<s32>(target), word);
      continue;
    }
    // The rows after the previous one up to the target, clipped to the surface.
    s64 from = target > previous ? previous + 1 : target, to = target > previous ? target : previous - 1;
    if (from < lowRow) from = lowRow;
    if (to > highRow) to = highRow;
    for (s64 y = from; y <= to; ++y) Row(static_cast<s32>(y))[x] = word;
    previous = target;
  }
}

}  // namespace Wisp
