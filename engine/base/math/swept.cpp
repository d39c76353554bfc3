// Swept sphere and box tests against triangles, capsule roots, contact points and shape bounds.
#include "engine/base/math/swept.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/base/math/transform.h"

namespace mth {

namespace {

// Serves as an absolute floor for short lengths and near-zero cross products, and as a relative
// factor in the clip bias and the parallel-edge test, so changing it shifts all of these at once.
constexpr f32 kSweptEpsilon = 1e-7f;
constexpr f32 kSweptLarge = 3.402822e38f;

f32 SweptClamp01(f32 v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
f32 Cross2(f32 ax, f32 ay, f32 bx, f32 by) { return ax * by - ay * bx; }

// Roots of a t^2 + b t + c = 0 in increasing order (a > 0); 0, 1 (double root) or 2.
u32 QuadraticRoots(f32 a, f32 b, f32 c, f32 roots[2]) {
  // Example: a = 1, b = -4, c = 3 gives disc = 4 and r = 2, so the roots are 1 and 3. A positive a
  // is what puts the smaller root first, and callers rely on that order.
  f32 disc = b * b - 4.0f * a * c;
  if (disc < 0.0f) return 0;
  if (disc == 0.0f) {
    roots[0] = -b / (2.0f * a);
    return 1;
  }
  f32 r = std::sqrt(disc);
  roots[0] = (-b - r) / (2.0f * a);
  roots[1] = (-b + r) / (2.0f * a);
  return 2;
}

}  // namespace

Vector3& VectorDivide(const Vector3& v, Vector3& out, f32 s) {
  // Exactly zero is caught here, so the result stays finite instead of becoming infinity or NaN; a
  // tiny nonzero s still divides normally.
  if (s == 0.0f)
    out = {kSweptLarge, kSweptLarge, kSweptLarge};
  else
    out = {v.x / s, v.y / s, v.z / s};
  return out;
}

// Builds two unit vectors perpendicular to d and to each other. d itself is normalised in place
// unless the caller says it already has unit length, so the caller's vector can change.
void BasisFromDirection(Vector3 out[2], Vector3& d, bool alreadyUnit) {
  if (!alreadyUnit) {
    f32 len = Length(d);
    d = len > kSweptEpsilon ? d * (1.0f / len) : Vector3{0.0f, 0.0f, 0.0f};
  }
  Vector3 u;
  // Keeping the larger of x and y beside z means that, for a unit d, the sum under the root is at
  // least one half. Example: d = (0, 0, 1) takes this branch and gives u = (-1, 0, 0), then
  // Cross(d, u) = (0, -1, 0).
  if (std::fabs(d.x) >= std::fabs(d.y))
    u = Vector3{-d.z, 0.0f, d.x} * InverseSqrt(d.x * d.x + d.z * d.z);
  else
    u = Vector3{0.0f, d.z, -d.y} * InverseSqrt(d.y * d.y + d.z * d.z);
  out[0] = u;
  out[1] = Cross(d, u);
}

f32 InverseSqrt(f32 x) { return 1.0f / std::sqrt(x); }

Vector3& ClosestPointOnSegment(const CollisionSegment& segment, const Vector3& point, Vector3& out) {
  f32 len2 = LengthSquared(segment.direction);
  // Projects the point on the line and clamps to the ends; a zero-length segment answers its
  // start. Example: start (0, 0, 0), direction (4, 0, 0) and point (6, 3, 0) give 24 / 16 = 1.5,
  // clamped to 1, so the end (4, 0, 0).
  f32 t = len2 > 0.0f ? SweptClamp01(Dot(point - segment.start, segment.direction) / len2) : 0.0f;
  out = segment.start + segment.direction * t;
  return out;
}

bool SegmentSphereContact(const CollisionSegment& segment, const CollisionSphere& sphere, Vector3& point) {
  // With the start taken relative to the centre, the line meets the sphere where |s + t *
  // direction| equals the radius. c is negative when the start lies inside.
  Vector3 s = segment.start - sphere.center;
  f32 a = LengthSquared(segment.direction);
  f32 c = LengthSquared(s) - sphere.radius * sphere.radius;
  if (a == 0.0f) {  // a point: on the sphere when inside it
    if (c > 0.0f) return false;
    point = segment.start;
    return true;
  }
  f32 roots[2];
  u32 n = QuadraticRoots(a, 2.0f * Dot(segment.direction, s), c, roots);
  if (n == 0) return false;
  if (n == 1) {
    if (roots[0] < 0.0f || roots[0] > 1.0f) return false;
    point = segment.start + segment.direction * roots[0];
    return true;
  }
  // Between the two roots the line is inside the sphere, so there is no contact only when that
  // whole interval lies beyond the end or before the start of the segment.
  if (roots[0] > 1.0f || roots[1] < 0.0f) return false;
  // One end or both lie inside the sphere, so the middle of the chord could fall off the segment;
  // the segment point nearest the centre is used instead.
  if (roots[0] < 0.0f || roots[1] > 1.0f) {
    ClosestPointOnSegment(segment, sphere.center, point);
    return true;
  }
  // The middle of the chord is the point of the line nearest the centre. Example: x from -2 to 2
  // through a unit sphere at the origin has roots 0.25 and 0.75, so the point at 0.5 is the
  // origin.
  point = segment.start + segment.direction * ((roots[0] + roots[1]) * 0.5f);
  return true;
}

bool PointInExpandedBox(const Vector3& point, f32 margin, const Vector3& boxMin, const Vector3& boxMax) {
  // Signed distances inward from the six faces after each has moved out by the margin; a negative
  // margin shrinks the box. A point exactly on a face, even with a distance of -0, counts as
  // inside.
  const f32 d[6] = {point.x - (boxMin.x - margin), point.y - (boxMin.y - margin), point.z - (boxMin.z - margin),
                    (boxMax.x + margin) - point.x, (boxMax.y + margin) - point.y, (boxMax.z + margin) - point.z};
  for (f32 v : d)
    if (std::signbit(v) && v != 0.0f) return false;
  return true;
}

Vector3 BoxCornerFromBits(const CollisionBox& box, u32 bits) {
  Vector3 p = box.center;
  // Example: bits 5 (binary 101) takes the positive side of axes 0 and 2 and the negative side of
  // axis 1.
  for (int i = 0; i < 3; ++i) p = p + box.axes[i] * ((bits >> i) & 1 ? box.extents[i] : -box.extents[i]);
  return p;
}

bool PointInQuad2D(const Vector3& p, const Vector3& q0, const Vector3& q1, const Vector3& q2, const Vector3& q3) {
  // The point is inside when it lies on the same side of all four edges. Accepting either side
  // makes the winding irrelevant, but the corners must run in order around a convex quad. The
  // tolerance applies to a cross product, so it is an area and not a distance.
  const Vector3* q[4] = {&q0, &q1, &q2, &q3};
  bool allAbove = true, allBelow = true;
  for (int i = 0; i < 4; ++i) {
    const Vector3& a = *q[i];
    const Vector3& b = *q[(i + 1) % 4];
    f32 c = Cross2(b.x - a.x, b.y - a.y, p.x - a.x, p.y - a.y);
    allAbove = allAbove && c >= -kSweptEpsilon;
    allBelow = allBelow && c <= kSweptEpsilon;
  }
  return allAbove || allBelow;
}

bool PointInSector2D(const Vector3& p, const Vector3& center, const Vector3& directionPoint, f32 radius, f32 angle) {
  if (radius <= kSweptEpsilon) return false;
  f32 vx = p.x - center.x, vy = p.y - center.y;
  if (vx * vx + vy * vy > radius * radius) return false;
  // Only the direction toward this point matters; its distance from the centre does not limit the
  // sector, which the radius alone does.
  f32 dx = directionPoint.x - center.x, dy = directionPoint.y - center.y;
  f32 c = std::cos(angle), s = std::sin(angle);
  f32 ex = dx * c - dy * s, ey = dx * s + dy * c;  // the direction turned by the angle
  // A negative angle turns clockwise, so both side tests flip and still mean after the start and
  // before the end in the sense of the turn.
  f32 sign = angle >= 0.0f ? 1.0f : -1.0f;
  bool afterStart = sign * Cross2(dx, dy, vx, vy) >= -kSweptEpsilon;
  bool beforeEnd = sign * Cross2(vx, vy, ex, ey) >= -kSweptEpsilon;
  if (std::fabs(angle) <= 3.1415927f) return afterStart && beforeEnd;
  // Example: 270 degrees from +x ends at -y. (-1, -1) fails the start test but passes the end
  // test, so it is inside; (1, -1) fails both and is outside.
  return afterStart || beforeEnd;  // wider than a half turn: the complement of the narrow wedge
}

u32 RayCapsuleRoots(const Vector3& origin, const Vector3& direction, const CollisionCapsule& capsule, f32 roots[2]) {
  f32 d = Length(capsule.axis);
  Vector3 e = d > kSweptEpsilon ? capsule.axis * (1.0f / d) : Vector3{0.0f, 0.0f, 0.0f};
  Vector3 uw[2];
  // Works in a frame with its origin at the capsule's start and its third axis along the capsule,
  // where the side is a circle in u and w and the two cap centres lie at heights 0 and d.
  BasisFromDirection(uw, e, true);
  const Vector3 &u = uw[0], &w = uw[1];
  Vector3 v = {Dot(direction, u), Dot(direction, w), Dot(direction, e)};
  // The side equation is solved with a unit direction, so its roots are distances; dividing by
  // this length turns them back into ray parameters.
  f32 bLen = Length(v);
  Vector3 cv = v * (1.0f / bLen);
  Vector3 rel = origin - capsule.start;
  f32 su = Dot(rel, u), sw = Dot(rel, w), se = Dot(rel, e);
  f32 r2 = capsule.radius * capsule.radius;

  if (std::fabs(cv.z) >= 1.0f - kSweptEpsilon || bLen < kSweptEpsilon) {
    // Along the axis: through the cap spheres.
    f32 lateral = r2 - su * su - sw * sw;
    // lateral is the squared radius less the squared distance of the ray from the axis; below
    // zero, the parallel ray passes beside the capsule.
    if (lateral < 0.0f) return 0;
    // At this distance from the axis the capsule spans heights -root to d + root. Example: d = 4,
    // root = 1, se = -3 and a direction of length 2 along the axis give parameters 1 and 4, at
    // heights -1 and 5.
    f32 root = std::sqrt(lateral);
    // Both branches store the hit on the start cap first, so the roots come out in decreasing
    // order when the ray runs against the axis.
    if (Dot(direction, e) < 0.0f) {
      roots[0] = (se + root) / bLen;
      roots[1] = -(d - se + root) / bLen;
    } else {
      roots[0] = -(se + root) / bLen;
      roots[1] = (d - se + root) / bLen;
    }
    return 2;
  }

  u32 n = 0;
  // The side equation is a t^2 + 2 k t + c0 = 0, so disc is a quarter of the usual discriminant
  // and the divisions below are by a alone. The parallel branch above keeps a away from zero.
  f32 k = cv.x * su + cv.y * sw;
  f32 c0 = su * su + sw * sw - r2;
  f32 a = cv.x * cv.x + cv.y * cv.y;
  f32 disc = k * k - a * c0;
  if (disc >= 0.0f) {
    f32 side[2];
    u32 count = 1;
    if (disc == 0.0f) {
      side[0] = -k / a;
    } else {
      f32 r = std::sqrt(disc);
      side[0] = (-k - r) / a;
      side[1] = (-k + r) / a;
      count = 2;
    }
    // The equation describes an endless cylinder; only hits between the two cap centres lie on the
    // capsule's side.
    for (u32 i = 0; i < count; ++i) {
      f32 axial = cv.z * side[i] + se;
      if (axial >= 0.0f && axial <= d) roots[n++] = side[i] / bLen;
    }
  }
  // The caps, while fewer than two hits are known.
  f32 ve = Dot(direction, e);
  const Vector3 centers[2] = {capsule.start, capsule.start + capsule.axis};
  // Side hits have taken their slots first and caps fill what is left, so the two roots are not
  // sorted by parameter.
  for (int cap = 0; cap < 2 && n < 2; ++cap) {
    Vector3 s = origin - centers[cap];
    f32 capRoots[2];
    u32 m = QuadraticRoots(LengthSquared(direction), 2.0f * Dot(direction, s), LengthSquared(s) - r2, capRoots);
    for (u32 i = 0; i < m && n < 2; ++i) {
      f32 axial = se + ve * capRoots[i];
      // Only the outer half of each cap sphere belongs to the surface; the inner half is hidden
      // inside the cylinder. The comparisons include the seam, as the side test does, so a hit
      // exactly there is not lost.
      if (cap == 0 ? axial <= 0.0f : axial >= d) roots[n++] = capRoots[i];
    }
  }
  return n;
}

bool SegmentCapsuleHits(const CollisionSegment& segment, const CollisionCapsule& capsule, u32& count,
                        Vector3 points[2], f32 params[2]) {
  // Only crossings of the surface count: a segment wholly inside the capsule answers false. The
  // hits keep the order of the ray roots, so params[0] is not necessarily the earlier one.
  f32 roots[2];
  u32 n = RayCapsuleRoots(segment.start, segment.direction, capsule, roots);
  count = 0;
  for (u32 i = 0; i < n; ++i) {
    if (roots[i] < 0.0f || roots[i] > 1.0f) continue;
    params[count] = roots[i];
    points[count] = segment.start + segment.direction * roots[i];
    ++count;
  }
  return count > 0;
}

void ClipPolygonByPlaneRelative(const Vector3& n, f32 d, u32& count, Vector3* points) {
  constexpr u32 kMax = 8;
  // The slack grows with the plane's distance term, so points that lie on the plane but for
  // rounding are kept. With d = 0 there is no slack.
  f32 bias = std::fabs(d) * kSweptEpsilon;
  auto dist = [&](const Vector3& p) { return Dot(n, p) - d + bias; };
  // Used only when the two distances fall on different sides of the test, so their difference is
  // not zero. Distances 1 and -3 put the crossing a quarter of the way from a to b. The ratio
  // cancels the length of n, which need not be a unit vector.
  auto crossing = [&](const Vector3& a, f32 da, const Vector3& b, f32 db) { return a + (b - a) * (da / (da - db)); };
  if (count == 0) return;
  // Two points are an open segment. The polygon loop would walk the edge there and back and output
  // the crossing twice.
  if (count == 2) {
    f32 d0 = dist(points[0]), d1 = dist(points[1]);
    bool k0 = d0 >= 0.0f, k1 = d1 >= 0.0f;
    if (!k0 && !k1) {
      count = 0;
    } else if (!k0) {
      points[0] = crossing(points[0], d0, points[1], d1);
    } else if (!k1) {
      points[1] = crossing(points[0], d0, points[1], d1);
    }
    return;
  }
  // Starting the walk at a kept point makes the output begin with it; the cyclic order of the
  // points is preserved, which later clips depend on.
  u32 first = count;
  for (u32 i = 0; i < count; ++i)
    if (dist(points[i]) >= 0.0f) {
      first = i;
      break;
    }
  if (first == count) {
    count = 0;
    return;
  }
  // Collected apart from the input, because the loop still reads points that in-place output could
  // overwrite. One plane adds at most one point to a convex polygon, so a triangle cut by the four
  // sides of a box face reaches at most 7 of the 8 places.
  Vector3 out[kMax];
  u32 m = 0;
  for (u32 step = 0; step < count; ++step) {
    const Vector3& cur = points[(first + step) % count];
    const Vector3& next = points[(first + step + 1) % count];
    f32 dc = dist(cur), dn = dist(next);
    if (dc >= 0.0f && m < kMax) out[m++] = cur;
    if ((dc >= 0.0f) != (dn >= 0.0f) && m < kMax) out[m++] = crossing(cur, dc, next, dn);
  }
  for (u32 i = 0; i < m; ++i) points[i] = out[i];
  count = m;
}

bool SweepSphereSegment(const CollisionSegment& edge, const Vector3& startOffset, const CollisionSphere& sphere,
                        const Vector3& endOffset, f32* t, f32, u32* code, Vector3* point,
                        const Vector3& triangleNormal) {
  Vector3 contact;
  if (SegmentSphereContact(edge, sphere, contact)) {
    *t = -1.0f;
    *code = kSweepEdgeOverlap;
    *point = contact;
    return true;
  }
  // A sphere moving past an edge is the same as its centre moving toward the edge thickened by the
  // radius, so the sweep becomes a segment against a capsule. The answer is a fraction of the move
  // from 0 to 1.
  CollisionCapsule capsule;
  capsule.start = edge.start;
  capsule.axis = edge.direction;
  capsule.radius = sphere.radius;
  CollisionSegment path = {sphere.center, endOffset - startOffset};
  u32 count = 0;
  Vector3 hits[2];
  f32 params[2];
  if (!SegmentCapsuleHits(path, capsule, count, hits, params)) return false;
  // The capsule roots can come in either order, so the earlier one has to be picked here.
  f32 first = count > 1 ? std::min(params[0], params[1]) : params[0];
  *t = first;
  // The path point is where the sphere's centre is at the time of contact; the touching point is
  // the edge point nearest to it.
  ClosestPointOnSegment(edge, path.start + path.direction * first, *point);
  *code = Normalize(triangleNormal).z < -0.9f ? kSweepEdgeOverlap : kSweepContact;
  return true;
}

bool SweepSphereTriangle(const CollisionTriangle& triangle, const Vector3& startOffset, const CollisionSphere& sphere,
                         const Vector3& endOffset, f32* t, f32 maxT, u32* code, Vector3* point) {
  const Vector3 corner[3] = {triangle.a, triangle.a + triangle.e1, triangle.a + triangle.e2};
  const Vector3 c = sphere.center;
  const f32 r = sphere.radius;
  const Vector3 move = endOffset - startOffset;
  Vector3 n = Cross(triangle.e1, triangle.e2);
  // In-plane edge normals, pointing inward: edge k runs from corner k to corner k + 1.
  Vector3 edge[3], m[3];
  // n comes from the same corners as the edges, so the normals point inward for either winding.
  // They keep their full length, since only the signs of their products matter to the mask.
  for (int k = 0; k < 3; ++k) {
    edge[k] = corner[(k + 1) % 3] - corner[k];
    m[k] = Cross(n, edge[k]);
  }
  // Bit k is set when x lies beyond edge k. The edge normals are perpendicular to n, so height
  // above the plane has no effect and x need not lie in the plane.
  auto outsideMask = [&](const Vector3& x) {
    u32 mask = 0;
    for (int k = 0; k < 3; ++k)
      if (Dot(m[k], x - corner[k]) < 0.0f) mask |= 1u << k;
    return mask;
  };
  auto sweepEdge = [&](int k) {
    CollisionSegment s = {corner[k], edge[k]};
    return SweepSphereSegment(s, startOffset, sphere, endOffset, t, maxT, code, point, n);
  };
  // The corner shared by the two edges of an outside mask with two bits: edges k-1 and k share corner k.
  auto sharedCorner = [](u32 mask) { return mask == 0x3 ? 1 : (mask == 0x6 ? 2 : 0); };

  // This distance carries the length of n as a factor, so the test below compares squares with
  // |n|^2 on the other side and needs no square root. Example: |n| = 2 and a centre 0.5 away give
  // 1, against 4 for radius 1.
  f32 planeDist = Dot(n, c) - Dot(n, triangle.a);
  if (planeDist * planeDist <= r * r * LengthSquared(n)) {
    u32 mask = outsideMask(c);
    u32 outside = std::popcount(mask);
    // The sphere reaches the plane and its centre projects into the triangle, so it already
    // touches the face; the point reported is that projection.
    if (outside == 0) {
      *t = -1.0f;
      *code = kSweepFaceOverlap;
      Vector3 nu = Normalize(n);
      *point = c - nu * Dot(nu, c - triangle.a);
      return true;
    }
    if (outside == 1) return sweepEdge(std::countr_zero(mask));
    // No point lies outside all three edges of a proper triangle, so three bits can only come from
    // rounding.
    if (outside == 3) return false;
    int vi = sharedCorner(mask);
    const Vector3& v = corner[vi];
    if (r * r > LengthSquared(v - c)) {
      *t = 0.0f;
      return false;
    }
    // A move that does not bring the centre closer to the corner is rejected.
    if (Dot(move, v - c) <= 0.0f) return false;
    const Vector3& mv = m[vi];  // the edge that leaves v
    f32 md = Dot(mv, move);
    if (md == 0.0f) md = kSweptEpsilon;
    // The time at which the centre's path crosses the side plane of the edge leaving v. md was
    // kept from being zero for this division.
    f32 s = (Dot(mv, v) - Dot(mv, c)) / md;
    // Two edges meet at v and one of them is swept. If the crossing lies at or past v along the
    // leaving edge, that edge is taken; otherwise the one arriving at v, which for corner 0 is
    // edge 2.
    if (Dot(c + move * s, edge[vi]) >= Dot(v, edge[vi])) return sweepEdge(vi);
    return sweepEdge((vi + 2) % 3);
  }

  f32 nLen = Length(n);
  Vector3 nu = nLen > kSweptEpsilon ? n * (1.0f / nLen) : Vector3{0.0f, 0.0f, 0.0f};
  f32 speed = Dot(move, nu);
  Vector3 lead;
  // From here on the sphere is clear of the plane. It must move toward the plane from its own
  // side, and the lead is its surface point that gets there first. The negated comparisons also
  // reject a parallel move and NaN.
  if (Dot(nu, c) - Dot(nu, triangle.a) > 0.0f) {
    if (!(speed < 0.0f)) return false;
    lead = c - nu * r;
  } else {
    if (!(speed > 0.0f)) return false;
    lead = c + nu * r;
  }
  // Example: plane z = 0, centre at z = 5, radius 1 and a move of -8 in z put the lead at z = 4,
  // so the time is -4 / -8 = 0.5.
  f32 tp = (Dot(nu, triangle.a) - Dot(nu, lead)) / speed;
  Vector3 p = lead + move * tp;
  u32 mask = outsideMask(p);
  u32 outside = std::popcount(mask);
  if (outside == 0) {
    if (tp > maxT) return false;
    *t = tp;
    *code = kSweepContact;
    *point = p;
    return true;
  }
  if (outside == 1) return sweepEdge(std::countr_zero(mask));
  if (outside == 3) return false;
  const Vector3& v = corner[sharedCorner(mask)];
  Vector3 u = c - v;
  // Solves |u + move * t| = r for the corner. Example: u = (0, 0, 3), move = (0, 0, -4) and r = 1
  // give a = 16, b = -12, k = 8.
  f32 a = LengthSquared(move), b = Dot(u, move), k = LengthSquared(u) - r * r;
  // |u x move| / |move| is the distance from the corner to the line of motion; beyond the radius
  // the sphere misses it.
  if (r * r * a < LengthSquared(Cross(u, move))) return false;
  // The earlier root, written with k on top instead of a difference over a. With the numbers above
  // it is 8 / (4 + 12) = 0.5, which leaves the centre 1 from the corner. fabs covers a value under
  // the root that rounding pushed below zero.
  f32 hit = k / (std::sqrt(std::fabs(b * b - a * k)) - b);
  if (hit > maxT) return false;
  *t = hit;
  *code = kSweepContact;
  *point = v + startOffset * hit;
  return true;
}

// ---- Oriented box against a triangle, by separating axes. ----

void ProjectTriangleOnAxis(const Vector3 corners[3], const Vector3& axis, TriangleProjection& out) {
  f32 p[3] = {Dot(corners[0], axis), Dot(corners[1], axis), Dot(corners[2], axis)};
  u32 o[3] = {0, 1, 2};
  // Sorts corner indices, not values, so the touching corners can be looked up later. Projections
  // 2, 5, 2 put corners 0 and 2 in the first two places and give feature 3.
  std::sort(o, o + 3, [&](u32 a, u32 b) { return p[a] < p[b]; });
  // Projections that differ only by rounding count as equal.
  f32 tol = 1e-5f * (1.0f + std::max(std::fabs(p[o[0]]), std::fabs(p[o[2]])));
  bool lowEqual = p[o[1]] - p[o[0]] <= tol, highEqual = p[o[2]] - p[o[1]] <= tol;
  out.min = p[o[0]];
  out.max = p[o[2]];
  out.feature = lowEqual && highEqual ? 2 : (lowEqual ? 3 : (highEqual ? 4 : 5));
  for (int i = 0; i < 3; ++i) out.order[i] = o[i];
}

void ProjectBoxOnAxis(const CollisionBox& box, const Vector3& axis, BoxProjection& out) {
  f32 c = Dot(box.center, axis);
  f32 r = 0.0f;
  u32 maxBits = 0, freeAxes[3], freeCount = 0;
  for (int i = 0; i < 3; ++i) {
    f32 d = Dot(box.axes[i], axis);
    // Half the projected width is the sum of each half extent times how far its axis leans along
    // the projection axis, so the eight corners need not be projected.
    r += box.extents[i] * std::fabs(d);
    // A box axis perpendicular to the projection axis is free: both of its sides project to the
    // same value, so the extreme feature spans it.
    if (std::fabs(d) < kSweptEpsilon)
      freeAxes[freeCount++] = static_cast<u32>(i);
    else if (d > 0.0f)
      maxBits |= 1u << i;
  }
  out.min = c - r;
  out.max = c + r;
  // Corners of the extreme feature: the free axes take both sides (a face's corners in cyclic order).
  u32 fixedMask = 0x7;
  for (u32 i = 0; i < freeCount; ++i) fixedMask &= ~(1u << freeAxes[i]);
  // The lowest corner takes the opposite side on every axis that is not free.
  u32 minBits = ~maxBits & fixedMask;
  if (freeCount >= 2) {
    out.feature = 6;
    u32 a = 1u << freeAxes[0], b = 1u << freeAxes[1];
    // Neighbours in this order differ in one bit and so share a box edge; clipping by the face
    // takes consecutive corners as edges. With axes 0 and 1 free and axis 2 positive, maxCorners
    // is 4, 5, 7, 6.
    const u32 cycle[4] = {0, a, a | b, b};
    for (int k = 0; k < 4; ++k) {
      out.maxCorners[k] = maxBits | cycle[k];
      out.minCorners[k] = minBits | cycle[k];
    }
    out.cornerCount = 4;
  } else if (freeCount == 1) {
    out.feature = 7;
    u32 a = 1u << freeAxes[0];
    out.maxCorners[0] = maxBits;
    out.maxCorners[1] = maxBits | a;
    out.minCorners[0] = minBits;
    out.minCorners[1] = minBits | a;
    out.cornerCount = 2;
  } else {
    out.feature = 8;
    out.maxCorners[0] = maxBits;
    out.minCorners[0] = minBits;
    out.cornerCount = 1;
  }
}

bool SweepAxisIntervals(const TriangleProjection& a, const BoxProjection& b, f32 speed, f32 maxT, SweepState& state) {
  f32 exitTime;
  if (b.max < a.min) {  // the box lies below the triangle
    if (speed <= 0.0f) return false;
    // Example: triangle 5 to 6, box 0 to 2 and speed 3 give entry 3 / 3 = 1 and exit 6 / 3 = 2.
    f32 entry = (a.min - b.max) / speed;
    // The shapes touch only once every axis overlaps, so the latest entry counts, and the
    // projections of its axis are kept because they name the touching features. On a tie the axis
    // tested first stays.
    if (entry > state.entry) {
      state.entry = entry;
      state.side = 0;
      state.triangle = a;
      state.box = b;
    }
    if (state.entry > maxT) return false;
    exitTime = (a.max - b.min) / speed;
  } else if (a.max < b.min) {  // the box lies above
    if (speed >= 0.0f) return false;
    f32 entry = (a.max - b.min) / speed;
    if (entry > state.entry) {
      state.entry = entry;
      state.side = 1;
      state.triangle = a;
      state.box = b;
    }
    if (state.entry > maxT) return false;
    exitTime = (a.min - b.max) / speed;
  } else if (speed > 0.0f) {
    exitTime = (a.max - b.min) / speed;
  } else if (speed < 0.0f) {
    exitTime = (a.min - b.max) / speed;
  } else {
    // Overlapping with no motion along this axis, the pair never separates on it, so the exit time
    // stays as it was.
    return state.entry <= state.exit;
  }
  // The exit of the pair of intervals is the earliest exit over every axis.
  state.exit = std::min(state.exit, exitTime);
  return state.entry <= state.exit;
}

namespace {

// The touching feature of one shape as a list of points (1 corner, 2 an edge, 3 or 4 a face).
struct Feature {
  u32 count;
  Vector3 points[4];
};

// The tied pair counts only at its own end: feature 3 is an edge at the lower end but a single
// corner at the upper end, and feature 4 the reverse.
Feature TriangleFeature(const Vector3 corners[3], const TriangleProjection& p, bool upperEnd, const Vector3& offset) {
  Feature f{};
  if (p.feature == 2) {
    f.count = 3;
    for (int i = 0; i < 3; ++i) f.points[i] = corners[i] + offset;
  } else if (!upperEnd && p.feature == 3) {
    f.count = 2;
    f.points[0] = corners[p.order[0]] + offset;
    f.points[1] = corners[p.order[1]] + offset;
  } else if (upperEnd && p.feature == 4) {
    f.count = 2;
    f.points[0] = corners[p.order[1]] + offset;
    f.points[1] = corners[p.order[2]] + offset;
  } else {
    f.count = 1;
    f.points[0] = corners[p.order[upperEnd ? 2 : 0]] + offset;
  }
  return f;
}

Feature BoxFeature(const CollisionBox& box, const BoxProjection& p, bool upperEnd, const Vector3& offset) {
  Feature f{};
  f.count = p.cornerCount;
  for (u32 i = 0; i < p.cornerCount; ++i)
    f.points[i] = BoxCornerFromBits(box, upperEnd ? p.maxCorners[i] : p.minCorners[i]) + offset;
  return f;
}

// Clips points by the planes perpendicular to a face's edges at their start corners (toward their end corners).
void ClipByFaceEdges(const Feature& face, u32& count, Vector3* points) {
  for (u32 i = 0; i < face.count && count; ++i) {
    // The face is a rectangle, so the plane square to an edge at its start contains the previous
    // edge. Going around all four edges therefore bounds all four sides.
    Vector3 n = face.points[(i + 1) % face.count] - face.points[i];
    ClipPolygonByPlaneRelative(n, Dot(n, face.points[i]), count, points);
  }
}

// Clips points by the triangle's side planes (each through an edge, perpendicular to the triangle).
void ClipByTriangleSides(const Feature& tri, u32& count, Vector3* points) {
  // The normal comes from the same corners as the edges, so each m points into the triangle
  // whatever the winding.
  Vector3 n = Cross(tri.points[1] - tri.points[0], tri.points[2] - tri.points[0]);
  for (u32 k = 0; k < 3 && count; ++k) {
    Vector3 m = Cross(n, tri.points[(k + 1) % 3] - tri.points[k]);
    ClipPolygonByPlaneRelative(m, Dot(m, tri.points[k]), count, points);
  }
}

// Chooses the contact by feature pair: a single corner on either shape is the contact itself, two
// edges meet in a point or an overlap, and otherwise one feature is clipped to the other's face.
// Clipping can leave nothing, and then the count is 0.
u32 ContactPoints(const Feature& box, const Feature& tri, Vector3* out) {
  if (tri.count == 1) {
    out[0] = tri.points[0];
    return 1;
  }
  if (box.count == 1) {
    out[0] = box.points[0];
    return 1;
  }
  u32 count = 0;
  if (box.count == 2 && tri.count == 2) {
    Vector3 p = box.points[0], d1 = box.points[1] - box.points[0];
    Vector3 r = tri.points[0], d2 = tri.points[1] - tri.points[0];
    Vector3 normal = Cross(d1, d2);
    // Compares the squared sine of the angle with 1e-7, independent of the edge lengths. Nearly
    // parallel edges have no stable crossing, so the triangle's edge is cut to the span of the box
    // edge instead.
    if (LengthSquared(normal) < kSweptEpsilon * LengthSquared(d1) * LengthSquared(d2)) {
      out[0] = tri.points[0];
      out[1] = tri.points[1];
      count = 2;
      ClipPolygonByPlaneRelative(d1, Dot(d1, p), count, out);
      ClipPolygonByPlaneRelative(-d1, Dot(-d1, box.points[1]), count, out);
      return count;
    }
    // This plane holds the box edge and the common normal; the triangle's edge is cut where it
    // passes through. Its product with d2 is the squared length of the normal, which the parallel
    // test has kept above zero for edges of nonzero length.
    Vector3 plane = Cross(normal, d1);
    out[0] = r + d2 * (Dot(plane, p - r) / Dot(plane, d2));
    return 1;
  }
  if (box.count == 2) {  // box edge against the triangle's face
    out[0] = box.points[0];
    out[1] = box.points[1];
    count = 2;
    ClipByTriangleSides(tri, count, out);
    return count;
  }
  // The triangle's edge or face against a box face.
  count = tri.count;
  for (u32 i = 0; i < tri.count; ++i) out[i] = tri.points[i];
  ClipByFaceEdges(box, count, out);
  return count;
}

}  // namespace

bool SweepBoxTriangle(const CollisionTriangle& triangle, const Vector3& startOffset, const CollisionBox& box,
                      const Vector3& velocity, f32* t, f32 maxT, u32* contactCount, Vector3* contacts) {
  const Vector3 corners[3] = {triangle.a, triangle.a + triangle.e1, triangle.a + triangle.e2};
  const Vector3 edges[3] = {corners[1] - corners[0], corners[2] - corners[1], corners[0] - corners[2]};
  const Vector3 normal = Cross(triangle.e1, triangle.e2);
  const Vector3 unitNormal = Normalize(normal);
  SweepState state;

  auto testAxis = [&](const Vector3& axisIn) {
    Vector3 axis = Normalize(axisIn);  // a degenerate axis projects everything to 0 and passes
    TriangleProjection tp;
    BoxProjection bp;
    ProjectTriangleOnAxis(corners, axis, tp);
    ProjectBoxOnAxis(box, axis, bp);
    return SweepAxisIntervals(tp, bp, Dot(axis, velocity), maxT, state);
  };

  // Tested first, so the face normal wins when another axis has the same entry time. Each test
  // updates the shared state and any failure ends the sweep.
  if (!testAxis(normal)) return false;
  // With a box axis along the normal, the other two lie in the triangle's plane and their products
  // with the edges point back along the normal. Only the three in-plane edge normals remain to be
  // tested.
  bool parallel = false;
  for (int i = 0; i < 3; ++i) {
    if (!testAxis(box.axes[i])) return false;
    if (Length(Cross(box.axes[i], unitNormal)) < kSweptEpsilon) parallel = true;
  }
  if (!parallel) {
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k)
        if (!testAxis(Cross(box.axes[i], edges[k]))) return false;
  } else {
    for (int k = 0; k < 3; ++k)
      if (!testAxis(Cross(edges[k], normal))) return false;
  }
  // These axes are perpendicular to the motion, so the speed along them is about zero: they reject
  // a box whose path passes beside the triangle.
  for (int i = 0; i < 3; ++i)
    if (!testAxis(Cross(box.axes[i], velocity))) return false;

