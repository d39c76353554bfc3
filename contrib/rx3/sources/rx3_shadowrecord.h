// A light's shadow record, as far as the sun's shadow set-up reaches it: the flags word
// whose bits 4 to 7 count the record's shadow views (0 to 15).
#pragma once

#include "keel/core/types.h"

struct RX3_ShadowRecord {
  static constexpr u32 kViewCountShift = 4;
  static constexpr u32 kViewCountMask = 0xF0;

  // Bits 4 to 7 become the low four bits of count; the other bits stay.
  void SetViewCount(u32 count) { flags = (flags & ~kViewCountMask) | ((count & 0xF) << kViewCountShift); }
  u32 GetViewCount() const { return (flags & kViewCountMask) >> kViewCountShift; }

  u32 flags = 0;
};
