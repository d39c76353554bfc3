// The compressed animation clip as it lies in memory, read in place: the clip header with its
// channel counts and self-relative offsets, the frame-set tables, the frame-set headers, the
// bit-packed value formats and the skeleton block clips are sampled against. Little-endian
// fields; bit streams, bitmaps and 48-bit rotation keys are big-endian (first bit = most
// significant bit of the first byte). Plain records, no allocation, no global state.
#pragma once

#include <cstddef>

#include "keel/core/types.h"
#include "keel/memory/ref32.h"

namespace anim {

// One joint's local pose: rotation quaternion (x, y, z, w), translation (x, y, z, 1.0), scale (x, y, z, w).
struct alignas(16) AnimJoint {
  f32 rotation[4];
  f32 translation[4];
  f32 scale[4];
};
static_assert(sizeof(AnimJoint) == 48);
// Floats from one row of a joint to the same row of the next joint.
constexpr u32 kJointRowStride = sizeof(AnimJoint) / sizeof(f32);

// The thing a self-relative offset names: field address + value, or null when the value is 0.
template <class T>
inline const T* ResolveSelfOffset(const s32* field) {
  return *field ? reinterpret_cast<const T*>(reinterpret_cast<const u8*>(field) + *field) : nullptr;
}

// Channel kinds and the eight channel groups, always in this order.
enum AnimKind : u32 { kKindRotation = 0, kKindTranslation = 1, kKindScale = 2, kKindUser = 3, kKindCount = 4 };
enum AnimGroup : u32 {
  kGroupConstantRotations = 0,  // A
  kGroupConstantTranslations,   // B
  kGroupConstantScales,         // C
  kGroupConstantUser,           // D
  kGroupAnimatedRotations,      // E
  kGroupAnimatedTranslations,   // F
  kGroupAnimatedScales,         // G
  kGroupAnimatedUser,           // H
  kGroupCount
};

// Entries a group's id table holds for count channels: A padded to a multiple of 8, the others to 4.
constexpr u32 ChannelIdTableEntries(u32 group, u32 count) {
  return group == kGroupConstantRotations ? (count + 7) & ~7u : (count + 3) & ~3u;
}

// Bytes of one key in the plain encoding, by kind: 48-bit rotation key, three f32, one f32.
constexpr u32 kPlainKeyBytes[kKindCount] = {6, 12, 12, 4};

// Stored component value of a 48-bit rotation key: q * kRotationKeyStep - kRotationKeyHalfRange.
constexpr f32 kRotationKeyStep = 4.3159689e-05f;
constexpr f32 kRotationKeyHalfRange = 0.70710677f;

// The bit-packed format of one kind's constants or of one animated channel: three components of
// sign bit, exponent width e (0: fixed point) and mantissa width m, and the dropped quaternion
// component for rotations.
struct PackedFormat {
  u32 word;

  u32 Sign(u32 c) const { return (word >> (31 - 10 * c)) & 1; }
  u32 ExponentBits(u32 c) const { return (word >> (27 - 10 * c)) & 15; }
  u32 MantissaBits(u32 c) const { return (word >> (22 - 10 * c)) & 31; }
  u32 ComponentBits(u32 c) const { return Sign(c) + ExponentBits(c) + MantissaBits(c); }
  // Bits of one value: components 0, 1, 2 for joint kinds, component 0 alone for user channels.
  u32 ValueBits(bool threeComponents) const {
    return threeComponents ? ComponentBits(0) + ComponentBits(1) + ComponentBits(2) : ComponentBits(0);
  }
  u32 DroppedComponent() const { return word & 3; }

  static constexpr u32 Component(u32 c, u32 sign, u32 exponentBits, u32 mantissaBits) {
    return ((sign << 9) | (exponentBits << 5) | mantissaBits) << (22 - 10 * c);
  }
};
static_assert(sizeof(PackedFormat) == 4);

// One entry of the frame-set frame table.
struct FrameSetFrames {
  u16 startFrame;  // global frame of the set's local frame 0
  u16 span;        // n: interior frames 1 … n, last key at local frame n + 1 (0 to 128)
};
static_assert(sizeof(FrameSetFrames) == 4);

// One entry of the frame-set offset table.
struct FrameSetOffset {
  u32 reserved;
  u32 offset;  // of the FrameSet from the clip's start
};
static_assert(sizeof(FrameSetOffset) == 8);

constexpr u32 kMaxFrameSetSpan = 128;

// The header of a frame set: sizes of sections 0 … 7 (first keys by kind, interior keys by kind).
struct FrameSetHeader {
  u16 sectionBytes[8];
};
static_assert(sizeof(FrameSetHeader) == 16);

// The end header before the last keys: sizes of sections 8, 9, 10 (last keys of the joint kinds).
struct FrameSetEndHeader {
  u16 sectionBytes[3];
  u16 reserved[5];
};
static_assert(sizeof(FrameSetEndHeader) == 16);

// The sections of one frame set, by kind.
struct FrameSetSections {
  const u8* first[kKindCount];
  const u8* interior[kKindCount];
  const u8* last[kKindCount];
  const u8* bitmap;
};

// Locates the sections of the frame set at frameSet (clip-relative alignments hold as address
// alignments: clips start 16-byte aligned); animatedChannels = E + F + G + H, n the set's span.
FrameSetSections LocateFrameSetSections(const u8* frameSet, u32 animatedChannels, u32 n);
// The end header's address, from the set's header alone.
const u8* LocateFrameSetEndHeader(const u8* frameSet, u32 animatedChannels, u32 n);

struct AnimSkeleton;

// The clip header; the channel id tables follow it at 0x70.
struct AnimClip {
  static constexpr u32 kTag = 0x45413035;  // "50AE" in file order

