// The deferred lighting pass of one view: every light of the view's light list drawn as a
// screen rectangle, limited by a stencil mask that the light's proxy volume marks.
#include "contrib/rx3/sources/pipeline/rx3_deferredlighting.h"

#include <algorithm>
#include <cmath>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_light.h"
#include "contrib/rx3/sources/core/rx3_rendercontext.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_screenquads.h"
#include "contrib/rx3/sources/lighting/rx3_shadowmappool.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/pipeline/rx3_lightshafts.h"
#include "contrib/rx3/sources/postprocess/rx3_posteffectbloom.h"
#include "contrib/rx3/sources/postprocess/rx3_postprocesschain.h"
#include "contrib/rx3/sources/renderlists/rx3_renderlist.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/rx3_shadowrecord.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/math/intersect.h"
#include "engine/base/project/projectrecord.h"
#include "engine/grd/grd_device.h"

namespace {

// Result of multiplying a row vector by a 4x4 matrix. Depending on the caller it holds a
// clip-space point still to be divided by w, a view-space position, or a direction with w set to
// 0.
struct DlClip {
  f32 x, y, z, w;
};

// Indices into the pipeline's lighting techniques and defines ("lighting/deferredLight.fx").
constexpr u32 kDlTechOmni = 0, kDlTechSpot = 1, kDlTechBox = 2, kDlTechSun = 3, kDlTechSunStencil = 4,
              kDlTechSunStencilShadow = 9;
constexpr u32 kDlDefineEmitShadows = 8, kDlDefineDistAttenuation = 12;
// Bits of a light's flag word. The two sun stencil bits are state rather than settings:
// MarkSunStencil rewrites them on the light while the frame is drawn, and DrawSunLight reads one
// of them back.
constexpr u32 kDlFlagViewportMultiplier = 0x8, kDlFlagShadowed = 0x40, kDlFlagDistAttenuation = 0x10,
              kDlFlagSunStencilUsed = 0x20000, kDlFlagSunStencilShadow = 0x40000, kDlFlagForwardShadow = 0x800000;
constexpr u32 kDlOptionForwardShadow = 0x20;
// Two bits together, 0x200 and the shadowed bit 0x40. DrawLightShafts compares against the whole
// value, so a light carrying just one of them gets no shaft.
constexpr u32 kDlShaftFlags = 0x240;
constexpr u32 kDlToneMapRegister = 69;
// The screen-space shadow mask's format (A8R8G8B8).
constexpr u32 kDlShadowMaskFormat = 0;
constexpr u32 kDlDefineUseDiffuse = 2, kDlDefineUseSpecular = 3, kDlDefineUseSelfIllum = 4,
              kDlDefineUseOcclusion = 5, kDlDefineDisableNormalAtt = 6, kDlDefineNormalAttIntensity = 7;
constexpr u32 kDlDefineFakeHdr = 0, kDlDefineToneMap = 1;
// These bits are opt-outs: a light with none of them set is drawn with the matching USE defines
// switched on, see LightDefinesFor.
constexpr u32 kDlFlagNoSpecular = 0x80000, kDlFlagNoDiffuse = 0x1000000, kDlFlagNoOcclusion = 0x2000000,
              kDlFlagNoSelfIllum = 0x4000000, kDlFlagExcludeLightmapped = 0x8000000;
// About 88.2 degrees in radians. Angles are held within this on both sides because the tangent
// grows without limit towards 90 degrees and changes sign beyond it, which would turn a screen
// range inside out.
constexpr f32 kDlMaxAngle = 1.5393804f;

// Treats p as a row vector with w = 1, so row 3 of the matrix adds the translation. There is no
// division by w here; callers that project must check the sign of w and divide themselves.
DlClip DlTransform(const mth::Vector3& p, const mth::Matrix44& m) {
  return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
          p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
          p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2],
          p.x * m.m[0][3] + p.y * m.m[1][3] + p.z * m.m[2][3] + m.m[3][3]};
}

// Maps a range in projected coordinates (-1 to 1, y up) to screen fractions (0 to 1, y down). For
// example x from -0.5 to 0 gives 0.25 and 0.5, while y = -0.5 gives 0.75. Clamping comes first, so
// a range wholly off one side, such as x from 1.2 to 1.5, collapses to zero width at that edge.
RX3_Rect DlFromRange(f32 x0, f32 x1, f32 y0, f32 y1) {
  x0 = std::clamp(x0, -1.0f, 1.0f);
  x1 = std::clamp(x1, -1.0f, 1.0f);
  y0 = std::clamp(y0, -1.0f, 1.0f);
  y1 = std::clamp(y1, -1.0f, 1.0f);
  // Top comes from the lower projected y: it is the larger screen value.
  return {0.5f + x0 * 0.5f, 0.5f - y0 * 0.5f, 0.5f + x1 * 0.5f, 0.5f - y1 * 0.5f};
}

// The packed colour (0x00RRGGBB) times scale.
void DlColour(f32 out[3], u32 color, f32 scale) {
  // Channels are normalised before scaling and are not clamped afterwards: 0x00FF8000 with scale 2
  // gives 2.0, about 1.004 and 0.
  out[0] = static_cast<f32>((color >> 16) & 0xFF) / 255.0f * scale;
  out[1] = static_cast<f32>((color >> 8) & 0xFF) / 255.0f * scale;
  out[2] = static_cast<f32>(color & 0xFF) / 255.0f * scale;
}

// |intensity|, times the current viewport's light multiplier for lights with flag 0x8.
f32 DlColourScale(const RX3_Renderer& renderer, const RX3_Light& light) {
  // The sign is dropped here on purpose of the draw: the light methods test the signed intensity
  // again and pick blend preset 6 for negative lights and 5 for the others.
  f32 scale = std::fabs(light.GetIntensity());
  if (light.GetLightFlags() & kDlFlagViewportMultiplier)
    if (const RX3_RenderParams* record = renderer.GetCurrentViewportRecord()) scale *= record->GetLightMultiplier();
  return scale;
}

