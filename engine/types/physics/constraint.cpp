/*
 * Makes library joints between two engine bodies and keeps each in step with an engine wrapper,
 * which the joint finds again through its user data. A factory creates the library joint, then
 * WrapJoint attaches the wrapper and, within one group, the parent link. The motor setters store
 * the caller's raw value, send the library a value that also depends on strength, then refresh
 * body B's group lists and any description. DestroyConstraint takes the links apart before it
 * frees the wrapper.
 */
#include "engine/types/physics/constraint.h"

#include <cmath>
#include <new>

#include "engine/types/physics/body.h"
#include "keel/memory/ref32.h"
#include "motion/interface/handlecalls.h"
#include "motion/interface/jointcalls.h"
#include "motion/joints/constraint.h"

namespace physics {

namespace {

// A strength below 0 (or not a number) runs no motor, like 0; above 1 it acts as 1.
f32 ConstraintClampStrength(f32 strength) {
  // The negated test is deliberate in effect: any comparison with NaN is false, so NaN leaves
  // here, while strength <= 0.0f would let it through.
  if (!(strength > 0.0f)) return 0.0f;
  return strength > 1.0f ? 1.0f : strength;
}

}  // namespace

// Strength 0 gives 10^0 - 1 = 0, 0.5 gives 10^3 - 1 = 999 and 1 gives 999999; the -1 makes zero
// strength exactly zero force.
f32 MotorForceOfStrength(f32 strength) { return std::pow(10.0f, 6.0f * ConstraintClampStrength(strength)) - 1.0f; }

SixDofDescriptor SixDofDescriptorDefaults() {
  SixDofDescriptor descriptor;
  Motion::SixDofDesc::Defaults().ToPacked(&descriptor);
  return descriptor;
}

// ---------------------------------------------------------------- constraints

Constraint::Constraint(Motion::Constraint* joint, Body* a, Body* b) : m_BodyA(a), m_BodyB(b), m_Joint(joint) {
  Motion::JointSetUserData(joint, Keel::ToRef32(this));
}

Constraint* Constraint::FromLibrary(const Motion::Constraint* joint) {
  return joint ? static_cast<Constraint*>(Keel::FromRef32(Motion::JointGetUserData(joint))) : nullptr;
}

u32 Constraint::GetKind() { return Motion::JointGetType(m_Joint); }

void Constraint::UpdateGroupLists() {
  // Only body B's group is refreshed; without a body B or a group there is nothing to do.
  if (BodyGroup* group = m_BodyB ? m_BodyB->GetGroup() : nullptr) group->UpdateWorldLists();
}

bool Constraint::IsMotorOn() {
  const u32 kind = GetKind();
  // Tests the stored switch or mode, not the strength, so a motor at strength 0 still counts as on
  // here although the library motor is off.
  return (kind == Motion::JointKind::kSpherical && m_SphericalMotorEnabled) || (kind == Motion::JointKind::kHinge && m_HingeMotorMode == 1);
}

f32 Constraint::GetMotorStrength() const {
  // Every kind but spherical reads the hinge field, which stays 0 on joints that are neither,
  // because SetMotorStrength ignores them.
  return Motion::JointGetType(m_Joint) == Motion::JointKind::kSpherical ? m_SphericalMotorStrength : m_HingeMotorStrength;
}

void Constraint::SetSphericalMotorEnabled(bool enabled) {
  // The wish is stored even at zero strength, so that SetMotorStrength can start the library motor
  // later without a second call here.
  m_SphericalMotorEnabled = enabled;
  Motion::JointSphericalSetTwistFlag(m_Joint, enabled && ConstraintClampStrength(m_SphericalMotorStrength) != 0.0f ? 1 : 0);
  UpdateGroupLists();
  if (m_Description) m_Description->sphericalMotorEnabled = enabled;
}

void Constraint::SetSphericalMotorTarget(const mth::Matrix44& target) {
  if (GetKind() != Motion::JointKind::kSpherical) return;
  Motion::SphericalDescriptor descriptor{};
  Motion::JointGetSphericalDescriptor(m_Joint, &descriptor);
  // Tests the library's live flag, so zero strength blocks the target too. A refused target is not
  // remembered; the caller must send it again once the motor runs.
  if (!descriptor.useTargetOrientation) return;
  // Row by row, the upper 3x3 part only: m[1][2] lands in rows[5], and the matrix's other elements
  // are dropped.
  f32 rows[9];
  for (u32 r = 0; r < 3; ++r)
    for (u32 c = 0; c < 3; ++c) rows[r * 3 + c] = target.m[r][c];
  Motion::JointSphericalSetTargetOrientation(m_Joint, rows);
}

void Constraint::SetHingeMotorMode(u32 mode) {
  m_HingeMotorMode = mode;
  // The library's use-limits word carries the motor mode: mode 1 is sent as 1 at strength 0.5 but
  // as 0 at strength 0.
  Motion::JointHingeSetUseLimits(m_Joint, ConstraintClampStrength(m_HingeMotorStrength) != 0.0f ? mode : 0);
  UpdateGroupLists();
  if (m_Description) m_Description->hingeMotorMode = mode;
}

void Constraint::SetHingeMotorTarget(f32 angle) {
  if (GetKind() != Motion::JointKind::kHinge) return;
  Motion::HingeDescriptor descriptor{};
  Motion::JointGetDescriptor(m_Joint, &descriptor);
  if (!descriptor.useLimits) return;
  Motion::JointHingeSetAngle(m_Joint, angle);
}

void Constraint::SetMotorStrength(f32 strength) {
  const u32 kind = GetKind();
  if (kind == Motion::JointKind::kHinge) {
    // Stored unclamped: 1.5 reads back as 1.5, though it drives the motor like 1.
    m_HingeMotorStrength = strength;
    Motion::HingeDescriptor descriptor{};
    // The current descriptor is read first because the whole record is written back; only the
    // force and the mode may change.
    Motion::JointGetDescriptor(m_Joint, &descriptor);
    descriptor.stiffness = MotorForceOfStrength(strength);
    descriptor.useLimits = ConstraintClampStrength(strength) != 0.0f ? m_HingeMotorMode : 0;
    Motion::JointSetDescriptor(m_Joint, &descriptor);
  } else if (kind == Motion::JointKind::kSpherical) {
    m_SphericalMotorStrength = strength;
    Motion::SphericalDescriptor descriptor{};
    Motion::JointGetSphericalDescriptor(m_Joint, &descriptor);
    descriptor.stiffness = MotorForceOfStrength(strength);
    descriptor.useTargetOrientation = ConstraintClampStrength(strength) != 0.0f && m_SphericalMotorEnabled ? 1 : 0;
    Motion::JointSetSphericalDescriptor(m_Joint, &descriptor);
  } else {
    // Other kinds have no motor, so neither the group lists nor the description is touched.
    return;
  }
  UpdateGroupLists();
  if (m_Description) m_Description->motorStrength = strength;
}

Constraint* WrapJoint(Motion::Constraint* joint, Body* a, Body* b) {
  if (!joint) return nullptr;
  Constraint* constraint = new (std::nothrow) Constraint(joint, a, b);
  if (!constraint) {
    // No wrapper exists to own the joint, so it is released here and the caller sees only null.
    Motion::JointSetUserData(joint, 0);
    Motion::DestroyJoint(&joint);
    return nullptr;
  }
  // Both bodies are non-null here, as the factories check them. A later joint to the same body B
  // sets the link again, which is why DestroyConstraint compares before clearing it.
  if (a->GetGroup() && a->GetGroup() == b->GetGroup()) b->SetParentConstraint(constraint);
  return constraint;
}

Constraint* CreateSixDofConstraint(const char* name, Body* a, Body* b, const SixDofDescriptor& descriptor) {
  if (!a || !b) return nullptr;
  Motion::Constraint* joint = nullptr;
  Motion::CreateSixDofJoint(&joint, name, a->GetLibraryBody(), b->GetLibraryBody(), &descriptor);
  return WrapJoint(joint, a, b);
}

Constraint* CreateHingeConstraint(const char* name, Body* a, Body* b, const HingeDescriptor& descriptor) {
  if (!a || !b) return nullptr;
  Motion::HingeDescriptor library = descriptor;
  const f32 strength = descriptor.stiffness;
  library.stiffness = MotorForceOfStrength(strength);
  // The joint starts with its motor off; SetHingeMotorMode below applies the requested mode.
  library.useLimits = 0;
  Motion::Constraint* joint = nullptr;
  Motion::CreateHingeJoint(&joint, name, a->GetLibraryBody(), b->GetLibraryBody(), &library);
  Constraint* constraint = WrapJoint(joint, a, b);
  if (!constraint) return nullptr;
  // The strength must be stored before the mode is set: the setter reads it, and would find 0 and
  // leave the library motor off.
  constraint->m_HingeMotorStrength = strength;
  constraint->SetHingeMotorMode(descriptor.useLimits);
  return constraint;
}

Constraint* CreatePointToPointConstraint(const char* name, Body* a, Body* b, const mth::Vector3& pivotA,
                                         const mth::Vector3& pivotB) {
  if (!a || !b) return nullptr;
  const f32 onA[3] = {pivotA.x, pivotA.y, pivotA.z};
  const f32 onB[3] = {pivotB.x, pivotB.y, pivotB.z};
  Motion::Constraint* joint = nullptr;
  Motion::CreatePointToPointJoint(&joint, name, a->GetLibraryBody(), b->GetLibraryBody(), onA, onB);
  return WrapJoint(joint, a, b);
}

Constraint* CreateSphericalConstraint(const char* name, Body* a, Body* b, const SphericalDescriptor& descriptor) {
  if (!a || !b) return nullptr;
  Motion::SphericalDescriptor library = descriptor;
  const f32 strength = descriptor.stiffness;
  library.stiffness = MotorForceOfStrength(strength);
  // As with the hinge, the motor starts off, and the strength is stored before the setter that
  // depends on it runs.
  library.useTargetOrientation = 0;
  Motion::Constraint* joint = nullptr;
  Motion::CreateSphericalJoint(&joint, name, a->GetLibraryBody(), b->GetLibraryBody(), &library);
  Constraint* constraint = WrapJoint(joint, a, b);
  if (!constraint) return nullptr;
  constraint->m_SphericalMotorStrength = strength;
  constraint->SetSphericalMotorEnabled(descriptor.useTargetOrientation != 0);
  return constraint;
}

void DestroyConstraint(Constraint* constraint) {
  if (!constraint) return;
  Body* b = constraint->m_BodyB;
  // The link may belong to another constraint by now, and that one must keep it.
  if (b && b->GetParentConstraint() == constraint) b->SetParentConstraint(nullptr);
  // Cleared while the joint still exists, so that it no longer refers to a wrapper about to be
  // deleted.
  Motion::JointSetUserData(constraint->m_Joint, 0);
  Motion::DestroyJoint(&constraint->m_Joint);
  // A motor-driven body B may no longer call for the pre-step list.
  if (b && b->GetGroup()) b->GetGroup()->UpdateWorldLists();
  // Last, because the joint pointer released above is a member of the wrapper.
  delete constraint;
}

}  // namespace physics
