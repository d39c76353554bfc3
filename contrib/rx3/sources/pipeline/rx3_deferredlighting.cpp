// The deferred lighting pass of one view: every light of the view's light list drawn as a
// screen rectangle, limited by a stencil mask that the light's proxy volume marks.
#include "contrib/rx3/sources/pipeline/rx3_deferredlighting.h"

#include <algorithm>
#include <cmath>

#include "contrib/rx3/sources/core/rx3_rendercontext.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_screenquads.h"
#include "contrib/rx3/sources/lighting/rx3_light.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/renderlists/rx3_renderlist.h"
#include "engine/grd/grd_device.h"

namespace {

// Result of a point transform before any divide by w. The rectangle functions need the raw w to
// tell whether a point lies in front of the eye; DrawOmniLight uses the same type for a view-space
// position.
struct DlClip {
  f32 x, y, z, w;
};

// Indices into the pipeline's lighting techniques and defines ("lighting/deferredLight.fx").
constexpr u32 kDlTechOmni = 0;
constexpr u32 kDlDefineUseDiffuse = 2, kDlDefineUseSpecular = 3, kDlDefineUseSelfIllum = 4,
              kDlDefineUseOcclusion = 5, kDlDefineDisableNormalAtt = 6, kDlDefineNormalAttIntensity = 7;
constexpr u32 kDlDefineFakeHdr = 0, kDlDefineToneMap = 1;
constexpr u32 kDlFlagNoSpecular = 0x80000, kDlFlagNoDiffuse = 0x1000000, kDlFlagNoOcclusion = 0x2000000,
              kDlFlagNoSelfIllum = 0x4000000, kDlFlagExcludeLightmapped = 0x8000000;
// In radians, about 88.2 degrees: just short of the right angle where the tangent runs to infinity
// and changes sign.
constexpr f32 kDlMaxAngle = 1.5393804f;

// Row-vector convention: the point is multiplied from the left with an implied w of 1, so the
// translation sits in row 3.
DlClip DlTransform(const mth::Vector3& p, const mth::Matrix44& m) {
  return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
          p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
          p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2],
          p.x * m.m[0][3] + p.y * m.m[1][3] + p.z * m.m[2][3] + m.m[3][3]};
}

// Maps clip-space ranges (-1..1, y up) to screen units (0..1, y down). For example x -0.5..0.5 and
// y 0..0.5 give left 0.25, top 0.5, right 0.75, bottom 0.25. Clamping first means a volume wholly
// off one side collapses to a rectangle without area.
RX3_Rect DlFromRange(f32 x0, f32 x1, f32 y0, f32 y1) {
  x0 = std::clamp(x0, -1.0f, 1.0f);
  x1 = std::clamp(x1, -1.0f, 1.0f);
  y0 = std::clamp(y0, -1.0f, 1.0f);
  y1 = std::clamp(y1, -1.0f, 1.0f);
  // Top comes from the lower projected y: it is the larger screen value.
  return {0.5f + x0 * 0.5f, 0.5f - y0 * 0.5f, 0.5f + x1 * 0.5f, 0.5f - y1 * 0.5f};
}

}  // namespace

// Works with angles seen from the eye: the direction to the centre, widened by the sphere's
// angular radius on either side, then projected back. A centred sphere of radius 3 at distance 5
// with a projection scale of 1 spans -0.75..0.75, so 0.125..0.875 on screen.
RX3_Rect LightScreenRectSphere(const mth::Vector3& centre, f32 radius, const mth::Vector3& eye,
                               const mth::Matrix44& viewProjection, const mth::Matrix44& projection) {
  const RX3_Rect full{0.0f, 0.0f, 1.0f, 1.0f};
  const f32 dx = centre.x - eye.x, dy = centre.y - eye.y, dz = centre.z - eye.z;
  const f32 d2 = dx * dx + dy * dy + dz * dz;
  const f32 inside = radius * RX3_Light::kProxyScale;
  // Also keeps the division by the distance below from meeting zero, since an eye exactly at the
  // centre returns here.
  if (d2 <= inside * inside) return full;
  const DlClip clip = DlTransform(centre, viewProjection);
  if (clip.w <= 0.0f) return full;
  const f32 d = std::sqrt(d2);
  // The tangent line's length over the distance is the cosine of the angular radius: radius 3 at
  // distance 5 gives acos(4 / 5), about 0.6435.
  const f32 a = std::acos(std::sqrt(std::max(d2 - radius * radius, 0.0f)) / d);
  const f32 p00 = projection.m[0][0], p11 = projection.m[1][1];
  if (p00 == 0.0f || p11 == 0.0f) return full;
  // Dividing by the projection scale turns the projected position back into the tangent of a view
  // angle, hence the zero test above.
  const f32 h = std::atan(clip.x / clip.w / p00), v = std::atan(clip.y / clip.w / p11);
  // Without the clamp an edge angle past 90 degrees would flip the tangent's sign and swap the
  // rectangle's sides.
  auto tangent = [](f32 angle) { return std::tan(std::clamp(angle, -kDlMaxAngle, kDlMaxAngle)); };
  return DlFromRange(p00 * tangent(h - a), p00 * tangent(h + a), p11 * tangent(v - a), p11 * tangent(v + a));
}

