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
  return (0.299f * r + 0.587f * g + 0.114f * b) * std::fabs(m_Intensity);
}

void RX3_Light::GetEnvironmentBoxMatrix(mth::Matrix44& out) const {
  const mth::Matrix44& world = GetWorldMatrix();
  out = world;
  const f32 scale[3] = {1.05f * m_Far.x, 1.05f * m_Far.y, 1.05f * m_Far.z};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) out.m[r][c] = world.m[r][c] * scale[r];
  out.SetRow(3, world.GetRow(3), 1.0f);
}

u32 RX3_Light::HandleProperty(CommandRecord* record) {
  const auto* header = reinterpret_cast<const RX3_Renderer::CommandHeader*>(record);
  if (header->id != kPropProjectorLink ||
      (header->kind != RX3_Renderer::kRecordSet && header->kind != RX3_Renderer::kRecordGet))
    return RX3_Object::HandleProperty(record);
  if (header->dataOffset < sizeof(RX3_Renderer::CommandHeader) || header->length < header->dataOffset + 4u) return 0;
  u8* data = reinterpret_cast<u8*>(record) + header->dataOffset;
  u32 word = 0;
  if (header->kind == RX3_Renderer::kRecordSet) {
    std::memcpy(&word, data, 4);
    m_ProjectorLink = static_cast<u8>(word);
    return 1;
  }
  word = GetProjectorLinkId(false);
  std::memcpy(data, &word, 4);
  return 1;
}