  u32 tag;
  u32 reserved04;
  f32 sampleRate;            // frames per second
  u16 playerWord;            // 0x0C: carried into the animation player's requests
  u16 weightsBytes;          // 0x0E: weights block size as stored
  u16 reserved10;
  u16 frameSetEntryCount;    // 0x12: frame sets + 1; below 2: constant channels only
  u16 reserved14;
  u16 channelCount[kGroupCount];  // 0x16: counts A … H
  u8 encodingFlags;          // 0x26: bit k set = kind k is bit-packed
  u8 reserved27;
  u32 weightsCopyBytes;      // 0x28: 0 = no weights block
  Keel::Ref32<const u8> weightsAddress;  // 0x2C: set at run time; null = at weightsOffset
  u32 reserved30;
  s32 weightsOffset;         // 0x34: from the clip's start
  s32 frameSetOffsetTable;   // 0x38: self-relative, FrameSetOffset entries
  s32 frameSetFrameTable;    // 0x3C: self-relative, FrameSetFrames entries
  s32 constantData[kKindCount];  // 0x40: self-relative, by kind
  s32 packedFormatTable;     // 0x50: self-relative, PackedFormat words
  u8 reserved54[12];
  s32 jointNameHashes;       // 0x60: self-relative, u32 per channel id; 0 = no remap
  u8 reserved64[12];

  const u16* ChannelIdTables() const { return reinterpret_cast<const u16*>(this + 1); }
  const u8* Bytes() const { return reinterpret_cast<const u8*>(this); }
  const u8* ConstantData(u32 kind) const { return ResolveSelfOffset<u8>(&constantData[kind]); }
  const PackedFormat* PackedFormats() const { return ResolveSelfOffset<PackedFormat>(&packedFormatTable); }
  const FrameSetFrames* FrameTable() const { return ResolveSelfOffset<FrameSetFrames>(&frameSetFrameTable); }
  const FrameSetOffset* OffsetTable() const { return ResolveSelfOffset<FrameSetOffset>(&frameSetOffsetTable); }
  const u32* JointNameHashes() const { return ResolveSelfOffset<u32>(&jointNameHashes); }
  bool IsPacked(u32 kind) const { return (encodingFlags >> kind) & 1; }
  u32 AnimatedChannelCount() const {
    return channelCount[kGroupAnimatedRotations] + channelCount[kGroupAnimatedTranslations] +
           channelCount[kGroupAnimatedScales] + channelCount[kGroupAnimatedUser];
  }
  // The 128-bit mask with the first k run bits set (k = 0 … 128): word i holds run bits
  // 32i … 32i + 31, the earliest in its most significant bit.
  static void LeadingBitMask(u32 k, u32 mask[4]);

  // Where time seconds falls: frame = max(time x rate, 0), at most the last 16-bit frame; the frame
  // set holding it (the last set past the end, set 0 for an entry count of 2); a = the whole local
  // frames and x the fraction, a = n and x = 1.0 past the set's span. A clip without frame sets
  // gives set 0, no set address and instant 0.
  struct Instant {
    u32 set = 0;
    const u8* frameSet = nullptr;
    u32 n = 0;
    u32 a = 0;
    f32 x = 0.0f;
  };
  static Instant LocateInstant(const AnimClip* clip, f32 time);

