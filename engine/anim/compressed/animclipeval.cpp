// Clip evaluation: the frame-set decoder that fills a pose, single joint and user-channel look-ups,
// and the clip's load-time check. Each kind goes to the decoder its encoding flag names; bit-packed
// kinds walk the packed-format words (the kind's constant word, then one per animated channel).
#include <cmath>
#include <cstring>

#include "engine/anim/compressed/animclip.h"
#include "engine/anim/compressed/animdecoders.h"

namespace anim {

namespace {

// The first four entries are the constant kinds, the last four the animated ones. Constant
// rotations alone go in eights, matching the two halves of four that DecodeConstantRotations
// handles per step. FindChannel needs the size to report a group start from which a decoder can
// begin.
constexpr u32 kGroupSizes[kGroupCount] = {8, 4, 4, 4, 4, 4, 4, 4};

// The id tables of the eight groups, laid end to end from tables.
void SplitIdTables(const AnimClip* clip, const u16* tables, const u16* group[kGroupCount]) {
  // The step is the table length from ChannelIdTableEntries rather than the channel count, because
  // the decoders read ids for whole groups of four or eight, past the last real channel. Validate
  // sums the same lengths.
  for (u32 g = 0; g < kGroupCount; ++g) {
    group[g] = tables;
    tables += ChannelIdTableEntries(g, clip->channelCount[g]);
  }
}

// Outputs of one kind's decoders: the row of joint 0 (rotation, translation, scale) or the user values.
struct KindDecode {
  u32 kind;
  f32* out;
  u32 constantCount;
  const u8* constantData;
  const u16* constantIds;
  u32 animatedCount;
  const u16* animatedIds;
};

// A null format selects the plain decoders. Otherwise word 0 of format describes all constant
// channels of the kind, and format + 1 is the array with one word per animated channel. Both
// decoders of a kind write to the same output through their own id lists, and a count of 0 stores
// nothing.
void DecodeKind(const KindDecode& k, const PackedFormat* format, const FrameSetSections& s, u32 runStart,
                const u32* spanMask, const u32* frameMask, u32 n, u32 a, f32 x) {
  if (format) {
    if (k.kind == kKindUser) {
      DecodePackedConstantFloats(k.constantCount, k.constantData, k.constantIds, format, k.out);
      DecodePackedAnimatedFloats(k.animatedCount, k.animatedIds, format + 1, s.first[k.kind], s.interior[k.kind],
                                 s.last[k.kind], s.bitmap, runStart, spanMask, frameMask, n, a, x, k.out);
    } else {
      const u32 rotation = k.kind == kKindRotation;
      DecodePackedConstantChannels(k.constantCount, k.constantData, k.constantIds, format, k.out, rotation);
      DecodePackedAnimatedChannels(k.animatedCount, k.animatedIds, format + 1, s.first[k.kind], s.interior[k.kind],
                                   s.last[k.kind], s.bitmap, runStart, spanMask, frameMask, n, a, x, k.out, rotation);
    }
    return;
  }
  switch (k.kind) {
    case kKindRotation: {
      // out already points at joint 0's rotation, and the plain decoders take the address of
      // joints->rotation again, so this cast holds only while rotation is the first member of
      // AnimJoint.
      AnimJoint* joints = reinterpret_cast<AnimJoint*>(k.out);
      DecodeConstantRotations(k.constantCount, k.constantData, k.constantIds, joints);
      // No runStart is passed here: rotations are the first kind in the bitmap, so their runs
      // begin at bit 0.
      DecodeAnimatedRotations(k.animatedCount, k.animatedIds, s.first[0], s.interior[0], s.last[0], s.bitmap, spanMask,
                              frameMask, n, a, x, joints);
      break;
    }
    case kKindUser:
      DecodeConstantFloats(k.constantCount, k.constantData, k.constantIds, k.out);
      DecodeAnimatedFloats(k.animatedCount, k.animatedIds, s.first[3], s.interior[3], s.last[3], s.bitmap, runStart,
                           spanMask, frameMask, n, a, x, k.out);
      break;
    default:
      DecodeConstantVectors(k.constantCount, k.constantData, k.constantIds, k.out);
      DecodeAnimatedVectors(k.animatedCount, k.animatedIds, s.first[k.kind], s.interior[k.kind], s.last[k.kind],
                            s.bitmap, runStart, spanMask, frameMask, n, a, x, k.out);
      break;
  }
}

// Animated channel counts; a clip without frame sets has none.
u32 AnimatedCount(const AnimClip* clip, u32 kind) {
  // The last table entry only closes the range of the set before it, so a single entry describes
  // no set and two are the minimum.
  return clip->frameSetEntryCount >= 2 ? clip->channelCount[kind + 4] : 0;
}

// Bit-packed kinds' formats: the kind's word and the words of its animated channels, or null for plain kinds.
const PackedFormat* KindFormats(const AnimClip* clip, u32 kind, const PackedFormat** cursor) {
  if (!clip->IsPacked(kind)) return nullptr;
  // The advance uses the stored channel count, not AnimatedCount, so the words of animated
  // channels are skipped even in a clip that has no frame sets. Callers must visit the kinds in
  // ascending order with one shared cursor, or a later kind gets another kind's words.
  const PackedFormat* formats = *cursor;
  *cursor += 1 + clip->channelCount[kind + 4];
  return formats;
}

constexpr size_t kEvaluateIdEntries = 288;

}  // namespace

// Decodes every kind whose output is given; a null joints or userValues skips those kinds. n, a
// and x have the meaning LocateInstant gives them: the span of the set, the whole local frame (at
// most n) and the fraction beyond it.
void AnimClip::DecodeFrameSet(AnimJoint* joints, f32* userValues, const AnimClip* clip, const u8* frameSet, u32 n,
                              u32 a, f32 x, const u16* idTables) {
  FrameSetSections sections{};
  if (clip->frameSetEntryCount >= 2) {
    sections = LocateFrameSetSections(frameSet, clip->AnimatedChannelCount(), n);
  } else {
    // Without frame sets the caller's position means nothing. Zeros give empty masks and
    // zero-length runs, and the animated counts are 0 too, so the empty sections are not read.
    n = a = 0;
    x = 0.0f;
  }
  const u16* ids[kGroupCount];
  SplitIdTables(clip, idTables, ids);
  alignas(16) u32 spanMask[4];
  alignas(16) u32 frameMask[4];
  LeadingBitMask(n, spanMask);
  LeadingBitMask(a, frameMask);
  f32* outputs[kKindCount] = {joints ? joints->rotation : nullptr, joints ? joints->translation : nullptr,
                              joints ? joints->scale : nullptr, userValues};
  const PackedFormat* cursor = clip->PackedFormats();
  u32 runStart = 0;
  for (u32 kind = 0; kind < kKindCount; ++kind) {
    // The cursor walks past every bit-packed kind's words, decoded or not.
    const PackedFormat* format = KindFormats(clip, kind, &cursor);
    const u32 animated = AnimatedCount(clip, kind);
    if (outputs[kind]) {
      const KindDecode k{kind,     outputs[kind], clip->channelCount[kind], clip->ConstantData(kind), ids[kind],
                         animated, ids[kind + 4]};
      DecodeKind(k, format, sections, runStart, spanMask, frameMask, n, a, x);
    }
    // Runs lie kind after kind, n bits per animated channel, so the start moves on even when a
    // kind was not decoded. With n = 16, 10 rotation channels and 5 translation channels,
    // translation starts at bit 160 and scale at bit 240.
    runStart += animated * n;
  }
}

AnimClip::Instant AnimClip::LocateInstant(const AnimClip* clip, f32 time) {
  Instant at;
  const f32 product = clip->sampleRate * time;
  // A negative product or a NaN fails the comparison and becomes frame 0, and the cap turns
  // infinity into 65535, so the conversion to u32 below is always in range.
  const f32 frame = product > 0.0f ? std::fmin(product, 65535.0f) : 0.0f;
  const u32 entries = clip->frameSetEntryCount;
  if (entries < 2) return at;  // constant channels only
  const FrameSetFrames* frames = clip->FrameTable();
  const u32 whole = static_cast<u32>(frame);
  // hi starts at the closing entry, which is not a set and can't be chosen. The search narrows to
  // the last set starting at or before the frame: with starts 0, 40, 90 and a closing 120, frame
  // 95 tests entry 1, then entry 2, and ends on set 2. It relies on the ascending starts that
  // Validate checks.
  u32 hi = entries - 1;
  while (at.set + 1 < hi) {
    const u32 mid = (at.set + hi) / 2;
    if (whole < frames[mid].startFrame) {
      hi = mid;
    } else {
      at.set = mid;
    }
  }
  at.frameSet = clip->Bytes() + clip->OffsetTable()[at.set].offset;
  at.n = frames[at.set].span;
  // A frame before the first set's start would give a negative position; it is held at that set's
  // first key instead.
  const f32 local = std::fmax(frame - static_cast<f32>(frames[at.set].startFrame), 0.0f);
  at.a = static_cast<u32>(local);
  at.x = local - static_cast<f32>(at.a);
  // The set's last key sits at local frame n + 1, one past the span. Clamping to a = n with x = 1
  // therefore lands exactly on it. With n = 15, any position from 16 on evaluates as 15 + 1.0.
  if (at.a > at.n) {
    at.a = at.n;
    at.x = 1.0f;
  }
  return at;
}

// Reads one joint, one user channel or both by running the ordinary decoders on a private id
// table, which sends the wanted channel to slot 1 and the rest to slot 0. A null joint or
// userValue skips that part. jointIndex must be a valid bind-pose index, as it is not checked
// here.
void AnimClip::Evaluate(AnimJoint* joint, f32* userValue, const AnimClip* clip, const AnimSkeleton* skeleton,
                        u32 jointIndex, u32 userChannel, f32 time) {
  const Instant at = LocateInstant(clip, time);
  const u32 n = at.n;
  const u32 a = at.a;
  const f32 x = at.x;
  FrameSetSections sections{};
  if (at.frameSet) sections = LocateFrameSetSections(at.frameSet, clip->AnimatedChannelCount(), n);
  const u16* ids[kGroupCount];
  SplitIdTables(clip, clip->ChannelIdTables(), ids);
  alignas(16) u32 spanMask[4];
  alignas(16) u32 frameMask[4];
  LeadingBitMask(n, spanMask);
  LeadingBitMask(a, frameMask);
  u32 runStarts[kKindCount];
  for (u32 kind = 0, run = 0; kind < kKindCount; ++kind) {
    runStarts[kind] = run;
    run += AnimatedCount(clip, kind) * n;
  }
  const PackedFormat* formats[kKindCount];
  const PackedFormat* cursor = clip->PackedFormats();
  for (u32 kind = 0; kind < kKindCount; ++kind) formats[kind] = KindFormats(clip, kind, &cursor);

  // Decodes channel `id` of kind into output slot 1 of out: every other decoded channel lands in slot 0.
  // Constant groups are decoded from the id's group on (plain) or from channel 0 (bit-packed, whose
  // values need not start on a byte); animated groups from channel 0, as key positions accumulate.
  const auto decodeOne = [&](u32 kind, u32 id, f32* out) {
    // Constant channels are searched before animated ones. For index 10 of a constant translation
    // table, g is 8 and p is 2: a plain kind skips 8 * 12 = 96 bytes, decodes 3 channels and marks
    // slots[2], while a bit-packed kind decodes 11 from the start and marks slots[10].
    const u32 constants = clip->channelCount[kind];
    u32 g = 0;
    u32 p = 0;
    alignas(16) u16 slots[kEvaluateIdEntries] = {};
    KindDecode k{kind, out, 0, clip->ConstantData(kind), slots, 0, slots};
    if (FindChannel(id, ids[kind], kGroupSizes[kind], constants, &g, &p)) {
      if (formats[kind]) {
        k.constantCount = g + p + 1;
      } else {
        k.constantCount = p + 1;
        k.constantData += static_cast<size_t>(g) * kPlainKeyBytes[kind];
        g = 0;
      }
    } else if (FindChannel(id, ids[kind + 4], 4, AnimatedCount(clip, kind), &g, &p)) {
      k.animatedCount = g + p + 1;
    } else {
      // The channel is in neither table, so slot 1 keeps what the caller put there: the bind pose
      // for a joint, 0 for a user value.
      return;
    }
    if (g + 8 > kEvaluateIdEntries) return;  // beyond the look-up's id table: left at its default
    slots[g + p] = 1;
    DecodeKind(k, formats[kind], sections, runStarts[kind], spanMask, frameMask, n, a, x);
  };

  if (joint) {
    alignas(16) AnimJoint slots[2];
    // The bind pose goes in before decoding, so a component without a channel falls back to it.
    // Slot 0 needs no initial value because its contents are discarded.
    std::memcpy(&slots[1], &skeleton->BindPose()[jointIndex], sizeof(AnimJoint));
    decodeOne(kKindRotation, jointIndex, slots[0].rotation);
    decodeOne(kKindTranslation, jointIndex, slots[0].translation);
    decodeOne(kKindScale, jointIndex, slots[0].scale);
    std::memcpy(joint->rotation, slots[1].rotation, sizeof(joint->rotation));
    // Three floats are copied, so the fourth float of the caller's translation row stays as it
    // was; rotation and scale are copied whole.
    std::memcpy(joint->translation, slots[1].translation, 3 * sizeof(f32));
    std::memcpy(joint->scale, slots[1].scale, sizeof(joint->scale));
  }
  if (userValue) {
    f32 values[2] = {0.0f, 0.0f};
    decodeOne(kKindUser, userChannel, values);
    *userValue = values[1];
  }
}

namespace {

// Offsets and extents checked against a block of size bytes.
struct ClipBlockCheck {
  const u8* base;
  size_t size;

