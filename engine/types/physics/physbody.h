// The bodies of a physics object. A PhyBody is the engine-side description of one rigid
// body: its kind, its collision shapes, its mass properties, damping and sleep settings,
// what it follows (the owning object or a bone), its place in the object's body hierarchy
// and the parameters of the special kinds (fluid volume, touch body, contact body). It is
// read from a physics-object file or made at run time; Build makes its physics::Body in the
// object's body group with all its shapes and pushes every property, and ReadBack takes the
// body's current values back so that the description can be duplicated or rebuilt.
// Main thread only.
#pragma once

#include "engine/base/containers/array.h"
#include "engine/base/math/matrix.h"
#include "engine/base/math/vector.h"
#include "engine/types/physics/physhape.h"
#include "keel/core/types.h"

class GameObject;
class PhyBody;
class SklModifierBase;

namespace physics {
class BodyGroup;
class World;
}  // namespace physics

// What a body needs of the physics object that lists it.
class PhyBodyOwner {
 public:
  virtual ~PhyBodyOwner() = default;
  // The object's body group (null: the bodies stay inert).
  virtual physics::BodyGroup* GetBodyGroup() = 0;
  virtual const GmatLibrary* GetMaterialLibrary() = 0;
  // The owning game object's placement, its world matrix up to date (null: none).
  virtual const ObjectTransform* GetObjectTransform() = 0;
  // Whether the object applies: its active bit and its game object's effective apply flag.
  virtual bool IsApplying() = 0;
  // Appends the body to the list (which owns it from then on) and sorts the list.
  virtual void AddBody(PhyBody* body) = 0;
  virtual void SortBodies() = 0;
  virtual u32 GetBodyCount() = 0;
  virtual PhyBody* GetBody(u32 index) = 0;
  // The skeleton of the owning object, or null.
  virtual SklModifierBase* GetSkeleton() { return nullptr; }
  // The owning game object, or null.
  virtual GameObject* GetGameObject() { return nullptr; }
  // The motor target of the hinge of the object's constraints that links the body (its
  // attached body); false when there is none.
  virtual bool GetLinkMotorTarget(const PhyBody*, f32*) { return false; }
  // The target becomes that hinge's stored target and its joint's.
  virtual void SetLinkMotorTarget(const PhyBody*, f32) {}
};

class PhyBody : public PhyShapeOwner {
 public:
  enum Kind : s32 {
    kNone = -1,
    kStatic = 0,
    kDynamic = 1,
    kKinematic = 2,
    kFluidVolume = 3,
    kTouchBody = 4,
    kContactBody = 5,
  };
  enum Flag : u32 {
    kMassGiven = 0x1,
    kReportsA = 0x2,
    kCentreGiven = 0x4,
    kNoSleep = 0x8,
    kOldKinematic = 0x10,  // records of version 35 and older
    kIgnoresGravity = 0x20,
    kDisabled = 0x40,
    kReportsB = 0x80,
    kTimerReports = 0x100,
    kTouchOption = 0x400,
    kSuspendsOverlaps = 0x800,
    kEdgeContacts = 0x1000,
    kTouchOption2 = 0x2000,
  };
  // Target modes.
  static constexpr u32 kFollowsObject = 0;
  static constexpr u32 kFollowsBone = 1;

  // Leaves the blending list, destroys the shapes and the physics::Body.
  virtual ~PhyBody();
  PhyBody(const PhyBody&) = delete;
  PhyBody& operator=(const PhyBody&) = delete;

  // A copy in another physics object, its shapes duplicated, appended to that object's list.
  virtual PhyBody* Duplicate(PhyBodyOwner* owner) const;
  // Every field from the target mode to the reserved word except m_localCenterOfMass; with
  // shapes, a copy of each of the other's shapes.
  virtual void CopyFrom(const PhyBody& other, bool withShapes);
  // Creates the physics::Body in the owner's body group, attaches and applies it.
  virtual void Build();
  virtual void ReadBack();
  // The kind data of the record; false when it is cut short.
  virtual bool ReadKindData(StreamReader& reader, loa::Interface* loading, u32 version);
  virtual void OnResolved();

