#include "tools/pack/animsource.h"

#include <cmath>
#include <cstring>
#include <map>

#include "engine/base/stream/datafile.h"
#include "tools/pack/animclipwriter.h"
#include "tools/pack/sourcetext.h"

namespace pack {
namespace {

constexpr u32 kAniEngineType = 14;
constexpr u32 kClipFileVersion = 34;
constexpr u32 kAniSkippedBytes = 36;
// The clip's flag for an event key list, the list's leading tag and version word, and the first
// block id that holds no signals (60000 is the segment table).
constexpr u32 kClipHasCues = 0x2;
constexpr u32 kCueListTag = 0xC0DE;
constexpr u32 kCueListVersion = 1;
constexpr u32 kReservedCueBlock = 60000;

// One bone's motion in a clip: a translation and a turn per second.
struct ClipBoneMotion {
  f32 move[3] = {0, 0, 0};
  u32 axis = 2;
  f32 degrees = 0;
  bool moves = false, turns = false;
};

bool CompileClip(SourceStatements& in, const std::string& name, u32 key, std::vector<PackFile>& out) {
  u32 version = kClipFileVersion, frames = 0;
  f32 rate = 30.0f;
  bool big = false;
  std::map<u32, ClipBoneMotion> bones;
  // Bit-packed kinds: the format word of their constants and animated channels.
  std::map<u32, u32> packedFormats;
  // The event key list by block id, in id order: each key's words after its kind.
  struct CueKey {
    f32 start, length;
    u32 mask, kind;
    std::vector<u32> payload;
  };
  std::map<u32, std::vector<CueKey>> cues;
  std::vector<std::string> w;
  while (in.Next(w)) {
    u32 bone = 0, bits[3] = {};
    f32 f[3] = {};
    if (w[0] == "version" && w.size() == 2 && SourceParseU32(w[1], &version)) {
    } else if (w[0] == "bigendian" && w.size() == 1) {
      big = true;
    } else if (w[0] == "rate" && w.size() == 2 && SourceParseF32(w[1], &rate) && rate > 0) {
    } else if (w[0] == "frames" && w.size() == 2 && SourceParseU32(w[1], &frames) && frames >= 2) {
    } else if (w[0] == "move" && w.size() == 5 && SourceParseU32(w[1], &bone) && bone < 0x10000 &&
               SourceParseF32(w[2], &f[0]) && SourceParseF32(w[3], &f[1]) && SourceParseF32(w[4], &f[2])) {
      ClipBoneMotion& m = bones[bone];
      std::memcpy(m.move, f, sizeof(f));
      m.moves = true;
    } else if (w[0] == "turn" && w.size() == 4 && SourceParseU32(w[1], &bone) && bone < 0x10000 &&
               (w[2] == "x" || w[2] == "y" || w[2] == "z") && SourceParseF32(w[3], &f[0])) {
      ClipBoneMotion& m = bones[bone];
      m.axis = static_cast<u32>(w[2][0] - 'x');
      m.degrees = f[0];
      m.turns = true;
    } else if (w[0] == "packed" && w.size() == 3 && w[1] == "rotation" && SourceParseU32(w[2], &bits[0]) &&
               bits[0] >= 1 && bits[0] <= 15) {
      // Fixed point of that many bits a component; w, the largest component of a turn about one
      // axis of up to 90 degrees from none, is the one left out (and rebuilt less precisely past
      // that).
      packedFormats[anim::kKindRotation] = anim::PackedFormat::Component(0, 1, 0, bits[0]) |
                                    anim::PackedFormat::Component(1, 1, 0, bits[0]) |
                                    anim::PackedFormat::Component(2, 1, 0, bits[0]) | 3;
    } else if (w[0] == "packed" && w.size() == 4 && w[1] == "translation" && SourceParseU32(w[2], &bits[0]) &&
               SourceParseU32(w[3], &bits[1]) && bits[0] >= 1 && bits[0] <= 8 && bits[1] <= 23) {
      // Signed small floats of that exponent and mantissa width a component.
      packedFormats[anim::kKindTranslation] = anim::PackedFormat::Component(0, 1, bits[0], bits[1]) |
                                       anim::PackedFormat::Component(1, 1, bits[0], bits[1]) |
                                       anim::PackedFormat::Component(2, 1, bits[0], bits[1]);
    } else if (((w[0] == "signal" && w.size() >= 4 && w.size() <= 6) || (w[0] == "sound" && w.size() == 9)) &&
               SourceParseU32(w[1], &bits[0]) && SourceParseF32(w[2], &f[0]) && SourceParseF32(w[3], &f[1]) &&
               f[0] >= 0 && f[1] >= 0) {
      // A signal key: an inert one with its value, or one that plays (mask bit 0) or stops (bit 1)
      // a sound of the owner's sound banks (bank occurrence, item, sub-sound, attachment).
      if (bits[0] >= kReservedCueBlock) return in.Fail("a signal block's id is below 60000: " + w[1]);
      const bool sound = w[0] == "sound";
      CueKey key{f[0], f[1], 3, sound ? 1u : 0u, std::vector<u32>(sound ? 4 : 1, 0)};
      bool read = w.size() <= 4 || SourceParseU32(w[4], &key.mask);
      for (size_t i = 5; read && i < w.size(); ++i) read = SourceParseU32(w[i], &key.payload[i - 5]);
      if (!read) return in.Fail("unknown or malformed statement for a clip: " + w[0]);
      cues[bits[0]].push_back(std::move(key));
    } else if (w[0] == "segment" && w.size() == 3 && SourceParseF32(w[1], &f[0]) && SourceParseF32(w[2], &f[1]) &&
               f[0] >= 0 && f[1] >= 0) {
      cues[kReservedCueBlock].push_back({f[0], f[1], 0, 0, {0}});
    } else {
      return in.Fail("unknown or malformed statement for a clip: " + w[0]);
    }
  }
  if (!frames) return in.Fail("a clip needs frames (two or more)");
  AnimClipWriter writer(rate, frames, 8);
  for (const auto& [bone, m] : bones) {
    std::vector<std::array<f32, 4>> turn, move;
    for (u32 i = 0; i < frames; ++i) {
      const f32 t = static_cast<f32>(i) / rate;
      const f32 half = m.degrees * t * 0.5f * 3.14159265f / 180.0f;
      std::array<f32, 4> q = {0, 0, 0, std::cos(half)};
      q[m.axis] = std::sin(half);
      turn.push_back(q);
      move.push_back({m.move[0] * t, m.move[1] * t, m.move[2] * t, 0});
    }
    const u16 id = static_cast<u16>(bone);
    if (m.turns) writer.AddChannel(anim::kKindRotation, id, turn).format = packedFormats[anim::kKindRotation];
    if (m.moves) writer.AddChannel(anim::kKindTranslation, id, move).format = packedFormats[anim::kKindTranslation];
  }
  for (const auto& [kind, format] : packedFormats)
    if (format) writer.SetPacked(kind, format);
  std::vector<u8> block = writer.Write();
  const f32 duration = static_cast<f32>(frames - 1) / rate;
  std::memcpy(block.data() + 4, &duration, 4);
  OrderedBytes body;
  body.big = big;
  body.U32(cues.empty() ? 0 : kClipHasCues);
  body.F32(1.0f / rate);
  if (!cues.empty()) {
    body.U16(kCueListTag);
    body.U32(kCueListVersion);
    body.U32(static_cast<u32>(cues.size()));
    for (const auto& [id, keys] : cues) {
      body.U32(id);
      body.U32(static_cast<u32>(keys.size()));
      for (const CueKey& key : keys) {
        body.F32(key.start);
        body.F32(key.length);
        body.U32(key.mask);
        body.U32(key.kind);
        for (u32 word : key.payload) body.U32(word);
      }
    }
  }
  body.U32(static_cast<u32>(block.size()));
  body.Raw(block.data(), block.size());
  body.U32(0);
  // The clip's average speed in units per second: how fast its first track's bone (the root)
  // moves, 0 when that bone only turns.
  f32 speed = 0.0f;
  if (!bones.empty() && bones.begin()->second.moves) {
    const f32* m = bones.begin()->second.move;
    speed = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
  }
  body.F32(speed);
  PackFile packed;
  packed.name = ReplaceExtension(name, ".trl");
  packed.key = key;
  packed.data = WithDataFileHeader(ResourceTag("TRL_"), version, body.data, big);
  out.push_back(std::move(packed));
  return true;
}

bool CompileAnimation(SourceStatements& in, const std::string& name, u32 key, std::vector<PackFile>& out) {
  u32 version = 4, flags = 0x200F, id = 0, rank = 0;
  u32 clips[3] = {}, tracks[3] = {};
  bool big = false;
  std::vector<std::string> w;
  auto keys = [&w](u32* into) {
    if (w.size() < 2 || w.size() > 4) return false;
    for (size_t i = 1; i < w.size(); ++i)
      if (!SourceParseU32(w[i], &into[i - 1])) return false;
    return true;
  };
  while (in.Next(w)) {
    if (w[0] == "version" && w.size() == 2 && SourceParseU32(w[1], &version) && version >= 2 && version <= 4) {
    } else if (w[0] == "bigendian" && w.size() == 1) {
      big = true;
    } else if (w[0] == "flags" && w.size() == 2 && SourceParseU32(w[1], &flags)) {
    } else if (w[0] == "id" && w.size() == 2 && SourceParseU32(w[1], &id) && id < 0x10000) {
    } else if (w[0] == "rank" && w.size() == 2 && SourceParseU32(w[1], &rank)) {
    } else if (w[0] == "clip" && keys(clips)) {
    } else if (w[0] == "track" && keys(tracks)) {
    } else {
      return in.Fail("unknown or malformed statement for an animation: " + w[0]);
    }
  }
  OrderedBytes p;
  p.big = big;
  p.ModifierHeader(flags, kAniEngineType, id);
  for (u32 k : clips) p.U32(k);
  if (version >= 3)
    for (u32 k : tracks) p.U32(k);
  p.U32(rank);
  if (version <= 3) p.Zeros(kAniSkippedBytes);
  PackFile packed;
  packed.name = ReplaceExtension(name, ".ani");
  packed.key = key;
  packed.data = WithDataFileHeader(ResourceTag("ANI"), version, p.data, big);
  out.push_back(std::move(packed));
  return true;
}

}  // namespace

bool IsAnimSource(const std::string& source) {
  const std::string first = SourceFirstStatement(source);
  return first == "clip" || first == "animation";
}

bool CompileAnimSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                       std::string* error) {
  SourceStatements in(source, name, error);
  std::vector<std::string> w;
  if (!in.Next(w) || w.size() != 1 || (w[0] != "clip" && w[0] != "animation"))
    return in.Fail("the first statement is clip or animation");
  return w[0] == "clip" ? CompileClip(in, name, key, out) : CompileAnimation(in, name, key, out);
}

}  // namespace pack
