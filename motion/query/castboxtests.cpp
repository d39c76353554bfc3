// The small services of the cast walk: the swept-box test of a cast against a body's
// box, the ray cast's broad-phase gather, the broad-phase filter of a cast and the two
// fillers of overlap hits.
#include <cmath>
#include <cstring>

#include "keel/memory/ref32.h"
#include "motion/query/castlist.h"
#include "motion/shapes/contactpoint.h"
#include "motion/shapes/heightfield.h"
#include "motion/shapes/meshshape.h"
#include "motion/shapes/trianglemesh.h"
#include "motion/world/body.h"
#include "motion/world/broadphase.h"
#include "motion/world/queryfilter.h"

namespace Motion {

namespace {

// The test itself, over the start centre, direction x length and the query's start box.
bool CbSweptBoxTest(const f32 centre[3], const f32 direction[3], f32 length, const CastBounds& bounds,
                    const Aabb& box) {
  // h is half the sweep, d the offset from the box's centre to the sweep's midpoint, e the box's
  // half extents grown by the query's own. Growing the box lets the cast be tested as a plain
  // segment.
  f32 h[3], d[3], e[3], a[3];
  for (u32 i = 0; i < 3; ++i) {
    const f32 queryHalf = (bounds.upper[i] - bounds.lower[i]) * 0.5f;
    h[i] = direction[i] * length * 0.5f;
    const f32 mid = centre[i] + h[i];
    const f32 c = (box.min[i] + box.max[i]) * 0.5f;
    const f32 b = box.max[i] - c;
    e[i] = b + queryHalf;
    d[i] = mid - c;
    // The margin scales with the extents and keeps the cross-axis tests from being decided by
    // rounding when the sweep is axis-aligned or has no length, where both sides come close to
    // zero.
    a[i] = std::fabs(h[i]) + 0.0001f * e[i];
  }
  // All six conditions are evaluated; a NaN fails its comparison.
  const bool x = std::fabs(h[0]) + e[0] - std::fabs(d[0]) >= 0.0f;
  // On each box axis the offset may reach the half sweep plus the grown half extent, and touching
  // counts: with h 5 and e 2 an offset of 7 passes and 7.5 fails.
  const bool y = std::fabs(h[1]) + e[1] - std::fabs(d[1]) >= 0.0f;
  const bool z = std::fabs(h[2]) + e[2] - std::fabs(d[2]) >= 0.0f;
  // These axes are perpendicular to the sweep and reject a diagonal that passes a corner although
  // its bounds overlap the box. With h (5, 5, 0), e (1, 1, 1) and d (3, -3, 0) the three axis
  // tests pass, but here about 10 - 30 is negative.
  const bool xy = e[0] * a[1] + e[1] * a[0] - std::fabs(h[1] * d[0] - h[0] * d[1]) >= 0.0f;
  const bool yz = e[1] * a[2] + e[2] * a[1] - std::fabs(h[2] * d[1] - h[1] * d[2]) >= 0.0f;
  const bool xz = e[0] * a[2] + e[2] * a[0] - std::fabs(h[0] * d[2] - h[2] * d[0]) >= 0.0f;
  return x & y & z & xy & yz & xz;
}

void CbCopy3(f32 out[3], const f32 in[3]) {
  out[0] = in[0];
  out[1] = in[1];
  out[2] = in[2];
}

BodyGroup* CbGroupOf(const Body* body) { return body && body->state ? body->state->group : nullptr; }

}  // namespace

bool CastSweptBoxTest(const CastSphere& query, const Aabb& box) {
  return CbSweptBoxTest(query.centre, query.direction, query.length, query.bounds, box);
}

bool CastSweptBoxTest(const CastCapsule& query, const Aabb& box) {
  return CbSweptBoxTest(query.centre, query.direction, query.length, query.bounds, box);
}

bool CastSweptBoxTest(const CastBox& query, const Aabb& box) {
  const f32 centre[3] = {query.centre.x, query.centre.y, query.centre.z};
  return CbSweptBoxTest(centre, query.direction, query.length, query.bounds, box);
}

QueryFilter CastOptions::ToQueryFilter() const {
  QueryFilter filter;
  filter.flags = words[0];
  // Each 64-bit mask is kept as two words, low word first: words[2] = 1 and words[3] = 2 give
  // 0x200000001. The widening must come before the shift, as a 32-bit value cannot be shifted by
  // 32.
  filter.filter.collisionFlags = static_cast<u64>(words[3]) << 32 | words[2];
  filter.filter.responseFlags = static_cast<u64>(words[5]) << 32 | words[4];
  filter.filter.localCollisionFlags = words[6];
  filter.filter.localResponseFlags = words[7];
  filter.owner = static_cast<const BodyGroup*>(Keel::FromRef32(words[14]));
  return filter;
}

// The filter is rebuilt from the words on every call, so changed options count from the next test
// on.
bool CastOptions::AcceptsBody(const BodyState& state) const { return ToQueryFilter().Accepts(state); }

void CastBatch::GatherRayCandidates(const TypedCastEntry<CastRay>& entry, PtrArray<BodyState>& candidates) {
  BroadPhaseInterface* broadPhase = entry.entry.broadPhase;
  // Without a broad phase the candidates stay as the caller passed them.
  if (!broadPhase) return;
  const CastRay& ray = entry.Shape();
  // A ray has no extent, so the sweep gets a box of zero size.
  const Aabb none = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
  broadPhase->GatherSwept(ray.origin, ray.direction, ray.length, entry.entry.options.ToQueryFilter(), candidates,
                          none);
}

void OverlapHit::InitForBody(Body* hitBody, u32 index, const Shape& shape) {
  // Clearing has to come first, since it wipes the whole record; points, normals and distance then
  // stay zero.
  std::memset(static_cast<void*>(this), 0, sizeof(OverlapHit));
  body = hitBody;
  body2 = hitBody;
  shapeIndex = index;
  featureIndex = -1;
  group = CbGroupOf(hitBody);
  material = shape.material;
  validMask = kBareMask;
}

void OverlapHit::SetFromContact(const ContactPoint& contact, Body* hitBody, u32 index, const Shape& shape) {
  body = hitBody;
  body2 = hitBody;
  shapeIndex = index;
  group = CbGroupOf(hitBody);
  switch (ShapeKind::Index(shape.kind)) {
    case ShapeKind::Index(ShapeKind::kMesh): {
      const MeshShape& mesh = static_cast<const MeshShape&>(shape);
      // The triangle's index sits in the tag's upper 16 bits: 0x00050002 names triangle 5.
      const u32 t = contact.tag >> 16;
      // The caller's numbering, where the mesh keeps one and it covers the triangle.
      const bool remapped = mesh.mesh && t < mesh.mesh->inputIndex.count;
      featureIndex = static_cast<s32>(remapped ? mesh.mesh->InputIndex(t) : t);
      // The material is looked up by the mesh's own index t, not by the remapped one reported as
      // the feature.
      material = mesh.GetTriangleMaterial(t);
      validMask = kTriangleContactMask;
      break;
    }
    case ShapeKind::Index(ShapeKind::kHeightField): {
      const HeightField& field = static_cast<const HeightField&>(shape);
      featureIndex = static_cast<s32>(contact.tag);
      // Two consecutive tags share a cell, so tags 6 and 7 both take the material of cell 3.
      material = field.GetCellMaterial(contact.tag / 2);
      validMask = kTriangleContactMask;
      break;
    }
    default:
      featureIndex = -1;
      material = shape.material;
      validMask = kPrimitiveContactMask;
      break;
  }
  // The query is side 0 of the contact and the body side 1. Swapping them here would also require
  // swapping the two normals below.
  CbCopy3(pointOnTarget, contact.point1);
  CbCopy3(pointOnQuery, contact.point0);
  for (u32 i = 0; i < 3; ++i) {
    normalToQuery[i] = -contact.normal[i];
    normalToTarget[i] = contact.normal[i];
    separation[i] = contact.point0[i] - contact.point1[i];
  }
  distance = contact.separation;
}

}  // namespace Motion
