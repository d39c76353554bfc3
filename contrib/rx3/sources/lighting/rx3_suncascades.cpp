#include "contrib/rx3/sources/lighting/rx3_suncascades.h"

#include <algorithm>
#include <cmath>

#include "contrib/rx3/sources/lighting/rx3_shadowmappool.h"

namespace {

// T of the rotation: the far cascades come round on fewer frames than the near ones.
constexpr u32 kSunCascadeRotation[8] = {0, 1, 0, 2, 0, 1, 0, 3};

// Snaps down to a multiple of the texel; negative values one texel lower.
f32 SunCascadeSnap(f32 value, f32 texel) {
  f32 steps = std::trunc(value / texel);
  if (value < 0.0f) steps -= 1.0f;
  return steps * texel;
}

bool SunCascadeFinitePositive(f32 value) { return std::isfinite(value) && value > 0.0f; }

}  // namespace

void RX3_SunCascadeSplits(const RX3_Light::pt_Sun& sun, u32 n, f32 out[5]) {
  n = std::min<u32>(n, RX3_ShadowMap::kMaxViewports);
  for (u32 k = 0; k < 5; ++k) out[k] = 0.0f;
  if (n == 0) return;
  out[n] = 1.0f;
  for (u32 k = n - 1; k >= 1; --k) out[k] = sun.f_CascadeFactor * sun.f_CascadeVP[n - 1 - k] * out[k + 1];
  out[0] = 0.0f;
}

void RX3_ScheduleSunCascades(RX3_ShadowMap& slot, u32 cascades, u32 perFrame, u32 frameViews) {
  const u32 n = std::min<u32>(cascades, RX3_ShadowMap::kMaxViewports);
  for (u32 i = 0; i < RX3_ShadowMap::kMaxViewports; ++i) slot.m_Rendered[i] = 0;
  if (frameViews > 1 || (slot.m_Flags & RX3_ShadowMap::kFlagSunTargets)) {
    slot.m_Flags &= ~RX3_ShadowMap::kFlagSunTargets;
    return;
  }
  if (n == 0) return;
  const u32 always = std::max<u32>(std::min<u32>(n, perFrame), 1) - 1;
  const u32 rest = n - always;
  const u32 period = 1u << (rest - 1);
  const u32 drawn = always + kSunCascadeRotation[slot.m_CascadeCounter % period];
  slot.m_CascadeCounter = (slot.m_CascadeCounter + 1) % period;
  for (u32 i = always; i < n; ++i)
    if (i != drawn) slot.m_Rendered[i] = 1;
}

bool RX3_SunCascadesUsable(const RX3_Light::pt_Sun& sun) {
  return SunCascadeFinitePositive(sun.f_MaxShadowDist) && SunCascadeFinitePositive(sun.f_CascadeFactor);
}

