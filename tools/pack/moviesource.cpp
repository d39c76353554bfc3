/*
 * Turns the text description of a movie into the bytes of an SWF file. Statements are read one at
 * a time and checked as they come, filling lists of shapes, fonts, buttons, ready-made tags and
 * frames. After the last statement the definitions are written in the order the text gave them,
 * then the frames, each closed by its show-frame tag. Statements lean on earlier ones: a fill
 * needs a shape as the latest definition, a placement an id already defined, and an action line
 * goes to the open button block or else the current frame. Positions of shapes, text boxes and
 * placements are whole pixels in the text and twips, 20 to a pixel, inside.
 */
#include "tools/pack/moviesource.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "tools/pack/sourcetext.h"
#include "wisp/core/actionassembler.h"
#include "wisp/core/moviewriter.h"

namespace pack {

namespace {

// One shape as its statements describe it; with curve and morph both false it is a rectangle. It
// has room for one fill and one line, so a second fill or line statement replaces the values of
// the first.
struct MovieShapeSource {
  u16 id = 0;
  bool curve = false;
  bool morph = false;
  s32 points[6] = {};  // rect: x y w h; curve: x0 y0 cx cy ax ay (twips)
  s32 end[4] = {};     // morph: the end rectangle x y w h (twips)
  u32 fillKind = 0;    // 0 none, 1 solid, 2 gradient, 3 bitmap
  bool radial = false;  // gradient fills: radial from the bounds' centre, else linear across
  // Packed as MovieColour packs them, red in the low byte and alpha in the high one. A solid fill
  // uses the first; a gradient runs from the first to the second.
  u32 colours[2] = {};
  u16 bitmap = 0;      // bitmap fills: the bitmap character
  bool clipped = false;
  // In twips: a line of 2 pixels in the text is held as 40.
  u32 lineWidth = 0;
  u32 lineColour = 0;
  bool hasLine = false;
};

struct MovieButtonState {
  // A single state bit from the state statement: 1 up, 2 over, 4 down, 8 hit. A character shown in
  // two states therefore takes two entries.
  u32 states;
  u16 character;
  u16 depth;
};

// One condition-action record of a button: its condition bits and action lines.
struct MovieButtonAction {
  u16 conditions = 0;
  std::vector<u8> actions;
  // Collects the block's lines; actions stays empty until Finish is called when the block ends.
  Wisp::ActionAssembler assembler;
};

// What one frame does. Within a frame the tags go out as label, removals, placements, sounds,
// actions, whatever order the text used, so a remove and a place at the same depth replace the
// character there.
struct MovieFrameSource {
  std::string label;
  std::vector<std::vector<s32>> places;  // character depth x y (twips) ratio clip-depth (-1 none)
  std::vector<u16> removals;
  std::vector<std::pair<u16, u16>> sounds;  // StartSound: sound id, loop count (0 once)
  std::vector<u8> actions;
  Wisp::ActionAssembler assembler;  // the frame's action lines until the frame ends
};

// Reads three or four numbers from 0 to 255 and packs them with red lowest; without an alpha the
// colour is opaque. "255 128 0" gives 0xFF0080FF. The result is left untouched on failure. Callers
// with more words after the colour pass a copy that holds the colour's words alone.
bool MovieColour(const std::vector<std::string>& words, size_t first, bool alphaAllowed, u32* out) {
  std::vector<u32> v;
  if (!SourceParseU32s(words, first, 3, alphaAllowed ? 4 : 3, &v)) return false;
  if (v.size() == 3) v.push_back(255);
  for (u32 c : v)
    if (c > 255) return false;
  *out = v[0] | (v[1] << 8) | (v[2] << 16) | (v[3] << 24);
  return true;
}

// Base 0 follows C notation, so "0x10" is 16 and "010" is 8.
bool MovieSigned(const std::string& text, s32* out) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 0);
  // The whole word must be a number, so "12px" fails; an empty word needs its own test because
  // strtol then stops at the terminator, as it does after a good number. The limit leaves room for
  // the later multiplication: 100000 pixels are 2000000 twips, well inside an s32.
  if (text.empty() || *end != 0 || v < -100000 || v > 100000) return false;
  *out = static_cast<s32>(v);
  return true;
}

// Writes one straight edge record. A slanted edge stores both deltas, a horizontal or vertical one
// just the delta that moves. For dx 400 and dy 0 the width is 10 bits, stored as 8, and the record
// takes 18 bits in all.
void MovieStraight(Wisp::MovieWriter& w, s32 dx, s32 dy) {
  u32 bits = std::max(Wisp::MovieWriter::SignedBitCount(dx), Wisp::MovieWriter::SignedBitCount(dy));
  // The width is stored less 2 in four bits, so anything below 2 would wrap round in the unsigned
  // subtraction.
  if (bits < 2) bits = 2;
  w.Bits(1, 1);
  w.Bits(1, 1);
  w.Bits(bits - 2, 4);
  if (dx && dy) {
    w.Bits(1, 1);
    w.SignedBits(dx, bits);
    w.SignedBits(dy, bits);
  } else {
    w.Bits(0, 1);
    // The vertical flag: 1 says the delta that follows is dy, 0 that it is dx.
    w.Bits(dx == 0, 1);
    w.SignedBits(dx == 0 ? dy : dx, bits);
  }
}

