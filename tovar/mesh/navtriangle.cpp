// The operations on one triangle record and the pool's vertices it names.
#include <cmath>

#include "tovar/geometry/predicates.h"
#include "tovar/mesh/meshrecords.h"
#include "tovar/mesh/vertexpool.h"

namespace Tovar {

namespace {

// An index that is negative or past the pool's count gives a default vector, so the geometry below
// never reads outside the pool.
Vector4 Corner(const NavTriangle& t, const VertexPool& pool, u32 k) {
  const s32 v = t.vertices[k];
  return v >= 0 && static_cast<u32>(v) < pool.GetCount() ? pool[static_cast<u32>(v)].position : Vector4();
}

Vector4 Average(const NavTriangle& t, const VertexPool& pool) {
  return Scale(Add(Add(Corner(t, pool, 0), Corner(t, pool, 1)), Corner(t, pool, 2)), 1.0f / 3.0f);
}

}  // namespace

void NavTriangle::ResetNeighbours() {
  for (NavTriangleId& n : neighbours) n = kNoTriangle;
  flags = static_cast<u8>(flags & ~kExternalEdges);
}

// Clearing kMeshBits also drops kFree and kCovered, which makes a deleted record live again, while
// the caller's bits 5-7 stay. Uses held by corners the record named before are not given back
// here.
void NavTriangle::Init(VertexPool& pool, s32 v0, s32 v1, s32 v2, u8 blockedBits, u8 areaBits) {
  flags = static_cast<u8>(flags & ~kMeshBits);
  ResetNeighbours();
  blocked = blockedBits;
  area = areaBits;
  vertices[0] = v0;
  vertices[1] = v1;
  vertices[2] = v2;
  for (s32 v : vertices) pool.AddUse(v, 1);
  centre = Average(*this, pool);
}

void NavTriangle::RecomputeCentre(const VertexPool& pool) { centre = Average(*this, pool); }

// Moves one use from the old vertex to the new one and refreshes the centre. Neighbours and flags
// are left as they were.
u32 NavTriangle::ReplaceCorner(u32 k, s32 v, VertexPool& pool) {
  const s32 old = vertices[k];
  vertices[k] = v;
  pool.AddUse(old, -1);
  pool.AddUse(v, 1);
  centre = Average(*this, pool);
  return old < 0 ? 0xFFFFu : static_cast<u32>(old);
}

// Measured from the stored centre, so RecomputeCentre must come first if a corner has moved.
// Corners (0,0), (6,0), (0,3) have the centre (2,1) and give x = 4, y = 2.
void NavTriangle::GetHalfExtents(Vector4* out, const VertexPool& pool) const {
  *out = Vector4();
  for (u32 k = 0; k < 3; ++k) {
    const Vector4 p = Corner(*this, pool, k);
    out->x = std::fmax(out->x, std::fabs(p.x - centre.x));
    out->y = std::fmax(out->y, std::fabs(p.y - centre.y));
  }
}

u32 NavTriangle::GetNearestCorner(const Vector4& point, const VertexPool& pool) const {
  u32 best = 0;
  f32 bestDistance = LengthSquared(Subtract(Corner(*this, pool, 0), point));
  for (u32 k = 1; k < 3; ++k) {
    const f32 d = LengthSquared(Subtract(Corner(*this, pool, k), point));
    // The strict comparison keeps the lower corner number on a tie.
    if (d < bestDistance) {
      bestDistance = d;
      best = k;
    }
  }
  return best;
}

// Only the edges count: a point in the middle of the face still gets its distance to the nearest
// edge, not zero.
f32 NavTriangle::ClosestEdgePoint(Vector4* out, const Vector4& point, const VertexPool& pool) const {
  f32 best = 3.4028235e38f;
  for (u32 k = 0; k < 3; ++k) {
    Vector4 closest;
    const f32 d = PointSegmentDistanceSq(point, Corner(*this, pool, k), Corner(*this, pool, (k + 1) % 3), nullptr,
                                         &closest);
    if (d < best) {
      best = d;
      *out = closest;
    }
  }
  return best;
}

bool NavTriangle::RayTest(const VertexPool& pool, const Vector4& origin, f32* t, const Vector4& direction,
                          bool rejectBackface) const {
  *t = 0.0f;
  const Vector4 a = Corner(*this, pool, 0), b = Corner(*this, pool, 1), c = Corner(*this, pool, 2);
  // Recognises a vertical ray by |z| being 1 within 1e-6, which presumes a direction of unit
  // length. The x-y bounds then reject most misses before the normal is worked out.
  if (std::fabs(std::fabs(direction.z) - 1.0f) <= 1e-6f) {
    const f32 minX = std::fmin(a.x, std::fmin(b.x, c.x)), maxX = std::fmax(a.x, std::fmax(b.x, c.x));
    const f32 minY = std::fmin(a.y, std::fmin(b.y, c.y)), maxY = std::fmax(a.y, std::fmax(b.y, c.y));
    if (origin.x < minX || origin.x > maxX || origin.y < minY || origin.y > maxY) return false;
  }
  // Corners that run counter-clockwise seen from +z give a normal pointing up, so the winding
  // decides which side rejectBackface drops.
  const Vector4 normal = NormalizeSafe(Cross(Subtract(c, b), Subtract(a, b)));
  return RayTriangle(origin, direction, a, b, c, normal, rejectBackface, t);
}

void NavTriangle::SnapTowardCentre(const Vector4& in, Vector4* out) const {
  const f32 dx = centre.x - in.x, dy = centre.y - in.y;
  // Within 0.02 units (0.02 squared is 0.0004) the point lands on the centre. This also keeps m
  // above zero for the divisions below.
  if (dx * dx + dy * dy < 0.0004f) {
    *out = {centre.x, centre.y, in.z, 0.0f};
    return;
  }
  // One unit along the main axis, but never past the centre.
  const f32 m = std::fmax(std::fabs(dx), std::fabs(dy));
  // The limit applies to the longer axis, not the path length: offsets (3, 4) give m = 4 and a
  // move of (0.75, 1). Offsets (0.5, 0.25) give a step of 0.5, which ends exactly on the centre.
  const f32 step = std::fmin(1.0f, m);
  *out = {in.x + dx / m * step, in.y + dy / m * step, in.z, 0.0f};
}

}  // namespace Tovar
