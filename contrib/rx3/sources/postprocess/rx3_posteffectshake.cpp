/*
 * Advances the current view's shake on each Render and turns it into the constants and snapshot
 * the main pass reads. The view's state feeds ComputeAngles, whose two angles go through
 * ComputeColumns into vertex constants, while the block's curves vary angle, scale and shader
 * parameters over a repeating period. An elapsed time of exactly 0 marks a start, which draws new
 * random values and refills the snapshot. InitShaders has to come before Configure and Render,
 * which use the handles it stores. BindForPass hands over whatever Render left in m_FirstFrame.
 */
#include "contrib/rx3/sources/postprocess/rx3_posteffectshake.h"

#include <algorithm>
#include <cmath>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_viewport.h"
#include "contrib/rx3/sources/core/rx3_viewrecord.h"
#include "contrib/rx3/sources/postprocess/rx3_posteffectdownscale.h"
#include "contrib/rx3/sources/postprocess/rx3_postprocesschain.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/math/color.h"
#include "engine/base/math/curve.h"
#include "engine/base/math/tables.h"
#include "engine/grd/grd_device.h"
#include "keel/memory/ref32.h"

namespace {

// The shake block's values, in record order.
enum ShakeValue : u32 {
  kShakeParamX,
  kShakeParamY,
  kShakeAngle,
  kShakeSpeed,
  kShakeFrequency,
  kShakeSecondOffset,
  kShakeScaleX,
  kShakeScaleY,
  kShakeJitterX,
  kShakeJitterY,
  kShakeFastShare,
  kShakeRandomness,
};
// The block's curve slots.
enum ShakeCurve : u32 { kShakeCurveParamY, kShakeCurveScale, kShakeCurveParamX, kShakeCurveAngle };

// The curve's value at the fraction t of the period, or 1 without the curve or a period.
f32 ShakeCurveFactor(const RX3_PostProcessEffectParams& shake, u32 slot, f32 period, f32 t) {
  const auto* curve = static_cast<const mth::Curve*>(Keel::FromRef32(shake.curves[slot]));
  // A factor of 1 leaves the value it multiplies unchanged. Without a period CurveTime gives 0, so
  // evaluating the curve would hold it at its first value.
  return curve && period > 0.0f ? curve->Evaluate(t) : 1.0f;
}

}  // namespace

RX3_PostEffectShake::RX3_PostEffectShake(RX3_PostProcessChain* chain) : RX3_PostEffect(chain) { pass = 1; }

RX3_PostEffectShake::~RX3_PostEffectShake() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  // With no renderer or pool there is nothing to give the target back to, so the pointer is just
  // dropped.
  if (RX3_RenderTargetPool* pool = renderer ? renderer->GetRenderTargetPool() : nullptr)
    if (m_FirstFrame) pool->Release(&m_FirstFrame);
  m_FirstFrame = nullptr;
}

u32 RX3_PostEffectShake::CurrentView() {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  // View indices of 10 and above share the last state, which keeps the index inside m_State.
  return std::min(renderer ? renderer->GetCurrentViewIndex() : 0u, kViews - 1);
}

void RX3_PostEffectShake::InitShaders(GRD_EffectID mainEffect) {
  m_MainEffect = mainEffect;
  m_Technique = GRD_TechniqueID(mainEffect, "tech_Main");
  m_ShakeMask = GRD_DefineMask(mainEffect, "ENABLE_SHAKE");
}

void RX3_PostEffectShake::Configure() {
  pass = 1;
  vertexDefines = m_ShakeMask;
  pixelDefines = m_ShakeMask;
  // Render takes its source image from the downscale effect, hence the dependency.
  requiredEffects = 1u << RX3_PostProcessParams::kDownscale;
  Chain().ClaimPass(1, this);
}

bool RX3_PostEffectShake::IsEnabled(const RX3_PostProcessParams& p) const {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  const u32 view = renderer ? renderer->GetCurrentViewIndex() : 0;
  // The range test comes first because shifting a 32-bit mask by 32 or more is undefined. A mask
  // of 0x5 enables views 0 and 2.
  return view < 32 && (p.shake.shakeViewMask >> view) & 1u;
}

u32 RX3_PostEffectShake::BindForPass(u32) {
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) renderer->BindTextureWithSampler(14, m_FirstFrame, 5);
  return 0;
}

