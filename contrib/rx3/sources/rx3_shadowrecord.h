// A light's shadow record: the flags word whose bits 4 to 7 count the record's shadow views
// (0 to 15), the shadow-map texture, and per shadow view its view-projection matrix and its
// texture matrix (clip space to shadow-map texture coordinates).
#pragma once

#include "engine/base/math/matrix.h"
#include "keel/core/types.h"

class RX3_Texture;

struct RX3_ShadowRecord {
  static constexpr u32 kViewCountShift = 4;
  static constexpr u32 kViewCountMask = 0xF0;
  static constexpr u32 kMaxViews = 15;

  struct View {
    mth::Matrix44 viewProjection;
    mth::Matrix44 textureMatrix;
  };

  // Bits 4 to 7 become the low four bits of count; the other bits stay.
  void SetViewCount(u32 count) { flags = (flags & ~kViewCountMask) | ((count & 0xF) << kViewCountShift); }
  u32 GetViewCount() const { return (flags & kViewCountMask) >> kViewCountShift; }

  u32 flags = 0;
  RX3_Texture* shadowMap = nullptr;  // not owned
  View views[kMaxViews] = {};
};