// Leaves out row 3 of the matrix, so a direction is rotated but never moved by the translation,
// and w is 0. The result is not normalised, so any scale in the matrix stays in it.
DlClip DlDirection(const mth::Vector3& d, const mth::Matrix44& m) {
  return {d.x * m.m[0][0] + d.y * m.m[1][0] + d.z * m.m[2][0], d.x * m.m[0][1] + d.y * m.m[1][1] + d.z * m.m[2][1],
          d.x * m.m[0][2] + d.y * m.m[1][2] + d.z * m.m[2][2], 0.0f};
}

// Encloses points projected with toClip; the full screen when one lies behind the eye.
RX3_Rect DlEnclose(const mth::Vector3* points, u32 count, const mth::Matrix44& toClip) {
  // The ranges start inverted, so the first projected point sets both ends. Both callers pass
  // eight points; with a count of zero the inverted range would reach DlFromRange.
  f32 x0 = 1e30f, x1 = -1e30f, y0 = 1e30f, y1 = -1e30f;
  for (u32 i = 0; i < count; ++i) {
    const DlClip p = DlTransform(points[i], toClip);
    // Dividing by a w of zero or less would give an infinite or mirrored position. One such point
    // is enough to give up on a tight rectangle, because the full screen is larger but still
    // correct.
    if (p.w <= 0.0f) return {0.0f, 0.0f, 1.0f, 1.0f};
    x0 = std::min(x0, p.x / p.w);
    x1 = std::max(x1, p.x / p.w);
    y0 = std::min(y0, p.y / p.w);
    y1 = std::max(y1, p.y / p.w);
  }
  return DlFromRange(x0, x1, y0, y1);
}

}  // namespace

// Gathers the matrices the light methods share, taken from the renderer at the moment of the call.
// Vectors are rows, so the view comes before the projection in the product, and the eye is the
// translation row of the inverted view. The copy does not follow later camera changes.
RX3_LightingView RX3_CurrentLightingView(const RX3_Renderer& renderer) {
  RX3_LightingView v;
  v.view = renderer.GetViewMatrix();
  v.projection = renderer.GetProjectionMatrix();
  v.viewProjection.Mul4x4(v.view, v.projection);
  v.inverseView.InvertAffine(v.view);
  v.eye = v.inverseView.GetRow(3);
  return v;
}

// Works with angles instead of projecting points: the centre's horizontal and vertical angles are
// found, the sphere's angular radius is added and subtracted, and the results are projected back.
// With p00 = 1, the centre straight ahead at distance 2 and radius 1, the angular radius is 30
// degrees, so x runs from about -0.577 to 0.577, or 0.211 to 0.789 of the screen.
RX3_Rect LightScreenRectSphere(const mth::Vector3& centre, f32 radius, const mth::Vector3& eye,
                               const mth::Matrix44& viewProjection, const mth::Matrix44& projection) {
  const RX3_Rect full{0.0f, 0.0f, 1.0f, 1.0f};
  const f32 dx = centre.x - eye.x, dy = centre.y - eye.y, dz = centre.z - eye.z;
  const f32 d2 = dx * dx + dy * dy + dz * dz;
  const f32 inside = radius * RX3_Light::kProxyScale;
  // An eye inside the scaled sphere can see the light in every direction. This test also catches a
  // distance of zero, so the division by d below cannot divide by zero.
  if (d2 <= inside * inside) return full;
  const DlClip clip = DlTransform(centre, viewProjection);
  // With the centre beside or behind the eye the projected angle means nothing, although part of
  // the sphere may still be in view.
  if (clip.w <= 0.0f) return full;
  const f32 d = std::sqrt(d2);
  // The square root is the length of the tangent line from the eye to the sphere, and its ratio to
  // d is the cosine of the angular radius. The max keeps the root real if the eye is within the
  // radius itself but was not caught by the scaled test.
  const f32 a = std::acos(std::sqrt(std::max(d2 - radius * radius, 0.0f)) / d);
  const f32 p00 = projection.m[0][0], p11 = projection.m[1][1];
  if (p00 == 0.0f || p11 == 0.0f) return full;
  const f32 h = std::atan(clip.x / clip.w / p00), v = std::atan(clip.y / clip.w / p11);
  auto tangent = [](f32 angle) { return std::tan(std::clamp(angle, -kDlMaxAngle, kDlMaxAngle)); };
  return DlFromRange(p00 * tangent(h - a), p00 * tangent(h + a), p11 * tangent(v - a), p11 * tangent(v + a));
}

// Takes the box as the cube from -1 to 1 in its own space, which boxMatrix carries into the world.
// Moving the eye into that space turns the inside test into three comparisons, however the box is
// rotated or stretched.
RX3_Rect LightScreenRectBox(const mth::Vector3& eye, const mth::Matrix44& viewProjection, const mth::Matrix44& boxMatrix) {
  const RX3_Rect full{0.0f, 0.0f, 1.0f, 1.0f};
  mth::Matrix44 inverse;
  inverse.Invert4x4Sse(boxMatrix);
  const DlClip local = DlTransform(eye, inverse);
  // Avoids a division by zero if the inverted matrix yields a w of 0.
  const f32 lw = local.w != 0.0f ? local.w : 1.0f;
  if (std::fabs(local.x / lw) <= 1.0f && std::fabs(local.y / lw) <= 1.0f && std::fabs(local.z / lw) <= 1.0f)
    return full;
  mth::Matrix44 toClip;
  // Joins both steps into one matrix, so each corner goes from box space to clip space in a single
  // transform.
  toClip.Mul4x4(boxMatrix, viewProjection);
  mth::Vector3 corners[8];
  // The three low bits of c choose the signs of x, y and z, which visits all eight corners: c = 5
  // gives (1, -1, 1).
  for (u32 c = 0; c < 8; ++c) corners[c] = {c & 1 ? 1.0f : -1.0f, c & 2 ? 1.0f : -1.0f, c & 4 ? 1.0f : -1.0f};
  return DlEnclose(corners, 8, toClip);
}

