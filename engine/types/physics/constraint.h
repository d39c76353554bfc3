// The engine's joints and surface materials. A physics::Constraint wraps one library
// joint between two engine bodies and adds the engine's motor conventions: a motor
// strength s in [0, 1] gives the library's largest motor force 10^(6 s) - 1, and a motor
// runs only while its strength is non-zero. A joint between two bodies of one group is
// the second body's parent constraint, which its motion mode and drive use. The material
// wrappers are in gmat/physicsmaterial.h, which this header brings along. Main thread only.
#pragma once

#include "engine/base/math/matrix.h"
#include "engine/base/math/vector.h"
#include "engine/types/physics/gmat/physicsmaterial.h"
#include "keel/core/types.h"
#include "motion/joints/jointdescs.h"

namespace Motion {
class Constraint;
}  // namespace Motion

namespace physics {

class Body;

// The engine descriptors: the library's records, in which the hinge's and the spherical
// joint's largest-motor-force word holds the engine motor strength (0 to 1).
class HingeDescriptor : public Motion::HingeDescriptor {};
class SphericalDescriptor : public Motion::SphericalDescriptor {};
// Anchors at the origin, unit axes, every axis locked with limits 0, stiffness 1e12 and
// damping 0 (SixDofDescriptorDefaults).
class SixDofDescriptor : public Motion::SixDofDescriptor {};
SixDofDescriptor SixDofDescriptorDefaults();

// The motor settings a physics-object constraint mirrors; the constraint writes its
// values into them as they change.
struct ConstraintDescription {
  bool sphericalMotorEnabled = false;
  u32 hingeMotorMode = 0;
  f32 motorStrength = 0.0f;
};

// The library's largest motor force of an engine strength: 10^(6 c) - 1, c = s in [0, 1].
f32 MotorForceOfStrength(f32 strength);

class ConstraintInterface {
 public:
  // The wrapper only; DestroyConstraint releases the library joint.
  virtual ~ConstraintInterface() = default;
  virtual u32 GetKind() = 0;
  virtual Body* GetBodyA() = 0;
  virtual Body* GetBodyB() = 0;
  virtual bool IsSphericalMotorEnabled() = 0;
  // Stored; the library switch follows while the strength is non-zero, else it is off.
  virtual void SetSphericalMotorEnabled(bool enabled) = 0;
  // The motor's target orientation (rotation rows), while the library motor is on.
  virtual void SetSphericalMotorTarget(const mth::Matrix44& target) = 0;
  virtual u32 GetHingeMotorMode() = 0;
  // Stored; the library mode follows while the strength is non-zero, else it is 0.
  virtual void SetHingeMotorMode(u32 mode) = 0;
  // The motor's target angle, while the library motor mode is non-zero.
  virtual void SetHingeMotorTarget(f32 angle) = 0;
};

class Constraint final : public ConstraintInterface {
 public:
  // The engine constraint of a library joint, or null.
  static Constraint* FromLibrary(const Motion::Constraint* joint);

  u32 GetKind() override;
  Body* GetBodyA() override { return m_BodyA; }
  Body* GetBodyB() override { return m_BodyB; }
  bool IsSphericalMotorEnabled() override { return m_SphericalMotorEnabled; }
  void SetSphericalMotorEnabled(bool enabled) override;
  void SetSphericalMotorTarget(const mth::Matrix44& target) override;
  u32 GetHingeMotorMode() override { return m_HingeMotorMode; }
  void SetHingeMotorMode(u32 mode) override;
  void SetHingeMotorTarget(f32 angle) override;

  // Hinge and spherical joints: the engine strength, the library force from it, and the
  // library motor on (the stored mode or switch) only while the strength is non-zero.
  void SetMotorStrength(f32 strength);
  f32 GetMotorStrength() const;
  // A spherical joint with its motor enabled, or a hinge in motor mode 1.
  bool IsMotorOn();
  void SetDescription(ConstraintDescription* description) { m_Description = description; }
  Motion::Constraint* GetLibraryJoint() const { return m_Joint; }

 private:
  friend Constraint* WrapJoint(Motion::Constraint* joint, Body* a, Body* b);
  friend void DestroyConstraint(Constraint* constraint);
  friend Constraint* CreateHingeConstraint(const char* name, Body* a, Body* b, const HingeDescriptor& descriptor);
  friend Constraint* CreateSphericalConstraint(const char* name, Body* a, Body* b,
                                               const SphericalDescriptor& descriptor);
  Constraint(Motion::Constraint* joint, Body* a, Body* b);
  // Body B's group updates its world lists.
  void UpdateGroupLists();

  ConstraintDescription* m_Description = nullptr;
  Body* m_BodyA = nullptr;
  Body* m_BodyB = nullptr;
  Motion::Constraint* m_Joint = nullptr;
  bool m_SphericalMotorEnabled = false;
  f32 m_SphericalMotorStrength = 0.0f;
  u32 m_HingeMotorMode = 0;
  f32 m_HingeMotorStrength = 0.0f;
};

// Each makes the library joint between the two bodies' library bodies (in their shared
// group or world) and its wrapper; null without two bodies or when the library gives no
// joint. The pivots' fourth lanes are not read.
Constraint* CreateSixDofConstraint(const char* name, Body* a, Body* b, const SixDofDescriptor& descriptor);
Constraint* CreateHingeConstraint(const char* name, Body* a, Body* b, const HingeDescriptor& descriptor);
Constraint* CreatePointToPointConstraint(const char* name, Body* a, Body* b, const mth::Vector3& pivotA,
                                         const mth::Vector3& pivotB);
Constraint* CreateSphericalConstraint(const char* name, Body* a, Body* b, const SphericalDescriptor& descriptor);
// Body B's parent link goes when it is this constraint; the library joint leaves its
// group or world and goes, then the wrapper. Null: nothing.
void DestroyConstraint(Constraint* constraint);

}  // namespace physics