  // The body record that follows the kind word. False when it is cut short, when a count
  // does not fit the bytes left or when a shape kind is unknown.
  bool ReadRecord(StreamReader& reader, loa::Interface* loading, u32 version);
  // The body becomes this description's (null: none); the previous one forgets it.
  void AttachBody(physics::Body* body);
  void ApplyToBody();
  // The shapes' handles go and the physics::Body is forgotten (its group destroys it).
  void DetachFromEngine();
  // The physics::Body's transform becomes the owning object's world matrix.
  void SyncToObject();
  // Run-time shapes: made, built, appended, and the body's values read back.
  PhyShape* AddSphereShape(f32 radius, const mth::Matrix44& transform);
  PhyShape* AddBoxShape(const mth::Vector3& halfExtents, const mth::Matrix44& transform);
  PhyShape* AddCapsuleShape(f32 radius, f32 halfHeight, const mth::Matrix44& transform);
  PhyShape* AddHullShape(RX3_Visual* geometry, const mth::Matrix44& transform);
  PhyShape* AddMeshShape(RX3_Visual* geometry, const GmatLibrary* library, const mth::Matrix44& transform);

  // The hierarchy: the parent becomes new (-1: none); the body leaves the old parent's
  // children and joins the new one's, and the owner's list is sorted again.
  void SetParent(s32 parent);
  // Position in the owner's list, -1 when absent.
  s32 IndexInOwner() const;
  // What the body follows: the object's world matrix or the bone's, rotation orthonormalised.
  mth::Matrix44 GetTargetMatrix();
  // The body is placed at its target; a body that is not static stops.
  void ResetToTarget();
  // Before a physics step, by the body's motion mode.
  void Drive(f32 dt);
  // The bone's owner-space pose relative to the parent body's bone (or alone without a
  // parent body); identity when the body follows no bone of the skeleton.
  mth::Matrix44 GetBonePoseRelativeToParent();
  // The physics body's transform relative to the parent body's (or the object's).
  mth::Matrix44 GetBodyPoseRelativeToParent();
  // After a physics step: the body's transform to the object it follows, or to its bone's
  // local pose (the pose marked changed).
  void WriteBack();
  // Before the write-back: the bones between the body's bone and its parent body's bone
  // take their reference pose.
  void ResetIntermediateBones();
  // Blends (world list 12).
  void StartPoseBlend(f32 rate);
  void StartMotorBlend(f32 rate, f32 target);
  void UpdateBlend(f32 dt);
  void EndBlend();

  // PhyShapeOwner.
  physics::Body* GetPhysicsBody() override { return m_body; }
  const GmatLibrary* GetMaterialLibrary() override;
  const ObjectTransform* GetObjectTransform() override;
  void AddShape(PhyShape* shape) override;

  s32 GetKind() const { return m_kind; }
  // A dynamic or kinematic body's kind follows its physics::Body's state; others keep theirs.
  void FollowKinematic(bool kinematic) {
    if (m_kind == kDynamic || m_kind == kKinematic) m_kind = kinematic ? kKinematic : kDynamic;
  }
  PhyBodyOwner* GetOwner() const { return m_owner; }
  u32 GetShapeCount() const { return m_shapes.Count(); }
  PhyShape* GetShape(u32 index) const { return index < m_shapes.Count() ? m_shapes[index] : nullptr; }
  // The engine world whose lists the physics::Body stands on, or null.
  physics::World* ListWorld() const;
  bool IsBlending() const;
  // The frame a pose blend is relative to: the parent body's transform, else the object's
  // placement, else the identity.
  mth::Matrix44 BlendFrame();
  // The parent body in the owner's list, or null (none, or an index outside the list).
  PhyBody* ParentBody() const;
  // The skeleton index of the bone the body follows, or -1 (it follows its object, or the
  // bone is not found).
  s32 BoneIndex() const;

