/*
 * Holds what the post effects share. The constructor publishes the chain process-wide, and Chain()
 * reads it back from there. DrawPass draws one rectangle with the chain's main technique.
 * PushTarget leaves its context pushed, so the caller pops it once its draws are done.
 */
#include "contrib/rx3/sources/postprocess/rx3_posteffect.h"

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/postprocess/rx3_postprocesschain.h"
#include "engine/grd/grd_device.h"

RX3_PostEffect::RX3_PostEffect(RX3_PostProcessChain* chain) { RX3_SetPostProcessChain(chain); }

RX3_PostEffect::~RX3_PostEffect() = default;

RX3_PostProcessChain& RX3_PostEffect::Chain() { return *RX3_GetPostProcessChain(); }

bool RX3_PostEffect::IsEnabled(const RX3_PostProcessParams&) const { return true; }

void RX3_PostEffect::DrawPass(u32, const RX3_Rect& rectangle, GRD_DefineMask vertexMask, GRD_DefineMask pixelMask) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  if (!device) return;
  renderer->SetDepthStencilPreset(0, 0);
  const RX3_PostProcessChain& chain = Chain();
  GRD_ShaderKey key;
  key.Set(chain.GetMainEffect(), chain.GetMainTechnique(), vertexMask.low, vertexMask.high, pixelMask.low,
          pixelMask.high, 0);
  device->BindShaderKey(key);
  RX3_DrawRectQuad(rectangle);
}

void RX3_PostEffect::PushTarget(RX3_Texture* target, const TargetRect* rect) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (RX3_RenderContext* context = renderer->PushContext()) {
    context->SetColorTarget(0, target, 0, 0);
    // The sides are unsigned, so a right side smaller than the left would wrap to a huge width. It
    // gives 0 instead: left 10 and right 4 give width 0.
    if (rect)
      context->SetViewport(rect->left, rect->top, rect->right > rect->left ? rect->right - rect->left : 0,
                           rect->bottom > rect->top ? rect->bottom - rect->top : 0, 0.0f, 1.0f);
  }
  renderer->ApplyContext();
}