// The records of a rectangle: a move to its corner with the style flags given (fill 1 and
// line 1 when set), its four sides, the end record.
void MovieWriteRectRecords(Wisp::MovieWriter& w, const s32* r, bool fill, bool line) {
  // Style change flags: 0x01 a move, 0x04 a choice of fill 1, 0x08 a choice of line. The zero bit
  // written ahead of them marks a record that is not an edge.
  const u32 flags = 0x01 | (fill ? 0x04 : 0) | (line ? 0x08 : 0);
  const u32 moveBits = std::max(Wisp::MovieWriter::SignedBitCount(r[0]), Wisp::MovieWriter::SignedBitCount(r[1]));
  w.Bits(0, 1);
  w.Bits(flags, 5);
  w.Bits(moveBits, 5);
  w.SignedBits(r[0], moveBits);
  w.SignedBits(r[1], moveBits);
  // Each style index is one bit wide, so the caller must have announced one fill bit and, when a
  // line is asked for, one line bit in the byte before these records. With both flags false no
  // index is stored and that byte can be 0.
  if (fill) w.Bits(1, 1);
  if (line) w.Bits(1, 1);
  // Right, down, left and up, y growing downwards; the four deltas add up to zero, so the outline
  // closes on its corner.
  MovieStraight(w, r[2], 0);
  MovieStraight(w, 0, r[3]);
  MovieStraight(w, -r[2], 0);
  MovieStraight(w, 0, -r[3]);
  // A non-edge record with no flags set is the end of the shape.
  w.Bits(0, 6);
  // Pads to a whole byte, since byte-sized fields or another block can follow.
  w.Flush();
}

// A morph shape (DefineMorphShape) from one rectangle to another, its solid fill and line
// the same at both ends.
void MovieWriteMorph(Wisp::MovieWriter& w, const MovieShapeSource& s) {
  const s32* a = s.points;
  const s32* b = s.end;
  // The styles and the start outline are built apart because their length has to be stored in
  // front of them, as the distance from the end of that word to the end outline.
  Wisp::MovieWriter styles;
  styles.U8(s.fillKind ? 1 : 0);
  if (s.fillKind) {
    styles.U8(0x00);
    // Morph styles hold each value as a start and end pair; writing the same one twice keeps it
    // steady through the morph.
    styles.Rgba(s.colours[0], true);
    styles.Rgba(s.colours[0], true);
  }
  styles.U8(s.hasLine ? 1 : 0);
  if (s.hasLine) {
    styles.U16(s.lineWidth);
    styles.U16(s.lineWidth);
    styles.Rgba(s.lineColour, true);
    styles.Rgba(s.lineColour, true);
  }
  styles.U8(0x11);
  MovieWriteRectRecords(styles, a, s.fillKind != 0, s.hasLine);
  const std::vector<u8> first = styles.Take();
  w.OpenTag(46, true);
  w.U16(s.id);
  // Wisp::Rect takes both x values before both y values. A rectangle 200 400 600 800 in twips
  // becomes {200, 800, 400, 1200}.
  w.RectRecord(Wisp::Rect{a[0], a[0] + a[2], a[1], a[1] + a[3]});
  w.RectRecord(Wisp::Rect{b[0], b[0] + b[2], b[1], b[1] + b[3]});
  w.U32(static_cast<u32>(first.size()));  // to the end shape
  w.Bytes(first.data(), static_cast<u32>(first.size()));
  // The end outline names no styles, hence no index bits. It must have the same edges in the same
  // order as the start, since a morph pairs them one by one; using the same function for both
  // keeps that so.
  w.U8(0x00);
  MovieWriteRectRecords(w, b, false, false);
  w.CloseTag();
}

// A font: its name and style, and with glyphs their codes (rising) and advances; with layout
// its ascent, descent and leading. Advances and metrics are in units of 1024 to the em.
struct FontSource {
  u16 id = 0;
  u32 flags = 0;
  std::string name;
  bool layout = false;
  s16 metrics[3] = {};
  std::vector<std::pair<u16, s16>> glyphs;
  // Runs in step with glyphs: the entry at an index belongs to the glyph at that index, and is an
  // empty vector when the glyph has no outline.
  std::vector<std::vector<s32>> boxes;  // per glyph: an outline rectangle x y w h, or none
};

// DefineFont2 with 16-bit offsets and codes: every glyph an empty outline or its box; with
// layout the metrics, the advances, empty bounds and no kerning.
void MovieWriteFont(Wisp::MovieWriter& w, const FontSource& f) {
  const u32 count = static_cast<u32>(f.glyphs.size());
  // The outlines are built first because the offset table that precedes them needs each one's
  // size.
  std::vector<std::vector<u8>> shapes;
  for (u32 i = 0; i < count; ++i) {
    Wisp::MovieWriter g;
    g.U8(0x10);  // one fill bit, no line bits
    if (i < f.boxes.size() && !f.boxes[i].empty()) MovieWriteRectRecords(g, f.boxes[i].data(), true, false);
    else g.U8(0x00);  // end of shape
    shapes.push_back(g.Take());
  }
  w.OpenTag(48, true);
  w.U16(f.id);
  // 0x80 announces the layout block and 0x04 the 16-bit codes. The bit for 32-bit offsets, 0x08,
  // stays clear, which is why the offsets below are U16.
  w.U8(f.flags | (f.layout ? 0x80 : 0) | (count ? 0x04 : 0));
  w.U8(1);
  // The length is a single byte, the reason the font statement refuses names over 255 characters.
  w.U8(static_cast<u32>(f.name.size()));
  w.Bytes(f.name.data(), static_cast<u32>(f.name.size()));
  w.U16(count);
  // Offsets count from the start of the offset table, which has one word for each glyph and one
  // for the code table. Two empty glyphs of 2 bytes each give the offsets 6 and 8, and 10 for the
  // codes.
  u32 offset = (count + 1) * 2;
  for (u32 i = 0; i < count; ++i) {
    w.U16(offset);
    offset += static_cast<u32>(shapes[i].size());
  }
  w.U16(offset);  // the code table after the shapes
  for (const std::vector<u8>& shape : shapes) w.Bytes(shape.data(), static_cast<u32>(shape.size()));
  for (const auto& g : f.glyphs) w.U16(g.first);
  if (f.layout) {
    for (s16 m : f.metrics) w.U16(static_cast<u16>(m));
    for (const auto& g : f.glyphs) w.U16(static_cast<u16>(g.second));
    for (u32 i = 0; i < count; ++i) w.RectRecord(Wisp::Rect{0, 0, 0, 0});
    w.U16(0);  // no kerning
  }
  w.CloseTag();
}

