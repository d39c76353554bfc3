/*
 * Joins two physics bodies by a record that remembers each side as a modifier and a body index,
 * and builds the physics library's joint from a descriptor for the record's kind. Loading fills
 * the base side, the stored key of the attached object and the descriptor. ResolveAttached later
 * turns that key into a modifier and tries to create the joint. SetBase and SetAttached keep the
 * record and the lists of both modifiers in step, so changes of side go through them. A descriptor
 * reaches its bodies through its back pointer to the record, and the joint may hold the address of
 * the descriptor's motor data, so the joint has to go first.
 */
#include "engine/types/physics/phy/phyconstraint.h"

#include <new>

#include "engine/base/preloader/preloader.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/matrix.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/physics/body.h"
#include "engine/types/physics/phy/phymodifier.h"
#include "engine/types/physics/world.h"
#include "engine/world/gameobject.h"

namespace {

// The reader returns the number of bytes read, so anything but 4 means the data ended. The
// components are read in x, y, z order and reading stops at the first short one, leaving the later
// components as they were.
bool ConstraintReadVector(StreamReader& reader, mth::Vector3* v) {
  return reader.ReadF32(&v->x, "") == 4 && reader.ReadF32(&v->y, "") == 4 && reader.ReadF32(&v->z, "") == 4;
}

// The order of the pointers in the list is the order of the vectors in the file, so reordering a
// caller's list changes the format it reads. A false return leaves the vectors before the short
// one already overwritten.
bool ConstraintReadVectors(StreamReader& reader, mth::Vector3* const* list, u32 count) {
  for (u32 i = 0; i < count; ++i)
    if (!ConstraintReadVector(reader, list[i])) return false;
  return true;
}

bool ConstraintReadF32(StreamReader& reader, f32* value) { return reader.ReadF32(value, "") == 4; }
bool ConstraintReadU32(StreamReader& reader, u32* value) { return reader.ReadU32(value) == 4; }

// The caller provides room for three floats at out.
void ConstraintStore(const mth::Vector3& v, f32* out) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

// Passes null through, so the result of GetBaseBody or GetAttachedBody can be handed in unchecked.
physics::Body* ConstraintEngineBody(PhyBody* body) { return body ? body->GetPhysicsBody() : nullptr; }

// The physics-object modifier of the object with that position among its physics objects.
PhyModifier* ConstraintModifierOf(GameObject* object, s32 index) {
  // The sign is tested before the cast to unsigned, as -1 marks an unset index and would otherwise
  // become 4294967295.
  if (!object || index < 0) return nullptr;
  return dynamic_cast<PhyModifier*>(object->GetModifier(PhyModifier::kType, static_cast<u32>(index)));
}

// Takes the record out of the list; with keepOrder the later entries move up, else the
// last entry takes its place.
void ConstraintLeave(Array<PhyConstraint*>& list, PhyConstraint* record, bool keepOrder) {
  // A record that is not in the list is no error; the list then stays as it is.
  const s32 at = list.Find(record);
  if (at < 0) return;
  const u32 index = static_cast<u32>(at);
  // Removing B from A, B, C, D without keepOrder first writes D over B, then cuts the last entry,
  // giving A, D, C. With keepOrder the result is A, C, D. When the record is itself the last entry
  // there is nothing to move and it is just cut off.
  if (!keepOrder && index + 1 < list.Count()) list[index] = list[list.Count() - 1];
  list.RemoveN(keepOrder ? index : list.Count() - 1, 1);
}

}  // namespace

// ---------------------------------------------------------------- descriptors

void PhyConstraintInfo::ResetFrames() {
  // The kinds with axes set their base axes before they call this, because AxesBaseToAttached is
  // virtual and converts whatever the base axes hold at that moment.
  m_anchorPointOnBase = {0.0f, 0.0f, 0.0f};
  AnchorBaseToAttached();
  AxesBaseToAttached();
}

// Converted as a point, so the offset between the two bodies counts, unlike for the axes.
void PhyConstraintInfo::AnchorBaseToAttached() {
  m_record->ConvertFrame(m_anchorPointOnBase, &m_anchorPointOnAttached, false, true);
}

