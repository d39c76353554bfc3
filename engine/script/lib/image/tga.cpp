/*
 * Reads and writes single pixels of an image in memory and publishes these functions as script
 * pairs. Both pixel functions go through PixelOffset, which holds all null and bounds checks, and
 * the adapters are derived from the native signatures by ScriptFunctionPair.
 */
#include "engine/script/lib/image/tga.h"

#include <cstring>

#include "engine/script/scriptadapter.h"

// An image reference is the 4-byte Ref32 word of the loaded image.
template <>
struct ScriptArg<TgaImage*> : ScriptResourceArg<TgaImage> {};
template <>
struct ScriptArg<const TgaImage*> : ScriptResourceArg<const TgaImage> {};

namespace {

constexpr u32 kTgaHeaderSize = 18;

// Combines two bytes, low byte first, whatever the byte order of the host.
u32 HeaderWord16(const TgaImage* image, u32 at) { return image->header[at] | (image->header[at + 1] << 8); }

// The byte offset of the pixel, or 0 when the image is null or the pixel lies outside it.
u32 PixelOffset(const TgaImage* image, s64 x, s64 y) {
  // 0 can stand for "no pixel" because a real offset is at least 18, the header size.
  if (!image) return 0;
  const s64 width = HeaderWord16(image, 12);
  const s64 height = HeaderWord16(image, 14);
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  return kTgaHeaderSize + 4 * static_cast<u32>(x + y * width);
}

}  // namespace

s64 TGA_WidthGet(const TgaImage* image) { return image ? HeaderWord16(image, 12) : 0; }
s64 TGA_HeightGet(const TgaImage* image) { return image ? HeaderWord16(image, 14) : 0; }

s64 TGA_ColorGet(const TgaImage* image, s64 x, s64 y) {
  const u32 at = PixelOffset(image, x, y);
  if (at == 0) return 0;
  u32 colour = 0;
  // Pixels start at byte 18, which is no multiple of 4, so the word is copied and not read through
  // a u32 pointer.
  std::memcpy(&colour, reinterpret_cast<const u8*>(image) + at, 4);
  // Sign-extends: 0xFF102030 comes back as a negative number.
  return static_cast<s32>(colour);
}

void TGA_ColorSet(TgaImage* image, s64 x, s64 y, s64 colour) {
  const u32 at = PixelOffset(image, x, y);
  if (at == 0) return;
  const u32 word = static_cast<u32>(colour);
  std::memcpy(reinterpret_cast<u8*>(image) + at, &word, 4);
}

#define TGA_PAIR(number, native) ScriptFunctionPair<&native>(number, ScriptRegistry::kOwnerScript, #native)

const ScriptFunctionRecord* TgaPairs(u32* count) {
  static const ScriptFunctionRecord kPairs[] = {
      TGA_PAIR(8500, TGA_WidthGet),
      TGA_PAIR(8501, TGA_HeightGet),
      TGA_PAIR(8502, TGA_ColorGet),
      TGA_PAIR(8503, TGA_ColorSet),
  };
  return ScriptPairTable(kPairs, count);
}

#undef TGA_PAIR