// Writes the shape's definition: bounds, fill styles, line styles, then the outline that picks
// them by index. The tag number is settled before any colour is written, because it decides
// whether colours carry alpha.
void MovieWriteShape(Wisp::MovieWriter& w, const MovieShapeSource& s) {
  if (s.morph) {
    MovieWriteMorph(w, s);
    return;
  }
  const s32* p = s.points;
  Wisp::Rect bounds;
  s32 x0, y0;
  if (s.curve) {
    // The control point counts towards the bounds. A quadratic curve stays inside the triangle of
    // its three points, so the box always holds it, if loosely: from 0,0 by 50,100 to 100,0 the
    // curve peaks at 50 while the box reaches 100.
    bounds = {std::min({p[0], p[2], p[4]}), std::max({p[0], p[2], p[4]}), std::min({p[1], p[3], p[5]}),
              std::max({p[1], p[3], p[5]})};
    x0 = p[0];
    y0 = p[1];
  } else {
    bounds = {p[0], p[0] + p[2], p[1], p[1] + p[3]};
    x0 = p[0];
    y0 = p[1];
  }
  const bool gradient = s.fillKind == 2;
  // A translucent colour needs DefineShape3, whose colours carry alpha; the others keep
  // DefineShape2 for gradients and DefineShape for the rest.
  auto opaque = [](u32 colour) { return (colour >> 24) == 255; };
  // Just the colours in use are tested. An unset colour is 0, whose alpha is 0, so testing the
  // second colour of a solid fill would force DefineShape3 for nothing.
  const bool alpha = (s.fillKind == 1 && !opaque(s.colours[0])) ||
                     (gradient && (!opaque(s.colours[0]) || !opaque(s.colours[1]))) ||
                     (s.hasLine && !opaque(s.lineColour));
  w.OpenTag(alpha ? 32 : gradient ? 22 : 2, true);
  w.U16(s.id);
  w.RectRecord(bounds);
  w.U8(s.fillKind ? 1 : 0);
  if (s.fillKind == 1) {
    w.U8(0x00);
    w.Rgba(s.colours[0], alpha);
  } else if (s.fillKind == 3) {
    // One bitmap pixel to a pixel of the shape, the bitmap's corner at the shape's.
    Wisp::Matrix m;
    // Matrix scales are 16.16 fixed point; 20 is the number of twips in a pixel.
    m.a = m.d = 20 << 16;
    m.tx = bounds.xmin;
    m.ty = bounds.ymin;
    // 0x41 stops the bitmap at its edges, 0x40 repeats it over the shape.
    w.U8(s.clipped ? 0x41 : 0x40);
    w.U16(s.bitmap);
    w.MatrixRecord(m);
  } else if (gradient) {
    // The gradient square (-16384..16384) scaled onto the shape's bounds: a linear gradient
    // runs from its left side to its right, a radial one from its centre to its sides.
    Wisp::Matrix m;
    // The square is 32768 units wide, so the scale is the width divided by that, in 16.16. A shape
    // 2000 twips wide gives 4000, and 32768 * 4000 / 65536 is 2000 again. The shift is done in 64
    // bits because from 32768 twips on it would no longer fit an s32.
    m.a = static_cast<s32>((static_cast<s64>(bounds.xmax - bounds.xmin) << 16) / 32768);
    m.d = static_cast<s32>((static_cast<s64>(bounds.ymax - bounds.ymin) << 16) / 32768);
    // The gradient square is centred on its origin, so the move is to the middle of the bounds,
    // not to their corner.
    m.tx = (bounds.xmin + bounds.xmax) / 2;
    m.ty = (bounds.ymin + bounds.ymax) / 2;
    w.U8(s.radial ? 0x12 : 0x10);
    w.MatrixRecord(m);
    // Two stops: the first colour at ratio 0 and the second at 255, the two ends of the ramp.
    w.U8(2);
    w.U8(0);
    w.Rgba(s.colours[0], alpha);
    w.U8(255);
    w.Rgba(s.colours[1], alpha);
  }
  w.U8(s.hasLine ? 1 : 0);
  if (s.hasLine) {
    w.U16(s.lineWidth);
    w.Rgba(s.lineColour, alpha);
  }
  // One index bit each for fill and line, announced even when a style is absent; the outline then
  // leaves that index out.
  w.U8(0x11);
  // The rectangle writer adds the end record itself, so what follows is for curves.
  if (!s.curve) {
    MovieWriteRectRecords(w, p, s.fillKind != 0, s.hasLine);
    w.CloseTag();
    return;
  }
  // Move to the start with fill 1 and line 1 as they exist.
  const u32 flags = 0x01 | (s.fillKind ? 0x04 : 0) | (s.hasLine ? 0x08 : 0);
  const u32 moveBits = std::max(Wisp::MovieWriter::SignedBitCount(x0), Wisp::MovieWriter::SignedBitCount(y0));
  w.Bits(0, 1);
  w.Bits(flags, 5);
  w.Bits(moveBits, 5);
  w.SignedBits(x0, moveBits);
  w.SignedBits(y0, moveBits);
  if (s.fillKind) w.Bits(1, 1);
  if (s.hasLine) w.Bits(1, 1);
  if (s.curve) {
    // A curved edge stores the control point relative to the start, then the end point relative to
    // the control point. The curve 0,0 50,100 100,0 in pixels gives 1000, 2000, 1000, -2000 in
    // twips; 2000 needs 12 signed bits, and all four deltas share that width.
    const s32 d[4] = {p[2] - p[0], p[3] - p[1], p[4] - p[2], p[5] - p[3]};
    u32 bits = 2;
    for (s32 v : d) bits = std::max(bits, Wisp::MovieWriter::SignedBitCount(v));
    w.Bits(1, 1);
    w.Bits(0, 1);
    w.Bits(bits - 2, 4);
    for (s32 v : d) w.SignedBits(v, bits);
    // Closes the outline with a straight edge from the curve's end back to its start, so a fill
    // has a closed area.
    MovieStraight(w, p[0] - p[4], p[1] - p[5]);
  }
  w.Bits(0, 6);
  w.CloseTag();
}

}  // namespace