// from and to are parallel lists of count pointers. Axes are converted as directions, so only the
// rotation of the bodies affects them.
void PhyConstraintInfo::ConvertAxes(mth::Vector3* const* from, mth::Vector3* const* to, u32 count, bool towardBase) {
  for (u32 i = 0; i < count; ++i) m_record->ConvertFrame(*from[i], to[i], towardBase, false);
}

// Side A of the descriptor is the base and side B the attached body, matching the order of the
// bodies in the call at the end. The bodies are not checked here; PhyConstraint::CreateJoint does
// that before it calls a descriptor.
physics::Constraint* sixDofInfo::CreateJoint() {
  // Starting from the library's defaults matters for the angular axes: only their freedom and
  // limits are set below, so their other fields keep the default values. The linear entries are
  // assigned whole.
  physics::SixDofDescriptor d = physics::SixDofDescriptorDefaults();
  ConstraintStore(m_anchorPointOnBase, d.anchorA);
  ConstraintStore(m_axisXOnBase, d.axisXA);
  ConstraintStore(m_axisYOnBase, d.axisYA);
  ConstraintStore(m_axisZOnBase, d.axisZA);
  ConstraintStore(m_anchorPointOnAttached, d.anchorB);
  ConstraintStore(m_axisXOnAttached, d.axisXB);
  ConstraintStore(m_axisYOnAttached, d.axisYB);
  ConstraintStore(m_axisZOnAttached, d.axisZB);
  // The stored dampings are not handed on.
  d.axes[0] = {m_xLinearFreedom, m_xLinearLimitMin, m_xLinearLimitMax, m_xLinearStiffness, 0.0f};
  d.axes[1] = {m_yLinearFreedom, m_yLinearLimitMin, m_yLinearLimitMax, m_yLinearStiffness, 0.0f};
  d.axes[2] = {m_zLinearFreedom, m_zLinearLimitMin, m_zLinearLimitMax, m_zLinearStiffness, 0.0f};
  d.axes[3].freedom = m_xAngularFreedom;
  d.axes[3].limitMin = m_xAngularLimitMin;
  d.axes[3].limitMax = m_xAngularLimitMax;
  d.axes[4].freedom = m_yAngularFreedom;
  d.axes[4].limitMin = m_yAngularLimitMin;
  d.axes[4].limitMax = m_yAngularLimitMax;
  d.axes[5].freedom = m_zAngularFreedom;
  d.axes[5].limitMin = m_zAngularLimitMin;
  d.axes[5].limitMax = m_zAngularLimitMax;
  return physics::CreateSixDofConstraint("", ConstraintEngineBody(m_record->GetBaseBody()),
                                         ConstraintEngineBody(m_record->GetAttachedBody()), d);
}

// The base axes are set first because the call at the end derives the attached axes from them.
void sixDofInfo::ResetFrames() {
  m_axisXOnBase = {1.0f, 0.0f, 0.0f};
  m_axisYOnBase = {0.0f, 1.0f, 0.0f};
  m_axisZOnBase = {0.0f, 0.0f, 1.0f};
  PhyConstraintInfo::ResetFrames();
}

void sixDofInfo::AxesBaseToAttached() {
  mth::Vector3* const from[] = {&m_axisXOnBase, &m_axisYOnBase, &m_axisZOnBase};
  mth::Vector3* const to[] = {&m_axisXOnAttached, &m_axisYOnAttached, &m_axisZOnAttached};
  ConvertAxes(from, to, 3, false);
}

// The reverse of AxesBaseToAttached, for when the attached axes are the ones that were set. The
// anchors are left alone.
void sixDofInfo::AxesAttachedToBase() {
  mth::Vector3* const from[] = {&m_axisXOnAttached, &m_axisYOnAttached, &m_axisZOnAttached};
  mth::Vector3* const to[] = {&m_axisXOnBase, &m_axisYOnBase, &m_axisZOnBase};
  ConvertAxes(from, to, 3, true);
}

