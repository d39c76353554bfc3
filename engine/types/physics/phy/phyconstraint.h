// The constraints of physics objects. A constraint record joins a body of one physics
// object (its base, always the joint's body A) to a body of the same or another physics
// object (the attached body, body B), by modifier and body index so that the link
// survives rebuilding the bodies. Its descriptor holds the kind's frames and limits as
// the data file gives them; the joint (physics::Constraint) exists while both bodies are
// in one physics world. The base object's constraints list owns the record; the attached
// object's attached-constraints list names it. Main thread only.
#pragma once

#include "engine/base/math/vector.h"
#include "engine/types/physics/constraint.h"
#include "keel/core/types.h"

class GameObject;
class PhyBody;
class PhyConstraint;
class PhyModifier;
class StreamReader;

namespace physics {
class Body;
}

// The kind-specific part of a record: the anchors of both sides (OnBase in the base
// body's frame, OnAttached in the attached body's) and what each kind adds.
class PhyConstraintInfo {
 public:
  explicit PhyConstraintInfo(PhyConstraint* record) : m_record(record) {}
  virtual ~PhyConstraintInfo() = default;
  // The joint between the record's two bodies, or null.
  virtual physics::Constraint* CreateJoint() = 0;
  // The base frame at the base body's origin with unit axes; the attached frame placed on it.
  virtual void ResetFrames();
  virtual void AnchorBaseToAttached();
  virtual void AxesBaseToAttached() {}
  virtual void AxesAttachedToBase() {}
  // The kind's data of the file record; false when it is cut short.
  virtual bool Read(StreamReader& reader, u32 version) = 0;
  // A whole copy that belongs to the record given.
  virtual PhyConstraintInfo* Clone(PhyConstraint* record) const = 0;

  PhyConstraint* m_record;
  mth::Vector3 m_anchorPointOnBase = {0.0f, 0.0f, 0.0f};
  mth::Vector3 m_anchorPointOnAttached = {0.0f, 0.0f, 0.0f};

 protected:
  // Each axis from one side's frame to the other's.
  void ConvertAxes(mth::Vector3* const* from, mth::Vector3* const* to, u32 count, bool towardBase);
};

// Six degrees of freedom: a frame on each side and a record per axis.
class sixDofInfo final : public PhyConstraintInfo {
 public:
  explicit sixDofInfo(PhyConstraint* record) : PhyConstraintInfo(record) {}
  physics::Constraint* CreateJoint() override;
  void ResetFrames() override;
  void AxesBaseToAttached() override;
  void AxesAttachedToBase() override;
  bool Read(StreamReader& reader, u32 version) override;
  PhyConstraintInfo* Clone(PhyConstraint* record) const override;

  mth::Vector3 m_axisXOnBase = {1.0f, 0.0f, 0.0f};
  mth::Vector3 m_axisYOnBase = {0.0f, 1.0f, 0.0f};
  mth::Vector3 m_axisZOnBase = {0.0f, 0.0f, 1.0f};
  mth::Vector3 m_axisXOnAttached = {1.0f, 0.0f, 0.0f};
  mth::Vector3 m_axisYOnAttached = {0.0f, 1.0f, 0.0f};
  mth::Vector3 m_axisZOnAttached = {0.0f, 0.0f, 1.0f};
  u32 m_xLinearFreedom = 0;
  f32 m_xLinearLimitMin = 0.0f;
  f32 m_xLinearLimitMax = 0.0f;
  f32 m_xLinearStiffness = 1e12f;
  f32 m_xLinearDamping = 0.0f;
  u32 m_yLinearFreedom = 0;
  f32 m_yLinearLimitMin = 0.0f;
  f32 m_yLinearLimitMax = 0.0f;
  f32 m_yLinearStiffness = 1e12f;
  f32 m_yLinearDamping = 0.0f;
  u32 m_zLinearFreedom = 0;
  f32 m_zLinearLimitMin = 0.0f;
  f32 m_zLinearLimitMax = 0.0f;
  f32 m_zLinearStiffness = 1e12f;
  f32 m_zLinearDamping = 0.0f;
  u32 m_xAngularFreedom = 1;
  f32 m_xAngularLimitMin = -0.785398185f;
  f32 m_xAngularLimitMax = 0.785398185f;
  u32 m_yAngularFreedom = 1;
  f32 m_yAngularLimitMin = -0.785398185f;
  f32 m_yAngularLimitMax = 0.785398185f;
  u32 m_zAngularFreedom = 1;
  f32 m_zAngularLimitMin = -0.785398185f;
  f32 m_zAngularLimitMax = 0.785398185f;
};

// A hinge: a rotation axis and the zero reference of its angle on each side, limits and
// a motor (its mode and strength live in the description the joint keeps up to date).
class hingeInfo final : public PhyConstraintInfo {
 public:
  // A hinge without limits turns within these.
  static constexpr f32 kNoLimit = 10000.0f;
  explicit hingeInfo(PhyConstraint* record) : PhyConstraintInfo(record) { m_motor.motorStrength = 1.0f; }
  physics::Constraint* CreateJoint() override;
  void ResetFrames() override;
  void AxesBaseToAttached() override;
  void AxesAttachedToBase() override;
  bool Read(StreamReader& reader, u32 version) override;
  PhyConstraintInfo* Clone(PhyConstraint* record) const override;

