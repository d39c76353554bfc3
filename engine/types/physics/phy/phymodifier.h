// The physics-object type (engine type 68, "PHY"): its modifier gives a game object a
// physical body made of parts. It owns the object's bodies (each with its collision
// shapes), a game material library, three motion sounds and one body group in the main
// physics world through which all of it reaches the physics library. It reads its data
// file (".mtn"), builds its bodies after loading, activates them when the object starts
// applying, drives them toward what they follow before each physics step and writes the
// simulated result back after it. Main thread; the loader runs where the loading service
// runs it.
#pragma once

#include "engine/base/containers/array.h"
#include "engine/types/physics/body.h"
#include "engine/types/physics/phyaction.h"
#include "engine/types/physics/phy/phyconstraint.h"
#include "engine/types/physics/physbody.h"
#include "engine/world/enginetypes.h"

class CollisionMesh;
class RX3_MultiMaterial;

namespace loa {
struct RequestSlot;
}

class PhyModifier final : public PhyModifierBase, public PhyBodyOwner, public physics::BodyGroupOwner {
 public:
  static constexpr u32 kTypeFlags = 0x12000001;
  static constexpr u32 kSoundCount = 3;
  // The owner's second flag word: kept out of the physics world.
  static constexpr u32 kObjectOutOfWorld = 0x4000000;
  // The owner's second flag word: apply-state changes without the switch are ignored.
  static constexpr u32 kObjectIgnoresApplyState = 0x10000;

  PhyModifier();
  ~PhyModifier() override;

  // The engine-type table's factory for type 68.
  static Modifier* CreatePrototype(u32 index);
  // Takes the instance or makes one, sets the owner and gives it a new body group.
  static PhyModifier* CreatePhyModifier(void* owner, Modifier* existing);

  // Modifier, in slot order.
  void Destroy(u32 flag) override;
  void Unlink() override;
  void Reinit() override;
  u32 TypeFlags() override { return kTypeFlags; }
  void RegisterScriptLibrary() override;
  Modifier* Create(void* newOwner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, u32 mode, Modifier* existing) override;
  // Mesh shapes only, against their render geometry in world space.
  u32 RayCast(void* origin, void* direction, void* query, void* filter) override;
  // The first body's world box and the same box about its centre.
  bool GetBounds(mth::Vector3* localMin, mth::Vector3* localMax, mth::Vector3* worldMin,
                 mth::Vector3* worldMax) override;
  void OnApplyStateChanged(bool on, bool fromSwitch) override;
  void OnHierarchyChanged(GameObject* object, GameObject* replacement) override;
  bool RequestLoad(void* newOwner, u32 key, void** slot, void* context) override;
  // Builds the bodies in a new group without activating them.
  void PostLoadResolve() override;
  // After a world's load: the bodies not started by a reinitialisation start.
  void PostLoadFinish() override;

  // The life cycle.
  void Rebuild(bool building);
  void Activate();
  void Clear();
  void ReleaseBodyGroup();
  // One dynamic body with a box of the object's local bounding volume (or a unit box).
  void BuildDefaultBox();
  void FindSkeleton();
  // Position among the owner's modifiers of this type, -1 when absent.
  s32 GetIndexOnObject();
  void ResetBodies();
  // Every body's physics body takes the owner's world matrix: the object tables' physics
  // sync, called after they moved their linked objects. Anything but a physics object is
  // left alone.
  static void SyncBodiesToObject(Modifier* physics);
  // The physics service's lookups between body groups, physics objects and their material
  // libraries (ignored query groups, the hits' objects and triangle materials), installed
  // at engine creation. Each answers null for anything but a physics object.
  static void InstallPhysicsLookups();
  // Shape n of the first body as the RAY_ reaper reads it, or null: its public kind, its
  // world frame, for a box its half extents with the centre of its upper face (the face
  // whose world normal points highest) as reference point, for a mesh the collision-mesh
  // view of its geometry (whose adjacency is built when it has none) with the frame's
  // origin as reference point and triangle 0 as reference triangle. The view stays valid
  // until the next call or the modifier's end.
  const PhyShapeView* GetShape(u32 n);
  // The reaper's shape source, installed at engine creation: GetShape of a physics object,
  // null for anything else.
  static const PhyShapeView* ReaperShape(PhyModifierBase* physics, u32 n);
  void RequestSound(u32 index, bool flush);
  // World lists 0 and 1.
  void PreStep(f32 dt) override;
  void PostFrame() override;

