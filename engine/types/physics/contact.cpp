/*
 * Turns the library's trigger pairs and contact reports into engine records and answers questions
 * about the two sides. Owners are reached by climbing from body to group to owner modifier to game
 * object, and a missing link gives null. An event climbs again at each call, while a detail keeps
 * the owner modifiers found when it was filled. Material lookups and segment casts go through the
 * global physics service, and without it they answer null or 0.
 */
#include "engine/types/physics/contact.h"

#include "engine/types/physics/body.h"
#include "engine/types/physics/cast.h"
#include "engine/types/physics/shape.h"
#include "engine/types/physicsinterface.h"
#include "engine/world/modifier.h"

namespace physics {

namespace {

// A body need not have a group, so both links are tested; the helpers below follow the same
// pattern.
BodyGroupOwner* ContactGroupOwner(Body* body) {
  BodyGroup* group = body ? body->GetGroup() : nullptr;
  return group ? group->GetOwner() : nullptr;
}

Modifier* ContactOwnerModifier(Body* body) {
  BodyGroupOwner* owner = ContactGroupOwner(body);
  return owner ? owner->GetOwnerModifier() : nullptr;
}

GameObject* ContactObjectOf(Modifier* modifier) { return modifier ? modifier->OwnerObject() : nullptr; }

BodyGroupOwner* ContactPhysicsObject(Body* body) {
  BodyGroup* group = body ? body->GetGroup() : nullptr;
  return group ? group->GetPhysicsObject() : nullptr;
}

BodyGroupOwner* ContactEventZone(Body* body) {
  BodyGroup* group = body ? body->GetGroup() : nullptr;
  return group ? group->GetEventZone() : nullptr;
}

mth::Vector3 ContactLoad3(const f32* v) { return {v[0], v[1], v[2]}; }

// The side's triangle as the lookups take it: -1 reads as 0xFFFFFFFF, which is no triangle.
u32 ContactTriangle(const ContactDetail::Side& side) { return static_cast<u32>(side.triangle); }

}  // namespace

// ---------------------------------------------------------------- events

void ContactEvent::SetFromPair(const Motion::TriggerPairReport* pair) {
  // A reused record must not keep its former bodies, so they are cleared along with the kind.
  if (!pair) {
    kind = kEmpty;
    a = b = nullptr;
    return;
  }
  kind = pair->state;
  a = Body::FromLibrary(pair->body);
  b = Body::FromLibrary(pair->other);
}

GameObject* ContactEvent::GetObjectA() { return ContactObjectOf(GetOwnerA()); }
Modifier* ContactEvent::GetOwnerA() { return ContactOwnerModifier(a); }
GameObject* ContactEvent::GetObjectB() { return ContactObjectOf(GetOwnerB()); }
// Goes through SideB() rather than b, since the body of a kind-3 event is gone and its pointer
// must not be followed. GetObjectB is covered too, as it starts from this owner.
Modifier* ContactEvent::GetOwnerB() { return ContactOwnerModifier(SideB()); }
BodyGroupOwner* ContactEvent::GetPhysicsObjectB() { return ContactPhysicsObject(SideB()); }
BodyGroupOwner* ContactEvent::GetEventZoneB() { return ContactEventZone(SideB()); }

// ---------------------------------------------------------------- details

void ContactDetail::SetFromReport(const Motion::ContactReport& report) {
  a.body = Body::FromLibrary(report.first);
  b.body = Body::FromLibrary(report.second);
  // Needs the bodies set above. The owner is looked up once, so a later change of the group's
  // owner shows only after the record is filled again.
  a.owner = ContactOwnerModifier(a.body);
  b.owner = ContactOwnerModifier(b.body);
  a.shape = Shape::FromLibrary(report.first, report.firstShape);
  b.shape = Shape::FromLibrary(report.second, report.secondShape);
  a.triangle = report.firstFeature;
  b.triangle = report.secondFeature;
  a.point = ContactLoad3(report.firstWorld);
  b.point = ContactLoad3(report.secondWorld);
  normal = ContactLoad3(report.normal);
  depth = report.separation;
}

Material* ContactDetail::MaterialOf(const Side& side) {
  Interface* service = g_Interface;
  BodyGroup* group = side.body ? side.body->GetGroup() : nullptr;
  // A missing body only makes the group null and the lookup still runs; a missing service or shape
  // ends it.
  return service && side.shape ? service->GetTriangleMaterial(group, side.shape, ContactTriangle(side)) : nullptr;
}

Material* ContactDetail::GetMaterialA() { return MaterialOf(a); }
Material* ContactDetail::GetMaterialB() { return MaterialOf(b); }

u32 ContactDetail::GetMaterialIdA() {
  Interface* service = g_Interface;
  // The id lookup takes no group, unlike the material lookup. 0 is also the answer when no lookup
  // was made.
  return service && a.shape ? service->GetTriangleMaterialId(a.shape, ContactTriangle(a)) : 0;
}

u32 ContactDetail::GetMaterialIdB() {
  Interface* service = g_Interface;
  return service && b.shape ? service->GetTriangleMaterialId(b.shape, ContactTriangle(b)) : 0;
}

u16 ContactDetail::GetPartMaterialIndexB() {
  Interface* service = g_Interface;
  // 0 may mean index 0 or no lookup at all; a caller that must tell them apart has to test the
  // shape itself.
  return service && b.shape ? service->GetTrianglePartMaterialIndex(b.shape, ContactTriangle(b)) : 0;
}

GameObject* ContactDetail::GetObjectA() { return ContactObjectOf(a.owner); }
GameObject* ContactDetail::GetObjectB() { return ContactObjectOf(b.owner); }

GameObject* ContactDetail::CastSegment(f32 length, u64 queryFlags) {
  Interface* service = g_Interface;
  if (!service) return nullptr;
  // The segment runs from the contact point to length along the negated normal: its
  // centre lies half the length down the negated normal.
  const mth::Vector3 centre = a.point - normal * (0.5f * length);
  // With the point at y = 1, a normal of (0, 1, 0) and length 2, the centre is at y = 0 and the
  // segment covers y = -1 to 1.
  return service->CastSegmentFirstHit(centre, normal, length, queryFlags);
}

const GmatRecord* ContactDetail::GetSurfaceGameMaterial(f32 length, u64 queryFlags) {
  Interface* service = g_Interface;
  if (!service) return nullptr;
  // The callback captures nothing, so its input and its answer travel through this struct. It
  // lives on the stack and is read right after the cast, so the callback must have run by then.
  struct Search {
    Body* own;
    const GmatRecord* record;
  } search = {a.body, nullptr};
  // The segment centred on side A's contact point along the normal runs from A's side
  // towards B; side A's own body, which it may cross first, is passed over.
  CastSegmentNow(*service, a.point, -normal, length, queryFlags, kSurfaceHitLimit,
                 [](Cast* cast, void* context) {
                   auto* search = static_cast<Search*>(context);
                   // A null cast or one without hits gives 0, which skips the loop and leaves the
                   // record null.
                   const u32 count = cast && cast->HasHits() ? cast->GetHitCount() : 0;
                   CastHit* nearest = nullptr;
                   for (u32 i = 0; i < count; ++i) {
                     CastHit* hit = cast->GetSweepHit(i);
                     // The own body is dropped before distances are compared; otherwise it could
                     // win as the nearest hit and hide the surface beneath.
                     if (!hit || hit->body == search->own) continue;
                     // No order of hits is assumed. With parameters 0.3 on the own body, then 0.7
                     // and 0.5, the hit at 0.5 wins; on a tie the earlier one stays.
                     if (!nearest || hit->hitParameter < nearest->hitParameter) nearest = hit;
                   }
                   // Only the nearest surface is asked. If it has no record the answer is null,
                   // and a farther hit is not tried.
                   if (nearest) search->record = nearest->GetTriangleGameMaterial();
                 },
                 &search);
  return search.record;
}

}  // namespace physics
