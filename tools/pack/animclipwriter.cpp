/*
 * Turns per-frame channel keys into one clip block, and joints into one skeleton block. Write on
 * the clip side first sorts channels into constant and animated groups, and that grouping fixes
 * the order of the id tables, format words, bitmap bits and key data. Keys pass through AppendKey
 * into sections, either plain bytes or a bit stream, and the finished sections are appended to a
 * growing buffer. Each append yields the offset that the header or a table needs, so space for
 * these is reserved early and filled in once the positions are known.
 */
#include "tools/pack/animclipwriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "keel/serialization/bitstream.h"

namespace pack {

namespace {

using anim::AnimClip;
using anim::PackedFormat;

// Bytes appended to a section: plain keys as bytes, bit-packed keys as fields of a big-endian bit stream.
struct ClipSection {
  std::vector<u8> bytes;
  // One field makes Bytes() return the bit stream alone, so a section is filled either through
  // bytes or through Field, not both.
  std::vector<std::pair<u32, u32>> fields;  // {value, bits}
  u64 bitCount = 0;

  void Field(u32 value, u32 bits) {
    if (bits == 0) return;
    fields.emplace_back(value, bits);
    bitCount += bits;
  }
  void F32(f32 v) {
    u8 b[4];
    std::memcpy(b, &v, 4);
    bytes.insert(bytes.end(), b, b + 4);
  }
  // Splits each field into chunks of at most 8 bits, highest bits first: a 15-bit value goes out
  // as its top 8 bits, then its low 7. The size is rounded up to whole bytes, so three such fields
  // (45 bits) take 6 bytes.
  std::vector<u8> Bytes() const {
    if (fields.empty()) return bytes;
    std::vector<u8> out((bitCount + 7) / 8);
    Keel::BitStream<u8> stream(out.data(), static_cast<u32>(out.size()));
    for (const auto& [value, bits] : fields) {
      for (u32 left = bits; left > 0;) {
        const u32 chunk = std::min(left, 8u);
        stream.Push((value >> (left - chunk)) & ((1u << chunk) - 1), chunk);
        left -= chunk;
      }
    }
    stream.Commit();
    return out;
  }
};

// The bits of a component value rounded to the nearest value of sign s, exponent width e and mantissa width m.
u32 EncodeComponent(f32 value, u32 s, u32 e, u32 m) {
  // Without an exponent the value is fixed point, 1.0 being 2^m - 1 steps, with negatives in two's
  // complement below the sign bit. With s = 1 and m = 3, -0.5 gives -3.5 steps, rounds to -4 and
  // is stored as binary 1100. Without a sign, negatives clamp to 0.
  if (e == 0) {
    if (m == 0) return 0;
    const s64 steps = (s64{1} << m) - 1;
    s64 num = std::llround(static_cast<f64>(value) * static_cast<f64>(steps));
    num = std::clamp<s64>(num, s ? -(s64{1} << m) : 0, steps);
    return num < 0 ? static_cast<u32>((u64{1} << m) | static_cast<u64>(num + (s64{1} << m))) : static_cast<u32>(num);
  }
  // Small float: 2^(E + 1 - 2^(e-1)) x 1.M, no zero; the smallest magnitude stands for anything below it.
  const u32 sign = s && value < 0 ? 1 : 0;
  const f64 magnitude = sign ? -static_cast<f64>(value) : std::max(static_cast<f64>(value), 0.0);
  const s64 lowest = e == 8 ? 1 : 0;  // keeps the single-precision exponent field off 0 and 255
  const s64 highest = e == 8 ? 254 : (s64{1} << e) - 1;
  s64 exponent = lowest;
  s64 mantissa = 0;
  if (magnitude > 0) {
    int binary = 0;
    const f64 fraction = std::frexp(magnitude, &binary);  // magnitude = fraction x 2^binary, fraction in [0.5, 1)
    // Doubling the fraction gives 1.M, whose part after the point is scaled to m bits. For 0.75
    // with e = 4 and m = 3, the mantissa is 4, power is -1 and the exponent becomes 6, so the
    // result is 6 << 3 | 4 = 52.
    mantissa = std::llround((fraction * 2.0 - 1.0) * static_cast<f64>(s64{1} << m));
    s64 power = binary - 1;
    // Rounding can reach a full 2^m, which does not fit the mantissa and carries into the next
    // power of two: with m = 3, 0.99 rounds to 8 eighths and becomes 1.0.
    if (mantissa == (s64{1} << m)) {
      mantissa = 0;
      ++power;
    }
    // For e = 8 this adds 127, the single-precision bias.
    exponent = power - 1 + (s64{1} << (e - 1));
    // Out-of-range exponents saturate to the smallest or largest magnitude; shifted in unclamped,
    // they would spill into the sign bit or beyond the field.
    if (exponent < lowest) {
      exponent = lowest;
      mantissa = 0;
    } else if (exponent > highest) {
      exponent = highest;
      mantissa = (s64{1} << m) - 1;
    }
  }
  return (sign << (e + m)) | static_cast<u32>(exponent << m) | static_cast<u32>(mantissa);
}

// The three stored components of a rotation with `dropped` left out, negated when the dropped one is negative.
std::array<f32, 3> StoredRotation(const std::array<f32, 4>& q, u32 dropped) {
  // q and -q are the same rotation, so the flip makes the dropped component non-negative, and unit
  // length then determines it from the other three.
  const f32 sign = q[dropped] < 0 ? -1.0f : 1.0f;
  std::array<f32, 3> c{};
  for (u32 i = 0, k = 0; i < 4; ++i) {
    if (i != dropped) c[k++] = sign * q[i];
  }
  return c;
}

// Packs a rotation into 6 bytes, high byte first: the dropped component's index in bits 0 and 1,
// and the three others as 15-bit values at bits 32, 17 and 2. The component of largest magnitude
// is dropped, the lowest index winning a tie.
void RotationKey48(const std::array<f32, 4>& q, std::vector<u8>& out) {
  u32 dropped = 0;
  for (u32 i = 1; i < 4; ++i) {
    if (std::fabs(q[i]) > std::fabs(q[dropped])) dropped = i;
  }
  const std::array<f32, 3> c = StoredRotation(q, dropped);
  u64 key = dropped;
  for (u32 i = 0; i < 3; ++i) {
    // Shifts the component by the half range so that the stored value is unsigned, then clamps it
    // so that rounding at the ends cannot run into the neighbouring field.
    const s64 v = std::llround((static_cast<f64>(c[i]) + anim::kRotationKeyHalfRange) / anim::kRotationKeyStep);
    key |= static_cast<u64>(std::clamp<s64>(v, 0, 0x7FFF)) << (32 - 15 * i);
  }
  for (int shift = 40; shift >= 0; shift -= 8) out.push_back(static_cast<u8>(key >> shift));
}

// Appends one key of kind in its encoding.
void AppendKey(u32 kind, bool packed, u32 format, const std::array<f32, 4>& key, ClipSection& section) {
  if (!packed) {
    if (kind == anim::kKindRotation) {
      RotationKey48(key, section.bytes);
    } else {
      for (u32 i = 0; i < (kind == anim::kKindUser ? 1u : 3u); ++i) section.F32(key[i]);
    }
    return;
  }
  const PackedFormat f{format};
  std::array<f32, 3> c = {key[0], key[1], key[2]};
  // The format word fixes the dropped component for the whole channel, while a plain rotation key
  // chooses its own each time.
  if (kind == anim::kKindRotation) c = StoredRotation(key, f.DroppedComponent());
  for (u32 i = 0; i < (kind == anim::kKindUser ? 1u : 3u); ++i) {
    section.Field(EncodeComponent(c[i], f.Sign(i), f.ExponentBits(i), f.MantissaBits(i)), f.ComponentBits(i));
  }
}

// Counts the components that are compared, not stored: a rotation has four here although only
// three are written.
u32 ComponentsOf(u32 kind) { return kind == anim::kKindRotation ? 4 : kind == anim::kKindUser ? 1 : 3; }

// Frames past the last key repeat it, so a channel with fewer keys than frames holds its final
// value. The key list must not be empty; Write skips such channels beforehand.
const std::array<f32, 4>& KeyAt(const AnimClipChannel& c, u32 frame) {
  return c.keys[std::min<size_t>(frame, c.keys.size() - 1)];
}

// Compares bit patterns, so 0.0 and -0.0 count as different and make the channel animated. Array
// entries the kind does not use are ignored.
bool IsConstant(u32 kind, const AnimClipChannel& c) {
  for (const auto& key : c.keys) {
    if (std::memcmp(key.data(), c.keys[0].data(), ComponentsOf(kind) * sizeof(f32)) != 0) return false;
  }
  return true;
}

// The block under construction. Append returns the position where the data landed, while Put
// overwrites space that must already have been reserved by a resize.
class ClipBytes {
 public:
  std::vector<u8> bytes;

