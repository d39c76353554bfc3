// The cast-contact joint (kind 6): the swept stage turns each hit of a moving body's
// cast into one of these for one step. Its records come from the cast-contact pool
// (block pool 4 under its lock: a free list, then the current block, new blocks from
// the library allocator; the pool counts the records in use), shared by all worlds.
#pragma once

#include <cstddef>

#include "keel/core/types.h"
#include "motion/joints/constraint.h"
#include "motion/runtime/math.h"

namespace Motion {

class CastContactJoint final : public Constraint {
 public:
  static constexpr u32 kKind = JointKind::kCastContact;
  static constexpr u32 kPool = 4;

  // A joint between the caster and the body it hit, from the hit point, the hit normal
  // and the separation (all world space): with the caster stored first the normal is
  // -normal, the point on A point + normal separation and the point on B the point;
  // otherwise the joint is reversed, the normal kept and the two points swapped. Both
  // points are stored in their body's local frame. Null when the pool has no record.
  static CastContactJoint* Create(Body* caster, Body* hit, const Vector4& point, const Vector4& normal,
                                  f32 separation);
  static void* operator new(std::size_t, void* place) noexcept { return place; }
  // The record goes back onto the pool's free list under the pool's lock.
  static void operator delete(void* storage) noexcept;

  // These joints live one step and are never copied: null.
  Constraint* Clone(Body*, Body*) const override { return nullptr; }
  u32 GetKind() const override { return kKind; }
  const void* GetDescriptor() const override { return &pivotA; }

  Vector4 pivotA;  // local to the stored first body
  Vector4 pivotB;  // local to the stored second body
  Vector4 normal;  // world space

 private:
  CastContactJoint(Body* caster, Body* hit, const Vector4& point, const Vector4& hitNormal, f32 separation);
};

}  // namespace Motion
