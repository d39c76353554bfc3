/*
 * Turns a particle description text into one packed file, either a particle model or a particle
 * effect object. CompileParticleSource picks the kind from the first statement, fills a
 * description struct from the remaining ones and hands it to the writer for that kind. The writers
 * emit the payload field by field through a GeomWriter and put it behind a data-file header.
 * Fields carry no names in the output, so the order and width of each write are the format itself,
 * and a changed write shifts what follows it.
 */
#include "tools/pack/particlesource.h"


#include "contrib/rx3/sources/visuals/geometric/tests/rx3_geometricfilewriter.h"
#include "engine/base/stream/datafile.h"
#include "engine/world/worldformat.h"
#include "tools/pack/sourcetext.h"

namespace pack {
namespace {

using rx3geomtest::GeomWriter;

constexpr u32 kParticleEngineType = 10;
constexpr u32 kParticleModelHeaderVersion = 10;
constexpr u32 kParticleModelBodyVersion = 19;
// The version given to a sub-effect whose statement names none; ParticleWriteRecord does not use
// it.
constexpr u32 kParticleRecordVersion = 6;

// Counts in 32-bit words, not bytes, and returns the writer so that further writes can be chained.
GeomWriter& ParticleZeros(GeomWriter& w, u32 words) { return w.Zeros(4ull * words); }

// One particle record of the body's version: life range, colours, sizes, the rest zero.
void ParticleWriteRecord(GeomWriter& w, f32 lifeMin, f32 lifeMax) {
  // A record has a fixed length of 208 bytes: 12 here, 64 of colour keys, 32 of sizes and 100 of
  // zeros.
  w.U16(0).U16(0).F32(lifeMin).F32(lifeMax);
  for (int i = 0; i < 16; ++i) w.U32(0xFF808080u);  // colour keys: grey, opaque
  ParticleZeros(w, 2).F32(1.0f).F32(1.0f);            // sizes
  ParticleZeros(w, 2).F32(1.0f).F32(0.0f);
  ParticleZeros(w, 5 + 1 + 14 + 5);
}

// Writes the model payload without its data-file header. Most fields have a fixed place; the
// length varies only with the mesh list, the emitter shape's block, the transfer arrays and the
// records.
void ParticleWriteHeaderless(GeomWriter& w, const ParticleModelDescription& d) {
  const u32 v = kParticleModelBodyVersion;
  u32 flags = 0;
  // One bit per used modifier slot, from bit 24 up: three modifiers give 0x07000000. The cap of 8
  // keeps the shift within 32 bits and matches the eight behaviour blocks written below.
  for (size_t i = 0; i < d.modifiers.size() && i < 8; ++i) flags |= 1u << (24 + i);
  if (d.depthSort) flags |= 0x2000;
  w.U32(v).U32(flags);
  // The third vector is the centre of the box, derived here so that it cannot disagree with the
  // two corners.
  w.Vec(d.boundsMin).Vec(d.boundsMax).Vec((d.boundsMin + d.boundsMax) * 0.5f).U32(0);
  w.U32(0).F32(d.rate).F32(0.0f).U32(0).F32(d.emitterLife);
  w.U8(d.emissionMode).U16(d.burstCount).U16(d.burstSize).F32(d.burstPeriod).F32(1.0f);
  w.F32(0.0f).F32(d.frameRate);  // emission delay, frame rate
  w.F32(d.speedMin).F32(d.speedMax).F32(0.0f).F32(0.0f).F32(d.spinMin).F32(d.spinMax);
  ParticleZeros(w, 4 + 2);  // angles
  w.F32(1.0f);
  ParticleZeros(w, 5 + 6 + 4 + 1 + 1);
  w.F32(0.0f);                            // radius minimum
  ParticleZeros(w, 6).F32(1.0f).F32(1.0f);  // accelerations, size multipliers
  w.U8(static_cast<u8>(d.shapeCode)).U8(static_cast<u8>(d.directionMode)).U8(0).U32(0);  // emitter shape, direction, orientation, curve 0
  w.U8(d.renderFamily).U32(d.drawMask).U32(0).U8(0);
  w.F32(0.0f);
  ParticleZeros(w, 3).F32(1.0f).F32(10.0f).F32(30.0f).U32(50);
  w.U32(48).F32(100.0f).F32(0.0f).U32(0).U32(d.trailPoints).F32(d.trailInterval).U16(0).U16(0);
  w.F32(0.7f).F32(1.0f).F32(1.0f).F32(0.1f).U32(0);
  w.U32(0).U32(0).U32(d.multiMaterial);  // generation geometry and its type, multi-material
  // The count is a single byte, which is why CompileParticleSource stops at 255 meshes; 256 would
  // be written as 0 with 256 keys behind it.
  w.U8(static_cast<u8>(d.meshVisuals.size()));
  for (u32 key : d.meshVisuals) w.U32(key);
  ParticleZeros(w, 12 + 4).U32(0);              // model curves, transfer modes, receiver
  // The modifier ids go out as one run and the sub-effect ids as a second, not as pairs; the same
  // index in both belongs to one transfer slot.
  for (u32 id : d.transferModifierIds) w.U32(id);
  for (u8 id : d.transferSubEffectIds) w.U8(id);
  w.U32(100);
  ParticleZeros(w, 4);
  for (int i = 0; i < 4; ++i) w.F32(1.0f);
  w.U32(0).U8(1).U8(1).U8(1).U8(1);
  // The block's length follows the shape code written earlier: six words for code 9, three for any
  // other code. Code and block must change together, or the fields behind them move.
  if (d.shapeCode == 9) {
    // The cylinder's block: radius, height, centre (the emitter's own) and an unused word.
    w.F32(d.cylinderRadius).F32(d.cylinderHeight);
    ParticleZeros(w, 3 + 1);
  } else {
    ParticleZeros(w, 3);  // the point's block: its centre
  }
  // Eight blocks of 17 words are written however many modifiers there are, 544 bytes in total,
  // with unused slots zeroed. Slot i here corresponds to flag bit 24 + i.
  for (size_t i = 0; i < 8; ++i) {  // behaviour blocks: kind and sixteen words
    if (i >= d.modifiers.size()) {
      ParticleZeros(w, 17);
      continue;
    }
    w.U32(d.modifiers[i].kind);
    // Missing values become 0 and values past the sixteenth are dropped, so a block keeps its
    // length.
    for (size_t k = 0; k < 16; ++k) w.F32(k < d.modifiers[i].words.size() ? d.modifiers[i].words[k] : 0.0f);
  }
  ParticleZeros(w, 4).U8(6);
  ParticleZeros(w, 3 + 1).F32(1.0f).F32(1.0f).F32(1.0f).F32(1.0f).F32(0.0f);
  w.U32(d.texture).U32(1).F32(0.5f).U32(0);
  // The texture sheet: on, random start off, orientation, loop mode, frames X and Y.
  const bool sheet = d.framesX != 0;
  // A framesX of 0 means no sheet; the grid is then written as 1 by 1 rather than 0 by 0.
  w.U32(sheet ? 1 : 0).U32(0).U8(static_cast<u8>(d.frameOrientation)).U8(static_cast<u8>(d.frameLoop));
  w.U16(static_cast<u16>(sheet ? d.framesX : 1)).U16(static_cast<u16>(sheet ? d.framesY : 1));
  w.U32(static_cast<u32>(d.records.size()));
  for (const auto& [lifeMin, lifeMax] : d.records) ParticleWriteRecord(w, lifeMin, lifeMax);
  w.U8(1);  // emitter points
}

// Writes two identity 4x4 matrices, then the position and a zero word. The position is not folded
// into the matrices.
void ParticleWriteTransform(GeomWriter& w, const mth::Vector3& position) {
  for (int m = 0; m < 2; ++m)
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) w.F32(r == c ? 1.0f : 0.0f);
  w.Vec(position).U32(0);
}

// The sub-effect's own version, independent of the effect file's, decides which fields exist.
// Version 0 has the flags, draw fields and two keys; version 6 adds the id, transform and seven
// multipliers but no longer has the draw fields.
void ParticleWriteSubEffect(GeomWriter& w, const ParticleSubEffectDescription& s) {
  const u32 e = s.version;
  w.U32(e).U32(s.initialFlags);
  if (e >= 2) w.U8(s.id);
  if (e >= 1) ParticleWriteTransform(w, s.position);
  // Multiplier 1 comes first because version 4 already has it; version 6 appends the other six
  // behind it.
  if (e >= 4) w.F32(s.multipliers[1]);
  if (e >= 6)
    for (int i : {0, 2, 3, 4, 5, 6}) w.F32(s.multipliers[i]);
  if (e < 3) w.U8(s.drawOrder).U8(s.rawByte).U32(s.drawMask);
  w.U32(s.rayCastKey).U32(s.modelKey);
}

}  // namespace

