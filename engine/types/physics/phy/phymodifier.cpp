/*
 * Ties a game object to its rigid bodies in the physics engine, with their shapes, constraints and
 * actions, and loads, copies and tears the whole set down. The records kept here outlive the
 * engine side: ReleaseBodyGroup drops the engine group and Rebuild makes it again from the bodies
 * and the stored settings. Loading runs LoadPhyObject, ReadFields and PostLoadResolve, and
 * Activate then puts the group in the world and makes the joints; Unlink undoes that in reverse
 * order. While running, PreStep drives the bodies and PostFrame writes their results back. Bodies
 * name each other by list index, as do constraints and the tracked list, so whatever reorders or
 * shortens m_bodies has to renumber those references.
 */
#include "engine/types/physics/phy/phymodifier.h"

#include <new>

#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/intersect.h"
#include "engine/base/math/tables.h"
#include "engine/base/math/transform.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/script/scriptconfig.h"
#include "engine/types/physics/gmat/gmatlibrary.h"
#include "engine/types/physics/meshhandle.h"
#include "engine/types/physics/phy/phylibrary.h"
#include "engine/types/physics/query.h"
#include "engine/types/physics/world.h"
#include "engine/types/physicsinterface.h"
#include "engine/world/cobmodifier.h"
#include "engine/world/gameobject.h"
#include "engine/world/objectfilter.h"
#include "engine/world/worldfilecursor.h"
#include "keel/memory/ref32.h"
#include "slib/core/slibengine.h"

namespace {

using Loader = void* (*)(loa::RequestSlot*);

// The sort key of a body: its bone's index in the skeleton when it follows a found bone.
s32 PhySortKey(PhyBody* body, SklModifierBase* skeleton) {
  // The key -2 lies below every real bone index, so bodies that follow no bone, or a bone the
  // skeleton lacks, sort to the front. The skeleton must not be null here; SortBodies checks that
  // first.
  if (!body || body->m_targetMode != PhyBody::kFollowsBone) return -2;
  const s32 bone = skeleton->FindBoneIndex(body->m_boneId);
  return bone >= 0 ? bone : -2;
}

// An index renumbered through the permutation (new position of each old index); indices
// outside the list stay.
s32 PhyRenumber(s32 index, const Array<u32>& newOf) {
  // With newOf = {1, 2, 0}, index 0 becomes 1 and index 2 becomes 0, while -1, the mark for no
  // parent or no body, comes back unchanged. The sign is tested before the cast, since -1 as
  // unsigned would be a huge index.
  return index >= 0 && static_cast<u32>(index) < newOf.Count() ? static_cast<s32>(newOf[static_cast<u32>(index)])
                                                                 : index;
}

}  // namespace

PhyModifier::PhyModifier() = default;

PhyModifier::~PhyModifier() {
  // Normally emptied by Clear already; an instance deleted without it still lets go: the
  // actions, the constraints it owns and those attached to it (whose bodies go), then the
  // bodies.
  while (m_actions.Count()) RemoveAction(m_actions.Count() - 1);
  while (m_constraints.Count()) DeleteConstraint(m_constraints.Count() - 1);
  while (m_attachedConstraints.Count()) m_attachedConstraints[m_attachedConstraints.Count() - 1]->SetAttached(nullptr, -1, true);
  // The bodies are deleted directly, without the renumbering RemoveBody does, because by now no
  // constraint is left to refer to them by index.
  for (u32 i = m_bodies.Count(); i-- > 0;) delete m_bodies[i];
  // The list has to be emptied before ReleaseBodyGroup, which walks m_bodies and would otherwise
  // call into bodies just deleted.
  m_bodies.Clear();
  ReleaseBodyGroup();
  m_bodies.Free();
  m_trackedBodies.Free();
  if (m_shapeMesh) m_shapeMesh->Release();
  m_actions.Free();
  m_constraints.Free();
  m_attachedConstraints.Free();
}

Modifier* PhyModifier::CreatePrototype(u32) { return new PhyModifier; }

// Prepares a bare instance with an empty group and no bodies, for Create and for the loader. An
// instance passed in must really be a PhyModifier, since the cast is unchecked. Its old group is
// released before the new one is made, as NewBodyGroup simply overwrites the pointer.
PhyModifier* PhyModifier::CreatePhyModifier(void* owner, Modifier* existing) {
  auto* instance = static_cast<PhyModifier*>(existing);
  if (!instance) instance = new PhyModifier;
  if (!instance) return nullptr;
  instance->owner = owner;
  instance->ReleaseBodyGroup();
  instance->NewBodyGroup(false);
  return instance;
}

// The back link set here is what the group-to-modifier lookup in InstallPhysicsLookups reads. The
// group may come out null, so the other methods test m_bodyGroup before using it.
void PhyModifier::NewBodyGroup(bool) {
  m_bodyGroup = physics::CreateBodyGroup("", 0);
  if (m_bodyGroup) m_bodyGroup->SetOwner(this);
}

// A modifier made from scratch, not from a file, starts with one box around the object's other
// modifiers.
Modifier* PhyModifier::Create(void* newOwner, Modifier* existing) {
  PhyModifier* instance = CreatePhyModifier(newOwner, existing);
  if (instance) instance->BuildDefaultBox();
  return instance;
}

// ---- owner services ----

GmatLibrary* PhyModifier::GetLibrary() const { return static_cast<GmatLibrary*>(Keel::FromRef32(m_materialLibrary)); }

// This object holds one reference on its library. The same library returns early, so the count
// does not change; null just gives the old one up.
void PhyModifier::SetLibrary(GmatLibrary* library) {
  GmatLibrary* previous = GetLibrary();
  if (library == previous) return;
  // The new reference is taken before the old one is released, so the stored pointer always has a
  // reference behind it when a loading interface exists.
  if (library)
    if (loa::Interface* loading = loa::GetInterface()) loading->AddRef(library);
  m_materialLibrary = Keel::ToRef32(library);
  if (previous) physics::ReleaseMaterialLibrary(previous);
}

RX3_MultiMaterial* PhyModifier::GetMultiMaterial() const {
  return static_cast<RX3_MultiMaterial*>(Keel::FromRef32(m_multiMaterial));
}

const GmatLibrary* PhyModifier::GetMaterialLibrary() { return GetLibrary(); }

// Null when there is no owner or the owner has no transforms yet; CreateBody then leaves the new
// body where Build put it.
const ObjectTransform* PhyModifier::GetObjectTransform() {
  GameObject* object = OwnerObject();
  return object && object->transforms ? object->GetWorldTransform() : nullptr;
}