// There are two layouts. From version 14 on the record takes 192 bytes: eight vectors (96), three
// linear axes of a freedom and four floats (60) and three angular axes of a freedom and two floats
// (36). Older records take 136 bytes. A false return leaves the fields read so far changed.
bool sixDofInfo::Read(StreamReader& reader, u32 version) {
  if (version >= 14) {
    mth::Vector3* const vectors[] = {&m_anchorPointOnBase,     &m_axisXOnBase,     &m_axisYOnBase,
                                     &m_axisZOnBase,           &m_anchorPointOnAttached, &m_axisXOnAttached,
                                     &m_axisYOnAttached,       &m_axisZOnAttached};
    if (!ConstraintReadVectors(reader, vectors, 8)) return false;
    u32* const freedoms[] = {&m_xLinearFreedom, &m_yLinearFreedom, &m_zLinearFreedom};
    f32* const linear[3][4] = {
        {&m_xLinearLimitMin, &m_xLinearLimitMax, &m_xLinearStiffness, &m_xLinearDamping},
        {&m_yLinearLimitMin, &m_yLinearLimitMax, &m_yLinearStiffness, &m_yLinearDamping},
        {&m_zLinearLimitMin, &m_zLinearLimitMax, &m_zLinearStiffness, &m_zLinearDamping}};
    // The fields are grouped by axis here: one axis's freedom, limits, stiffness and damping come
    // before the next axis starts. The older layout groups them by field instead.
    for (u32 a = 0; a < 3; ++a) {
      if (!ConstraintReadU32(reader, freedoms[a])) return false;
      for (f32* value : linear[a])
        if (!ConstraintReadF32(reader, value)) return false;
    }
    u32* const angularFreedoms[] = {&m_xAngularFreedom, &m_yAngularFreedom, &m_zAngularFreedom};
    f32* const angular[3][2] = {{&m_xAngularLimitMin, &m_xAngularLimitMax},
                                {&m_yAngularLimitMin, &m_yAngularLimitMax},
                                {&m_zAngularLimitMin, &m_zAngularLimitMax}};
    for (u32 a = 0; a < 3; ++a) {
      if (!ConstraintReadU32(reader, angularFreedoms[a])) return false;
      for (f32* value : angular[a])
        if (!ConstraintReadF32(reader, value)) return false;
    }
    return true;
  }
  // Older records: one frame, the freedoms, the limits and one linear stiffness for all three.
  mth::Vector3* const vectors[] = {&m_anchorPointOnAttached, &m_anchorPointOnBase, &m_axisXOnBase, &m_axisYOnBase,
                                   &m_axisZOnBase};
  // This layout puts the attached anchor before the base anchor, the opposite of version 14. It
  // holds no attached axes and no dampings, so those members keep the values they had before the
  // call.
  if (!ConstraintReadVectors(reader, vectors, 5)) return false;
  u32* const freedoms[] = {&m_xLinearFreedom,  &m_yLinearFreedom,  &m_zLinearFreedom,
                           &m_xAngularFreedom, &m_yAngularFreedom, &m_zAngularFreedom};
  for (u32* freedom : freedoms)
    if (!ConstraintReadU32(reader, freedom)) return false;
  f32* const limits[] = {&m_xLinearLimitMin,  &m_xLinearLimitMax,  &m_yLinearLimitMin,  &m_yLinearLimitMax,
                         &m_zLinearLimitMin,  &m_zLinearLimitMax,  &m_xAngularLimitMin, &m_xAngularLimitMax,
                         &m_yAngularLimitMin, &m_yAngularLimitMax, &m_zAngularLimitMin, &m_zAngularLimitMax};
  for (f32* limit : limits)
    if (!ConstraintReadF32(reader, limit)) return false;
  f32 stiffness = 0.0f;
  if (!ConstraintReadF32(reader, &stiffness)) return false;
  // A single stored value, say 500, becomes the stiffness of all three linear axes.
  m_xLinearStiffness = m_yLinearStiffness = m_zLinearStiffness = stiffness;
  return true;
}

