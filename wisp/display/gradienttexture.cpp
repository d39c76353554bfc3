#include "wisp/display/gradienttexture.h"

namespace Wisp {

GradientTexture::GradientTexture(GradientCache* gradients, RenderCache* cache, void* renderContext,
                                 const GradientFillStyle* style)
    : RenderCacheEntry(cache, 2), m_Gradients(gradients), m_RenderContext(renderContext) {
  if (!gradients || !style) return;
  m_Type = style->type;
  // A style may say it has more stops than an entry holds: the first 16 are kept.
  const u32 count = style->stops ? (style->stopCount < kMaxStops ? style->stopCount : kMaxStops) : 0;
  m_StopCount = static_cast<u8>(count);
  for (u32 i = 0; i < count; ++i) {
    m_Ratios[i] = style->stops[i].ratio;
    for (u32 k = 0; k < 4; ++k) m_Colors[i][k] = style->stops[i].color[k];
  }
}

GradientTexture::~GradientTexture() {
  if (m_Texture) HostApi::ReleaseBitmapResource(m_RenderContext, m_Texture);
  m_Texture = nullptr;
  UnlinkGradient();
}

void GradientTexture::Describe(GradientDescription& out) const {
  out = GradientDescription{};
  for (u32 i = 0; i < kMaxStops; ++i) {
    out.ratios[i] = m_Ratios[i];
    for (u32 k = 0; k < 4; ++k) out.colors[i][k] = m_Colors[i][k];
  }
  out.stopCount = m_StopCount;
  out.kind = m_Type == kLinear ? 0 : m_Type == kRadial ? 1 : m_Type == kFocalRadial ? 2 : 3;
}

bool GradientTexture::Create() {
  GradientDescription description;
  Describe(description);
  m_Texture = HostApi::GetGradientTexture(m_RenderContext, description);
  if (m_Gradients && !m_PreviousGradient && m_Gradients->head != this) {
    m_NextGradient = m_Gradients->head;
    if (m_NextGradient) m_NextGradient->m_PreviousGradient = this;
    m_Gradients->head = this;
  }
  return true;
}

void GradientTexture::ReleaseResource() {
  if (m_Texture) HostApi::ReleaseBitmapResource(m_RenderContext, m_Texture);
  m_Texture = nullptr;
  UnlinkGradient();
}

void GradientTexture::UnlinkGradient() {
  if (!m_Gradients) return;
  if (m_PreviousGradient)
    m_PreviousGradient->m_NextGradient = m_NextGradient;
  else if (m_Gradients->head == this)
    m_Gradients->head = m_NextGradient;
  if (m_NextGradient) m_NextGradient->m_PreviousGradient = m_PreviousGradient;
  m_PreviousGradient = m_NextGradient = nullptr;
}

}  // namespace Wisp