// Needs the modifier's own flag and, if there is an owner, the owner's apply flag as well. Without
// an owner the modifier's flag decides alone.
bool PhyModifier::IsApplying() {
  if (!(flags & kActiveApply)) return false;
  GameObject* object = OwnerObject();
  return !object || (object->controlFlags & GameObject::kCtlApplyState) != 0;
}

// Writes the stored copy and leaves the engine group as it is; Rebuild later hands these values to
// a new group, so they survive its replacement. The three switches arrive as floats: 0 is off, any
// other value is on. An unknown setting is ignored.
void PhyModifier::CopySetting(u32 setting, f32 value) {
  switch (setting) {
    case kSettingMovingSpeed:
      m_movingSpeed = value;
      break;
    case kSettingMovingHysteresis:
      m_movingHysteresis = value;
      break;
    case kSettingReportHoldTime:
      m_reportHoldTime = value;
      break;
    case kSettingImpactThreshold:
      m_impactThreshold = value;
      break;
    case kSettingConnectivityPeriod:
      m_connectivityPeriod = value;
      break;
    case kSettingTracksMotion:
      m_tracksMotion = value != 0.0f;
      break;
    case kSettingPlaysMotionSounds:
      m_playsMotionSounds = value != 0.0f;
      break;
    case kSettingImpactInterruptsRolling:
      m_impactInterruptsRolling = value != 0.0f;
      break;
    default:
      break;
  }
}

// Replaces the stored list that Rebuild feeds to the next group. The entries are indices into
// m_bodies, which RemoveBody keeps in step.
void PhyModifier::CopyTrackedBodies(const Array<s32>& bodies) {
  m_trackedBodies.Clear();
  for (u32 i = 0; i < bodies.Count(); ++i) m_trackedBodies.Append(static_cast<u32>(bodies[i]));
}

// ---- life cycle ----

void PhyModifier::Destroy(u32 flag) {
  // Release answering false ends the call with the object untouched. Without a loading interface
  // there is no count to ask and the teardown goes ahead. A nonzero flag also frees the memory, so
  // the caller must not use the pointer afterwards.
  if (loa::Interface* loading = loa::GetInterface())
    if (!loading->Release(this)) return;  // still used elsewhere
  Clear();
  Modifier::Destroy(flag);
  if (flag) delete this;
}

// Detaches the joints just before ReleaseBodyGroup destroys the group. Constraints with both ends
// on this object merely forget their joint, while one reaching another object is destroyed
// explicitly, because the other object's group lives on.
void PhyModifier::DropJoints() {
  for (u32 i = 0; i < m_constraints.Count(); ++i) {
    if (m_constraints[i]->m_attachedModifier == this)
      m_constraints[i]->ForgetJoint();
    else
      m_constraints[i]->DestroyJoint();  // it joins this object's body to another's
  }
  // Constraints based on this object were dealt with in the loop above, so this pass takes just
  // those that other objects attached here.
  for (u32 i = 0; i < m_attachedConstraints.Count(); ++i)
    if (m_attachedConstraints[i]->m_baseModifier != this) m_attachedConstraints[i]->DestroyJoint();
}

// Walks both lists, so a joint to another object is tried from whichever side becomes active. A
// constraint that stands in both lists gets the call twice.
void PhyModifier::CreateJoints() {
  for (u32 i = 0; i < m_constraints.Count(); ++i) m_constraints[i]->CreateJoint();
  for (u32 i = 0; i < m_attachedConstraints.Count(); ++i) m_attachedConstraints[i]->CreateJoint();
}

void PhyModifier::DestroyJoints() {
  for (u32 i = 0; i < m_constraints.Count(); ++i) m_constraints[i]->DestroyJoint();
  for (u32 i = 0; i < m_attachedConstraints.Count(); ++i) m_attachedConstraints[i]->DestroyJoint();
}

// Leaves the modifier with its body records but nothing in the engine. The order matters: joints
// go before the bodies they join, the bodies let go of their engine side before the group is
// destroyed, and the owner link is cut so that the group no longer leads back here. A second call
// finds no group and does nothing.
void PhyModifier::ReleaseBodyGroup() {
  if (!m_bodyGroup) return;
  DropJoints();
  for (u32 i = 0; i < m_bodies.Count(); ++i)
    if (m_bodies[i]) m_bodies[i]->DetachFromEngine();
  m_bodyGroup->SetOwner(nullptr);
  physics::DestroyBodyGroup(m_bodyGroup);
  m_bodyGroup = nullptr;
}

// Makes the engine side anew from the records. With building true the group stays out of the
// world, as in PostLoadResolve, and PostLoadFinish or Reinit starts it; with false, as in
// Duplicate, it is activated at once.
void PhyModifier::Rebuild(bool building) {
  ReleaseBodyGroup();
  NewBodyGroup(building);
  for (u32 i = 0; i < m_bodies.Count(); ++i) {
    m_bodies[i]->Build();
    m_bodies[i]->ReadBack();
  }
  // A new group knows none of the stored settings, so every one kept here is handed over again. A
  // setting added to CopySetting needs a line here too, and one in Duplicate, or it is lost on the
  // next rebuild or copy.
  if (physics::BodyGroup* group = m_bodyGroup) {
    group->SetTracksMotion(m_tracksMotion != 0);
    Array<u32> tracked;
    tracked.CopyFrom(m_trackedBodies);
    group->ClearTrackedBodies();
    for (u32 i = 0; i < tracked.Count(); ++i) group->AddTrackedBody(static_cast<s32>(tracked[i]));
    tracked.Free();
    group->SetImpactThreshold(m_impactThreshold);
    group->SetMovingSpeed(m_movingSpeed);
    group->SetMovingHysteresis(m_movingHysteresis);
    group->SetReportHoldTime(m_reportHoldTime);
    group->SetPlaysMotionSounds(m_playsMotionSounds != 0);
    group->SetImpactInterruptsRolling(m_impactInterruptsRolling != 0);
    group->SetConnectivityPeriod(m_connectivityPeriod);
  }
  if (!building) Activate();
}

// Does nothing without a group. An object flagged as out of the world keeps its group out as well,
// and the bodies' owner-active flag is then left alone. Joints come last, when the bodies they
// connect are in place.
void PhyModifier::Activate() {
  if (!m_bodyGroup) return;
  GameObject* object = OwnerObject();
  if (!object || !(object->statusFlags & kObjectOutOfWorld)) m_bodyGroup->AddToWorld();
  if (m_bodyGroup->IsInWorld()) {
    for (u32 i = 0; i < m_bodies.Count(); ++i) {
      physics::Body* body = m_bodies[i]->GetPhysicsBody();
      // The simulation state is recomputed just for bodies whose flag really changes, so repeated
      // calls cost little.
      if (body && !(body->GetFlags() & physics::Body::kFlagOwnerActive)) {
        body->SetOwnerActive(true);
        body->UpdateSimulationState();
      }
    }
  }
  CreateJoints();
}

