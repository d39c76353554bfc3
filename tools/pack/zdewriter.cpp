/*
 * Compiles an event-zone description into one data file. CompileZdeSource overwrites the defaults
 * of a ZdeSource statement by statement, and WriteZdeFile then chooses the fields by version and
 * shape type. Because the layout waits for the end, a version statement may follow the fields it
 * affects, and a repeated statement replaces the earlier value.
 */
#include "tools/pack/zdewriter.h"

#include "engine/base/stream/datafile.h"
#include "tools/pack/sourcetext.h"

namespace pack {

namespace {

constexpr u16 kZdeEngineType = 19;
constexpr u32 kZdeNewestVersion = 7;

// Reads count numbers starting at word from. It doesn't check the length of w, so the caller must
// have tested the word count first. On failure the numbers before the bad one are already in out.
bool ZdeParseFloats(const std::vector<std::string>& w, size_t from, size_t count, f32* out) {
  for (size_t i = 0; i < count; ++i)
    if (!SourceParseF32(w[from + i], &out[i])) return false;
  return true;
}

// Rejects a value above 0xFF instead of cutting it, so 0x101 fails rather than becoming 1. On
// failure out keeps its value.
bool ZdeParseByte(const std::string& text, u8* out) {
  u32 v = 0;
  if (!SourceParseU32(text, &v) || v > 0xFF) return false;
  *out = static_cast<u8>(v);
  return true;
}

}  // namespace

std::vector<u8> WriteZdeFile(const ZdeSource& s) {
  const u32 v = s.version;
  OrderedBytes p;
  p.big = s.bigEndian;
  p.ModifierHeader(s.modifierFlags, kZdeEngineType, s.id);
  // A field the version lacks is left out, not zeroed, so each version test here moves everything
  // behind it. A value given for such a field is accepted and dropped.
  if (v >= 1) p.U32(s.layerMask);
  p.data.push_back(s.shapeType);
  p.data.push_back(s.zoneFlags);
  if (v >= 4) p.data.push_back(s.initialFlags);
  p.U32(s.customBits);
  if (v >= 3) p.Zeros(4);
  // Version 1 reads the types 2 and 3 as 1, with their box bounds.
  if (s.shapeType == 0) {
    p.F32(s.radius);
    for (f32 c : s.centre) p.F32(c);
    p.Zeros(4);
  } else if (s.shapeType <= 3) {
    for (f32 c : s.boxMin) p.F32(c);
    for (f32 c : s.boxMax) p.F32(c);
    for (f32 c : s.centre) p.F32(c);
    p.Zeros(4);
  }
  // Version 6 is the one version that takes both this word and the block below: 4 + 11 = 15 bytes,
  // against 4 at version 5 and 11 at version 7.
  if (v <= 6) p.Zeros(4);
  if (v >= 6) {
    p.U32(s.excluded);
    p.Zeros(4 + 1 + 1 + 1);
  }
  return WithDataFileHeader(ResourceTag("ZDE"), v, p.data, s.bigEndian);
}

bool IsZdeSource(const std::string& source) { return SourceFirstStatement(source) == "zde"; }

bool CompileZdeSource(const std::string& text, const std::string& name, u32 key, std::vector<PackFile>& out,
                      std::string* error) {
  SourceStatements in(text, name, error);
  std::vector<std::string> w;
  if (!in.Next(w) || w.size() != 1 || w[0] != "zde") return in.Fail("the first statement is zde");
  ZdeSource z;
  while (in.Next(w)) {
    const std::string& op = w[0];
    u32 word = 0;
    // A known statement with the wrong number of words matches no branch and ends in the last one,
    // as malformed.
    if (op == "version" && w.size() == 2) {
      if (!SourceParseU32(w[1], &z.version) || z.version > kZdeNewestVersion) return in.Fail("a version is 0 to 7");
    } else if (op == "bigendian" && w.size() == 1) {
      z.bigEndian = true;
    } else if (op == "id" && w.size() == 2) {
      if (!SourceParseU32(w[1], &word) || word > 0xFFFF) return in.Fail("an id is 16-bit");
      z.id = static_cast<u16>(word);
    } else if (op == "flags" && w.size() == 2) {
      if (!SourceParseU32(w[1], &z.modifierFlags)) return in.Fail("flags is a word");
    } else if (op == "layermask" && w.size() == 2) {
      if (!SourceParseU32(w[1], &z.layerMask)) return in.Fail("layermask is a word");
    } else if (op == "sphere" && w.size() == 5) {
      // The sphere and box statements share the shape type and the centre, so the later one wins.
      z.shapeType = 0;
      if (!ZdeParseFloats(w, 1, 1, &z.radius) || !ZdeParseFloats(w, 2, 3, z.centre))
        return in.Fail("a sphere is a radius and a centre");
    } else if (op == "box" && w.size() == 11) {
      // The eleven words are the statement, the type and nine numbers: the minimum at 2 to 4, the
      // maximum at 5 to 7, the centre at 8 to 10.
      if (!ZdeParseByte(w[1], &z.shapeType) || z.shapeType < 1 || z.shapeType > 3)
        return in.Fail("a box's shape type is 1, 2 or 3");
      if (!ZdeParseFloats(w, 2, 3, z.boxMin) || !ZdeParseFloats(w, 5, 3, z.boxMax) || !ZdeParseFloats(w, 8, 3, z.centre))
        return in.Fail("a box is its minimum and maximum offsets and its centre");
    } else if (op == "shape" && w.size() == 2) {
      // Types 0 to 3 are refused because the writer would store bounds for them that this
      // statement doesn't give.
      if (!ZdeParseByte(w[1], &z.shapeType) || z.shapeType <= 3)
        return in.Fail("shape names another type than a sphere or a box (4 to 255)");
    } else if (op == "zoneflags" && w.size() == 2) {
      if (!ZdeParseByte(w[1], &z.zoneFlags)) return in.Fail("zoneflags is a byte");
    } else if (op == "initialflags" && w.size() == 2) {
      if (!ZdeParseByte(w[1], &z.initialFlags)) return in.Fail("initialflags is a byte");
    } else if (op == "custombits" && w.size() == 2) {
      if (!SourceParseU32(w[1], &z.customBits)) return in.Fail("custombits is a word");
    } else if (op == "excluded" && w.size() == 2) {
      if (!SourceParseU32(w[1], &z.excluded)) return in.Fail("excluded is a word");
    } else {
      return in.Fail("unknown or malformed statement for an event zone: " + op);
    }
  }
  // The file joins out only after the whole description has parsed, so an error leaves out as it
  // was.
  PackFile packed;
  packed.name = ReplaceExtension(name, ".zde");
  packed.key = key;
  packed.data = WriteZdeFile(z);
  out.push_back(std::move(packed));
  return true;
}

}  // namespace pack
