/*
 * Wraps the Motion library's bodies and body groups in engine objects and keeps three things in
 * step: the library state, the per-world lists of bodies and groups, and an optional
 * physics-object entry that mirrors a body's settings. Each wrapper stores a reference to itself
 * in its library object's user data, and FromLibrary follows it back. Changes that can affect list
 * membership end in UpdateWorldLists, which works it out afresh from the current state. While a
 * body is immersed in a fluid volume, the damping and sleep accessors work on saved values instead
 * of the active ones. Destruction runs from contacts and lists through shapes and joints to the
 * library object, with the wrapper last.
 */
#include "engine/types/physics/body.h"

#include <cmath>
#include <new>

#include "engine/base/math/estimate.h"
#include "engine/base/math/quaternion.h"
#include "engine/types/physics/cast.h"
#include "engine/types/physics/constraint.h"
#include "engine/types/physics/contact.h"
#include "engine/types/physics/physbody.h"
#include "engine/types/physics/shape.h"
#include "engine/types/physics/world.h"
#include "engine/types/physicsinterface.h"
#include "engine/world/gameobject.h"
#include "keel/memory/ref32.h"
#include "motion/interface/bodycalls.h"
#include "motion/interface/jointcalls.h"
#include "motion/interface/shapecalls.h"
#include "motion/interface/worldcalls.h"
#include "motion/joints/constraint.h"
#include "motion/world/body.h"
#include "motion/world/bodygroup.h"

