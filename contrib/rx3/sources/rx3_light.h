// A renderer light: a renderer object (class 1) with its type, light flags, colour,
// intensity and the extents of its shape, which the render lists file and order. The
// renderer keeps one global light block besides the lights of objects.
#pragma once

#include "contrib/rx3/sources/core/rx3_object.h"

struct ObjectTransform;

class RX3_Light : public RX3_Object {
 public:
  static constexpr u8 kObjectClassLight = 1;
  // Light-flag bit: the light casts shadows (it also sorts ahead of lights without it).
  static constexpr u32 kLightFlagShadows = 0x40;

  RX3_Light();
  ~RX3_Light() override;
  RX3_Light(const RX3_Light&) = delete;
  RX3_Light& operator=(const RX3_Light&) = delete;

  // Takes the world matrix of the object's transform (scale included) as the light's.
  void SetTransform(const ObjectTransform& transform);

  u32 GetColor() const { return m_Color; }
  f32 GetIntensity() const { return m_Intensity; }
  void SetColor(u32 color) { m_Color = color; }
  void SetIntensity(f32 intensity) { m_Intensity = intensity; }
  // The light's own flags word (not the object's).
  u32 GetLightFlags() const { return m_LightFlags; }
  void SetLightFlags(u32 flags) { m_LightFlags = flags; }
  // The extents vector of the light's shape; the light's volume is their product.
  const mth::Vector3& GetShapeExtents() const { return m_ShapeExtents; }
  void SetShapeExtents(const mth::Vector3& extents) { m_ShapeExtents = extents; }
  f32 GetVolume() const { return m_ShapeExtents.x * m_ShapeExtents.y * m_ShapeExtents.z; }
  // (0.299 r + 0.587 g + 0.114 b) of the colour (channels 0 to 1, ARGB) times |intensity|.
  f32 GetLuminance() const;
  // True between construction and destruction.
  bool IsAlive() const { return m_Alive; }

  // Light types the renderer tells apart.
  static constexpr u8 kTypeOmni = 0, kTypeSpot = 4, kTypeBox = 5, kTypeBoxEnvironment = 6,
                      kTypeInfiniteEnvironment = 8, kTypeSun = 9, kTypeProbeVolume = 12;
  u8 GetType() const { return m_Type; }
  void SetType(u8 type) { m_Type = type; }
  // The box of an environment light: its near and far corners in the light's frame.
  void SetEnvironmentBox(const mth::Vector3& nearCorner, const mth::Vector3& farCorner) {
    m_Near = nearCorner;
    m_Far = farCorner;
  }
  const mth::Vector3& GetFarCorner() const { return m_Far; }
  // The world matrix with rows 0, 1 and 2 scaled by 1.05 times the far corner's x, y and
  // z, and the light's position as translation.
  void GetEnvironmentBoxMatrix(mth::Matrix44& out) const;

 private:
  u32 m_Color;
  f32 m_Intensity;
  bool m_Alive;
  u8 m_Type = kTypeOmni;
  mth::Vector3 m_Near = {0.0f, 0.0f, 0.0f};
  mth::Vector3 m_Far = {0.0f, 0.0f, 0.0f};
  u32 m_LightFlags = 0;
  mth::Vector3 m_ShapeExtents = {0.0f, 0.0f, 0.0f};
};

// The global light block, built while statics are initialised.
extern RX3_Light RX3_GlobalLight;