// The reverse of Activate: joints, then the bodies' flags, then the group. The bodies, the group
// and the constraint records all stay, so a later Activate can start them again. Returns at once
// if the group is not in the world.
void PhyModifier::Unlink() {
  if (!m_bodyGroup || !m_bodyGroup->IsInWorld()) return;
  DestroyJoints();
  for (u32 i = 0; i < m_bodies.Count(); ++i) {
    physics::Body* body = m_bodies[i]->GetPhysicsBody();
    if (body && (body->GetFlags() & physics::Body::kFlagOwnerActive)) {
      body->SetOwnerActive(false);
      body->UpdateSimulationState();
    }
  }
  m_bodyGroup->RemoveFromWorld();
}

// The skeleton is looked up first, so that m_skeleton is current when the bodies are reset, and
// the bodies stand at their targets before Activate puts them in the world. The present step count
// is stored as the start of the group's sound delay.
void PhyModifier::Reinit() {
  Modifier::Reinit();
  FindSkeleton();
  if (m_bodyGroup && physics::g_Interface) m_bodyGroup->SetSoundDelayStart(physics::g_Interface->GetStepCount());
  ResetBodies();
  Activate();
}

// Runs the same steps as Reinit minus the base class part. The in-world test keeps an object that
// Reinit has already started from being reset a second time.
void PhyModifier::PostLoadFinish() {
  // A world's load puts its objects in the running world without reinitialising them: the
  // bodies built when the file's references were resolved start here then.
  if (!m_bodyGroup || m_bodyGroup->IsInWorld()) return;
  FindSkeleton();
  if (physics::g_Interface) m_bodyGroup->SetSoundDelayStart(physics::g_Interface->GetStepCount());
  ResetBodies();
  Activate();
}

// Called once the file's references can be looked up. Bodies and constraints resolve theirs before
// Rebuild, because the engine bodies are built from the resolved records. Rebuild gets true, so
// nothing enters the world yet.
void PhyModifier::PostLoadResolve() {
  for (u32 i = 0; i < m_bodies.Count(); ++i) m_bodies[i]->OnResolved();
  for (u32 i = 0; i < m_constraints.Count(); ++i) m_constraints[i]->ResolveAttached();
  FindSkeleton();
  Rebuild(true);
}

// Empties the modifier for reuse or deletion and puts the motion settings back to their defaults.
// Bodies go through RemoveBody, which takes their constraints along, and they go while the group
// still exists. References to the library, the multi material and the sounds are given back and
// their fields zeroed, so a second Clear, or SetLibrary afterwards, does not release them twice.
void PhyModifier::Clear() {
  FindSkeleton();
  while (m_bodies.Count()) RemoveBody(0);
  while (m_actions.Count()) RemoveAction(0);
  m_tracksMotion = 0;
  m_trackedBodies.Clear();
  m_impactThreshold = 1.0f;
  m_movingSpeed = 0.3f;
  m_movingHysteresis = 0.2f;
  m_reportHoldTime = 0.5f;
  m_playsMotionSounds = 0;
  m_impactInterruptsRolling = 0;
  ReleaseBodyGroup();
  if (GmatLibrary* library = GetLibrary()) physics::ReleaseMaterialLibrary(library);
  m_materialLibrary = 0;
  if (RX3_MultiMaterial* multiMaterial = GetMultiMaterial()) RX3_MultiMaterial::Release(multiMaterial);
  m_multiMaterial = 0;
  for (u32 i = 0; i < kSoundCount; ++i) {
    if (!m_soundHandles[i]) continue;
    m_soundKeys[i] = 0;
    m_soundValues[i] = 0;
    ReleaseSound(i);
  }
}

// Rebuilds the modifier as one dynamic body with one box. The box encloses the local volumes of
// the object's other modifiers; without an owner or a volume it has half extents of 0.5 around the
// origin, one unit along each side.
void PhyModifier::BuildDefaultBox() {
  Clear();
  ReleaseBodyGroup();
  NewBodyGroup(false);
  PhyBody* body = CreateBody(PhyBody::kDynamic);
  mth::Vector3 centre = {0.0f, 0.0f, 0.0f};
  mth::Vector3 extents = {0.5f, 0.5f, 0.5f};
  if (GameObject* object = OwnerObject()) {
    // The union of the modifiers' local volumes; none: the unit box.
    bool any = false;
    // These zeros are placeholders: the first volume found replaces both corners outright, so the
    // origin is not drawn into the union by accident.
    mth::Vector3 lo = {0.0f, 0.0f, 0.0f}, hi = {0.0f, 0.0f, 0.0f};
    for (u32 i = 0; i < object->ModifierCount(); ++i) {
      mth::Bounds box;
      Modifier* modifier = object->modifiers[i];
      if (!modifier || modifier == this || !modifier->GetLocalBoundingVolume(box)) continue;
      lo = any ? mth::Vector3{std::min(lo.x, box.min.x), std::min(lo.y, box.min.y), std::min(lo.z, box.min.z)} : box.min;
      hi = any ? mth::Vector3{std::max(hi.x, box.max.x), std::max(hi.y, box.max.y), std::max(hi.z, box.max.z)} : box.max;
      any = true;
    }
    // For example, a union from (-1, -1, 0) to (3, 1, 2) gives half extents (2, 1, 1) and the
    // centre (1, 0, 1).
    const mth::Vector3 half = (hi - lo) * 0.5f;
    // A union that is flat along one axis, such as a ground plane, is rejected as a whole, since a
    // box needs thickness. The unit box then stands at the origin, not at the flat volume.
    if (any && half.x != 0.0f && half.y != 0.0f && half.z != 0.0f) {
      centre = (hi + lo) * 0.5f;
      extents = half;
    }
  }
  mth::Matrix44 place = mth::Matrix44::Identity();
  // Row 3 of the matrix holds the translation, so the box is shifted to the centre without
  // rotation.
  place.SetRow(3, centre, 1.0f);
  if (body) {
    body->AddBoxShape(extents, place);
    body->SyncToObject();  // the new shape moved the body's centre
  }
  // The default library is named in the script configuration. A zero key or a missing loading
  // interface leaves the modifier without one, as Clear has released the previous library.
  const u32 key = script::ConfigKey("GMAT_DefaultLibrary");
  loa::Interface* loading = loa::GetInterface();
  if (key && loading) SetLibrary(static_cast<GmatLibrary*>(loading->ObjectOf(key)));
  Activate();
  for (u32 i = 0; i < m_bodies.Count(); ++i)
    for (u32 j = 0; j < m_bodies[i]->GetShapeCount(); ++j)
      if (PhyShape* shape = m_bodies[i]->GetShape(j)) {
        shape->m_shapeFlags = PhyShape::kRulesFollowGroup | PhyShape::kQueryFlagsFollowGroup;
        shape->SetCollisionGroup(1);
      }
}