// The copy constructor also copies the back pointer, which still names the source's record. It is
// set to the new record, else the copy would build its joint and convert its frames with the
// bodies of the old one. Null when memory runs out.
PhyConstraintInfo* sixDofInfo::Clone(PhyConstraint* record) const {
  auto* copy = new (std::nothrow) sixDofInfo(*this);
  if (copy) copy->m_record = record;
  return copy;
}

physics::Constraint* hingeInfo::CreateJoint() {
  // The library's record names body A's side "attached" and body B's "base"; here body A
  // is always the base.
  physics::HingeDescriptor d{};
  ConstraintStore(m_anchorPointOnBase, d.anchorPointOnAttached);
  ConstraintStore(m_anchorPointOnAttached, d.anchorPointOnBase);
  ConstraintStore(m_rotationAxisOnBase, d.rotationAxisOnAttached);
  ConstraintStore(m_rotationAxisOnAttached, d.rotationAxisOnBase);
  ConstraintStore(m_secondaryAxisOnBase, d.secondaryAxisOnAttached);
  ConstraintStore(m_secondaryAxisOnAttached, d.secondaryAxisOnBase);
  // Switched-off limits are passed as a very wide range, not as a flag: the default limits give
  // about -0.785 to 0.785 with m_useLimits set, and -10000 to 10000 without. The descriptor's
  // useLimits field carries the motor mode.
  d.minLimit = m_useLimits ? m_minLimit : -kNoLimit;
  d.maxLimit = m_useLimits ? m_maxLimit : kNoLimit;
  d.useLimits = m_motor.hingeMotorMode;
  d.angleSetting = m_motorTarget;
  d.hingeFactor = m_motorMaxSpeed;
  d.stiffness = m_motor.motorStrength;
  physics::Constraint* joint = physics::CreateHingeConstraint(
      "", ConstraintEngineBody(m_record->GetBaseBody()), ConstraintEngineBody(m_record->GetAttachedBody()), d);
  // The joint is given the address of m_motor inside this descriptor, not a separate object, so
  // the descriptor has to outlive the joint.
  if (joint) joint->SetDescription(&m_motor);
  return joint;
}

// Sets two perpendicular base axes, then lets the base class place the attached frame on them.
void hingeInfo::ResetFrames() {
  m_rotationAxisOnBase = {1.0f, 0.0f, 0.0f};
  m_secondaryAxisOnBase = {0.0f, 1.0f, 0.0f};
  PhyConstraintInfo::ResetFrames();
}

void hingeInfo::AxesBaseToAttached() {
  mth::Vector3* const from[] = {&m_rotationAxisOnBase, &m_secondaryAxisOnBase};
  mth::Vector3* const to[] = {&m_rotationAxisOnAttached, &m_secondaryAxisOnAttached};
  ConvertAxes(from, to, 2, false);
}

void hingeInfo::AxesAttachedToBase() {
  mth::Vector3* const from[] = {&m_rotationAxisOnAttached, &m_secondaryAxisOnAttached};
  mth::Vector3* const to[] = {&m_rotationAxisOnBase, &m_secondaryAxisOnBase};
  ConvertAxes(from, to, 2, true);
}

// Six vectors, two limits and the switch, 84 bytes in every version. On each pair the attached
// side comes first. The motor settings are not part of the file data and keep their values.
bool hingeInfo::Read(StreamReader& reader, u32) {
  mth::Vector3* const vectors[] = {&m_anchorPointOnAttached,   &m_anchorPointOnBase,
                                   &m_rotationAxisOnAttached,  &m_rotationAxisOnBase,
                                   &m_secondaryAxisOnAttached, &m_secondaryAxisOnBase};
  return ConstraintReadVectors(reader, vectors, 6) && ConstraintReadF32(reader, &m_minLimit) &&
         ConstraintReadF32(reader, &m_maxLimit) && ConstraintReadU32(reader, &m_useLimits);
}

PhyConstraintInfo* hingeInfo::Clone(PhyConstraint* record) const {
  auto* copy = new (std::nothrow) hingeInfo(*this);
  if (copy) copy->m_record = record;
  return copy;
}

