/*
 * Turns an effect description into a ".gfx" file. Statements overwrite the defaults of one
 * EffectDescription in any order, and a later statement replaces an earlier one of the same name.
 * Once the input ends, the type is checked and the record is written in one pass: the modifier
 * header, the common fields, the parameter block of that type and the bounds. The checks come
 * before the first byte, so a refused description adds nothing to the output list.
 */
#include "tools/pack/effectsource.h"


#include "contrib/rx3/sources/visuals/geometric/tests/rx3_geometricfilewriter.h"
#include "engine/base/math/vector.h"
#include "engine/base/stream/datafile.h"
#include "engine/world/worldformat.h"
#include "tools/pack/sourcetext.h"

namespace pack {
namespace {

using rx3geomtest::GeomWriter;

constexpr u32 kEffectEngineType = 18;
constexpr u32 kEffectVersion = 1;
constexpr u32 kEffectLines = 2, kEffectLightning = 3, kEffectFlares = 4, kEffectLasso = 6;

// One set of fields serves all the types, and a type writes just the ones its block needs. A
// statement for a field its type does not use is accepted and has no effect on the file.
struct EffectDescription {
  bool big = false;
  u32 version = kEffectVersion;
  u32 flags = 0x200F, id = 0, material = 0, type = kEffectLightning, materialIndex = 0, drawOrder = 3;
  u32 drawMask = 0, effectFlags = 0;
  u32 points = 15, colour = 0xFFFFFFFFu, lightningFlags = 0;
  f32 amplitude = 0.5f, width = 0.1f;
  mth::Vector3 a = {0, 0, 0}, b = {5, 0, 0}, z = {0, 0, 1};
  mth::Vector3 min = {-1, -1, -1}, max = {1, 1, 1};
  // Flares (at a, facing sight): size, fan of flares and their half angle, second colour.
  mth::Vector3 sight = {0, 0, 1};
  f32 size = 1.0f, fanHalfAngle = 0.5f;
  u32 fanCount = 6, colour2 = 0xFFFFFFFFu;
  // Lasso (from a to b): the two curve scales, the two curve normals.
  f32 scales[2] = {1.0f, 1.0f};
  mth::Vector3 normals[2] = {{0, 1, 0}, {0, 0, 1}};
};

}  // namespace

bool IsEffectSource(const std::string& source) { return SourceFirstStatement(source) == "effect"; }

bool CompileEffectSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                         std::string* error) {
  EffectDescription d;
  SourceStatements in(source, name, error);
  auto fail = [&in](const std::string& what) { return in.Fail(what); };
  std::vector<std::string> w;
  if (!in.Next(w)) return fail("empty description");
  if (w.size() != 1 || w[0] != "effect") return fail("the first statement is effect, not " + w[0]);
  while (in.Next(w)) {
    const std::string& op = w[0];
    u32 word = 0;
    f32 f[6] = {};
    // At most six numbers fit f, hence the limit of seven words. A word that is no number only
    // clears the flag, and the statement then falls through to the error at the end unless it
    // needs no floats.
    bool floats = w.size() > 1 && w.size() <= 7;
    for (size_t i = 1; i < w.size() && floats; ++i) floats = SourceParseF32(w[i], &f[i - 1]);
    const bool oneInt = w.size() == 2 && SourceParseU32(w[1], &word);
    // Maps the statements that take a single whole number to their field; for any other name it is
    // null and the chain below goes on to the remaining forms.
    u32* integer = op == "flags"            ? &d.flags
                   : op == "id"             ? &d.id
                   : op == "material"       ? &d.material
                   : op == "type"           ? &d.type
                   : op == "materialindex"  ? &d.materialIndex
                   : op == "draworder"      ? &d.drawOrder
                   : op == "drawmask"       ? &d.drawMask
                   : op == "effectflags"    ? &d.effectFlags
                   : op == "points"         ? &d.points
                   : op == "colour"         ? &d.colour
                   : op == "lightningflags" ? &d.lightningFlags
                   : op == "version"        ? &d.version
                   : op == "colour2"        ? &d.colour2
                                            : nullptr;
    if (op == "bigendian" && w.size() == 1) {
      d.big = true;
    } else if (integer && oneInt) {
      *integer = word;
    } else if ((op == "amplitude" || op == "width" || op == "size") && w.size() == 2 && floats) {
      (op == "amplitude" ? d.amplitude : op == "width" ? d.width : d.size) = f[0];
    } else if (op == "fan" && w.size() == 3 && floats && f[0] >= 0.0f && f[0] < 256.0f) {
      // The count was read as a float, so a fraction is dropped: 5.9 gives 5. The range test above
      // keeps it within the byte it is stored in and refuses a NaN.
      d.fanCount = static_cast<u32>(f[0]);
      d.fanHalfAngle = f[1];
    } else if (op == "sight" && w.size() == 4 && floats) {
      d.sight = {f[0], f[1], f[2]};
    } else if (op == "scales" && w.size() == 3 && floats) {
      d.scales[0] = f[0];
      d.scales[1] = f[1];
    } else if (op == "normals" && w.size() == 7 && floats) {
      d.normals[0] = {f[0], f[1], f[2]};
      d.normals[1] = {f[3], f[4], f[5]};
    } else if ((op == "a" || op == "b" || op == "z") && w.size() == 4 && floats) {
      (op == "a" ? d.a : op == "b" ? d.b : d.z) = {f[0], f[1], f[2]};
    } else if (op == "bounds" && w.size() == 7 && floats) {
      d.min = {f[0], f[1], f[2]};
      d.max = {f[3], f[4], f[5]};
    } else {
      return fail("unknown or malformed statement for an effect: " + op);
    }
  }
  // These four types have a parameter block below. The test waits for the end of the input because
  // the type statement may stand anywhere, or be absent, which leaves type 3.
  if (d.type != kEffectLines && d.type != kEffectLightning && d.type != kEffectFlares && d.type != kEffectLasso)
    return fail("no writer for the parameters of effect type " + std::to_string(d.type));
  if (d.type > 0xFFFF || d.materialIndex > 0xFFFF || d.drawOrder > 0xFF || d.effectFlags > 0xFFFF)
    return fail("a value does not fit its field");

  GeomWriter p;
  // The byte order has to be set before the first value is written; the data-file header at the
  // end is given the same flag.
  p.big = d.big;
  p.U32(worldfile::kModifierHeaderMagic).U16(4).U32(d.flags).U16(kEffectEngineType).U16(d.id).U32(0);
  p.U32(d.material).U16(d.type).U16(d.materialIndex).U8(d.drawOrder);
  // Version 0 has no draw mask, so the effect flags follow the draw order byte directly.
  if (d.version >= 1) p.U32(d.drawMask);
  p.U16(d.effectFlags);
  // Lines and lightning share the segment a, b and z, but lines store it before the colour and
  // width, lightning after them.
  if (d.type == kEffectLines) p.Vec(d.a).Vec(d.b).Vec(d.z).U32(d.colour).F32(d.width);
  if (d.type == kEffectLightning)
    p.U32(d.points).U32(d.colour).U32(d.lightningFlags).F32(d.amplitude).F32(d.width).Vec(d.a).Vec(d.b).Vec(d.z);
  if (d.type == kEffectFlares) {
    // Position and sight, size, view clamp, depth offset, length factor, stretch and the fan's
    // half angle, the four bytes (flags, directional, fan count, spare) and the two colours.
    p.Vec(d.a).Vec(d.sight).F32(d.size).F32(1.0f).F32(0.0f).F32(1.0f).F32(1.0f).F32(d.fanHalfAngle);
    p.U8(0).U8(0).U8(static_cast<u8>(d.fanCount)).U8(0).U32(d.colour).U32(d.colour2);
  }
  // The lasso borrows statements of the lightning: points, colour, lightningflags and width fill
  // its fields too, and a and b are its ends.
  if (d.type == kEffectLasso) {
    // Points, colour, flags, the curve scales, width, v length, mode 1, the ends, the curve
    // normals and no curves (keys 0).
    p.U32(d.points).U32(d.colour).U32(d.lightningFlags).F32(d.scales[0]).F32(d.scales[1]).F32(d.width).F32(1.0f);
    p.U16(1).Vec(d.a).Vec(d.b).Vec(d.normals[0]).Vec(d.normals[1]).U32(0).U32(0);
  }
  // The third vector is the middle of the bounds, derived here so that it cannot disagree with
  // them: bounds 0 0 0 4 2 2 give the centre 2 1 1.
  p.Vec(d.min).Vec(d.max).Vec((d.min + d.max) * 0.5f).U32(0);
  std::vector<u8> file = WithDataFileHeader(ResourceTag("EFF"), d.version, p.data, d.big);
  PackFile packed;
  packed.name = ReplaceExtension(name, ".gfx");
  packed.key = key;
  packed.data = std::move(file);
  out.push_back(std::move(packed));
  return true;
}

}  // namespace pack