RX3_Rect LightScreenRectBox(const mth::Vector3& eye, const mth::Matrix44& viewProjection, const mth::Matrix44& boxMatrix) {
  const RX3_Rect full{0.0f, 0.0f, 1.0f, 1.0f};
  mth::Matrix44 inverse;
  inverse.Invert4x4Sse(boxMatrix);
  // In the box's own space the volume is the -1..1 cube, so the inside test needs no planes,
  // whatever the box's rotation or scale.
  const DlClip local = DlTransform(eye, inverse);
  const f32 lw = local.w != 0.0f ? local.w : 1.0f;
  if (std::fabs(local.x / lw) <= 1.0f && std::fabs(local.y / lw) <= 1.0f && std::fabs(local.z / lw) <= 1.0f)
    return full;
  mth::Matrix44 toClip;
  toClip.Mul4x4(boxMatrix, viewProjection);
  f32 x0 = 1e30f, x1 = -1e30f, y0 = 1e30f, y1 = -1e30f;
  for (u32 c = 0; c < 8; ++c) {
    // The three low bits of c pick the signs of x, y and z: c = 5 is the corner (1, -1, 1).
    const mth::Vector3 corner{c & 1 ? 1.0f : -1.0f, c & 2 ? 1.0f : -1.0f, c & 4 ? 1.0f : -1.0f};
    const DlClip p = DlTransform(corner, toClip);
    // Dividing by a w that is not positive would mirror the corner or blow up, so one such corner
    // gives up the tight bounds.
    if (p.w <= 0.0f) return full;
    x0 = std::min(x0, p.x / p.w);
    x1 = std::max(x1, p.x / p.w);
    y0 = std::min(y0, p.y / p.w);
    y1 = std::max(y1, p.y / p.w);
  }
  return DlFromRange(x0, x1, y0, y1);
}

void RX3_Renderer::ClearLightMask(const RX3_Rect& rect, bool restoreBlend) { PrepareStencilRect(rect, restoreBlend); }

// A factor of 1 or more adds no define. The factor itself reaches the shader separately, in the
// light's constants.
void RX3_DeferredPipeline::AddNormalAttenuation(GRD_DefineMask& mask, f32 factor) const {
  if (factor <= 0.0f)
    mask |= m_LightingDefines[kDlDefineDisableNormalAtt];
  else if (factor < 1.0f)
    mask |= m_LightingDefines[kDlDefineNormalAttIntensity];
}

