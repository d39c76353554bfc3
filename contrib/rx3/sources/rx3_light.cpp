/*
 * Sets up lights, derives their luminance and environment box matrix, and serves property records
 * that read their values. The parameter accessors share one lookup that picks the light or its
 * template and gives none when that light's type has no parameter block, in which case they answer
 * 0. HandleProperty maps a record's id to such an accessor, checks that the value fits, and passes
 * what it does not handle to the base class.
 */
#include "contrib/rx3/sources/rx3_light.h"

#include <cmath>

#include <cstring>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "engine/base/math/transform.h"

RX3_Light RX3_GlobalLight;

RX3_Light::RX3_Light() : m_Color(0xFFFFFFFFu), m_Intensity(1.0f), m_Alive(true) {
  WorldMatrix().SetIdentity();
  SetObjectClass(kObjectClassLight);
}

RX3_Light::~RX3_Light() { m_Alive = false; }

void RX3_Light::SetTransform(const ObjectTransform& transform) { transform.ToMatrix(WorldMatrix()); }

f32 RX3_Light::GetLuminance() const {
  const f32 r = static_cast<f32>((m_Color >> 16) & 0xFFu) / 255.0f;
  const f32 g = static_cast<f32>((m_Color >> 8) & 0xFFu) / 255.0f;
  const f32 b = static_cast<f32>(m_Color & 0xFFu) / 255.0f;
  // The magnitude of the intensity counts, so a negative light is as strong as a positive one:
  // white at -0.5 gives 0.5.
  return (0.299f * r + 0.587f * g + 0.114f * b) * std::fabs(m_Intensity);
}

void RX3_Light::GetEnvironmentBoxMatrix(mth::Matrix44& out) const {
  const mth::Matrix44& world = GetWorldMatrix();
  out = world;
  // The box is enlarged by 5 percent, so an extent of 10 scales its axis row by 10.5. The
  // translation row is left unscaled.
  const f32 scale[3] = {1.05f * m_Far.x, 1.05f * m_Far.y, 1.05f * m_Far.z};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) out.m[r][c] = world.m[r][c] * scale[r];
  out.SetRow(3, world.GetRow(3), 1.0f);
}

namespace {

// The light whose values an accessor reads: the template when the switch's low byte is set.
const RX3_Light* LightSource(const RX3_Light* light, u32 fromTemplate) {
  // Only the low byte decides, so 0x100 still reads the light itself. The template may be null,
  // and callers have to check for it.
  return (fromTemplate & 0xFFu) ? light->GetLightTemplate() : light;
}

// The light whose parameter block an accessor reads, or none.
const RX3_Light* LightBlockSource(const RX3_Light* light, u32 fromTemplate) {
  const RX3_Light* source = LightSource(light, fromTemplate);
  return source && RX3_Light::HasParameterBlock(source->GetType()) ? source : nullptr;
}

}  // namespace

f32 RX3_Light::GetSpotLittleAlpha(u32 fromTemplate) const {
  const RX3_Light* source = LightBlockSource(this, fromTemplate);
  if (!source) return 0.0f;
  // A box light answers with its shaft intensity here, which is why HandleProperty routes the box
  // intensity ids to this accessor as well.
  return source->m_Type == kTypeBox ? source->m_Shaft.intensity : source->m_InnerAngle;
}

f32 RX3_Light::GetSpotShaftScale(u32 fromTemplate) const {
  const RX3_Light* source = LightBlockSource(this, fromTemplate);
  return source ? source->m_Shaft.scale : 0.0f;
}

f32 RX3_Light::GetSpotShaftSpeed(u32 fromTemplate) const {
  const RX3_Light* source = LightBlockSource(this, fromTemplate);
  return source ? source->m_Shaft.speed : 0.0f;
}

f32 RX3_Light::GetSpotShaftIntensity(u32 fromTemplate) const {
  const RX3_Light* source = LightBlockSource(this, fromTemplate);
  return source ? source->m_Shaft.intensity : 0.0f;
}

f32 RX3_Light::GetBoxShaftScale(u32 fromTemplate) const {
  const RX3_Light* source = LightBlockSource(this, fromTemplate);
  return source ? source->m_Shaft.scale : 0.0f;
}

f32 RX3_Light::GetIntensity(u32 fromTemplate) const {
  const RX3_Light* source = LightSource(this, fromTemplate);
  return source ? source->m_Intensity : 0.0f;
}

u32 RX3_Light::HandleProperty(CommandRecord* record) {
  const auto* header = reinterpret_cast<const RX3_Renderer::CommandHeader*>(record);
  f32 (RX3_Light::*accessor)(u32) const = nullptr;
  switch (header->id) {
    case kPropIntensity: accessor = &RX3_Light::GetIntensity; break;
    case kPropLittleAlpha:
    case kPropBoxShaftIntensity:
    case kPropBoxShaftIntensity2: accessor = &RX3_Light::GetSpotLittleAlpha; break;
    case kPropSpotShaftScale: accessor = &RX3_Light::GetSpotShaftScale; break;
    case kPropSpotShaftSpeed: accessor = &RX3_Light::GetSpotShaftSpeed; break;
    case kPropSpotShaftIntensity: accessor = &RX3_Light::GetSpotShaftIntensity; break;
    case kPropBoxShaftScale:
    case kPropBoxShaftScale2: accessor = &RX3_Light::GetBoxShaftScale; break;
    default: break;
  }
  // Only reads are served here. Setting one of these ids falls through to the base class.
  if (accessor && header->kind == RX3_Renderer::kRecordGet) {
    // The value must start behind the header and fit in the record: at offset 16 the length has to
    // be at least 20. A record that fails is answered with 0 and left untouched.
    if (header->dataOffset < sizeof(RX3_Renderer::CommandHeader) || header->length < header->dataOffset + 4u) return 0;
    // Passing 0 reads the light's own value, never the template's.
    const f32 value = (this->*accessor)(0);
    std::memcpy(reinterpret_cast<u8*>(record) + header->dataOffset, &value, 4);
    return 1;
  }
  if (header->id != kPropProjectorLink ||
      (header->kind != RX3_Renderer::kRecordSet && header->kind != RX3_Renderer::kRecordGet))
    return RX3_Object::HandleProperty(record);
  if (header->dataOffset < sizeof(RX3_Renderer::CommandHeader) || header->length < header->dataOffset + 4u) return 0;
  u8* data = reinterpret_cast<u8*>(record) + header->dataOffset;
  u32 word = 0;
  if (header->kind == RX3_Renderer::kRecordSet) {
    std::memcpy(&word, data, 4);
    // Only the low byte is kept, so a word of 0x1FF stores 0xFF.
    m_ProjectorLink = static_cast<u8>(word);
    return 1;
  }
  word = GetProjectorLinkId(false);
  std::memcpy(data, &word, 4);
  return 1;
}