// The eye test runs in world space with the light's own position and Y axis, while the enclosing
// points are given in the space of coneMatrix. Radius and angle are both widened by kProxyScale
// for the test, so the full screen is already used when the eye is just outside the light's real
// cone.
RX3_Rect LightScreenRectCone(const RX3_Light& light, const mth::Vector3& eye, const mth::Matrix44& viewProjection,
                             const mth::Matrix44& coneMatrix) {
  const mth::Matrix44& world = light.GetWorldMatrix();
  const f32 outer = light.GetOuterAngle();
  if (mth::PointInCone(world.GetRow(3), world.GetRow(1), light.GetFarRadius() * RX3_Light::kProxyScale,
                       outer * RX3_Light::kProxyScale, eye))
    return {0.0f, 0.0f, 1.0f, 1.0f};
  // For an outer angle of 60 degrees k is 0.5, so the points lie at x and z of plus or minus 0.5
  // and at y of 0.5 or 1. Bits 0 and 1 of i choose the signs of x and z, bit 2 chooses y.
  const f32 k = std::cos(outer);
  mth::Vector3 points[8];
  for (u32 i = 0; i < 8; ++i)
    points[i] = {i & 1 ? k : -k, i & 4 ? 1.0f : k, i & 2 ? k : -k};
  mth::Matrix44 toClip;
  toClip.Mul4x4(coneMatrix, viewProjection);
  return DlEnclose(points, 8, toClip);
}

void RX3_Renderer::ClearLightMask(const RX3_Rect& rect, bool restoreBlend) { PrepareStencilRect(rect, restoreBlend); }

// Builds the mask for one light on top of the view's mask without changing the member. The caller
// stores the result in m_LightDefineMask while the light draws and then puts the old value back.
GRD_DefineMask RX3_DeferredPipeline::LightDefinesFor(u32 flags) const {
  GRD_DefineMask mask = m_LightDefineMask;
  auto toggle = [&](u32 bit, u32 define) {
    // The flags work in reverse: a set bit removes the define, a clear bit adds it. Removing has
    // to clear both halves of the mask, since the define's bits may sit in either.
    if (flags & bit) {
      mask.low &= ~m_LightingDefines[define].low;
      mask.high &= ~m_LightingDefines[define].high;
    } else {
      mask |= m_LightingDefines[define];
    }
  };
  toggle(kDlFlagNoDiffuse, kDlDefineUseDiffuse);
  toggle(kDlFlagNoSpecular, kDlDefineUseSpecular);
  toggle(kDlFlagNoOcclusion, kDlDefineUseOcclusion);
  toggle(kDlFlagNoSelfIllum, kDlDefineUseSelfIllum);
  return mask;
}

// Three cases: a factor of 0 or less disables normal attenuation, one between 0 and 1, such as
// 0.5, asks for the variant that scales it, and 1 or more adds no define. The factor itself
// reaches the shader through the light's constants.
void RX3_DeferredPipeline::AddNormalAttenuation(GRD_DefineMask& mask, f32 factor) const {
  if (factor <= 0.0f)
    mask |= m_LightingDefines[kDlDefineDisableNormalAtt];
  else if (factor < 1.0f)
    mask |= m_LightingDefines[kDlDefineNormalAttIntensity];
}

// Draws an unshadowed point light. The stencil is cleared within the light's rectangle, the sphere
// volume marks it, and a quad over the same rectangle is then shaded under depth-stencil preset
// 10. The same rectangle must serve the clear and the quad, or the quad could meet marks left by
// an earlier light.
void RX3_DeferredPipeline::DrawOmniLight(RX3_Light& light) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  if (!device) return;
  const mth::Matrix44& view = renderer->GetViewMatrix();
  const mth::Matrix44& projection = renderer->GetProjectionMatrix();
  mth::Matrix44 viewProjection, inverseView;
  viewProjection.Mul4x4(view, projection);
  inverseView.InvertAffine(view);
  const mth::Vector3 eye = inverseView.GetRow(3);
  const mth::Vector3 position = light.GetWorldMatrix().GetRow(3);
  const f32 nearRadius = light.GetNearRadius();
  const f32 farRadius = light.GetFarRadius();
  const RX3_Rect rect = LightScreenRectSphere(position, farRadius, eye, viewProjection, projection);

  renderer->ClearLightMask(rect, false);
  mth::Matrix44 proxy;
  light.GetProxyMatrix(proxy);
  MarkLightVolume(GetLightSphere(), proxy, (light.GetLightFlags() & kDlFlagExcludeLightmapped) != 0);

  // Position goes to the shader in view space, unlike the rectangle and the proxy, which are
  // worked out from the world position.
  const DlClip viewPosition = DlTransform(position, view);
  const f32 intensity = light.GetIntensity();
  const f32 scale = DlColourScale(*renderer, light);
  const u32 color = light.GetColor();
  // In double: near = far gives the span 0.0001 exactly, not the float rounding of it.
  const f64 farPrime = std::max(f64(nearRadius) + 0.0001, f64(farRadius));
  // The two constants made from the span describe a line over distance that is 1 at the near
  // radius and 0 at the far one. Near 2 and far 10 give -0.125 and 1.25: at distance 2 the sum is
  // 1, at distance 10 it is 0. The minimum span keeps the division finite when both radii are
  // equal.
  const f64 span = farPrime - nearRadius;
  const f32 constants[16] = {viewPosition.x, viewPosition.y, viewPosition.z, 1.0f,
                             static_cast<f32>((color >> 16) & 0xFF) / 255.0f * scale,
                             static_cast<f32>((color >> 8) & 0xFF) / 255.0f * scale,
                             static_cast<f32>(color & 0xFF) / 255.0f * scale, 1.0f,
                             static_cast<f32>(-1.0 / span), static_cast<f32>(farPrime / span), 0.0f, 0.0f,
                             light.m_normalAttFactor, 0.0f, 0.0f, 0.0f};
  device->SetPixelShaderConstants(0, constants, 4);
  // A local copy, so this light's normal attenuation define does not leak into the mask that the
  // next light starts from.
  GRD_DefineMask pixelDefines = m_LightDefineMask;
  AddNormalAttenuation(pixelDefines, light.m_normalAttFactor);
  renderer->SetBlendPreset(intensity < 0.0f ? 6 : 5);
  renderer->SetDepthStencilPreset(0, 10);
  device->BindShaderVariant(m_LightingEffects[0], m_LightingTechniques[kDlTechOmni], GRD_DefineMask(), pixelDefines);
  RX3_DrawRectQuad(rect);
  renderer->SetDepthStencilPreset(0, 0);
}

