// Test shapes written from text through the movie writer.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "wisp/core/movieclip.h"
#include "wisp/core/moviewriter.h"

namespace Wisp {

// Shape records from text: "m x y" moves, "f0 n", "f1 n", "l n" style changes
// (consecutive ones make one record), "L dx dy" lines and "C cx cy ax ay" curves, all in
// twips; style indices take 4 bits each. Ends with the end record.
inline void WriteShapeRecords(MovieWriter& w, const std::string& text) {
  std::istringstream in(text);
  std::string op;
  struct Change {
    u32 flags = 0;
    s32 x = 0, y = 0;
    u32 f0 = 0, f1 = 0, l = 0;
  } change;
  auto flush = [&] {
    if (!change.flags) return;
    w.Bits(0, 1);
    w.Bits(change.flags, 5);
    if (change.flags & 1) {
      w.Bits(20, 5);
      w.SignedBits(change.x, 20);
      w.SignedBits(change.y, 20);
    }
    if (change.flags & 2) w.Bits(change.f0, 4);
    if (change.flags & 4) w.Bits(change.f1, 4);
    if (change.flags & 8) w.Bits(change.l, 4);
    change = Change();
  };
  while (in >> op) {
    if (op == "m") {
      in >> change.x >> change.y;
      change.flags |= 1;
    } else if (op == "f0") {
      in >> change.f0;
      change.flags |= 2;
    } else if (op == "f1") {
      in >> change.f1;
      change.flags |= 4;
    } else if (op == "l") {
      in >> change.l;
      change.flags |= 8;
    } else if (op == "L") {
      flush();
      s32 dx, dy;
      in >> dx >> dy;
      w.Bits(3, 2);
      w.Bits(14, 4);  // 16 bits
      w.Bits(1, 1);
      w.SignedBits(dx, 16);
      w.SignedBits(dy, 16);
    } else if (op == "C") {
      flush();
      s32 v[4];
      in >> v[0] >> v[1] >> v[2] >> v[3];
      w.Bits(2, 2);
      w.Bits(14, 4);
      for (s32 x : v) w.SignedBits(x, 16);
    }
  }
  flush();
  w.Bits(0, 6);
  w.Flush();
}

// A tag 2 shape from text: fills solid fill styles and lines line styles, then the records
// of WriteShapeRecords.
inline std::vector<u8> ShapeFromText(u32 fills, u32 lines, const std::string& text) {
  MovieWriter w;
  w.U8(fills);
  for (u32 i = 0; i < fills; ++i) {
    w.U8(0);
    w.Rgba(0x102030 + i, false);
  }
  w.U8(lines);
  for (u32 i = 0; i < lines; ++i) {
    w.U16(20);
    w.Rgba(0x405060, false);
  }
  w.U8(0x44);
  WriteShapeRecords(w, text);
  return w.Take();
}

// Glyph shapes of a tag 48 font from text (records as in WriteShapeRecords, 1024 units to
// the em): the 16-bit offset table, then the shapes. The glyph badOffset gets an offset past
// the data.
inline std::vector<u8> FontFromGlyphs(const std::vector<std::string>& glyphs, u32 badOffset = 0xFFFF) {
  std::vector<std::vector<u8>> shapes;
  for (const std::string& g : glyphs) {
    MovieWriter w;
    w.U8(0x44);
    WriteShapeRecords(w, g);
    shapes.push_back(w.Take());
  }
  MovieWriter f;
  u32 at = static_cast<u32>(2 * glyphs.size());
  for (u32 i = 0; i < glyphs.size(); ++i) {
    f.U16(i == badOffset ? 0xFFF0 : at);
    at += static_cast<u32>(shapes[i].size());
  }
  for (const auto& shape : shapes) f.Bytes(shape.data(), static_cast<u32>(shape.size()));
  return f.Take();
}

// The records of a tag 11 static text (identity matrix, 8-bit glyph indices, 16-bit
// advances): runs of a font id, a colour (red low; 0 for none), an x offset, a height of
// 1024 (a glyph unit is a twip) and glyph indices with their advances.
struct TextRun {
  u16 font;
  u32 colour;
  s16 x;
  std::vector<std::pair<u32, s32>> glyphs;
};
inline std::vector<u8> StaticTextFromRuns(const std::vector<TextRun>& runs) {
  MovieWriter t;
  t.MatrixRecord(Matrix());
  t.U8(8);
  t.U8(16);
  for (const TextRun& run : runs) {
    t.U8(0x80 | 0x08 | 0x01 | (run.colour ? 0x04 : 0));
    t.U16(run.font);
    if (run.colour) t.Rgba(run.colour, false);
    t.U16(static_cast<u16>(run.x));
    t.U16(1024);
    t.U8(static_cast<u32>(run.glyphs.size()));
    for (auto [index, advance] : run.glyphs) {
      t.Bits(index, 8);
      t.SignedBits(advance, 16);
    }
    t.Flush();
  }
  t.U8(0);
  return t.Take();
}

// A tag 46 morph with one solid fill from text: the start and the end records.
inline std::vector<u8> MorphFromText(const std::string& start, const std::string& end) {
  MovieWriter styles;
  styles.U8(1);
  styles.U8(0);
  styles.Rgba(0xFF0000FF, true);
  styles.Rgba(0xFFFF0000, true);
  styles.U8(0);  // no line styles
  styles.U8(0x44);
  WriteShapeRecords(styles, start);
  const std::vector<u8> first = styles.Take();
  MovieWriter w;
  w.U32(static_cast<u32>(first.size()));
  w.Bytes(first.data(), static_cast<u32>(first.size()));
  w.U8(0x44);
  WriteShapeRecords(w, end);
  return w.Take();
}

inline Character ShapeCharacter(const std::vector<u8>& data) {
  Character c;
  c.kind = Character::kShape;
  c.tagCode = 2;
  c.data = data.data();
  c.length = static_cast<u32>(data.size());
  return c;
}

}  // namespace Wisp
