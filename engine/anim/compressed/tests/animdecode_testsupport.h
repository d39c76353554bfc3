// Test support for the channel decoders: clips in 16-byte aligned memory, and one frame set of a
// clip decoded by all ten decoders (vector ones or the scalar reference) into joints and user values.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "engine/anim/compressed/animdecoders.h"
#include "engine/anim/compressed/tests/animdecode_reference.h"

namespace animtest {

// A byte block at a 16-byte aligned address.
class AlignedBlock {
 public:
  // A default block owns nothing: Data() is null and Size() is 0 until another block is moved into
  // it.
  AlignedBlock() = default;
  explicit AlignedBlock(const std::vector<u8>& bytes) : m_Size(bytes.size()) {
    // Allocating AnimJoint elements gives the bytes that type's alignment. The added element
    // covers the remainder of the division and keeps an empty vector from asking for zero
    // elements. Memory past Size() is not initialised.
    m_Storage.reset(new anim::AnimJoint[bytes.size() / sizeof(anim::AnimJoint) + 1]);
    std::memcpy(Data(), bytes.data(), bytes.size());
  }
  // The pointer belongs to the block and is valid only as long as the block lives.
  u8* Data() const { return reinterpret_cast<u8*>(m_Storage.get()); }
  size_t Size() const { return m_Size; }
  const anim::AnimClip* Clip() const { return reinterpret_cast<const anim::AnimClip*>(Data()); }

