/*
 * Registers the host's ray, sweep and overlap queries in a world slot and reads their results back
 * by handle. A create call picks a target (a world or a list of groups), turns the descriptor into
 * a query shape, and passes it to Enter, which validates it and appends it to the list for that
 * shape. Creation runs no query itself; CastExecuteAll asks the manager to run a slot's queries,
 * and the hit calls then fetch results. Handle 0 means that nothing was registered. The calls
 * share g_CastManager and answer 0, false or nothing while it is null.
 */
#include "motion/interface/castcalls.h"

#include <atomic>
#include <cmath>

#include "motion/interface/shapecalls.h"
#include "motion/query/castmanager.h"
#include "motion/runtime/services.h"
#include "motion/world/bodygroup.h"
#include "motion/world/dynamictreebroadphase.h"
#include "motion/world/world.h"

namespace Motion {

namespace {

// The world slots the host may register in: slot 8 is the solver's.
constexpr u32 kHostCastSlots = 8;

// BodyGetShapeType's numbers.
constexpr u32 kCastShapeSphere = 1;
constexpr u32 kCastShapeBox = 2;
constexpr u32 kCastShapeCapsule = 3;

// Counts shapes that fail their validity test in Enter. Refusals for a bad slot, a null descriptor
// or an unsupported kind are not counted.
std::atomic<u32> g_InvalidCasts{0};

void CopyCastVector(const f32* from, f32* to) {
  for (u32 k = 0; k < 3; ++k) to[k] = from[k];
}

void SetSweep(CastSweptShape& shape, const f32* direction, f32 length) {
  // The direction is copied as given and is not normalised here.
  CopyCastVector(direction, shape.direction);
  shape.length = length;
}

Transform UnpackCastTransform(const f32* packed) {
  Transform t{};
  for (u32 r = 0; r < 3; ++r) {
    for (u32 c = 0; c < 3; ++c) t.rotation.Row(r)[c] = packed[r * 3 + c];
    // The packed form has no fourth lane, so w is set to zero in each row and in the translation.
    t.rotation.Row(r).w = 0.0f;
  }
  for (u32 c = 0; c < 3; ++c) t.translation[c] = packed[9 + c];
  t.translation.w = 0.0f;
  return t;
}

// A rotation whose second row is the axis (right-handed; the axis taken as given, so a
// zero axis gives values the validity test refuses).
Transform AxisTransform(const f32* position, const f32* axis) {
  const f32 a[3] = {axis[0], axis[1], axis[2]};
  // The helper vector is x unless the axis lies close to x, then z, so the cross product cannot
  // shrink towards zero. For the axis (0, 1, 0) the helper is (1, 0, 0), r0 becomes (0, 0, -1) and
  // r2 becomes (1, 0, 0).
  const f32 t[3] = {std::fabs(a[0]) < 0.9f ? 1.0f : 0.0f, 0.0f, std::fabs(a[0]) < 0.9f ? 0.0f : 1.0f};
  f32 r0[3] = {a[1] * t[2] - a[2] * t[1], a[2] * t[0] - a[0] * t[2], a[0] * t[1] - a[1] * t[0]};
  const f32 length = std::sqrt(r0[0] * r0[0] + r0[1] * r0[1] + r0[2] * r0[2]);
  for (f32& v : r0) v /= length;
  // r0 is a unit vector at right angles to the axis, so r2 is as long as the axis and needs no
  // scaling when the axis is a unit vector.
  const f32 r2[3] = {r0[1] * a[2] - r0[2] * a[1], r0[2] * a[0] - r0[0] * a[2], r0[0] * a[1] - r0[1] * a[0]};
  Transform out{};
  out.rotation.Row(0) = Vector4{r0[0], r0[1], r0[2], 0.0f};
  out.rotation.Row(1) = Vector4{a[0], a[1], a[2], 0.0f};
  out.rotation.Row(2) = Vector4{r2[0], r2[1], r2[2], 0.0f};
  out.translation = Vector4{position[0], position[1], position[2], 0.0f};
  return out;
}

void PrimitiveBounds(CastPrimitive& p) {
  Aabb box;
  // Selected() depends on the selector, so the selector, the sizes and the transform must be set
  // before this call.
  p.Selected().ComputeAabb(p.transform, &box);
  for (u32 j = 0; j < 3; ++j) {
    p.bounds.lower[j] = box.min[j];
    p.bounds.upper[j] = box.max[j];
  }
}

void FillBox(CastBox& box, const Transform& t, const f32* halfExtents) {
  for (u32 r = 0; r < 3; ++r) box.rotation[r] = t.rotation.Row(r);
  box.centre = t.translation;
  CopyCastVector(halfExtents, box.halfExtents);
  // The bounds come last, after the placement and sizes. Callers run SetSweep before FillBox, so
  // the direction and length are in place too.
  box.UpdateBounds();
}

// Where a registration goes: the slot, the broad phase, the mode and the groups.
struct CastTarget {
  u32 worldIndex;
  BroadPhaseInterface* broadPhase;
  u32 mode;
  BodyGroup* const* groups;
  u32 groupCount;
};

CastTarget WorldTarget(u32 worldIndex, World* world, const CastQuery& query) {
  // The groups here are the query's attachments, passed along with the world mode. A null world
  // leaves the broad phase null and is not refused at this point.
  return CastTarget{worldIndex, world ? world->broadPhase : nullptr, CastMode::kWorld, query.attachments,
                    query.attachmentCount};
}

CastTarget GroupsTarget(u32 worldIndex, BodyGroup* const* groups, u32 groupCount) {
  // The broad phase comes from the first group's world alone; the worlds of later groups are not
  // looked at. It is null when the list is empty or its first entry is null or in no world.
  const World* world = groupCount && groups && groups[0] ? groups[0]->world : nullptr;
  return CastTarget{worldIndex, world ? world->broadPhase : nullptr, CastMode::kListed, groups, groupCount};
}

// The query shape is checked, then appended to its list of the target's slot.
template <class List, class Q>
CastHandle Enter(List& list, CastList& slot, const CastTarget& target, const Q& shape, u32 flags,
                 const CastQuery& query) {
  if (!shape.IsValid()) {
    // Relaxed order is enough, because the counter is a plain tally that guards no other data.
    g_InvalidCasts.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  CastRegistration r;
  r.broadPhase = target.broadPhase;
  r.mode = target.mode;
  // Only the pointer to the group list is taken here, so the caller's array must stay alive at
  // least until AddEntry returns.
  r.groups = target.groups;
  r.groupCount = target.groupCount;
  // The eight option words are laid out as flags, dependency, then the six filter words in
  // words[2] to words[7].
  r.options.words[0] = query.flags;
  r.options.words[1] = query.dependency;
  for (u32 i = 0; i < 6; ++i) r.options.words[2 + i] = query.filter[i];
  // The low 31 bits of flags are the hit limit and the top bit is dropped: 0x80000004 gives a
  // limit of 4.
  r.maxHits = flags & 0x7FFFFFFFu;
  return list.AddEntry(slot, r, shape);
}

CastList* HostSlot(u32 worldIndex) {
  // Accepts slots 0 to 7. Index 8 and above give null even when a manager exists, which keeps host
  // queries out of the solver's slot.
  return worldIndex < kHostCastSlots && g_CastManager ? g_CastManager->Slot(worldIndex) : nullptr;
}

CastHandle RegisterSweep(const CastTarget& target, const CastDescriptor* descriptor, u32 flags,
                         const CastQuery& query) {
  CastList* slot = HostSlot(target.worldIndex);
  if (!slot || !descriptor) return 0;
  // The kind tag alone decides the downcast. Sweep and overlap descriptors use the same tags for
  // different types, so a create call must be given a descriptor of its own family.
  switch (descriptor->Kind()) {
    case CastDescriptorKind::kSphere: {
      const auto& d = *static_cast<const SphereSweepDescriptor*>(descriptor);
      CastSphere s;
      SetSweep(s, d.direction, d.length);
      CopyCastVector(d.centre, s.centre);
      s.radius = d.radius;
      // UpdateBounds follows the last field written, because bounds worked out earlier would miss
      // the radius or the sweep.
      s.UpdateBounds();
      return Enter(slot->sphereCast, *slot, target, s, flags, query);
    }
    case CastDescriptorKind::kBox: {
      const auto& d = *static_cast<const BoxSweepDescriptor*>(descriptor);
      CastBox b;
      SetSweep(b, d.direction, d.length);
      FillBox(b, UnpackCastTransform(d.transform), d.halfExtents);
      return Enter(slot->boxCast, *slot, target, b, flags, query);
    }
    case CastDescriptorKind::kCapsule: {
      const auto& d = *static_cast<const CapsuleSweepDescriptor*>(descriptor);
      CastCapsule c;
      SetSweep(c, d.direction, d.length);
      CopyCastVector(d.centre, c.centre);
      // The axis goes in directly, with no rotation built from it; the overlap path needs
      // AxisTransform because its primitive carries a full transform.
      CopyCastVector(d.axis, c.axis);
      c.halfHeight = d.halfHeight;
      c.radius = d.radius;
      c.UpdateBounds();
      return Enter(slot->capsuleCast, *slot, target, c, flags, query);
    }
    case CastDescriptorKind::kBodyShape: {
      const auto& d = *static_cast<const ShapeSweepDescriptor*>(descriptor);
      f32 packed[12];
      // The shape's placement and sizes are read once, now. The body itself is not passed on, so
      // the query describes the shape as it stood at registration.
      BodyGetShapeWorldTransform(d.body, d.shapeIndex, packed);
      const Transform world = UnpackCastTransform(packed);
      switch (BodyGetShapeType(d.body, d.shapeIndex)) {
        case kCastShapeSphere: {
          CastSphere s;
          SetSweep(s, d.direction, d.length);
          // packed[9] starts the translation, which serves as the centre of the sphere and of the
          // capsule below.
          CopyCastVector(&packed[9], s.centre);
          s.radius = BodyGetShapeSphereRadius(d.body, d.shapeIndex);
          s.UpdateBounds();
          return Enter(slot->sphereCast, *slot, target, s, flags, query);
        }
        case kCastShapeBox: {
          CastBox b;
          SetSweep(b, d.direction, d.length);
          f32 halfExtents[3];
          BodyGetShapeBoxHalfExtents(d.body, d.shapeIndex, halfExtents);
          FillBox(b, world, halfExtents);
          return Enter(slot->boxCast, *slot, target, b, flags, query);
        }
        case kCastShapeCapsule: {
          CastCapsule c;
          SetSweep(c, d.direction, d.length);
          CopyCastVector(&packed[9], c.centre);
          CopyCastVector(&packed[3], c.axis);  // the world y axis of the shape
          c.halfHeight = BodyGetShapeSphereRadius(d.body, d.shapeIndex);
          c.radius = BodyGetShapeCapsuleRadius(d.body, d.shapeIndex);
          c.UpdateBounds();
          return Enter(slot->capsuleCast, *slot, target, c, flags, query);
        }
        // Shapes other than spheres, boxes and capsules cannot be swept and give handle 0.
        default: return 0;
      }
    }
    case CastDescriptorKind::kRay: {
      const auto& d = *static_cast<const RayDescriptor*>(descriptor);
      CastRay ray;
      SetSweep(ray, d.direction, d.length);
      CopyCastVector(d.origin, ray.origin);
      // A ray has no extent of its own, so no bounds step is run for it.
      return Enter(slot->rayCast, *slot, target, ray, flags, query);
    }
    default: return 0;
  }
}

CastHandle RegisterOverlap(const CastTarget& target, const CastDescriptor* descriptor, u32 flags,
                           const CastQuery& query) {
  CastList* slot = HostSlot(target.worldIndex);
  if (!slot || !descriptor) return 0;
  // One record serves the three overlap shapes: the switch sets the selector, the matching sizes
  // and the transform, and the shared tail computes bounds and registers it.
  CastPrimitive p;
  switch (descriptor->Kind()) {
    case CastDescriptorKind::kSphere: {
      const auto& d = *static_cast<const SphereOverlapDescriptor*>(descriptor);
      p.selector = CastPrimitive::kSphere;
      p.sphere.radius = d.radius;
      // A sphere looks the same in any orientation, so only its translation matters.
      p.transform.SetIdentity();
      p.transform.translation = Vector4{d.position[0], d.position[1], d.position[2], 0.0f};
      break;
    }
    case CastDescriptorKind::kBox: {
      const auto& d = *static_cast<const BoxOverlapDescriptor*>(descriptor);
      p.selector = CastPrimitive::kBox;
      CopyCastVector(d.halfExtents, p.box.halfExtents);
      p.transform = UnpackCastTransform(d.transform);
      break;
    }
    case CastDescriptorKind::kCapsule: {
      const auto& d = *static_cast<const CapsuleOverlapDescriptor*>(descriptor);
      p.selector = CastPrimitive::kCapsule;
      p.capsule.halfHeight = d.halfHeight;
      p.capsule.radius = d.radius;
      // The capsule's axis becomes the second row of the rotation, the same row that the sweep of
      // a body's capsule reads from packed[3].
      p.transform = AxisTransform(d.position, d.axis);
      break;
    }
    case CastDescriptorKind::kBodyShape: {
      const auto& d = *static_cast<const ShapeOverlapDescriptor*>(descriptor);
      f32 packed[12];
      BodyGetShapeWorldTransform(d.body, d.shapeIndex, packed);
      p.transform = UnpackCastTransform(packed);
      switch (BodyGetShapeType(d.body, d.shapeIndex)) {
        case kCastShapeSphere:
          p.selector = CastPrimitive::kSphere;
          p.sphere.radius = BodyGetShapeSphereRadius(d.body, d.shapeIndex);
          break;
        case kCastShapeBox:
          p.selector = CastPrimitive::kBox;
          BodyGetShapeBoxHalfExtents(d.body, d.shapeIndex, p.box.halfExtents);
          break;
        case kCastShapeCapsule:
          p.selector = CastPrimitive::kCapsule;
          p.capsule.halfHeight = BodyGetShapeSphereRadius(d.body, d.shapeIndex);
          p.capsule.radius = BodyGetShapeCapsuleRadius(d.body, d.shapeIndex);
          break;
        default: return 0;  // a query of another shape would stand in as a sphere
      }
      break;
    }
    // A ray descriptor ends here too, since a ray has no volume to overlap with.
    default: return 0;
  }
  // Reached only with a selector, sizes and transform set; the unsupported kinds have returned
  // above.
  PrimitiveBounds(p);
  return Enter(slot->shapeOverlap, *slot, target, p, flags, query);
}

const CastQuery& QueryOrDefault(const CastQuery* query) {
  // A static object, built on first use, so the returned reference remains valid after the
  // function returns.
  static const CastQuery kDefaultQuery;
  return query ? *query : kDefaultQuery;
}

}  // namespace

CastHandle* CastCreate(CastHandle* out, u32 worldIndex, World* world, const CastDescriptor* descriptor, u32 flags,
                       const CastQuery* query) {
  // Resolved once, because both the target's attachments and the registration's options are read
  // from it.
  const CastQuery& q = QueryOrDefault(query);
  *out = RegisterSweep(WorldTarget(worldIndex, world, q), descriptor, flags, q);
  return out;
}

CastHandle* CastCreateForGroups(CastHandle* out, u32 worldIndex, BodyGroup* const* groups, u32 groupCount,
                                const CastDescriptor* descriptor, u32 flags, const CastQuery* query) {
  // The listed groups take the place of the query's attachments, which are not read on this path.
  // Its flags, dependency and filter still apply.
  const CastQuery& q = QueryOrDefault(query);
  *out = RegisterSweep(GroupsTarget(worldIndex, groups, groupCount), descriptor, flags, q);
  return out;
}

CastHandle* OverlapCreate(CastHandle* out, u32 worldIndex, World* world, const CastDescriptor* descriptor, u32 flags,
                          const CastQuery* query) {
  // Takes the same route as CastCreate, but each supported shape ends up in the slot's single
  // overlap list.
  const CastQuery& q = QueryOrDefault(query);
  *out = RegisterOverlap(WorldTarget(worldIndex, world, q), descriptor, flags, q);
  return out;
}

CastHandle* OverlapCreateForGroups(CastHandle* out, u32 worldIndex, BodyGroup* const* groups, u32 groupCount,
                                   const CastDescriptor* descriptor, u32 flags, const CastQuery* query) {
  const CastQuery& q = QueryOrDefault(query);
  *out = RegisterOverlap(GroupsTarget(worldIndex, groups, groupCount), descriptor, flags, q);
  return out;
}

void CastExecuteAll(u32 worldIndex, u32 flag) {
  // The slot index goes to the manager without the limit that HostSlot applies to registrations.
  if (g_CastManager) g_CastManager->ExecuteAll(worldIndex, flag);
}

u32 CastGetCount(u32 worldIndex) { return g_CastManager ? g_CastManager->GetCastCount(worldIndex) : 0; }

CastHandle* CastGetHandle(CastHandle* out, u32 worldIndex, u32 i) {
  *out = g_CastManager ? g_CastManager->GetHandle(worldIndex, i) : 0;
  return out;
}

// The kind is read from the handle itself, so this works without a manager.
u32 CastGetKind(CastHandle handle) { return CastHandleKind(handle); }

bool CastHasBeenExecuted(CastHandle handle) { return g_CastManager && g_CastManager->IsExecuted(handle); }

void CastOperation(CastHandle handle, u32 hostObject) {
  // Stores a host value under the handle, to be read back with CastGetUserObject. It does not run
  // the query.
  if (g_CastManager) g_CastManager->SetUserObject(handle, hostObject);
}

u32 CastGetUserObject(CastHandle handle) { return g_CastManager ? g_CastManager->GetUserObject(handle) : 0; }

bool CastGetHits(CastHandle handle, CastHit** hits, u32* count) {
  const u32 kind = CastHandleKind(handle);
  // Kinds 1 to 4 are accepted; others return false and leave hits and count untouched. The manager
  // takes count before hits, the reverse of this call's order.
  if (kind < 1 || kind > 4 || !g_CastManager) return false;
  return g_CastManager->GetHits(handle, count, hits);
}

bool OverlapGetHits(CastHandle handle, OverlapHit** hits, u32* count) {
  // Accepts only overlap handles, so a sweep or ray handle cannot have its hits read as OverlapHit
  // records.
  if (CastHandleKind(handle) != CastCode::kPrimitive || !g_CastManager) return false;
  return g_CastManager->GetShapeOverlapHits(handle, count, hits);
}

// A running total that is not reset here; compare two readings to see whether a batch of creations
// had invalid shapes.
u32 CastGetInvalidCount() { return g_InvalidCasts.load(std::memory_order_relaxed); }

}  // namespace Motion