// Expects m_LightDefineMask to hold this light's defines already, as RenderLighting sets it up.
// The order matters: clear the stencil in the rectangle, mark the volume, then draw the rectangle
// against that mark.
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

  // The volume mark toggles stencil bits, so marks left by the previous light would invert the
  // result if they were not cleared first.
  renderer->ClearLightMask(rect, false);
  mth::Matrix44 proxy;
  light.GetProxyMatrix(proxy);
  MarkLightVolume(GetLightSphere(), proxy, (light.GetLightFlags() & kDlFlagExcludeLightmapped) != 0);

  const DlClip viewPosition = DlTransform(position, view);
  // The sign of the intensity only selects the blend preset; the colour is scaled by the
  // magnitude.
  const f32 intensity = light.GetIntensity();
  const f32 scale = std::fabs(intensity);
  const u32 color = light.GetColor();
  // In double: near = far gives the span 0.0001 exactly, not the float rounding of it.
  const f64 farPrime = std::max(f64(nearRadius) + 0.0001, f64(farRadius));
  // At least 0.0001 even when the far radius is not beyond the near one, so the divisions below
  // stay finite.
  const f64 span = farPrime - nearRadius;
  // Four registers: view-space position, scaled colour, distance ramp, normal attenuation. The
  // ramp pair makes distance * first + second run from 1 at the near radius to 0 at the far one:
  // near 2 and far 10 give -0.125 and 1.25.
  const f32 constants[16] = {viewPosition.x, viewPosition.y, viewPosition.z, 1.0f,
                             static_cast<f32>((color >> 16) & 0xFF) / 255.0f * scale,
                             static_cast<f32>((color >> 8) & 0xFF) / 255.0f * scale,
                             static_cast<f32>(color & 0xFF) / 255.0f * scale, 1.0f,
                             static_cast<f32>(-1.0 / span), static_cast<f32>(farPrime / span), 0.0f, 0.0f,
                             light.m_normalAttFactor, 0.0f, 0.0f, 0.0f};
  device->SetPixelShaderConstants(0, constants, 4);
  GRD_DefineMask pixelDefines = m_LightDefineMask;
  AddNormalAttenuation(pixelDefines, light.m_normalAttFactor);
  renderer->SetBlendPreset(intensity < 0.0f ? 6 : 5);
  renderer->SetDepthStencilPreset(0, 10);
  // Bound only after the volume mark, because MarkLightVolume binds a variant of its own when
  // lightmapped objects are excluded.
  device->BindShaderVariant(m_LightingEffects[0], m_LightingTechniques[kDlTechOmni], GRD_DefineMask(), pixelDefines);
  RX3_DrawRectQuad(rect);
  renderer->SetDepthStencilPreset(0, 0);
}

// The plain path leaves everything to the renderer's mark and passes true; the excluding path
// binds its own shader variant first and passes false.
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
  const GRD_DefineMask exclude = renderer->GetCoreDefine(2);
  device->BindShaderVariant(renderer->GetUtilsEffect(), renderer->GetCoreTechnique(4), exclude, exclude);
  renderer->MarkVolumeStencil(volume, proxy, false);
}

// Sets up state shared by the lights, then draws them one by one. Without a current collector the
// albedo step still runs, but no light is drawn.
void RX3_DeferredPipeline::RenderLighting() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  if (!device) return;
  renderer->UnbindTextures(0, 15);
  ComputePositionReconstruction();
  device->SetWireframe(false);
  // Starts empty for each view; otherwise defines from an earlier view would carry over.
  m_LightDefineMask = GRD_DefineMask();
  static constexpr f32 kDlRegister218[4] = {1.0f, 100.0f, 10.0f, 4.0f};
  device->SetPixelShaderConstants(218, kDlRegister218, 1);
  if (renderer->IsToneMapOnTheFly()) m_LightDefineMask |= m_LightingDefines[kDlDefineToneMap];
  (void)kDlDefineFakeHdr;

  RX3_RenderList* lights = m_Collector ? &m_Collector->LightList : nullptr;

  renderer->PushContextCopy();
  renderer->ApplyContext();
  // Runs before the loop, so it scales only what the light buffer already holds, not the lights
  // drawn below. It uses sampler 0 itself, and the G-buffer bindings the lights need follow it.
  ModulateLightByAlbedo();

  renderer->BindTextureWithSampler(13, m_LightParam, 0);
  renderer->BindTextureWithSampler(14, m_Albedo, 0);
  BindDepthTexture(0);
  renderer->ResetRasterStates(5, 0, 0);
  UploadPositionReconstruction();

  if (lights) {
    for (u32 i = 0; i < lights->Count(); ++i) {
      RX3_Object* object = lights->Get(i);
      // The class check is what makes the static_cast below valid, and it skips empty entries too.
      if (!object || object->GetObjectClass() != RX3_Light::kObjectClassLight) continue;
      RX3_Light& light = *static_cast<RX3_Light*>(object);
      const u32 flags = light.GetLightFlags();
      GRD_DefineMask mask = m_LightDefineMask;
      // The light flags are negative: a set bit removes the define, a clear bit adds it. Flags
      // 0x1080000 leave only occlusion and self-illumination; flags 0 give all four.
      auto toggle = [&](u32 bit, u32 define) {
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
      // The draw methods read the mask from the member, so it is swapped in for one light and put
      // back, keeping a light's defines from leaking into the next.
      const GRD_DefineMask saved = m_LightDefineMask;
      m_LightDefineMask = mask;
      if (light.GetType() == RX3_Light::kTypeOmni) {
        DrawOmniLight(light);
      }
      m_LightDefineMask = saved;
    }
  }
  renderer->PopContext();
  // Keeps the G-buffer textures from staying bound as shader inputs after the pass.
  renderer->UnbindTextures(0, 15);
}
