#include "wisp/port/renderdevice.h"

#include "wisp/core/colortransform.h"
#include "wisp/port/hostrender.h"
#include "wisp/port/moviehost.h"
#include "wisp/wisprenderhost.h"

namespace Wisp {

void RenderDevice::BeginMaskDefinition() { HostApi::BeginMask(m_Host); }

void RenderDevice::NextMaskLevel() { HostApi::ApplyMask(m_Host); }

void RenderDevice::EndMaskDefinition() { HostApi::EndMask(m_Host); }

// The host's EndMask put its mask test in force: masking on only draws what is pending
// unmasked first.
void RenderDevice::BeginMasking() { HostApi::FlushBatch(m_Host); }

// The host pops its mask (ClearMaskState), then the mask state goes (RestoreMaskState: the
// engine's renderer turns the stencil test off there), so what follows draws unmasked.
void RenderDevice::EndMasking() {
  HostApi::FlushBatch(m_Host);
  HostApi::ClearMaskState(m_Host);
  HostApi::RestoreMaskState(m_Host);
}

void RenderDevice::DrawPending() { HostApi::FlushBatch(m_Host); }

void RenderDevice::SetFillTexture(const Fill* fill, const u8 (&)[3]) { HostApi::SetFillTexture(m_Host, fill); }

void RenderDevice::SetSmoothing(u8 value) { HostApi::SetStateFlag(m_Host, value); }

void RenderDevice::SetTextureList(const Bitmap* const* list, u32 count) {
  m_TextureListEmpty = !list || count == 0;
  HostApi::SetBitmapTexture(m_Host, m_TextureListEmpty ? nullptr : list[0], 1, false, !m_TextureListEmpty);
}

void RenderDevice::SetBlendAndTransform(const ColorTransform& transform, u8 blend) {
  HostApi::SetColorTransform(m_Host, transform, blend);
}

void RenderDevice::SetFiltering(u8 value) { HostApi::SetBlendMode(m_Host, value, value); }

void RenderDevice::SetConstantColor(u8 red, u8 green, u8 blue, u8 alpha) {
  HostApi::SetConstantColor(m_Host, red, green, blue, alpha);
}

mth::Matrix44 RenderDevice::GetHostMatrix() const {
  mth::Matrix44 out;
  const MatrixStacks* stacks = m_Host->Renderer().GetMatrixStacks();
  if (!stacks) return out.SetIdentity();
  out.TransposeFrom(stacks->transform.Top());
  return out;
}

}  // namespace Wisp