// Two versions are involved: 10 goes into the data-file header, while the payload itself begins
// with 19.
std::vector<u8> WriteParticleModelFile(const ParticleModelDescription& d) {
  GeomWriter w;
  ParticleWriteHeaderless(w, d);
  return WithDataFileHeader(ResourceTag("PAM_"), kParticleModelHeaderVersion, w.data);
}

// Returns an empty vector for versions 42 to 49, so a caller must keep to other versions or check
// for that.
std::vector<u8> WriteParticleEffectFile(const ParticleEffectDescription& d) {
  const u32 v = d.version;
  if (v >= 42 && v < 50) return {};
  GeomWriter w;
  // Must be set before the first write; the same flag goes to WithDataFileHeader so that header
  // and payload agree on byte order.
  w.big = d.big;
  w.U32(worldfile::kModifierHeaderMagic).U16(4).U32(d.flags).U16(kParticleEngineType).U16(d.id).U32(0);
  if (v == 50) {
    // Version 50 has room for one sub-effect, stored inline as two keys without a count. Further
    // sub-effects are not written, and an empty list falls back to a default description.
    const ParticleSubEffectDescription one = d.subEffects.empty() ? ParticleSubEffectDescription{} : d.subEffects[0];
    w.U8(d.drawOrder).U8(d.rawByte).U32(d.drawMask).U32(one.rayCastKey).U32(one.modelKey);
  } else if (v >= 51) {
    // A nonzero countOverride replaces the stored count but not the number of entries that follow.
    w.U32(d.countOverride ? d.countOverride : static_cast<u32>(d.subEffects.size()));
    for (const ParticleSubEffectDescription& s : d.subEffects) {
      // An absent entry is just this zero word, yet it still counts and keeps its place in the
      // list.
      w.U32(s.present ? 1 : 0);
      if (s.present) ParticleWriteSubEffect(w, s);
    }
    if (v >= 52) w.U8(d.drawOrder).U32(d.drawMask);
    if (v >= 53) w.U32(d.tint).F32(d.sizeScale);
  }
  std::vector<u8> file = WithDataFileHeader(ResourceTag("PAR"), v, w.data, d.big);
  return file;
}

