/*
 * Turns gradient fills into host textures and reuses them between draws. Applying a fill unpacks
 * its stops into a key and searches the gradient cache's linked list for an entry with the same
 * type and stops. On a miss a new entry asks the host for a texture, links itself at the list's
 * head and joins the render cache. The texture then goes into the draw state, with a texture
 * matrix when asked for. Releasing an entry unlinks it, so later searches no longer find it.
 */
#include "wisp/display/gradienttexture.h"

#include "wisp/core/shapereader.h"
#include "wisp/display/rendercontext.h"
#include "wisp/port/hostgradient.h"
#include "wisp/port/hostrender.h"
#include "wisp/render/drawstate.h"
#include "wisp/render/spanrenderer.h"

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

// Runs here because the base destructor can no longer reach this override; after an earlier
// release it finds only null pointers and does nothing.
GradientTexture::~GradientTexture() { GradientTexture::ReleaseResource(); }

// The count is clamped as in the constructor, so a style with 20 stops still matches the entry
// that kept its first 16.
bool GradientTexture::Matches(const GradientFillStyle& style) const {
  const u32 count = style.stops ? (style.stopCount < kMaxStops ? style.stopCount : kMaxStops) : 0;
  if (style.type != m_Type || count != m_StopCount) return false;
  for (u32 i = 0; i < count; ++i) {
    if (style.stops[i].ratio != m_Ratios[i]) return false;
    for (u32 k = 0; k < 4; ++k)
      if (style.stops[i].color[k] != m_Colors[i][k]) return false;
  }
  return true;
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

// True even when the host gave no texture, so callers must test Texture().
bool GradientTexture::Create() {
  GradientDescription description;
  Describe(description);
  if (m_Host) {
    m_HostTexture = HostApi::GetGradientTexture(m_Host, description, this);
    m_Texture = m_HostTexture ? m_HostTexture->Texture() : nullptr;
  } else {
    m_Texture = HostApi::GetGradientTexture(m_RenderContext, description);
  }
  m_Fill.gradient = m_HostTexture ? m_HostTexture->Texture() : nullptr;
  // An entry that has a previous neighbour or is the head is already linked; linking it again
  // would corrupt the list.
  if (m_Gradients && !m_PreviousGradient && m_Gradients->head != this) {
    m_NextGradient = m_Gradients->head;
    if (m_NextGradient) m_NextGradient->m_PreviousGradient = this;
    m_Gradients->head = this;
  }
  return true;
}

void GradientTexture::ReleaseResource() {
  // With a movie host m_Texture is only borrowed from m_HostTexture, so just one of the two is
  // given back, to the side it came from.
  if (m_HostTexture)
    HostApi::ReleaseBitmapResource(m_Host, m_HostTexture);
  else if (m_Texture)
    HostApi::ReleaseBitmapResource(m_RenderContext, m_Texture);
  m_HostTexture = nullptr;
  m_Texture = nullptr;
  m_Fill.gradient = nullptr;
  UnlinkGradient();
}

// For an entry that was never linked both neighbours are null and the head is another, so nothing
// changes.
void GradientTexture::UnlinkGradient() {
  if (!m_Gradients) return;
  if (m_PreviousGradient)
    m_PreviousGradient->m_NextGradient = m_NextGradient;
  else if (m_Gradients->head == this)
    m_Gradients->head = m_NextGradient;
  if (m_NextGradient) m_NextGradient->m_PreviousGradient = m_PreviousGradient;
  m_PreviousGradient = m_NextGradient = nullptr;
}

// ---- the gradient cache's host textures ----

bool GradientCache::Apply(const StyleRecord& style, bool withMatrix, const RenderContext& context) {
  RenderNodeManager* nodes = context.nodes;
  if (!nodes) return false;
  const GradientFillRecord& gradient = style.gradient;
  GradientStop stops[kMaxGradientStops];
  const u32 count = gradient.count < 15 ? gradient.count : 15;
  for (u32 i = 0; i < count; ++i) {
    stops[i].ratio = gradient.ratios[i];
    // Lowest byte first: 0x80332211 gives 0x11, 0x22, 0x33, 0x80.
    for (u32 k = 0; k < 4; ++k) stops[i].color[k] = static_cast<u8>(gradient.colours[i] >> (8 * k));
  }
  const GradientFillStyle key{style.fillType, count, stops};
  GradientTexture* texture = head;
  while (texture && !texture->Matches(key)) texture = texture->NextGradient();
  if (texture) {
    texture->Lock();
  } else {
    texture = new (nodes->cache.Owner()) GradientTexture(this, &nodes->cache, nullptr, &key);
    // Must precede Create, which picks the host call by m_Host.
    texture->SetHost(context.host);
    texture->Create();
    ++texturesAsked;
    if (!texture->Texture()) {
      // No texture to draw with: nothing is kept, the next draw asks again.
      ++texturesFailed;
      // Create has already linked the entry; its destructor takes it out of the list again.
      delete texture;
      return false;
    }
    texture->deleteOnEvict = 1;
    nodes->cache.Add(texture);
  }
  DrawState& state = nodes->drawState;
  Core::SetDrawTexture(&state, texture->HostFill(), 0);
  if (state.filtering != 1) {
    state.filtering = 1;
    state.dirty |= DrawState::kDirtyFiltering;
  }
  // The texture's own colours are drawn: the constant colour only carries the transform.
  state.SetBaseColor(0xFFFFFFFF);
  if (withMatrix && context.host) {
    // Shape twips to texture coordinates: the gradient square of +-16384 twips onto 0 .. 1.
    Matrix inverse;
    Matrix::Invert(gradient.matrix, inverse);
    // The inverse's 16.16 scale is divided by 65536, then by the square's width of 32768. With an
    // identity matrix, x = -16384 gives -0.5 + 0.5 = 0 and x = 16384 gives 1.
    constexpr f32 kLinear = 1.0f / 65536.0f / 32768.0f;
    HostApi::SelectMatrixStack(context.host, 1);
    HostApi::LoadMatrix(context.host, inverse.a * kLinear, inverse.b * kLinear, inverse.c * kLinear,
                        inverse.d * kLinear, inverse.tx / 32768.0f + 0.5f, inverse.ty / 32768.0f + 0.5f);
    // Selects stack 0 again, so matrices loaded later do not land on the texture stack.
    HostApi::SelectMatrixStack(context.host, 0);
  }
  return true;
}

// Counterpart of the Lock in Apply; entries that are not locked are skipped.
void GradientCache::ReleaseTextures() {
  for (GradientTexture* texture = head; texture; texture = texture->NextGradient())
    if (texture->IsLocked()) texture->Release();
}

}  // namespace Wisp
