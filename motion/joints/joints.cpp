/*
 * Builds, clones and creates the joints of each kind. A constructor lets the Constraint base
 * settle the stored body order first, then lays its own A/B data out to match, exchanging the
 * halves when the base marked the joint reversed. The Clone methods here go back through those
 * same constructors. CreateDefaultJoint makes a joint without bodies, which ReadJoint then fills
 * from a stream. A custom joint gets its rows from a callback, and a cast-contact joint lives in a
 * block pool.
 */
#include "motion/joints/joints.h"

#include "motion/joints/castcontactjoint.h"
#include "motion/joints/customjoint.h"
#include "motion/runtime/blockpool.h"
#include "motion/runtime/chunkreader.h"
#include "motion/world/body.h"

namespace Motion {

// ---------------------------------------------------------------- point-to-point

PointToPointJoint::PointToPointJoint(Body* a, Body* b, const Vector4& pivotOnA, const Vector4& pivotOnB)
    : Constraint(a, b) {
  // The base constructor has run by now, so reversed already tells whether a became the stored
  // second body.
  pivotA = reversed ? pivotOnB : pivotOnA;
  pivotB = reversed ? pivotOnA : pivotOnB;
  pivotA.w = 0.0f;
  pivotB.w = 0.0f;
}

// The stored pivots go in as those of a and b, so a has to stand for the stored first body. If the
// new pair is swapped in turn, the constructor exchanges them once more.
Constraint* PointToPointJoint::Clone(Body* a, Body* b) const { return new PointToPointJoint(a, b, pivotA, pivotB); }

// ---------------------------------------------------------------- six-dof

SixDofJoint::SixDofJoint(Body* a, Body* b, const SixDofDesc& desc) : Constraint(a, b), descriptor(desc) {
  if (reversed) descriptor.ExchangeFrames();
}

Constraint* SixDofJoint::Clone(Body* a, Body* b) const { return new SixDofJoint(a, b, descriptor); }

// ---------------------------------------------------------------- hinge

HingeJoint::HingeJoint(Body* a, Body* b, const HingeDesc& desc) : Constraint(a, b), descriptor(desc) {
  if (reversed) descriptor.ExchangeHalves();
}

Constraint* HingeJoint::Clone(Body* a, Body* b) const { return new HingeJoint(a, b, descriptor); }

f32 HingeJoint::GetClampedMotorTarget() const {
  f32 target = descriptor.motorTarget;
  if (target < descriptor.minAngle) target = descriptor.minAngle;
  // The upper limit is applied last and wins when the limits cross: with 2 and -2 a target of 0 is
  // first raised to 2, then lowered to -2.
  if (target > descriptor.maxAngle) target = descriptor.maxAngle;
  return target;
}

// ---------------------------------------------------------------- spherical

SphericalJoint::SphericalJoint(Body* a, Body* b, const SphericalDesc& desc) : Constraint(a, b), descriptor(desc) {
  if (reversed) descriptor.ExchangeHalves();
}

Constraint* SphericalJoint::Clone(Body* a, Body* b) const { return new SphericalJoint(a, b, descriptor); }

// ---------------------------------------------------------------- custom

CustomJoint::CustomJoint() : Constraint(nullptr, nullptr) {
  for (CustomJointRow& row : rows) row = CustomJointRow::Defaults();
}

CustomJoint::CustomJoint(Body* a, Body* b, CustomJointCallback rowCallback, u32 value)
    : Constraint(a, b), callback(rowCallback) {
  // Judged on the stored second body, not on b; a joint with no second body counts as static too.
  bodyBStatic = key.second && key.second->state->IsMoving() ? 0 : 1;
  for (CustomJointRow& row : rows) row = CustomJointRow::Defaults();
  userValue = value;
  // The rows and userValue must be set before this call: the callback receives both and may leave
  // rows untouched.
  Call(0.0f, 0);
}

Constraint* CustomJoint::Clone(Body* a, Body* b) const {
  // With a callback the rows are worked out anew for the new bodies; only a joint without one has
  // its rows copied.
  if (callback) return new CustomJoint(a, b, callback, userValue);
  CustomJoint* copy = new CustomJoint(a, b, nullptr, userValue);
  if (!copy) return nullptr;
  copy->rowCount = rowCount;
  for (u32 i = 0; i < kMaxRows; ++i) copy->rows[i] = rows[i];
  return copy;
}

// Undoes the stored order so that the callback sees the creator's first body first. Construction
// passes 0 and 0, Step the inverse time step and 1.
void CustomJoint::Call(f32 value, s32 integer) {
  if (!callback) return;
  Body* first = reversed ? key.second : key.first;
  Body* second = reversed ? key.first : key.second;
  callback(first, second, rows, &rowCount, value, integer, userValue);
  // The solver copies rowCount rows: a count past the six slots is dropped.
  if (rowCount > kMaxRows) rowCount = 0;
}

void CustomJoint::Step(f32 inverseDt) {
  if (!key.first->IsEnabled() || (key.second && !key.second->IsEnabled())) return;
  Call(inverseDt, 1);
}

// ---------------------------------------------------------------- cast contact

CastContactJoint::CastContactJoint(Body* caster, Body* hit, const Vector4& point, const Vector4& hitNormal,
                                   f32 separation)
    : Constraint(caster, hit) {
  Vector4 offset;
  offset.Splat(separation);
  Vector4 moved;
  moved.MulAdd(point, hitNormal, offset);  // P + N d
  Vector4 onA;
  Vector4 onB;
  // The moved point belongs to the caster and the original point to the hit body, whichever is
  // stored first. The normal flips with the order: a hit normal of (0, 0, 1) is stored as (0, 0,
  // -1) when the caster is first.
  if (!reversed) {
    normal.Negate(hitNormal);
    onA = moved;
    onB = point;
  } else {
    normal = hitNormal;
    onA = point;
    onB = moved;
  }
  normal.w = 0.0f;
  pivotA.SetInverseTransformPoint(key.first->transform, onA);
  // Without a second body there is no frame to convert into, so the point keeps its given
  // coordinates.
  if (key.second)
    pivotB.SetInverseTransformPoint(key.second->transform, onB);
  else
    pivotB = Vector4{onB.x, onB.y, onB.z, 0.0f};
}

static_assert(sizeof(CastContactJoint) <= kBlockPoolObjectSizes[CastContactJoint::kPool],
              "a cast-contact joint fits its pool");

CastContactJoint* CastContactJoint::Create(Body* caster, Body* hit, const Vector4& point, const Vector4& normal,
                                           f32 separation) {
  void* storage = TakePooled(kPool);
  return storage ? new (storage) CastContactJoint(caster, hit, point, normal, separation) : nullptr;
}

// Storage must return to the pool Create took it from, so a plain delete of the joint ends here.
void CastContactJoint::operator delete(void* storage) noexcept { GiveBackPooled(kPool, storage); }

// ---------------------------------------------------------------- default joints

Constraint* CreateDefaultJoint(u32 kind) {
  switch (kind) {
    case JointKind::kPointToPoint: return new PointToPointJoint();
    case JointKind::kSixDof: return new SixDofJoint();
    case JointKind::kHinge: return new HingeJoint();
    case JointKind::kCustom: return new CustomJoint();
    case JointKind::kSpherical: return new SphericalJoint();
    default: return nullptr;
  }
}

Constraint* ReadJoint(ChunkReader& reader) {
  if (!reader.FindChunk(0x2601, 2, 3, true)) return nullptr;
  Constraint* joint = CreateDefaultJoint(reader.ReadU16());
  // The result of Read is not passed on: a joint with a damaged payload is still returned, and the
  // caller has to look at the reader's failed flag.
  if (joint) joint->Read(reader);
  return joint;
}

}  // namespace Motion