// Considers just the first skeleton modifier on the object and accepts it if it holds data;
// otherwise the pointer ends up null, and SortBodies then keeps the present order. The pointer is
// borrowed, so it has to be looked up again when the object's modifiers change.
void PhyModifier::FindSkeleton() {
  m_skeleton = nullptr;
  GameObject* object = OwnerObject();
  if (!object) return;
  Modifier* first = object->GetModifier(SklModifierBase::kType, 0);
  auto* skeleton = first ? dynamic_cast<SklModifierBase*>(first) : nullptr;
  m_skeleton = skeleton && skeleton->HoldsSkeletonData() ? skeleton : nullptr;
}

// Counts among the owner's physics modifiers alone: the second one answers 1 even if other types
// stand between. OnHierarchyChanged uses an index of this sort to find the counterpart on a
// replacement object. -1 means no owner, or not found on it.
s32 PhyModifier::GetIndexOnObject() {
  GameObject* object = OwnerObject();
  if (!object) return -1;
  for (u32 n = 0;; ++n) {
    Modifier* modifier = object->GetModifier(kType, n);
    if (!modifier) return -1;
    if (modifier == this) return static_cast<s32>(n);
  }
}

void PhyModifier::ResetBodies() {
  for (u32 i = 0; i < m_bodies.Count(); ++i) m_bodies[i]->ResetToTarget();
}

// The argument may be null or another modifier type; the dynamic_cast turns both into a plain
// return.
void PhyModifier::SyncBodiesToObject(Modifier* physics) {
  auto* phy = dynamic_cast<PhyModifier*>(physics);
  if (!phy) return;
  for (u32 i = 0; i < phy->m_bodies.Count(); ++i)
    if (phy->m_bodies[i]) phy->m_bodies[i]->SyncToObject();
}

// Describes shape n of the first body; shapes of further bodies are not reached. The result points
// to m_shapeView inside this modifier, so the next call overwrites it and also releases the mesh
// handed out before. Callers copy what they want to keep.
const PhyShapeView* PhyModifier::GetShape(u32 n) {
  PhyBody* body = m_bodies.Count() ? m_bodies[0] : nullptr;
  PhyShape* shape = body ? body->GetShape(n) : nullptr;
  if (!shape) return nullptr;
  // The public kinds of the shape kinds 0 to 4.
  static constexpr u32 kPublicKind[] = {1, PhyShapeView::kBox, 3, PhyShapeView::kMesh, 4};
  const s32 kind = shape->GetKind();
  // The kind indexes kPublicKind, so anything outside its five entries is turned away before the
  // lookup.
  if (kind < 0 || kind > PhyShape::kHull) return nullptr;
  if (m_shapeMesh) m_shapeMesh->Release();
  m_shapeMesh = nullptr;
  PhyShapeView& view = m_shapeView;
  view = {};
  view.kind = kPublicKind[kind];
  view.modifier = this;
  // Where the physics library has the shape; a shape not built there stands where its
  // place in the body puts it on the object.
  if (shape->HasValidHandle()) {
    view.frame = shape->GetHandle()->GetWorldTransform();
  } else {
    mth::Matrix44 world;
    world.SetIdentity();
    if (GameObject* object = OwnerObject()) object->GetMatrix(world);
    // The shape's place in the body is applied first and the object's matrix second, which with
    // row vectors reads left to right. Without an owner the world matrix stays the identity.
    view.frame.Mul4x4(shape->m_transformInBody, world);
  }
  view.referencePoint = view.frame.GetRow(3);
  if (kind == PhyShape::kBox) {
    view.halfExtents = static_cast<PhyBoxShape*>(shape)->halfExtents;
    const f32 half[3] = {view.halfExtents.x, view.halfExtents.y, view.halfExtents.z};
    // The faces x-, x+, y-, y+, z-, z+; of equally high ones the first.
    s32 top = 0;
    // A normalised axis has a z between -1 and 1, so starting at -2 lets face 0 win the first
    // comparison.
    f32 topZ = -2.0f;
    // Face / 2 picks the axis row and the low bit its sign: face 5 is row 2, positive. For an
    // unrotated box with half extents (1, 2, 3) the faces score 0, 0, 0, 0, -1 and 1, so face 5
    // wins and the reference point moves up 3 from the centre to the middle of the top face.
    for (s32 face = 0; face < 6; ++face) {
      const f32 z = (face & 1 ? 1.0f : -1.0f) * mth::Normalize(view.frame.GetRow(face / 2)).z;
      if (z > topZ) {
        top = face;
        topZ = z;
      }
    }
    const mth::Vector3 axis = mth::Normalize(view.frame.GetRow(top / 2));
    view.referencePoint = view.referencePoint + axis * ((top & 1 ? 1.0f : -1.0f) * half[top / 2]);
  } else if (kind == PhyShape::kMesh) {
    RX3_geometric* geometry = static_cast<PhyMeshShape*>(shape)->GetGeometric();
    view.geometry = geometry;
    view.triangle = 0;
    if (geometry) {
      // The walk crosses from triangle to triangle through the geometry's adjacency, which
      // is built once, as for the walkable collision maps.
      if (!geometry->GetAdjacency()) geometry->BuildTriangleAdjacency();
      m_shapeMesh = new CobGeometryMesh(geometry);
    }
    view.mesh = m_shapeMesh;
  }
  return &view;
}

const PhyShapeView* PhyModifier::ReaperShape(PhyModifierBase* physics, u32 n) {
  auto* phy = dynamic_cast<PhyModifier*>(physics);
  return phy ? phy->GetShape(n) : nullptr;
}

// Gives the physics layer three ways across without it knowing this class: modifier to group,
// group to modifier, and modifier to materials. Each answers null for a null pointer or a modifier
// of another type.
void PhyModifier::InstallPhysicsLookups() {
  physics::SetPhysicsObjectGroupLookup([](Modifier* modifier) -> physics::BodyGroup* {
    auto* phy = dynamic_cast<PhyModifier*>(modifier);
    return phy ? phy->GetBodyGroup() : nullptr;
  });
  physics::SetGroupPhysicsObjectLookup([](physics::BodyGroup* group) -> Modifier* {
    return group ? dynamic_cast<PhyModifier*>(group->GetOwner()) : nullptr;
  });
  physics::SetPhysicsObjectMaterialsLookup([](Modifier* modifier) -> const GmatLibrary* {
    auto* phy = dynamic_cast<PhyModifier*>(modifier);
    return phy ? phy->GetMaterialLibrary() : nullptr;
  });
}

