// The world-space geometry of a registered link: its oriented box and its distance to a
// segment, on which the spatial link queries rest.
#include <cmath>

#include "tovar/geometry/predicates.h"
#include "tovar/geometry/vectormath.h"
#include "tovar/types/navtypes.h"

namespace Tovar {

namespace {

// The corners of an edge link's quad in their cyclic order: source A, source B,
// destination B, destination A (world space).
void QuadCorners(const NavLink& link, Vector4 out[4]) {
  NavLinkEnd::GetWorldPoint(link.source, &out[0], 0);
  NavLinkEnd::GetWorldPoint(link.source, &out[1], 1);
  NavLinkEnd::GetWorldPoint(link.destination, &out[2], 1);
  NavLinkEnd::GetWorldPoint(link.destination, &out[3], 0);
}

Vector4 Middle(const Vector4& a, const Vector4& b) { return Scale(Add(a, b), 0.5f); }

bool NearlyZero(const Vector4& v) {
  return std::fabs(v.x) <= 0.000001f && std::fabs(v.y) <= 0.000001f && std::fabs(v.z) <= 0.000001f;
}

}  // namespace

OrientedBox NavLink::GetOrientedBox() const {
  OrientedBox box;
  if (kind != kNavLinkEdge) {
    Vector4 a, b;
    NavLinkEnd::GetWorldPoint(source, &a, 0);
    NavLinkEnd::GetWorldPoint(destination, &b, 0);
    const Vector4 along = Subtract(b, a);
    const f32 length = std::sqrt(LengthSquared(along));
    const Vector4 centre = MultiplyAdd(a, along, 0.5f);
    // Ends that coincide have no direction: the identity axes, no length.
    if (!(length > 0.0f)) {
      box.centre = centre;
      box.halfExtents = {0.5f, 0.0f, 0.5f, 0.0f};
      return box;
    }
    box.FromDirection(centre, Scale(along, 1.0f / length), {0.5f, length / 2.0f, 0.5f, 0.0f});
    return box;
  }
  Vector4 c[4];
  QuadCorners(*this, c);
  const Vector4 u = Subtract(Middle(c[3], c[2]), Middle(c[0], c[1]));
  const Vector4 v = Subtract(Middle(c[1], c[2]), Middle(c[0], c[3]));
  Vector4 n = NormalizeSafe(Cross(u, v));
  if (NearlyZero(n)) n = {0.0f, 0.0f, 1.0f, 0.0f};
  const Matrix44 frame = BuildFrame(NormalizeSafe(u), n);
  Vector4 low, high;
  for (u32 k = 0; k < 4; ++k) {
    for (u32 i = 0; i < 3; ++i) {
      const f32 d = Dot(c[k], frame.rows[i]);
      f32& lo = i == 0 ? low.x : i == 1 ? low.y : low.z;
      f32& hi = i == 0 ? high.x : i == 1 ? high.y : high.z;
      lo = k == 0 || d < lo ? d : lo;
      hi = k == 0 || d > hi ? d : hi;
    }
  }
  box.centre = Vector4();
  for (u32 i = 0; i < 3; ++i) {
    const f32 mid = ((i == 0 ? low.x : i == 1 ? low.y : low.z) + (i == 0 ? high.x : i == 1 ? high.y : high.z)) * 0.5f;
    box.centre = MultiplyAdd(box.centre, frame.rows[i], mid);
    box.axes[i] = frame.rows[i];
  }
  box.centre.w = 0.0f;
  box.halfExtents = {(high.x - low.x) * 0.5f, (high.y - low.y) * 0.5f, (high.z - low.z) * 0.5f, 0.0f};
  return box;
}

f32 NavLink::DistanceToSegment(const Vector4& p, const Vector4& q) const {
  const Vector4 towards = Subtract(q, p);
  const bool point = !(LengthSquared(towards) > 0.0f);
  if (kind != kNavLinkEdge) {
    Vector4 a, b;
    NavLinkEnd::GetWorldPoint(source, &a, 0);
    NavLinkEnd::GetWorldPoint(destination, &b, 0);
    return SegmentSegmentDistanceSq(a, b, p, q);
  }
  Vector4 c[4];
  QuadCorners(*this, c);
  // A segment of no length has no ray: only the sides count.
  if (!point) {
    const Vector4 d = Normalize(towards);
    const Vector4 n0 = NormalizeSafe(Cross(Subtract(c[1], c[0]), Subtract(c[2], c[0])));
    const Vector4 n1 = NormalizeSafe(Cross(Subtract(c[2], c[0]), Subtract(c[3], c[0])));
    f32 t = 0.0f;
    if (RayTriangle(p, d, c[0], c[1], c[2], n0, false, &t) || RayTriangle(p, d, c[0], c[2], c[3], n1, false, &t))
      return 0.0f;
  }
  f32 best = SegmentSegmentDistanceSq(c[0], c[1], p, q);
  for (u32 k = 1; k < 4; ++k) {
    const f32 d = SegmentSegmentDistanceSq(c[k], c[(k + 1) % 4], p, q);
    best = d < best ? d : best;
  }
  return best;
}

}  // namespace Tovar