// Marks the pixels covered by a light's volume in the stencil; the caller must have cleared the
// light's rectangle beforehand. The plain case leaves the shader choice to MarkVolumeStencil,
// while the exclusion case binds its own variant first and passes false.
void RX3_DeferredPipeline::MarkLightVolume(RX3_geometric* volume, const mth::Matrix44& proxy, bool excludeLightmapped) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  if (!device) return;
  if (!excludeLightmapped) {
    renderer->MarkVolumeStencil(volume, proxy, true);
    return;
  }
  f32 transform[4];
  RX3_GetScreenTexCoordTransform(transform, false);
  device->SetVertexShaderConstants(8, transform, 1);
  // Core define 2 is EXCLUDE_LIGHTMAPPED_OBJECTS and core technique 4 is tech_GeomStencil. Both
  // are indices into the tables that InitCoreTechniques resolves, so reordering those tables
  // changes what is bound here.
  const GRD_DefineMask exclude = renderer->GetCoreDefine(2);
  device->BindShaderVariant(renderer->GetUtilsEffect(), renderer->GetCoreTechnique(4), exclude,
                            exclude | renderer->GetStencilTargetDefines());
  renderer->MarkVolumeStencil(volume, proxy, false);
}

// Draws the multisampled colour and depth into the back buffer's textures with a full-screen quad.
// The two arguments choose which of them is written, through both the bound targets and the shader
// defines. Does nothing when multisampling is off.
void RX3_Renderer::ResolveMsaa(bool colour, bool depth) {
  if (!m_MsaaSamples || !m_Device) return;
  // 0xFF stands for an effect not looked up yet, so the names are resolved on the first resolve
  // and the stored indices are reused afterwards.
  if (m_MsaaEffect == 0xFF) {
    const GRD_EffectID effect("system/MSAA.fx");
    m_MsaaEffect = effect;
    const char* const techniques[3] = {"tech_ResolveMSAA1X", "tech_ResolveMSAA2X", "tech_ResolveMSAA4X"};
    for (u32 i = 0; i < 3; ++i) m_MsaaTechniques[i] = static_cast<u8>(GRD_TechniqueID(effect, techniques[i]));
    m_MsaaDefines[0] = GRD_DefineMask(effect, "RESOLVE_COLOR");
    m_MsaaDefines[1] = GRD_DefineMask(effect, "RESOLVE_DEPTH");
  }
  if (m_Device->GetCullMode() != 0) m_Device->SetCullMode(0);
  // Target changes are made on a pushed copy, so the PopContext below brings back whatever the
  // caller had bound.
  RX3_RenderContext* context = PushContextCopy();
  GRD_DefineMask defines;
  if (colour) {
    if (context) context->SetColorTarget(0, m_BackBufferColor, 0, 0);
    defines |= m_MsaaDefines[0];
  }
  if (depth) {
    if (context) context->SetDepthTarget(m_BackBufferDepth);
    defines |= m_MsaaDefines[1];
  }
  BindTextureWithSampler(0, m_MsaaColor, 4);
  BindTextureWithSampler(1, m_MsaaDepth, 4);
  SetBlendPreset(0);
  SetDepthStencilPreset(5, 0);
  const u32 sampleFlags = m_MsaaColor ? m_MsaaColor->GetFlags() : 0;
  // The texture flags carry the sample count: 0x200 selects the 4X technique, 0x100 the 2X one,
  // neither the 1X one. RenderLighting uses the same two bits when it requests its shadow mask.
  const u32 technique = (sampleFlags & 0x200) ? 2 : (sampleFlags & 0x100) ? 1 : 0;
  ApplyContext();
  m_Device->BindShaderVariant(m_MsaaEffect, m_MsaaTechniques[technique], defines, defines);
  // A missing texture or a zero size falls back to 1, which keeps the reciprocals below finite. A
  // 1280 by 720 source gives 1/1280 and 1/720.
  const f32 width = m_MsaaColor && m_MsaaColor->GetWidth() ? m_MsaaColor->GetWidth() : 1.0f;
  const f32 height = m_MsaaColor && m_MsaaColor->GetHeight() ? m_MsaaColor->GetHeight() : 1.0f;
  const f32 reciprocal[4] = {1.0f / width, 1.0f / height, 0.0f, 0.0f};
  m_Device->SetVertexShaderConstants(0, reciprocal, 1);
  RX3_DrawFullScreenQuad();
  PopContext();
  ApplyContext();
  SetDepthStencilPreset(0, 0);
  // After a depth resolve the pipeline must sample the single-sampled result, so its scene depth
  // is switched to that texture and bound again at slot 7.
  if (depth && m_Pipeline && m_BackBufferDepth) {
    m_Pipeline->SetSceneDepthTexture(m_BackBufferDepth);
    m_Pipeline->BindDepthTexture(7);
  }
}

