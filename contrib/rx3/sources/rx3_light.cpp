#include "contrib/rx3/sources/rx3_light.h"

#include "engine/base/math/transform.h"

RX3_Light RX3_GlobalLight;

RX3_Light::RX3_Light() : m_Color(0xFFFFFFFFu), m_Intensity(1.0f), m_Alive(true) { m_World.SetIdentity(); }

RX3_Light::~RX3_Light() { m_Alive = false; }

void RX3_Light::SetTransform(const ObjectTransform& transform) { transform.ToMatrix(m_World); }