// The index must be below kSoundCount; RequestSound checks it before calling. The handle is zeroed
// in either case, which marks the slot as empty for the next request.
void PhyModifier::ReleaseSound(u32 index) {
  if (SLib::EngineBase* engine = SLib::GetEngine())
    if (auto* sound = static_cast<SLib::SoundData*>(Keel::FromRef32(m_soundHandles[index])))
      engine->ReleaseResource(sound);
  m_soundHandles[index] = 0;
}

// Drops the sound held in the slot before asking for the new one, so a slot owns at most one. A
// zero key or a zero value leaves it empty. The loader gets the address of the handle, and flush
// decides whether the request is pushed through now, as Duplicate wants, or left in the queue, as
// ReadFields does.
void PhyModifier::RequestSound(u32 index, bool flush) {
  if (index >= kSoundCount) return;
  if (m_soundHandles[index]) ReleaseSound(index);
  loa::Interface* loading = loa::GetInterface();
  if (!m_soundKeys[index] || !m_soundValues[index] || !loading) return;
  loading->Request(m_soundKeys[index], &m_soundHandles[index], &SLib::LoadSoundResource, m_soundValues[index], 1);
  if (flush) loading->Flush();
}

void PhyModifier::PreStep(f32 dt) {
  for (u32 i = 0; i < m_bodies.Count(); ++i) m_bodies[i]->Drive(dt);
}

void PhyModifier::PostFrame() {
  // In list order, so a father bone's body is written before its children's.
  for (u32 i = 0; i < m_bodies.Count(); ++i) m_bodies[i]->ResetIntermediateBones();
  // A separate loop, so that all resets are done before the first body writes; in a single loop a
  // later body's reset would follow an earlier body's write.
  for (u32 i = 0; i < m_bodies.Count(); ++i) m_bodies[i]->WriteBack();
}

void PhyModifier::RegisterScriptLibrary() { RegisterMotionLibrary(); }

// ---- duplicate, queries and events ----

Modifier* PhyModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<PhyModifier*>(existing);
  if (!copy) copy = new PhyModifier;
  if (!copy) return nullptr;
  copy->owner = newOwner;
  CopyBaseTo(copy, newOwner);
  // The group pointer is cleared before the bodies are copied, so that the Rebuild at the end
  // makes a group of the copy's own.
  if (copy->m_bodyGroup) {
    copy->m_bodyGroup->SetOwner(nullptr);
    copy->m_bodyGroup = nullptr;
  }
  copy->m_skeleton = nullptr;
  copy->SetLibrary(GetLibrary());
  // The multi material is shared, not copied: the copy takes a reference of its own, then releases
  // what it held before. If both already hold the same one, nothing changes.
  if (RX3_MultiMaterial* multiMaterial = GetMultiMaterial(); multiMaterial != copy->GetMultiMaterial()) {
    if (loa::Interface* loading = loa::GetInterface(); loading && multiMaterial) loading->AddRef(multiMaterial);
    if (RX3_MultiMaterial* previous = copy->GetMultiMaterial()) RX3_MultiMaterial::Release(previous);
    copy->m_multiMaterial = m_multiMaterial;
  }
  for (u32 i = 0; i < kSoundCount; ++i) {
    copy->m_soundKeys[i] = m_soundKeys[i];
    copy->m_soundValues[i] = m_soundValues[i];
    copy->RequestSound(i, true);
  }
  copy->m_tracksMotion = m_tracksMotion;
  copy->m_trackedBodies.CopyFrom(m_trackedBodies);
  copy->m_impactThreshold = m_impactThreshold;
  copy->m_movingSpeed = m_movingSpeed;
  copy->m_movingHysteresis = m_movingHysteresis;
  copy->m_reportHoldTime = m_reportHoldTime;
  copy->m_playsMotionSounds = m_playsMotionSounds;
  copy->m_impactInterruptsRolling = m_impactInterruptsRolling;
  copy->m_connectivityPeriod = m_connectivityPeriod;
  copy->m_optionWord = m_optionWord;
  // Bodies are copied before constraints, which name their bodies by index. Rebuild then creates
  // the engine side once all records are in place.
  for (u32 i = 0; i < m_bodies.Count(); ++i) m_bodies[i]->Duplicate(copy);
  for (u32 i = 0; i < m_constraints.Count(); ++i) m_constraints[i]->Duplicate(copy);
  for (u32 i = 0; i < m_actions.Count(); ++i) m_actions[i]->Duplicate(copy);
  copy->Rebuild(false);
  return copy;
}

// Tests the mesh shapes of bodies that are in the world and skips other kinds. Returns 1 if
// something was hit, with the details in the query, and 0 for missing arguments or when the object
// or the modifier is not applying.
u32 PhyModifier::RayCast(void* originArg, void* directionArg, void* queryArg, void*) {
  GameObject* object = OwnerObject();
  auto* query = static_cast<RayQuery*>(queryArg);
  if (!object || !query || !originArg || !directionArg) return 0;
  if (!(object->controlFlags & GameObject::kCtlApplyState) || !(flags & kActiveApply)) return 0;
  // The cached element and triangle belong to the modifier that set them. Coming from another one
  // they would index the wrong geometry, so they are reset to -1.
  if (static_cast<Modifier*>(query->cachedModifier) != this) {
    query->cachedModifier = nullptr;
    query->cachedElement = -1;
    query->cachedTriangle = -1;
  }
  u32 hit = 0;
  for (u32 i = 0; i < m_bodies.Count(); ++i) {
    PhyBody* body = m_bodies[i];
    physics::Body* engineBody = body->GetPhysicsBody();
    if (!engineBody || !engineBody->GetGroup() || !engineBody->GetGroup()->IsInWorld()) continue;
    for (u32 j = 0; j < body->GetShapeCount(); ++j) {
      PhyShape* shape = body->GetShape(j);
      if (!shape || shape->GetKind() != PhyShape::kMesh) continue;
      const RX3_geometric* geometric = static_cast<PhyMeshShape*>(shape)->GetGeometric();
      if (!geometric) continue;
      const ObjectTransform* transform = object->GetWorldTransform();
      RX3_RayCastQuery cast = {};
      // Each cast is limited to the length left by the previous hit. With a length of 10 and a
      // first hit at 4, later shapes are cast with 4, so the query ends with the nearest hit.
      cast.distance = query->length;
      cast.flags = (query->flags & RayQuery::kFirstHit) ? RX3_RayCastQuery::kFirstHit : 0;
      s32 element = -1, triangle = -1;
      if (!geometric->RayCast(*transform, *static_cast<const mth::Vector3*>(originArg),
                              *static_cast<const mth::Vector3*>(directionArg), &cast, &element, &triangle,
                              &query->cachedElement, &query->cachedTriangle, nullptr, nullptr))
        continue;
      query->position = cast.position;
      query->normal = cast.normal;
      query->length = cast.distance;
      query->hitModifier = this;
      query->shape = static_cast<s32>(j);
      const RX3_GeometricElement* record =
          element >= 0 && geometric->GetElementCount() ? geometric->GetElement(static_cast<u32>(element)) : nullptr;
      // The material comes from the geometry's element record; -1 stands for a hit without one.
      query->materialId = record ? static_cast<s32>(record->material) : -1;
      query->element = element;
      query->triangle = triangle;
      query->gameMaterial = 0;
      query->materialExtra = 0;
      hit = 1;
    }
  }
  return hit;
}