  u32 Size() const { return static_cast<u32>(bytes.size()); }
  // Pads with zeros up to the next multiple: size 50 aligned to 16 becomes 64, and an aligned size
  // stays as it is.
  void Align(u32 alignment) { bytes.resize((bytes.size() + alignment - 1) / alignment * alignment); }
  u32 Append(const std::vector<u8>& data) {
    const u32 at = Size();
    bytes.insert(bytes.end(), data.begin(), data.end());
    return at;
  }
  template <class T>
  void Put(u32 at, const T& value) {
    std::memcpy(bytes.data() + at, &value, sizeof(T));
  }
};

}  // namespace

AnimClipWriter::AnimClipWriter(f32 sampleRate, u32 frameCount, u32 span)
    : m_SampleRate(sampleRate), m_FrameCount(frameCount), m_Span(std::clamp(span, 1u, anim::kMaxFrameSetSpan)) {}

// The returned reference lets the caller set format and keyMask. It points into a vector, so it
// must not be used after another channel of the same kind is added.
AnimClipChannel& AnimClipWriter::AddChannel(u32 kind, u16 id, std::vector<std::array<f32, 4>> keys) {
  AnimClipChannel& c = m_Channels[kind].emplace_back();
  c.id = id;
  c.keys = std::move(keys);
  return c;
}

void AnimClipWriter::SetPacked(u32 kind, u32 constantFormat) {
  m_Packed[kind] = true;
  m_ConstantFormat[kind] = constantFormat;
}

std::vector<u8> AnimClipWriter::Write() const {
  std::vector<const AnimClipChannel*> groups[anim::kGroupCount];
  for (u32 kind = 0; kind < anim::kKindCount; ++kind) {
    for (const AnimClipChannel& c : m_Channels[kind]) {
      if (c.keys.empty()) continue;
      // A frame set needs a first and a last frame, so with fewer than two frames every channel is
      // stored as a constant from its first key.
      const bool constant = m_FrameCount < 2 || IsConstant(kind, c);
      // Groups 0 to 3 hold the constant channels by kind, groups 4 to 7 the animated ones.
      groups[constant ? kind : kind + 4].push_back(&c);
    }
  }
  u32 animated = 0;
  for (u32 kind = 0; kind < anim::kKindCount; ++kind) animated += static_cast<u32>(groups[kind + 4].size());

  AnimClip h{};
  h.tag = AnimClip::kTag;
  h.sampleRate = m_SampleRate;
  for (u32 g = 0; g < anim::kGroupCount; ++g) h.channelCount[g] = static_cast<u16>(groups[g].size());
  for (u32 kind = 0; kind < anim::kKindCount; ++kind) h.encodingFlags |= m_Packed[kind] ? 1 << kind : 0;

  ClipBytes clip;
  clip.bytes.resize(sizeof(AnimClip));
  // Id tables; padding entries repeat the group's last id, which the decoders' padding lanes write again.
  for (u32 g = 0; g < anim::kGroupCount; ++g) {
    const u32 entries = anim::ChannelIdTableEntries(g, static_cast<u32>(groups[g].size()));
    for (u32 i = 0; i < entries; ++i) {
      const u16 id = groups[g][std::min<size_t>(i, groups[g].size() - 1)]->id;
      clip.bytes.push_back(static_cast<u8>(id));
      clip.bytes.push_back(static_cast<u8>(id >> 8));
    }
  }
  // Offsets count from the field that stores them, and the header sits at position 0: a field at
  // 24 pointing to 160 stores 136.
  const auto selfOffset = [](size_t fieldAt, u32 target) { return static_cast<s32>(target - fieldAt); };

  // Frame sets: set k starts where set k - 1 ends, its last frame shared.
  std::vector<anim::FrameSetFrames> sets;
  if (animated > 0) {
    // A set of span n holds a first frame, n interior ones and a last, so the next starts n + 1
    // later. With 20 frames and span 8 the sets start at 0, 9 and 18 with spans 8, 8 and 0.
    for (u32 start = 0; start + 1 < m_FrameCount; start += m_Span + 1) {
      sets.push_back({static_cast<u16>(start), static_cast<u16>(std::min(m_Span, m_FrameCount - 2 - start))});
    }
  }
  // One entry more than there are sets: the closing entry holds the clip's last frame and the
  // offset where the last set ends.
  const u32 entries = sets.empty() ? 0 : static_cast<u32>(sets.size()) + 1;
  h.frameSetEntryCount = static_cast<u16>(entries);
  clip.Align(16);
  const u32 offsetTableAt = clip.Size();
  clip.bytes.resize(clip.Size() + entries * sizeof(anim::FrameSetOffset));
  const u32 frameTableAt = clip.Size();
  clip.bytes.resize(clip.Size() + entries * sizeof(anim::FrameSetFrames));
  for (u32 i = 0; i < sets.size(); ++i) clip.Put(frameTableAt + i * 4, sets[i]);
  if (entries) {
    clip.Put(frameTableAt + static_cast<u32>(sets.size()) * 4,
             anim::FrameSetFrames{static_cast<u16>(m_FrameCount - 1), 0});
  }

  // Constant data: plain areas padded to the groups the decoders read (8 rotations, 4 vectors or floats).
  for (u32 kind = 0; kind < anim::kKindCount; ++kind) {
    ClipSection section;
    for (const AnimClipChannel* c : groups[kind]) {
      AppendKey(kind, m_Packed[kind], m_ConstantFormat[kind], c->keys[0], section);
    }
    std::vector<u8> data = section.Bytes();
    if (!m_Packed[kind]) {
      const u32 padded = anim::ChannelIdTableEntries(kind, static_cast<u32>(groups[kind].size()));
      data.resize(static_cast<size_t>(padded) * anim::kPlainKeyBytes[kind]);
    }
    clip.Align(16);
    const u32 at = clip.Append(data);
    // A kind without constant channels keeps offset 0.
    if (!groups[kind].empty()) h.constantData[kind] = selfOffset(offsetof(AnimClip, constantData) + 4 * kind, at);
  }

  std::vector<u8> formats;
  for (u32 kind = 0; kind < anim::kKindCount; ++kind) {
    if (!m_Packed[kind]) continue;
    const auto word = [&](u32 w) {
      for (u32 i = 0; i < 4; ++i) formats.push_back(static_cast<u8>(w >> (8 * i)));
    };
    // Each packed kind contributes its constant format first, even without constant channels, then
    // one word per animated channel in group order. The words are stored low byte first.
    word(m_ConstantFormat[kind]);
    for (const AnimClipChannel* c : groups[kind + 4]) word(c->format);
  }
  if (!formats.empty()) {
    clip.Align(4);
    h.packedFormatTable = selfOffset(offsetof(AnimClip, packedFormatTable), clip.Append(formats));
  }
  if (!m_JointNameHashes.empty()) {
    clip.Align(16);
    std::vector<u8> hashes(m_JointNameHashes.size() * 4);
    std::memcpy(hashes.data(), m_JointNameHashes.data(), hashes.size());
    h.jointNameHashes = selfOffset(offsetof(AnimClip, jointNameHashes), clip.Append(hashes));
  }
  if (!m_Weights.empty()) {
    clip.Align(16);
    // Counted from the start of the block, unlike the self-relative offsets above.
    h.weightsOffset = static_cast<s32>(clip.Append(m_Weights));
    h.weightsBytes = static_cast<u16>(m_Weights.size());
    h.weightsCopyBytes = static_cast<u32>(m_Weights.size());
  }

  for (u32 s = 0; s < sets.size(); ++s) {
    const u32 start = sets[s].startFrame;
    const u32 n = sets[s].span;
    ClipSection first[anim::kKindCount];
    ClipSection interior[anim::kKindCount];
    ClipSection last[anim::kKindCount];
    std::vector<std::pair<u32, u32>> bitmapFields;
    for (u32 kind = 0; kind < anim::kKindCount; ++kind) {
      for (const AnimClipChannel* c : groups[kind + 4]) {
        AppendKey(kind, m_Packed[kind], c->format, KeyAt(*c, start), first[kind]);
        AppendKey(kind, m_Packed[kind], c->format, KeyAt(*c, start + n + 1), last[kind]);
        for (u32 k = 1; k <= n; ++k) {
          const u32 frame = start + k;
          // A mask shorter than the clip drops the interior frames beyond its end.
          const bool kept = c->keyMask.empty() || (frame < c->keyMask.size() && c->keyMask[frame] != 0);
          // The bitmap runs channel by channel, n bits each, in the same order as the interior
          // keys. A dropped key leaves only its 0 bit here and no data.
          bitmapFields.emplace_back(kept ? 1 : 0, 1);
          if (kept) AppendKey(kind, m_Packed[kind], c->format, KeyAt(*c, frame), interior[kind]);
        }
      }
    }
    ClipSection bitmap;
    for (const auto& [value, bits] : bitmapFields) bitmap.Field(value, bits);

    clip.Align(16);
    const u32 setAt = clip.Size();
    anim::FrameSetHeader header{};
    clip.bytes.resize(clip.Size() + sizeof(header));
    // Indexed by kind: 0 to 3 first keys, 4 to 7 interior keys, 8 to 11 last keys.
    std::vector<u8> sections[12];
    for (u32 kind = 0; kind < anim::kKindCount; ++kind) {
      sections[kind] = first[kind].Bytes();
      sections[4 + kind] = interior[kind].Bytes();
      sections[8 + kind] = last[kind].Bytes();
    }
    for (u32 i = 0; i < 4; ++i) clip.Append(sections[i]);
    std::vector<u8> bitmapBytes = bitmap.Bytes();
    bitmapBytes.resize((animated * n + 7) / 8);
    clip.Append(bitmapBytes);
    for (u32 i = 4; i < 8; ++i) {
      // This padding is not counted in sectionBytes, so a reader has to apply the same alignment
      // to find section 7.
      if (i == 7) clip.Align(4);
      clip.Append(sections[i]);
    }
    for (u32 i = 0; i < 8; ++i) header.sectionBytes[i] = static_cast<u16>(sections[i].size());
    clip.Put(setAt, header);
    clip.Align(16);
    anim::FrameSetEndHeader end{};
    // Only three sizes are recorded; the fourth section of last keys follows without one.
    for (u32 i = 0; i < 3; ++i) end.sectionBytes[i] = static_cast<u16>(sections[8 + i].size());
    const u32 endAt = clip.Size();
    clip.bytes.resize(clip.Size() + sizeof(end));
    clip.Put(endAt, end);
    for (u32 i = 8; i < 12; ++i) clip.Append(sections[i]);
    clip.Put(offsetTableAt + s * 8, anim::FrameSetOffset{0, setAt});
  }
  clip.Align(16);
  // Taken before the zero tail is added, so the closing offset marks the aligned end of the last
  // set.
  if (entries) clip.Put(offsetTableAt + static_cast<u32>(sets.size()) * 8, anim::FrameSetOffset{0, clip.Size()});
  if (entries) {
    h.frameSetOffsetTable = selfOffset(offsetof(AnimClip, frameSetOffsetTable), offsetTableAt);
    h.frameSetFrameTable = selfOffset(offsetof(AnimClip, frameSetFrameTable), frameTableAt);
  }
  clip.bytes.resize(clip.Size() + 32);
  // The header goes in last because its offsets are known only after every section has been
  // placed.
  clip.Put(0, h);
  return clip.bytes;
}

// Lays out the bind pose, then the hashes, then the flag bytes behind a reserved header. A part
// that is empty or switched off writes nothing and leaves its offset 0.
std::vector<u8> AnimSkeletonWriter::Write() const {
  anim::AnimSkeleton h{};
  h.jointCount = static_cast<u16>(m_BindPose.size());
  h.userChannelCount = static_cast<u16>(m_UserChannels);
  ClipBytes block;
  block.bytes.resize(sizeof(h));
  const auto selfOffset = [](size_t fieldAt, u32 target) { return static_cast<s32>(target - fieldAt); };
  block.Align(16);
  std::vector<u8> pose(m_BindPose.size() * sizeof(anim::AnimJoint));
  std::memcpy(pose.data(), m_BindPose.data(), pose.size());
  if (!pose.empty()) h.bindPose = selfOffset(offsetof(anim::AnimSkeleton, bindPose), block.Append(pose));
  if (m_WithHashes && !m_Hashes.empty()) {
    std::vector<u8> hashes(m_Hashes.size() * 4);
    std::memcpy(hashes.data(), m_Hashes.data(), hashes.size());
    h.jointNameHashes = selfOffset(offsetof(anim::AnimSkeleton, jointNameHashes), block.Append(hashes));
  }
  if (!m_UserFlags.empty()) {
    h.userChannelFlags = selfOffset(offsetof(anim::AnimSkeleton, userChannelFlags), block.Append(m_UserFlags));
  }
  block.Align(16);
  block.Put(0, h);
  return block.bytes;
}

}  // namespace pack