// Writes the pipeline's linear depth target from the back buffer's depth. Needs InitCoreTechniques
// to have run, because core technique 5 (tech_LinearizeZBuffer) and the effect come from there.
void RX3_Renderer::LinearizeDepth() {
  if (!m_Device || !m_Pipeline) return;
  RX3_RenderContext* context = PushContext();
  if (context) context->SetColorTarget(0, m_Pipeline->GetLinearDepthTarget(), 0, 0);
  ApplyContext();
  m_Device->BindShaderVariant(m_UtilsEffect, m_CoreTechniques[5], GRD_DefineMask(), GRD_DefineMask());
  if (m_BackBufferDepth) m_BackBufferDepth->MarkSampledAsDepth();
  // Without a depth buffer the default texture is bound, so the shader still has an input and does
  // not read whatever slot 0 held before.
  BindTextureWithSampler(0, m_BackBufferDepth ? m_BackBufferDepth : &m_DefaultTexture, 0);
  ResetRasterStates(0, 0, 0);
  RX3_DrawFullScreenQuad();
  PopContext();
}

// Draws shafts for the spot and box lights that ask for them and have a usable projected shadow
// map. It is called before the light loop because DrawShadowedLight hands a light's dynamic map
// back to the pool once that light is drawn.
void RX3_DeferredPipeline::DrawLightShafts(const RX3_RenderList& lights) {
  for (u32 i = 0; i < lights.Count(); ++i) {
    RX3_Object* object = lights.Get(i);
    // The class check is what makes the static_cast below valid, since the list holds plain
    // objects and may have null entries.
    if (!object || object->GetObjectClass() != RX3_Light::kObjectClassLight) continue;
    RX3_Light& light = *static_cast<RX3_Light*>(object);
    const u8 type = light.GetType();
    if ((light.GetLightFlags() & kDlShaftFlags) != kDlShaftFlags ||
        (type != RX3_Light::kTypeSpot && type != RX3_Light::kTypeBox))
      continue;
    // The shadow map this frame drew for the light (dynamic first).
    const RX3_ShadowMap* map = light.mpt_DynamicShadowMap ? light.mpt_DynamicShadowMap : light.mpt_StaticShadowMap;
    if (!map || !map->CurrentTarget() || !(map->m_Flags & RX3_ShadowMap::kFlagProjected)) continue;
    // A temporary record with one view, filled from the map's first viewport. It lives on the
    // stack for this iteration, so it is valid just for the call below.
    RX3_ShadowRecord record;
    record.shadowMap = map->CurrentTarget();
    record.SetViewCount(1);
    record.views[0].viewProjection = map->m_Viewports[0].viewProjection;
    record.views[0].textureMatrix = map->m_Viewports[0].texture;
    mth::Matrix44 proxy;
    light.GetProxyMatrix(proxy);
    // Counts the draws made by the call as a difference: a counter going from 120 to 123 adds 3 to
    // the statistics.
    const u64 before = GRD_GetDrawCallCount();
    RX3_DrawLightShaft(light, proxy, record);
    m_Statistics.lightShaftDraws += GRD_GetDrawCallCount() - before;
  }
}

