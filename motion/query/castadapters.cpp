// The adapters between a cast's body test and the shape-level queries: the early out of
// a full list, the query moved into a shape's frame, and per query kind the collect and
// any-hit adapters that call the dispatchers, the shapes' ray casts or the collision
// agents and turn their answers into hit records.
#include <cmath>

#include "motion/contact/collisionagent.h"
#include "motion/convex/convexdistance.h"
#include "motion/shapes/castrecords.h"
#include "motion/shapes/contactpoint.h"
#include "motion/shapes/shape.h"
#include "motion/world/body.h"

namespace Motion {

namespace {

// A point into the frame: (p - t) . row0, row1, row2; w 0.
Vector4 CaLocalPoint(const Transform& transform, const f32 p[3]) {
  // Dotting with the rows undoes the row-weighted sum in CaKeepContacts as long as the rows are
  // orthonormal, so the transform must carry no scale. With translation (10,0,0), r0 (0,1,0) and
  // r1 (-1,0,0), the point (10,2,0) gives the difference (0,2,0) and lands at (2,0,0).
  const Matrix33& r = transform.rotation;
  const f32 d[3] = {p[0] - transform.translation.x, p[1] - transform.translation.y, p[2] - transform.translation.z};
  return Vector4{d[0] * r.r0.x + d[1] * r.r0.y + d[2] * r.r0.z, d[0] * r.r1.x + d[1] * r.r1.y + d[2] * r.r1.z,
                 d[0] * r.r2.x + d[1] * r.r2.y + d[2] * r.r2.z, 0.0f};
}
// A vector into the frame: v . row0, row1, row2; w 0.
Vector4 CaLocalVector(const Transform& transform, const f32 v[3]) {
  // The translation is left out: directions and axes turn with the frame but do not shift with it.
  const Matrix33& r = transform.rotation;
  return Vector4{v[0] * r.r0.x + v[1] * r.r0.y + v[2] * r.r0.z, v[0] * r.r1.x + v[1] * r.r1.y + v[2] * r.r1.z,
                 v[0] * r.r2.x + v[1] * r.r2.y + v[2] * r.r2.z, 0.0f};
}
void CaStore3(f32 out[3], const Vector4& v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}
// The box centre -+ half, per axis.
void CaSetBounds(CastBounds& bounds, const Vector4& centre, const f32 half[3]) {
  for (u32 i = 0; i < 3; ++i) {
    bounds.lower[i] = centre[i] - half[i];
    bounds.upper[i] = centre[i] + half[i];
  }
}

// The packed cores of the entry's query, in the frame it was last moved into.
ConvexPoint CaSphereCore(const CastSphere& sphere) {
  // The radius is not part of the core; callers pass it next to the core as a separate argument.
  return ConvexPoint{{sphere.centre[0], sphere.centre[1], sphere.centre[2], 0.0f}};
}
// halfHeight reaches from the centre to a segment end, without the round cap. Centre (0,0,0), axis
// (0,1,0) and halfHeight 2 give the ends (0,-2,0) and (0,2,0).
ConvexSegment CaCapsuleCore(const CastCapsule& capsule) {
  ConvexSegment core;
  for (u32 i = 0; i < 3; ++i) {
    core.point0[i] = capsule.centre[i] - capsule.axis[i] * capsule.halfHeight;
    core.point1[i] = capsule.centre[i] + capsule.axis[i] * capsule.halfHeight;
  }
  core.point0.w = 0.0f;
  core.point1.w = 0.0f;
  return core;
}
Vector4 CaClearW(const Vector4& v) { return Vector4{v.x, v.y, v.z, 0.0f}; }
// Unlike the sphere and capsule cores, this one holds the full extent of the shape, which is why
// the box calls pass a radius of 0.
ConvexBox CaBoxCore(const CastBox& box) {
  return ConvexBox{CaClearW(box.rotation[0]),
                   CaClearW(box.rotation[1]),
                   CaClearW(box.rotation[2]),
                   CaClearW(box.centre),
                   {box.halfExtents[0], box.halfExtents[1], box.halfExtents[2], 0.0f}};
}

// Runs the shape-level call with a list of 16 inline items and keeps every item it
// found, in order, as a cast hit.
template <class Call>
bool CaCollectSweep(const ShapeQuery& context, Call call, Body* body, u32 shapeIndex, const Transform& transform,
                    CastHit* first, u16* order, u32* count) {
  SweepHitList list;
  // The call's own answer decides whether the list is read; items left in it after a false answer
  // are ignored.
  const bool hit = call(&list);
  if (hit) {
    const u32 maximum = context.MaxHits();
    for (u32 i = 0; i < list.count; ++i)
      ShapeQuery::RecordCastHit(list, i, body, shapeIndex, transform, first, order, count, maximum);
  }
  // This reports that the shape was hit, not that a record was kept, so it is true even if the
  // kept list had no place for the hits. CaKeepContacts answers the other way, by what it stored.
  return hit;
}

// The first contacts found in the shape's frame become overlap hits in world space, as
// many as the maximum still allows.
bool CaKeepContacts(const ShapeQuery& context, u32 found, const ContactPoint* contacts, Body* body, u32 shapeIndex,
                    const Shape& shape, const Transform& transform, OverlapHit* first, u32* count) {
  const u32 maximum = context.MaxHits();
  // The comparison comes first because the counts are unsigned and a plain subtraction would wrap
  // once the count passed the maximum. With maximum 8, count 6 and 4 contacts found, room is 2 and
  // two are kept.
  const u32 room = maximum > *count ? maximum - *count : 0;
  const u32 kept = found < room ? found : room;
  const Matrix33& r = transform.rotation;
  for (u32 k = 0; k < kept; ++k) {
    const ContactPoint& local = contacts[k];
    // Starting from a copy carries over whatever the loop below does not rewrite, and leaves the
    // caller's contact buffer in the shape's frame.
    ContactPoint world = local;
    for (u32 i = 0; i < 3; ++i) {
      // The normal is only turned, while the two points are also shifted by the translation.
      world.normal[i] = local.normal[0] * r.r0[i] + local.normal[1] * r.r1[i] + local.normal[2] * r.r2[i];
      world.point0[i] = local.point0[0] * r.r0[i] + local.point0[1] * r.r1[i] + local.point0[2] * r.r2[i] +
                        transform.translation[i];
      world.point1[i] = local.point1[0] * r.r0[i] + local.point1[1] * r.r1[i] + local.point1[2] * r.r2[i] +
                        transform.translation[i];
    }
    first[*count].SetFromContact(world, body, shapeIndex, shape);
    ++*count;
  }
  return kept != 0;
}

// The pair of the placed primitive and the shape, and its agent (null without one).
CollisionAgent* CaPrimitivePair(const ShapeQuery& context, const Shape& shape, const Transform& transform,
                                CollisionAgentMatrix* agents, AgentPair* pair) {
  if (!agents) return nullptr;
  const CastPrimitive& primitive = context.QueryAs<CastPrimitive>();
  const ConvexShape& query = primitive.Selected();
  // The query is side A and the shape side B, and GetAgent takes them in the same order; swapping
  // one without the other would hand the agent a mismatched pair.
  pair->transformA = primitive.transform;
  pair->transformB = transform;
  // The pair borrows both shapes by pointer, so they must outlive its use.
  pair->shapeA = &query;
  pair->shapeB = &shape;
  pair->optionA = 0;
  pair->optionB = 0;
  return agents->GetAgent(query, shape);
}

}  // namespace

// Translates the cast's ray into the shape's own query type and the answers back into sweep hits.
// The cast is unchecked, so the entry must hold a ray, already moved into this shape's frame.
bool Shape::RayCastHits(const CastEntry& entry, SweepHitList& hits) const {
  const CastRay& ray = *static_cast<const CastRay*>(entry.QueryShape());
  RayQuery query;
  query.flags = entry.options.words[0] & CastOptions::kExitHits ? RayQuery::kTwoSided : 0;
  // Words 6 and 7 are the same include and require masks that the primitive overlaps hand to the
  // collision agents, so the filter must keep the same layout in both places.
  query.includeMask = entry.options.words[6];
  query.requireMask = entry.options.words[7];
  for (u32 i = 0; i < 3; ++i) {
    query.ray.direction[i] = ray.direction[i];
    query.ray.origin[i] = ray.origin[i];
  }
  query.ray.length = ray.length;
  RayHitList found;
  if (!RayCast(query, found)) return false;
  bool appended = false;
  for (u32 k = 0; k < found.count; ++k) {
    const RayHit& from = found[k];
    SweepHit hit;
    for (u32 i = 0; i < 3; ++i) {
      hit.point[i] = from.point[i];
      hit.normal[i] = from.normal[i];
    }
    hit.distance = from.distance;
    hit.material = from.material;
    hit.index = from.feature;
    // Append runs for all found hits, even after one was refused, because |= does not
    // short-circuit. The result is true if at least one was taken.
    appended |= hits.Append(hit);
  }
  return appended;
}

// Sets up the query exactly as RayCastHits does, but asks RayTest for a plain yes or no without a
// hit list. A change to flags or masks belongs in both, or the any-hit and collect casts would
// disagree.
bool Shape::RayCastAny(const CastEntry& entry) const {
  const CastRay& ray = *static_cast<const CastRay*>(entry.QueryShape());
  RayQuery query;
  query.flags = entry.options.words[0] & CastOptions::kExitHits ? RayQuery::kTwoSided : 0;
  query.includeMask = entry.options.words[6];
  query.requireMask = entry.options.words[7];
  for (u32 i = 0; i < 3; ++i) {
    query.ray.direction[i] = ray.direction[i];
    query.ray.origin[i] = ray.origin[i];
  }
  query.ray.length = ray.length;
  return RayTest(query);
}

// Tells whether a body can be skipped because it starts no nearer than the farthest kept hit. The
// query's position is compared with the body's bounds, so the query record must be in the same
// frame as those bounds, not in a shape frame left by one of the Move methods.
bool ShapeQuery::BodyBeyondKeptHits(const Body& body, const CastResult& result, const CastHitArray& hits,
                                    const IndexArray& order) const {
  const u32 maximum = MaxHits();
  // A list that is not yet full can still take any hit, so there is no early out. Ruling out a
  // maximum of 0 also keeps the index maximum - 1 below from wrapping.
  if (maximum == 0 || !result.Hit() || result.HitCount() != maximum || !body.state) return false;
  const u32 first = result.firstHit;
  // Kept hits the arrays do not hold give no early out.
  if (first > order.count || maximum > order.count - first) return false;
  // Order entries are offsets from the result's first hit, and the last of them names the
  // farthest. With first 10, maximum 4 and order.data[13] equal to 2, the farthest hit is number
  // 12.
  const u32 farthest = first + order.data[first + maximum - 1];
  if (farthest >= hits.count) return false;

  f32 centre[3];
  f32 half[3] = {0.0f, 0.0f, 0.0f};
  // Stays null for a ray, which leaves its half extents at zero.
  const CastBounds* bounds = nullptr;
  switch (entry->QueryShape()->code) {
    case CastCode::kRay: {
      const CastRay& ray = QueryAs<CastRay>();
      for (u32 i = 0; i < 3; ++i) centre[i] = ray.origin[i];
      break;
    }
    case CastCode::kSphere: {
      const CastSphere& sphere = QueryAs<CastSphere>();
      for (u32 i = 0; i < 3; ++i) centre[i] = sphere.centre[i];
      bounds = &sphere.bounds;
      break;
    }
    case CastCode::kCapsule: {
      const CastCapsule& capsule = QueryAs<CastCapsule>();
      for (u32 i = 0; i < 3; ++i) centre[i] = capsule.centre[i];
      bounds = &capsule.bounds;
      break;
    }
    case CastCode::kBox: {
      const CastBox& box = QueryAs<CastBox>();
      for (u32 i = 0; i < 3; ++i) centre[i] = box.centre[i];
      bounds = &box.bounds;
      break;
    }
    // Other query kinds have no sweep distance to compare here, so their bodies are never skipped.
    default:
      return false;
  }
  if (bounds)
    for (u32 i = 0; i < 3; ++i) half[i] = (bounds->upper[i] - bounds->lower[i]) * 0.5f;

  const Aabb& box = body.state->bounds;
  f32 squared = 0.0f;
  for (u32 i = 0; i < 3; ++i) {
    // Growing the body's box by the query's half extents reduces the test to a point against a
    // box. A sphere of radius 1 at the origin and a body spanning 9 to 11 on x give centre 10,
    // half 2 and a gap of 8; an axis on which they overlap adds nothing.
    const f32 boxCentre = (box.min[i] + box.max[i]) * 0.5f;
    const f32 boxHalf = (box.max[i] - box.min[i]) * 0.5f + half[i];
    const f32 d = std::fabs(centre[i] - boxCentre) - boxHalf;
    if (d > 0.0f) squared += d * d;
  }
  const f32 reach = hits.data[farthest].distance;
  // The length is cut on both outcomes, so this method changes the query although it is const.
  SweptShape().length = reach;
  // Comparing squares avoids a root. A gap of 8 with reach 5 is 64 against 25 and skips the body;
  // reach 10 does not. Equality counts as beyond, so with reach 0 the answer is true for any body.
  return squared >= reach * reach;
}

// Reads the world record and overwrites the query's own. The source must stay the unmoved ray for
// each shape, since moving an already moved one would stack two frames. The length is not written,
// so a shortened one stays in force.
void ShapeQuery::MoveRayToShapeFrame(const Transform& transform, const CastRay& world) const {
  CastRay& ray = QueryAs<CastRay>();
  CaStore3(ray.origin, CaLocalPoint(transform, world.origin));
  CaStore3(ray.direction, CaLocalVector(transform, world.direction));
}

void ShapeQuery::MoveSphereToShapeFrame(const Transform& transform, const CastSphere& world) const {
  CastSphere& sphere = QueryAs<CastSphere>();
  const Vector4 centre = CaLocalPoint(transform, world.centre);
  CaStore3(sphere.centre, centre);
  CaStore3(sphere.direction, CaLocalVector(transform, world.direction));
  // A turn does not change a sphere's extent, so the bounds are the radius about the moved centre.
  // They cover the start position, not the swept path.
  const f32 half[3] = {world.radius, world.radius, world.radius};
  CaSetBounds(sphere.bounds, centre, half);
}

void ShapeQuery::MoveCapsuleToShapeFrame(const Transform& transform, const CastCapsule& world) const {
  CastCapsule& capsule = QueryAs<CastCapsule>();
  const Vector4 centre = CaLocalPoint(transform, world.centre);
  const Vector4 axis = CaLocalVector(transform, world.axis);
  CaStore3(capsule.centre, centre);
  CaStore3(capsule.axis, axis);
  CaStore3(capsule.direction, CaLocalVector(transform, world.direction));
  f32 half[3];
  // The segment's reach along each axis plus the cap radius. Axis (0.6,0.8,0), halfHeight 5 and
  // radius 1 give half extents (4,5,1).
  for (u32 i = 0; i < 3; ++i) half[i] = std::fabs(axis[i] * world.halfHeight) + world.radius;
  CaSetBounds(capsule.bounds, centre, half);
}

void ShapeQuery::MoveBoxToShapeFrame(const Transform& transform, const CastBox& world) const {
  CastBox& box = QueryAs<CastBox>();
  const f32 centreWorld[3] = {world.centre.x, world.centre.y, world.centre.z};
  const Vector4 centre = CaLocalPoint(transform, centreWorld);
  box.centre = centre;
  // Row j of the turned rotation: the box's axis j seen from the shape.
  for (u32 j = 0; j < 3; ++j) {
    const f32 axis[3] = {world.rotation[j].x, world.rotation[j].y, world.rotation[j].z};
    box.rotation[j] = CaLocalVector(transform, axis);
  }
  CaStore3(box.direction, CaLocalVector(transform, world.direction));
  f32 half[3];
  for (u32 i = 0; i < 3; ++i) {
    half[i] = 0.0f;
    // Sums what the three box axes contribute to shape axis i, so the rotation rows must be
    // written first. Half extents (1,2,3) with rows (0,1,0), (-1,0,0) and (0,0,1) give (2,1,3).
    for (u32 j = 0; j < 3; ++j) half[i] += std::fabs(box.rotation[j][i]) * world.halfExtents[j];
  }
  CaSetBounds(box.bounds, centre, half);
}

// Needs MoveBoxToShapeFrame for this target beforehand, since the core is read straight from the
// query. AnyBoxHit passes null hits when it wants just the answer.
bool ShapeQuery::SweepLocalBox(const Shape& target, SweepHitList* hits) const {
  return SweepBox(target, CaBoxCore(QueryAs<CastBox>()), 0.0f, hits);
}

// The contacts come back in the target's frame; CollectBoxOverlaps has CaKeepContacts turn them
// into world space.
u32 ShapeQuery::ProximityLocalBox(const Shape& target, ContactPoint* contacts) const {
  return ProximityBox(target, CaBoxCore(QueryAs<CastBox>()), 0.0f, contacts);
}

// The unnamed agent and contact parameters keep the signature in line with the other cast
// collectors. The transform does not affect the ray cast itself; it is passed on for recording the
// hits.
bool ShapeQuery::CollectRayHits(Body* body, u32 shapeIndex, const Shape& shape, const Transform& transform,
                                CollisionAgentMatrix*, ContactPoint*, CastHit* first, u16* order, u32* count) const {
  return CaCollectSweep(
      *this, [&](SweepHitList* list) { return shape.RayCastHits(*entry, *list); }, body, shapeIndex, transform, first,
      order, count);
}

// Sweeps the centre point with the radius as its margin, in the shape's frame.
bool ShapeQuery::CollectSphereHits(Body* body, u32 shapeIndex, const Shape& shape, const Transform& transform,
                                   CollisionAgentMatrix*, ContactPoint*, CastHit* first, u16* order,
                                   u32* count) const {
  const CastSphere& sphere = QueryAs<CastSphere>();
  return CaCollectSweep(
      *this, [&](SweepHitList* list) { return SweepSphere(shape, CaSphereCore(sphere), sphere.radius, list); }, body,
      shapeIndex, transform, first, order, count);
}

bool ShapeQuery::CollectCapsuleHits(Body* body, u32 shapeIndex, const Shape& shape, const Transform& transform,
                                    CollisionAgentMatrix*, ContactPoint*, CastHit* first, u16* order,
                                    u32* count) const {
  const CastCapsule& capsule = QueryAs<CastCapsule>();
  return CaCollectSweep(
      *this, [&](SweepHitList* list) { return SweepCapsule(shape, CaCapsuleCore(capsule), capsule.radius, list); },
      body, shapeIndex, transform, first, order, count);
}

bool ShapeQuery::CollectBoxHits(Body* body, u32 shapeIndex, const Shape& shape, const Transform& transform,
                                CollisionAgentMatrix*, ContactPoint*, CastHit* first, u16* order, u32* count) const {
  return CaCollectSweep(
      *this, [&](SweepHitList* list) { return SweepLocalBox(shape, list); }, body, shapeIndex, transform, first,
      order, count);
}

bool ShapeQuery::CollectSphereOverlaps(Body* body, u32 shapeIndex, const Shape& shape, const Transform& transform,
                                       CollisionAgentMatrix*, ContactPoint* contacts, OverlapHit* first, u16*,
                                       u32* count) const {
  // The contact buffer is required scratch space; without it no overlap can be reported.
  if (!contacts) return false;
  const CastSphere& sphere = QueryAs<CastSphere>();
  // The call is given no capacity, so the buffer must hold everything it may write. Trimming to
  // the maximum happens afterwards, in CaKeepContacts.
  const u32 found = ProximitySphere(shape, CaSphereCore(sphere), sphere.radius, contacts);
  return CaKeepContacts(*this, found, contacts, body, shapeIndex, shape, transform, first, count);
}

bool ShapeQuery::CollectCapsuleOverlaps(Body* body, u32 shapeIndex, const Shape& shape, const Transform& transform,
                                        CollisionAgentMatrix*, ContactPoint* contacts, OverlapHit* first, u16*,
                                        u32* count) const {
  if (!contacts) return false;
  const CastCapsule& capsule = QueryAs<CastCapsule>();
  const u32 found = ProximityCapsule(shape, CaCapsuleCore(capsule), capsule.radius, contacts);
  return CaKeepContacts(*this, found, contacts, body, shapeIndex, shape, transform, first, count);
}

bool ShapeQuery::CollectBoxOverlaps(Body* body, u32 shapeIndex, const Shape& shape, const Transform& transform,
                                    CollisionAgentMatrix*, ContactPoint* contacts, OverlapHit* first, u16*,
                                    u32* count) const {
  if (!contacts) return false;
  const u32 found = ProximityLocalBox(shape, contacts);
  return CaKeepContacts(*this, found, contacts, body, shapeIndex, shape, transform, first, count);
}

// Works from the two placements in the pair instead of a query moved into the shape's frame, so
// the agent's contacts are stored as they come, without CaKeepContacts. Without kCollectContacts a
// shape yields at most one record and the contact buffer may be null.
bool ShapeQuery::CollectPrimitiveOverlaps(Body* body, u32 shapeIndex, const Shape& shape, const Transform& transform,
                                          CollisionAgentMatrix* agents, ContactPoint* contacts, OverlapHit* first,
                                          u16*, u32* count) const {
  AgentPair pair;
  CollisionAgent* agent = CaPrimitivePair(*this, shape, transform, agents, &pair);
  if (!agent) return false;
  const CastOptions& options = entry->options;
  const u32 maximum = MaxHits();
  if (!(options.Flags() & CastOptions::kCollectContacts)) {
    // A full list makes this false even when the shapes do overlap, because the result says
    // whether a record was written.
    if (!agent->TestOverlap(pair, options.words[6], options.words[7]) || *count >= maximum) return false;
    first[*count].InitForBody(body, shapeIndex, shape);
    ++*count;
    return true;
  }
  if (!contacts) return false;
  // Must follow CaPrimitivePair, which resets the option to 0.
  pair.optionA = options.Flags() & CastOptions::kNoMerge ? 0 : 1;
  const u32 room = maximum > *count ? maximum - *count : 0;
  const bool mesh = ShapeKind::Index(shape.kind) == ShapeKind::Index(ShapeKind::kMesh);
  // A mesh gets exactly the room left, any other shape at least 2. With room 1 a mesh is asked for
  // 1 contact and another shape for 2, so the buffer needs two slots even when one record is
  // wanted. With room 0 just the mesh stops at the next line.
  const u32 capacity = mesh || room > 2 ? room : 2;
  if (capacity == 0) return false;
  const u32 found = agent->CollectContacts(pair, contacts, capacity, options.words[6], options.words[7]);
  bool written = false;
  // The capacity check guards against a found count larger than the buffer share offered, and the
  // maximum check drops the extra contact when the capacity was raised above the room.
  for (u32 k = 0; k < found && k < capacity && *count < maximum; ++k) {
    first[*count].SetFromContact(contacts[k], body, shapeIndex, shape);
    ++*count;
    written = true;
  }
  return written;
}

bool ShapeQuery::AnyRayHit(const Shape& shape, const Transform&, CollisionAgentMatrix*) const {
  return shape.RayCastAny(*entry);
}

// A null hit list asks the dispatcher for the answer alone, so nothing is recorded. The sphere
// must already be in the shape's frame, which is why the transform goes unused.
bool ShapeQuery::AnySphereHit(const Shape& shape, const Transform&, CollisionAgentMatrix*) const {
  const CastSphere& sphere = QueryAs<CastSphere>();
  return SweepSphere(shape, CaSphereCore(sphere), sphere.radius, nullptr);
}

bool ShapeQuery::AnyCapsuleHit(const Shape& shape, const Transform&, CollisionAgentMatrix*) const {
  const CastCapsule& capsule = QueryAs<CastCapsule>();
  return SweepCapsule(shape, CaCapsuleCore(capsule), capsule.radius, nullptr);
}

bool ShapeQuery::AnyBoxHit(const Shape& shape, const Transform&, CollisionAgentMatrix*) const {
  return SweepLocalBox(shape, nullptr);
}

// Here the transform is needed, since the primitive keeps its own placement and the pair takes
// both. A missing matrix or agent counts as no overlap.
bool ShapeQuery::AnyPrimitiveOverlap(const Shape& shape, const Transform& transform,
                                     CollisionAgentMatrix* agents) const {
  AgentPair pair;
  CollisionAgent* agent = CaPrimitivePair(*this, shape, transform, agents, &pair);
  return agent && agent->TestOverlap(pair, entry->options.words[6], entry->options.words[7]);
}

}  // namespace Motion
