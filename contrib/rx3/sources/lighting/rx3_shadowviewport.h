// A shadow viewport's matrices and the parameters the shadow pass receives before its
// casters are drawn.
#pragma once

#include "engine/base/math/matrix.h"
#include "keel/core/types.h"

class RX3_ShadowMap;
class RX3_ShadowMapPass;

struct RX3_ShadowPassParameters {
  f32 bias[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  f32 linearDepth[2] = {0.0f, 0.0f};  // scale, offset
  f32 depthRange[2] = {0.0f, 0.0f};   // range, start
  u32 projectionMode = 0;             // 0 perspective, 1 orthographic
};

// Slot flag: orthographic biases as for a plain depth slot even with depth in a colour target.
constexpr u32 RX3_kShadowFlagPlainBias = 0x8000;

// Computes viewport `index`'s view and projection, stores the view-projection back into the
// viewport record and answers the pass parameters (copied into the pass when one is given:
// the bias block, then the linear-depth and depth-range pairs as its depth-range terms).
RX3_ShadowPassParameters RX3_SetupShadowViewport(RX3_ShadowMap& slot, u32 index, mth::Matrix44& viewOut,
                                                 mth::Matrix44& projectionOut, RX3_ShadowMapPass* pass = nullptr);