// Needs the two anchors alone; each is given in the frame of its own body, in the same order as
// the bodies.
physics::Constraint* point2PointInfo::CreateJoint() {
  return physics::CreatePointToPointConstraint("", ConstraintEngineBody(m_record->GetBaseBody()),
                                               ConstraintEngineBody(m_record->GetAttachedBody()), m_anchorPointOnBase,
                                               m_anchorPointOnAttached);
}

// 24 bytes, with the attached anchor first.
bool point2PointInfo::Read(StreamReader& reader, u32) {
  mth::Vector3* const vectors[] = {&m_anchorPointOnAttached, &m_anchorPointOnBase};
  return ConstraintReadVectors(reader, vectors, 2);
}

PhyConstraintInfo* point2PointInfo::Clone(PhyConstraint* record) const {
  auto* copy = new (std::nothrow) point2PointInfo(*this);
  if (copy) copy->m_record = record;
  return copy;
}

// The motor starts at full strength, as in the hinge; the strength belongs to the description and
// so is set in the body of the constructor.
sphericalInfo::sphericalInfo(PhyConstraint* record) : PhyConstraintInfo(record) { m_motor.motorStrength = 1.0f; }

// As with the hinge, the library's "attached" fields take the base side and its "base" fields the
// attached side, because the base is passed as the first body. Swapping only the fields or only
// the bodies would exchange the two frames.
physics::Constraint* sphericalInfo::CreateJoint() {
  physics::SphericalDescriptor d{};
  ConstraintStore(m_anchorPointOnBase, d.anchorPointOnAttached);
  ConstraintStore(m_anchorPointOnAttached, d.anchorPointOnBase);
  ConstraintStore(m_mainAxisOnBase, d.mainAxisOnAttached);
  ConstraintStore(m_mainAxisOnAttached, d.mainAxisOnBase);
  ConstraintStore(m_secondaryAxisOnBase, d.secondaryAxisOnAttached);
  ConstraintStore(m_secondaryAxisOnAttached, d.secondaryAxisOnBase);
  d.coneLimit1 = m_coneLimit1;
  d.coneLimit2 = m_coneLimit2;
  d.useTwistLimit = m_useTwistLimit ? 1 : 0;
  d.twistLimit = m_twistLimit;
  // The motor values are handed over even when the motor is off. The target starts as the identity
  // matrix, so enabling the motor without setting a target asks for no relative rotation.
  d.useTargetOrientation = m_motor.sphericalMotorEnabled ? 1 : 0;
  for (u32 i = 0; i < 9; ++i) d.targetOrientation[i] = m_motorTarget[i];
  d.sphericalFactor = m_motorMaxSpeed;
  d.stiffness = m_motor.motorStrength;
  physics::Constraint* joint = physics::CreateSphericalConstraint(
      "", ConstraintEngineBody(m_record->GetBaseBody()), ConstraintEngineBody(m_record->GetAttachedBody()), d);
  if (joint) joint->SetDescription(&m_motor);
  return joint;
}

void sphericalInfo::ResetFrames() {
  m_mainAxisOnBase = {1.0f, 0.0f, 0.0f};
  m_secondaryAxisOnBase = {0.0f, 1.0f, 0.0f};
  PhyConstraintInfo::ResetFrames();
}

void sphericalInfo::AxesBaseToAttached() {
  mth::Vector3* const from[] = {&m_mainAxisOnBase, &m_secondaryAxisOnBase};
  mth::Vector3* const to[] = {&m_mainAxisOnAttached, &m_secondaryAxisOnAttached};
  ConvertAxes(from, to, 2, false);
}

void sphericalInfo::AxesAttachedToBase() {
  mth::Vector3* const from[] = {&m_mainAxisOnAttached, &m_secondaryAxisOnAttached};
  mth::Vector3* const to[] = {&m_mainAxisOnBase, &m_secondaryAxisOnBase};
  ConvertAxes(from, to, 2, true);
}

