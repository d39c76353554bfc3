// The renderer's stencil marks of screen rectangles and volumes: the texture-projection
// pass confines each projector to the scene surface inside its box with them.
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_screenquads.h"
#include "engine/grd/grd_device.h"

// Matches the shader to the bound targets: m_CoreDefines[0] with two or more colour targets, an
// empty mask with fewer or without a device.
GRD_DefineMask RX3_Renderer::GetStencilTargetDefines() const {
  return m_Device && m_Device->GetCurrentTargetSet().colorCount >= 2 ? m_CoreDefines[0] : GRD_DefineMask();
}

bool RX3_Renderer::ClearsStencilOnPass() const {
  return m_StencilClearOnPass || (m_Device && m_Device->IsFeatureBit3());
}

void RX3_Renderer::PrepareStencilRect(const RX3_Rect& rect, bool restoreBlend) {
  if (!m_Device) return;
  SetDepthStencilPreset(0, 6);
  m_Device->BindShaderVariant(m_UtilsEffect, m_CoreTechniques[3], GRD_DefineMask(), GetStencilTargetDefines());
  SetBlendPreset(20);
  RX3_DrawRectQuad(rect);
  // Without restoreBlend, blend preset 20 stays set for the caller's next draws.
  if (restoreBlend) SetBlendPreset(0);
}

void RX3_Renderer::MarkVolumeStencil(RX3_geometric* volume, const mth::Matrix44& world, bool withTechnique) {
  if (!m_Device || !volume) return;
  mth::Matrix44 worldView, toClip, transposed;
  // World, view and projection are multiplied in that order, then transposed and uploaded as four
  // constants from register 4.
  worldView.Mul4x4(world, m_ViewMatrix);
  toClip.Mul4x4(worldView, m_ProjectionMatrix);
  transposed.TransposeFrom(toClip);
  m_Device->SetVertexShaderConstants(4, &transposed.m[0][0], 4);
  m_Device->SetCullMode(0);
  m_Device->SetWireframe(false);
  SetDepthStencilPreset(1, 7);
  // Without the technique the volume draws with the shader variant the caller has bound, which
  // must take its matrix from register 4.
  if (withTechnique)
    m_Device->BindShaderVariant(m_UtilsEffect, m_CoreTechniques[4], GRD_DefineMask(), GetStencilTargetDefines());
  SetBlendPreset(20);
  m_Device->SetAlphaTest(false);
  DrawLightVolume(volume);
}