// Looks at the first statement alone, so a source accepted here can still fail to compile.
bool IsMovieSource(const std::string& source) { return SourceFirstStatement(source) == "movie"; }

// Compiles the whole description before assigning out, which therefore keeps its old content when
// a statement fails.
bool CompileMovieBytes(const std::string& source, const std::string& name, std::vector<u8>& out, std::string* error) {
  SourceStatements statements(source, name, error);
  std::vector<std::string> words;
  if (!statements.Next(words) || words.size() != 1 || words[0] != "movie")
    return statements.Fail("a movie description starts with \"movie\"");
  // The values for a movie that sets none: 320 by 240 pixels, 12 frames a second in 8.8 fixed
  // point, and a background that stands for "not given".
  u32 width = 320, height = 240, rate = 12 << 8, background = 0xFFFFFFFFu;
  std::vector<MovieShapeSource> shapes;
  // Shapes, fonts, buttons, texts, bitmaps and sounds share one set of ids, so an id can be
  // defined once whatever its kind.
  std::map<u32, bool> ids;
  // The first frame exists from the start, and a frame statement ends the current one and opens
  // the next: two such statements make a movie of three frames.
  std::vector<MovieFrameSource> frames(1);
  struct Pending {
    u32 kind;  // 0 shape, 1 tag bytes, 2 button, 3 font
    // An index into shapes, buttons or fonts, whichever kind names; tag bytes don't use it.
    // Indexes stay good while those lists grow, where pointers would not.
    size_t shape;
    std::vector<u8> bytes;
  };
  std::vector<Pending> order;
  std::vector<FontSource> fonts;
  // Points into buttons, so it must be set anew after each push to that list. Definitions of other
  // kinds and a frame statement clear it, after which state and on lines are refused until the
  // next button.
  std::vector<MovieButtonState>* button = nullptr;
  std::vector<std::pair<u16, std::vector<MovieButtonState>>> buttons;
  std::vector<std::vector<MovieButtonAction>> buttonActions;  // by button, in order
  MovieButtonAction* buttonAction = nullptr;  // the "on" block the action lines go to
  auto newId = [&](const std::string& text, u16* id) {
    u32 v = 0;
    // Id 0 is refused and ids must fit 16 bits. An accepted id is recorded at once, so later
    // statements can refer to it and a second definition fails.
    if (!SourceParseU32(text, &v) || v == 0 || v > 0xFFFF || ids.count(v)) return false;
    ids[v] = true;
    *id = static_cast<u16>(v);
    return true;
  };
  auto twips = [](const std::vector<std::string>& w, size_t first, size_t count, s32* out) {
    if (w.size() < first + count) return false;
    for (size_t i = 0; i < count; ++i) {
      if (!MovieSigned(w[first + i], &out[i])) return false;
      // Pixels to twips: 16 becomes 320.
      out[i] *= 20;
    }
    return true;
  };
  while (statements.Next(words)) {
    const std::string& what = words[0];
    // Taken afresh for each statement, because adding a frame can move the list's elements.
    MovieFrameSource& frame = frames.back();
    // Any other statement ends a button's action block.
    if (buttonAction && what != "action") {
      std::string message;
      if (!buttonAction->assembler.Finish(buttonAction->actions, &message)) return statements.Fail(message);
      buttonAction = nullptr;
    }
    if (what == "size") {
      std::vector<u32> v;
      if (!SourceParseU32s(words, 1, 2, 2, &v) || !v[0] || !v[1] || v[0] > 8192 || v[1] > 8192)
        return statements.Fail("bad \"size\" line");
      width = v[0];
      height = v[1];
    } else if (what == "rate") {
      f32 r = 0;
      if (words.size() != 2 || !SourceParseF32(words[1], &r) || r * 256 < 2 || r > 120)
        return statements.Fail("bad \"rate\" line");
      // 8.8 fixed point, as the movie header stores it: 12.5 frames a second becomes 3200.
      rate = static_cast<u32>(std::lround(r * 256));
    } else if (what == "background") {
      if (!MovieColour(words, 1, false, &background)) return statements.Fail("bad \"background\" line");
    } else if (what == "shape") {
      MovieShapeSource s;
      if (words.size() < 3 || !newId(words[1], &s.id)) return statements.Fail("bad or repeated shape id");
      s.curve = words[2] == "curve";
      s.morph = words[2] == "morph";
      // A rectangle takes four numbers, a curve three points, a morph two rectangles. The word
      // count is checked before the numbers are read, and sizes must be positive except for a
      // curve, which has none.
      const size_t count = s.curve ? 6 : s.morph ? 8 : 4;
      if ((words[2] != "rect" && !s.curve && !s.morph) || words.size() != 3 + count ||
          !twips(words, 3, s.morph ? 4 : count, s.points) || (s.morph && !twips(words, 7, 4, s.end)) ||
          (!s.curve && (s.points[2] <= 0 || s.points[3] <= 0)) || (s.morph && (s.end[2] <= 0 || s.end[3] <= 0)))
        return statements.Fail("bad \"shape\" line");
      shapes.push_back(s);
      order.push_back({0, shapes.size() - 1, {}});
      button = nullptr;
    } else if (what == "fill" || what == "line") {
      // Looks at the latest definition, not the latest statement: a place or label line in between
      // does no harm, while a font or button does.
      if (order.empty() || order.back().kind != 0) return statements.Fail("\"" + what + "\" follows a shape");
      MovieShapeSource& s = shapes[order.back().shape];
      if (what == "line") {
        u32 lineWidth = 0;
        if (words.size() < 5 || !SourceParseU32(words[1], &lineWidth) || lineWidth == 0 || lineWidth > 255 ||
            !MovieColour(words, 2, true, &s.lineColour))
          return statements.Fail("bad \"line\" line");
        s.lineWidth = lineWidth * 20;
        s.hasLine = true;
      } else if (words.size() >= 2 && words[1] == "solid") {
        if (!MovieColour(words, 2, true, &s.colours[0])) return statements.Fail("bad \"fill\" line");
        s.fillKind = 1;
      } else if (words.size() == 10 && (words[1] == "gradient" || words[1] == "radial") && !s.morph) {
        // Both colours must be given with alpha, which fixes the line at ten words: the statement,
        // the kind and two groups of four numbers.
        if (!MovieColour(std::vector<std::string>(words.begin() + 2, words.begin() + 6), 0, true, &s.colours[0]) ||
            !MovieColour(std::vector<std::string>(words.begin() + 6, words.end()), 0, true, &s.colours[1]))
          return statements.Fail("bad \"fill\" line");
        s.fillKind = 2;
        s.radial = words[1] == "radial";
      } else if (words.size() >= 3 && words.size() <= 4 && words[1] == "bitmap" && !s.morph) {
        u32 id = 0;
        if (!SourceParseU32(words[2], &id) || id == 0 || id > 0xFFFF || (words.size() == 4 && words[3] != "clipped"))
          return statements.Fail("bad \"fill\" line");
        s.bitmap = static_cast<u16>(id);
        s.clipped = words.size() == 4;
        s.fillKind = 3;
      } else {
        return statements.Fail("bad \"fill\" line");
      }
    } else if (what == "font") {
      FontSource f;
      if (words.size() < 3 || words.size() > 5 || !newId(words[1], &f.id)) return statements.Fail("bad \"font\" line");
      for (size_t i = 3; i < words.size(); ++i) {
        if (words[i] == "bold") f.flags |= 0x01;
        else if (words[i] == "italic") f.flags |= 0x02;
        else return statements.Fail("bad \"font\" style");
      }
      if (words[2].size() > 255) return statements.Fail("font name too long");
      f.name = words[2];
      fonts.push_back(f);
      order.push_back({3, fonts.size() - 1, {}});
      button = nullptr;
    } else if (what == "layout" || what == "glyph") {
      if (order.empty() || order.back().kind != 3) return statements.Fail("\"" + what + "\" follows a font");
      FontSource& f = fonts[order.back().shape];
      s32 v[3] = {};
      const size_t count = what == "layout" ? 3 : 2;
      // A glyph's outline: "box X Y W H" in units of 1024 to the em, y down from the baseline.
      std::vector<s32> box;
      if (what == "glyph" && words.size() == count + 6 && words[count + 1] == "box") {
        box.resize(4);
        for (size_t i = 0; i < 4; ++i)
          if (!MovieSigned(words[count + 2 + i], &box[i]) || box[i] < -4096 || box[i] > 4096)
            return statements.Fail("bad \"glyph\" line");
        if (box[2] <= 0 || box[3] <= 0) return statements.Fail("bad \"glyph\" line");
        // Drops the outline words once they are read, so that "glyph 65 512 box 0 -700 500 700"
        // passes the same word count and number checks below as "glyph 65 512".
        words.resize(count + 1);
      }
      if (words.size() != count + 1) return statements.Fail("bad \"" + what + "\" line");
      for (size_t i = 0; i < count; ++i)
        if (!MovieSigned(words[i + 1], &v[i]) || v[i] < -32768 || v[i] > 32767) return statements.Fail("bad \"" + what + "\" line");
      if (what == "layout") {
        f.layout = true;
        f.metrics[0] = static_cast<s16>(v[0]);
        f.metrics[1] = static_cast<s16>(v[1]);
        f.metrics[2] = static_cast<s16>(v[2]);
      } else {
        // Rising codes also rule out duplicates. Codes above 32767 don't get this far, as the
        // range check shared with the advances has refused them.
        if (v[0] < 0 || v[0] > 0xFFFF || (!f.glyphs.empty() && v[0] <= f.glyphs.back().first))
          return statements.Fail("glyph codes must rise");
        f.glyphs.push_back({static_cast<u16>(v[0]), static_cast<s16>(v[1])});
        // Stored even when empty, to keep boxes in step with glyphs.
        f.boxes.push_back(box);
      }
    } else if (what == "statictext") {
      // DefineText: one record in the font at the height and colour, its glyphs by the font's
      // codes with their advances, the baseline at the box's top plus the height.
      u16 id = 0;
      s32 box[4];
      u32 font = 0, size = 0;
      u32 colour = 0;
      const FontSource* source = nullptr;
      // The font has to come from an earlier font statement, because the text is stored as indexes
      // into its glyph list and needs its advances.
      if (words.size() >= 11 && SourceParseU32(words[6], &font))
        for (const FontSource& f : fonts)
          if (f.id == font) source = &f;
      if (words.size() < 11 || !newId(words[1], &id) || !twips(words, 2, 4, box) || !source ||
          !SourceParseU32(words[7], &size) || size == 0 || size > 1000 ||
          !MovieColour(std::vector<std::string>(words.begin() + 8, words.begin() + 11), 0, false, &colour))
        return statements.Fail("bad \"statictext\" line");
      std::string text;
      // The words are joined again with one space between them, and that space needs a glyph in
      // the font like any letter.
      for (size_t i = 11; i < words.size(); ++i) text += (i > 11 ? " " : "") + words[i];
      // The glyph count is stored in one byte, and each byte of the text makes one glyph.
      if (text.empty() || text.size() > 255) return statements.Fail("bad \"statictext\" line");
      std::vector<std::pair<u32, s32>> glyphs;  // index, advance in twips
      for (unsigned char c : text) {
        u32 index = 0;
        while (index < source->glyphs.size() && source->glyphs[index].first != c) ++index;
        if (index == source->glyphs.size()) return statements.Fail("statictext: no glyph for a letter");
        // From 1024ths of the em to twips at this size: an advance of 512 at size 12 is 512 * 12 *
        // 20 / 1024, or 120 twips.
        glyphs.push_back({index, static_cast<s32>(std::lround(source->glyphs[index].second * size * 20.0 / 1024))});
      }
      // All glyph entries share two field widths, so each must fit the largest value. A highest
      // index of 5 takes the first loop to 3 bits, as 4 is not above 5 and 8 is.
      u32 glyphBits = 1, advanceBits = 1;
      for (const auto& [index, advance] : glyphs) {
        while ((1u << glyphBits) <= index) ++glyphBits;
        advanceBits = std::max(advanceBits, Wisp::MovieWriter::SignedBitCount(advance));
      }
      Wisp::MovieWriter t;
      t.OpenTag(11, false);
      t.U16(id);
      t.RectRecord(Wisp::Rect{box[0], box[0] + box[2], box[1], box[1] + box[3]});
      t.MatrixRecord(Wisp::Matrix());
      t.U8(glyphBits);
      t.U8(advanceBits);
      // The flags don't give the field order: the font id comes first, then colour, x and y, and
      // last the height, which belongs to the font flag.
      t.U8(0x80 | 0x08 | 0x04 | 0x02 | 0x01);  // font, colour, y and x offsets
      t.U16(font);
      t.Rgba(colour, false);
      t.U16(static_cast<u16>(box[0]));
      t.U16(static_cast<u16>(box[1] + static_cast<s32>(size) * 20));
      t.U16(size * 20);
      t.U8(static_cast<u32>(glyphs.size()));
      for (const auto& [index, advance] : glyphs) {
        t.Bits(index, glyphBits);
        t.SignedBits(advance, advanceBits);
      }
      // The glyph entries are packed bits; the closing zero has to start on a whole byte.
      t.Flush();
      t.U8(0);  // end of the records
      t.CloseTag();
      order.push_back({1, 0, t.Take()});
      button = nullptr;
    } else if (what == "text" || what == "htmltext") {
      const bool html = what == "htmltext";
      u16 id = 0;
      s32 box[4];
      u32 font = 0, size = 0;
      // An HTML text may name font 0 to go without one. Its size must still be valid, although it
      // is stored just when there is a font.
      if (words.size() < 10 || !newId(words[1], &id) || !twips(words, 2, 4, box) || !SourceParseU32(words[6], &font) ||
          !(ids.count(font) || (html && font == 0)) || !SourceParseU32(words[7], &size) || size == 0 || size > 1000)
        return statements.Fail("bad \"" + what + "\" line");
      std::string text;
      for (size_t i = 9; i < words.size(); ++i) text += (i > 9 ? " " : "") + words[i];
      Wisp::MovieWriter t;
      t.OpenTag(37, false);
      t.U16(id);
      t.RectRecord(Wisp::Rect{box[0], box[0] + box[2], box[1], box[1] + box[3]});
      // Initial text, read-only, colour and the font when one is named; HTML text is
      // multiline and read as HTML.
      t.U8(static_cast<u8>(0x80 | 0x08 | 0x04 | (font ? 0x01 : 0) | (html ? 0x20 : 0)));
      t.U8(html ? 0x02 : 0x00);
      if (font) {
        t.U16(static_cast<u16>(font));
        t.U16(static_cast<u16>(size * 20));
      }
      t.Rgba(0xFF000000u, true);
      // The name of the variable bound to the field, which the format places ahead of the initial
      // text.
      t.String(words[8]);
      t.String(text);
      t.CloseTag();
      order.push_back({1, 0, t.Take()});
      button = nullptr;
    } else if (what == "hostbitmap") {
      // A bitmap the host supplies by name (the player's tag 245): its size in pixels.
      u16 id = 0;
      u32 w = 0, h = 0;
      if (words.size() != 5 || !newId(words[1], &id) || !SourceParseU32(words[2], &w) || !SourceParseU32(words[3], &h) ||
          !w || !h || w > 2880 || h > 2880)
        return statements.Fail("bad \"hostbitmap\" line");
      Wisp::MovieWriter t;
      t.OpenTag(245, true);
      t.U16(id);
      t.U16(w);
      t.U16(h);
      t.String(words[4]);
      t.CloseTag();
      order.push_back({1, 0, t.Take()});
      button = nullptr;
    } else if (what == "hostsound") {
      // A sound the host registers (the player's tag 248): its bytes are the name's.
      u16 id = 0;
      if (words.size() != 3 || !newId(words[1], &id)) return statements.Fail("bad \"hostsound\" line");
      Wisp::MovieWriter t;
      t.OpenTag(248, true);
      t.U16(id);
      t.String(words[2]);
      t.CloseTag();
      order.push_back({1, 0, t.Take()});
      button = nullptr;
    } else if (what == "export") {
      // ExportAssets of one character under a linkage name.
      u32 id = 0;
      if (words.size() != 3 || !SourceParseU32(words[1], &id) || !ids.count(id)) return statements.Fail("bad \"export\" line");
      Wisp::MovieWriter t;
      t.OpenTag(56, false);
      t.U16(1);
      t.U16(id);
      t.String(words[2]);
      t.CloseTag();
      order.push_back({1, 0, t.Take()});
      button = nullptr;
    } else if (what == "button") {
      u16 id = 0;
      if (words.size() != 2 || !newId(words[1], &id)) return statements.Fail("bad \"button\" line");
      buttons.push_back({id, {}});
      // Grows together with buttons, so that one index finds both a button's states and its
      // actions.
      buttonActions.emplace_back();
      button = &buttons.back().second;
      order.push_back({2, buttons.size() - 1, {}});
    } else if (what == "state") {
      static const std::map<std::string, u32> kStates = {{"up", 1}, {"over", 2}, {"down", 4}, {"hit", 8}};
      std::vector<u32> v;
      // The character must be defined before the button refers to it, and depth 0 is refused.
      if (!button || words.size() != 4 || !kStates.count(words[1]) || !SourceParseU32s(words, 2, 2, 2, &v) ||
          !ids.count(v[0]) || v[1] == 0 || v[1] > 0xFFFF)
        return statements.Fail("bad \"state\" line");
      button->push_back({kStates.at(words[1]), static_cast<u16>(v[0]), static_cast<u16>(v[1])});
    } else if (what == "on") {
      static const std::map<std::string, u16> kConditions = {
          {"rollOver", 0x1},       {"rollOut", 0x2},         {"press", 0x4},
          {"release", 0x8},        {"dragOut", 0x10},        {"dragOver", 0x20},
          {"releaseOutside", 0x40}, {"menuDragOver", 0x80}, {"menuDragOut", 0x100}};
      u16 conditions = 0;
      for (size_t i = 1; i < words.size(); ++i) {
        if (!kConditions.count(words[i])) return statements.Fail("bad \"on\" line");
        // Several events share one block by joining their bits: "on press release" gives 0x4 |
        // 0x8, or 0xC.
        conditions = static_cast<u16>(conditions | kConditions.at(words[i]));
      }
      if (!button || !conditions) return statements.Fail("bad \"on\" line");
      // The previous block was finished and its pointer cleared at the top of the loop, so growing
      // this list leaves no pointer to an old element in use.
      buttonActions.back().emplace_back();
      buttonAction = &buttonActions.back().back();
      buttonAction->conditions = conditions;
    } else if (what == "frame") {
      if (words.size() != 1) return statements.Fail("bad \"frame\" line");
      std::string message;
      // The frame's actions are assembled before the next frame is added, since that can move the
      // list and end the use of this reference.
      if (!frame.assembler.Finish(frame.actions, &message)) return statements.Fail(message);
      frames.emplace_back();
      button = nullptr;
    } else if (what == "label") {
      if (words.size() != 2) return statements.Fail("bad \"label\" line");
      frame.label = words[1];
    } else if (what == "place") {
      // Ratio and clip depth keep -1 unless given, which sets a ratio of 0 apart from no ratio at
      // all.
      std::vector<s32> p(6, -1);
      u32 character = 0, depth = 0, ratio = 0, clip = 0;
      // A trailing "clip DEPTH" makes the placement a mask of the depths above it up to DEPTH.
      size_t count = words.size();
      // The mask words are taken off the count first, leaving five words, or six with a ratio.
      // "place 3 1 10 20 clip 5" counts as five and yields 3, 1, 200, 400, -1, 5. The clip depth
      // must lie above the placement's own depth.
      if (count >= 7 && words[count - 2] == "clip") {
        if (!SourceParseU32(words[count - 1], &clip) || clip > 0xFFFF) return statements.Fail("bad \"place\" line");
        count -= 2;
      }
      if ((count != 5 && count != 6) || !SourceParseU32(words[1], &character) || !ids.count(character) ||
          !SourceParseU32(words[2], &depth) || depth == 0 || depth > 0xFFFF || !twips(words, 3, 2, &p[2]) ||
          (count == 6 && (!SourceParseU32(words[5], &ratio) || ratio > 0xFFFF)) ||
          (count < words.size() && clip <= depth))
        return statements.Fail("bad \"place\" line");
      if (count == 6) p[4] = static_cast<s32>(ratio);
      if (count < words.size()) p[5] = static_cast<s32>(clip);
      p[0] = static_cast<s32>(character);
      p[1] = static_cast<s32>(depth);
      frame.places.push_back(p);
    } else if (what == "startsound") {
      u32 id = 0, loops = 0;
      if (words.size() < 2 || words.size() > 3 || !SourceParseU32(words[1], &id) || !ids.count(id) ||
          (words.size() == 3 && (!SourceParseU32(words[2], &loops) || loops > 0xFFFF)))
        return statements.Fail("bad \"startsound\" line");
      frame.sounds.push_back({static_cast<u16>(id), static_cast<u16>(loops)});
    } else if (what == "remove") {
      u32 depth = 0;
      if (words.size() != 2 || !SourceParseU32(words[1], &depth) || depth == 0 || depth > 0xFFFF)
        return statements.Fail("bad \"remove\" line");
      frame.removals.push_back(static_cast<u16>(depth));
    } else if (what == "action") {
      std::string message;
      // An open button block takes the line ahead of the frame. Because action lines don't end
      // that block, some other statement has to come between it and the frame's own actions.
      Wisp::ActionAssembler& assembler = buttonAction ? buttonAction->assembler : frame.assembler;
      if (words.size() < 2 || !assembler.Add({words.begin() + 1, words.end()}, &message))
        return statements.Fail(message.empty() ? "bad \"action\" line" : message);
    } else {
      return statements.Fail("unknown statement \"" + what + "\"");
    }
  }
  // No frame statement follows the last frame, so its actions are assembled here; the same goes
  // for a button block still open when the text ends.
  if (std::string message; !frames.back().assembler.Finish(frames.back().actions, &message))
    return statements.Fail(message);
  if (std::string message; buttonAction && !buttonAction->assembler.Finish(buttonAction->actions, &message))
    return statements.Fail(message);
  // The movie header holds the frame count in 16 bits.
  if (frames.size() > 0xFFFF) return statements.Fail("too many frames");

  Wisp::MovieWriter w;
  w.Begin(Wisp::Rect{0, static_cast<s32>(width * 20), 0, static_cast<s32>(height * 20)}, static_cast<u16>(rate),
          static_cast<u16>(frames.size()));
  // White packs to the same value as the default, so a white background writes no tag either.
  if (background != 0xFFFFFFFFu) {
    w.OpenTag(9, false);
    w.Rgba(background, false);
    w.CloseTag();
  }
  // All definitions go out ahead of the first frame, in text order, so a character precedes the
  // buttons and frames that use it.
  for (const Pending& p : order) {
    if (p.kind == 0) {
      MovieWriteShape(w, shapes[p.shape]);
    } else if (p.kind == 1) {
      w.Bytes(p.bytes.data(), static_cast<u32>(p.bytes.size()));
    } else if (p.kind == 3) {
      MovieWriteFont(w, fonts[p.shape]);
    } else {
      const auto& [id, states] = buttons[p.shape];
      const std::vector<MovieButtonAction>& actions = buttonActions[p.shape];
      // Built apart because the offset to the actions, stored in front of the records, depends on
      // their length.
      Wisp::MovieWriter records;
      for (const MovieButtonState& s : states) {
        records.U8(s.states);
        records.U16(s.character);
        records.U16(s.depth);
        records.MatrixRecord(Wisp::Matrix());
        records.Bits(0, 6);  // CXFORMWITHALPHA without terms
        records.Flush();
      }
      // A zero state byte ends the list of records.
      records.U8(0);
      // The offset written below counts its own two bytes as well: 20 bytes of records give 22.
      const std::vector<u8> body = records.Take();
      w.OpenTag(34, false);
      w.U16(id);
      w.U8(0);
      // The offset from this word to the first condition-action record; 0 without one.
      w.U16(actions.empty() ? 0 : static_cast<u32>(body.size()) + 2);
      w.Bytes(body.data(), static_cast<u32>(body.size()));
      for (size_t i = 0; i < actions.size(); ++i) {
        // The five extra bytes are the size word, the condition word and the closing zero: 12
        // bytes of actions make a record of 17.
        const u32 size = static_cast<u32>(actions[i].actions.size()) + 5;
        // A size of 0 marks the last record; the others give the distance to the next one.
        w.U16(i + 1 < actions.size() ? size : 0);
        w.U16(actions[i].conditions);
        w.Bytes(actions[i].actions.data(), static_cast<u32>(actions[i].actions.size()));
        w.U8(0);  // end of the record's actions
      }
      w.CloseTag();
    }
  }
  for (const MovieFrameSource& f : frames) {
    if (!f.label.empty()) {
      w.OpenTag(43, false);
      w.String(f.label);
      w.CloseTag();
    }
    for (u16 depth : f.removals) {
      w.OpenTag(28, false);
      w.U16(depth);
      w.CloseTag();
    }
    for (const std::vector<s32>& p : f.places) {
      w.OpenTag(26, false);
      // 0x02 a character, 0x04 a matrix, 0x10 a ratio, 0x40 a clip depth. The move bit 0x01 stays
      // clear, so a placement brings in a character and does not shift the one already at that
      // depth.
      w.U8((p[4] >= 0 ? 0x16 : 0x06) | (p[5] >= 0 ? 0x40 : 0));
      // The tag wants the depth before the character, the reverse of their order in the list.
      w.U16(static_cast<u32>(p[1]));
      w.U16(static_cast<u32>(p[0]));
      Wisp::Matrix m;
      m.tx = p[2];
      m.ty = p[3];
      w.MatrixRecord(m);
      if (p[4] >= 0) w.U16(static_cast<u32>(p[4]));
      if (p[5] >= 0) w.U16(static_cast<u32>(p[5]));  // the clip depth
      w.CloseTag();
    }
    for (const auto& [id, loops] : f.sounds) {
      w.OpenTag(15, false);
      w.U16(id);
      w.U8(loops ? 0x04 : 0x00);  // SOUNDINFO: a loop count, or none
      if (loops) w.U16(loops);
      w.CloseTag();
    }
    // A frame without actions gets no action tag.
    if (!f.actions.empty()) {
      w.OpenTag(12, false);
      w.Bytes(f.actions.data(), static_cast<u32>(f.actions.size()));
      w.U8(0);  // end of the action block
      w.CloseTag();
    }
    // Show-frame: the player displays what has been placed so far and the next frame's tags begin.
    w.OpenTag(1, false);
    w.CloseTag();
  }
  out = w.Finish();
  return true;
}

// Wraps the compiled bytes as a pack file under the key, named after the source with its extension
// replaced. The file is appended, so entries already in out stay, and on failure nothing is added.
bool CompileMovieSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                        std::string* error) {
  PackFile file;
  if (!CompileMovieBytes(source, name, file.data, error)) return false;
  file.name = ReplaceExtension(name, ".uef");
  file.key = key;
  out.push_back(std::move(file));
  return true;
}

}  // namespace pack