  // Decodes every channel of the clip at local instant a + x (a = 0 … n, x = 0 … 1) of the frame set
  // at frameSet (span n; ignored for a clip without frame sets) into joints (or null) and userValues
  // (or null), each channel to the output the id tables name (the layout of ChannelIdTables). Writes
  // nothing else: the caller fills the outputs with its defaults first.
  static void DecodeFrameSet(AnimJoint* joints, f32* userValues, const AnimClip* clip, const u8* frameSet, u32 n,
                             u32 a, f32 x, const u16* idTables);
  // One joint (jointIndex, or null) and one user channel (userChannel, or null) at time seconds,
  // never wrapping: before 0 the first frame, past the end the last keys. A joint no group names
  // keeps the skeleton's bind pose, a user channel no group names is 0.0. The joint's fourth
  // translation word is left as it was.
  static void Evaluate(AnimJoint* joint, f32* userValue, const AnimClip* clip, const AnimSkeleton* skeleton,
                       u32 jointIndex, u32 userChannel, f32 time);
  static void EvaluateJoint(AnimJoint* joint, const AnimClip* clip, const AnimSkeleton* skeleton, u32 jointIndex,
                            f32 time) {
    Evaluate(joint, nullptr, clip, skeleton, jointIndex, 0, time);
  }
  static f32 EvaluateUserChannel(const AnimClip* clip, const AnimSkeleton* skeleton, u32 userChannel, f32 time) {
    f32 value = 0.0f;
    Evaluate(nullptr, &value, clip, skeleton, 0, userChannel, time);
    return value;
  }
  // Searches the first tableCount entries of table, groupSize entries a group, for id: true with the
  // group's start and id's position within the group.
  static bool FindChannel(u32 id, const u16* table, u32 groupSize, u32 tableCount, u32* groupStart, u32* position);
  // Makes the evaluator copy its weights from block: the copy size becomes the stored weights size
  // rounded up to 16 bytes. Not while the clip is being evaluated.
  static void AttachWeights(AnimClip* clip, const void* block);
  // Checks a loaded clip block of size bytes (16-byte aligned) once, before any evaluation: counts,
  // id tables, self-relative offsets, frame-set tables (spans up to 128, ascending start frames),
  // frame-set offsets and section sizes, constant areas, packed formats and the weights block all
  // lie inside the block. The runtime trusts a clip that passed. The decoders read up to 20 bytes
  // past a value, so the block must be followed by 32 readable bytes.
  static bool Validate(const void* block, size_t size);
};
static_assert(sizeof(AnimClip) == 0x70);
static_assert(offsetof(AnimClip, sampleRate) == 0x08 && offsetof(AnimClip, weightsBytes) == 0x0E);
static_assert(offsetof(AnimClip, frameSetEntryCount) == 0x12 && offsetof(AnimClip, channelCount) == 0x16);
static_assert(offsetof(AnimClip, encodingFlags) == 0x26 && offsetof(AnimClip, weightsCopyBytes) == 0x28);
static_assert(offsetof(AnimClip, weightsAddress) == 0x2C && offsetof(AnimClip, weightsOffset) == 0x34);
static_assert(offsetof(AnimClip, frameSetOffsetTable) == 0x38 && offsetof(AnimClip, frameSetFrameTable) == 0x3C);
static_assert(offsetof(AnimClip, constantData) == 0x40 && offsetof(AnimClip, packedFormatTable) == 0x50);
static_assert(offsetof(AnimClip, jointNameHashes) == 0x60);

// Six buffers carved from one caller-owned block, in which the blend-tree evaluator saves the poses
// its pose ring cannot hold; a slot of size 0 is empty.
struct SpillTable {
  static constexpr u32 kSlotCount = 6;
  struct Slot {
    u32 size;
    Keel::Ref32<u8> buffer;
  };
  Slot slots[kSlotCount];

  // Clears all slots, then gives each of slots 0 … slotCount - 1 (at most 6) whose bit (slot number
  // modulo 32) is set in slotMask slotSize bytes rounded up to 16, carved from block back to back.
  // Returns the number of slots walked.
  static u32 Setup(SpillTable* table, u32 slotCount, u32 slotMask, u32 slotSize, u8* block);
  // Bytes Setup carves from its block with the same arguments.
  static u32 Size(u32 slotCount, u32 slotMask, u32 slotSize);
  static void Clear(SpillTable* table);
};
static_assert(sizeof(SpillTable) == 48);

// The skeleton block clips are sampled against.
struct AnimSkeleton {
  u8 reserved00[16];
  u16 jointCount;
  u16 userChannelCount;
  u8 reserved14[4];
  s32 bindPose;          // 0x18: self-relative, one AnimJoint per joint
  u8 reserved1C[4];
  s32 jointNameHashes;   // 0x20: self-relative, one u32 per joint
  u8 reserved24[8];
  s32 userChannelFlags;  // 0x2C: self-relative, one byte per user channel; 0 = none

  const AnimJoint* BindPose() const { return ResolveSelfOffset<AnimJoint>(&bindPose); }
  const u32* JointNameHashes() const { return ResolveSelfOffset<u32>(&jointNameHashes); }
  const u8* UserChannelFlags() const { return ResolveSelfOffset<u8>(&userChannelFlags); }
};
static_assert(sizeof(AnimSkeleton) == 0x30);
static_assert(offsetof(AnimSkeleton, jointCount) == 0x10 && offsetof(AnimSkeleton, bindPose) == 0x18);
static_assert(offsetof(AnimSkeleton, jointNameHashes) == 0x20 && offsetof(AnimSkeleton, userChannelFlags) == 0x2C);

}  // namespace anim