// Runs the lighting of the current view in a fixed order: linear depth, shared defines and
// constants, light shafts, ambient occlusion, albedo, environment lights, then the light list.
// Later steps build on earlier ones, for example the per-light defines start from the mask
// assembled at the top.
void RX3_DeferredPipeline::RenderLighting() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  if (!device) return;
  if ((m_Flags & kFlagLinearDepth) == kFlagLinearDepth) renderer->LinearizeDepth();
  renderer->UnbindTextures(0, 15);
  ComputePositionReconstruction();
  device->SetWireframe(false);
  // Starts from an empty mask for each view, so defines for HDR or tone mapping from an earlier
  // view cannot carry over.
  m_LightDefineMask = GRD_DefineMask();
  device->SetPixelShaderConstants(RX3_Renderer::kGBufferLightingRegister, RX3_Renderer::kGBufferLightingDecode, 1);
  if (renderer->IsHdr() && renderer->GetRenderMode() == 0) m_LightDefineMask |= RX3_GlobalDefineMasks[RX3_kUseRgb10A2];
  if (renderer->IsToneMapOnTheFly()) {
    m_LightDefineMask |= m_LightingDefines[kDlDefineToneMap];
    // The exposure the bloom effect adapted last frame; a fresh effect's without one.
    f32 exposure[4] = {0.0f, 0.0f, 0.0f, 0.72f};
    // The call overwrites the default exposure; with no chain or no bloom effect the default set
    // above is uploaded unchanged.
    if (RX3_PostEffectBloom* bloom = m_PostChain ? m_PostChain->GetBloom() : nullptr) bloom->GetToneMapConstant(exposure);
    device->SetPixelShaderConstants(kDlToneMapRegister, exposure, 1);
  }
  if (renderer->IsFakeHdrLum()) m_LightDefineMask |= m_LightingDefines[kDlDefineFakeHdr];

  RX3_RenderList* lights = m_Collector ? &m_Collector->LightList : nullptr;
  // A view without lighting still runs the albedo step but draws no light.
  if (const RX3_RenderParams* record = renderer->GetCurrentViewportRecord(); record && record->noLighting)
    lights = nullptr;
  m_Flags &= static_cast<u8>(~0x40u);
  // The sun's direction (its Y axis, along which it shines) is the scene's main light
  // direction, which the sky puts its sun against; without a sun there is none.
  if (const RX3_Light* sun = renderer->GetSunLight()) {
    const mth::Vector3 axis = sun->GetWorldMatrix().GetRow(1);
    const f32 direction[3] = {axis.x, axis.y, axis.z};
    renderer->SetMainLightDirection(direction);
  } else {
    renderer->SetMainLightDirection(nullptr);
  }
  if (lights) DrawLightShafts(*lights);
  // Ambient occlusion is computed before the lights (not in project 1).
  if (m_LightingInt && !ProjectRecord::IsCurrent(1)) ComputeAmbientOcclusion();

  // The light passes work on a pushed copy of the context, matched by the PopContext after the
  // loop. An early return added between the two would leave the stack unbalanced.
  renderer->PushContextCopy();
  renderer->ApplyContext();
  ModulateLightByAlbedo();

  renderer->BindTextureWithSampler(13, m_LightParam, 0);
  renderer->BindTextureWithSampler(14, m_Albedo, 0);
  BindDepthTexture(0);
  if (m_ExtraLightingTexture) renderer->BindTextureWithSampler(10, m_ExtraLightingTexture, 0);
  renderer->ResetRasterStates(5, 0, 0);
  UploadPositionReconstruction();
  // The environment lights first; the occlusion then darkens what they lit, and the lights
  // after it are not affected by it.
  DrawEnvLights(lights != nullptr);
  if (m_LightingInt) ApplyAmbientOcclusion();

  // The screen-space sun-shadow mask lives while the lights draw; a shadowed local light's
  // mask pass takes it when no sun did, and it is given back at the end all the same.
  const bool maskHeld = m_SunShadowTarget != nullptr;
  // Takes a mask target here only if there is a sun and none is held already. Its sample count
  // follows the renderer's: 2 samples give 0x100, 4 give 0x200, others neither bit.
  if (renderer->GetSunLight() && !m_SunShadowTarget) {
    const u32 samples = renderer->GetMsaaSampleCount();
    const u32 sampleFlags = samples == 2 ? 0x100 : samples == 4 ? 0x200 : 0;
    AcquireScreenTarget("RenderTargetID_DS2LightingShadow", kDlShadowMaskFormat, 0x10000 | sampleFlags,
                        &m_SunShadowTarget);
    UploadPositionReconstruction();
  }

  if (lights) {
    for (u32 i = 0; i < lights->Count(); ++i) {
      RX3_Object* object = lights->Get(i);
      if (!object || object->GetObjectClass() != RX3_Light::kObjectClassLight) continue;
      RX3_Light& light = *static_cast<RX3_Light*>(object);
      // Saved and restored around the light, so its diffuse, specular, occlusion and
      // self-illumination opt-outs do not affect the next one.
      const GRD_DefineMask saved = m_LightDefineMask;
      m_LightDefineMask = LightDefinesFor(light.GetLightFlags());
      switch (light.GetType()) {
        case RX3_Light::kTypeOmni: DrawOmniLight(light); break;
        case RX3_Light::kTypeSpot: DrawSpotLight(light); break;
        case RX3_Light::kTypeBox: DrawBoxLight(light); break;
        case RX3_Light::kTypeSun:
          // Sun lights in the list other than the renderer's current sun are skipped, which keeps
          // the full-screen sun pass to that one light.
          if (&light == renderer->GetSunLight()) DrawSunLight(light);
          break;
        default: break;
      }
      m_LightDefineMask = saved;
    }
  }
  renderer->PopContext();
  // Released if the view began without a mask, whether the sun branch above or a local light's
  // mask pass acquired it. One held on entry belongs to someone else and stays.
  if (!maskHeld) ReleaseTarget(&m_SunShadowTarget);
  renderer->UnbindTextures(0, 15);
}

// Shared path of the spot and box lights: clear and mark the stencil, compute the shadow mask,
// then draw the lit rectangle. The callers have already checked the renderer and device, so
// neither is tested again. The constants array must hold four floats per register: 20 for the
// spot's 5, 36 for the box's 9.
void RX3_DeferredPipeline::DrawShadowedLight(RX3_Light& light, const RX3_Rect& rect, RX3_geometric* volume,
                                             const mth::Matrix44& proxy, const f32* constants, u32 registers,
                                             u32 technique, bool distanceAttenuation) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer->GetDevice();
  const u32 flags = light.GetLightFlags();
  renderer->ClearLightMask(rect, false);
  MarkLightVolume(volume, proxy, (flags & kDlFlagExcludeLightmapped) != 0);
  renderer->SetDepthStencilPreset(0, 0);
  // A light flagged as shadowed but with a negative shadow level is drawn unshadowed.
  const bool shadowed = (flags & kDlFlagShadowed) && light.mi8_CurrentShadowLevel >= 0;
  GRD_DefineMask pixelDefines, vertexDefines;
  RX3_Texture* mask = shadowed ? ComputeShadowMask(light, RX3_CurrentLightingView(*renderer).inverseView, rect, &pixelDefines)
                               : nullptr;
  // Uploaded after ComputeShadowMask, so the light's values replace anything that call may have
  // put in the same registers. Moving this above it could light the rectangle with the wrong
  // constants.
  device->SetPixelShaderConstants(0, constants, registers);
  if (mask) {
    pixelDefines |= m_LightingDefines[kDlDefineEmitShadows];
    device->SetShadowMapTexture(0, mask->GetDeviceTexture());
  }
  renderer->SetBlendPreset(light.GetIntensity() < 0.0f ? 6 : 5);
  renderer->SetDepthStencilPreset(0, 10);
  pixelDefines |= m_LightDefineMask;
  AddNormalAttenuation(pixelDefines, light.m_normalAttFactor);
  // Tests the shadowed state and not the mask, so these defines are also set when
  // ComputeShadowMask returned null. The distance attenuation define is further limited to callers
  // that pass true, which the spot light does and the box light does not.
  if (shadowed) {
    if ((m_Flags & kDlOptionForwardShadow) || (flags & kDlFlagForwardShadow))
      vertexDefines |= m_ShadowDefines[5];
    if (distanceAttenuation && (flags & kDlFlagDistAttenuation)) pixelDefines |= m_LightingDefines[kDlDefineDistAttenuation];
  }
  device->BindShaderVariant(m_LightingEffects[0], m_LightingTechniques[technique], vertexDefines, pixelDefines);
  RX3_DrawRectQuad(rect);
  renderer->SetDepthStencilPreset(0, 0);
  // The dynamic map returns to the pool only after the quad has been drawn. From here on another
  // light may be given it.
  if (light.mpt_DynamicShadowMap && m_ShadowMapPool) m_ShadowMapPool->Unassign(false, &light);
  // The shadow texture's fetch mode ends with the light.
  if (mask) device->DisableFetch4();
}

