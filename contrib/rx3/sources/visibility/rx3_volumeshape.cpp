/*
 * Makes the three kinds of volume shape and answers distance, extent and bounding-box queries
 * about them. The Create functions turn caller data into a centre plus half extents, or into hull
 * planes and points, and answer null when an allocation fails. Plane projections and boxes go
 * through virtual calls, while PointDistance and TestWith switch on the stored kind and cast to
 * the matching class, so a new kind needs a case in both. Distances are positive outside
 * throughout, and front is the upper end of an extent, back the lower.
 */
#include "contrib/rx3/sources/visibility/rx3_volumeshape.h"

#include <cmath>
#include <new>

#include "contrib/rx3/sources/visibility/rx3_frustum.h"
#include "engine/base/math/hull.h"

namespace {

mth::Vector3 RX3ShapeAbs(const mth::Vector3& v) { return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}; }

// Reads points[0] before the loop, so count must be at least 1; both callers see to that.
void RX3ShapePointBox(const mth::Vector3* points, u32 count, CenterHalf& out) {
  mth::Vector3 lo = points[0], hi = points[0];
  for (u32 i = 1; i < count; ++i) {
    const mth::Vector3& p = points[i];
    lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
    hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
  }
  out.center = (lo + hi) * 0.5f;
  out.half = hi - out.center;
}

}  // namespace

// ---- the shape base ----

f32 RX3_VolumeShape::PointDistance(const mth::Vector3& point) const {
  switch (m_Kind) {
    case kBox: {
      const mth::Vector3 d = RX3ShapeAbs(point - m_Center) - static_cast<const RX3_BoxShape*>(this)->GetHalf();
      // The largest excess over the half extents has the right sign but is not the true distance
      // off an edge or corner: excesses of 3, 4 and -1 give 4, not 5.
      return std::fmax(d.x, std::fmax(d.y, d.z));
    }
    case kOrientedBox: {
      const auto* box = static_cast<const RX3_OrientedBoxShape*>(this);
      const mth::Vector3 q = point - m_Center;
      const mth::Matrix44& o = box->GetOrientation();
      const mth::Vector3& h = box->GetHalf();
      // The rows are unit axes, so each dot product is the point's offset along one box axis in
      // world units, comparable with the half extent there.
      const f32 dx = std::fabs(mth::Dot(q, o.GetRow(0))) - h.x;
      const f32 dy = std::fabs(mth::Dot(q, o.GetRow(1))) - h.y;
      const f32 dz = std::fabs(mth::Dot(q, o.GetRow(2))) - h.z;
      return std::fmax(dx, std::fmax(dy, dz));
    }
    case kHull: {
      const auto* hull = static_cast<const RX3_HullShape*>(this);
      f32 best = kNoPlanesDistance;
      for (u32 i = 0; i < hull->GetPlaneCount(); ++i) {
        const f32 d = hull->GetPlanes()[i].Distance(point);
        // A point is inside only when it is behind every plane, so the largest distance decides.
        // With no planes the loop leaves best at kNoPlanesDistance.
        if (i == 0 || d > best) best = d;
      }
      return best;
    }
  }
  return kNoPlanesDistance;
}

// The bounding volume's classifications: GetBoxRange, GetOrientedBoxRange and
// GetPlaneSetRange (the box, oriented-box and hull classifications) answer the upper
// (front) and lower (back) extent.
void RX3_VolumeShape::TestWith(const BoundingVolume& volume, const mth::Matrix44& world, f32& front,
                               f32& back) const {
  switch (m_Kind) {
    case kBox:
      volume.GetBoxRange(world, m_Center, static_cast<const RX3_BoxShape*>(this)->GetHalf(), front, back);
      return;
    case kOrientedBox: {
      const auto* box = static_cast<const RX3_OrientedBoxShape*>(this);
      // No centre is passed: it is row 3 of the orientation.
      volume.GetOrientedBoxRange(world, box->GetOrientation(), box->GetHalf(), front, back);
      return;
    }
    case kHull: {
      const auto* hull = static_cast<const RX3_HullShape*>(this);
      volume.GetPlaneSetRange(world, hull->GetPlaneCount(), hull->GetPlanes(), hull->GetPointCount(), 0, front, back);
      return;
    }
  }
}