bool RX3_ComputeSunCascades(RX3_ShadowMap& slot, const RX3_Light::pt_Sun& sun, const RX3_SunCascadeInput& input) {
  if (!RX3_SunCascadesUsable(sun)) {
    slot.SetViewportCount(0);
    return false;
  }
  const u32 n = std::min<u32>(sun.cascadeCount, RX3_ShadowMap::kMaxViewports);
  slot.SetViewportCount(n);
  const f32 distance = sun.f_MaxShadowDist;
  const f32 t = std::tan(input.fov * 0.5f) * distance;
  const f32 u = input.aspect * t;
  const mth::Vector3 right = input.camera.GetRow(0), up = input.camera.GetRow(1);
  const mth::Vector3 forward = input.camera.GetRow(2), eye = input.camera.GetRow(3);
  const mth::Vector3 centre = eye + forward * distance;
  const mth::Vector3 farCorners[4] = {centre - right * u - up * t, centre - right * u + up * t,
                                      centre + right * u - up * t, centre + right * u + up * t};
  const f32 e = std::clamp(input.nearDistance / distance, 0.0f, 1.0f);
  mth::Vector3 nearCorners[4];
  for (u32 c = 0; c < 4; ++c) nearCorners[c] = eye + (farCorners[c] - eye) * e;

  f32 splits[5];
  RX3_SunCascadeSplits(sun, n, splits);
  mth::Vector3 boundary[5][4];
  for (u32 k = 0; k <= n; ++k) {
    const f32 s = std::clamp(splits[k], 0.0f, 1.0f);
    for (u32 c = 0; c < 4; ++c) boundary[k][c] = nearCorners[c] + (farCorners[c] - nearCorners[c]) * s;
  }

  slot.m_View.InvertRigid(input.lightSource);
  slot.m_LightDirection = input.lightSource.GetRow(2);
  const f32 width = static_cast<f32>(slot.m_Width), height = static_cast<f32>(slot.m_Height);
  slot.m_CascadeFade[0] = (4.0f / width + 1.0f) * (-20.0f / 3.0f);
  slot.m_CascadeFade[1] = (4.0f / height + 1.0f) * (-80.0f / 3.0f);
  slot.m_CascadeFade[2] = 10.0f / 3.0f;
  slot.m_ShadowOpacity = static_cast<f32>(sun.shadowOpacity) / 255.0f;

  RX3_ScheduleSunCascades(slot, n, sun.cascadesPerFrame, input.frameViews);

  // Depth range shared by every cascade: the sun volume's centre depth plus and minus its
  // half diagonal.
  const mth::Vector3 volumeCentre = (sun.t_SunVolumMin + sun.t_SunVolumMax) * 0.5f;
  const f32 halfDiagonal = mth::Length(sun.t_SunVolumMax - sun.t_SunVolumMin) * 0.5f;
  const f32 depthNear = volumeCentre.z - halfDiagonal;
  const f32 depthFar = volumeCentre.z + halfDiagonal;

  const f32 blur = static_cast<f32>(input.shadowBlur) / 64.0f;
  const f32 b = blur * blur;
  const f32 filterDouble = input.highRes ? 2.0f : 1.0f;
  const u32 texels = slot.m_Width;
  f32 q = 0.0f;
  for (u32 i = 0; i < n; ++i) {
    const mth::Vector3* nearSide = boundary[i];
    const mth::Vector3* farSide = boundary[i + 1];
    f32 minX = 0.0f, maxX = 0.0f, minY = 0.0f, maxY = 0.0f;
    for (u32 c = 0; c < 8; ++c) {
      const mth::Vector3 p = mth::TransformPoint(c < 4 ? nearSide[c] : farSide[c - 4], slot.m_View);
      if (c == 0 || p.x < minX) minX = p.x;
      if (c == 0 || p.x > maxX) maxX = p.x;
      if (c == 0 || p.y < minY) minY = p.y;
      if (c == 0 || p.y > maxY) maxY = p.y;
    }
    const f32 side =
        1.1f * std::max(mth::Length(farSide[3] - farSide[0]), mth::Length(nearSide[3] - farSide[0]));
    const f32 texel = side / static_cast<f32>(texels);
    const f32 cx = SunCascadeSnap((minX + maxX) * 0.5f, texel);
    const f32 cy = SunCascadeSnap((minY + maxY) * 0.5f, texel);
    if (i == 0) q = side / static_cast<f32>(texels);
    if (slot.m_Rendered[i]) continue;  // keeps last frame's records

    RX3_ShadowViewport& viewport = slot.m_Viewports[i];
    viewport.x = 0;
    viewport.y = i * texels;
    viewport.width = viewport.height = texels;
    viewport.farCulling = (splits[i + 1] - splits[i]) * sun.f_ThresholdFarCulling * distance;
    viewport.texture.SetIdentity();
    const f32 m00 = 0.5f * static_cast<f32>(texels) / width;
    const f32 m11 = -0.5f * static_cast<f32>(texels) / height;
    const f32 m30 = (static_cast<f32>(viewport.x) + static_cast<f32>(texels) * 0.5f) / width;
    const f32 m31 = (static_cast<f32>(viewport.y) + static_cast<f32>(texels) * 0.5f) / height;
    viewport.texture.m[0][0] = m00;
    viewport.texture.m[1][1] = m11;
    viewport.texture.m[3][0] = m30;
    viewport.texture.m[3][1] = m31;
    viewport.textureOffset[0] = -m30;
    viewport.textureOffset[1] = -m31;
    viewport.perspective = 0;
    viewport.left = cx - side * 0.5f;
    viewport.right = cx + side * 0.5f;
    viewport.bottom = cy - side * 0.5f;
    viewport.top = cy + side * 0.5f;
    // The view's depth column is rescaled to 0..1 below, so the projection spans 0..1.
    viewport.nearPlane = 0.0f;
    viewport.farPlane = 1.0f;
    viewport.filterScale[0] = sun.f_ShwBiasBaseVP[i] * b * q * filterDouble;
    viewport.filterScale[1] = sun.f_ShwBiasSlopeVP[i] * b * q * filterDouble;
    viewport.depthBias = sun.f_ShwBiasDistVP[i] * 0.02f;
    viewport.viewToTexture[0] = m00 * 2.0f / (viewport.right - viewport.left);
    viewport.viewToTexture[1] = m11 * 2.0f / (viewport.top - viewport.bottom);
    viewport.viewToTexture[2] = m00 * (viewport.right + viewport.left) / (viewport.left - viewport.right) + m30;
    viewport.viewToTexture[3] = m11 * (viewport.top + viewport.bottom) / (viewport.bottom - viewport.top) + m31;
  }

  // Light-view depth near..far becomes 0..1.
  const f32 range = depthFar - depthNear;
  if (range > 0.0f) {
    for (u32 r = 0; r < 3; ++r) slot.m_View.m[r][2] /= range;
    slot.m_View.m[3][2] = (slot.m_View.m[3][2] - depthNear) / range;
  }
  for (u32 i = 0; i < n; ++i)
    if (!slot.m_Rendered[i]) slot.m_Viewports[i].view = slot.m_View;
  slot.m_Flags |= RX3_ShadowMap::kFlagProjected;
  return true;
}
