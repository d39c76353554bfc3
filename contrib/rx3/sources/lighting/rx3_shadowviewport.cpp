/*
 * Turns one stored shadow viewport into a view matrix, a projection matrix and the small set of
 * constants its pass needs. An index past the last viewport falls back to viewport 0. Perspective
 * and orthographic viewports order their bias terms differently, and the slot's float flag decides
 * how depth is scaled. The product of both matrices goes back into the viewport record even when
 * no pass is given.
 */
#include "contrib/rx3/sources/lighting/rx3_shadowviewport.h"

#include "contrib/rx3/sources/lighting/rx3_shadowmappool.h"
#include "contrib/rx3/sources/pipeline/rx3_passes.h"

RX3_ShadowPassParameters RX3_SetupShadowViewport(RX3_ShadowMap& slot, u32 index, mth::Matrix44& viewOut,
                                                 mth::Matrix44& projectionOut, RX3_ShadowMapPass* pass) {
  RX3_ShadowPassParameters out;
  if (index >= RX3_ShadowMap::kMaxViewports) index = 0;
  RX3_ShadowViewport& viewport = slot.m_Viewports[index];
  const f32 b0 = viewport.filterScale[0], b1 = viewport.filterScale[1], b2 = viewport.depthBias;
  const bool floatDepth = (slot.m_Flags & RX3_ShadowMap::kFlagFloat) != 0;
  const f32 n = viewport.nearPlane, f = viewport.farPlane;
  if (viewport.perspective) {
    projectionOut.SetPerspectiveFov(viewport.fov, viewport.aspect, n, f);
    out.bias[0] = 5.0f * b0;
    out.bias[1] = b0;
    out.bias[2] = b1;
    out.bias[3] = b2;
    f32 value = 1.0f;
    // The pair maps the near plane to 0 and the far plane to 1: n = 1 and f = 5 give 0.25 and
    // -0.25, so depth 3 becomes 0.5. Equal planes skip this, which avoids a division by zero and
    // leaves both terms 0.
    if (floatDepth && f != n) {
      out.linearDepth[0] = 1.0f / (f - n);
      out.linearDepth[1] = -n / (f - n);
      value = 0.0f;
    }
    out.depthRange[0] = 0.0f;
    out.depthRange[1] = value;
    out.projectionMode = 0;
  } else {
    projectionOut.SetOrthographic(viewport.left, viewport.right, viewport.bottom, viewport.top, n, f);
    if (!floatDepth || (slot.m_Flags & RX3_kShadowFlagPlainBias)) {
      out.bias[0] = 0.0f;
      out.bias[1] = 5.0f * b0;
      out.bias[2] = 500.0f * b1;
      out.bias[3] = b2;
    } else {
      out.bias[0] = 0.0f;
      out.bias[1] = b0;
      out.bias[2] = 0.0f;
      out.bias[3] = b2;
    }
    out.depthRange[0] = floatDepth ? 1.0f : f - n;
    out.depthRange[1] = floatDepth ? 0.0f : n;
    out.projectionMode = 1;
  }
  viewOut = viewport.view;
  viewport.viewProjection.Mul4x4(viewOut, projectionOut);
  if (pass) {
    for (u32 i = 0; i < 4; ++i) pass->biasTerms[i] = out.bias[i];
    pass->depthRangeTerms[0] = out.linearDepth[0];
    pass->depthRangeTerms[1] = out.linearDepth[1];
    pass->depthRangeTerms[2] = out.depthRange[0];
    pass->depthRangeTerms[3] = out.depthRange[1];
    pass->projectionKind = out.projectionMode;
    pass->colourShadow = floatDepth ? 1u : 0u;
  }
  return out;
}
