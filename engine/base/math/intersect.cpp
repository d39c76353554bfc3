// Intersection tests and bounds.
#include "engine/base/math/intersect.h"

#include <algorithm>
#include <cmath>

namespace mth {

namespace {

// In a unit vector at least one component has magnitude 1/sqrt(3) or more, so when x and y both
// stay at or below it, z reaches it and is the axis left to take.
constexpr f32 kInvSqrt3 = 0.57735026f;
constexpr f32 kLarge = 3.402822e38f;

// Zero counts as positive, so the answer is 1 or -1 and two signs can be compared with ==.
f32 Sign(f32 v) { return v >= 0.0f ? 1.0f : -1.0f; }

f32 Component(const Vector3& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }
void SetComponent(Vector3& v, int axis, f32 value) {
  if (axis == 0)
    v.x = value;
  else if (axis == 1)
    v.y = value;
  else
    v.z = value;
}

// The point of segment s-e nearest to q along it: the start for a parameter <= 0, the end at or beyond its length.
Vector3 ClampedProjection(const Vector3& q, const Vector3& s, const Vector3& e) {
  Vector3 d = e - s;
  f32 len = Length(d);
  Vector3 dir = Normalize(d);
  // dir has unit length, so t is a distance along the segment and is held against len, not against
  // 1. With s = (0,0,0), e = (4,0,0) and q = (5,1,0), t is 5 and e is answered.
  f32 t = Dot(q - s, dir);
  if (t <= 0.0f) return s;
  if (t >= len) return e;
  return s + dir * t;
}

// One bit per face plane that p lies strictly beyond; a point on a face sets none. Each axis owns
// two bits, the even one for its maximum and the odd one for its minimum, and
// IntersectTriangleAABox relies on that layout to get the axis back as bit / 2. For a box from -1
// to 1, p = (2,0,-3) gives 0x21.
u32 FaceCode(const Vector3& p, const Vector3& mn, const Vector3& mx) {
  u32 code = 0;
  if (p.x > mx.x) code |= 0x01;
  if (p.x < mn.x) code |= 0x02;
  if (p.y > mx.y) code |= 0x04;
  if (p.y < mn.y) code |= 0x08;
  if (p.z > mx.z) code |= 0x10;
  if (p.z < mn.z) code |= 0x20;
  return code;
}

// The same idea for twelve slanted planes, each touching the box along one of its edges; q is
// relative to the box centre and h holds the half sizes. With h = (1,1,1), q = (1.5,0.8,0) is
// beyond only the x face, yet 2.3 > 2 also sets 0x001 here.
u32 EdgeCode(const Vector3& q, const Vector3& h) {
  u32 code = 0;
  f32 hxy = h.x + h.y, hxz = h.x + h.z, hyz = h.y + h.z;
  if (q.x + q.y > hxy) code |= 0x001;
  if (q.x - q.y > hxy) code |= 0x002;
  if (-q.x + q.y > hxy) code |= 0x004;
  if (-q.x - q.y > hxy) code |= 0x008;
  if (q.x + q.z > hxz) code |= 0x010;
  if (q.x - q.z > hxz) code |= 0x020;
  if (-q.x + q.z > hxz) code |= 0x040;
  if (-q.x - q.z > hxz) code |= 0x080;
  if (q.y + q.z > hyz) code |= 0x100;
  if (q.y - q.z > hyz) code |= 0x200;
  if (-q.y + q.z > hyz) code |= 0x400;
  if (-q.y - q.z > hyz) code |= 0x800;
  return code;
}

// Eight planes, each touching the box at one corner; q is relative to the box centre and s is the
// sum of the three half sizes.
u32 CornerCode(const Vector3& q, f32 s) {
  u32 code = 0;
  if (q.x + q.y + q.z > s) code |= 0x01;
  if (q.x + q.y - q.z > s) code |= 0x02;
  if (q.x - q.y + q.z > s) code |= 0x04;
  if (q.x - q.y - q.z > s) code |= 0x08;
  if (-q.x + q.y + q.z > s) code |= 0x10;
  if (-q.x + q.y - q.z > s) code |= 0x20;
  if (-q.x - q.y + q.z > s) code |= 0x40;
  if (-q.x - q.y - q.z > s) code |= 0x80;
  return code;
}

}  // namespace

void Bounds::SetUnit() {
  center = {0.0f, 0.0f, 0.0f};
  min = {-1.0f, -1.0f, -1.0f};
  max = {1.0f, 1.0f, 1.0f};
}

Bounds& Bounds::Merge(const Bounds& other) {
  min = {std::fmin(min.x, other.min.x), std::fmin(min.y, other.min.y), std::fmin(min.z, other.min.z)};
  max = {std::fmax(max.x, other.max.x), std::fmax(max.y, other.max.y), std::fmax(max.z, other.max.z)};
  return *this;
}

// One separated axis is enough to part the boxes; boxes that merely touch overlap.
bool Bounds::Overlaps(const Bounds& other) const {
  if (min.x > other.max.x || other.min.x > max.x) return false;
  if (min.y > other.max.y || other.min.y > max.y) return false;
  if (min.z > other.max.z || other.min.z > max.z) return false;
  return true;
}

bool Bounds::Contains(const Vector3& p) const {
  return min.x <= p.x && p.x <= max.x && min.y <= p.y && p.y <= max.y && min.z <= p.z && p.z <= max.z;
}

void SphereShape::SetUnit() {
  center = {0.0f, 0.0f, 0.0f};
  radius = 1.0f;
}

void TwoParamShape::SetDefault() {
  center = {0.0f, 0.0f, 0.0f};
  param0 = 1.0f;
  param1 = 2.0f;
}

// The comparison is strict, so a point on the surface is outside and a zero radius contains
// nothing.
bool PointInSphere(const Vector3& center, f32 radius, const Vector3& p) {
  return radius * radius > LengthSquared(p - center);
}

// The length limits the distance from the apex, not the depth along the axis, so the far end is a
// spherical cap.
bool PointInCone(const Vector3& apex, const Vector3& axis, f32 length, f32 halfAngle, const Vector3& p) {
  Vector3 d = apex - p;
  f32 d2 = LengthSquared(d);
  if (d2 > length * length) return false;
  f32 g = LengthSquared(axis) * d2;
  // d runs from p to the apex, against the axis, which is why the cosine is compared with the
  // negated one below. Dividing by sqrt(g) removes both lengths, so axis need not be a unit
  // vector. At the apex itself g is 0 and the division is skipped.
  f32 c = g > 0.0f ? Dot(axis, d) / std::sqrt(g) : 0.0f;
  return c < -std::cos(halfAngle);
}

// p is taken to lie in the triangle's plane: its offset along the dropped axis is ignored. n must
// agree with the winding a, b, c, or interior points are refused. reason receives the index of the
// first edge that fails (0 for a-b, 1 for b-c, 2 for c-a) and is left untouched otherwise.
bool PointInTriangle(const Vector3& p, const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& n,
                     u8* reason) {
  if (n.x == 0.0f && n.y == 0.0f && n.z == 0.0f) return false;
  // Project onto the coordinate plane of the normal's dominant axis: (u, v) so that u x v is that axis.
  int axis = std::fabs(n.x) > kInvSqrt3 ? 0 : (std::fabs(n.y) > kInvSqrt3 ? 1 : 2);
  int iu = (axis + 1) % 3, iv = (axis + 2) % 3;
  f32 sign = Sign(Component(n, axis));
  const Vector3* corners[3] = {&a, &b, &c};
  for (int k = 0; k < 3; ++k) {
    Vector3 e0 = *corners[k] - p, e1 = *corners[(k + 1) % 3] - p;
    f32 cross = Component(e0, iu) * Component(e1, iv) - Component(e0, iv) * Component(e1, iu);
    if (Sign(cross) != sign) {
      if (reason) *reason = static_cast<u8>(k);
      return false;
    }
  }
  return true;
}

bool PointInConvexPolygon(const Vector3& p, u32 count, const Vector3* points, const Vector3& n) {
  if (count == 0) return true;
  // Cross(edge, n) lies in the plane, perpendicular to the edge. Signs are compared with that of
  // the first edge, so either winding works.
  auto side = [&](u32 i) { return Dot(Cross(points[(i + 1) % count] - points[i], n), points[i] - p); };
  f32 s0 = side(0);
  for (u32 i = 1; i < count; ++i)
    if (side(i) * s0 < 0.0f) return false;
  return true;
}

void ClosestPointOnTriangle(const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& n,
                            const Vector3& p, Vector3& out) {
  Vector3 q = p - n * Dot(p - a, n);
  if (PointInTriangle(q, a, b, c, n, nullptr)) {
    out = q;
    return;
  }
  // Outside the triangle the nearest point lies on its outline. Ranking by distance to q gives the
  // same order as distance to p, since p - q is perpendicular to the plane and adds equally to
  // each candidate.
  const Vector3 candidates[3] = {ClampedProjection(q, a, b), ClampedProjection(q, b, c), ClampedProjection(q, c, a)};
  int best = 0;
  f32 bestD = LengthSquared(candidates[0] - q);
  for (int k = 1; k < 3; ++k) {
    f32 d = LengthSquared(candidates[k] - q);
    if (d < bestD) {
      best = k;
      bestD = d;
    }
  }
  out = candidates[best];
}

f32 DistanceToConvexPolygon(const Vector3& p, u32 count, const Vector3* points) {
  // The first three points fix the plane, so count must be at least 3 and those points must not be
  // collinear.
  Vector3 n = Normalize(Cross(points[1] - points[0], points[2] - points[0]));
  Vector3 q = p - n * Dot(p - points[0], n);
  if (PointInConvexPolygon(q, count, points, n)) return Length(p - q);
  f32 best = kLarge;
  for (u32 i = 0; i < count; ++i) {
    f32 d = Length(p - ClampedProjection(q, points[i], points[(i + 1) % count]));
    if (d < best) best = d;
  }
  return best;
}

bool IntersectSegmentTriangle(const Vector3& origin, const Vector3& direction, const Vector3& q0, const Vector3& q1,
                              const Vector3& q2, f32* t, Vector3* point) {
  Vector3 e1 = q1 - q0, e2 = q2 - q0;
  Vector3 pv = Cross(direction, e2);
  f32 det = Dot(e1, pv);
  if (std::fabs(det) < 1e-7f) return false;
  Vector3 tv = origin - q0;
  // u and v are the weights of q1 and q2 at the hit. Dividing by the signed det makes both sides
  // of the triangle count.
  f32 u = Dot(tv, pv) / det;
  if (u < 0.0f || u > 1.0f) return false;
  Vector3 qv = Cross(tv, e1);
  f32 v = Dot(direction, qv) / det;
  if (v < 0.0f || u + v > 1.0f) return false;
  f32 hitT = Dot(e2, qv) / det;
  // Both outputs are written even when the hit lies behind the origin and the answer is false.
  // hitT is in multiples of direction, and no upper limit is applied to it.
  if (point) *point = q1 * u + q2 * v + q0 * (1.0f - u - v);
  if (t) *t = hitT;
  return hitT >= 0.0f;
}

bool IntersectSegmentBox(const Vector3& origin, const Vector3& direction, const Bounds& box, f32 length) {
  // The interval of t inside the box is narrowed axis by axis, and an empty one is a miss. From x
  // = -3 along (1,0,0), a box from -1 to 1 gives 2 to 4: a hit for length 5, a miss for length 1.
  f32 enter = 0.0f, leave = length;
  for (int k = 0; k < 3; ++k) {
    const f32 o = Component(origin, k), d = Component(direction, k);
    const f32 lo = Component(box.min, k), hi = Component(box.max, k);
    if (d == 0.0f) {
      if (o < lo || o > hi) return false;
      continue;
    }
    f32 t0 = (lo - o) / d, t1 = (hi - o) / d;
    if (t0 > t1) std::swap(t0, t1);
    if (t0 > enter) enter = t0;
    if (t1 < leave) leave = t1;
    if (enter > leave) return false;
  }
  return true;
}

int IntersectRayBounds(const Vector3& origin, const Vector3& direction, const Bounds& bounds, f32 maxT, f32* t,
                       Vector3* point, int insideAnswer) {
  f32 plane[3];
  bool outside[3];
  bool anyOutside = false;
  for (int k = 0; k < 3; ++k) {
    f32 o = Component(origin, k);
    outside[k] = true;
    if (o < Component(bounds.min, k))
      plane[k] = Component(bounds.min, k);
    else if (o > Component(bounds.max, k))
      plane[k] = Component(bounds.max, k);
    else
      outside[k] = false;
    anyOutside = anyOutside || outside[k];
  }
  // An origin inside or on the bounds leaves t and point unwritten.
  if (!anyOutside) return insideAnswer;
  int axis = 0;
  f32 best = -1.0f;
  for (int k = 0; k < 3; ++k) {
    f32 d = Component(direction, k);
    // -1 marks an axis that offers no plane to enter through. The largest parameter wins, because
    // the ray is inside only once it has passed every plane it started beyond.
    f32 tk = outside[k] && d != 0.0f ? (plane[k] - Component(origin, k)) / d : -1.0f;
    if (k == 0 || tk > best) {
      best = tk;
      axis = k;
    }
  }
  if (best < 0.0f || best > maxT) return 0;
  Vector3 hit = origin + direction * best;
  // The coordinate is set to the plane exactly, removing the rounding of the multiplication. t and
  // point are then written before the last check, so they can change even when 0 is answered.
  SetComponent(hit, axis, plane[axis]);
  if (t) *t = best;
  if (point) *point = hit;
  for (int k = 0; k < 3; ++k) {
    if (k == axis) continue;
    f32 h = Component(hit, k);
    if (h < Component(bounds.min, k) || h > Component(bounds.max, k)) return 0;
  }
  return axis + 1;
}

bool IntersectTriangleAABox(const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& boxMin,
                            const Vector3& boxMax) {
  const Vector3* v[3] = {&a, &b, &c};
  Vector3 mid = (boxMin + boxMax) * 0.5f;
  Vector3 h = (boxMax - boxMin) * 0.5f;
  f32 s = h.x + h.y + h.z;

  u32 face[3], full[3];
  for (int k = 0; k < 3; ++k) {
    face[k] = FaceCode(*v[k], boxMin, boxMax);
    if (face[k] == 0) return true;  // a vertex inside the box
  }
  if ((face[0] & face[1] & face[2]) != 0) return false;
  u32 edge[3];
  for (int k = 0; k < 3; ++k) edge[k] = EdgeCode(*v[k] - mid, h);
  if ((edge[0] & edge[1] & edge[2]) != 0) return false;
  // The three codes occupy separate bits: faces 0 to 5, edges 8 to 19, corners 24 to 31. A bit
  // shared by all three vertices means one plane has the whole triangle beyond it.
  for (int k = 0; k < 3; ++k) full[k] = face[k] | edge[k] << 8 | CornerCode(*v[k] - mid, s) << 24;
  if ((full[0] & full[1] & full[2]) != 0) return false;

  // Triangle edges against the box faces they cross.
  static const int kEdges[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (const auto& e : kEdges) {
    int i0 = e[0], i1 = e[1];
    if ((full[i0] & full[i1]) != 0) continue;
    // No face bit is shared by both ends at this point, so each plane tried has exactly one end
    // beyond it and dir is not zero along its axis.
    u32 faces = (face[i0] | face[i1]) & 0x3F;
    Vector3 p0 = *v[i0], dir = *v[i1] - *v[i0];
    for (u32 bit = 0; bit < 6; ++bit) {
      u32 mask = 1u << bit;
      if (!(faces & mask)) continue;
      int axis = static_cast<int>(bit / 2);
      f32 planeValue = (bit & 1) ? Component(boxMin, axis) : Component(boxMax, axis);
      f32 t = (planeValue - Component(p0, axis)) / Component(dir, axis);
      Vector3 hit = p0 + dir * t;
      // The bit of the plane just hit is ignored, as rounding may leave the point slightly beyond
      // it.
      if ((FaceCode(hit, boxMin, boxMax) & ~mask) == 0) return true;
    }
  }

  // Box diagonals against the triangle's interior. Only the part of a diagonal inside the box counts.
  Vector3 n = Cross(b - a, c - a);
  // With no triangle edge reaching the box, only the triangle's interior can cut it. A plane
  // through the box always separates, or touches, some pair of opposite corners, so testing the
  // four diagonals suffices.
  const Vector3 diagonals[4][2] = {{boxMin, boxMax},
                                   {{boxMin.x, boxMax.y, boxMin.z}, {boxMax.x, boxMin.y, boxMax.z}},
                                   {{boxMax.x, boxMax.y, boxMin.z}, {boxMin.x, boxMin.y, boxMax.z}},
                                   {{boxMax.x, boxMin.y, boxMin.z}, {boxMin.x, boxMax.y, boxMax.z}}};
  for (const auto& d : diagonals) {
    Vector3 dir = d[1] - d[0];
    f32 denom = Dot(dir, n);
    if (denom == 0.0f) continue;  // the diagonal runs parallel to the triangle's plane
    f32 t = Dot(a - d[0], n) / denom;
    if (t < 0.0f || t > 1.0f) continue;
    if (PointInTriangle(d[0] + dir * t, a, b, c, n, nullptr)) return true;
  }
  return false;
}

}  // namespace mth
