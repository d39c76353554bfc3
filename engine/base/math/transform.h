// The placement record of a world object and its conversions to and from plain matrices.
#pragma once

#include "engine/base/math/matrix.h"

struct ObjectTransform {
  static constexpr u32 kScaled = 0x1;  // the world matrix carries a scale

  mth::Matrix44 world;     // 3x3: scale x rotation when scaled, else the rotation
  mth::Matrix44 rotation;  // orthonormal, zero translation, column 3 = (0, 0, 0, 1)
  mth::Vector3 position;
  u32 flags;

  bool IsScaled() const { return (flags & kScaled) != 0; }

  // Object-model operations on the scale.
  void ClearScale();
  void SetScaleMatrix(const mth::Matrix44& scale);
  void GetScaleMatrix(mth::Matrix44& out) const;

  // Setters from matrices.
  void SetFromRigidMatrix(const mth::Matrix44& m);
  void SetFromMatrix(const mth::Matrix44& m);
  void SetFromMatrixAxisScale(const mth::Matrix44& m);
  void SetRotationFromAxesYZ(const mth::Vector3& yDir, const mth::Vector3& zDir);
  void PointAxisAt(const mth::Vector3& target, u32 axisKind);
  void Orthonormalize(f32 tolerance);

  // Matrices built from the record.
  mth::Matrix44& ToMatrix(mth::Matrix44& out) const;
  mth::Matrix44& ToUnscaledMatrix(mth::Matrix44& out) const;
  void InverseTransformVector(mth::Vector3& out, const mth::Vector3& v) const;

  static bool NearlyEqual(const ObjectTransform& a, const ObjectTransform& b, f32 tolerance);
  bool HasUniformScale() const;

 private:
  // Stores a rotation while keeping the current scale.
  void StoreRotation(const mth::Matrix44& r);
};

// The object model's name for the same record.
using ObjectMatrix = ObjectTransform;
