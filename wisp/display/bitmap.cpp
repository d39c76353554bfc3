/*
 * Sets up, locks, samples and frees bitmap records, and links them into a recency list. Init
 * allocates pixels unless they are external, while InitExternal puts the caller's array in
 * working, which sampling prefers to pixels. Each setup overwrites the record without freeing
 * anything, so a used record goes through Release first. Release also frees what a failed setup
 * left behind.
 */
#include "wisp/display/bitmap.h"

#include <cstring>

#include "wisp/core/movieclip.h"
#include "wisp/port/hostapi.h"
#include "wisp/runtime/memory.h"

namespace Wisp {

namespace {

void* AllocateFrom(Context* heap, u32 size) { return heap ? heap->Allocate(size) : nullptr; }

bool IsPaletteKind(u8 kind) { return kind <= BitmapStore::kIndex8; }

// The palette index of pixel x in a row of an index kind.
u32 IndexAt(const u8* row, u8 kind, s32 x) {
  // The leftmost pixel sits in a byte's highest bits: with kIndex2, x = 5 reads byte 1 shifted
  // right by 4, which leaves its bits 5 and 4.
  switch (kind) {
    case BitmapStore::kIndex1:
      return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case BitmapStore::kIndex2:
      return (row[x >> 2] >> (6 - 2 * (x & 3))) & 3;
    case BitmapStore::kIndex4:
      return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
    default:
      return row[x];
  }
}

}  // namespace

// ---- the list ----

void BitmapList::PushFront(BitmapStore* bitmap) {
  bitmap->list = this;
  bitmap->previous = nullptr;
  bitmap->next = first;
  if (first) first->previous = bitmap;
  first = bitmap;
  if (!last) last = bitmap;
}

void BitmapList::Remove(BitmapStore* bitmap) {
  // Guards the unlinking below: a record outside this list has no neighbours here, and its null
  // links would overwrite first and last.
  if (bitmap->list != this) return;
  (bitmap->previous ? bitmap->previous->next : first) = bitmap->next;
  (bitmap->next ? bitmap->next->previous : last) = bitmap->previous;
  bitmap->previous = bitmap->next = nullptr;
  bitmap->list = nullptr;
}

void BitmapList::MoveToFront(BitmapStore* bitmap) {
  if (bitmap->list != this || first == bitmap) return;
  Remove(bitmap);
  PushFront(bitmap);
}

// ---- the record ----

s32 BitmapStore::RowStride(u8 kind, s32 width) {
  if (width <= 0) return 0;
  const s64 w = width;
  s64 bytes;
  // Each sum rounds up to whole 4-byte words once the mask is applied: kIndex1 at width 33 gives
  // 64 >> 3 = 8 bytes, kRgb24 at width 5 gives 18, masked to 16.
  switch (kind) {
    case kIndex1: bytes = (w + 31) >> 3; break;
    case kIndex2: bytes = (w + 15) >> 2; break;
    case kIndex4: bytes = (w + 7) >> 1; break;
    case kIndex8: bytes = w + 3; break;
    case kRgb565: bytes = 2 * w + 2; break;
    case kRgb24: bytes = 3 * w + 3; break;
    default: bytes = 4 * w; break;
  }
  return static_cast<s32>(bytes & ~s64(3));
}

bool BitmapStore::Init(BitmapList* owner, Context* heap, u8 formatKind, s32 w, s32 h, const u8* paletteData,
                  bool externalFlag, void* textureRenderer) {
  *this = BitmapStore{};
  if (w < 0 || h < 0 || w > 0xFFFF || h > 0xFFFF) return false;
  width = static_cast<u16>(w);
  height = static_cast<u16>(h);
  kind = formatKind & 7;
  textureOwner = textureRenderer;
  stride = RowStride(kind, w);
  if (kind == kHostPixels) return true;
  if (IsPaletteKind(kind) && paletteData) {
    palette = static_cast<u8*>(AllocateFrom(heap, kPaletteBytes));
    if (!palette) return false;
    std::memset(palette, 0, kPaletteBytes);
    u32 count;
    std::memcpy(&count, paletteData, 4);
    // Bounds the copy of the entries: 4 + 4 * 256 bytes is exactly kPaletteBytes. With fewer
    // entries the rest stay zero, so an index past the count samples as transparent black.
    if (count > 256) count = 256;
    std::memcpy(palette, &count, 4);
    std::memcpy(palette + 4, paletteData + 4, 4 * count);
    for (u32 i = 0; i < count; ++i)
      if (palette[4 + 4 * i + 3] < 255) alpha = 1;
  }
  if (externalFlag) {
    external = 1;
  } else {
    // The product needs 64 bits: 65535 rows of 262140 bytes come to about 17 billion.
    const s64 size = s64(h) * stride;
    if (size <= 0 || size > 0x7FFFFFFF) return false;
    if (!pixels) pixels = static_cast<u8*>(AllocateFrom(heap, static_cast<u32>(size)));
    if (!pixels) return false;
  }
  if (owner) owner->PushFront(this);
  return true;
}

bool BitmapStore::InitExternal(Context* heap, u8 formatKind, s32 w, s32 h, u8* given) {
  *this = BitmapStore{};
  if (formatKind < kRgb565 || formatKind > kRgb24 || w < 0 || h < 0 || w > 0xFFFF || h > 0xFFFF) return false;
  kind = formatKind;
  width = static_cast<u16>(w);
  height = static_cast<u16>(h);
  stride = RowStride(kind, w);
  working = given;
  // Counted as locked so that Lock keeps the caller's array instead of switching to the null
  // pixels.
  lockCount = 1;
  matrix = static_cast<s32*>(AllocateFrom(heap, 6 * sizeof(s32)));
  return matrix != nullptr;
}

bool BitmapStore::InitForBitmapData(Context* heap, s32 w, s32 h, u8* given, bool alphaFlag, bool transparentFlag) {
  if (!InitExternal(heap, kArgb32, w, h, given)) return false;
  external = 1;
  alpha = alphaFlag ? 1 : 0;
  transparent = transparentFlag ? 1 : 0;
  SetMatrix(nullptr);
  return true;
}

void BitmapStore::SetMatrix(const s32* words) {
  if (!matrix) return;
  if (words) {
    std::memcpy(matrix, words, 6 * sizeof(s32));
    return;
  }
  // In 16.16 fixed point 20 << 16 is a scale of 20.0, so pixel 3 lands at 60 twips.
  const s32 identity[6] = {kPixelTwips << 16, 0, 0, kPixelTwips << 16, 0, 0};
  std::memcpy(matrix, identity, sizeof(identity));
}

void BitmapStore::Lock() {
  if (kind == kHostPixels) return;
  if (++lockCount == 1 || !working) working = pixels;
}

void BitmapStore::Unlock() {
  if (kind == kHostPixels || lockCount == 0) return;
  // Without pixels of its own the record has only working to reach the caller's array, so that
  // pointer outlives the last unlock.
  if (--lockCount == 0 && pixels) {
    working = nullptr;
    workingCompanion = 0;
  }
}

void BitmapStore::Release() {
  MemFree(palette);
  palette = nullptr;
  // Must run before pixels and external are cleared, since the test reads them; otherwise the
  // neighbours would keep pointing at this record.
  if ((pixels || external) && list) list->Remove(this);
  MemFree(pixels);
  pixels = nullptr;
  if (working && !external) working = nullptr;
  MemFree(matrix);
  matrix = nullptr;
  if (hostTexture) HostApi::ReleaseBitmapResource(textureOwner, hostTexture);
  hostTexture = nullptr;
  MemFree(extra);
  extra = nullptr;
  external = 0;
}

void BitmapStoreDeleter::operator()(BitmapStore* store) const {
  if (!store) return;
  store->Release();
  delete store;
}

void BitmapStore::Reset(Context* heap) {
  // Freed first, because the assignment below drops both pointers. If no new matrix can be had it
  // stays null, and SetMatrix then does nothing.
  MemFree(extra);
  MemFree(matrix);
  *this = BitmapStore{};
  matrix = static_cast<s32*>(AllocateFrom(heap, 6 * sizeof(s32)));
}

BitmapSample BitmapStore::SamplePixel(s32 x, s32 y) const {
  BitmapSample out{{0, 0, 0, 0}};
  const u8* base = Pixels();
  // A side of 0 must leave here: the clamp below would turn it into coordinate -1.
  if (!base || width == 0 || height == 0 || kind == kHostPixels) return out;
  x = x < 0 ? 0 : x >= width ? width - 1 : x;
  y = y < 0 ? 0 : y >= height ? height - 1 : y;
  const u8* row = base + s64(y) * stride;
  if (IsPaletteKind(kind)) {
    if (!palette) return out;
    const u8* entry = palette + 4 + 4 * IndexAt(row, kind, x);
    for (u32 i = 0; i < 4; ++i) out.c[i] = entry[i];
    return out;
  }
  switch (kind) {
    case kRgb565: {
      const u32 c = u32(row[2 * x]) | u32(row[2 * x + 1]) << 8;
      const u32 b = c & 31, g = (c >> 5) & 63, r = c >> 11;
      // The top bits are repeated at the bottom so that the full range is reached: a 5-bit 31
      // gives 248 | 7 = 255, and 16 gives 128 | 4 = 132.
      out.c[0] = static_cast<u16>((b << 3) | (b >> 2));
      out.c[1] = static_cast<u16>((g << 2) | (g >> 4));
      out.c[2] = static_cast<u16>((r << 3) | (r >> 2));
      out.c[3] = 255;
      break;
    }
    case kArgb32:
      for (u32 i = 0; i < 4; ++i) out.c[i] = row[4 * x + i];
      break;
    case kRgb24:
      out.c[0] = row[3 * x + 2];
      out.c[1] = row[3 * x + 1];
      out.c[2] = row[3 * x];
      out.c[3] = 255;
      break;
    default:
      break;
  }
  return out;
}

void SampleBilinear(const BitmapSampler& sampler, u8 kind, s32 x, s32 y, u32 out[2]) {
  // One sample of the span renderer's own fetchers, the bitmap clamped at its edges.
  out[0] = out[1] = 0;
  if (!sampler.pixels || sampler.width == 0 || sampler.height == 0) return;
  // A copy, so that the caller's sampler keeps its own steps and edge mode.
  BitmapSampler s = sampler;
  s.stepX = s.stepY = 0;
  s.SetEdges(false);
  SamplePosition position{x, y};
  WidePixel pixel{0, 0};
  switch (kind) {
    case BitmapStore::kIndex8: FetchPaletteWide(s, position, 1, &pixel); break;
    case BitmapStore::kRgb565: FetchRgb565SmoothWide(s, position, 1, &pixel); break;
    case BitmapStore::kArgb32: FetchArgbSmoothWide(s, position, 1, &pixel); break;
    case BitmapStore::kRgb24: FetchRgb666Wide(s, position, 1, &pixel); break;
    default: return;
  }
  // Keeps the two 8-bit channels of each word, in bits 0 to 7 and 16 to 23.
  out[0] = pixel.low & 0x00FF00FF;
  out[1] = pixel.high & 0x00FF00FF;
}

}  // namespace Wisp