RX3_VolumeShape* RX3_VolumeShape::CreateBox(const mth::Vector3& min, const mth::Vector3& max) {
  const mth::Vector3 center = (min + max) * 0.5f;
  // Expects min <= max on each axis; a swapped pair gives a negative half extent, and
  // PointDistance then finds no point inside.
  return new (std::nothrow) RX3_BoxShape(center, max - center);
}

// Moves the matrix's scale into the half extents, leaving unit axes. If row 0 has length 2 and x
// runs from -1 to 3, the local centre is 1, the extent 2 and the half extent 4.
RX3_VolumeShape* RX3_VolumeShape::CreateOrientedBox(const mth::Matrix44& matrix, const mth::Vector3& min,
                                                    const mth::Vector3& max) {
  f32 lengths[3];
  mth::Matrix44 orientation;
  orientation.SetIdentity();
  for (int r = 0; r < 3; ++r) {
    lengths[r] = mth::Length(matrix.GetRow(r));
    // A row without length gives an axis without direction: no shape rather than a division by 0.
    if (!(lengths[r] > 0.0f) || !std::isfinite(lengths[r])) return nullptr;
    orientation.SetRow(r, matrix.GetRow(r) * (1.0f / lengths[r]), 0.0f);
  }
  const mth::Vector3 local = (min + max) * 0.5f;
  const mth::Vector3 extent = max - local;
  const mth::Vector3 half = {extent.x * lengths[0], extent.y * lengths[1], extent.z * lengths[2]};
  // The local centre is still in unscaled units, so it goes through the original matrix, not the
  // normalised one.
  orientation.SetRow(3, mth::TransformPoint(local, matrix), 1.0f);
  return new (std::nothrow) RX3_OrientedBoxShape(orientation, half);
}

RX3_VolumeShape* RX3_VolumeShape::CreateHull(const mth::Vector3* points, u32 count) {
  if (!points || count == 0) return nullptr;
  if (count > 0xFFFF) count = 0xFFFF;
  const u16 n = static_cast<u16>(count);
  // The index total is a u16, so the room for 32 faces of n corners is capped: 2047 points give
  // 65504 entries, 2048 would give 65536 and get 65535.
  const u32 indexCapacity = kMaxHullFaces * n > 0xFFFF ? 0xFFFF : kMaxHullFaces * n;
  auto* vertices = new (std::nothrow) mth::Vector3[n];
  auto* indices = new (std::nothrow) u16[indexCapacity];
  u16 faceSizes[kMaxHullFaces];
  u16 vertexCount = 0, totalIndices = 0, faceCount = 0;
  // Either array may have failed alone; delete[] accepts null, so both are released.
  if (!vertices || !indices) {
    delete[] vertices;
    delete[] indices;
    return nullptr;
  }
  mth::BuildConvexHull(vertices, &vertexCount, indices, &totalIndices, faceSizes, &faceCount, points, n,
                       kMaxHullFaces, indexCapacity);
  mth::Plane* planes = nullptr;
  if (faceCount == 0 || vertexCount == 0) {
    // No solid hull: keep the points given, with no planes.
    faceCount = 0;
    // The vertex array was sized for n points, so the input fits whatever the hull builder left in
    // it.
    vertexCount = n;
    for (u32 i = 0; i < n; ++i) vertices[i] = points[i];
  } else {
    planes = new (std::nothrow) mth::Plane[faceCount];
    if (!planes) {
      delete[] vertices;
      delete[] indices;
      return nullptr;
    }
    // Each face's first, third and second vertex give its plane with the normal outward.
    u32 run = 0;
    for (u32 f = 0; f < faceCount; ++f) {
      // Face index lists lie end to end, so run, the sum of the earlier face sizes, is where this
      // one starts.
      const u16* face = indices + run;
      planes[f].FromPoints(vertices[face[0]], vertices[face[2]], vertices[face[1]]);
      run += faceSizes[f];
    }
  }
  delete[] indices;
  CenterHalf box;
  RX3ShapePointBox(vertices, vertexCount, box);
  // The hull now owns both arrays; only when it could not be made are they freed here.
  auto* hull = new (std::nothrow) RX3_HullShape(box.center, faceCount, planes, vertexCount, vertices);
  if (!hull) {
    delete[] planes;
    delete[] vertices;
  }
  return hull;
}