// Prepares the constants of a cone light and leaves stencil, shadow and drawing to
// DrawShadowedLight. Position and axis are in view space, and the light shines along row 1 of its
// world matrix.
void RX3_DeferredPipeline::DrawSpotLight(RX3_Light& light) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer || !renderer->GetDevice()) return;
  const RX3_LightingView v = RX3_CurrentLightingView(*renderer);
  mth::Matrix44 proxy;
  light.GetProxyMatrix(proxy);
  const RX3_Rect rect = LightScreenRectCone(light, v.eye, v.viewProjection, proxy);
  const mth::Matrix44& world = light.GetWorldMatrix();
  const DlClip position = DlTransform(world.GetRow(3), v.view);
  const DlClip direction = DlDirection(world.GetRow(1), v.view);
  f32 colour[3];
  DlColour(colour, light.GetColor(), DlColourScale(*renderer, light));
  GammaToLinear(colour, false);
  const f64 nearRadius = light.GetNearRadius();
  const f64 farPrime = std::max(nearRadius + 0.0001, f64(light.GetFarRadius()));
  const f64 span = farPrime - nearRadius;
  const f64 outer = light.GetOuterAngle();
  // Kept at least 0.001 below the outer angle, so the two cosines differ and k stays finite even
  // when both angles are equal.
  const f64 inner = std::min(f64(light.GetInnerAngle()), outer - 0.001);
  // k and -k * cos(outer) form a line over the cosine of the angle to the axis. With inner 30 and
  // outer 60 degrees k is about 2.732 and the offset -1.366, which gives 1 at the inner angle and
  // 0 at the outer one.
  const f64 k = 1.0 / (std::cos(inner) - std::cos(outer));
  // Five registers: view position, colour, the distance and cone lines, direction, and the normal
  // attenuation factor. The shadow shade and fade values fill the spare fourth components, so
  // moving a row also moves a shadow setting.
  const f32 constants[20] = {position.x, position.y, position.z, light.mf_ShadowShadeA,
                             colour[0], colour[1], colour[2], light.mf_ShadowFade,
                             static_cast<f32>(-1.0 / span), static_cast<f32>(farPrime / span), static_cast<f32>(k),
                             static_cast<f32>(-k * std::cos(outer)),
                             direction.x, direction.y, direction.z, light.mf_ShadowShadeB,
                             light.m_normalAttFactor, 0.0f, 0.0f, 0.0f};
  DrawShadowedLight(light, rect, GetLightCone(), proxy, constants, 5, kDlTechSpot, true);
}

// Like the spot light, but the falloff follows the box's own axes, so the shader also gets a
// transform from view space into the box.
void RX3_DeferredPipeline::DrawBoxLight(RX3_Light& light) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer || !renderer->GetDevice()) return;
  const RX3_LightingView v = RX3_CurrentLightingView(*renderer);
  mth::Matrix44 proxy, inverseProxy, toBox;
  light.GetProxyMatrix(proxy);
  const RX3_Rect rect = LightScreenRectBox(v.eye, v.viewProjection, proxy);
  inverseProxy.Invert4x4Sse(proxy);
  // Goes from view space to the world and then into the box, in that order because vectors are
  // rows.
  toBox.Mul4x4(v.inverseView, inverseProxy);
  const mth::Vector3 n = light.GetNearCorner(), f = light.GetFarCorner();
  // Scale for a falloff along each axis. With near 2 and far 10, s is 10 / (2 - 10) = -1.25, and s
  // * t - s is 1 at t = 0.2 (the near corner as a fraction of the far one) and 0 at t = 1. The
  // 0.001 gap keeps the divisor from being zero when both corners meet.
  const f32 s[3] = {f.x / (std::min(n.x, f.x - 0.001f) - f.x), f.y / (std::min(n.y, f.y - 0.001f) - f.y),
                    f.z / (std::min(n.z, f.z - 0.001f) - f.z)};
  const mth::Matrix44& world = light.GetWorldMatrix();
  const DlClip position = DlTransform(world.GetRow(3), v.view);
  const DlClip direction = DlDirection(world.GetRow(1), v.view);
  f32 colour[3];
  DlColour(colour, light.GetColor(), DlColourScale(*renderer, light));
  f32 constants[36] = {};
  // Rows 0-2: box coordinate i of a view-space point (scaled by s) as a dot product with (p, 1).
  for (u32 i = 0; i < 3; ++i)
    for (u32 r = 0; r < 4; ++r) constants[4 * i + r] = toBox.m[r][i] * s[i];
  // Fourth component of register 3, whose other three stay 0 from the initialiser, so the register
  // reads (0, 0, 0, 1).
  constants[15] = 1.0f;
  constants[16] = s[0];
  constants[17] = s[1];
  constants[18] = s[2];
  const f32 rest[16] = {direction.x, direction.y, direction.z, 1.0f, position.x, position.y, position.z, 0.0f,
                        colour[0],   colour[1],   colour[2],   light.mf_ShadowFade, light.m_normalAttFactor, 0.0f,
                        0.0f,        0.0f};
  // Fills registers 5 to 8, the last 16 of the 36 floats, which completes the nine registers
  // passed below.
  std::copy(rest, rest + 16, constants + 20);
  DrawShadowedLight(light, rect, GetLightBox(), proxy, constants, 9, kDlTechBox, false);
}

