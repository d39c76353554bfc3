// Software images loaded from Targa and JPEG files, for the engine's dynamic textures.
// Pixels are four bytes in memory order blue, green, red, alpha unless said otherwise;
// rows run from the first row stored to the last.
#pragma once

#include "keel/core/types.h"

class DataStream;

struct ImageBuffer {
  enum Flags : u8 { FLAG_RLE = 0x01, FLAG_GREY = 0x02 };
  enum SourceFormat : u8 { FORMAT_TARGA = 0, FORMAT_JPEG = 1 };
  // The largest pixel buffer a load makes: an eighth of the 4 GiB engine arena.
  // Larger images are refused rather than left to exhaust the arena.
  static constexpr u64 kMaxPixelBytes = u64(1) << 29;

  u32* palette = nullptr;  // colour table, four bytes per entry, or null
  u8* pixels = nullptr;
  u8 flags = 0;
  u16 width = 0;
  u16 height = 0;
  u16 paletteLength = 0;  // entries
  u8 bitsPerPixel = 0;    // 8, 24 or 32 as loaded
  u8 paletteBits = 0;     // 24 or 32
  u8 sourceFormat = FORMAT_TARGA;

  // Loads by the record's source format: Targa, or JPEG with four bytes per pixel.
  static bool Load(DataStream& stream, ImageBuffer& image);
  static void Free(ImageBuffer& image);
  static bool LoadTarga(DataStream& stream, ImageBuffer& image);
  static bool LoadJpeg(DataStream& stream, ImageBuffer& image, bool fourBytes);
};