namespace physics {

namespace {

// Impulse scaling by mass: m / sqrt(kBodyMassBase + kBodyMassSlope m), 1 at mass 1.
constexpr f32 kBodyMassBase = 0.4f;
// At mass 4 the factor is 4 / sqrt(0.4 + 0.6 * 4) = 2.39, so the same impulse changes the body's
// speed by 2.39 / 4 = 0.6 of what it does at mass 1. For large masses the factor grows like the
// square root of the mass.
constexpr f32 kBodyMassSlope = 0.6f;
// Pulling an impulse's point toward the centre of mass keeps this much of the point.
constexpr f32 kBodyPullKeep = 0.4f;
// A density relative to water, in mass per cubic unit.
constexpr f32 kBodyWaterDensity = 1000.0f;
// The density of a body without volume.
constexpr f32 kBodyNoVolumeDensity = 0.05f;
// The drive: a body this close to its target in every element is there; velocities this
// close to zero in every component are left alone there.
constexpr f32 kBodyDriveArrived = 1e-4f;
constexpr f32 kBodyDriveStill = 0.001f;
// The most bodies the overlap query of a body that stops being kinematic finds.
constexpr u32 kBodyOverlapHitLimit = 20;
// The query flags of that query, and the one added for a body with a shape in group 1 or 12.
constexpr u64 kBodyOverlapQueryFlags = 0x1000;
constexpr u64 kBodyOverlapPlayerQueryFlags = 0x20000;

mth::Vector3 BodyLoad3(const f32* v) { return {v[0], v[1], v[2]}; }

// The library value of an engine damping d: 1 - 10^(-6 d) of d clamped to [0, 1], so
// that the library's (1 - value)^h per sub-step of length h leaves 10^(-6 d) a second.
f32 BodyLibraryDamping(f32 damping) {
  // Damping 0 gives 1 - 10^0 = 0, 0.5 gives 1 - 10^-3 = 0.999, and 1 gives 0.999999. Without the
  // clamp a negative damping would give a negative library value, and (1 - value)^h would then
  // speed the body up.
  const f32 d = damping < 0.0f ? 0.0f : (damping > 1.0f ? 1.0f : damping);
  return 1.0f - std::pow(10.0f, -6.0f * d);
}

// The limit holds per component, not for the length. A NaN component compares false, so
// DriveToTransform overwrites such a velocity with zero.
bool BodyNear(const mth::Vector3& v, f32 limit) {
  return std::fabs(v.x) <= limit && std::fabs(v.y) <= limit && std::fabs(v.z) <= limit;
}

// The Hamilton product a b of two quaternions.
mth::Quaternion BodyQuatMul(const mth::Quaternion& a, const mth::Quaternion& b) {
  // As a rotation the product applies b first and then a; DriveToTransform relies on that order
  // when it forms the turn between two orientations.
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// The shape operations reach each occupied slot of the library body, until f answers true.
template <class F>
void BodyForEachShapeSlot(Motion::Body* body, F&& f) {
  // The count is read once, so f must not add or remove shapes. The rank is just a place in the
  // enumeration; f gets the slot, shape.index, which is what the per-shape library calls take.
  const u32 count = Motion::BodyGetShapeCount(body);
  for (u32 rank = 0; rank < count; ++rank) {
    Motion::ShapeHandle shape{};
    Motion::BodyGetShape(&shape, body, rank);
    if (shape.index >= 0 && f(static_cast<u32>(shape.index))) return;
  }
}

// The shape handle of a slot, or null for a shape added without one.
Shape* BodySlotHandle(Motion::Body* body, u32 slot) { return Shape::FromLibrary(body, slot); }

// A flag of the physics-object entry follows a value (nothing without an entry).
void BodyEntryFlag(PhyBody* entry, u32 flag, bool on) {
  if (entry) entry->m_bodyFlags = on ? (entry->m_bodyFlags | flag) : (entry->m_bodyFlags & ~flag);
}

}  // namespace

// Computes asin(x) as pi/2 - sqrt(1 - t) * P(t) with t = |x| and then restores the sign, so the
// polynomial has to fit 0 to 1 only. The square root carries the steep slope near 1, which a
// polynomial alone follows badly.
f32 ApproxArcSine(f32 x) {
  // The coefficients of P(t) for 0 <= t <= 1.
  constexpr f32 kP[8] = {1.5707963050f, -0.2145988016f, 0.0889789874f, -0.0501743046f,
                         0.0308918810f, -0.0170881256f, 0.0066700901f, -0.0012624911f};
  f32 t = std::fabs(x);
  // Rounding can push a component of a unit quaternion slightly past 1, and the square root below
  // would then return NaN. At t = 1 the product is 0 and the result is pi/2.
  if (t > 1.0f) t = 1.0f;
  f32 p = kP[7];
  // Horner's scheme from kP[6] down to kP[0]; the decrement inside the condition lets the unsigned
  // index stop after 0.
  for (u32 i = 7; i-- > 0;) p = p * t + kP[i];
  const f32 a = 1.5707963268f - std::sqrt(1.0f - t) * p;
  return x < 0.0f ? -a : a;
}

// The packed form is 12 floats, row by row: three rotation rows, then the translation, so m[3][0]
// lands in out[9]. The fourth column is dropped, which loses nothing as long as it is (0, 0, 0,
// 1).
void PackTransform(const mth::Matrix44& m, f32* out) {
  for (u32 r = 0; r < 4; ++r)
    for (u32 c = 0; c < 3; ++c) out[r * 3 + c] = m.m[r][c];
}

// The inverse of PackTransform: the packed floats fill the first three columns, and the fourth is
// rebuilt as (0, 0, 0, 1).
mth::Matrix44 UnpackTransform(const f32* packed) {
  mth::Matrix44 m;
  for (u32 r = 0; r < 4; ++r) {
    for (u32 c = 0; c < 3; ++c) m.m[r][c] = packed[r * 3 + c];
    m.m[r][3] = r == 3 ? 1.0f : 0.0f;
  }
  return m;
}

// ---------------------------------------------------------------- creation

Body::Body(Motion::Body* body, BodyGroup* group) : m_Group(group), m_Body(body) {
  // This back reference is what FromLibrary reads, so it has to stay in place until DestroyBody
  // clears it.
  Motion::BodySetUserData(body, Keel::ToRef32(this));
}

Body::~Body() {
  m_ContactDetails.Free();
  m_ContactEvents.Free();
  m_PendingEvents.Free();
  m_ContactReports.Free();
  m_PairRecords.Free();
  m_FetchCounts.Free();
  // Records left (a volume destroyed without leaving its contacts) give their references back.
  for (u32 i = 0; i < m_SplashRecords.Count(); ++i) {
    if (m_SplashRecords[i]->handle) m_SplashRecords[i]->handle->ReleaseWeak();
    delete m_SplashRecords[i];
  }
  m_SplashRecords.Free();
  m_ReportOwners.Free();
}

Body* Body::FromLibrary(const Motion::Body* body) {
  return body ? static_cast<Body*>(Keel::FromRef32(body->userData)) : nullptr;
}

// Returns null without a group, when the library makes no body, or when the wrapper cannot be
// allocated. In the last case the library body is destroyed again, so that none stays in the group
// without a wrapper. The group's lists are left to the callers.
Body* CreateBody(const char* name, BodyGroup* group, bool rigid) {
  if (!group) return nullptr;
  Motion::Body* library = nullptr;
  if (rigid)
    Motion::CreateRigidBody(&library, name, group->GetLibraryGroup());
  else
    Motion::CreateStaticBody(&library, name, group->GetLibraryGroup());
  if (!library) return nullptr;
  Body* body = new (std::nothrow) Body(library, group);
  if (!body) Motion::DestroyBody(&library);
  return body;
}

// A new rigid body can make its group qualify for world lists it was not on, so the group's
// membership is worked out again.
Body* CreateDynamicBody(const char* name, BodyGroup* group) {
  Body* body = CreateBody(name, group, true);
  if (body) group->UpdateWorldLists();
  return body;
}

// No list update is needed here, because BodyGroup::UpdateWorldLists passes over static bodies.
Body* CreateStaticBody(const char* name, BodyGroup* group) { return CreateBody(name, group, false); }

// The body has to be created rigid, since SetKinematic does nothing for a static one.
Body* CreateKinematicContactBody(const char* name, BodyGroup* group) {
  Body* body = CreateBody(name, group, true);
  if (!body) return nullptr;
  Motion::BodySetTrigger(body->GetLibraryBody(), true);
  body->SetKeepsContactEvents(true);
  body->SetContactBody(true);
  body->SetKinematic(true);
  group->UpdateWorldLists();
  return body;
}

// Built like the kinematic contact body, but flagged for the touch list instead of the contact
// list.
Body* CreateKinematicTouchBody(const char* name, BodyGroup* group) {
  Body* body = CreateBody(name, group, true);
  if (!body) return nullptr;
  Motion::BodySetTrigger(body->GetLibraryBody(), true);
  body->SetKeepsContactEvents(true);
  body->SetTouchBody(true);
  body->SetKinematic(true);
  group->UpdateWorldLists();
  return body;
}

// The volume is static, so the group's own lists do not depend on it. Its m_Fluid supplies the
// damping and sleep values that SetFluidVolume gives to an immersed body.
Body* CreateFluidVolumeBody(const char* name, BodyGroup* group) {
  Body* body = CreateBody(name, group, false);
  if (!body) return nullptr;
  Motion::BodySetTrigger(body->GetLibraryBody(), true);
  body->SetKeepsContactEvents(true);
  body->SetFluidVolumeFlag(true);
  return body;
}

// Null is ignored. Contacts and world lists go first, while the body is still complete, then the
// shapes and joints that refer to the library body, then that body, and the wrapper last; the
// caller's pointer is dead afterwards.
void DestroyBody(Body* body) {
  if (!body) return;
  body->LeaveContacts();
  // With removing set the body qualifies for no list, so it leaves them all and the world forgets
  // its suspended pairs. Otherwise the world would keep pointers to a deleted body.
  body->UpdateWorldLists(true);
  Motion::Body* library = body->m_Body;
  // The shapes go last first (a handle takes its shape along), then the group's joints
  // that name the body, last first.
  for (u32 i = Motion::BodyGetShapeCount(library); i-- > 0;) {
    // Going from the last rank down means that removing a shape cannot move one that is still to
    // be visited.
    Motion::ShapeHandle shape{};
    Motion::BodyGetShape(&shape, library, i);
    if (!shape.body || shape.index < 0) continue;
    if (Shape* handle = Shape::FromLibrary(library, static_cast<u32>(shape.index)))
      delete handle;
    else
      Motion::BodyRemoveShape(&shape);
  }
  BodyGroup* group = body->m_Group;
  if (Motion::BodyGroup* libraryGroup = group ? group->GetLibraryGroup() : nullptr) {
    // A joint may name the body on either side of its key, and one left behind would refer to a
    // destroyed body. A joint with a wrapper goes through DestroyConstraint, so that the wrapper
    // goes with it.
    for (u32 i = libraryGroup->JointCount(); i-- > 0;) {
      Motion::Constraint* joint = libraryGroup->GetJoint(i);
      if (!joint || (joint->key.first != library && joint->key.second != library)) continue;
      if (Constraint* constraint = Constraint::FromLibrary(joint))
        DestroyConstraint(constraint);
      else
        Motion::DestroyJoint(&joint);
    }
  }
  // The back reference is cleared before the library body is destroyed, so that it no longer leads
  // to a wrapper about to be deleted.
  Motion::BodySetUserData(library, 0);
  Motion::DestroyBody(&library);
  body->m_Body = nullptr;
  // The group's lists once the body no longer counts among its bodies.
  if (group) group->UpdateWorldLists();
  delete body;
}

// ---------------------------------------------------------------- helpers

bool Body::Rigid() const { return !Motion::BodyIsStatic(m_Body); }

World* Body::ListWorld() const { return m_Group ? m_Group->IndexedWorld() : nullptr; }

// A static body has mass 0 here, which gives 0 / sqrt(0.4) = 0.
f32 Body::MassScale() {
  const f32 m = GetMass();
  return m / std::sqrt(kBodyMassBase + kBodyMassSlope * m);
}

// Without scaleByMass the impulse passes unchanged, and neither the body's impulse scale nor the
// fluid's factor applies. With it, a body of mass 4 with impulse scale 0.5 outside a fluid gets
// 2.39 * 0.5 * 1 = 1.2 times the impulse.
mth::Vector3 Body::ScaledImpulse(const mth::Vector3& impulse, bool scaleByMass) {
  if (!scaleByMass) return impulse;
  const f32 fluid = m_FluidVolume ? m_FluidVolume->m_Fluid.impulseFactor : 1.0f;
  return impulse * (MassScale() * m_ImpulseScale * fluid);
}

// For flags that decide world list membership but not whether the body is simulated. An unchanged
// flag returns early and saves the update.
void Body::SetListFlag(u32 flag, bool on) {
  if (((m_Flags & flag) != 0) == on) return;
  m_Flags = on ? (m_Flags | flag) : (m_Flags & ~flag);
  UpdateWorldLists(false);
}

// For flags that help decide whether the body is simulated; UpdateSimulationState compares them
// with kInitialFlags and carries the result to the library.
void Body::SetSimulationFlag(u32 flag, bool on) {
  m_Flags = on ? (m_Flags | flag) : (m_Flags & ~flag);
  UpdateSimulationState();
}

// A group is entered once at most, which is why RemoveReportOwner can stop after removing one
// match.
void Body::AddReportOwner(BodyGroup* group) {
  if (m_ReportOwners.Find(group) < 0) m_ReportOwners.Append(group);
}

void Body::RemoveReportOwner(BodyGroup* group) {
  const s32 at = m_ReportOwners.Find(group);
  if (at >= 0) m_ReportOwners.RemoveN(static_cast<u32>(at), 1);
}

// ---------------------------------------------------------------- lists and state

void Body::UpdateWorldLists(bool removing) {
  // Membership is worked out whole on each call, so callers need not know what changed, and
  // repeated calls lead to the same lists.
  BodyGroup* group = m_Group;
  if (!group || group->IsDestroying()) return;
  World* world = ListWorld();
  if (!world) return;
  // A body qualifies only while its group is in the world and the library has it enabled. Callers
  // that change either of these must therefore do so before they call this.
  const bool eligible = !removing && group->IsInWorld() && Motion::BodyIsEnabled(m_Body);
  const bool reports = (m_Flags & (kFlagReportsA | kFlagReportsB | kFlagTimerReports)) != 0;
  // A kinematic body stays off the report list even with a report flag set, so switching the
  // kinematic state has to come back through here.
  if (eligible && reports && !IsKinematic()) {
    world->AddToList(World::kListReportBodies, this);
  } else {
    world->RemoveFromList(World::kListReportBodies, this);
    ClearContactDetails(true);
  }
  // A body that leaves the event list also drops the contacts it kept, so none that went stale
  // remain when it is listed again.
  if (eligible && (m_Flags & kFlagKeepsEvents)) {
    world->AddToList(World::kListEventBodies, this);
  } else {
    world->RemoveFromList(World::kListEventBodies, this);
    ClearContacts(true);
  }
  // These four lists need membership only; leaving them clears nothing on the body. The immersed
  // list follows the volume pointer, the other three follow flags.
  const struct {
    u32 list;
    bool member;
  } lists[] = {
      {World::kListTouchBodies, (m_Flags & kFlagTouch) != 0},
      {World::kListContactBodies, (m_Flags & kFlagContactBody) != 0},
      {World::kListFluidVolumes, (m_Flags & kFlagFluidVolume) != 0},
      {World::kListImmersedBodies, m_FluidVolume != nullptr},
  };
  for (const auto& entry : lists) {
    if (eligible && entry.member)
      world->AddToList(entry.list, this);
    else
      world->RemoveFromList(entry.list, this);
  }
  if (!eligible) world->ForgetSuspendedPairsOf(this);
}

void Body::UpdateSimulationState() {
  // The body is simulated only when every bit of kInitialFlags is set; one missing bit is enough
  // to disable it.
  const bool simulated = (m_Flags & kInitialFlags) == kInitialFlags;
  // Contacts are left before the library disables the body. Both list updates come after
  // BodySetEnabled, because they ask the library whether the body is enabled.
  if (!simulated) LeaveContacts();
  Motion::BodySetEnabled(m_Body, simulated);
  UpdateWorldLists(false);
  if (m_Group) m_Group->UpdateWorldLists();
}

void Body::SetEnabled(bool enabled) {
  // The early return avoids leaving contacts and rebuilding lists when nothing changes. The entry
  // keeps the opposite sense, a disabled flag.
  if (IsEnabled() == enabled) return;
  m_Flags = enabled ? (m_Flags | kFlagEnabled) : (m_Flags & ~kFlagEnabled);
  BodyEntryFlag(m_Entry, PhyBody::kDisabled, !enabled);
  UpdateSimulationState();
}

void Body::SetKinematic(bool kinematic) {
  // Static bodies have no kinematic state, and an unchanged state must not run the overlap query
  // at the end again.
  if (IsStatic() || IsKinematic() == kinematic) return;
  Motion::BodySetKinematic(m_Body, kinematic);
  if (m_Entry) m_Entry->FollowKinematic(kinematic);
  // Group 4 or 5 of each shape follows the new state.
  for (u32 i = 0; i < GetShapeCount(); ++i)
    if (ShapeInterface* shape = GetShape(i)) static_cast<Shape*>(shape)->ApplyKinematicRule();
  UpdateWorldLists(false);
  if (m_Group) m_Group->UpdateWorldLists();
  // This applies on the change from kinematic to dynamic only. Bodies that overlap at that moment
  // are paired off in the world, so that the newly dynamic body is not thrown apart from them.
  if (!kinematic && (m_Flags & kFlagSuspendsOverlaps)) SuspendOverlapCollisions();
}

bool Body::IsKinematic() { return !IsStatic() && Motion::BodyIsKinematic(m_Body); }

void Body::SuspendOverlapCollisions() {
  World* world = ListWorld();
  if (!world) return;
  Body* hits[kBodyOverlapHitLimit];
  const u32 count = FindOverlappingBodies(hits, kBodyOverlapHitLimit);
  for (u32 i = 0; i < count; ++i)
    if (hits[i] && hits[i] != this) world->SuspendPair(this, hits[i], true);
}

// A box overlap of the body's bounds, registered in the set run at once (query flags
// 0x1000, and 0x20000 when a shape of the body is in collision group 1 or 12), in the
// service's first world or only among the group's bodies; the cast, run, or null.
Cast* Body::OverlapOfBounds(BodyGroup* only, u32 hitLimit) {
  // Null comes back without a service, without both a world and a group, or when a descriptor or
  // the cast cannot be made. The caller owns the returned cast and has to give it to DestroyCast.
  Interface* service = g_Interface;
  World* world = service ? service->GetWorld(0) : nullptr;
  if (!service || (!world && !only)) return nullptr;
  // The bounds are the minimum corner followed by the maximum corner. An x range of 2 to 6 gives a
  // half extent of 0.5 * (6 - 2) = 2 and a centre of 0.5 * (6 + 2) = 4.
  f32 bounds[6];
  GetBounds(bounds);
  BoxOverlapDesc* box = service->CreateBoxOverlapDesc();
  QueryOptions* options = service->CreateQueryOptions();
  Cast* cast = nullptr;
  if (box && options) {
    box->halfExtents = {0.5f * (bounds[3] - bounds[0]), 0.5f * (bounds[4] - bounds[1]), 0.5f * (bounds[5] - bounds[2])};
    box->transform.SetRow(3, {0.5f * (bounds[3] + bounds[0]), 0.5f * (bounds[4] + bounds[1]),
                              0.5f * (bounds[5] + bounds[2])}, 1.0f);
    box->Prepare();
    options->queryFlags = kBodyOverlapQueryFlags;
    BodyForEachShapeSlot(m_Body, [&](u32 slot) {
      // The collision group is the highest set bit of the filter: 0x1000 has 51 leading zeros, and
      // 63 - 51 = 12. An empty filter is tested first because __builtin_clzll is undefined for 0.
      const u64 groups = Motion::BodyGetShapeFilter(m_Body, slot);
      const u32 group = groups ? 63u - static_cast<u32>(__builtin_clzll(groups)) : 0u;
      if (group == 1 || group == 12) options->queryFlags |= kBodyOverlapPlayerQueryFlags;
      return false;
    });
    options->Prepare();
    if (only) {
      Array<BodyGroup*> target;
      target.Append(only);
      cast = service->OverlapBoxInGroups(kCastSetImmediate, &target, box, hitLimit, options);
      target.Free();
    } else {
      cast = service->OverlapBox(kCastSetImmediate, world, box, hitLimit, options);
    }
    if (cast) service->RunCasts(kCastSetImmediate);
  }
  // The descriptors are given back whether or not a cast was made; what the caller reads
  // afterwards is the cast alone.
  service->DestroyBoxOverlapDesc(box);
  service->DestroyQueryOptions(options);
  return cast;
}

// Fills out with distinct bodies and returns their number, at most capacity. The hit limit goes to
// the cast, before this body and repeats are dropped, so fewer bodies than the limit can come
// back. A capacity of 0 skips the query.
u32 Body::FindOverlappingBodies(Body** out, u32 capacity) {
  Cast* cast = capacity ? OverlapOfBounds(nullptr, kBodyOverlapHitLimit) : nullptr;
  if (!cast) return 0;
  u32 found = 0;
  for (u32 i = 0; i < cast->GetHitCount() && found < capacity; ++i) {
    const OverlapHit* hit = cast->GetOverlapHit(i);
    Body* other = hit ? hit->body : nullptr;
    if (!other || other == this) continue;
    // A body with several shapes can be hit more than once. The list is at most capacity long, so
    // a linear search is enough.
    bool listed = false;
    for (u32 k = 0; k < found; ++k) listed = listed || out[k] == other;
    if (!listed) out[found++] = other;
  }
  g_Interface->DestroyCast(cast);
  return found;
}

// The question is put to the whole group of the other body, so a hit on one of its fellow bodies
// counts as well.
bool Body::OverlapsGroupOf(Body* other) {
  BodyGroup* group = other ? other->GetGroup() : nullptr;
  Cast* cast = group ? OverlapOfBounds(group, 0) : nullptr;
  if (!cast) return false;
  const bool overlaps = cast->HasHits();
  g_Interface->DestroyCast(cast);
  return overlaps;
}

// Setting the flag starts no query and suspends nothing by itself; SetKinematic reads it the next
// time the body stops being kinematic.
void Body::SetSuspendsOverlapCollisions(bool on) {
  m_Flags = on ? (m_Flags | kFlagSuspendsOverlaps) : (m_Flags & ~kFlagSuspendsOverlaps);
  BodyEntryFlag(m_Entry, PhyBody::kSuspendsOverlaps, on);
}

void Body::SetEdgeContacts(bool on) {
  Motion::BodySetReportContacts(m_Body, on);
  BodyEntryFlag(m_Entry, PhyBody::kEdgeContacts, on);
}

// The scale takes effect in ScaledImpulse, and so only for impulses applied with scaleByMass.
void Body::SetImpulseScale(f32 scale) {
  m_ImpulseScale = scale;
  if (m_Entry) m_Entry->m_impulseScale = scale;
}

void Body::SetBuoyancyScale(f32 scale) {
  m_BuoyancyScale = scale;
  if (m_Entry) m_Entry->m_buoyancyScale = scale;
}

void Body::SetPushScale(f32 scale) {
  m_PushScale = scale;
  if (m_Entry) m_Entry->m_pushScale = scale;
}

void Body::SetDragScale(f32 scale) {
  m_DragScale = scale;
  if (m_Entry) m_Entry->m_dragScale = scale;
}

bool Body::HasEdgeContacts() const { return m_Body && Motion::BodyGetReportContacts(m_Body); }

// Swaps the body's own damping and sleep settings for the volume's, or back when volume is null.
// While kFlagImmersed is set, the setters write the saved values, so a change made under water
// takes effect when the body leaves.
void Body::SetFluidVolume(Body* volume) {
  if (volume == m_FluidVolume) return;
  const bool rigid = Rigid();
  // The old volume is undone before the new one is applied. On a direct change from one volume to
  // another, the values saved below would otherwise be the first fluid's and not the body's own.
  if (m_FluidVolume) {
    m_Flags &= ~kFlagImmersed;
    // One saved value serves all three axes, because outside a fluid SetLinearDamping gives them
    // the same damping.
    for (f32& d : m_LinearDamping) d = m_SavedLinearDamping;
    m_AngularDamping = m_SavedAngularDamping;
    if (rigid) {
      ApplyLinearDamping();
      ApplyAngularDamping();
      Motion::BodySetSleepLinearSpeed(m_Body, m_SavedSleepLinear);
      Motion::BodySetSleepAngularSpeed(m_Body, m_SavedSleepAngular);
      Motion::BodySetSleepTime(m_Body, m_SavedSleepDelay);
    }
    m_SavedLinearDamping = m_SavedAngularDamping = kNoSavedValue;
    m_SavedSleepLinear = m_SavedSleepAngular = m_SavedSleepDelay = kNoSavedValue;
  }
  // ScaledImpulse and the immersed list both read this pointer, so it is set before the list
  // update at the end.
  m_FluidVolume = volume;
  if (volume) {
    m_SavedLinearDamping = m_LinearDamping[0];
    m_SavedAngularDamping = m_AngularDamping;
    // A static body has no sleep settings to read. Zeros take their place, and the restore step
    // skips them for such a body.
    m_SavedSleepLinear = rigid ? Motion::BodyGetSleepLinearSpeed(m_Body) : 0.0f;
    m_SavedSleepAngular = rigid ? Motion::BodyGetSleepAngularSpeed(m_Body) : 0.0f;
    m_SavedSleepDelay = rigid ? Motion::BodyGetSleepTime(m_Body) : 0.0f;
    m_Flags |= kFlagImmersed;
    const FluidParameters& fluid = volume->m_Fluid;
    // Here x and y are the horizontal axes and z is the vertical one, so a fluid can damp rising
    // and sinking differently from drifting.
    m_LinearDamping[0] = m_LinearDamping[1] = fluid.horizontalDamping;
    m_LinearDamping[2] = fluid.verticalDamping;
    m_AngularDamping = fluid.angularDamping;
    if (rigid) {
      ApplyLinearDamping();
      ApplyAngularDamping();
      Motion::BodySetSleepLinearSpeed(m_Body, fluid.sleepLinear);
      Motion::BodySetSleepAngularSpeed(m_Body, fluid.sleepAngular);
      Motion::BodySetSleepTime(m_Body, fluid.sleepDelay);
    }
  }
  UpdateWorldLists(false);
}

// ---------------------------------------------------------------- group and shapes

s32 Body::GetIndexInGroup() {
  if (!m_Group) return -1;
  for (u32 i = 0; i < m_Group->GetBodyCount(); ++i)
    if (m_Group->GetBody(i) == this) return static_cast<s32>(i);
  return -1;
}

bool Body::IsStatic() { return Motion::BodyIsStatic(m_Body); }

u32 Body::GetShapeCount() { return Motion::BodyGetShapeCount(m_Body); }

ShapeInterface* Body::GetShape(u32 index) {
  // The index is a rank below the shape count; the slot the library returns for it is what leads
  // to the shape's handle. A shape added without a handle gives null.
  if (index >= GetShapeCount()) return nullptr;
  Motion::ShapeHandle shape{};
  Motion::BodyGetShape(&shape, m_Body, index);
  if (shape.index < 0) return nullptr;
  return static_cast<ShapeInterface*>(Keel::FromRef32(Motion::BodyGetShapeUserData(m_Body, shape.index)));
}

s32 Body::FindShape(const ShapeInterface* shape) {
  for (u32 i = 0; i < GetShapeCount(); ++i)
    if (GetShape(i) == shape) return static_cast<s32>(i);
  return -1;
}

void Body::GetBounds(f32* out) { Motion::BodyGetBounds(m_Body, out); }

// The per-shape operations go through each shape's handle, so that its description
// follows; a shape added without a handle gets the library value itself.
void Body::SetShapesCollisionGroup(u32 group, bool updateRules) {
  // Returning false from the callback carries the walk on to the next shape.
  BodyForEachShapeSlot(m_Body, [&](u32 slot) {
    if (Shape* shape = BodySlotHandle(m_Body, slot)) shape->SetCollisionGroup(group, updateRules);
    return false;
  });
}

void Body::SetShapesCollisionRules(u64 rules) {
  BodyForEachShapeSlot(m_Body, [&](u32 slot) {
    if (Shape* shape = BodySlotHandle(m_Body, slot))
      shape->SetCollisionRules(rules);
    else
      Motion::BodySetShapeResponseFilter(m_Body, slot, rules);
    return false;
  });
}

void Body::SetShapesLocalCollisionLayer(u32 layer) {
  BodyForEachShapeSlot(m_Body, [&](u32 slot) {
    if (Shape* shape = BodySlotHandle(m_Body, slot)) shape->SetLocalCollisionLayer(layer);
    return false;
  });
}

void Body::SetShapesLocalResponseFlags(u32 flags) {
  BodyForEachShapeSlot(m_Body, [&](u32 slot) {
    if (Shape* shape = BodySlotHandle(m_Body, slot))
      shape->SetLocalResponseFlags(flags);
    else
      Motion::BodySetShapeLocalResponseFilter(m_Body, slot, flags);
    return false;
  });
}

bool Body::AnyShapeCollides() {
  bool any = false;
  // The assignment is also the callback's answer, so the walk stops at the first shape that
  // collides. A body without shapes gives false.
  BodyForEachShapeSlot(m_Body, [&](u32 slot) { return any = Motion::BodyGetShapeCollides(m_Body, slot); });
  return any;
}

bool Body::AnyShapeHasContactResponse() {
  bool any = false;
  BodyForEachShapeSlot(m_Body, [&](u32 slot) { return any = Motion::BodyGetShapeResponds(m_Body, slot); });
  return any;
}

void Body::SetShapesQueryFlags(u64 flags) {
  BodyForEachShapeSlot(m_Body, [&](u32 slot) {
    if (Shape* shape = BodySlotHandle(m_Body, slot))
      shape->SetQueryFlags(flags);
    else
      Motion::BodySetShapeRayCastFlags(m_Body, slot, flags);
    return false;
  });
}

u64 Body::GetQueryFlags() { return Motion::BodyGetRayCastFlags(m_Body); }

void Body::SetShapesContactResponse(bool on) {
  BodyForEachShapeSlot(m_Body, [&](u32 slot) {
    if (Shape* shape = BodySlotHandle(m_Body, slot))
      shape->SetContactResponse(on);
    else
      Motion::BodySetShapeResponds(m_Body, slot, on);
    return false;
  });
}

void Body::SetShapesCollisionsEnabled(bool on) {
  BodyForEachShapeSlot(m_Body, [&](u32 slot) {
    if (Shape* shape = BodySlotHandle(m_Body, slot))
      shape->SetCollisionsEnabled(on);
    else
      Motion::BodySetShapeCollides(m_Body, slot, on);
    return false;
  });
}

// ---------------------------------------------------------------- motion

void Body::SetLinearVelocity(const mth::Vector3& velocity, bool wake) {
  // The motion setters and impulses do nothing for a static body, and the velocity getters answer
  // zero for it.
  if (IsStatic()) return;
  const f32 v[3] = {velocity.x, velocity.y, velocity.z};
  Motion::BodySetLinearVelocity(m_Body, v, wake);
}

mth::Vector3 Body::GetLinearVelocity() {
  f32 v[3] = {};
  if (!IsStatic()) Motion::BodyGetLinearVelocity(m_Body, v);
  return BodyLoad3(v);
}

void Body::SetAngularVelocity(const mth::Vector3& velocity, bool wake) {
  if (IsStatic()) return;
  const f32 v[3] = {velocity.x, velocity.y, velocity.z};
  Motion::BodySetAngularVelocity(m_Body, v, wake);
}

mth::Vector3 Body::GetAngularVelocity() {
  f32 v[3] = {};
  if (!IsStatic()) Motion::BodyGetAngularVelocity(m_Body, v);
  return BodyLoad3(v);
}

void Body::ApplyLinearImpulse(const mth::Vector3& impulse, bool scaleByMass, bool wake) {
  if (IsStatic()) return;
  const mth::Vector3 j = ScaledImpulse(impulse, scaleByMass);
  const f32 v[3] = {j.x, j.y, j.z};
  Motion::BodyApplyLinearImpulse(m_Body, v, wake);
}

void Body::ApplyImpulseAtPoint(const mth::Vector3& impulse, const mth::Vector3& point, bool scaleByMass,
                               bool pullToCentre, bool wake) {
  if (IsStatic()) return;
  const mth::Vector3 j = ScaledImpulse(impulse, scaleByMass);
  // The pulled point is 0.6 * centre + 0.4 * point. With the centre at x = 1 and the point at x =
  // 3 it is 0.6 + 1.2 = 1.8, so the lever arm shrinks from 2 to 0.8 and the push turns the body
  // less.
  const mth::Vector3 p =
      pullToCentre ? GetWorldCenterOfMass() * (1.0f - kBodyPullKeep) + point * kBodyPullKeep : point;
  const f32 v[3] = {j.x, j.y, j.z};
  const f32 at[3] = {p.x, p.y, p.z};
  Motion::BodyApplyImpulseAtPoint(m_Body, v, at, wake);
}

void Body::ApplyLocalImpulseAtLocalPoint(const mth::Vector3& impulse, const mth::Vector3& point, bool scaleByMass,
                                         bool pullToCentre) {
  if (IsStatic()) return;
  const mth::Vector3 j = ScaledImpulse(impulse, scaleByMass);
  // The same pull as in ApplyImpulseAtPoint, but towards the local centre of mass, because the
  // point is given in the body's own space.
  const mth::Vector3 p = pullToCentre ? GetCenterOfMass() * (1.0f - kBodyPullKeep) + point * kBodyPullKeep : point;
  const f32 v[3] = {j.x, j.y, j.z};
  const f32 at[3] = {p.x, p.y, p.z};
  Motion::BodyApplyImpulseAtLocalPoint(m_Body, v, at, true);
}

void Body::ApplyAngularImpulse(const mth::Vector3& impulse, bool scaleByMass, bool wake) {
  if (IsStatic()) return;
  const mth::Vector3 j = ScaledImpulse(impulse, scaleByMass);
  const f32 v[3] = {j.x, j.y, j.z};
  Motion::BodyApplyAngularImpulse(m_Body, v, wake);
}

void Body::SetMass(f32 mass) {
  if (IsStatic()) return;
  Motion::BodySetMass(m_Body, mass);
  // The entry gets the values read back from the body, and the density is renewed as well because
  // it follows from the mass.
  if (m_Entry) {
    m_Entry->m_mass = GetMass();
    m_Entry->m_density = GetDensity();
  }
}

f32 Body::GetMass() { return IsStatic() ? 0.0f : Motion::BodyGetMass(m_Body); }

// Density is relative to water: a volume of 2 at density 0.5 gives a mass of 2 * 1000 * 0.5 =
// 1000, and GetDensity turns that back into 1000 / (1000 * 2) = 0.5.
void Body::SetDensity(f32 density) { SetMass(GetVolume() * kBodyWaterDensity * density); }

f32 Body::GetDensity() {
  const f32 volume = GetVolume();
  // The test for zero avoids a division by zero. It also covers static bodies, whose volume is
  // reported as 0.
  return volume == 0.0f ? kBodyNoVolumeDensity : GetMass() / (kBodyWaterDensity * volume);
}

f32 Body::GetVolume() { return IsStatic() ? 0.0f : Motion::BodyGetVolume(m_Body); }

void Body::SetCenterOfMass(const mth::Vector3& centre) {
  if (IsStatic()) return;
  const f32 c[3] = {centre.x, centre.y, centre.z};
  Motion::BodySetCenterOfMass(m_Body, c);
  CopyCentreToEntry();
}

// The flag marks the entry's centre as one set explicitly; ResetCenterOfMass clears it when the
// centre comes from the shapes again.
void Body::CopyCentreToEntry() {
  if (!m_Entry) return;
  m_Entry->m_localCenterOfMass = GetCenterOfMass();
  m_Entry->m_bodyFlags |= PhyBody::kCentreGiven;
}

mth::Vector3 Body::GetCenterOfMass() {
  f32 c[3] = {};
  if (!IsStatic()) Motion::BodyGetCenterOfMass(m_Body, c);
  return BodyLoad3(c);
}

// For a static body the local centre is zero, so the result is the body's own position.
mth::Vector3 Body::GetWorldCenterOfMass() { return mth::TransformPoint(GetCenterOfMass(), GetTransform()); }

void Body::ResetCenterOfMass() {
  if (IsStatic()) return;
  Motion::BodyUpdateCenterOfMass(m_Body);
  // The centre is the shapes' own again: a copy of the entry computes it from its shapes
  // (copies do not take the entry's centre).
  if (m_Entry) {
    m_Entry->m_localCenterOfMass = GetCenterOfMass();
    m_Entry->m_bodyFlags &= ~PhyBody::kCentreGiven;
  }
}

void Body::GetInertia(f32* out) {
  if (IsStatic()) {
    // A static body answers with the 3x3 identity: indices 0, 4 and 8 are the diagonal. The caller
    // provides room for nine floats.
    for (u32 i = 0; i < 9; ++i) out[i] = (i % 4 == 0) ? 1.0f : 0.0f;
    return;
  }
  Motion::BodyGetInertia(m_Body, out);
}

// The three axes are sent separately because a fluid volume can give the vertical one a different
// damping.
void Body::ApplyLinearDamping() {
  const f32 d[3] = {BodyLibraryDamping(m_LinearDamping[0]), BodyLibraryDamping(m_LinearDamping[1]),
                    BodyLibraryDamping(m_LinearDamping[2])};
  Motion::BodySetLinearDampingVector(m_Body, d);
}

void Body::ApplyAngularDamping() { Motion::BodySetAngularDamping(m_Body, BodyLibraryDamping(m_AngularDamping)); }

void Body::SetLinearDamping(f32 damping) {
  // While the body is immersed, the active damping belongs to the fluid, so the new value waits in
  // the saved field and SetFluidVolume puts it to use on leaving.
  if (m_Flags & kFlagImmersed) {
    m_SavedLinearDamping = damping;
  } else {
    for (f32& d : m_LinearDamping) d = damping;
    if (!IsStatic()) ApplyLinearDamping();
  }
  // Read through the getter, so that the entry receives the body's own damping and not the
  // fluid's.
  if (m_Entry) m_Entry->m_linearDamping = GetLinearDamping();
}

f32 Body::GetLinearDamping() { return (m_Flags & kFlagImmersed) ? m_SavedLinearDamping : m_LinearDamping[0]; }

void Body::SetAngularDamping(f32 damping) {
  if (m_Flags & kFlagImmersed) {
    m_SavedAngularDamping = damping;
  } else {
    m_AngularDamping = damping;
    if (!IsStatic()) ApplyAngularDamping();
  }
  if (m_Entry) m_Entry->m_angularDamping = GetAngularDamping();
}

f32 Body::GetAngularDamping() { return (m_Flags & kFlagImmersed) ? m_SavedAngularDamping : m_AngularDamping; }

void Body::SetTransform(const mth::Matrix44& transform) {
  f32 packed[12];
  PackTransform(transform, packed);
  Motion::BodySetTransform(m_Body, packed);
}

mth::Matrix44 Body::GetTransform() {
  f32 packed[12];
  Motion::BodyGetTransform(m_Body, packed);
  return UnpackTransform(packed);
}

void Body::SetPosition(const mth::Vector3& position) {
  const f32 p[3] = {position.x, position.y, position.z};
  Motion::BodySetPosition(m_Body, p);
}

mth::Vector3 Body::GetPosition() {
  f32 p[3];
  Motion::BodyGetPosition(m_Body, p);
  return BodyLoad3(p);
}

void Body::SetIgnoresGravity(bool ignores) {
  if (IsStatic()) return;
  Motion::BodySetIgnoreGravity(m_Body, ignores);
  // The entry follows what the library reports after the call, not the argument.
  BodyEntryFlag(m_Entry, PhyBody::kIgnoresGravity, IgnoresGravity());
}

bool Body::IgnoresGravity() { return !IsStatic() && Motion::BodyGetIgnoreGravity(m_Body); }

void Body::SetCanSleep(bool canSleep) {
  if (IsStatic()) return;
  Motion::BodySetCanSleep(m_Body, canSleep);
  // The entry stores the opposite sense, so the value read back is negated.
  BodyEntryFlag(m_Entry, PhyBody::kNoSleep, !CanSleep());
}

bool Body::CanSleep() { return !IsStatic() && Motion::BodyGetCanSleep(m_Body); }

void Body::SetSleepLinearThreshold(f32 speed) {
  // The same rule as for damping: an immersed body keeps its own threshold in the saved field, and
  // the fluid's stays active in the library. The angular threshold and the sleep delay work alike.
  if (m_Flags & kFlagImmersed)
    m_SavedSleepLinear = speed;
  else if (!IsStatic())
    Motion::BodySetSleepLinearSpeed(m_Body, speed);
  if (m_Entry) m_Entry->m_sleepLinearThreshold = speed;
}

f32 Body::GetSleepLinearThreshold() {
  if (m_Flags & kFlagImmersed) return m_SavedSleepLinear;
  return IsStatic() ? 0.0f : Motion::BodyGetSleepLinearSpeed(m_Body);
}

void Body::SetSleepAngularThreshold(f32 speed) {
  if (m_Flags & kFlagImmersed)
    m_SavedSleepAngular = speed;
  else if (!IsStatic())
    Motion::BodySetSleepAngularSpeed(m_Body, speed);
  if (m_Entry) m_Entry->m_sleepAngularThreshold = speed;
}

f32 Body::GetSleepAngularThreshold() {
  if (m_Flags & kFlagImmersed) return m_SavedSleepAngular;
  return IsStatic() ? 0.0f : Motion::BodyGetSleepAngularSpeed(m_Body);
}

void Body::SetSleepDelay(f32 seconds) {
  if (m_Flags & kFlagImmersed)
    m_SavedSleepDelay = seconds;
  else if (!IsStatic())
    Motion::BodySetSleepTime(m_Body, seconds);
  if (m_Entry) m_Entry->m_sleepDelay = seconds;
}

f32 Body::GetSleepDelay() {
  if (m_Flags & kFlagImmersed) return m_SavedSleepDelay;
  return IsStatic() ? 0.0f : Motion::BodyGetSleepTime(m_Body);
}

bool Body::IsSleeping() { return !IsStatic() && Motion::BodyIsSleeping(m_Body); }

void Body::MoveToPosition(const mth::Vector3& position) {
  if (IsStatic()) return;
  const f32 p[3] = {position.x, position.y, position.z};
  Motion::BodyMoveTo(m_Body, p);
}

void Body::MoveToTransform(const mth::Matrix44& transform) {
  if (IsStatic()) return;
  f32 packed[12];
  PackTransform(transform, packed);
  Motion::BodyMoveToTransform(m_Body, packed);
}

namespace {

// The parent constraint's motor of a hinge or spherical joint; other kinds are left alone.
void BodySetParentMotor(Constraint* constraint, bool on) {
  if (!constraint) return;
  const u32 kind = constraint->GetKind();
  if (kind == Motion::JointKind::kHinge)
    constraint->SetHingeMotorMode(on ? 1 : 0);
  else if (kind == Motion::JointKind::kSpherical)
    constraint->SetSphericalMotorEnabled(on);
}

}  // namespace

void Body::SetMotionMode(u32 mode) {
  switch (mode) {
    case kMotionDynamic:
      // SetKinematic comes first and does nothing if the state already fits; the motor is then set
      // either way, since the dynamic and motor modes differ in the motor alone.
      SetKinematic(false);
      BodySetParentMotor(m_ParentConstraint, false);
      break;
    case kMotionKinematic:
      SetKinematic(true);
      BodySetParentMotor(m_ParentConstraint, false);
      break;
    case kMotionMotor:
      SetKinematic(false);
      BodySetParentMotor(m_ParentConstraint, true);
      break;
    default:
      break;
  }
}

MotionMode Body::GetMotionMode() {
  // The tests go by precedence: a kinematic body answers kinematic even while its parent
  // constraint's motor is on. The static mode is only reported; SetMotionMode ignores it.
  if (IsStatic()) return kMotionStatic;
  if (IsKinematic()) return kMotionKinematic;
  return m_ParentConstraint && m_ParentConstraint->IsMotorOn() ? kMotionMotor : kMotionDynamic;
}

void Body::SetParentMotorStrength(f32 strength) {
  if (!m_ParentConstraint) return;
  const u32 kind = m_ParentConstraint->GetKind();
  if (kind == Motion::JointKind::kHinge || kind == Motion::JointKind::kSpherical) m_ParentConstraint->SetMotorStrength(strength);
}

// The physics-object entry that mirrors the body is set by the physics-object code;
// without one these do nothing and answer "none".
void Body::SetParentEntry(s32 entry) {
  if (m_Entry) m_Entry->SetParent(entry);
}

s32 Body::GetParentEntry() { return m_Entry ? m_Entry->m_parentIndex : -1; }

u32 Body::GetChildEntryCount() { return m_Entry ? m_Entry->m_children.Count() : 0; }

s32 Body::GetChildEntry(u32 index) {
  // An index past the end answers -1, the same as a body without an entry.
  if (!m_Entry || index >= m_Entry->m_children.Count()) return -1;
  return static_cast<s32>(m_Entry->m_children[index]);
}

// ---------------------------------------------------------------- drive

void Body::DriveToTransform(const mth::Matrix44& target, f32 timeStep, f32 linearLimit, f32 angularLimit) {
  // A step that is zero, negative, NaN or infinite yields no usable velocity, so the body is
  // placed at the target directly. The negated comparison is what catches NaN.
  if (!(timeStep > 0.0f) || !std::isfinite(timeStep)) {
    SetTransform(target);
    return;
  }
  const mth::Matrix44 current = GetTransform();
  // All twelve elements must agree within the tolerance. The break leaves the inner loop, and the
  // outer condition then ends the search.
  bool arrived = true;
  for (u32 r = 0; r < 4 && arrived; ++r)
    for (u32 c = 0; c < 3; ++c)
      if (std::fabs(current.m[r][c] - target.m[r][c]) > kBodyDriveArrived) {
        arrived = false;
        break;
      }
  // At the target the drive only stops what is left of the motion. Velocities already near zero
  // are not written, because writing them would wake the body on each call.
  if (arrived) {
    const mth::Vector3 zero = {0.0f, 0.0f, 0.0f};
    if (!BodyNear(GetLinearVelocity(), kBodyDriveStill)) SetLinearVelocity(zero, true);
    if (!BodyNear(GetAngularVelocity(), kBodyDriveStill)) SetAngularVelocity(zero, true);
    return;
  }
  const f32 r = mth::RcpRefined(timeStep);
  const mth::Vector3 c = GetCenterOfMass();
  // The velocity is that of the centre of mass, not of the origin: when the body also turns, the
  // two travel different distances. A centre that moves 0.2 in a step of 0.1 gives 2 units a
  // second.
  const mth::Vector3 v = (mth::TransformPoint(c, target) - mth::TransformPoint(c, current)) * r;
  mth::Quaternion from;
  mth::Quaternion to;
  from.FromMatrix(current);
  to.FromMatrix(target);
  // q and -q are the same orientation. Flipping the target when the dot product is not positive
  // picks the shorter way round; without it a small turn could be driven as nearly a full one.
  if (from.x * to.x + from.y * to.y + from.z * to.z + from.w * to.w <= 0.0f) to = {-to.x, -to.y, -to.z, -to.w};
  // The inverse of a unit quaternion is its conjugate, so to * conjugate(from) is the turn that
  // leads from the current orientation to the target.
  const mth::Quaternion d = BodyQuatMul(to, {-from.x, -from.y, -from.z, from.w});
  // The vector part of d is the axis times the sine of half the angle, hence the arc sine and the
  // factor 2. For d.z = 0.7071, a quarter turn about z, and a step of 0.1, w.z is 2 * 0.7854 * 10
  // = 15.7 radians a second.
  const mth::Vector3 w = {2.0f * ApproxArcSine(d.x) * r, 2.0f * ApproxArcSine(d.y) * r, 2.0f * ApproxArcSine(d.z) * r};
  // Both speeds must stay below their limits; otherwise the body jumps to the target. A NaN length
  // also fails the comparison and ends in the jump.
  if (mth::Length(v) < linearLimit && mth::Length(w) < angularLimit) {
    SetLinearVelocity(v, true);
    SetAngularVelocity(w, true);
  } else {
    SetTransform(target);
  }
}

void Body::DriveConstraintToTransform(const mth::Matrix44& target) {
  Constraint* constraint = m_ParentConstraint;
  if (!constraint) return;
  const u32 kind = constraint->GetKind();
  // A spherical motor takes the whole target transform, while a hinge has one degree of freedom
  // and needs the target reduced to an angle.
  if (kind == Motion::JointKind::kSpherical) {
    constraint->SetSphericalMotorTarget(target);
    return;
  }
  if (kind != Motion::JointKind::kHinge || !constraint->GetBodyA()) return;
  // The angle about body A's hinge axis from body A's secondary axis to body B's
  // secondary axis turned by the target.
  Motion::HingeDescriptor d{};
  Motion::JointGetDescriptor(constraint->GetLibraryJoint(), &d);
  const mth::Matrix44 frameA = constraint->GetBodyA()->GetTransform();
  const mth::Vector3 axis = mth::TransformVector(BodyLoad3(d.rotationAxisOnAttached), frameA);
  const mth::Vector3 from = mth::TransformVector(BodyLoad3(d.secondaryAxisOnAttached), frameA);
  const mth::Vector3 to = mth::TransformVector(BodyLoad3(d.secondaryAxisOnBase), target);
  const f32 lengths = mth::Length(from) * mth::Length(to);
  // An axis of length zero has no direction, and the division below would fail; the motor target
  // then stays as it was.
  if (!(lengths > 0.0f)) return;
  f32 cosine = mth::Dot(from, to) / lengths;
  // Rounding can take the cosine just past 1 or -1, where acos returns NaN.
  cosine = cosine < -1.0f ? -1.0f : (cosine > 1.0f ? 1.0f : cosine);
  f32 angle = std::acos(cosine);
  // acos gives 0 to pi without a sense of turning; the cross product supplies the sign. With the
  // axis along z, from along x and to along y, the cross product points along z and the angle is
  // +1.57; with to along -y it is -1.57.
  if (mth::Dot(mth::Cross(from, to), axis) < 0.0f) angle = -angle;
  constraint->SetHingeMotorTarget(angle);
}

// ---------------------------------------------------------------- groups

BodyGroup::BodyGroup(Motion::BodyGroup* group, s32 worldIndex) : m_Group(group), m_WorldIndex(worldIndex) {
  // The same kind of back reference as a body's; DestroyBodyGroup clears it before the library
  // group goes.
  Motion::BodyGroupSetUserData(group, Keel::ToRef32(this));
}

BodyGroup::~BodyGroup() {
  m_TrackedBodies.Free();
  m_ReportA = ContactReport{};
  m_ReportB = ContactReport{};
}

BodyGroup* BodyGroup::FromLibrary(const Motion::BodyGroup* group) {
  return group ? static_cast<BodyGroup*>(Keel::FromRef32(group->userData)) : nullptr;
}

// The world index only names the world the group is meant for; the group enters it with
// AddToWorld. If the wrapper cannot be allocated, the library group is destroyed again.
BodyGroup* CreateBodyGroup(const char* name, s32 worldIndex) {
  Motion::BodyGroup* library = nullptr;
  Motion::CreateBodyGroup(&library, name);
  if (!library) return nullptr;
  BodyGroup* group = new (std::nothrow) BodyGroup(library, worldIndex);
  if (!group) {
    Motion::DestroyBodyGroup(&library);
    return nullptr;
  }
  group->m_CreationStep = g_Interface ? g_Interface->GetStepCount() : 0;
  return group;
}

void DestroyBodyGroup(BodyGroup* group) {
  if (!group) return;
  // The bodies go first, while the group can still reach its world, and from the last index down,
  // so that a removal does not move those still to come.
  for (u32 i = group->GetBodyCount(); i-- > 0;) DestroyBody(group->GetBody(i));
  // This returns at once for a group that is not in a world, which is why the lists, sounds and
  // tracking are cleared again below.
  group->RemoveFromWorld();
  // Off every group list of its world, whatever its bodies were; its sounds stop.
  if (World* world = group->IndexedWorld())
    for (u32 list = World::kListDrivenGroups; list <= World::kListConnectivityGroups; ++list)
      world->RemoveFromList(list, group);
  group->StopMotionSounds();
  group->ResetMotionTracking();
  group->SetReport(group->m_ReportA, ContactReport{});
  // From here on the list updates of the group and its bodies return early. Set before the bodies
  // were destroyed, the flag would have kept them on the world's lists.
  group->m_Destroying = true;
  Motion::BodyGroupSetUserData(group->m_Group, 0);
  Motion::DestroyBodyGroup(&group->m_Group);
  delete group;
}

// A group in a world answers with that world; otherwise the index is looked up. A negative index
// means no world.
World* BodyGroup::IndexedWorld() const {
  if (m_World) return m_World;
  if (!physics::g_Interface || m_WorldIndex < 0) return nullptr;
  return physics::g_Interface->GetWorld(static_cast<u32>(m_WorldIndex));
}

bool BodyGroup::IsInWorld() const { return Motion::BodyGroupIsInWorld(m_Group); }

void BodyGroup::AddToWorld() {
  if (IsInWorld()) return;
  World* world = IndexedWorld();
  if (!world) return;
  Motion::WorldAddBodyGroup(world->GetLibraryWorld(), m_Group, false);
  // The library decides whether the group went in. If it did not, m_World stays null and no list
  // is touched.
  if (!IsInWorld()) return;
  m_World = world;
  // The group and its bodies join their lists only now, because both updates ask the library
  // whether the group is in the world.
  UpdateWorldLists();
  for (u32 i = 0; i < GetBodyCount(); ++i)
    if (Body* body = GetBody(i)) body->UpdateWorldLists(false);
}

void BodyGroup::RemoveFromWorld() {
  if (!IsInWorld()) return;
  // The bodies leave their contacts while the group is still in the library world.
  for (u32 i = 0; i < GetBodyCount(); ++i)
    if (Body* body = GetBody(i)) body->LeaveContacts();
  Motion::WorldRemoveBodyGroup(m_Group);
  World* world = m_World;
  m_World = nullptr;
  // The lists of the world the group was in, which its world index may not name.
  if (world) {
    // The loop relies on the group lists having consecutive numbers from the driven to the
    // connectivity list; a new group list has to be placed inside that range.
    for (u32 list = World::kListDrivenGroups; list <= World::kListConnectivityGroups; ++list)
      world->RemoveFromList(list, this);
  }
  // The loop above has already taken the group off its lists, so UpdateWorldLists would see no
  // departure and would not reset these itself.
  ResetMotionTracking();
  StopMotionSounds();
  UpdateWorldLists();
  for (u32 i = 0; i < GetBodyCount(); ++i)
    if (Body* body = GetBody(i)) body->UpdateWorldLists(false);
}

void BodyGroup::SetBodiesEnabled(bool enabled) {
  for (u32 i = 0; i < GetBodyCount(); ++i)
    if (Body* body = GetBody(i)) body->SetEnabled(enabled);
}

u32 BodyGroup::GetBodyCount() const { return m_Group->BodyCount(); }

// Null stands for an index past the end; DestroyBody accepts it, so DestroyBodyAt needs no check
// of its own.
Body* BodyGroup::GetBody(u32 index) const {
  return index < m_Group->BodyCount() ? Body::FromLibrary(m_Group->GetBody(index)) : nullptr;
}

void BodyGroup::DestroyBodyAt(u32 index) { DestroyBody(GetBody(index)); }

u32 BodyGroup::GetConstraintCount() const { return m_Group->JointCount(); }

Constraint* BodyGroup::GetConstraint(u32 index) const {
  if (index >= m_Group->JointCount()) return nullptr;
  return static_cast<Constraint*>(Keel::FromRef32(Motion::JointGetUserData(m_Group->GetJoint(index))));
}

// Sums up the group's bodies in a few flags and derives its membership of each group list from
// them. It has to run after a body is added, destroyed, enabled or changes its kinematic state.
void BodyGroup::UpdateWorldLists() {
  if (m_Destroying) return;
  World* world = IndexedWorld();
  if (!world) return;
  const bool a = IsInWorld();
  bool kinematic = false;
  bool dynamic = false;
  // A kinematic body writes back only while a pose blend of its physics-object entry runs.
  bool writeBack = false;
  bool motor = false;
  for (u32 i = 0; i < GetBodyCount(); ++i) {
    Body* body = GetBody(i);
    // Static and disabled bodies do not count, so a group made up of those alone is treated like
    // an empty one.
    if (!body || !Motion::BodyIsEnabled(body->GetLibraryBody()) || body->IsStatic()) continue;
    if (body->IsKinematic()) {
      kinematic = true;
      if (body->GetEntry() && body->GetEntry()->m_blendMode == 0) writeBack = true;
    } else {
      dynamic = true;
      if (body->GetParentConstraint() && body->GetParentConstraint()->IsMotorOn()) motor = true;
    }
  }
  // The sound list asks for everything the tracked list asks for and the sound flag besides, so
  // its groups are tracked too. A negative connectivity period keeps the group off the last list.
  const struct {
    u32 list;
    bool member;
  } lists[] = {
      {World::kListDrivenGroups, (a && kinematic) || motor},
      {World::kListWriteBackGroups, a && (dynamic || writeBack)},
      {World::kListTrackedGroups, a && dynamic && m_TracksMotion},
      {World::kListSoundGroups, a && dynamic && m_TracksMotion && m_PlaysMotionSounds},
      {World::kListConnectivityGroups, a && dynamic && m_ConnectivityPeriod >= 0.0f},
  };
  for (const auto& entry : lists) {
    if (entry.member) {
      world->AddToList(entry.list, this);
      continue;
    }
    // Looked up before the removal, so that tracking is reset and sounds are stopped when the
    // group really leaves a list, and not on each update that finds it absent.
    const bool was = world->GetList(entry.list).Find(this) >= 0;
    world->RemoveFromList(entry.list, this);
    if (!was) continue;
    if (entry.list == World::kListTrackedGroups) ResetMotionTracking();
    if (entry.list == World::kListSoundGroups) StopMotionSounds();
  }
}

}  // namespace physics
