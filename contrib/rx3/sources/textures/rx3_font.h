// Fonts: the glyph table of a texture. For each of 256 letter codes the rectangle of the
// texture that shows the letter, plus two scale factors. A texture description names its
// font by key; the resource loader reads the font file once per key and shares the record.
#pragma once

#include "keel/core/types.h"

class StreamReader;
namespace loa {
struct RequestSlot;
}

class RX3_Font {
 public:
  static constexpr u32 kLetterCount = 256;
  static constexpr u16 kMarker = 0xC0DE;

  struct Letter {
    f32 u[2];  // left, right
    f32 v[2];  // top, bottom
  };

  // All letters zero, both scales 1.0.
  RX3_Font();

  // Reads the payload up to `end` (a stream position): the marked form (0xC0DE, a format
  // word, the two scales, then letter records) or the old form (letter records from the
  // start). A later record for a code replaces the earlier one; codes of 256 or more are read
  // and dropped; a cut record ends the reading.
  void Load(StreamReader& reader, u32 end);

  Letter at_Letters[kLetterCount];
  u32 spare;
  f32 f32_SX;
  f32 f32_SY;
};
static_assert(sizeof(RX3_Font) == RX3_Font::kLetterCount * 16 + 12, "a font record is 256 letters and three words");

// Resource-loader callback: the font of a key, or null when the file cannot be opened. An
// empty payload gives the default record. The file is handed back before returning.
RX3_Font* LoadFontReference(u32 key);
void* RX3_FontLoader(loa::RequestSlot* slot);
// Frees a font record made by LoadFontReference.
void RX3_FreeFont(RX3_Font* font);