  // The hierarchy (the list is kept sorted by bone).
  PhyBody* CreateBody(s32 kind);
  void RemoveBody(u32 index);

  // Releases and frees the constraint at that position of the constraints list.
  void DeleteConstraint(u32 index);
  // Id 14 picks one of the random-pick actions by the engine's shared random seed; any
  // other id the first action of that id. The action is triggered with the value.
  void TriggerAction(s32 id, f32 value);
  // A new action with its defaults, appended to the actions.
  PhyAction* AddAction();
  void RemoveAction(u32 index);

  // PhyBodyOwner.
  physics::BodyGroup* GetBodyGroup() override { return m_bodyGroup; }
  const GmatLibrary* GetMaterialLibrary() override;
  const ObjectTransform* GetObjectTransform() override;
  bool IsApplying() override;
  void AddBody(PhyBody* body) override;
  void SortBodies() override;
  u32 GetBodyCount() override { return m_bodies.Count(); }
  PhyBody* GetBody(u32 index) override { return index < m_bodies.Count() ? m_bodies[index] : nullptr; }
  SklModifierBase* GetSkeleton() override { return m_skeleton; }
  GameObject* GetGameObject() override { return OwnerObject(); }
  bool GetLinkMotorTarget(const PhyBody* body, f32* target) override;
  void SetLinkMotorTarget(const PhyBody* body, f32 target) override;

  // physics::BodyGroupOwner.
  u32 GetOwnerKind() override { return kPhysicsObject; }
  Modifier* GetOwnerModifier() override { return this; }
  void CopySetting(u32 setting, f32 value) override;
  void CopyTrackedBodies(const Array<s32>& bodies) override;
  u32 GetImpactSoundKey() override { return m_soundKeys[0]; }
  u32 GetRollingSoundKey() override { return m_soundKeys[1]; }
  void* GetSoundObject() override { return OwnerObject(); }

  // The material library (counted; null: none).
  GmatLibrary* GetLibrary() const;
  void SetLibrary(GmatLibrary* library);
  RX3_MultiMaterial* GetMultiMaterial() const;

  // Fields read from the data file and mirrored into the body group.
  u32 m_soundKeys[kSoundCount] = {0, 0, 0};
  u32 m_soundValues[kSoundCount] = {0, 0, 0};
  u32 m_tracksMotion = 0;
  Array<u32> m_trackedBodies;
  f32 m_impactThreshold = 1.0f;
  f32 m_movingSpeed = 0.3f;
  f32 m_movingHysteresis = 0.2f;
  f32 m_reportHoldTime = 0.5f;
  u32 m_playsMotionSounds = 0;
  u32 m_impactInterruptsRolling = 0;
  f32 m_connectivityPeriod = -1.0f;
  u32 m_optionWord = 1;

  // Constraints based on this object's bodies (owned), constraints of any object attached
  // to one of its bodies (not owned), and the actions (owned). The records keep the two
  // constraint lists themselves (PhyConstraint::SetBase and SetAttached).
  Array<PhyConstraint*> m_attachedConstraints;
  Array<PhyConstraint*> m_constraints;
  Array<PhyAction*> m_actions;

 private:
  friend void* LoadPhyObject(loa::RequestSlot* slot);
  // The fields after the headers; false when the file cannot be read into the object.
  bool ReadFields(StreamReader& reader, loa::Interface* loading, u32 version);
  void NewBodyGroup(bool building);
  // Every constraint of both lists: the joints between bodies of this object are left to
  // the body group, the others are destroyed.
  void DropJoints();
  // Every constraint of both lists makes its joint when it can, or destroys it.
  void CreateJoints();
  void DestroyJoints();
  // The hinge of the constraints list whose attached body is that body, or null.
  PhyConstraint* FindLinkingHinge(const PhyBody* body) const;
  void ReleaseSound(u32 index);

  SklModifierBase* m_skeleton = nullptr;
  Array<PhyBody*> m_bodies;
  physics::BodyGroup* m_bodyGroup = nullptr;
  u32 m_materialLibrary = 0;  // 32-bit references written by the loading service
  u32 m_multiMaterial = 0;
  u32 m_soundHandles[kSoundCount] = {0, 0, 0};
  PhyShapeView m_shapeView = {};
  CollisionMesh* m_shapeMesh = nullptr;  // the mesh view GetShape made last (owned)
};

// The type's data loader: the physics-object file of the slot's key for the owner in the
// slot's user value; null when the file cannot be opened or read (the partial object goes).
void* LoadPhyObject(loa::RequestSlot* slot);
