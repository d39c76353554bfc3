/*
 * Finds the variable-sized sections of a frame set from the sizes in its two headers, and builds
 * masks of leading run bits. LocateFrameSetSections takes the end header's address from
 * LocateFrameSetEndHeader, so both must apply the same bitmap size and padding.
 */
#include "engine/anim/compressed/animclip.h"

#include <cstdint>

namespace anim {

namespace {

const u8* AlignClipAddress(const u8* p, size_t alignment) {
  const size_t a = reinterpret_cast<uintptr_t>(p);
  return p + (((a + alignment - 1) & ~(alignment - 1)) - a);
}

}  // namespace

const u8* LocateFrameSetEndHeader(const u8* frameSet, u32 animatedChannels, u32 n) {
  const auto* header = reinterpret_cast<const FrameSetHeader*>(frameSet);
  // The bitmap has one bit per animated channel and interior frame, in whole bytes: 10 channels
  // over 5 frames are 50 bits, so 7 bytes.
  size_t bytes = sizeof(FrameSetHeader) + (static_cast<size_t>(animatedChannels) * n + 7) / 8;
  for (u32 i = 0; i < 7; ++i) bytes += header->sectionBytes[i];
  const u8* p = AlignClipAddress(frameSet + bytes, 4) + header->sectionBytes[7];
  return AlignClipAddress(p, 16);
}

FrameSetSections LocateFrameSetSections(const u8* frameSet, u32 animatedChannels, u32 n) {
  const auto* header = reinterpret_cast<const FrameSetHeader*>(frameSet);
  FrameSetSections s;
  const u8* p = frameSet + sizeof(FrameSetHeader);
  for (u32 kind = 0; kind < kKindCount; ++kind) {
    s.first[kind] = p;
    p += header->sectionBytes[kind];
  }
  s.bitmap = p;
  p += (static_cast<size_t>(animatedChannels) * n + 7) / 8;
  for (u32 kind = 0; kind < kKindCount; ++kind) {
    if (kind == kKindUser) p = AlignClipAddress(p, 4);
    s.interior[kind] = p;
    p += header->sectionBytes[4 + kind];
  }
  p = LocateFrameSetEndHeader(frameSet, animatedChannels, n);
  const auto* end = reinterpret_cast<const FrameSetEndHeader*>(p);
  p += sizeof(FrameSetEndHeader);
  for (u32 kind = 0; kind < kKindCount; ++kind) {
    s.last[kind] = p;
    // The user channels' last keys close the set, and the end header holds no size for them.
    if (kind < kKindUser) p += end->sectionBytes[kind];
  }
  return s;
}

void AnimClip::LeadingBitMask(u32 k, u32 mask[4]) {
  for (u32 i = 0; i < 4; ++i) {
    // For k = 40, word 0 is full, word 1 gets 8 bits, 0xFF000000, and the others are 0. Full words
    // are handled apart because shifting a 32-bit value by 32 is undefined.
    const u32 bits = k > 32 * i ? k - 32 * i : 0;
    mask[i] = bits >= 32 ? 0xFFFFFFFFu : bits == 0 ? 0 : ~(0xFFFFFFFFu >> bits);
  }
}

}  // namespace anim