// Takes the first body's box alone. The world corners are the engine's; the local ones are the
// same box moved to its centre, so (2, 0, 0) to (6, 2, 2) becomes (-2, -1, -1) to (2, 1, 1).
// Output pointers may be null, and on false nothing is written.
bool PhyModifier::GetBounds(mth::Vector3* localMin, mth::Vector3* localMax, mth::Vector3* worldMin,
                            mth::Vector3* worldMax) {
  physics::Body* body = m_bodies.Count() ? m_bodies[0]->GetPhysicsBody() : nullptr;
  if (!body) return false;
  f32 box[6];
  body->GetBounds(box);
  const mth::Vector3 lo = {box[0], box[1], box[2]};
  const mth::Vector3 hi = {box[3], box[4], box[5]};
  const mth::Vector3 c = (lo + hi) * 0.5f;
  if (worldMin) *worldMin = lo;
  if (worldMax) *worldMax = hi;
  if (localMin) *localMin = lo - c;
  if (localMax) *localMax = hi - c;
  return true;
}

void PhyModifier::OnApplyStateChanged(bool on, bool fromSwitch) {
  GameObject* object = OwnerObject();
  // A change that comes from a switch counts just while the object itself is applying. Other
  // changes are dropped if the object is flagged to ignore them.
  if (fromSwitch) {
    if (object && !(object->controlFlags & GameObject::kCtlApplyState)) return;
  } else if (object && (object->statusFlags & kObjectIgnoresApplyState)) {
    return;
  }
  for (u32 i = 0; i < m_bodies.Count(); ++i) {
    physics::Body* body = m_bodies[i]->GetPhysicsBody();
    if (!body) continue;
    if (((body->GetFlags() & physics::Body::kFlagOwnerApplying) != 0) != on) {
      body->SetOwnerApplying(on);
      body->UpdateSimulationState();
    }
    const bool inWorld = body->GetGroup() && body->GetGroup()->IsInWorld();
    if (inWorld && !body->IsStatic() && body->IsSleeping()) {
      body->SetLinearVelocity({0.0f, 0.0f, 0.0f}, true);
      body->SetAngularVelocity({0.0f, 0.0f, 0.0f}, true);
    }
  }
  // Turning on restarts the sound delay from the current step, as Reinit does.
  if (on && m_bodyGroup && physics::g_Interface) m_bodyGroup->SetSoundDelayStart(physics::g_Interface->GetStepCount());
}

// When an attached object is replaced, its constraints move to the physics modifier with the same
// index on the replacement, keeping the body index. Without a replacement, or without such a
// modifier there, the constraint ends up attached to nothing.
void PhyModifier::OnHierarchyChanged(GameObject* object, GameObject* replacement) {
  if (!object) return;
  for (u32 i = 0; i < m_constraints.Count(); ++i) {
    PhyConstraint* record = m_constraints[i];
    if (record->m_attachedObject != object) continue;
    PhyModifier* n = nullptr;
    if (replacement && record->m_attachedModifierIndex >= 0)
      n = dynamic_cast<PhyModifier*>(replacement->GetModifier(kType, static_cast<u32>(record->m_attachedModifierIndex)));
    record->SetAttached(n, record->m_attachedBodyIndex, true);
  }
}

// ---- constraints and actions ----

PhyConstraint* PhyModifier::FindLinkingHinge(const PhyBody* body) const {
  for (u32 i = 0; i < m_constraints.Count(); ++i) {
    PhyConstraint* record = m_constraints[i];
    // A hinge counts if it has its info record and the body is its attached end; the base end is
    // not compared. The first match wins. The info test is what lets the two methods below read
    // the info without checking it again.
    if (record->m_kind == PhyConstraint::kHinge && record->m_info && record->GetAttachedBody() == body) return record;
  }
  return nullptr;
}

// On false the target is left unwritten, so the caller has to look at the result.
bool PhyModifier::GetLinkMotorTarget(const PhyBody* body, f32* target) {
  PhyConstraint* record = FindLinkingHinge(body);
  if (!record) return false;
  *target = static_cast<hingeInfo*>(record->m_info)->m_motorTarget;
  return true;
}

// The value goes into the record even if no joint exists at the moment, and GetLinkMotorTarget
// reads it from there. An existing joint is told at once.
void PhyModifier::SetLinkMotorTarget(const PhyBody* body, f32 target) {
  PhyConstraint* record = FindLinkingHinge(body);
  if (!record) return;
  static_cast<hingeInfo*>(record->m_info)->m_motorTarget = target;
  if (record->m_joint) record->m_joint->SetHingeMotorTarget(target);
}

void PhyModifier::DeleteConstraint(u32 index) {
  if (index >= m_constraints.Count() || !m_constraints[index]) return;
  PhyConstraint* record = m_constraints[index];
  record->Release();  // leaves both lists
  delete record;
}

// Runs the first action with the given id or, for the random id, one of those marked for random
// choice. An unknown id or an empty choice does nothing.
void PhyModifier::TriggerAction(s32 id, f32 value) {
  PhyAction* chosen = nullptr;
  if (id == PhyAction::kRandomId) {
    u32 candidates = 0;
    for (u32 i = 0; i < m_actions.Count(); ++i)
      if (m_actions[i]->m_randomPick) ++candidates;
    if (!candidates) return;
    // With three candidates a draw of 7 gives pick 1. The next loop lowers pick at candidates
    // alone, because the flag is tested first, so the first is passed over and the second chosen.
    // The early return above keeps this from dividing by zero.
    u32 pick = mth::QuickRandom::Draw() % candidates;
    for (u32 i = 0; i < m_actions.Count() && !chosen; ++i)
      if (m_actions[i]->m_randomPick && pick-- == 0) chosen = m_actions[i];
  } else {
    for (u32 i = 0; i < m_actions.Count() && !chosen; ++i)
      if (m_actions[i]->m_id == id) chosen = m_actions[i];
  }
  if (chosen) chosen->Trigger(value);
}

