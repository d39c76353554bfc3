// Screen rectangles of light volumes for the deferred lighting pass: {left, top, right,
// bottom} in 0..1 screen units, top the larger value; the full screen (0, 0, 1, 1) when the
// eye is inside the volume or the volume reaches behind the eye. And the current view the
// lights are drawn from.
#pragma once

#include "contrib/rx3/sources/core/rx3_screenquads.h"
#include "engine/base/math/matrix.h"

class RX3_Light;
class RX3_Renderer;

// The renderer's current view: view and projection matrices, their product, the inverse
// view and the eye (its translation).
struct RX3_LightingView {
  mth::Matrix44 view, projection, viewProjection, inverseView;
  mth::Vector3 eye;
};
RX3_LightingView RX3_CurrentLightingView(const RX3_Renderer& renderer);

// A sphere; the eye counts as inside within 1.05 x radius of the centre.
RX3_Rect LightScreenRectSphere(const mth::Vector3& centre, f32 radius, const mth::Vector3& eye,
                               const mth::Matrix44& viewProjection, const mth::Matrix44& projection);
// The box spanning -1..1 in the space of boxMatrix.
RX3_Rect LightScreenRectBox(const mth::Vector3& eye, const mth::Matrix44& viewProjection, const mth::Matrix44& boxMatrix);
// The spot light's cone (coneMatrix its proxy); the eye counts as inside within 1.05 x the
// far radius and 1.05 x the outer angle.
RX3_Rect LightScreenRectCone(const RX3_Light& light, const mth::Vector3& eye, const mth::Matrix44& viewProjection,
                             const mth::Matrix44& coneMatrix);
