// Pixel stores of bitmap characters and script bitmaps: eight formats (palette indices of
// 1, 2, 4 and 8 bits, 5-6-5 colour, 32-bit colour, host-held pixels, 24-bit colour), rows
// padded to 4 bytes, a list that runs from the most to the least recently used bitmap so
// the player can drop the pixels of bitmaps no one holds, and the two samplers the span
// renderer reads fills with (one pixel; a bilinear blend of four, two channels per word).
// Every sample position is clamped into the bitmap; a bitmap without pixels or with a side
// of 0 samples as 0. (The host renderer's texture record is the one named Bitmap.)
// Threads: the thread that drives the player, under the player's lock.
#pragma once

#include "keel/core/types.h"
#include "wisp/render/spanpixels.h"

namespace Wisp {

class Context;
struct BitmapStore;

// Bitmaps from the most recently used (first) to the least (last).
struct BitmapList {
  BitmapStore* first = nullptr;
  BitmapStore* last = nullptr;

  void PushFront(BitmapStore* bitmap);
  // Done each time a bitmap is used.
  void MoveToFront(BitmapStore* bitmap);
  void Remove(BitmapStore* bitmap);
};

// One sample: c0 to c3 are blue, green, red and alpha.
struct BitmapSample {
  u16 c[4];
};

struct BitmapStore {
  enum Kind : u8 {
    kIndex1 = 0, kIndex2 = 1, kIndex4 = 2, kIndex8 = 3, kRgb565 = 4, kArgb32 = 5, kHostPixels = 6, kRgb24 = 7
  };
  static constexpr u32 kPaletteBytes = 1028;  // a 32-bit count and 256 entries of B, G, R, A
  static constexpr s32 kPixelTwips = 20;

  u8* pixels = nullptr;
  u8* working = nullptr;  // the pixels while locked
  u32 workingCompanion = 0;
  u8* palette = nullptr;  // kPaletteBytes, palette kinds only
  void* hostTexture = nullptr;
  void* textureOwner = nullptr;  // the render context the host texture belongs to
  s32* matrix = nullptr;         // a, b, c, d, tx, ty: bitmap pixels to twips
  BitmapStore* previous = nullptr;
  BitmapStore* next = nullptr;
  BitmapList* list = nullptr;
  void* extra = nullptr;
  s32 stride = 0;
  u16 width = 0;
  u16 height = 0;
  u16 lockCount = 0;
  u8 kind = 0;
  u8 alpha = 0;
  u8 external = 0;
  u8 transparent = 0;

  // Bytes per row for the kind and width, a multiple of 4; 0 for a width of 0 or less.
  static s32 RowStride(u8 kind, s32 width);

  // Clears the record and sets it up; the palette (count and entries) is copied for the
  // palette kinds, and any entry with alpha below 255 sets the alpha flag. Without the
  // external flag the pixels are allocated from the heap (a size of 0 or less, or no
  // memory, fails); the bitmap goes to the front of the list either way. Kind 6 stops
  // after the sizes.
  bool Init(BitmapList* owner, Context* heap, u8 kind, s32 width, s32 height, const u8* paletteData, bool externalFlag,
            void* textureRenderer = nullptr);
  // Direct-colour kinds (4 and above) over the caller's pixels: locked once, no list.
  bool InitExternal(Context* heap, u8 kind, s32 width, s32 height, u8* given);
  // A script bitmap's 32-bit pixels: identity matrix in twips.
  bool InitForBitmapData(Context* heap, s32 width, s32 height, u8* given, bool alphaFlag, bool transparentFlag);
  // Copies the six words, or the identity with one pixel as 20 twips.
  void SetMatrix(const s32* words);
  void Lock();
  void Unlock();
  // Gives back the palette, the pixels, the matrix, the host texture and the extra block.
  void Release();
  // Clears every field and frees the extra block; a new matrix block.
  void Reset(Context* heap);

  // The pixel at (x, y) clamped into the bitmap; all zero for a bitmap without pixels, a
  // side of 0 or kind 6.
  BitmapSample SamplePixel(s32 x, s32 y) const;
  const u8* Pixels() const { return working ? working : pixels; }
};

// The bilinear blend at (x, y) in 16.16 of a bitmap of the kind as the sampler describes
// it, through the span renderer's fetchers (the bitmap clamped at its edges): out[0] =
// (green << 16) | blue, out[1] = (alpha << 16) | red. Kinds 4 and 5 blend four pixels;
// kind 3 (entries 0xAARRGGBB) and kind 7 (6-bit channels) read the nearest pixel, as the
// fetchers do; kinds 0 to 2 and 6 give 0.
void SampleBilinear(const BitmapSampler& sampler, u8 kind, s32 x, s32 y, u32 out[2]);

}  // namespace Wisp
