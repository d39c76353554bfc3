// The TGA_ script library: reads and writes pixels of a 32-bit TGA image held in memory,
// which a script's image reference points at: the 18-byte header (width as uint16 at
// byte 12, height at byte 14) followed directly by width x height pixel words, row after
// row. A null image answers 0 and stores nothing. Each function is a registry pair: the
// native declared here and the stack adapter built from it (TgaPairs).
#pragma once

#include "keel/core/types.h"

struct ScriptFunctionRecord;

// The start of an image in memory; the pixels follow the header.
struct TgaImage {
  u8 header[18];
};

s64 TGA_WidthGet(const TgaImage* image);
s64 TGA_HeightGet(const TgaImage* image);
// The pixel word at byte 18 + 4 x (x + y x width); 0 for null or a pixel outside the
// image.
s64 TGA_ColorGet(const TgaImage* image, s64 x, s64 y);
// Stores the colour there; nothing for null or a pixel outside the image.
void TGA_ColorSet(TgaImage* image, s64 x, s64 y, s64 colour);

// The library's pairs (owner 0, the script type) by ascending number.
const ScriptFunctionRecord* TgaPairs(u32* count);