f32 RX3_PostEffectShake::CurveTime(f32 elapsed, f32 period) {
  // The negated test also catches a NaN period, and it keeps zero away from the division.
  if (!(period > 0.0f)) return 0.0f;
  // With a period of 2, an elapsed time of 7.5 wraps to 1.5 and gives 0.75. A time equal to the
  // period wraps to 0, so the curve starts over.
  const f32 tw = elapsed < period ? elapsed : std::fmod(elapsed, period);
  return tw / period;
}

void RX3_PostEffectShake::ComputeAngles(const RX3_PostProcessEffectParams& shake, const State& st, f32 out[2]) {
  const f32* v = shake.values;
  const f32 f = v[kShakeFrequency] * 0.01f;
  // The offset is added before scaling, so it counts in seconds. Frequency 100, speed 2, elapsed
  // 0.5 and offset 0.1 give times 1.0 and 1.2, where 1.0 is one full turn of the slow sine.
  const f32 times[2] = {f * st.elapsed * st.speed, f * (v[kShakeSecondOffset] + st.elapsed) * st.speed};
  const f32 amplitude = st.angle * kDegrees;
  for (u32 i = 0; i < 2; ++i) {
    const f32 t = times[i];
    // A sine five times as fast, weighted by a percentage, rides on the slow one; the random phase
    // shifts the slow one only. With an angle of 2 degrees and a share of 50 the sum stays within
    // 3 degrees.
    out[i] = std::sin(t * 5.0f * kTurn) * amplitude * v[kShakeFastShare] * 0.01f +
             std::sin(t * kTurn + st.phase) * amplitude;
  }
}

void RX3_PostEffectShake::ComputeColumns(f32 angle, f32 cx, f32 cy, f32 kx, f32 ky, f32 out[8]) {
  // q' = rotate((q - c) scaled by k) + c.
  const f32 c = std::cos(angle), s = std::sin(angle);
  out[0] = kx * c;
  out[1] = -ky * s;
  out[2] = 0.0f;
  // The constant terms keep (cx, cy) fixed under the transform. At angle 0 with kx 0.5 and cx 0.5,
  // out[0] is 0.5 and out[3] is 0.25, so u from 0 to 1 reads 0.25 to 0.75: the middle half,
  // enlarged.
  out[3] = cx - kx * c * cx + ky * s * cy;
  out[4] = kx * s;
  out[5] = ky * c;
  out[6] = 0.0f;
  out[7] = cy - kx * s * cx - ky * c * cy;
}