  u32 m_targetMode = kFollowsObject;
  u32 m_boneId = 0;
  s32 m_parentIndex = -1;
  Array<u32> m_children;
  s32 m_blendMode = -1;
  f32 m_blendTarget = -1.0f;
  f32 m_blendRate = 0.0f;
  f32 m_blendProgress = 0.0f;
  mth::Matrix44 m_blendStartPose;
  mth::Vector3 m_localCenterOfMass = {0.0f, 0.0f, 0.0f};
  f32 m_mass = 0.0f;
  f32 m_density = 0.05f;
  f32 m_sleepLinearThreshold = 0.5f;
  f32 m_sleepAngularThreshold = 0.5f;
  f32 m_sleepDelay = 0.5f;
  f32 m_linearDamping = 0.0f;
  f32 m_angularDamping = 0.0f;
  f32 m_impulseScale = 0.4f;
  f32 m_buoyancyScale = 0.4f;
  f32 m_pushScale = 1.0f;
  f32 m_dragScale = 1.0f;
  u32 m_bodyFlags = 0;
  u32 m_reservedWord = 0;

 protected:
  PhyBody(s32 kind, PhyBodyOwner* owner);
  friend PhyBody* CreatePhyBody(s32 kind, PhyBodyOwner* owner);
  // The physics::Body exists and is not static.
  bool IsDynamic() const;
  // Builds a run-time shape and appends it.
  PhyShape* AddBuiltShape(PhyShape* shape, const mth::Matrix44& transform);

  physics::Body* m_body = nullptr;
  PhyBodyOwner* m_owner;
  s32 m_kind;
  Array<PhyShape*> m_shapes;
};

class PhyFluidVolume final : public PhyBody {
 public:
  explicit PhyFluidVolume(PhyBodyOwner* owner) : PhyBody(kFluidVolume, owner) {}
  // Drops the effect objects and the sound first.
  ~PhyFluidVolume() override;
  PhyBody* Duplicate(PhyBodyOwner* owner) const override;
  void Build() override;
  void ReadBack() override;
  bool ReadKindData(StreamReader& reader, loa::Interface* loading, u32 version) override;
  void OnResolved() override;
  // The sound held so far is released; key and argument both set: requested again.
  void RequestSound(loa::Interface* loading);
  void* GetEffectObject(u32 i) const { return i < 2 ? m_effectObjects[i] : nullptr; }
  void* GetSound() const;

  u32 m_effectKeys[2] = {0, 0};
  u32 m_soundKey = 0;
  u32 m_soundArgument = 0;
  // Density, horizontal, vertical and angular damping, rise speed limit, sleep linear and
  // angular thresholds, sleep delay, wave period, amplitude and speed.
  f32 m_fluid[11] = {0.4f, 0.2f, 0.4f, 0.2f, 0.4f, 0.05f, 0.05f, 0.5f, 3.0f, 0.02f, 1.0f};

 private:
  void DropEffectObjects();
  void FindEffectObjects();
  void* m_effectObjects[2] = {nullptr, nullptr};
  u32 m_sound = 0;  // 32-bit reference written by the loading service
};

class PhyTouchBody final : public PhyBody {
 public:
  explicit PhyTouchBody(PhyBodyOwner* owner) : PhyBody(kTouchBody, owner) {}
  PhyBody* Duplicate(PhyBodyOwner* owner) const override;
  void Build() override;
  void ReadBack() override;
  bool ReadKindData(StreamReader& reader, loa::Interface* loading, u32 version) override;
  // Push strength, push reach, lateral push, velocity correction.
  f32 m_parameters[4] = {30.0f, 0.2f, 0.5f, 0.5f};
  s32 m_boneIds[4] = {-1, -1, -1, -1};
};

class PhyContactBody final : public PhyBody {
 public:
  explicit PhyContactBody(PhyBodyOwner* owner) : PhyBody(kContactBody, owner) {}
  PhyBody* Duplicate(PhyBodyOwner* owner) const override;
  void Build() override;
  void ReadBack() override;
  bool ReadKindData(StreamReader& reader, loa::Interface* loading, u32 version) override;
  // Drag factor, forward push.
  f32 m_parameters[2] = {1.0f, 3.0f};
};

// The body of the kind (0 to 5) with default fields, or null for another kind.
PhyBody* CreatePhyBody(s32 kind, PhyBodyOwner* owner);
