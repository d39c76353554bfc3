#include "contrib/rx3/sources/rx3_light.h"

#include "engine/base/math/transform.h"

RX3_Light RX3_GlobalLight;

RX3_Light::RX3_Light() : m_Color(0xFFFFFFFFu), m_Intensity(1.0f), m_Alive(true) { m_World.SetIdentity(); }

RX3_Light::~RX3_Light() { m_Alive = false; }

void RX3_Light::SetTransform(const ObjectTransform& transform) { transform.ToMatrix(m_World); }

void RX3_Light::GetEnvironmentBoxMatrix(mth::Matrix44& out) const {
  out = m_World;
  const f32 scale[3] = {1.05f * m_Far.x, 1.05f * m_Far.y, 1.05f * m_Far.z};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) out.m[r][c] = m_World.m[r][c] * scale[r];
  out.SetRow(3, m_World.GetRow(3), 1.0f);
}