// Looks at the first statement alone, so true does not mean that the rest will compile.
bool IsParticleSource(const std::string& source) {
  const std::string first = SourceFirstStatement(source);
  return first == "particlemodel" || first == "particle";
}

// Appends exactly one file to out on success. Each failure returns before the append, leaving out
// as it was.
bool CompileParticleSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                           std::string* error) {
  const bool model = SourceFirstStatement(source) == "particlemodel";
  ParticleModelDescription m;
  ParticleEffectDescription p;
  bool recordsGiven = false;
  SourceStatements in(source, name, error);
  auto fail = [&in](const std::string& what) { return in.Fail(what); };
  std::vector<std::string> w;
  // Consumes the opening statement, whose kind was already read above, so the loop starts at the
  // first setting.
  if (!in.Next(w)) return fail("empty description");
  while (in.Next(w)) {
    const std::string& op = w[0];
    u32 u[4] = {};
    f32 f[4] = {};
    // Up to four operands are parsed both as integers and as floats, and each branch picks the
    // form it needs. Longer statements leave both flags false and parse their own words, as
    // "modifier" and "bounds" do.
    bool ints = w.size() > 1 && w.size() <= 5, floats = ints;
    for (size_t i = 1; i < w.size() && i <= 4; ++i) {
      ints = ints && SourceParseU32(w[i], &u[i - 1]);
      floats = floats && SourceParseF32(w[i], &f[i - 1]);
    }
    const bool one = w.size() == 2;
    if (model) {
      if (op == "rate" && one && floats) {
        m.rate = f[0];
      } else if (op == "emitterlife" && one && floats) {
        m.emitterLife = f[0];
      } else if (op == "speed" && w.size() == 3 && floats) {
        m.speedMin = f[0];
        m.speedMax = f[1];
      } else if (op == "burst" && w.size() == 4 && floats && SourceParseU32(w[1], &u[0]) && SourceParseU32(w[2], &u[1])) {
        // Mixed operands need their own integer parse: in "burst 10 3 0.5" the last word makes
        // ints false. That line gives size 10, count 3 and period 0.5; the file stores the count
        // before the size.
        m.emissionMode = 0;
        m.burstSize = u[0];
        m.burstCount = u[1];
        m.burstPeriod = f[2];
      } else if (op == "cylinder" && w.size() == 3 && floats) {
        m.shapeCode = 9;
        m.cylinderRadius = f[0];
        m.cylinderHeight = f[1];
      } else if (op == "trail" && w.size() == 3 && SourceParseU32(w[1], &u[0]) && SourceParseF32(w[2], &f[1])) {
        if (u[0] < 2 || u[0] > 255) return fail("a trail keeps 2 to 255 positions");
        m.trailPoints = u[0];
        m.trailInterval = f[1];
      } else if (op == "modifier" && w.size() >= 2 && w.size() <= 18 && SourceParseU32(w[1], &u[0])) {
        if (m.modifiers.size() == 8) return fail("a model has eight modifier slots");
        ParticleModelDescription::Modifier modifier;
        modifier.kind = u[0];
        // Word 1 is the kind, so values start at word 2; the limit of 18 words leaves sixteen of
        // them.
        for (size_t i = 2; i < w.size(); ++i) {
          f32 value = 0.0f;
          if (!SourceParseF32(w[i], &value)) return fail("bad modifier value " + w[i]);
          modifier.words.push_back(value);
        }
        m.modifiers.push_back(std::move(modifier));
      } else if (op == "spin" && w.size() == 3 && floats) {
        m.spinMin = f[0];
        m.spinMax = f[1];
      } else if (op == "framerate" && one && floats) {
        m.frameRate = f[0];
      } else if (op == "frames" && (w.size() == 4 || w.size() == 5) && ints) {
        // With the fourth operand left out, u[3] is still 0 and orientation 0 is used. The lower
        // bound of 1 matters because a framesX of 0 would switch the sheet off.
        if (u[0] < 1 || u[1] < 1 || u[0] > 0xFFFF || u[1] > 0xFFFF || u[2] > 2 || u[3] > 5)
          return fail("a texture sheet has 1 to 65535 frames a side, loop mode 0 to 2 and orientation 0 to 5");
        m.framesX = u[0];
        m.framesY = u[1];
        m.frameLoop = u[2];
        m.frameOrientation = u[3];
      } else if (op == "mesh" && one && ints) {
        if (m.meshVisuals.size() == 255) return fail("a model draws at most 255 mesh visuals");
        m.meshVisuals.push_back(u[0]);
      } else if (op == "direction" && one && ints && u[0] < 256) {
        m.directionMode = u[0];
      } else if (op == "depthsort" && w.size() == 1) {
        m.depthSort = true;
      } else if (op == "renderfamily" && one && ints) {
        m.renderFamily = u[0];
      } else if (op == "drawmask" && one && ints) {
        m.drawMask = u[0];
      } else if ((op == "material" || op == "texture") && one && ints) {
        (op == "material" ? m.multiMaterial : m.texture) = u[0];
      } else if (op == "record" && w.size() == 3 && floats) {
        // The first "record" statement discards the records the description starts with; later
        // ones add to the list.
        if (!recordsGiven) m.records.clear();
        recordsGiven = true;
        m.records.push_back({f[0], f[1]});
      } else if (op == "bounds" && w.size() == 7) {
        f32 b[6] = {};
        for (size_t i = 0; i < 6; ++i)
          if (!SourceParseF32(w[i + 1], &b[i])) return fail("malformed bounds");
        m.boundsMin = {b[0], b[1], b[2]};
        m.boundsMax = {b[3], b[4], b[5]};
      } else if (op == "transfer" && w.size() == 4 && ints && u[0] < 4 && u[2] < 256) {
        // The first operand selects one of four slots, so a repeated slot overwrites the earlier
        // values.
        m.transferModifierIds[u[0]] = u[1];
        m.transferSubEffectIds[u[0]] = static_cast<u8>(u[2]);
      } else {
        return fail("unknown or malformed statement for a particle model: " + op);
      }
      continue;
    }
    if (op == "bigendian" && w.size() == 1) {
      p.big = true;
    } else if ((op == "version" || op == "flags" || op == "id" || op == "drawmask" || op == "tint") && one && ints) {
      (op == "version" ? p.version : op == "flags" ? p.flags : op == "id" ? p.id : op == "drawmask" ? p.drawMask : p.tint) =
          u[0];
    } else if (op == "draworder" && one && ints && u[0] < 256) {
      p.drawOrder = static_cast<u8>(u[0]);
    } else if (op == "sizescale" && one && floats) {
      p.sizeScale = f[0];
    } else if (op == "subeffect" && ints && (w.size() < 3 || u[1] < 256)) {
      ParticleSubEffectDescription s;
      // Operands are model key, id, initial flags and version, and only the key is required:
      // "subeffect 77 3" gives key 77, id 3 and version 6.
      s.modelKey = u[0];
      if (w.size() >= 3) s.id = static_cast<u8>(u[1]);
      if (w.size() >= 4) s.initialFlags = u[2];
      s.version = w.size() >= 5 ? u[3] : kParticleRecordVersion;
      p.subEffects.push_back(s);
    } else if (op == "empty" && w.size() == 1) {
      p.subEffects.push_back(ParticleSubEffectDescription{});
      p.subEffects.back().present = false;
    } else {
      return fail("unknown or malformed statement for a particle object: " + op);
    }
  }
  std::vector<u8> file;
  if (model) {
    file = WriteParticleModelFile(m);
  } else {
    // Checked after the loop because "version" may come before or after the sub-effects. The range
    // also keeps WriteParticleEffectFile away from the versions for which it returns nothing.
    if (p.version < 50 || p.version > 53 || p.subEffects.size() > 128)
      return fail("particle objects are written at versions 50 to 53 with at most 128 sub-effects");
    file = WriteParticleEffectFile(p);
  }
  PackFile packed;
  packed.name = ReplaceExtension(name, (model ? ".pam" : ".par"));
  packed.key = key;
  packed.data = std::move(file);
  out.push_back(std::move(packed));
  return true;
}

}  // namespace pack
