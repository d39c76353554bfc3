/*
 * Collects the statements of a dynamics description into a DynSource and lays it out for the
 * chosen file version. Parsing writes no bytes: the version and the byte order may come after the
 * fields they affect, so the layout starts only when the last statement has been read. The same
 * version value selects the stored fields and goes into the data-file header, which keeps the two
 * in agreement.
 */
#include "tools/pack/dynwriter.h"

#include "engine/base/stream/datafile.h"
#include "tools/pack/sourcetext.h"

namespace pack {

namespace {

constexpr u16 kDynEngineType = 21;
constexpr u32 kNewestVersion = 4;

void Vector(OrderedBytes& out, const f32 v[3]) {
  for (int i = 0; i < 3; ++i) out.F32(v[i]);
}

// Writes the kind and flags bytes, then the kind's data: a sphere takes 22 bytes in all, a box 42,
// an ellipsoid 30, and another kind just the two bytes.
void WriteShape(OrderedBytes& out, const DynSourceShape& shape) {
  out.data.push_back(shape.kind);
  out.data.push_back(shape.flags);
  switch (shape.kind) {
    case 0:
      out.F32(shape.radius);
      Vector(out, shape.center);
      out.Zeros(4);
      break;
    case 1:
      Vector(out, shape.boxMin);
      Vector(out, shape.boxMax);
      Vector(out, shape.center);
      out.Zeros(4);
      break;
    case 2:
      Vector(out, shape.radii);
      Vector(out, shape.center);
      out.Zeros(4);
      break;
    default:
      break;
  }
}

// The caller must have checked that w holds from + count words. On failure the numbers before the
// bad one are already stored.
bool ParseFloats(const std::vector<std::string>& w, size_t from, size_t count, f32* out) {
  for (size_t i = 0; i < count; ++i)
    if (!SourceParseF32(w[from + i], &out[i])) return false;
  return true;
}

// Leaves out untouched when the text is not a number or is above 255.
bool ParseByte(const std::string& text, u8* out) {
  u32 v = 0;
  if (!SourceParseU32(text, &v) || v > 0xFF) return false;
  *out = static_cast<u8>(v);
  return true;
}

}  // namespace

std::vector<u8> WriteDynFile(const DynSource& source) {
  OrderedBytes p;
  p.big = source.bigEndian;
  p.ModifierHeader(source.modifierFlags, kDynEngineType, source.id);
  const u32 version = source.version;
  if (version >= 1) p.Zeros(4);
  p.data.push_back(source.maxRec);
  p.Zeros(16);
  p.F32(source.wallCosAngle);
  if (version >= 2) p.F32(source.maxStep);
  p.Zeros(8);
  if (version <= 2) {
    // Without a count word the reader has to find one shape here, so an empty list still writes a
    // sphere. Its radius is cleared because the default is 1.
    DynSourceShape none;
    none.radius = 0.0f;
    WriteShape(p, source.shapes.empty() ? none : source.shapes[0]);
  } else {
    p.U32(static_cast<u32>(source.shapes.size()));
    for (const DynSourceShape& shape : source.shapes) WriteShape(p, shape);
  }
  if (version >= 4) p.U32(source.noWallClimb);
  return WithDataFileHeader(ResourceTag("DYN"), version, p.data, source.bigEndian);
}

bool IsDynSource(const std::string& source) { return SourceFirstStatement(source) == "dyn"; }

bool CompileDynSource(const std::string& text, const std::string& name, u32 key, std::vector<PackFile>& out,
                      std::string* error) {
  SourceStatements in(text, name, error);
  std::vector<std::string> w;
  if (!in.Next(w) || w.size() != 1 || w[0] != "dyn") return in.Fail("the first statement is dyn");
  DynSource d;
  while (in.Next(w)) {
    const std::string& op = w[0];
    u32 word = 0;
    if (op == "version" && w.size() == 2) {
      if (!SourceParseU32(w[1], &d.version) || d.version > kNewestVersion) return in.Fail("a version is 0 to 4");
    } else if (op == "bigendian" && w.size() == 1) {
      d.bigEndian = true;
    } else if (op == "id" && w.size() == 2) {
      if (!SourceParseU32(w[1], &word) || word > 0xFFFF) return in.Fail("an id is 16-bit");
      d.id = static_cast<u16>(word);
    } else if (op == "flags" && w.size() == 2) {
      if (!SourceParseU32(w[1], &d.modifierFlags)) return in.Fail("flags is a word");
    } else if (op == "maxrec" && w.size() == 2) {
      if (!ParseByte(w[1], &d.maxRec)) return in.Fail("maxrec is a byte");
    } else if (op == "wallcosangle" && w.size() == 2) {
      if (!SourceParseF32(w[1], &d.wallCosAngle)) return in.Fail("wallcosangle is a number");
    } else if (op == "maxstep" && w.size() == 2) {
      if (!SourceParseF32(w[1], &d.maxStep)) return in.Fail("maxstep is a number");
    } else if (op == "nowallclimb" && w.size() == 2) {
      if (!SourceParseU32(w[1], &d.noWallClimb)) return in.Fail("nowallclimb is a word");
    } else if ((op == "sphere" && w.size() == 6) || (op == "box" && w.size() == 11) ||
               (op == "ellipsoid" && w.size() == 8) || (op == "shape" && w.size() == 3)) {
      DynSourceShape s;
      // The shape statement names its kind before the flags, so the flags are word 2 there and
      // word 1 in the other three.
      if (!ParseByte(w[op == "shape" ? 2 : 1], &s.flags)) return in.Fail("shape flags are a byte");
      bool ok = true;
      if (op == "sphere") {
        s.kind = 0;
        ok = ParseFloats(w, 2, 1, &s.radius) && ParseFloats(w, 3, 3, s.center);
      } else if (op == "box") {
        s.kind = 1;
        // Words 2 to 4 are the lower corner, 5 to 7 the upper and 8 to 10 the centre, which with
        // the name and flags gives the 11 words tested above.
        ok = ParseFloats(w, 2, 3, s.boxMin) && ParseFloats(w, 5, 3, s.boxMax) && ParseFloats(w, 8, 3, s.center);
      } else if (op == "ellipsoid") {
        s.kind = 2;
        ok = ParseFloats(w, 2, 3, s.radii) && ParseFloats(w, 5, 3, s.center);
      } else {
        // A kind of 0 to 2 given this way still gets its data, from the defaults: shape 1 0 writes
        // a box from -0.5 to 0.5.
        ok = ParseByte(w[1], &s.kind);
      }
      if (!ok) return in.Fail("bad " + op);
      d.shapes.push_back(s);
    } else {
      return in.Fail("unknown or malformed statement for a dynamics object: " + op);
    }
  }
  // This can be judged only after the last statement, since a version line may follow the shapes.
  // Later versions accept any number of shapes, none included.
  if (d.version <= 2 && d.shapes.size() != 1) return in.Fail("versions 0 to 2 store exactly one shape");
  PackFile packed;
  packed.name = ReplaceExtension(name, ".dyn");
  packed.key = key;
  packed.data = WriteDynFile(d);
  out.push_back(std::move(packed));
  return true;
}

}  // namespace pack
