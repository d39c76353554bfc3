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

  // dst = src, field by field.
  static void Copy(ObjectTransform& dst, const ObjectTransform& src) { dst = src; }

  // Object-model operations on the scale.
  void ClearScale();
  void SetScaleMatrix(const mth::Matrix44& scale);
  void GetScaleMatrix(mth::Matrix44& out) const;
  // Scales the rotation's rows by the vector's components (the 3x3 part only) and flags the
  // record scaled; a scale within 1e-4 of 1 on every axis drops any scale instead.
  void SetScale(const mth::Vector3& scale);

  // Setters from matrices.
  void SetFromRigidMatrix(const mth::Matrix44& m);
  void SetFromMatrix(const mth::Matrix44& m);
  void SetFromMatrixAxisScale(const mth::Matrix44& m);
  void SetRotationFromAxesYZ(const mth::Vector3& yDir, const mth::Vector3& zDir);
  // Replaces the rotation with the 3x3 part of r; a scaled record keeps its scale.
  void SetRotation(const mth::Matrix44& r) { StoreRotation(r); }
  void PointAxisAt(const mth::Vector3& target, u32 axisKind);
  void Orthonormalize(f32 tolerance);

  // Matrices built from the record.
  mth::Matrix44& ToMatrix(mth::Matrix44& out) const;
  mth::Matrix44& ToUnscaledMatrix(mth::Matrix44& out) const;
  // out = v x the inverse of the 3x3 part: the rotation transposed when not scaled, the general
  // inverse when scaled (a singular matrix gives the identity). out may be v.
  void InverseTransformVector(mth::Vector3& out, const mth::Vector3& v) const;
  // A world direction taken into the record's own axes: the same inverse.
  void ToLocalDirection(mth::Vector3& dst, const mth::Vector3& src) const { InverseTransformVector(dst, src); }
  // out = point x the 3x3 part (scale included) + position; out may be point.
  void TransformPoint(mth::Vector3& out, const mth::Vector3& point) const {
    out = mth::TransformVector(point, world) + position;
  }
  // The same as a free form: out = point x the 3x3 part of t's matrix + t's position.
  static void TransformPoint(mth::Vector3& out, const ObjectTransform& t, const mth::Vector3& point) {
    t.TransformPoint(out, point);
  }
  // v = v x the 3x3 part (scale included): a direction carried by the record.
  void TransformVectorInPlace(mth::Vector3& v) const { v = mth::TransformVector(v, world); }
  // out = v x the 3x3 part of t's matrix (row vector, no translation); out may be v.
  static void TransformVector(mth::Vector3& out, const ObjectTransform& t, const mth::Vector3& v) {
    out = mth::TransformVector(v, t.world);
  }
  // v = v x the 3x3 part of a plain matrix, or of a record's matrix (the record starts with it).
  static void TransformVectorInPlace(mth::Vector3& v, const mth::Matrix44& m) { v = mth::TransformVector(v, m); }
  static void TransformVectorInPlace(mth::Vector3& v, const ObjectTransform& t) { t.TransformVectorInPlace(v); }

  static bool NearlyEqual(const ObjectTransform& a, const ObjectTransform& b, f32 tolerance);
  bool HasUniformScale() const;
  // The uniform scale of the record: the length of the first row of its matrix (1 when not scaled).
  f32 GetUniformScale() const;

  // out = a then b: matrices and rotations multiplied, position = pa x Mb + pb, flags ORed.
  // out may be a or b.
  static void Mul(ObjectTransform& out, const ObjectTransform& a, const ObjectTransform& b);
  // The inverse: rotation transposed, matrix inverted (a general 3x3 inverse when scaled),
  // position = -p x inverse matrix. out may be t.
  static void Invert(ObjectTransform& out, const ObjectTransform& t);

 private:
  // Stores a rotation while keeping the current scale.
  void StoreRotation(const mth::Matrix44& r);
};

// System flag: an attached system turns with its owner.
constexpr u32 kSystemFollowsOwnerRotation = 0x100;

// The world transform of a system (a particle system and the like) attached to an owner: with
// kSystemFollowsOwnerRotation in systemFlags, local followed by owner; otherwise local's own orientation and
// flags, placed at local.position x owner's 3x3 + owner.position. world may be local or owner.
void ComposeSystemTransform(ObjectTransform& world, const ObjectTransform& local, const ObjectTransform& owner,
                            u32 systemFlags);

// The object model's name for the same record.
using ObjectMatrix = ObjectTransform;

namespace mth {
struct Bounds;
}

// The world axis-aligned box of a local box placed by an object's record at the given scale: the local
// corners are scaled, rotated by the record's rotation and moved to its position. world.center is the
// placed centre of the local box. world may be local.
void TransformLocalBox(const mth::Bounds& local, mth::Bounds& world, const ObjectTransform& block, f32 scale);