// Prepares the stencil for the sun and records on the light which way was taken. Must run before
// the rest of DrawSunLight, which reads the flags changed here.
void RX3_DeferredPipeline::MarkSunStencil(const RX3_Rect& rect, const mth::Vector3& direction, RX3_Light& light) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  if (!device) return;
  // With a unit direction, a view-space z below -0.7071 means the sun shines within 45 degrees of
  // the view's negative z axis. In render mode 0 a z of -0.8 takes the shader pass, -0.5 takes the
  // plain quad.
  if (renderer->GetRenderMode() == 0 && direction.z < -0.70710677f) {
    light.SetLightFlags(light.GetLightFlags() | kDlFlagSunStencilUsed);
    renderer->ClearLightMask(rect, false);
    renderer->SetDepthStencilPreset(0, 8);
    BindDepthTexture(0);
    device->BindShaderVariant(m_LightingEffects[0], m_LightingTechniques[kDlTechSunStencil], GRD_DefineMask(),
                              GRD_DefineMask());
    renderer->SetBlendPreset(20);
    const f32 constant[4] = {direction.x, direction.y, direction.z, 1.0f};
    device->SetPixelShaderConstants(0, constant, 1);
    RX3_DrawRectQuad(rect);
    renderer->SetBlendPreset(0);
    renderer->SetDepthStencilPreset(0, 0);
    // Clears a value left from an earlier frame, so the extra stencil pass in DrawSunLight runs
    // after this branch only if the bit is set again in between.
    light.SetLightFlags(light.GetLightFlags() & ~kDlFlagSunStencilShadow);
  } else {
    light.SetLightFlags(light.GetLightFlags() & ~kDlFlagSunStencilUsed);
    renderer->DrawQuadWithShaderVariant(rect, true, false, false);
  }
}

// The sun has no volume or bounds, so it covers the whole screen and MarkSunStencil takes the
// place of the volume marking. The shadow mask, an optional stencil pass and the lit quad follow
// in that order.
void RX3_DeferredPipeline::DrawSunLight(RX3_Light& light) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  if (!device) return;
  const RX3_Rect rect{0.0f, 0.0f, 1.0f, 1.0f};
  const DlClip d = DlDirection(light.GetWorldMatrix().GetRow(1), renderer->GetViewMatrix());
  MarkSunStencil(rect, {d.x, d.y, d.z}, light);
  GRD_DefineMask shadowDefines;
  // Unlike the local lights, the sun does not check its shadow level here; the shadowed flag alone
  // decides whether a mask is computed.
  RX3_Texture* mask = (light.GetLightFlags() & kDlFlagShadowed)
                          ? ComputeShadowMask(light, RX3_CurrentLightingView(*renderer).inverseView, rect, &shadowDefines)
                          : nullptr;
  f32 colour[3];
  DlColour(colour, light.GetColor(), DlColourScale(*renderer, light));
  GammaToLinear(colour, false);
  const f32 constants[8] = {d.x, d.y, d.z, 1.0f, colour[0], colour[1], colour[2], 1.0f};
  // Set after the stencil marking and the mask pass, since MarkSunStencil writes its own constant
  // to register 0.
  device->SetPixelShaderConstants(0, constants, 2);
  GRD_DefineMask pixelDefines = m_LightDefineMask | shadowDefines;
  if (mask) {
    pixelDefines |= m_LightingDefines[kDlDefineEmitShadows];
    device->SetShadowMapTexture(0, mask->GetDeviceTexture());
  }
  // An extra pass over the stencil with preset 8, the same one MarkSunStencil uses, made before
  // the light itself. Its blend and depth-stencil presets are reset afterwards, and the lit quad
  // then selects its own.
  if (light.GetLightFlags() & kDlFlagSunStencilShadow) {
    renderer->SetBlendPreset(20);
    if (mask) device->SetShadowMapTexture(0, mask->GetDeviceTexture());
    renderer->SetDepthStencilPreset(0, 8);
    device->BindShaderVariant(m_LightingEffects[0], m_LightingTechniques[kDlTechSunStencilShadow], GRD_DefineMask(),
                              GRD_DefineMask());
    RX3_DrawRectQuad(rect);
    renderer->SetBlendPreset(0);
    renderer->SetDepthStencilPreset(0, 0);
  }
  renderer->SetBlendPreset(light.GetIntensity() < 0.0f ? 6 : 5);
  renderer->SetDepthStencilPreset(0, 10);
  // Added just before the bind, on a local mask that already joins the view's defines with those
  // returned by the shadow pass.
  AddNormalAttenuation(pixelDefines, light.m_normalAttFactor);
  device->BindShaderVariant(m_LightingEffects[0], m_LightingTechniques[kDlTechSun], GRD_DefineMask(), pixelDefines);
  RX3_DrawRectQuad(rect);
  renderer->SetDepthStencilPreset(0, 0);
  if (light.mpt_DynamicShadowMap && m_ShadowMapPool) m_ShadowMapPool->Unassign(false, &light);
  // The shadow texture's fetch mode ends with the light.
  if (mask) device->DisableFetch4();
}