// The modifier owns the action once it is in the list. If the list cannot grow, the action is
// deleted again and the caller gets null.
PhyAction* PhyModifier::AddAction() {
  auto* action = new (std::nothrow) PhyAction(this);
  if (action && !m_actions.Append(action)) {
    delete action;
    return nullptr;
  }
  return action;
}

// Taken off the list before it is deleted, so the list does not hold a dead pointer. Later actions
// move down one index.
void PhyModifier::RemoveAction(u32 index) {
  if (index >= m_actions.Count()) return;
  PhyAction* action = m_actions[index];
  m_actions.RemoveN(index, 1);
  delete action;
}

// ---- hierarchy ----

void PhyModifier::AddBody(PhyBody* body) {
  if (!body || !m_bodies.Append(body)) return;
  SortBodies();
}

// Builds the engine body and moves it to the object before listing it. AddBody may sort the list,
// so the new body need not be the last one: use the returned pointer, not an index worked out
// beforehand.
PhyBody* PhyModifier::CreateBody(s32 kind) {
  PhyBody* body = CreatePhyBody(kind, this);
  if (!body) return nullptr;
  body->Build();
  if (const ObjectTransform* placement = GetObjectTransform())
    if (physics::Body* engineBody = body->GetPhysicsBody()) {
      mth::Matrix44 world;
      engineBody->SetTransform(placement->ToMatrix(world));
    }
  AddBody(body);
  return body;
}

// Removes one body and repairs what refers to bodies by index. An index past the end is ignored.
// References to the body itself are dissolved first, then higher indices are lowered, and the list
// is shortened last, as the steps before still count in old positions.
void PhyModifier::RemoveBody(u32 index) {
  if (index >= m_bodies.Count()) return;
  PhyBody* body = m_bodies[index];
  const s32 removed = static_cast<s32>(index);
  // Its constraints go, last first, and constraints attached to it let go of it.
  for (u32 c = m_constraints.Count(); c-- > 0;)
    if (c < m_constraints.Count() && m_constraints[c]->m_baseBodyIndex == removed) DeleteConstraint(c);
  for (u32 c = m_attachedConstraints.Count(); c-- > 0;)
    if (c < m_attachedConstraints.Count() && m_attachedConstraints[c]->m_attachedBodyIndex == removed)
      m_attachedConstraints[c]->SetAttached(nullptr, -1, true);
  // Its children go to its parent, then it leaves its own parent. A body read from a file may
  // name itself as its parent or child: its children then go to no parent. Every round takes
  // the first entry off the list, so the loop ends whatever the file said.
  const s32 heir = body->m_parentIndex == removed ? -1 : body->m_parentIndex;
  while (body->m_children.Count()) {
    const u32 before = body->m_children.Count();
    const u32 child = body->m_children[0];
    if (child < m_bodies.Count() && child != index && m_bodies[child]->m_parentIndex == removed)
      m_bodies[child]->SetParent(heir);
    // An index outside the list, a stale one, or one the parent change left in place.
    if (body->m_children.Count() == before) body->m_children.RemoveN(0, 1);
  }
  // Leaving the parent now takes this body out of the parent's children before the indices shift.
  body->SetParent(-1);
  // Indices above the removed one move down everywhere.
  for (u32 i = 0; i < m_bodies.Count(); ++i) {
    PhyBody* other = m_bodies[i];
    if (other->m_parentIndex > removed) --other->m_parentIndex;
    for (u32 c = 0; c < other->m_children.Count(); ++c)
      if (other->m_children[c] > index) --other->m_children[c];
  }
  for (u32 c = 0; c < m_constraints.Count(); ++c)
    if (m_constraints[c]->m_baseBodyIndex > removed) --m_constraints[c]->m_baseBodyIndex;
  for (u32 c = 0; c < m_attachedConstraints.Count(); ++c)
    if (m_attachedConstraints[c]->m_attachedBodyIndex > removed) --m_attachedConstraints[c]->m_attachedBodyIndex;
  // After a removal t stays, as the next entry has slid into its place. Removing body 2 from the
  // tracked list {1, 2, 3} drops the 2 and lowers the 3, leaving {1, 2}.
  for (u32 t = 0; t < m_trackedBodies.Count();) {
    if (m_trackedBodies[t] == index) {
      m_trackedBodies.RemoveN(t, 1);
      continue;
    }
    if (m_trackedBodies[t] > index) --m_trackedBodies[t];
    ++t;
  }
  m_bodies.RemoveN(index, 1);
  delete body;
}

// Orders the bodies by the skeleton index of their bones, an order PostFrame relies on, then
// renumbers parents, children and both constraint lists to match. Without a skeleton the order is
// left as it is.
void PhyModifier::SortBodies() {
  const u32 count = m_bodies.Count();
  if (!count || !m_skeleton) return;
  Array<u32> order;  // order[new] = old
  // The order array is reserved before anything moves, so a failed allocation leaves the list
  // untouched.
  if (!order.Resize(count)) return;
  for (u32 i = 0; i < count; ++i) order[i] = i;
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (u32 i = 0; i + 1 < count; ++i) {
      // Neighbours are swapped on a strictly smaller key, so bodies with equal keys keep their
      // order and the loop comes to an end.
      if (PhySortKey(m_bodies[i + 1], m_skeleton) < PhySortKey(m_bodies[i], m_skeleton)) {
        PhyBody* body = m_bodies[i];
        m_bodies[i] = m_bodies[i + 1];
        m_bodies[i + 1] = body;
        const u32 was = order[i];
        order[i] = order[i + 1];
        order[i + 1] = was;
        swapped = true;
      }
    }
  }
  Array<u32> newOf;
  if (newOf.Resize(count)) {
    // Turns the list round: order {2, 0, 1} says that old body 2 is now first, which gives newOf
    // {1, 2, 0}, the form PhyRenumber looks up by old index.
    for (u32 i = 0; i < count; ++i) newOf[order[i]] = i;
    for (u32 i = 0; i < count; ++i) {
      PhyBody* body = m_bodies[i];
      body->m_parentIndex = PhyRenumber(body->m_parentIndex, newOf);
      for (u32 c = 0; c < body->m_children.Count(); ++c)
        body->m_children[c] = static_cast<u32>(PhyRenumber(static_cast<s32>(body->m_children[c]), newOf));
    }
    for (u32 c = 0; c < m_constraints.Count(); ++c)
      m_constraints[c]->m_baseBodyIndex = PhyRenumber(m_constraints[c]->m_baseBodyIndex, newOf);
    for (u32 c = 0; c < m_attachedConstraints.Count(); ++c)
      m_attachedConstraints[c]->m_attachedBodyIndex = PhyRenumber(m_attachedConstraints[c]->m_attachedBodyIndex, newOf);
  }
  newOf.Free();
  order.Free();
}