// ---- box ----

void RX3_BoxShape::ProjectOnPlane(const mth::Plane& plane, f32& front, f32& back) const {
  const f32 r = RX3_BoxReach(plane, m_Half);
  const f32 s = plane.Distance(m_Center);
  front = s + r;
  back = s - r;
}

void RX3_BoxShape::GetBox(CenterHalf& out) const {
  out.center = m_Center;
  out.half = m_Half;
}

// ---- oriented box ----

RX3_OrientedBoxShape::RX3_OrientedBoxShape(const mth::Matrix44& orientation, const mth::Vector3& half)
    : RX3_VolumeShape(kOrientedBox, orientation.GetRow(3)), m_Orientation(orientation), m_Half(half) {
  // Scaling the axes once leaves ProjectOnPlane three dot products and GetBox three sums.
  m_Axes[0] = orientation.GetRow(0) * half.x;
  m_Axes[1] = orientation.GetRow(1) * half.y;
  m_Axes[2] = orientation.GetRow(2) * half.z;
}

// Each scaled axis adds its absolute share along the normal. For half extents 2, 1, 1, an
// unrotated box and normal (1, 0, 0) the reach is 2; a centre at distance 5 gives front 7 and back
// 3.
void RX3_OrientedBoxShape::ProjectOnPlane(const mth::Plane& plane, f32& front, f32& back) const {
  const mth::Vector3 n = plane.Normal();
  const f32 r =
      std::fabs(mth::Dot(n, m_Axes[0])) + std::fabs(mth::Dot(n, m_Axes[1])) + std::fabs(mth::Dot(n, m_Axes[2]));
  const f32 s = plane.Distance(m_Center);
  front = s + r;
  back = s - r;
}

void RX3_OrientedBoxShape::GetBox(CenterHalf& out) const {
  out.center = m_Center;
  // Sums the axes' absolute components: a box with half extents of 1 turned 45 degrees about z
  // gets about 1.414 in x and y, and 1 in z.
  out.half = RX3ShapeAbs(m_Axes[0]) + RX3ShapeAbs(m_Axes[1]) + RX3ShapeAbs(m_Axes[2]);
}

// ---- convex hull ----

RX3_HullShape::~RX3_HullShape() {
  delete[] m_Planes;
  delete[] m_Points;
}

// Distance to a plane is linear, so a convex hull has its extremes at its points and scanning them
// is exact. This also works for a hull without planes.
void RX3_HullShape::ProjectOnPlane(const mth::Plane& plane, f32& front, f32& back) const {
  front = back = plane.d;
  for (u32 i = 0; i < m_PointCount; ++i) {
    const f32 d = plane.Distance(m_Points[i]);
    if (i == 0 || d > front) front = d;
    if (i == 0 || d < back) back = d;
  }
}

void RX3_HullShape::GetBox(CenterHalf& out) const {
  // The point box needs a first point, so an empty hull answers a box of no size at its centre.
  if (m_PointCount == 0) {
    out.center = m_Center;
    out.half = {0.0f, 0.0f, 0.0f};
    return;
  }
  RX3ShapePointBox(m_Points, m_PointCount, out);
}
