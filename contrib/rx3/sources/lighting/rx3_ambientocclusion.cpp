/*
 * Builds a screen-space ambient occlusion term and multiplies it onto the bound colour target. A
 * set of sample offsets is made once from the engine's random table and cached in file-level state
 * shared by the kernel functions. ComputeAmbientOcclusion turns depth into positions at quarter
 * size, accumulates occlusion over two draws, blurs it, marks edges, and upsamples into a
 * full-size target held in m_OcclusionResult. ApplyAmbientOcclusion consumes that target and gives
 * it back to the pool, so a compute must come before each apply that is to have an effect.
 */
#include "contrib/rx3/sources/lighting/rx3_ambientocclusion.h"

#include <algorithm>
#include <cmath>

#include "contrib/rx3/sources/core/rx3_rendercontext.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_screenquads.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "engine/base/math/color.h"
#include "engine/base/math/tables.h"
#include "engine/grd/grd_device.h"

namespace {

struct AOPoint {
  f32 x, y;
};

// Techniques of "lighting/ambientOcclusion.fx" in the pipeline's lookup order.
constexpr u32 kAOTechPosFromZ = 0, kAOTechOcclusion16 = 3, kAOTechBlur = 4, kAOTechApply = 5, kAOTechEdge = 7,
              kAOTechStencil = 8, kAOTechCopy = 9;
constexpr u32 kAOFormatColour = 0;   // A8R8G8B8
constexpr u32 kAOFormatPosition = 3;  // A16B16G16R16F
constexpr u32 kAOTargetFlags = 0x10000;
constexpr u32 kAOBlendAdd = 5, kAOBlendMultiply = 11, kAOBlendNoColour = 20;
// Four registers of parameters followed by 32 kernel entries; the array in ComputeAmbientOcclusion
// and both uploads rely on this size.
constexpr u32 kAOOcclusionRegisters = 36;

// Only x and y carry offsets; the builder leaves z and w at zero.
f32 g_AOKernel[kAOKernelSize][4] = {};
bool g_AOKernelBuilt = false;

f32 AODistance(const AOPoint& a, const AOPoint& b) {
  const f32 dx = a.x - b.x, dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

// Targets used within one function pass a null ownerSlot and are released by hand at its end; the
// result passes the address of the member that keeps it.
RX3_Texture* AOAcquire(RX3_RenderTargetPool& pool, const char* label, u32 index, u32 width, u32 height, u32 format,
                       RX3_Texture** ownerSlot) {
  return pool.Acquire(label, index, width, height, format, kAOTargetFlags, ownerSlot, 0, 1, 1, 0);
}

// Points the current context at one colour target and sends it.
void AOTarget(RX3_Renderer& renderer, RX3_Texture* target) {
  if (RX3_RenderContext* context = renderer.GetContext()) context->SetColorTarget(0, target, 0, 0);
  renderer.ApplyContext();
}

void AOTechnique(GRD_Device& device, const RX3_DeferredPipeline& pipeline, u32 technique) {
  device.BindTechnique(pipeline.GetOcclusionEffect(), pipeline.GetOcclusionTechnique(technique), 0, 0, 0, 0);
}

}  // namespace

// Draws five candidates per wanted point, then merges nearest neighbours, which spreads the
// survivors more evenly than raw random picks. Output is zeroed first, so a false return leaves a
// kernel of zeros. Bad arguments return before the cursor is touched, whereas running out of
// usable pairs still advances it.
bool RX3_BuildAOKernel(f32 (*out)[4], u32 count, const f32* table, u32 tableSize, u32* cursor) {
  for (u32 i = 0; i < count; ++i) out[i][0] = out[i][1] = out[i][2] = out[i][3] = 0.0f;
  if (!count || !table || !tableSize || !cursor) return false;
  const u32 wanted = 5 * count;
  AOPoint* points = new AOPoint[wanted];
  u32 n = 0, dropped = 0;
  u32 at = *cursor;
  while (n < wanted) {
    // Table values are mapped from 0..1 to -1..1: the pair 0.75, 0.5 becomes (0.5, 0), at distance
    // 0.5, and is kept. The pair 0.5, 0.5 lands on the centre and is dropped, as are the corners
    // outside the unit circle.
    const f32 x = 2.0f * table[at % tableSize] - 1.0f;
    const f32 y = 2.0f * table[(at + 1) % tableSize] - 1.0f;
    at += 2;
    const f32 d = std::sqrt(x * x + y * y);
    if (d < 0.01f || d > 1.0f) {
      // Every pair the table can give has been drawn since the last accepted one.
      if (++dropped >= tableSize) break;
      continue;
    }
    dropped = 0;
    points[n++] = {x, y};
  }
  *cursor = at;
  if (n < wanted) {
    delete[] points;
    return false;
  }
  // Merge the closest pair until count points remain.
  while (n > count) {
    // Points in the unit circle are at most 2 apart, so 1000 loses to the first pair compared. At
    // least two points remain here because n exceeds a non-zero count.
    f32 best = 1000.0f;
    u32 bi = 0, bj = 1;
    for (u32 i = 0; i < n; ++i)
      for (u32 j = i + 1; j < n; ++j) {
        const f32 d = AODistance(points[i], points[j]);
        if (d < best) {
          best = d;
          bi = i;
          bj = j;
        }
      }
    // The midpoint replaces the lower index. Since bi is less than bj, closing the gap at bj does
    // not move it.
    points[bi] = {(points[bi].x + points[bj].x) * 0.5f, (points[bi].y + points[bj].y) * 0.5f};
    for (u32 k = bj; k + 1 < n; ++k) points[k] = points[k + 1];
    --n;
  }
  f32 sx = 0.0f, sy = 0.0f;
  for (u32 i = 0; i < count; ++i) {
    sx += points[i].x;
    sy += points[i].y;
  }
  // Subtracting the mean makes the offsets sum to about zero, so the kernel does not lean to one
  // side.
  const f32 inverse = 1.0f / static_cast<f32>(count);
  const f32 mx = sx * inverse, my = sy * inverse;
  for (u32 i = 0; i < count; ++i) {
    points[i].x -= mx;
    points[i].y -= my;
  }
  // Sorting by y and then each half by x puts the lower-y points in the first half. With 32
  // entries, each of the two occlusion draws therefore gets one half of the pattern, with its
  // neighbours in order.
  std::stable_sort(points, points + count, [](const AOPoint& a, const AOPoint& b) { return a.y < b.y; });
  const auto byX = [](const AOPoint& a, const AOPoint& b) { return a.x < b.x; };
  std::stable_sort(points, points + count / 2, byX);
  std::stable_sort(points + count / 2, points + count, byX);
  for (u32 i = 0; i < count; ++i) {
    out[i][0] = points[i].x;
    out[i][1] = points[i].y;
  }
  delete[] points;
  return true;
}

// Divides by four and rounds up to a multiple of 16: 1080 gives 270, then 272, while 1920 gives
// exactly 480. Sizes below 4 would give 0 and return 1, so callers can divide by the result.
u32 RX3_AOQuarterSize(u32 size) {
  const u32 quarter = ((size / 4) + 15) & ~15u;
  return quarter ? quarter : 1;
}

// Built on first use from the engine's shared random cursor, so the pattern depends on how many
// numbers were drawn before. The advanced cursor is stored back so later users continue after
// these draws.
const f32 (*RX3_GetAOKernel())[4] {
  if (!g_AOKernelBuilt) {
    u32 cursor = mth::QuickRandom::cursor.load(std::memory_order_relaxed);
    RX3_BuildAOKernel(g_AOKernel, kAOKernelSize, mth::RandomTable, mth::kRandomTableSize, &cursor);
    mth::QuickRandom::cursor.store(cursor, std::memory_order_relaxed);
    g_AOKernelBuilt = true;
  }
  return g_AOKernel;
}

bool RX3_HasAOKernel() { return g_AOKernelBuilt; }

// Clears just the flag; the old values stay in place until the next RX3_GetAOKernel call rebuilds
// them from the cursor's current position.
void RX3_ForgetAOKernel() { g_AOKernelBuilt = false; }

void RX3_DeferredPipeline::ComputeAmbientOcclusion() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  RX3_RenderTargetPool* pool = renderer ? renderer->GetRenderTargetPool() : nullptr;
  if (!device || !pool) return;
  const f32(*kernel)[4] = RX3_GetAOKernel();
  u32 width = 0, height = 0;
  RX3_GetMainViewportSize(&width, &height);
  const u32 qw = RX3_AOQuarterSize(width), qh = RX3_AOQuarterSize(height);
  const f32 fw = static_cast<f32>(qw), fh = static_cast<f32>(qh);
  // Clamped to 1 because both are used as divisors below.
  const f32 W = static_cast<f32>(std::max(width, 1u)), H = static_cast<f32>(std::max(height, 1u));

