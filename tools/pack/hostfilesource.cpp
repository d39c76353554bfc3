/*
 * Turns text descriptions of host fonts, atlas indexes and UI key maps into the bytes of their
 * binary files. Each writer walks the statements in order, stops with a message at the first bad
 * one, and assigns the caller's buffer only once the whole description has been read. The font
 * writer gathers its settings first, because the version and size, which may come on any line,
 * decide which blocks exist. The atlas and key map writers encode entries as they come, into a
 * side buffer that is joined on behind the count.
 */
#include "tools/pack/hostfilesource.h"

#include "tools/pack/sourcetext.h"

namespace pack {

namespace {

struct Glyph {
  u32 code, page;
  f32 rect[4];
  u32 x, y, width, height;
};

// No length goes before the bytes, so the closing zero is the only end mark; an empty text still
// writes it.
void Text(OrderedBytes& out, const std::string& text) {
  out.Raw(text.data(), text.size());
  out.data.push_back(0);
}

}  // namespace

bool IsHostFontSource(const std::string& source) { return SourceFirstStatement(source) == "hostfont"; }

bool IsAtlasIndexSource(const std::string& source) { return SourceFirstStatement(source) == "atlas"; }

bool IsKeyMapSource(const std::string& source) { return SourceFirstStatement(source) == "keymap"; }

bool WriteHostFont(const std::string& source, const std::string& name, std::vector<u8>& out, std::string* error) {
  SourceStatements statements(source, name, error);
  std::vector<std::string> w;
  if (!statements.Next(w) || w[0] != "hostfont") return statements.Fail("a host font description starts with hostfont");
  u32 version = 4, size = 0, skip = 0, flag = 0, marker = 0, replacement = 0, style = 0;
  // All bits set means the count was not given, so that "pages 0" or "glyphs 0" can still be
  // written as a real zero.
  u32 pageCount = ~0u, glyphCount = ~0u;
  std::string data, family;
  bool hasFamily = false;
  std::vector<std::string> pages;
  std::vector<Glyph> glyphs;
  std::vector<u32> n;
  while (statements.Next(w)) {
    const std::string& what = w[0];
    if (what == "version" || what == "size" || what == "skip" || what == "flag" || what == "pages" ||
        what == "glyphs") {
      if (!SourceParseU32s(w, 1, 1, 1, &n)) return statements.Fail(what + " takes one number");
      // Each branch of the choice is a u32 variable, so the expression yields the variable itself
      // and the assignment below changes it. A statement given twice keeps its last value.
      u32& field = what == "version" ? version
                   : what == "size"  ? size
                   : what == "skip"  ? skip
                   : what == "flag"  ? flag
                   : what == "pages" ? pageCount
                                     : glyphCount;
      field = n[0];
    } else if (what == "data") {
      if (w.size() != 2) return statements.Fail("data takes one word");
      data = w[1];
    } else if (what == "page") {
      if (w.size() != 2) return statements.Fail("page takes one name");
      pages.push_back(w[1]);
    } else if (what == "glyph") {
      Glyph g{};
      if (w.size() != 11) return statements.Fail("glyph takes CODE PAGE UA VA UB VB X Y W H");
      bool ok = SourceParseU32(w[1], &g.code) && SourceParseU32(w[2], &g.page);
      for (int i = 0; i < 4; ++i) ok = ok && SourceParseF32(w[3 + i], &g.rect[i]);
      u32* tail[4] = {&g.x, &g.y, &g.width, &g.height};
      for (int i = 0; i < 4; ++i) {
        // Offsets and sizes may be negative: written as their 16-bit pattern.
        char* end = nullptr;
        const long v = std::strtol(w[7 + i].c_str(), &end, 0);
        ok = ok && *end == 0;
        *tail[i] = static_cast<u32>(v);
      }
      if (!ok) return statements.Fail("glyph: a number does not read");
      glyphs.push_back(g);
    } else if (what == "family") {
      if (w.size() != 3 || !SourceParseU32(w[2], &style)) return statements.Fail("family takes NAME STYLE");
      family = w[1];
      hasFamily = true;
    } else if (what == "replacement") {
      if (!SourceParseU32s(w, 1, 2, 2, &n)) return statements.Fail("replacement takes MARKER CODE");
      marker = n[0];
      replacement = n[1];
    } else {
      return statements.Fail("unknown statement " + what);
    }
  }
  // Tested only after the last statement, since size and family may come in either order and size
  // starts at 0.
  if (size == 0 && !hasFamily) return statements.Fail("a scalable font (size 0) needs its family");

  OrderedBytes b;
  b.data.push_back(static_cast<u8>(version));
  b.U16(size);
  // A count given by pages or glyphs changes only the header: two page statements with "pages 5"
  // write 5 here and still two names below.
  b.data.push_back(static_cast<u8>(pageCount == ~0u ? pages.size() : pageCount));
  b.U16(glyphCount == ~0u ? static_cast<u32>(glyphs.size()) : glyphCount);
  if (version >= 2) {
    b.U16(skip);
    b.Zeros(skip);
  }
  if (version >= 3) {
    b.U32(static_cast<u32>(data.size()));
    b.Raw(data.data(), data.size());
  }
  // The size picks the body: page names and glyph records when it is non-zero, the family and its
  // style word when it is zero.
  if (size) {
    for (const std::string& page : pages) Text(b, page);
    for (const Glyph& g : glyphs) {
      b.U16(g.code);
      b.data.push_back(static_cast<u8>(g.page));
      for (f32 f : g.rect) b.F32(f);
      // An offset of -3 is held as 0xFFFFFFFD and goes out as 0xFFFD.
      for (u32 v : {g.x, g.y, g.width, g.height}) b.U16(v & 0xFFFF);
    }
  } else {
    Text(b, family);
    b.U32(style);
  }
  if (version >= 7) b.data.push_back(static_cast<u8>(flag));
  // Version 8 alone has these two zero bytes; versions 9 and up have a single zero byte after the
  // marker part instead.
  if (version == 8) b.U16(0);
  if (version >= 8) {
    b.data.push_back(static_cast<u8>(marker));
    // A zero marker ends this part, so a replacement code given with it is left out.
    if (marker) b.U16(replacement);
  }
  if (version >= 9) b.data.push_back(0);
  out = std::move(b.data);
  return true;
}

bool WriteAtlasIndex(const std::string& source, const std::string& name, std::vector<u8>& out, std::string* error) {
  SourceStatements statements(source, name, error);
  std::vector<std::string> w;
  if (!statements.Next(w) || w[0] != "atlas") return statements.Fail("an atlas description starts with atlas");
  u32 version = 1;
  OrderedBytes entries;
  u32 count = 0;
  std::vector<u32> n;
  while (statements.Next(w)) {
    if (w[0] == "version") {
      if (!SourceParseU32s(w, 1, 1, 1, &n)) return statements.Fail("version takes one number");
      version = n[0];
    } else if (w[0] == "entry") {
      if (w.size() != 10) return statements.Fail("entry takes NAME V1 V2 A B C D TX TY");
      std::vector<u32> values;
      for (size_t i = 2; i < w.size(); ++i) {
        char* end = nullptr;
        // Read in 64 bits so that -1 and 4294967295 both parse and give the same 32-bit word,
        // 0xFFFFFFFF.
        const long long v = std::strtoll(w[i].c_str(), &end, 0);
        if (w[i].empty() || *end != 0) return statements.Fail("entry: a number does not read");
        values.push_back(static_cast<u32>(v));
      }
      // An entry takes its name's length plus 29 bytes: the closing zero, two 16-bit and six
      // 32-bit values. The name "icon" makes 33.
      Text(entries, w[1]);
      entries.U16(values[0]);
      entries.U16(values[1]);
      for (size_t i = 2; i < 8; ++i) entries.U32(values[i]);
      ++count;
    } else {
      return statements.Fail("unknown statement " + w[0]);
    }
  }
  if (count > 0xFFFF) return statements.Fail("more than 65535 entries");
  OrderedBytes b;
  b.data.push_back(static_cast<u8>(version));
  b.U16(count);
  b.Raw(entries.data.data(), entries.data.size());
  out = std::move(b.data);
  return true;
}

bool WriteKeyMap(const std::string& source, const std::string& name, std::vector<u8>& out, std::string* error) {
  constexpr size_t kHeaderBytes = 32, kNameBytes = 260;
  SourceStatements statements(source, name, error);
  std::vector<std::string> w;
  if (!statements.Next(w) || w[0] != "keymap") return statements.Fail("a key map description starts with keymap");
  OrderedBytes entries;
  u32 count = 0;
  while (statements.Next(w)) {
    u32 key = 0;
    if (w[0] != "name") return statements.Fail("unknown statement " + w[0]);
    if (w.size() != 3 || !SourceParseU32(w[2], &key)) return statements.Fail("name takes NAME KEY");
    // At least one zero must follow the name in its 260-byte field; 259 characters leave exactly
    // one.
    if (w[1].size() >= kNameBytes) return statements.Fail("a name of more than 259 characters");
    entries.Raw(w[1].data(), w[1].size());
    entries.Zeros(kNameBytes - w[1].size());
    entries.U32(key);
    ++count;
  }
  OrderedBytes b;
  b.Zeros(kHeaderBytes);
  b.U32(count);
  b.Raw(entries.data.data(), entries.data.size());
  out = std::move(b.data);
  return true;
}

bool CompileHostFileSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                           std::string* error) {
  PackFile file;
  // A source that is neither a font nor a key map goes to the atlas writer, which checks the first
  // statement itself and so reports a description of no known kind.
  const bool font = IsHostFontSource(source), map = IsKeyMapSource(source);
  const bool written = font ? WriteHostFont(source, name, file.data, error)
                       : map ? WriteKeyMap(source, name, file.data, error)
                             : WriteAtlasIndex(source, name, file.data, error);
  if (!written) return false;
  file.name = ReplaceExtension(name, font ? ".hfnt" : map ? ".keymap" : ".atlas");
  file.key = key;
  out.push_back(std::move(file));
  return true;
}

}  // namespace pack