  // The side is set only by an axis on which the shapes start apart, so a box that already
  // overlaps the triangle answers false and leaves the outputs unwritten.
  if (!(state.entry >= 0.0f) || state.side < 0) return false;
  // Side 0: the box's upper end meets the triangle's lower end; side 1 the reverse.
  bool boxUpper = state.side == 0;
  // The feature is moved to where the box stands at the time of entry, so the contacts are
  // positions at first touch.
  Feature boxFeature = BoxFeature(box, state.box, boxUpper, velocity * state.entry);
  Feature triFeature = TriangleFeature(corners, state.triangle, !boxUpper, startOffset * state.entry);
  *contactCount = ContactPoints(boxFeature, triFeature, contacts);
  *t = state.entry;
  return true;
}

// ---- Shape bounds in an object's frame. ----

namespace {

// The frame's 3x3 (world when scaled, else rotation) and the largest scale diagonal (1 when not scaled).
const Matrix44& ShapeFrame(const ObjectTransform& object, bool scaled, f32& maxScale) {
  maxScale = 1.0f;
  // The reference points into the object, so it is valid only as long as the object is.
  if (!scaled) return object.rotation;
  Matrix44 s;
  object.GetScaleMatrix(s);
  maxScale = std::max(s.m[0][0], std::max(s.m[1][1], s.m[2][2]));
  return object.world;
}

void SphereBounds(Bounds& out, const Vector3& center, f32 radius) {
  out.min = center - Vector3{radius, radius, radius};
  out.max = center + Vector3{radius, radius, radius};
}

}  // namespace

void SphereShapeBounds(const DynamicsSphereShape& shape, const ObjectTransform& object, bool useScale, Bounds& out) {
  f32 maxScale;
  const Matrix44& m = ShapeFrame(object, useScale, maxScale);
  // The single largest factor scales the radius, so the bounds still enclose a sphere stretched
  // unevenly, at the cost of being loose on the other axes.
  SphereBounds(out, TransformVector(shape.center, m), shape.radius * maxScale);
  out.center = shape.center;
}

void BoxShapeBounds(const DynamicsBoxShape& shape, const ObjectTransform& object, bool useScale, Bounds& out) {
  f32 maxScale;
  const Matrix44& m = ShapeFrame(object, useScale, maxScale);
  // Starts inverted, so the first corner replaces both limits.
  Vector3 lo = {kSweptLarge, kSweptLarge, kSweptLarge}, hi = {-kSweptLarge, -kSweptLarge, -kSweptLarge};
  // Bits 0, 1 and 2 choose the maximum offset in x, y and z; 5 is maximum x, minimum y, maximum z.
  // A rotation can make any corner the extreme one, so all eight are turned.
  for (u32 bits = 0; bits < 8; ++bits) {
    Vector3 corner = {(bits & 1) ? shape.maxOffset.x : shape.minOffset.x, (bits & 2) ? shape.maxOffset.y : shape.minOffset.y,
                      (bits & 4) ? shape.maxOffset.z : shape.minOffset.z};
    Vector3 p = TransformVector(corner, m);
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  Vector3 c = TransformVector(shape.center, m);
  out.min = lo + c;
  out.max = hi + c;
  out.center = shape.center;
}

void EllipsoidShapeBounds(const DynamicsEllipsoidShape& shape, const ObjectTransform& object, bool useScale,
                          Bounds& out) {
  f32 maxScale;
  const Matrix44& m = ShapeFrame(object, useScale, maxScale);
  // Uses the sphere around the ellipsoid, which holds for any rotation but is not tight. Half
  // sizes 1, 2, 3 with a largest scale of 2 give radius 6.
  f32 r = std::max(shape.halfSize.x, std::max(shape.halfSize.y, shape.halfSize.z)) * maxScale;
  SphereBounds(out, TransformVector(shape.center, m), r);
  out.center = shape.center;
}

}  // namespace mth
