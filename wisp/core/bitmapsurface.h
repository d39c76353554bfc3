// A 32-bit pixel buffer that script bitmaps and the drawing code write into: its size,
// row stride, pixel pointer and lock count, with solid rectangle fills and horizontal,
// vertical and general lines, every one clipped to the surface. Colours are given as
// 0xAARRGGBB and stored with red and blue exchanged (0xAABBGGRR as a word). A surface
// over a given buffer stays mapped; one without is mapped by its owner while locked.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

// Pixel rectangle: left and top inside, right and bottom just outside.
struct SurfaceRect {
  s32 left;
  s32 right;
  s32 top;
  s32 bottom;
};

class BitmapSurface {
 public:
  // The lock count and the given-buffer flag are 1 when pixels are given, else 0.
  void Init(void* owner, void* pixels, s32 width, s32 height, s32 stride, bool refuseLock);
  // True when the pixels are mapped afterwards; false at once (count unchanged) for a
  // surface that refuses locks. A first lock of a surface without a given buffer clears
  // the pointer: its owner maps the pixels.
  bool Lock();
  // The last unlock of a surface without a given buffer clears the pointer.
  void Unlock();

  void FillRect(const SurfaceRect& rect, u32 colour);
  // Pixels x0 .. x1 of row y, clamped to the row; nothing for x1 < x0 or a row outside.
  void HLine(s32 x0, s32 x1, s32 y, u32 colour);
  // Pixels y0 .. y1 of column x, clamped to the column.
  void VLine(s32 y0, s32 y1, s32 x, u32 colour);
  // A connected line from (x0, y0) to (x1, y1): one run of rows per column. Points are
  // written only strictly inside the clip origin (so row and column 0 get none at origin 0)
  // and inside the surface. Equal x goes to VLine.
  void Line(s32 x0, s32 y0, s32 x1, s32 y1, u32 colour);

  // Maps the pixels of a surface without a given buffer (its owner, while locked).
  void MapPixels(void* pixels) { m_Pixels = static_cast<u8*>(pixels); }
  void SetClipOrigin(s32 x, s32 y) {
    m_ClipX = x;
    m_ClipY = y;
  }

  const SurfaceRect& Bounds() const { return m_Bounds; }
  void* Owner() const { return m_Owner; }
  void* Pixels() const { return m_Pixels; }
  s32 LockCount() const { return m_LockCount; }
  s32 Width() const { return m_Width; }
  s32 Height() const { return m_Height; }
  s32 Stride() const { return m_Stride; }
  u32 PixelAt(s32 x, s32 y) const;

 private:
  u32* Row(s32 y) const { return reinterpret_cast<u32*>(m_Pixels + s64(y) * m_Stride); }
  void Plot(s32 x, s32 y, u32 word);

  SurfaceRect m_Bounds{0, 0, 0, 0};
  void* m_Owner = nullptr;
  u8* m_Pixels = nullptr;
  s32 m_LockCount = 0;
  s32 m_Width = 0;
  s32 m_Height = 0;
  s32 m_ClipX = 0;
  s32 m_ClipY = 0;
  s32 m_Stride = 0;
  u8 m_BytesPerPixel = 4;
  u8 m_RefuseLock = 0;
  u8 m_GivenBuffer = 0;
  u8 m_Spare = 0;
};

}  // namespace Wisp
