// A collider's motion over one step, for the swept collision kernels: the turn from its
// previous to its current transform as one rotation about a fixed axis plus a straight
// translation, the transforms at the fractions k / 32 (k = 0 to 32) made on demand and
// kept, and the path of a particle mapped into the moving collider's frame, refined on
// that grid wherever it changes too much between two fractions.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/math.h"

namespace Motion {

class ColliderMotion {
 public:
  static constexpr u32 kSlots = 33;
  static constexpr u32 kLastSlot = 32;

  // The rotation rows are orthonormal within 1e-3 (unit rows, pairwise perpendicular).
  static bool IsRigid(const Matrix33& rotation);

  // Slot 0 = previous, slot 32 = current (fourth lanes cleared), the axis and angle of
  // the relative turn (angle in (-pi, pi]) and the translation change in the previous
  // transform's axes. False, with the collider held still at the current transform, when
  // a rotation is not rigid: no axis is made from it.
  bool Init(const Transform& previous, const Transform& current);
  // Slot k (at most 32), made first when it is not yet valid.
  const Transform& Frame(u32 k);
  // The path from world point p0 (previous step) to p1 (current step) in the collider's
  // frame: the start point, then the displacements to each following point; answers the
  // number of entries (at most 33, never more than capacity).
  u32 LocalPath(const Vector4& p0, const Vector4& p1, const Vector4& tolerance, Vector4* out, u32 capacity);

  f32 m_Axis[3] = {1.0f, 0.0f, 0.0f};
  f32 m_Angle = 0.0f;
  Vector4 m_Delta{};
  Transform m_Slots[kSlots];
  u8 m_Valid[kSlots] = {};
  u32 m_ValidCount = 0;

 private:
  struct PathPoint {
    Vector4 world;
    Vector4 local;
    u32 slot;
  };
  bool Exceeds(const Vector4& a, const Vector4& b) const;
  u32 Subdivide(const PathPoint& a, const PathPoint& b, u32 index);
  void Local(const Vector4& world, u32 slot, Vector4* out);

  Vector4 m_Tolerance{};
  Vector4* m_Out = nullptr;
  u32 m_Capacity = 0;
};

}  // namespace Motion
