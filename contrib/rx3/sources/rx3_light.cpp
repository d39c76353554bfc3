#include "contrib/rx3/sources/rx3_light.h"

#include <cmath>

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