  // The offset a self-relative field names, or -1 when it is 0.
  s64 Target(const s32* field) const {
    // The offset counts from the field itself, so a field at byte 64 holding 192 names byte 256.
    // The -1 for an empty field fails Holds, which makes a missing table an error wherever one is
    // required.
    return *field ? (reinterpret_cast<const u8*>(field) - base) + *field : -1;
  }
  bool Holds(s64 offset, u64 bytes) const {
    // The offset is compared with size first, so the subtraction can't wrap, and bytes is held
    // against the remainder instead of being added to the offset, where a huge count could
    // overflow.
    return offset >= 0 && static_cast<u64>(offset) <= size && bytes <= size - static_cast<u64>(offset);
  }
  bool HoldsPointer(const u8* p, u64 bytes) const { return p >= base && Holds(p - base, bytes); }
  // Holds, at an offset that is a multiple of alignment (the runtime reads the fields there typed).
  bool HoldsAligned(s64 offset, u64 bytes, u32 alignment) const {
    return offset >= 0 && offset % alignment == 0 && Holds(offset, bytes);
  }
};

bool FormatFits(PackedFormat f, u32 components) {
  for (u32 c = 0; c < components; ++c) {
    const u32 e = f.ExponentBits(c);
    const u32 m = f.MantissaBits(c);
    // These limits match PackedLanes: a small float must fit the 8 exponent and 23 mantissa bits
    // of an f32, and a field is extracted as 32 bits at most. With no exponent bits the component
    // is fixed point and may have a longer mantissa.
    if (e > 8 || (e > 0 && m > 23) || f.ComponentBits(c) > 32) return false;
  }
  return true;
}

// Rotations count three as well, since their fourth component is rebuilt and not stored.
u32 ComponentCount(u32 kind) { return kind == kKindUser ? 1 : 3; }

// Bits (bit-packed) or bytes (plain) of one key of animated channel c of kind.
u64 KeySize(const PackedFormat* formats, u32 kind, u32 c) {
  return formats ? formats[1 + c].ValueBits(kind != kKindUser) : kPlainKeyBytes[kind];
}

u64 BytesOf(u64 size, bool bits) { return bits ? (size + 7) / 8 : size; }

// Recomputes from the bitmap how much key data the decoders will address and compares it with the
// sizes stored in the set. Each header is confirmed to lie in the block before its fields are
// read. The caller must already have limited n.
bool FrameSetFits(const AnimClip* clip, const ClipBlockCheck& block, u32 offset, u32 n,
                  const PackedFormat* const formats[kKindCount]) {
  const u32 animated = clip->AnimatedChannelCount();
  if (!block.HoldsAligned(offset, sizeof(FrameSetHeader), alignof(FrameSetHeader))) return false;
  const u8* set = block.base + offset;
  const u8* end = LocateFrameSetEndHeader(set, animated, n);
  if (!block.HoldsPointer(end, sizeof(FrameSetEndHeader))) return false;
  const FrameSetSections s = LocateFrameSetSections(set, animated, n);
  const auto* header = reinterpret_cast<const FrameSetHeader*>(set);
  const auto* endHeader = reinterpret_cast<const FrameSetEndHeader*>(end);
  u64 run = 0;
  for (u32 kind = 0; kind < kKindCount; ++kind) {
    u64 edgeKeys = 0;
    u64 interiorKeys = 0;
    for (u32 c = 0; c < clip->channelCount[kind + 4]; ++c, run += n) {
      const u64 key = KeySize(formats[kind], kind, c);
      // The first and the last section each hold one key per animated channel, so one sum serves
      // both.
      edgeKeys += key;
      for (u32 k = 0; k < n; ++k) {
        const u64 bit = run + k;
        // Bits are numbered from the most significant end of each byte, as ReadStreamBits reads
        // them: bit 10 is mask 0x20 of byte 1.
        interiorKeys += ((s.bitmap[bit >> 3] >> (7 - (bit & 7))) & 1) ? key : 0;
      }
    }
    const bool bits = formats[kind] != nullptr;
    // Packed keys adjoin without byte padding, so rounding is applied once to the sum: three
    // 35-bit keys take 105 bits, or 14 bytes.
    const u64 edgeBytes = BytesOf(edgeKeys, bits);
    if (header->sectionBytes[kind] < edgeBytes || header->sectionBytes[4 + kind] < BytesOf(interiorKeys, bits)) {
      return false;
    }
    // The end header stores no size for the user kind, so the computed size is used there.
    const u64 lastBytes = kind < kKindUser ? endHeader->sectionBytes[kind] : edgeBytes;
    if (lastBytes < edgeBytes || !block.HoldsPointer(s.last[kind], lastBytes)) return false;
  }
  return true;
}

}  // namespace

bool AnimClip::Validate(const void* block, size_t size) {
  // Sixteen-byte alignment of the block is what lets the later checks test alignment on offsets
  // alone.
  if (!block || (reinterpret_cast<uintptr_t>(block) & 15) || size < sizeof(AnimClip)) return false;
  const ClipBlockCheck check{static_cast<const u8*>(block), size};
  const AnimClip* clip = static_cast<const AnimClip*>(block);
  // weightsAddress is a run-time pointer that AttachWeights fills in, so a block that arrives with
  // one set is rejected. It also means a clip can't pass again after a non-null attachment.
  if (!std::isfinite(clip->sampleRate) || clip->weightsAddress) return false;
  u64 idEntries = 0;
  for (u32 g = 0; g < kGroupCount; ++g) idEntries += ChannelIdTableEntries(g, clip->channelCount[g]);
  if (!check.Holds(sizeof(AnimClip), idEntries * 2)) return false;
  const u16* ids[kGroupCount];
  SplitIdTables(clip, clip->ChannelIdTables(), ids);

  // Packed formats: the kind's word and one per animated channel, for each bit-packed kind.
  u64 formatWords = 0;
  for (u32 kind = 0; kind < kKindCount; ++kind) formatWords += clip->IsPacked(kind) ? 1 + clip->channelCount[kind + 4] : 0;
  if (formatWords && !check.HoldsAligned(check.Target(&clip->packedFormatTable), formatWords * 4, 4)) return false;
  const PackedFormat* formats[kKindCount];
  const PackedFormat* cursor = clip->PackedFormats();
  for (u32 kind = 0; kind < kKindCount; ++kind) {
    formats[kind] = KindFormats(clip, kind, &cursor);
    if (!formats[kind]) continue;
    // The bound is inclusive because word 0 belongs to the constant channels and the animated
    // words follow it.
    for (u32 i = 0; i <= clip->channelCount[kind + 4]; ++i) {
      if (!FormatFits(formats[kind][i], ComponentCount(kind))) return false;
    }
  }

  // Constant areas.
  for (u32 kind = 0; kind < kKindCount; ++kind) {
    const u64 count = clip->channelCount[kind];
    if (count == 0) continue;
    const u64 bytes = formats[kind] ? (count * formats[kind][0].ValueBits(kind != kKindUser) + 7) / 8
                                    : count * kPlainKeyBytes[kind];
    // Plain areas are read as 16-byte groups (user values as f32); packed ones as bit streams.
    const u32 alignment = formats[kind] ? 1 : kind == kKindUser ? 4 : 16;
    if (!check.HoldsAligned(check.Target(&clip->constantData[kind]), bytes, alignment)) return false;
  }

  // Joint-name hashes: one per channel id of the joint groups.
  if (clip->jointNameHashes) {
    u32 entries = 0;
    for (u32 g = 0; g < kGroupCount; ++g) {
      if (g == kGroupConstantUser || g == kGroupAnimatedUser) continue;
      // The table is indexed by id, so its length is the highest id plus one: ids 0, 3 and 17 need
      // 18 hashes, 72 bytes. User channel ids are left out because they don't name joints.
      for (u32 i = 0; i < clip->channelCount[g]; ++i) entries = ids[g][i] + 1u > entries ? ids[g][i] + 1u : entries;
    }
    if (!check.HoldsAligned(check.Target(&clip->jointNameHashes), u64{entries} * 4, 4)) return false;
  }
  if (clip->weightsCopyBytes && !check.Holds(clip->weightsOffset, clip->weightsCopyBytes)) return false;

  // Frame sets: both tables, spans up to 128, ascending start frames, every set's sections.
  const u32 entries = clip->frameSetEntryCount;
  if (entries < 2) return true;
  if (!check.HoldsAligned(check.Target(&clip->frameSetOffsetTable), u64{entries} * sizeof(FrameSetOffset),
                          alignof(FrameSetOffset)) ||
      !check.HoldsAligned(check.Target(&clip->frameSetFrameTable), u64{entries} * sizeof(FrameSetFrames),
                          alignof(FrameSetFrames))) {
    return false;
  }
  const FrameSetFrames* frames = clip->FrameTable();
  const FrameSetOffset* offsets = clip->OffsetTable();
  for (u32 i = 0; i + 1 < entries; ++i) {
    // The span test must come before FrameSetFits, which walks n bits per channel, and the run
    // masks hold only 128 bits. Strictly ascending starts are what the binary search in
    // LocateInstant depends on; the closing entry is included in that comparison.
    if (frames[i].span > kMaxFrameSetSpan || frames[i + 1].startFrame <= frames[i].startFrame) return false;
    if (!FrameSetFits(clip, check, offsets[i].offset, frames[i].span, formats)) return false;
  }
  return true;
}

// Returns the first match, with the channel's index split into groupStart + position. Both outputs
// stay untouched when the id is absent. Only the low 16 bits of id are compared.
bool AnimClip::FindChannel(u32 id, const u16* table, u32 groupSize, u32 tableCount, u32* groupStart,
                           u32* position) {
  for (u32 start = 0; start < tableCount; start += groupSize) {
    for (u32 p = 0; p < groupSize && start + p < tableCount; ++p) {
      if (table[start + p] == static_cast<u16>(id)) {
        *groupStart = start;
        *position = p;
        return true;
      }
    }
  }
  return false;
}

// Stores the pointer without copying, so block must outlive its use through the clip. The size is
// rounded up to a multiple of 16, for example 20 to 32, and the offset is cleared.
void AnimClip::AttachWeights(AnimClip* clip, const void* block) {
  clip->weightsCopyBytes = (clip->weightsBytes + 15u) & ~15u;
  clip->weightsAddress = static_cast<const u8*>(block);
  clip->weightsOffset = 0;
}

// Must add up exactly what Setup hands out. With a slotSize of 40, a mask of binary 101 and three
// slots, two slots of 48 bytes give 96. The mask repeats every 32 slots, which also keeps the
// shift count below 32.
u32 SpillTable::Size(u32 slotCount, u32 slotMask, u32 slotSize) {
  u32 bytes = 0;
  for (u32 slot = 0; slot < slotCount && slot < kSlotCount; ++slot) {
    if ((slotMask >> (slot % 32)) & 1) bytes += (slotSize + 15) & ~15u;
  }
  return bytes;
}

// Cuts block into consecutive buffers for the selected slots; block must provide at least Size
// bytes for the same arguments. Unselected slots keep size 0 and a null buffer. The result is the
// clamped slot count, not the number of slots that got a buffer.
u32 SpillTable::Setup(SpillTable* table, u32 slotCount, u32 slotMask, u32 slotSize, u8* block) {
  Clear(table);
  const u32 count = slotCount < kSlotCount ? slotCount : kSlotCount;
  for (u32 slot = 0; slot < count; ++slot) {
    if (!((slotMask >> (slot % 32)) & 1)) continue;
    table->slots[slot].size = (slotSize + 15) & ~15u;
    table->slots[slot].buffer = block;
    block += table->slots[slot].size;
  }
  return count;
}

// Only forgets the buffers. Their memory belongs to whoever supplied the block.
void SpillTable::Clear(SpillTable* table) {
  for (Slot& slot : table->slots) slot = Slot{0, nullptr};
}

}  // namespace anim
