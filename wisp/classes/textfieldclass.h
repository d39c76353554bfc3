// What the TextField and TextFormat script classes share: the extents of a text field's
// lines as the field model keeps them (one line per paragraph, nothing wrapped), measured
// through a text renderer bound to the field's movie. Used under the player's lock.
#pragma once

#include <vector>

#include "keel/core/types.h"

namespace Wisp {

struct Character;
class DisplayObject;
class MovieClip;
class Player;

// The movie's empty edit-text character (0xFFF9) that script-made fields show, made when
// missing; null on no memory or when the id holds another kind.
Character* EmptyEditText(MovieClip& movie);

struct FieldLineMetrics {
  struct Line {
    s32 start = 0;        // position of its first cell
    std::vector<s32> xs;  // twips from the text's left: before each cell, then the end
    s32 ascent = 0;       // the largest of its formats', twips
    s32 descent = 0;
    s32 leading = 0;
    s32 Cells() const { return static_cast<s32>(xs.size()) - 1; }
    s32 Width() const { return xs.back(); }
    s32 Height() const { return ascent + descent + leading; }
  };
  std::vector<Line> lines;  // at least one
  s32 width = 0;            // the widest line
  s32 height = 0;           // the lines' heights together
  s32 defaultAscent = 0;    // the default character format's
  s32 defaultDescent = 0;

  // Glyph mode with embedFonts, else the host's measure (which answers zeros here).
  void Measure(Player& p, DisplayObject& node);
};

}  // namespace Wisp
