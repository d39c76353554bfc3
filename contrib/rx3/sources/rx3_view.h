// A renderer view: the camera matrix (view to world, row vectors) with its cached
// world-to-view inverse, kept up to date by SetMatrix, the projection kind, the field
// of view and the aspect ratio (width / height).
#pragma once

#include "engine/base/math/matrix.h"

class RX3_View {
 public:
  static constexpr u32 kPerspective = 0x1;

  // Identity camera, perspective projection, the settings' default field of view, aspect 1.
  RX3_View();

  // Stores the camera matrix (rotation orthonormal) and recomputes the cached inverse.
  void SetMatrix(const mth::Matrix44& matrix);
  // Perspective projection when true, orthographic otherwise.
  void SetPerspective(bool perspective);

  const mth::Matrix44& GetMatrix() const { return m_Matrix; }
  const mth::Matrix44& GetInverse() const { return m_Inverse; }
  bool IsPerspective() const { return (m_Flags & kPerspective) != 0; }
  // Radians.
  f32 GetFieldOfView() const { return m_FieldOfView; }
  void SetFieldOfView(f32 radians) { m_FieldOfView = radians; }
  // The field of view as the caller asked for it, before any clamping (radians).
  f32 GetRawFieldOfView() const { return m_RawFieldOfView; }
  void SetRawFieldOfView(f32 radians) { m_RawFieldOfView = radians; }
  f32 GetAspect() const { return m_Aspect; }
  void SetAspect(f32 aspect) { m_Aspect = aspect; }

 private:
  mth::Matrix44 m_Matrix;
  mth::Matrix44 m_Inverse;
  u32 m_Flags;
  f32 m_FieldOfView;
  f32 m_RawFieldOfView = 0.0f;
  f32 m_Aspect;
};