void RX3_PostEffectShake::Render(u32) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  if (!device) return;
  const RX3_PostProcessChain& chain = Chain();
  const RX3_PostProcessEffectParams& shake = chain.params.shake;
  const f32* v = shake.values;
  // 1. A reset starts every view again.
  if (shake.shakeReset) std::fill(std::begin(m_State), std::end(m_State), State{});
  State& st = m_State[CurrentView()];
  // Kept in a local because elapsed grows at the end, while the random draws and the snapshot both
  // need the answer. A frame time of 0 leaves the state starting for the next call too.
  const bool starting = st.elapsed == 0.0f;
  // 2. New random speed, angle and phase, in that order.
  if (starting) {
    // Randomness is a percentage of the base value either way. Speed 10 with randomness 20 gives 8
    // for a table value of 0 and 12 for a value of 1.
    const f32 r = v[kShakeRandomness] * 0.01f;
    st.speed = v[kShakeSpeed] + v[kShakeSpeed] * r * (2.0f * mth::QuickRandom::TableNext() - 1.0f);
    st.angle = v[kShakeAngle] + v[kShakeAngle] * r * (2.0f * mth::QuickRandom::TableNext() - 1.0f);
    st.phase = mth::QuickRandom::TableNext() * kTurn;
  }
  // 3. The curves' time.
  const f32 period = RX3_CellF(shake.shakePeriod);
  const f32 t = CurveTime(st.elapsed, period);
  // 4. The half-size image and the snapshot target of its size.
  const RX3_PostEffectDownscale* downscale = chain.GetDownscaleEffect();
  RX3_Texture* src = downscale ? downscale->GetDownscaled(2, false) : nullptr;
  RX3_RenderTargetPool* pool = renderer->GetRenderTargetPool();
  // The target is acquired once, at the source size of that moment, and kept until destruction.
  // All views share it, so a start in any of them redraws it.
  if (!m_FirstFrame && src && pool)
    m_FirstFrame = pool->Acquire("mpo_FirstFrameBuffer", 0, src->GetWidth(), src->GetHeight(), 0, kSnapshotPoolFlags,
                                 &m_FirstFrame, 0, 1, 1, 0);
  // 5. The overlay texture.
  if (auto* overlay = static_cast<RX3_Texture*>(Keel::FromRef32(shake.shakeTexture))) renderer->BindTexture(6, overlay);
  // 6. Scale: a value above 1 magnifies the image.
  f32 sx = 1.0f, sy = 1.0f;
  // The curve is tested here because ShakeCurveFactor answers 1 without one, which would apply the
  // full scale instead of none.
  if (Keel::FromRef32(shake.curves[kShakeCurveScale])) {
    const f32 c = ShakeCurveFactor(shake, kShakeCurveScale, period, t);
    // The curve blends from no scaling towards the set value: factor 0.5 with scale 1.4 gives 1.2.
    sx = c * (v[kShakeScaleX] - 1.0f) + 1.0f;
    sy = c * (v[kShakeScaleY] - 1.0f) + 1.0f;
  }
  // These factors scale the sampling coordinates, so they run opposite to the image scale: 1.2
  // becomes 0.8, a smaller area stretched over the same output.
  const f32 kx = 2.0f - sx, ky = 2.0f - sy;
  // 7. The two angles.
  f32 a[2];
  ComputeAngles(shake, st, a);
  const f32 angleFactor = ShakeCurveFactor(shake, kShakeCurveAngle, period, t);
  a[0] *= angleFactor;
  a[1] *= angleFactor;
  // 8. The view's centre in the destination, jittered (y drawn first).
  f32 cx = 0.5f, cy = 0.5f;
  const RX3_Texture* destination = chain.GetDestination();
  const RenderViewRecord* view = renderer->GetCurrentViewRecord();
  // Without a view record or a destination of non-zero size the centre stays at 0.5, which also
  // avoids dividing by zero.
  if (view && destination && destination->GetWidth() && destination->GetHeight()) {
    const RX3_Viewport& vp = view->viewport;
    const s32 x = vp.left == RX3_Viewport::kUnplaced ? 0 : vp.left;
    const s32 y = vp.top == RX3_Viewport::kUnplaced ? 0 : vp.top;
    // A viewport at left 640, 640 wide, in a 1280 wide destination gives (640 + 320) / 1280 =
    // 0.75.
    cx = static_cast<f32>(x + vp.width / 2) / static_cast<f32>(destination->GetWidth());
    cy = static_cast<f32>(y + vp.height / 2) / static_cast<f32>(destination->GetHeight());
  }
  // Table values 0 and 1 give -0.1 and +0.1 times the jitter setting.
  const f32 jy = -0.1f * v[kShakeJitterY] + 0.2f * v[kShakeJitterY] * mth::QuickRandom::TableNext();
  const f32 jx = -0.1f * v[kShakeJitterX] + 0.2f * v[kShakeJitterX] * mth::QuickRandom::TableNext();
  // The offset is scaled by the first angle in radians, after its curve, so it vanishes whenever
  // that sway is zero. Both samples use the same moved centre.
  cx += jx * a[0];
  cy += jy * a[0];
  // 9. Vertex constants 26-27 (first sample) and 28-29 (second).
  f32 columns[16];
  ComputeColumns(a[0], cx, cy, kx, ky, columns);
  ComputeColumns(a[1], cx, cy, kx, ky, columns + 8);
  device->SetVertexShaderConstants(26, columns, 4);
  // 10. The shader parameters and the colour.
  const f32 params[4] = {v[kShakeParamX] * ShakeCurveFactor(shake, kShakeCurveParamX, period, t),
                         v[kShakeParamY] * ShakeCurveFactor(shake, kShakeCurveParamY, period, t), 0.0f, 0.0f};
  device->SetPixelShaderConstants(32, params, 1);
  f32 colour[4];
  mth::ColorFromPacked(colour, shake.shakeColor);
  device->SetPixelShaderConstants(33, colour, 1);
  // 11. A starting state snapshots the image.
  if (starting && m_FirstFrame && src) {
    renderer->SetDepthStencilPreset(0, 0);
    renderer->SetBlendPreset(0);
    // The snapshot target is set on a pushed context, and the matching PopContext after the quad
    // ends its use.
    if (RX3_RenderContext* context = renderer->PushContext()) context->SetColorTarget(0, m_FirstFrame, 0, 0);
    renderer->ApplyContext();
    device->SetFlags(0, GRD_Device::kFlagCompressedPosition);
    device->BindTechnique(m_MainEffect, m_Technique, 0, 0, 0, 0);
    renderer->BindTextureWithSampler(0, src, 10);
    RX3_DrawFullScreenQuad();
    renderer->PopContext();
  }
  // 12.
  st.elapsed += renderer->GetFrameTime();
}