  // A result that was never applied is still held here and must go back before its slot is reused.
  if (m_OcclusionResult) pool->Release(&m_OcclusionResult);
  m_OcclusionResult =
      AOAcquire(*pool, "RenderTargetID_AOResult", 0, width, height, kAOFormatColour, &m_OcclusionResult);
  RX3_Texture* position = AOAcquire(*pool, "RenderTargetID_AOPos", 0, qw, qh, kAOFormatPosition, nullptr);
  RX3_Texture* a = AOAcquire(*pool, "RenderTargetID_AOOccl", 1, qw, qh, kAOFormatColour, nullptr);
  RX3_Texture* b = AOAcquire(*pool, "RenderTargetID_AOOccl", 2, qw, qh, kAOFormatColour, nullptr);
  renderer->ResetRasterStates(0, 0, 0);
  // The scene's depth-stencil target, before the quarter-size context hides it.
  RX3_Texture* sceneDepth = renderer->GetCurrentContext() ? renderer->GetCurrentContext()->depthTarget : nullptr;
  if (!sceneDepth) sceneDepth = renderer->GetMsaaDepth();

  // Quarter size: view-space positions from depth.
  renderer->PushContext();
  AOTarget(*renderer, position);
  // Half a texel of the quarter-size target, in texture coordinates.
  const f32 texel[4] = {0.0f, 0.0f, 0.5f / fw, 0.5f / fh};
  device->SetVertexShaderConstants(0, texel, 1);
  UploadPositionReconstruction();
  BindDepthTexture(0);
  AOTechnique(*device, *this, kAOTechPosFromZ);
  RX3_DrawFullScreenQuad();