// The record takes 88 bytes from version 16 on and 84 before, when it had a single cone limit.
bool sphericalInfo::Read(StreamReader& reader, u32 version) {
  mth::Vector3* const vectors[] = {&m_anchorPointOnAttached,   &m_anchorPointOnBase,
                                   &m_mainAxisOnAttached,      &m_mainAxisOnBase,
                                   &m_secondaryAxisOnAttached, &m_secondaryAxisOnBase};
  if (!ConstraintReadVectors(reader, vectors, 6) || !ConstraintReadF32(reader, &m_coneLimit1)) return false;
  if (version >= 16) {
    if (!ConstraintReadF32(reader, &m_coneLimit2)) return false;
  } else {
    // One stored limit means a round cone: a value of 0.5 gives 0.5 for both limits.
    m_coneLimit2 = m_coneLimit1;
  }
  return ConstraintReadF32(reader, &m_twistLimit) && ConstraintReadU32(reader, &m_useTwistLimit);
}

PhyConstraintInfo* sphericalInfo::Clone(PhyConstraint* record) const {
  auto* copy = new (std::nothrow) sphericalInfo(*this);
  if (copy) copy->m_record = record;
  return copy;
}

// ---------------------------------------------------------------- records

PhyConstraint::PhyConstraint(u32 kind) : m_kind(kind) {
  // The descriptors only store the pointer to this record when they are built, so passing it from
  // the constructor is fine. An unknown kind leaves m_info null, and so does a failed allocation;
  // CreateConstraintRecord tells the two apart.
  switch (kind) {
    case kSixDof:
      m_info = new (std::nothrow) sixDofInfo(this);
      break;
    case kHinge:
      m_info = new (std::nothrow) hingeInfo(this);
      break;
    case kPointToPoint:
      m_info = new (std::nothrow) point2PointInfo(this);
      break;
    case kSpherical:
      m_info = new (std::nothrow) sphericalInfo(this);
      break;
    default:
      break;
  }
}

PhyConstraint::~PhyConstraint() { Release(); }

PhyConstraint* CreateConstraintRecord(u32 kind) {
  auto* record = new (std::nothrow) PhyConstraint(kind);
  // For kinds 0 to 3 a missing descriptor can only mean a failed allocation, so the record is
  // given up. A kind such as 7 has no descriptor by design and its record is returned.
  if (record && kind <= PhyConstraint::kSpherical && !record->m_info) {
    delete record;
    return nullptr;
  }
  return record;
}

// The attached object may not be loaded yet, so only its key and indices are kept here, and no
// joint is made. A record without a descriptor reads just this common part and succeeds.
bool PhyConstraint::ReadConstraintInfo(StreamReader& reader, PhyModifier* m, u32 version) {
  u32 key = 0, attachedModifier = 0, attachedBody = 0, baseBody = 0;
  if (!ConstraintReadU32(reader, &key)) return false;
  // Before version 22 the modifier index is not stored and stays 0, which selects the object's
  // first physics modifier.
  if (version >= 22 && !ConstraintReadU32(reader, &attachedModifier)) return false;
  if (!ConstraintReadU32(reader, &attachedBody) || !ConstraintReadU32(reader, &baseBody)) return false;
  // The record joins the list of m only after the common part was read whole. If the kind's data
  // then turns out short, the record is already in that list, and Release takes it out.
  SetBase(m, static_cast<s32>(baseBody), false);
  SetAttached(nullptr, static_cast<s32>(attachedBody), false);
  // Has to follow SetAttached, which with a null modifier resets the key to the null key and the
  // modifier index to -1.
  m_attachedObjectKey = key;
  m_attachedModifierIndex = static_cast<s32>(attachedModifier);
  return !m_info || m_info->Read(reader, version);
}