  mth::Vector3 m_rotationAxisOnBase = {1.0f, 0.0f, 0.0f};
  mth::Vector3 m_secondaryAxisOnBase = {0.0f, 1.0f, 0.0f};
  mth::Vector3 m_rotationAxisOnAttached = {1.0f, 0.0f, 0.0f};
  mth::Vector3 m_secondaryAxisOnAttached = {0.0f, 1.0f, 0.0f};
  u32 m_useLimits = 1;
  f32 m_minLimit = -0.785398185f;
  f32 m_maxLimit = 0.785398185f;
  // Motor mode and strength (0 to 1).
  physics::ConstraintDescription m_motor;
  f32 m_motorTarget = 0.0f;
  f32 m_motorMaxSpeed = 1000.0f;
};

// Two anchors held together; no axes.
class point2PointInfo final : public PhyConstraintInfo {
 public:
  explicit point2PointInfo(PhyConstraint* record) : PhyConstraintInfo(record) {}
  physics::Constraint* CreateJoint() override;
  bool Read(StreamReader& reader, u32 version) override;
  PhyConstraintInfo* Clone(PhyConstraint* record) const override;
};

// A ball joint with a swing cone and a twist limit about its main axis, and a motor
// toward a target orientation (its switch and strength live in the description).
class sphericalInfo final : public PhyConstraintInfo {
 public:
  explicit sphericalInfo(PhyConstraint* record);
  physics::Constraint* CreateJoint() override;
  void ResetFrames() override;
  void AxesBaseToAttached() override;
  void AxesAttachedToBase() override;
  bool Read(StreamReader& reader, u32 version) override;
  PhyConstraintInfo* Clone(PhyConstraint* record) const override;

  mth::Vector3 m_mainAxisOnBase = {1.0f, 0.0f, 0.0f};
  mth::Vector3 m_secondaryAxisOnBase = {0.0f, 1.0f, 0.0f};
  mth::Vector3 m_mainAxisOnAttached = {1.0f, 0.0f, 0.0f};
  mth::Vector3 m_secondaryAxisOnAttached = {0.0f, 1.0f, 0.0f};
  u32 m_useTwistLimit = 1;
  f32 m_coneLimit1 = 0.785398185f;
  f32 m_coneLimit2 = 0.785398185f;
  f32 m_twistLimit = 0.785398185f;
  // Motor switch and strength (0 to 1).
  physics::ConstraintDescription m_motor;
  f32 m_motorTarget[9] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  f32 m_motorMaxSpeed = 1000.0f;
};

class PhyConstraint {
 public:
  enum Kind : u32 { kSixDof = 0, kHinge = 1, kPointToPoint = 2, kSpherical = 3 };

  explicit PhyConstraint(u32 kind);
  // Release.
  ~PhyConstraint();
  PhyConstraint(const PhyConstraint&) = delete;
  PhyConstraint& operator=(const PhyConstraint&) = delete;

  // The attached key, modifier and body indices, the base body index, then the kind's
  // data; the record joins m's constraints list. False when the record is cut short.
  bool ReadConstraintInfo(StreamReader& reader, PhyModifier* m, u32 version);
  void SetBase(PhyModifier* modifier, s32 bodyIndex, bool recreate);
  void SetAttached(PhyModifier* modifier, s32 bodyIndex, bool recreate);
  // After the world's load: the attached side from the stored object key.
  void ResolveAttached();
  bool CanCreateJoint();
  void CreateJoint();
  void DestroyJoint();
  // The joint is dropped without being destroyed (its body group destroys it).
  void ForgetJoint() { m_joint = nullptr; }
  // Leaves both lists, destroys the joint and the descriptor.
  void Release();
  // A copy based in m (attached to m too when this one joins two bodies of one object).
  PhyConstraint* Duplicate(PhyModifier* m) const;
  // A point (or, without isPoint, a direction) from one body's frame to the other's
  // through their target matrices; without both bodies to = from.
  void ConvertFrame(const mth::Vector3& from, mth::Vector3* to, bool towardBase, bool isPoint);

  PhyBody* GetBaseBody() const;
  PhyBody* GetAttachedBody() const;

  physics::Constraint* m_joint = nullptr;
  u32 m_kind;
  s32 m_baseModifierIndex = -1;
  PhyModifier* m_baseModifier = nullptr;
  s32 m_baseBodyIndex = -1;
  u32 m_attachedObjectKey = 0;
  GameObject* m_attachedObject = nullptr;
  s32 m_attachedModifierIndex = -1;
  PhyModifier* m_attachedModifier = nullptr;
  s32 m_attachedBodyIndex = -1;
  PhyConstraintInfo* m_info = nullptr;
};

// A record of the kind with its defaults and descriptor (none past kind 3); null when it
// cannot be had.
PhyConstraint* CreateConstraintRecord(u32 kind);
