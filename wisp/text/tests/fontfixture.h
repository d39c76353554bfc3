// Movie fonts for the text tests: a DefineFont2 or DefineFont3 tag written from a
// description (codes, advances, optional glyph outlines).
#pragma once

#include <string>
#include <vector>

#include "wisp/core/moviewriter.h"
#include "wisp/display/tests/shapetext.h"
#include "wisp/text/textrenderer.h"

namespace Wisp {
namespace Testing {

struct FontSpec {
  u16 id;
  u16 tag;  // 48 or 75
  u8 flags;
  const char* name;
  std::vector<u16> codes;
  std::vector<s16> advances;
  s32 codeTableOffset = -1;  // -1: where the table is
  std::vector<std::string> outlines = {};  // glyph shapes as WriteShapeRecords text; none: empty
  s32 badGlyph = -1;                       // this glyph's shape offset lies past the data
};

// A font tag: offsets of the glyph shapes (one zero byte each when empty), the code table
// and, with HasLayout, ascent 900, descent 200, leading 0 and the advances.
inline void WriteFont(MovieWriter& w, const FontSpec& f) {
  const bool wideCodes = f.flags & FontTables::kWideCodes;
  const u32 count = static_cast<u32>(f.codes.size());
  std::vector<std::vector<u8>> shapes;
  for (u32 i = 0; i < count; ++i) {
    MovieWriter shape;
    if (i < f.outlines.size() && !f.outlines[i].empty()) {
      shape.U8(0x44);  // 4-bit fill and line indices
      WriteShapeRecords(shape, f.outlines[i]);
    } else {
      shape.U8(0);
    }
    shapes.push_back(shape.Take());
  }
  w.OpenTag(f.tag, true);
  w.U16(f.id);
  w.U8(f.flags);
  w.U8(1);
  w.U8(static_cast<u32>(std::string(f.name).size()));
  w.Bytes(f.name, static_cast<u32>(std::string(f.name).size()));
  w.U16(count);
  u32 at = (count + 1) * 2;
  for (u32 i = 0; i < count; ++i) {
    w.U16(s32(i) == f.badGlyph ? 0xFFF0 : at);
    at += static_cast<u32>(shapes[i].size());
  }
  w.U16(f.codeTableOffset >= 0 ? u32(f.codeTableOffset) : at);
  for (const auto& shape : shapes) w.Bytes(shape.data(), static_cast<u32>(shape.size()));
  for (u16 code : f.codes) wideCodes ? w.U16(code) : w.U8(code);
  if (f.flags & FontTables::kHasLayout) {
    w.U16(900);
    w.U16(200);
    w.U16(0);
    for (s16 a : f.advances) w.U16(static_cast<u16>(a));
  }
  w.CloseTag();
}

}  // namespace Testing
}  // namespace Wisp