  // The occlusion: kernel entries 0-15, then 16-31 added.
  AOTarget(*renderer, a);
  // The second 0.36 is scaled by the aspect ratio. At 1920x1080 it becomes 0.64, and 0.36 * 1920
  // equals 0.64 * 1080, so both axes span the same number of pixels.
  f32 c[kAOOcclusionRegisters][4] = {{0.125f, 0.125f, 1254.1245f, 0.0f},
                                     {1.0f, 1.0f, 0.0f, 0.0f},
                                     {0.36f, 0.36f * W / H, 0.0f, 0.0f},
                                     {-0.0625f, 1.0f, -0.6944444f, 1.0f}};
  for (u32 i = 0; i < kAOKernelSize; ++i)
    for (u32 k = 0; k < 4; ++k) c[4 + i][k] = kernel[i][k];
  device->SetPixelShaderConstants(0, &c[0][0], kAOOcclusionRegisters);
  BindNormalTexture(0);
  renderer->BindTextureWithSampler(1, position, 0);
  AOTechnique(*device, *this, kAOTechOcclusion16);
  RX3_DrawFullScreenQuad();
  renderer->SetBlendPreset(kAOBlendAdd);
  // Only the kernel registers change; the first four are sent again as they were, and the target
  // still holds the first draw's sum.
  for (u32 i = 0; i < 16; ++i)
    for (u32 k = 0; k < 4; ++k) c[4 + i][k] = kernel[16 + i][k];
  device->SetPixelShaderConstants(0, &c[0][0], kAOOcclusionRegisters);
  RX3_DrawFullScreenQuad();
  // Without this the blur draws would add to their targets instead of replacing them.
  renderer->SetBlendPreset(0);