 private:
  std::unique_ptr<anim::AnimJoint[]> m_Storage;
  size_t m_Size = 0;
};

// The id table of group g within the clip's channel id tables.
inline const u16* GroupIds(const anim::AnimClip* clip, u32 group) {
  // The tables lie back to back in group order. A table's length comes from ChannelIdTableEntries
  // and not from the channel count, since padding entries may follow the real ids.
  const u16* ids = clip->ChannelIdTables();
  for (u32 g = 0; g < group; ++g) ids += anim::ChannelIdTableEntries(g, clip->channelCount[g]);
  return ids;
}

// Decodes every group of the clip at instant (a, x) of frame set `set` with the clip's own ids as outputs.
template <bool kReference>
void DecodeClipSet(const anim::AnimClip* clip, u32 set, u32 a, f32 x, anim::AnimJoint* joints, f32* user) {
  namespace dec = anim;
  // A running position in the format list, moved on only by packed kinds; a plain kind has no
  // entries there.
  const anim::PackedFormat* format = clip->PackedFormats();
  anim::FrameSetSections s{};
  u32 n = 0;
  // The last entry of the frame table closes the list, so a clip needs two for one frame set. With
  // fewer, the sections stay null and n stays 0, which leaves only constant channels to decode.
  if (clip->frameSetEntryCount >= 2) {
    n = clip->FrameTable()[set].span;
    s = anim::LocateFrameSetSections(clip->Bytes() + clip->OffsetTable()[set].offset, clip->AnimatedChannelCount(), n);
  }
  alignas(16) u32 span[4];
  alignas(16) u32 frame[4];
  // The leading n bits mark a channel's whole run and the leading a bits the part up to the
  // current frame. Both depend only on n and a, so one pair serves all kinds.
  anim::AnimClip::LeadingBitMask(n, span);
  anim::AnimClip::LeadingBitMask(a, frame);
  // Bit at which the current kind's runs begin in the bitmap that all four kinds share.
  u32 runStart = 0;
  f32* rows[anim::kKindCount] = {joints->rotation, joints->translation, joints->scale, user};
  for (u32 kind = 0; kind < anim::kKindCount; ++kind) {
    const u32 constants = clip->channelCount[kind];
    const u32 animated = clip->channelCount[kind + 4];
    const u16* cids = GroupIds(clip, kind);
    // Groups 0 to 3 are the constant channels of the four kinds and groups 4 to 7 the animated
    // ones, in the same order.
    const u16* aids = GroupIds(clip, kind + 4);
    const u8* data = clip->ConstantData(kind);
    if (clip->IsPacked(kind)) {
      if (kind == anim::kKindUser) {
        if constexpr (kReference) {
          animref::DecodePackedConstantFloats(constants, data, cids, format, user);
          // The kind's first format is the one its constants share; the animated channels' own
          // formats start right after it.
          animref::DecodePackedAnimatedFloats(animated, aids, format + 1, s.first[kind], s.interior[kind], s.last[kind],
                                              s.bitmap, runStart, span, frame, n, a, x, user);
        } else {
          dec::DecodePackedConstantFloats(constants, data, cids, format, user);
          dec::DecodePackedAnimatedFloats(animated, aids, format + 1, s.first[kind], s.interior[kind], s.last[kind],
                                          s.bitmap, runStart, span, frame, n, a, x, user);
        }
      } else {
        const u32 rotation = kind == anim::kKindRotation;
        if constexpr (kReference) {
          animref::DecodePackedConstantChannels(constants, data, cids, format, rows[kind], rotation);
          animref::DecodePackedAnimatedChannels(animated, aids, format + 1, s.first[kind], s.interior[kind],
                                                s.last[kind], s.bitmap, runStart, span, frame, n, a, x, rows[kind],
                                                rotation);
        } else {
          dec::DecodePackedConstantChannels(constants, data, cids, format, rows[kind], rotation);
          dec::DecodePackedAnimatedChannels(animated, aids, format + 1, s.first[kind], s.interior[kind], s.last[kind],
                                            s.bitmap, runStart, span, frame, n, a, x, rows[kind], rotation);
        }
        // Steps over the constant format and one format per animated channel. It must happen even
        // if the kind has no channels, as the constant entry is still there. User values are the
        // last kind, so their branch has nothing to step to.
        format += 1 + animated;
      }
    } else if (kind == anim::kKindRotation) {
      if constexpr (kReference) {
        animref::DecodeConstantRotations(constants, data, cids, joints);
        // Rotations are the first kind, so runStart is still 0 here and the decoder takes no such
        // argument.
        animref::DecodeAnimatedRotations(animated, aids, s.first[0], s.interior[0], s.last[0], s.bitmap, span, frame,
                                         n, a, x, joints);
      } else {
        dec::DecodeConstantRotations(constants, data, cids, joints);
        dec::DecodeAnimatedRotations(animated, aids, s.first[0], s.interior[0], s.last[0], s.bitmap, span, frame, n,
                                     a, x, joints);
      }
    } else if (kind == anim::kKindUser) {
      if constexpr (kReference) {
        animref::DecodeConstantFloats(constants, data, cids, user);
        animref::DecodeAnimatedFloats(animated, aids, s.first[3], s.interior[3], s.last[3], s.bitmap, runStart, span,
                                      frame, n, a, x, user);
      } else {
        dec::DecodeConstantFloats(constants, data, cids, user);
        dec::DecodeAnimatedFloats(animated, aids, s.first[3], s.interior[3], s.last[3], s.bitmap, runStart, span,
                                  frame, n, a, x, user);
      }
    } else {
      if constexpr (kReference) {
        animref::DecodeConstantVectors(constants, data, cids, rows[kind]);
        animref::DecodeAnimatedVectors(animated, aids, s.first[kind], s.interior[kind], s.last[kind], s.bitmap,
                                       runStart, span, frame, n, a, x, rows[kind]);
      } else {
        dec::DecodeConstantVectors(constants, data, cids, rows[kind]);
        dec::DecodeAnimatedVectors(animated, aids, s.first[kind], s.interior[kind], s.last[kind], s.bitmap, runStart,
                                   span, frame, n, a, x, rows[kind]);
      }
    }
    // Each animated channel owns n bits, whether its kind is packed or not. Six animated rotations
    // with n = 5 put the first translation run at bit 30. Leaving this out for one kind would
    // shift the key search of all later kinds.
    runStart += animated * n;
  }
}

}  // namespace animtest
