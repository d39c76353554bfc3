// A renderer light as the object model sees it: its render transform, colour and
// intensity. The renderer keeps one global light block besides the lights of objects.
#pragma once

#include "engine/base/math/matrix.h"

struct ObjectTransform;

class RX3_Light {
 public:
  RX3_Light();
  ~RX3_Light();
  RX3_Light(const RX3_Light&) = delete;
  RX3_Light& operator=(const RX3_Light&) = delete;

  // Takes the world matrix of the object's transform (scale included) as the light's.
  void SetTransform(const ObjectTransform& transform);

  const mth::Matrix44& GetWorldMatrix() const { return m_World; }
  u32 GetColor() const { return m_Color; }
  f32 GetIntensity() const { return m_Intensity; }
  void SetColor(u32 color) { m_Color = color; }
  void SetIntensity(f32 intensity) { m_Intensity = intensity; }
  // True between construction and destruction.
  bool IsAlive() const { return m_Alive; }

 private:
  mth::Matrix44 m_World;
  u32 m_Color;
  f32 m_Intensity;
  bool m_Alive;
};

// The global light block, built while statics are initialised.
extern RX3_Light RX3_GlobalLight;