  // Two blur steps, B from A then A from B, the step doubling.
  AOTechnique(*device, *this, kAOTechBlur);
  renderer->BindTextureWithSampler(1, position, 1);
  const f32 blur[4] = {0.1f, 10.0f, 0.0f, 0.0f};
  device->SetPixelShaderConstants(0, blur, 1);
  // Each pass reads the target the other one writes, so no texture is source and destination at
  // once. Two passes leave the final blur in a, which frees b for the edge mask.
  RX3_Texture* const into[2] = {b, a};
  RX3_Texture* const from[2] = {a, b};
  f32 step = 1.5f;
  for (u32 pass = 0; pass < 2; ++pass, step *= 2.0f) {
    AOTarget(*renderer, into[pass]);
    renderer->BindTextureWithSampler(0, from[pass], 1);
    // At a quarter width of 480 the step is 1.5 / 480 = 0.003125 in the first pass and 0.00625 in
    // the second.
    const f32 v[4] = {step / fw, step / fh, 0.5f / fw, 0.5f / fh};
    device->SetVertexShaderConstants(0, v, 1);
    RX3_DrawFullScreenQuad();
  }

  // B marks the pixels to re-filter.
  AOTarget(*renderer, b);
  AOTechnique(*device, *this, kAOTechEdge);
  renderer->BindTextureWithSampler(0, a, 0);
  const f32 edge[4] = {1.0f / fw, 1.0f / fh, 0.5f / fw, 0.5f / fh};
  device->SetVertexShaderConstants(0, edge, 1);
  RX3_DrawFullScreenQuad();
  renderer->PopContextToReapply();

  // Full size on the scene's depth-stencil target (not cleared).
  if (RX3_RenderContext* context = renderer->PushContext()) {
    context->SetColorTarget(0, m_OcclusionResult, 0, 0);
    context->SetDepthTarget(sceneDepth);
  }
  renderer->ApplyContext();
  // The upsampled term; stencil bit 1 cleared over the screen.
  renderer->SetDepthStencilPreset(0, 6);
  AOTechnique(*device, *this, kAOTechCopy);
  renderer->BindTextureWithSampler(0, a, 1);
  RX3_DrawFullScreenQuad();
  // Bit 1 set where the edge mask keeps the pixel.
  AOTechnique(*device, *this, kAOTechStencil);
  renderer->SetDepthStencilPreset(0, 8);
  // The colour target already holds the upsampled term, which this mask draw must leave alone.
  renderer->SetBlendPreset(kAOBlendNoColour);
  renderer->BindTextureWithSampler(0, b, 1);
  RX3_DrawFullScreenQuad();
  renderer->SetBlendPreset(0);
  // Lit geometry on an edge (stencil bits 0 and 1) is blurred again at full size.
  const f32 upsample[4] = {0.75f / fw, 0.75f / fh, 0.5f / W, 0.5f / H};
  device->SetVertexShaderConstants(0, upsample, 1);
  renderer->SetDepthStencilPreset(0, 10);
  AOTechnique(*device, *this, kAOTechBlur);
  BindNormalTexture(0);
  renderer->BindTextureWithSampler(0, a, 1);
  RX3_DrawFullScreenQuad();
  renderer->PopContextToReapply();
  renderer->SetDepthStencilPreset(0, 0);

  // The working targets end here; m_OcclusionResult stays held for ApplyAmbientOcclusion.
  pool->Release(&a);
  pool->Release(&b);
  pool->Release(&position);
}

void RX3_DeferredPipeline::ApplyAmbientOcclusion() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  // Only a result this pass computed is applied (none in project 1, where the compute does
  // not run).
  if (!device || !m_OcclusionResult) return;
  renderer->SetDepthStencilPreset(0, 0);
  f32 c[2][4] = {};
  mth::ColorFromPacked(c[0], renderer->GetAmbientColor());
  // The two weights sum to one: 0.25 is sent as 0.25 and 0.75.
  c[1][0] = m_LightingFloat;
  c[1][1] = 1.0f - m_LightingFloat;
  device->SetPixelShaderConstants(0, &c[0][0], 2);
  AOTechnique(*device, *this, kAOTechApply);
  renderer->BindTextureWithSampler(0, m_OcclusionResult, 0);
  renderer->SetBlendPreset(kAOBlendMultiply);
  RX3_DrawFullScreenQuad();
  if (RX3_RenderTargetPool* pool = renderer->GetRenderTargetPool()) pool->Release(&m_OcclusionResult);
  // Cleared so that a second apply returns early and the next compute does not release the same
  // target again.
  m_OcclusionResult = nullptr;
  renderer->ResetRasterStates(kAOBlendAdd, 0, 0);
}