// Nothing happens when both modifier and body index are unchanged, even with recreate set, so this
// can't be used to force a rebuild. With recreate false the current joint is not touched.
void PhyConstraint::SetBase(PhyModifier* n, s32 bodyIndex, bool recreate) {
  if (n == m_baseModifier && bodyIndex == m_baseBodyIndex) return;
  PhyModifier* former = m_baseModifier;
  if (n != former && former) ConstraintLeave(former->m_constraints, this, true);
  // The old joint goes before the sides change, since CreateJoint does nothing while m_joint is
  // set.
  if (recreate) DestroyJoint();
  m_baseModifierIndex = n && n->owner ? n->GetIndexOnObject() : -1;
  m_baseModifier = n;
  m_baseBodyIndex = bodyIndex;
  // Changing just the body index keeps the record's place in the list; appending without this test
  // would list it twice.
  if (n && n != former) n->m_constraints.Append(this);
  if (recreate && m_info) CreateJoint();
}

// Works like SetBase for the other side, but also derives the object and its key from the
// modifier, so a null modifier clears both. The list of attached constraints doesn't keep its
// order on removal.
void PhyConstraint::SetAttached(PhyModifier* n, s32 bodyIndex, bool recreate) {
  if (n == m_attachedModifier && bodyIndex == m_attachedBodyIndex) return;
  PhyModifier* former = m_attachedModifier;
  if (n != former && former) ConstraintLeave(former->m_attachedConstraints, this, false);
  if (recreate) DestroyJoint();
  m_attachedObject = n ? n->OwnerObject() : nullptr;
  m_attachedObjectKey = m_attachedObject ? m_attachedObject->key : GameObject::kNullKey;
  m_attachedModifierIndex = n && n->owner ? n->GetIndexOnObject() : -1;
  m_attachedModifier = n;
  m_attachedBodyIndex = bodyIndex;
  if (n && n != former) n->m_attachedConstraints.Append(this);
  if (recreate && m_info) CreateJoint();
}

void PhyConstraint::ResolveAttached() {
  // The stored key is the one from the file; RemapKey translates it for the current load before
  // the lookup. Without a loading interface, with a null key or with no object found, the attached
  // side is set to no modifier.
  loa::Interface* loading = loa::GetInterface();
  auto* object = loading && m_attachedObjectKey != GameObject::kNullKey
                     ? static_cast<GameObject*>(loading->ObjectOf(loa::RemapKey(m_attachedObjectKey)))
                     : nullptr;
  if (!object) {
    SetAttached(nullptr, 0, true);
    return;
  }
  PhyModifier* n = ConstraintModifierOf(object, m_attachedModifierIndex);
  // The index is saved first because the member is about to be overwritten. If the record already
  // names this modifier and body, SetAttached would otherwise return early and no joint would be
  // made.
  const s32 index = m_attachedBodyIndex;
  m_attachedBodyIndex = -1;  // so that the call below sees a change
  SetAttached(n, index, true);
}

// Looked up anew on each call instead of being stored, so rebuilt bodies are picked up by index.
// An index of -1 means no body.
PhyBody* PhyConstraint::GetBaseBody() const {
  return m_baseModifier && m_baseBodyIndex >= 0 ? m_baseModifier->GetBody(static_cast<u32>(m_baseBodyIndex)) : nullptr;
}

PhyBody* PhyConstraint::GetAttachedBody() const {
  return m_attachedModifier && m_attachedBodyIndex >= 0
             ? m_attachedModifier->GetBody(static_cast<u32>(m_attachedBodyIndex))
             : nullptr;
}

// A joint needs two different bodies, both in groups that are in the same world, and at least one
// of them not static, as two static bodies could not be moved by it.
bool PhyConstraint::CanCreateJoint() {
  physics::Body* base = ConstraintEngineBody(GetBaseBody());
  physics::Body* attached = ConstraintEngineBody(GetAttachedBody());
  if (!base || !attached || base == attached) return false;
  physics::BodyGroup* baseGroup = base->GetGroup();
  physics::BodyGroup* attachedGroup = attached->GetGroup();
  if (!baseGroup || !attachedGroup || !baseGroup->IsInWorld() || !attachedGroup->IsInWorld()) return false;
  if (baseGroup->GetWorld() != attachedGroup->GetWorld()) return false;
  return !(base->IsStatic() && attached->IsStatic());
}

