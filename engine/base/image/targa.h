// The 18-byte header at the start of a Targa file (little-endian).
#pragma once

#include "keel/core/types.h"

struct TargaHeader {
  static constexpr u32 kSize = 18;
  static constexpr u8 kTopToBottom = 0x20;  // descriptor bit 5: rows stored top to bottom

  u8 idLength = 0;
  u8 colorMapType = 0;
  u8 imageType = 0;
  u16 colorMapFirst = 0;
  u16 colorMapLength = 0;
  u8 colorMapBits = 0;
  u16 xOrigin = 0;
  u16 yOrigin = 0;
  u16 width = 0;
  u16 height = 0;
  u8 bitsPerPixel = 0;
  u8 descriptor = 0;

  void Decode(const u8 bytes[kSize]);
  // Types above 8 are run-length encoded; 3 and 11 are grey-scale; 1 and 9 hold
  // colour-map indices.
  bool IsRunLength() const { return imageType > 8; }
  bool IsGrey() const { return imageType == 3 || imageType == 11; }
  bool IsColorMapped() const { return imageType == 1 || imageType == 9; }
  // The types the loader decodes: 1, 2, 3 and their run-length forms 9, 10, 11.
  bool IsKnownType() const { return (imageType >= 1 && imageType <= 3) || (imageType >= 9 && imageType <= 11); }
};