// ---- loading ----

bool PhyModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  return LoadInPlace(newOwner, key, slot, &LoadPhyObject) != nullptr;
}

// Reads the fields in file order, with the version deciding which are present, so the order of
// these blocks is the file format. False means that the data ran out or could not be used; what
// was read until then stays in the modifier for the caller to clear.
bool PhyModifier::ReadFields(StreamReader& reader, loa::Interface* loading, u32 v) {
  auto u32At = [&](u32* out) { return reader.ReadU32(out) == 4; };
  auto f32At = [&](f32* out) { return reader.ReadF32(out, "") == 4; };
  if (v <= 14 && reader.Skip(4) != 4) return false;
  if (v >= 3) {
    u32 key = 0;
    if (!u32At(&key)) return false;
    if (key && loading)
      loading->Request(key, &m_materialLibrary, static_cast<Loader>(&LoadGmatLibrary), 0, 1);
  }
  if (v >= 13) {
    u32 key = 0;
    if (!u32At(&key)) return false;
    if (key && loading) loading->Request(key, &m_multiMaterial, &RX3_LoadMultiMaterialSlot, 0, 1);
  }
  if (v >= 35) {
    u32 count = 0;
    // The count is checked against the bytes left, four per index, before the loop, so a damaged
    // count cannot make the list grow without data behind it.
    if (!u32At(&m_tracksMotion) || !u32At(&count) || count > reader.BytesLeft() / 4) return false;
    for (u32 i = 0; i < count; ++i) {
      u32 index = 0;
      if (!u32At(&index) || !m_trackedBodies.Append(index)) return false;
    }
  }
  if (v >= 41 && !f32At(&m_impactThreshold)) return false;
  if (v >= 35) {
    if (!f32At(&m_movingSpeed) || !f32At(&m_movingHysteresis) || !f32At(&m_reportHoldTime) ||
        !u32At(&m_playsMotionSounds))
      return false;
    for (u32 i = 0; i < kSoundCount; ++i) {
      if (!u32At(&m_soundKeys[i]) || !u32At(&m_soundValues[i])) return false;
      RequestSound(i, false);
    }
  }
  if (v >= 42 && !u32At(&m_impactInterruptsRolling)) return false;
  if (v >= 56 && !f32At(&m_connectivityPeriod)) return false;
  u32 bodyCount = 0;
  // Every body takes at least its kind word and its shape count.
  if (!u32At(&bodyCount) || bodyCount > reader.BytesLeft() / 8) return false;
  for (u32 i = 0; i < bodyCount; ++i) {
    if (v >= 10 && v <= 17) {
      // A version 10 file has 72 bytes to pass over before each body, versions 11 to 17 have 8.
      const u32 skip = dataVersion <= 10 ? 8 + 64 : 8;
      if (reader.Skip(skip) != skip) return false;
    }
    u32 kind = 0;
    if (!u32At(&kind)) return false;
    PhyBody* body = CreatePhyBody(static_cast<s32>(kind), this);
    if (!body) return false;
    if (!body->ReadRecord(reader, loading, v)) {
      delete body;
      return false;
    }
    // SortBodies leaves the order alone while m_skeleton is null, so the body indices stored in
    // the file still fit the list.
    AddBody(body);
  }
  if (v >= 5 && v <= 14) {
    // Versions 5 to 9 store their own count here; from 10 to 14 the number of bodies is used.
    u32 count = bodyCount;
    if (v <= 9 && !u32At(&count)) return false;
    // Each entry holds a word (from version 6) and a word per shape of its body. The count
    // comes from the file: entries the bytes cannot hold are refused, and entries past the
    // bodies of a version-5 file hold nothing, so the walk stops there.
    const u64 perEntry = v >= 6 ? 4 : 0;
    if (perEntry && count > reader.BytesLeft() / perEntry) return false;
    for (u32 i = 0; i < count; ++i) {
      if (!perEntry && i >= m_bodies.Count()) break;
      const u64 shapes = i < m_bodies.Count() ? m_bodies[i]->GetShapeCount() : 0;
      // In version 6 a body with three shapes takes 4 + 4 * 3 = 16 bytes, in version 5 just the
      // 12. The values are passed over, not kept.
      const u64 bytes = perEntry + 4 * shapes;
      if (bytes > reader.BytesLeft()) return false;
      reader.Skip(static_cast<u32>(bytes));
    }
  }
  u32 constraints = 0;
  // Every constraint takes at least its kind, key and two body indices.
  if (!u32At(&constraints) || constraints > reader.BytesLeft() / 16) return false;
  for (u32 i = 0; i < constraints; ++i) {
    u32 kind = 0;
    if (!u32At(&kind)) return false;
    PhyConstraint* record = CreateConstraintRecord(kind);
    if (!record) return false;
    if (!record->ReadConstraintInfo(reader, this, v)) {
      delete record;  // it leaves the list it joined
      return false;
    }
  }
  if (v >= 26) {
    u32 actions = 0;
    // Every action takes at least its id and its entry count.
    if (!u32At(&actions) || actions > reader.BytesLeft() / 8) return false;
    for (u32 i = 0; i < actions; ++i) {
      PhyAction* action = AddAction();
      // A half-read action is already in m_actions, so it is not deleted here; the Clear that
      // follows a failed load takes it away.
      if (!action || !action->Read(reader, v)) return false;
    }
  }
  if (v >= 23 && !u32At(&m_optionWord)) return false;
  return true;
}

// The loader's entry point: the slot carries the file key and the owner as a 32-bit reference.
// Returns the filled modifier, or null after discarding what was made. Nothing is in the world
// yet; PostLoadResolve builds the engine bodies.
void* LoadPhyObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  PhyModifier* phy = PhyModifier::CreatePhyModifier(Keel::FromRef32(slot->userValue), nullptr);
  if (!phy) return nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  if (!phy->OpenDataFileInItsOrder(slot->key, reader, header)) {
    phy->Clear();
    delete phy;
    return nullptr;
  }
  const bool read = phy->ReadFields(reader, loa::GetInterface(), phy->dataVersion);
  // The file is closed before the result is looked at, so both outcomes pass through here.
  Modifier::CloseDataFile(reader);
  if (!read) {
    worldfile::Refuse("Physics file", slot->key, "its bodies cannot be read");
    // Clear gives back the resources and bodies gathered before the failure, and the destructor
    // then takes what is left, such as remaining constraints.
    phy->Clear();
    delete phy;
    return nullptr;
  }
  return phy;
}