// Can be called again at any time: it keeps an existing joint and quietly does nothing until both
// bodies are ready. m_joint stays null if the library makes none.
void PhyConstraint::CreateJoint() {
  if (!m_info || m_joint || !CanCreateJoint()) return;
  m_joint = m_info->CreateJoint();
}

void PhyConstraint::DestroyJoint() {
  if (!m_joint) return;
  physics::Constraint* joint = m_joint;
  // Cleared before the call, so the record no longer shows a joint while the library destroys it.
  m_joint = nullptr;
  physics::DestroyConstraint(joint);
}

// Can run twice, as an explicit call and then from the destructor: the second time both sides are
// unset, the joint is null and deleting a null descriptor does nothing.
void PhyConstraint::Release() {
  if (m_baseModifier || m_baseBodyIndex != -1) {
    if (m_baseModifier) ConstraintLeave(m_baseModifier->m_constraints, this, true);
    m_baseModifierIndex = -1;
    m_baseModifier = nullptr;
    m_baseBodyIndex = -1;
  }
  // A record that was read but not resolved has a null modifier and a stored body index, so both
  // are tested; its key has to be cleared too.
  if (m_attachedModifier || m_attachedBodyIndex != -1) {
    if (m_attachedModifier) ConstraintLeave(m_attachedModifier->m_attachedConstraints, this, false);
    m_attachedObject = nullptr;
    m_attachedObjectKey = GameObject::kNullKey;
    m_attachedModifierIndex = -1;
    m_attachedModifier = nullptr;
    m_attachedBodyIndex = -1;
  }
  // The joint goes before the descriptor, as hinge and spherical joints were given the address of
  // motor data inside it.
  DestroyJoint();
  delete m_info;
  m_info = nullptr;
}

// The copy has no joint yet, since both sides are set without recreate; it does join the lists of
// its modifiers. Null when the record can't be allocated.
PhyConstraint* PhyConstraint::Duplicate(PhyModifier* m) const {
  PhyConstraint* copy = CreateConstraintRecord(m_kind);
  if (!copy) return nullptr;
  if (m_info && copy->m_info) {
    // The new record came with a default descriptor, which is replaced by the clone. If cloning
    // fails, the copy has no descriptor and CreateJoint does nothing for it.
    delete copy->m_info;
    copy->m_info = m_info->Clone(copy);
  }
  copy->SetBase(m, m_baseBodyIndex, false);
  // When the original joins bodies 0 and 2 of one object, the copy joins bodies 0 and 2 of m.
  // Otherwise it stays attached to the same other object as the original.
  copy->SetAttached(m_attachedModifier == m_baseModifier ? m : m_attachedModifier, m_attachedBodyIndex, false);
  return copy;
}

// Goes from the source body's frame to the common space and from there into the other body's
// frame. With unrotated bodies, the base at (5, 0, 0) and the attached one at (2, 0, 0), the base
// point (1, 0, 0) becomes (6, 0, 0) and then (4, 0, 0) on the attached body. As a direction it
// stays (1, 0, 0).
void PhyConstraint::ConvertFrame(const mth::Vector3& from, mth::Vector3* to, bool towardBase, bool isPoint) {
  PhyBody* base = GetBaseBody();
  PhyBody* attached = GetAttachedBody();
  if (!base || !attached) {
    *to = from;
    return;
  }
  const mth::Matrix44 baseMatrix = base->GetTargetMatrix();
  const mth::Matrix44 attachedMatrix = attached->GetTargetMatrix();
  const mth::Matrix44& source = towardBase ? attachedMatrix : baseMatrix;
  mth::Matrix44 inverse;
  // The target side is the one inverted. InvertRigid relies on the matrix holding only rotation
  // and translation, so a scaled matrix would not be inverted correctly.
  inverse.InvertRigid(towardBase ? baseMatrix : attachedMatrix);
  if (isPoint)
    *to = mth::TransformPoint(mth::TransformPoint(from, source), inverse);
  else
    *to = mth::TransformVector(mth::TransformVector(from, source), inverse);
}
