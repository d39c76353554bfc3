/*
 * Computes the geometry of the bounding volumes: how far they reach towards planes and boxes,
 * which boxes and spheres enclose them, what they overlap and whether a cull volume keeps them. A
 * query usually turns the stored shape and its matrix into a world centre and extents, then hands
 * these to the small helpers at the top. Rows 0 to 2 of a matrix are the object's axes in world
 * space and row 3 is its position. Range queries return the highest and lowest signed distance.
 * Each kind's pool is shared state, guarded by the lock beside it.
 */
#include "engine/base/math/bounding/boundingkinds.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "engine/base/math/streamread.h"
#include "engine/base/stream/streamreader.h"

using mth::Bounds;
using mth::Matrix44;
using mth::Plane;
using mth::SphereShape;
using mth::Vector3;

namespace {

// An index other than 0 or 1 gives z, so loops over the axes must stay within 0 to 2.
f32 Component(const Vector3& v, int i) { return i == 0 ? v.x : (i == 1 ? v.y : v.z); }
Vector3 Abs(const Vector3& v) { return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}; }
f32 MaxComponent(const Vector3& v) { return std::max(v.x, std::max(v.y, v.z)); }
Vector3 Splat(f32 f) { return {f, f, f}; }
Vector3 MinV(const Vector3& a, const Vector3& b) { return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)}; }
Vector3 MaxV(const Vector3& a, const Vector3& b) { return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)}; }

// Separation of a box (centre c, half h) from a box (centre b, half e), per axis
// s = |c - b| - e: lower max(s - h), upper max(s + h).
void SeparationRange(const Vector3& c, const Vector3& h, const Vector3& b, const Vector3& e, f32& upper, f32& lower) {
  // On one axis, centres 5 apart with h = 1 and e = 2 give s = 3, so the range is 2 to 4. A lower
  // value above zero proves a gap on some axis; an upper value of zero or less means the first box
  // lies within the second.
  const Vector3 s = Abs(c - b) - e;
  upper = MaxComponent(s + h);
  lower = MaxComponent(s - h);
}

// Squared distance by which p lies outside the box from min to max.
f32 SquaredDistanceOutside(const Vector3& p, const Vector3& min, const Vector3& max) {
  f32 q = 0.0f;
  for (int i = 0; i < 3; ++i) {
    const f32 v = Component(p, i);
    const f32 lo = Component(min, i), hi = Component(max, i);
    // An axis on which p lies between the faces adds nothing, so a point inside the box gives 0.
    // With faces at -1 and 1, the point (3, 0, 0) gives (3 - 1)² = 4.
    if (v < lo) q += (lo - v) * (lo - v);
    if (v > hi) q += (v - hi) * (v - hi);
  }
  return q;
}

// The comparison is strict: a sphere that just touches the box does not intersect it, nor does a
// sphere of radius 0, even inside the box.
bool BoxIntersectsSphere(const Vector3& c, const Vector3& h, const SphereShape& sphere) {
  return sphere.radius * sphere.radius > SquaredDistanceOutside(sphere.center, c - h, c + h);
}

// Touching counts as overlapping.
bool BoxIntersectsBounds(const Vector3& c, const Vector3& h, const Bounds& b) {
  const Vector3 lo = c - h, hi = c + h;
  // One axis with a gap is enough to rule out an overlap, so six face comparisons settle the
  // matter.
  return !(b.min.x > hi.x || b.min.y > hi.y || b.min.z > hi.z || lo.x > b.max.x || lo.y > b.max.y ||
           lo.z > b.max.z);
}

void SetBounds(Bounds& out, const Vector3& c, const Vector3& h) {
  out.center = c;
  out.min = c - h;
  out.max = c + h;
}

// Four-wide plane product with a homogeneous point (w = 1).
f32 PlaneDot4(const Plane& plane, __m128 point) {
  // Loads a, b, c and d in one unaligned read, which relies on the plane keeping them as four
  // consecutive floats.
  const __m128 m = _mm_mul_ps(_mm_loadu_ps(&plane.a), point);
  // Horizontal sum: swapping neighbours and adding puts m0 + m1 in the low lane and m2 + m3 in the
  // high half; movehl then brings the high half down for the last addition.
  __m128 shuffled = _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1));
  __m128 sums = _mm_add_ps(m, shuffled);
  shuffled = _mm_movehl_ps(shuffled, sums);
  return _mm_cvtss_f32(_mm_add_ss(sums, shuffled));
}

// Sum of |n_i|·h_i over the three axes.
f32 AbsNormalDot(const Plane& plane, __m128 half) {
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  // The fourth lane holds |d| times the w of half, so half must come from Direction4, whose w is
  // 0. With w = 1 the plane's offset would be added to the extent.
  const __m128 m = _mm_mul_ps(_mm_and_ps(_mm_loadu_ps(&plane.a), absMask), half);
  __m128 shuffled = _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1));
  __m128 sums = _mm_add_ps(m, shuffled);
  shuffled = _mm_movehl_ps(shuffled, sums);
  return _mm_cvtss_f32(_mm_add_ss(sums, shuffled));
}

// With w = 1 the plane product includes d and yields a signed distance.
__m128 Point4(const Vector3& p) { return _mm_set_ps(1.0f, p.z, p.y, p.x); }
// With w = 0 the plane product leaves d out, as a direction or an extent needs.
__m128 Direction4(const Vector3& v) { return _mm_set_ps(0.0f, v.z, v.y, v.x); }

// The word is reinterpreted bit for bit, not converted from an integer. If the read leaves bits
// unwritten, the result is 0.0.
f32 ReadF32(StreamReader& reader) {
  u32 bits = 0;
  reader.ReadU32(&bits);
  return std::bit_cast<f32>(bits);
}

// Bit 0 of flags says whether the block goes back to the pool. Without it only the destructor
// runs, which suits a volume whose storage belongs to someone else.
template <class Kind>
void DestroyPooled(Kind* volume, u32 flags) {
  volume->~Kind();
  if (flags & 1) {
    // The block must have come from this same kind's pool, whose slots are sized for Kind. The
    // destructor has already run, so the lock covers nothing but the return of the slot.
    BoundingVolumePool& p = Kind::Pool();
    p.lock.Enter();
    p.pool.Free(volume);
    p.lock.Leave();
  }
}

// The upper bound of a volume that an empty plane set leaves: the maximum of nothing.
constexpr f32 kNoPlane = -3.402823466e38f;

}  // namespace

// ============================== Sphere ==============================

BoundingVolumePool& Sphere::Pool() {
  // The pool is built on the first call, and the language makes that initialization safe between
  // threads. Allocating and freeing still need the pool's own lock.
  static BoundingVolumePool pool(kSlotsPerPage, sizeof(Sphere));
  return pool;
}

Sphere::Sphere() : BoundingVolume(kSphere) { m_Flags = 1; }

Sphere::Sphere(const Vector3& center, f32 radius) : BoundingVolume(kSphere) {
  // Set comes before the assignment to m_Flags, so both constructors end with the same flags
  // whatever Set leaves there.
  Set(center, radius);
  m_Flags = 1;
}

void Sphere::Set(const Vector3& center, f32 radius) {
  m_Center = center;
  m_Radius = radius;
  UpdateIsotropicFlag();
}

// Copies only the shape; flags and other base state are those of a freshly constructed sphere. The
// result is null when the pool gives no block.
BoundingVolume* Sphere::Clone() const {
  Sphere* clone = NewPooledVolume<Sphere>();
  if (clone) {
    clone->m_Center = m_Center;
    clone->m_Radius = m_Radius;
  }
  return clone;
}

// The sphere passes through the corners of the bounds. Corners (0, 0, 0) and (2, 4, 4) give centre
// (1, 2, 2) and radius √(1 + 4 + 4) = 3. The centre kept in bounds is not read.
void Sphere::SetFromBounds(const Bounds& bounds) {
  m_Center = (bounds.min + bounds.max) * 0.5f;
  m_Radius = mth::Length(bounds.max - m_Center);
  UpdateIsotropicFlag();
}

void Sphere::GetLocalSphere(Vector3& center, f32& radius) const {
  center = m_Center;
  radius = m_Radius;
}

void Sphere::GetWorldCenter(Vector3& out, const Matrix44& m) const { out = mth::TransformPoint(m_Center, m); }

void Sphere::GetPlaneRange(const Matrix44& m, const Plane& plane, f32& upper, f32& lower) const {
  // Only the centre goes through the matrix. The radius is used as stored, here and in the other
  // world queries of the sphere, so the results fit a matrix without scale.
  const f32 t = plane.Distance(mth::TransformPoint(m_Center, m));
  upper = t + m_Radius;
  lower = t - m_Radius;
}

void Sphere::GetBoxRange(const Matrix44& m, const Vector3& boxCenter, const Vector3& boxHalf, f32& upper,
                         f32& lower) const {
  SeparationRange(mth::TransformPoint(m_Center, m), Splat(m_Radius), boxCenter, boxHalf, upper, lower);
}

void Sphere::GetOrientedBoxRange(const Matrix44& m, const Matrix44& box, const Vector3& boxHalf, f32& upper,
                                 f32& lower) const {
  // Projecting the offset on the box's own axes gives its coordinates in the box's frame without
  // an inverse. This needs unit axes in rows 0 to 2 and the box's centre in row 3.
  const Vector3 v = mth::TransformPoint(m_Center, m) - box.GetRow(3);
  f32 s = kNoPlane;
  for (int k = 0; k < 3; ++k) s = std::max(s, std::fabs(mth::Dot(box.GetRow(k), v)) - Component(boxHalf, k));
  upper = s + m_Radius;
  lower = s - m_Radius;
}

void Sphere::GetPlaneSetRange(const Matrix44& m, u32 count, const Plane* planes, u32, u32, f32& upper,
                              f32& lower) const {
  // Returns before planes[0] is read, so planes is not touched when count is 0.
  if (count == 0) {
    upper = lower = kNoPlane;
    return;
  }
  const Vector3 c = mth::TransformPoint(m_Center, m);
  // The radius reaches equally far towards each plane of unit normal, so the largest centre
  // distance can be found first and widened once. The boxes and the spot must widen for each plane
  // separately.
  f32 t = planes[0].Distance(c);
  for (u32 i = 1; i < count; ++i) t = std::max(t, planes[i].Distance(c));
  upper = t + m_Radius;
  lower = t - m_Radius;
}

bool Sphere::IsInsideCullVolume(const Matrix44& m, const CullVolume& cull, f32 offset, const Plane& extra) const {
  // The centre is transformed once, outside the two functions that CullTest receives: the first
  // gives the sphere's lowest distance to a plane, the second its highest.
  const __m128 c = Point4(mth::TransformPoint(m_Center, m));
  const f32 r = m_Radius;
  return CullTest(
      cull, offset, extra, false, [&](const Plane& p) { return PlaneDot4(p, c) - r; },
      [&](const Plane& p) { return PlaneDot4(p, c) + r; });
}

void Sphere::GetLocalCenterHalf(CenterHalf& out) const { out = {m_Center, Splat(m_Radius)}; }

void Sphere::GetLocalBounds(Bounds& out) const { SetBounds(out, m_Center, Splat(m_Radius)); }

void Sphere::CopyToBox(BoxVolume& box) const { box.SetCenterHalf(m_Center, Splat(m_Radius)); }

void Sphere::GetWorldCenterHalf(const Matrix44& m, CenterHalf& out) const {
  out = {mth::TransformPoint(m_Center, m), Splat(m_Radius)};
}

void Sphere::GetWorldBounds(const Matrix44& m, Bounds& out) const {
  SetBounds(out, mth::TransformPoint(m_Center, m), Splat(m_Radius));
}

void Sphere::TransformToBox(const Matrix44& m, BoxVolume& box) const {
  box.SetCenterHalf(mth::TransformPoint(m_Center, m), Splat(m_Radius));
}

void Sphere::GetWorldSphere(const Matrix44& m, SphereShape& out) const {
  out = {mth::TransformPoint(m_Center, m), m_Radius};
}

void Sphere::TransformToSphere(const Matrix44& m, Sphere& sphere) const {
  sphere.m_Center = mth::TransformPoint(m_Center, m);
  sphere.m_Radius = m_Radius;
}

bool Sphere::IntersectsSphere(const Matrix44& m, const SphereShape& sphere) const {
  // Comparing squares avoids a root. Radii 1 and 2 at a distance of 3 give 9 > 9, which is false,
  // so touching spheres do not intersect.
  const f32 reach = m_Radius + sphere.radius;
  return reach * reach > mth::LengthSquared(mth::TransformPoint(m_Center, m) - sphere.center);
}

bool Sphere::IntersectsBounds(const Matrix44& m, const Bounds& bounds) const {
  return m_Radius * m_Radius > SquaredDistanceOutside(mth::TransformPoint(m_Center, m), bounds.min, bounds.max);
}

bool Sphere::ContainsPoint(const Matrix44& m, const Vector3& point) const {
  // A point exactly on the surface counts as outside, unlike in OOBox, which includes its faces.
  return m_Radius * m_Radius > mth::LengthSquared(mth::TransformPoint(m_Center, m) - point);
}

f32 Sphere::GetVolume() const { return 4.1887903f * m_Radius * m_Radius * m_Radius; }

void Sphere::SetFromPoints(const Vector3* points, u32 count) {
  if (count == 0) {
    m_Center = Splat(0.0f);
    m_Radius = 0.0f;
    return;
  }
  // The first pass finds the box around the points, whose middle becomes the centre. The second
  // takes the distance to the farthest point, so the radius can be smaller than the box's half
  // diagonal; the sphere is not necessarily the smallest possible.
  Vector3 lo = points[0], hi = points[0];
  for (u32 i = 1; i < count; ++i) {
    lo = MinV(lo, points[i]);
    hi = MaxV(hi, points[i]);
  }
  m_Center = (lo + hi) * 0.5f;
  f32 largest = 0.0f;
  for (u32 i = 0; i < count; ++i) largest = std::max(largest, mth::LengthSquared(points[i] - m_Center));
  m_Radius = std::sqrt(largest);
}

void Sphere::Read(StreamReader& reader, u32 word) {
  // The stream order is fixed: base data, a word that is not kept, the centre, then the radius.
  // Changing it would shift the later fields.
  ReadBase(reader, word);
  reader.ReadU32(nullptr);
  ReadVector3(reader, &m_Center, "mt_Center");
  m_Radius = ReadF32(reader);
}

void Sphere::Destroy(u32 flags) { DestroyPooled(this, flags); }

// ============================== boxes ==============================

void BoxVolume::SetFromMinMax(const Vector3& min, const Vector3& max) {
  // Corners (0, 0, 0) and (2, 4, 6) give centre and half extents of (1, 2, 3). A max below min on
  // some axis gives a negative half extent there, so callers must pass ordered corners.
  m_Center = (min + max) * 0.5f;
  m_Half = max - m_Center;
  UpdateIsotropicFlag();
}

// --- AABox: held in world space; every operation ignores the matrix ---

BoundingVolumePool& AABox::Pool() {
  static BoundingVolumePool pool(kSlotsPerPage, sizeof(AABox));
  return pool;
}

BoundingVolume* AABox::Clone() const {
  AABox* clone = NewPooledVolume<AABox>();
  if (clone) clone->SetCenterHalf(m_Center, m_Half);
  return clone;
}

void AABox::SetFromBounds(const Bounds& bounds) { SetFromMinMax(bounds.min, bounds.max); }

void AABox::GetLocalSphere(Vector3& center, f32& radius) const {
  center = m_Center;
  radius = mth::Length(m_Half);
}

void AABox::GetWorldCenter(Vector3& out, const Matrix44&) const { out = m_Center; }

void AABox::GetPlaneRange(const Matrix44&, const Plane& plane, f32& upper, f32& lower) const {
  const f32 t = plane.Distance(m_Center);
  // The half extents projected on the normal: half (1, 2, 3) against normal (0, 1, 0) reaches 2,
  // so a centre at distance 5 gives the range 3 to 7.
  const f32 x = mth::Dot(Abs(m_Half), Abs(plane.Normal()));
  upper = t + x;
  lower = t - x;
}

void AABox::GetBoxRange(const Matrix44&, const Vector3& boxCenter, const Vector3& boxHalf, f32& upper,
                        f32& lower) const {
  SeparationRange(m_Center, m_Half, boxCenter, boxHalf, upper, lower);
}

void AABox::GetOrientedBoxRange(const Matrix44&, const Matrix44& box, const Vector3& boxHalf, f32& upper,
                                f32& lower) const {
  // In the other box's frame that box is centred on the origin and aligned with the axes.
  // InvertRigid calls for a matrix of rotation and translation only. Just the other box's three
  // axes are measured, so a lower value above zero proves separation, while one below zero does
  // not prove overlap.
  Matrix44 inverse;
  inverse.InvertRigid(box);
  const Vector3 c = mth::TransformPoint(m_Center, inverse);
  upper = lower = kNoPlane;
  for (int k = 0; k < 3; ++k) {
    const f32 s = std::fabs(Component(c, k)) - Component(boxHalf, k);
    // The box's half extents projected on the other box's axis k.
    const f32 x = mth::Dot(Abs(box.GetRow(k)), m_Half);
    upper = std::max(upper, s + x);
    lower = std::max(lower, s - x);
  }
}

void AABox::GetPlaneSetRange(const Matrix44& m, u32 count, const Plane* planes, u32, u32, f32& upper,
                             f32& lower) const {
  // The seed is what an empty set returns. The two maxima are kept apart because different planes
  // may supply them.
  upper = lower = kNoPlane;
  for (u32 i = 0; i < count; ++i) {
    f32 u, l;
    GetPlaneRange(m, planes[i], u, l);
    upper = std::max(upper, u);
    lower = std::max(lower, l);
  }
}

bool AABox::IsInsideCullVolume(const Matrix44&, const CullVolume& cull, f32 offset, const Plane& extra) const {
  // Centre and extents are loaded once; for each plane the projected extent is then subtracted or
  // added to get the nearest and farthest point of the box.
  const __m128 c = Point4(m_Center);
  const __m128 h = Direction4(m_Half);
  return CullTest(
      cull, offset, extra, false, [&](const Plane& p) { return PlaneDot4(p, c) - AbsNormalDot(p, h); },
      [&](const Plane& p) { return PlaneDot4(p, c) + AbsNormalDot(p, h); });
}

void AABox::GetLocalCenterHalf(CenterHalf& out) const { out = {m_Center, m_Half}; }
void AABox::GetLocalBounds(Bounds& out) const { SetBounds(out, m_Center, m_Half); }
void AABox::CopyToBox(BoxVolume& box) const { box.SetCenterHalf(m_Center, m_Half); }
void AABox::GetWorldCenterHalf(const Matrix44&, CenterHalf& out) const { out = {m_Center, m_Half}; }
void AABox::GetWorldBounds(const Matrix44&, Bounds& out) const { SetBounds(out, m_Center, m_Half); }
void AABox::TransformToBox(const Matrix44&, BoxVolume& box) const { box.SetCenterHalf(m_Center, m_Half); }

// The sphere through the corners, so its radius is the half diagonal: half extents (1, 2, 2) give
// 3.
void AABox::GetWorldSphere(const Matrix44&, SphereShape& out) const { out = {m_Center, mth::Length(m_Half)}; }

void AABox::TransformToSphere(const Matrix44&, Sphere& sphere) const {
  sphere.m_Center = m_Center;
  sphere.m_Radius = mth::Length(m_Half);
}

bool AABox::IntersectsSphere(const Matrix44&, const SphereShape& sphere) const {
  return BoxIntersectsSphere(m_Center, m_Half, sphere);
}

bool AABox::IntersectsBounds(const Matrix44&, const Bounds& bounds) const {
  return BoxIntersectsBounds(m_Center, m_Half, bounds);
}

bool AABox::ContainsPoint(const Matrix44&, const Vector3&) const { return false; }

f32 AABox::GetVolume() const { return 8.0f * m_Half.x * m_Half.y * m_Half.z; }

bool AABox::IsIsotropic() const {
  // Compares y and z with x, each within a fifth of x: (1, 1.1, 0.9) passes and (1, 1.3, 1) fails.
  // The small addend keeps a zero x from dividing by zero; a box of no size then gives a
  // difference of 1 and is not isotropic.
  const f32 k = 1.0f / (m_Half.x + 1e-7f);
  return std::fabs(1.0f - m_Half.y * k) < 0.2f && std::fabs(1.0f - m_Half.z * k) < 0.2f;
}

void AABox::SetFromPoints(const Vector3*, u32) {}

void AABox::Read(StreamReader& reader, u32 word) {
  ReadBase(reader, word);
  reader.ReadU32(nullptr);
  ReadVector3(reader, &m_Center, "mt_Center");
  ReadVector3(reader, &m_Half, "mt_HalfVec");
}

void AABox::Destroy(u32 flags) { DestroyPooled(this, flags); }

// --- OOBox: a box in object space, oriented and placed by M ---

BoundingVolumePool& OOBox::Pool() {
  static BoundingVolumePool pool(kSlotsPerPage, sizeof(OOBox));
  return pool;
}

OOBox::OOBox(const Bounds& bounds) : BoxVolume(kOOBox) { SetFromMinMax(bounds.min, bounds.max); }

OOBox::OOBox(const Vector3& min, const Vector3& max) : BoxVolume(kOOBox) { SetFromMinMax(min, max); }

// The base is built from the kind and not from other, so the copy starts with its own base state
// and takes over only the shape.
OOBox::OOBox(const OOBox& other) : BoxVolume(kOOBox) {
  m_Center = other.m_Center;
  m_CenterW = other.m_CenterW;
  m_Half = other.m_Half;
  m_HalfW = other.m_HalfW;
}

void OOBox::SetCorners(const Vector3& min, const Vector3& max) { SetFromMinMax(min, max); }

void OOBox::WorldBox(const Matrix44& m, Vector3& center, Vector3& half) const {
  center = mth::TransformPoint(m_Center, m);
  // Each world half extent sums the absolute reach of the three box axes. Half (2, 1, 1) turned
  // 90° about z has rows (0, 1, 0), (-1, 0, 0) and (0, 0, 1), giving (1, 2, 1). Scale held in the
  // rows is carried along.
  half = Abs(m.GetRow(0)) * m_Half.x + Abs(m.GetRow(1)) * m_Half.y + Abs(m.GetRow(2)) * m_Half.z;
}

BoundingVolume* OOBox::Clone() const { return NewPooledVolume<OOBox>(*this); }

void OOBox::SetFromBounds(const Bounds& bounds) { SetFromMinMax(bounds.min, bounds.max); }

void OOBox::GetLocalSphere(Vector3& center, f32& radius) const {
  center = m_Center;
  radius = mth::Length(m_Half);
}

void OOBox::GetWorldCenter(Vector3& out, const Matrix44& m) const { out = mth::TransformPoint(m_Center, m); }

void OOBox::GetPlaneRange(const Matrix44& m, const Plane& plane, f32& upper, f32& lower) const {
  const Vector3 n = plane.Normal();
  const f32 t = plane.Distance(mth::TransformPoint(m_Center, m));
  // The box reaches along the normal by the sum of its three half axes projected on it. The
  // absolute value is taken for each axis, since the farthest corner picks the favourable sign on
  // each one.
  const f32 x = std::fabs(mth::Dot(n, m.GetRow(0))) * m_Half.x + std::fabs(mth::Dot(n, m.GetRow(1))) * m_Half.y +
                std::fabs(mth::Dot(n, m.GetRow(2))) * m_Half.z;
  upper = t + x;
  lower = t - x;
}

void OOBox::GetBoxRange(const Matrix44& m, const Vector3& boxCenter, const Vector3& boxHalf, f32& upper,
                        f32& lower) const {
  // Measures along the world axes only, through the enclosing world box; a gap that shows only
  // along the box's own tilted axes goes unseen.
  Vector3 c, w;
  WorldBox(m, c, w);
  SeparationRange(c, w, boxCenter, boxHalf, upper, lower);
}

void OOBox::GetOrientedBoxRange(const Matrix44& m, const Matrix44& box, const Vector3& boxHalf, f32& upper,
                                f32& lower) const {
  Matrix44 inverse, r;
  inverse.InvertRigid(box);
  // m is applied first and the inverse second; the reverse order would not lead from object space
  // to the other box's frame.
  r.Compose(m, inverse);  // row j: this box's axis j in the other box's frame
  const Vector3 c = mth::TransformPoint(m_Center, r);
  upper = lower = kNoPlane;
  for (int k = 0; k < 3; ++k) {
    const f32 s = std::fabs(Component(c, k)) - Component(boxHalf, k);
    // This box's half extents projected on the other box's axis k.
    const f32 x = std::fabs(r.m[0][k]) * m_Half.x + std::fabs(r.m[1][k]) * m_Half.y + std::fabs(r.m[2][k]) * m_Half.z;
    upper = std::max(upper, s + x);
    lower = std::max(lower, s - x);
  }
}

void OOBox::GetPlaneSetRange(const Matrix44& m, u32 count, const Plane* planes, u32, u32, f32& upper,
                             f32& lower) const {
  upper = lower = kNoPlane;
  for (u32 i = 0; i < count; ++i) {
    f32 u, l;
    GetPlaneRange(m, planes[i], u, l);
    upper = std::max(upper, u);
    lower = std::max(lower, l);
  }
}

bool OOBox::IsInsideCullVolume(const Matrix44& m, const CullVolume& cull, f32 offset, const Plane& extra) const {
  const __m128 c = Point4(mth::TransformPoint(m_Center, m));
  // The axes scaled by their half extents stay the same for all planes, so they are prepared once
  // here.
  const __m128 a0 = Direction4(m.GetRow(0) * m_Half.x);
  const __m128 a1 = Direction4(m.GetRow(1) * m_Half.y);
  const __m128 a2 = Direction4(m.GetRow(2) * m_Half.z);
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  auto extent = [&](const Plane& p) {
    // |n·a0| + |n·a1| + |n·a2| four wide: the axes are the columns of a 3x4 block.
    const __m128 n = _mm_loadu_ps(&p.a);
    __m128 r0 = _mm_mul_ps(n, a0), r1 = _mm_mul_ps(n, a1), r2 = _mm_mul_ps(n, a2), r3 = _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    // After the transpose each register holds one component of all three products, so this sum
    // leaves n·a0, n·a1 and n·a2 in lanes 0 to 2 and zero in lane 3. The sign may be dropped only
    // now: terms within one dot product can cancel, and absolute values taken earlier would make
    // the extent too large.
    const __m128 dots = _mm_add_ps(_mm_add_ps(r0, r1), _mm_add_ps(r2, r3));
    const __m128 a = _mm_and_ps(dots, absMask);
    f32 lanes[4];
    _mm_storeu_ps(lanes, a);
    return lanes[0] + lanes[1] + lanes[2];
  };
  return CullTest(
      cull, offset, extra, false, [&](const Plane& p) { return PlaneDot4(p, c) - extent(p); },
      [&](const Plane& p) { return PlaneDot4(p, c) + extent(p); });
}

void OOBox::GetLocalCenterHalf(CenterHalf& out) const { out = {m_Center, m_Half}; }
void OOBox::GetLocalBounds(Bounds& out) const { SetBounds(out, m_Center, m_Half); }

void OOBox::CopyToBox(BoxVolume& box) const {
  // Carries the w words over as well, which SetCenterHalf would leave untouched in the target.
  box.m_Center = m_Center;
  box.m_CenterW = m_CenterW;
  box.m_Half = m_Half;
  box.m_HalfW = m_HalfW;
}

void OOBox::GetWorldCenterHalf(const Matrix44& m, CenterHalf& out) const { WorldBox(m, out.center, out.half); }

void OOBox::GetWorldBounds(const Matrix44& m, Bounds& out) const {
  Vector3 c, w;
  WorldBox(m, c, w);
  SetBounds(out, c, w);
}

void OOBox::TransformToBox(const Matrix44& m, BoxVolume& box) const {
  Vector3 c, w;
  WorldBox(m, c, w);
  box.SetCenterHalf(c, w);
}

void OOBox::GetWorldSphere(const Matrix44& m, SphereShape& out) const {
  // The half diagonal is not scaled by m, whereas WorldBox does follow scale, so the sphere
  // encloses the box only under a matrix that does not enlarge it.
  out = {mth::TransformPoint(m_Center, m), mth::Length(m_Half)};
}

void OOBox::TransformToSphere(const Matrix44& m, Sphere& sphere) const {
  sphere.m_Center = mth::TransformPoint(m_Center, m);
  sphere.m_Radius = mth::Length(m_Half);
}

bool OOBox::IntersectsSphere(const Matrix44& m, const SphereShape& sphere) const {
  // Tests the enclosing world box, not the turned box itself. A sphere that reaches only an empty
  // corner of that enclosing box is still reported as a hit.
  Vector3 c, w;
  WorldBox(m, c, w);
  return BoxIntersectsSphere(c, w, sphere);
}

bool OOBox::IntersectsBounds(const Matrix44& m, const Bounds& bounds) const {
  Vector3 c, w;
  WorldBox(m, c, w);
  return BoxIntersectsBounds(c, w, bounds);
}

bool OOBox::ContainsPoint(const Matrix44& m, const Vector3& point) const {
  // Brings the point into object space, where the box is aligned with the axes and three
  // comparisons suffice. The affine inverse also undoes scale. Points on a face are inside.
  Matrix44 inverse;
  inverse.InvertAffine(m);
  const Vector3 d = Abs(mth::TransformPoint(point, inverse) - m_Center);
  return d.x <= m_Half.x && d.y <= m_Half.y && d.z <= m_Half.z;
}

f32 OOBox::GetVolume() const { return 8.0f * m_Half.x * m_Half.y * m_Half.z; }

void OOBox::SetFromPoints(const Vector3* points, u32 count) {
  if (count == 0) {
    // This path does not reach SetFromMinMax, which otherwise refreshes the isotropic flag, so it
    // makes that call itself.
    m_Center = m_Half = Splat(0.0f);
    UpdateIsotropicFlag();
    return;
  }
  Vector3 lo = points[0], hi = points[0];
  for (u32 i = 1; i < count; ++i) {
    lo = MinV(lo, points[i]);
    hi = MaxV(hi, points[i]);
  }
  SetFromMinMax(lo, hi);
}

void OOBox::Read(StreamReader& reader, u32 word) {
  ReadBase(reader, word);
  reader.ReadU32(nullptr);
  ReadVector3(reader, &m_Center, "getCenterPriv()");
  ReadVector3(reader, &m_Half, "getHalfVectPriv()");
}

void OOBox::Destroy(u32 flags) { DestroyPooled(this, flags); }

// ============================== Spot ==============================

BoundingVolumePool& Spot::Pool() {
  static BoundingVolumePool pool(kSlotsPerPage, sizeof(Spot));
  return pool;
}

void Spot::Set(f32 range, f32 halfAngle) {
  m_Range = range;
  m_HalfAngle = halfAngle;
  // The rim is where the cone's side meets the cap, at distance range from the apex. Range 2 and
  // half angle 60° give height 1 and radius 1.732.
  m_RimHeight = std::cos(halfAngle) * range;
  m_RimRadius = std::sin(halfAngle) * range;
  // The tip disc lies at the top of the cap. Its radius follows the tangent to the cap from the
  // rim up to that height, so rim and tip discs together enclose the cap: 1.732 - (2 - 1) / 1.732
  // = 1.155. Near angle 0 the tangent would divide by almost zero, so the tip becomes a point.
  m_TipRadius = halfAngle > 1e-7f ? m_RimRadius - (range - m_RimHeight) / std::tan(halfAngle) : 0.0f;
  UpdateIsotropicFlag();
}

BoundingVolume* Spot::Clone() const {
  Spot* clone = NewPooledVolume<Spot>();
  if (clone) {
    // The derived sizes are copied rather than computed again through Set, so a new derived field
    // must be added here too.
    clone->m_Range = m_Range;
    clone->m_HalfAngle = m_HalfAngle;
    clone->m_RimRadius = m_RimRadius;
    clone->m_TipRadius = m_TipRadius;
    clone->m_RimHeight = m_RimHeight;
  }
  return clone;
}

void Spot::SetFromBounds(const Bounds&) { UpdateIsotropicFlag(); }

void Spot::GetLocalSphere(Vector3& center, f32& radius) const {
  // The sphere encloses the cylinder around the spot, with its centre halfway along the local y
  // axis. Range 8 and rim radius 3 give √(16 + 9) = 5.
  const f32 half = m_Range * 0.5f;
  center = {0.0f, half, 0.0f};
  radius = std::sqrt(half * half + m_RimRadius * m_RimRadius);
}

void Spot::GetWorldCenter(Vector3& out, const Matrix44& m) const {
  out = m.GetRow(3) + m.GetRow(1) * (m_Range * 0.5f);
}

void Spot::PlaneExtremes(const Matrix44& m, const Plane& plane, f32& lowest, f32& highest) const {
  const Vector3 p0 = m.GetRow(3), a = m.GetRow(1);
  // For a unit normal and a unit axis this is the sine of the angle between them, which is how
  // much of a disc's radius counts towards the plane. It is 0 when the plane faces along the axis
  // and 1 when the axis runs parallel to the plane.
  const f32 s = mth::Length(mth::Cross(plane.Normal(), a));
  const f32 t0 = plane.Distance(p0);
  const f32 t1 = plane.Distance(p0 + a * m_RimHeight);
  const f32 t2 = plane.Distance(p0 + a * m_Range);
  // The spot lies within the hull of apex, rim disc and tip disc, so its extremes cannot exceed
  // those of the three. The apex has no radius to add.
  highest = std::max(std::max(t1 + s * m_RimRadius, t2 + s * m_TipRadius), t0);
  lowest = std::min(std::min(t1 - s * m_RimRadius, t2 - s * m_TipRadius), t0);
}

void Spot::GetPlaneRange(const Matrix44& m, const Plane& plane, f32& upper, f32& lower) const {
  // PlaneExtremes returns the lowest distance first, so the two outputs are passed in swapped
  // order.
  PlaneExtremes(m, plane, lower, upper);
}

void Spot::GetWorldBox(const Matrix44& m, Vector3& min, Vector3& max) const {
  const Vector3 p0 = m.GetRow(3), a = m.GetRow(1);
  const Vector3 p1 = p0 + a * m_RimHeight, p2 = p0 + a * m_Range;
  // |a × e_i| for the three world axes.
  const Vector3 s{std::sqrt(a.y * a.y + a.z * a.z), std::sqrt(a.x * a.x + a.z * a.z),
                  std::sqrt(a.x * a.x + a.y * a.y)};
  // A disc facing along y has s = (1, 0, 1): it spreads its full radius in x and z and adds no
  // height.
  min = MinV(MinV(p0, p1 - s * m_RimRadius), p2 - s * m_TipRadius);
  max = MaxV(MaxV(p0, p1 + s * m_RimRadius), p2 + s * m_TipRadius);
}

void Spot::GetBoxRange(const Matrix44& m, const Vector3& boxCenter, const Vector3& boxHalf, f32& upper,
                       f32& lower) const {
  CenterHalf w;
  GetWorldCenterHalf(m, w);
  SeparationRange(w.center, w.half, boxCenter, boxHalf, upper, lower);
}

void Spot::GetOrientedBoxRange(const Matrix44& m, const Matrix44& box, const Vector3& boxHalf, f32& upper,
                               f32& lower) const {
  Matrix44 inverse, r;
  inverse.InvertRigid(box);
  // r takes the spot straight into the other box's frame, so the world box computed from r is
  // aligned with that box, whose centre is then the origin.
  r.Compose(m, inverse);
  CenterHalf w;
  GetWorldCenterHalf(r, w);
  SeparationRange(w.center, w.half, Splat(0.0f), boxHalf, upper, lower);
}

void Spot::GetPlaneSetRange(const Matrix44& m, u32 count, const Plane* planes, u32, u32, f32& upper,
                            f32& lower) const {
  upper = lower = kNoPlane;
  for (u32 i = 0; i < count; ++i) {
    f32 lo, hi;
    PlaneExtremes(m, planes[i], lo, hi);
    upper = std::max(upper, hi);
    lower = std::max(lower, lo);
  }
}

bool Spot::IsInsideCullVolume(const Matrix44& m, const CullVolume& cull, f32 offset, const Plane& extra) const {
  // PlaneExtremes finds both ends at once, and each function keeps the one that CullTest asks for.
  auto lowest = [&](const Plane& p) {
    f32 lo, hi;
    PlaneExtremes(m, p, lo, hi);
    return lo;
  };
  auto highest = [&](const Plane& p) {
    f32 lo, hi;
    PlaneExtremes(m, p, lo, hi);
    return hi;
  };
  return CullTest(cull, offset, extra, true, lowest, highest);
}

void Spot::GetLocalCenterHalf(CenterHalf& out) const {
  out = {{0.0f, m_Range * 0.5f, 0.0f}, {m_RimRadius, m_Range * 0.5f, m_RimRadius}};
}

void Spot::GetLocalBounds(Bounds& out) const {
  out.center = {0.0f, m_Range * 0.5f, 0.0f};
  out.min = {-m_RimRadius, 0.0f, -m_RimRadius};
  out.max = {m_RimRadius, m_Range, m_RimRadius};
}

void Spot::CopyToBox(BoxVolume& box) const {
  CenterHalf local;
  GetLocalCenterHalf(local);
  box.SetCenterHalf(local.center, local.half);
}

void Spot::GetWorldCenterHalf(const Matrix44& m, CenterHalf& out) const {
  Vector3 min, max;
  GetWorldBox(m, min, max);
  out.center = (min + max) * 0.5f;
  // Measured from the rounded centre to max, as in SetFromMinMax.
  out.half = max - out.center;
}

void Spot::GetWorldBounds(const Matrix44& m, Bounds& out) const {
  CenterHalf w;
  GetWorldCenterHalf(m, w);
  SetBounds(out, w.center, w.half);
}

void Spot::TransformToBox(const Matrix44& m, BoxVolume& box) const {
  CenterHalf w;
  GetWorldCenterHalf(m, w);
  box.SetCenterHalf(w.center, w.half);
}

void Spot::GetWorldSphere(const Matrix44& m, SphereShape& out) const {
  const f32 half = m_Range * 0.5f;
  out = {m.GetRow(3) + m.GetRow(1) * half, std::sqrt(m_RimRadius * m_RimRadius + half * half)};
}

void Spot::TransformToSphere(const Matrix44& m, Sphere& sphere) const {
  SphereShape s;
  GetWorldSphere(m, s);
  sphere.m_Center = s.center;
  sphere.m_Radius = s.radius;
}

bool Spot::IntersectsSphere(const Matrix44& m, const SphereShape& sphere) const {
  // Overlap is decided by the box around the spot, so a sphere beside the narrow end near the apex
  // can count as intersecting without touching the cone.
  CenterHalf w;
  GetWorldCenterHalf(m, w);
  return BoxIntersectsSphere(w.center, w.half, sphere);
}

bool Spot::IntersectsBounds(const Matrix44& m, const Bounds& bounds) const {
  CenterHalf w;
  GetWorldCenterHalf(m, w);
  return BoxIntersectsBounds(w.center, w.half, bounds);
}

bool Spot::ContainsPoint(const Matrix44&, const Vector3&) const { return false; }

// The volume of a pyramid of height m_RimHeight on the square around the rim disc; the cap is left
// out. Rim radius 3 and height 4 give 4 · 9 · 4 / 3 = 48.
f32 Spot::GetVolume() const { return 4.0f * m_RimRadius * m_RimRadius * m_RimHeight * 0.33333334f; }

void Spot::SetFromPoints(const Vector3*, u32) {}

void Spot::Read(StreamReader& reader, u32 word) {
  ReadBase(reader, word);
  reader.ReadU32(nullptr);
  // Both values are read into locals because the language does not fix the order in which
  // arguments are evaluated; reading them inside the call could swap them. Set then rebuilds the
  // derived sizes, which are not in the stream.
  const f32 range = ReadF32(reader);
  const f32 halfAngle = ReadF32(reader);
  Set(range, halfAngle);
}

void Spot::Destroy(u32 flags) { DestroyPooled(this, flags); }

// ============================== Infinite ==============================

BoundingVolumePool& Infinite::Pool() {
  static BoundingVolumePool pool(kSlotsPerPage, sizeof(Infinite));
  return pool;
}

// A finite value just below the largest float. Adding the extent to its negative therefore gives
// 0, where true infinities would give NaN.
f32 Infinite::Extent() { return std::bit_cast<f32>(0x7F7FFFF8u); }

BoundingVolume* Infinite::Clone() const { return NewPooledVolume<Infinite>(); }

void Infinite::SetFromBounds(const Bounds&) { UpdateIsotropicFlag(); }

void Infinite::GetLocalSphere(Vector3& center, f32& radius) const {
  center = Splat(0.0f);
  radius = Extent();
}

void Infinite::GetWorldCenter(Vector3& out, const Matrix44&) const { out = Splat(0.0f); }

// The range straddles zero as widely as possible, so neither end can show the volume to be wholly
// on one side.
void Infinite::GetPlaneRange(const Matrix44&, const Plane&, f32& upper, f32& lower) const {
  upper = Extent();
  lower = -Extent();
}

void Infinite::GetBoxRange(const Matrix44&, const Vector3&, const Vector3&, f32& upper, f32& lower) const {
  upper = Extent();
  lower = -Extent();
}

void Infinite::GetOrientedBoxRange(const Matrix44&, const Matrix44&, const Vector3&, f32& upper, f32& lower) const {
  upper = Extent();
  lower = -Extent();
}

// The count is ignored: an empty set also gives the full range here, not kNoPlane as in the other
// kinds.
void Infinite::GetPlaneSetRange(const Matrix44&, u32, const Plane*, u32, u32, f32& upper, f32& lower) const {
  upper = Extent();
  lower = -Extent();
}

// Answers without calling CullTest, so neither the offset nor the extra plane can reject the
// volume.
bool Infinite::IsInsideCullVolume(const Matrix44&, const CullVolume&, f32, const Plane&) const { return true; }

void Infinite::GetLocalCenterHalf(CenterHalf& out) const { out = {Splat(0.0f), Splat(Extent())}; }
void Infinite::GetLocalBounds(Bounds& out) const { SetBounds(out, Splat(0.0f), Splat(Extent())); }
void Infinite::CopyToBox(BoxVolume& box) const { box.SetCenterHalf(Splat(0.0f), Splat(Extent())); }

void Infinite::GetWorldCenterHalf(const Matrix44&, CenterHalf& out) const { GetLocalCenterHalf(out); }
void Infinite::GetWorldBounds(const Matrix44&, Bounds& out) const { GetLocalBounds(out); }

void Infinite::TransformToBox(const Matrix44&, BoxVolume& box) const {
  // The corners cancel to centre 0 and leave the full extent as half size. Unlike CopyToBox, this
  // path goes through the target's own SetFromBounds.
  Bounds bounds;
  GetLocalBounds(bounds);
  box.SetFromBounds(bounds);
}

void Infinite::GetWorldSphere(const Matrix44&, SphereShape& out) const { out = {Splat(0.0f), Extent()}; }

void Infinite::TransformToSphere(const Matrix44&, Sphere& sphere) const {
  sphere.m_Center = Splat(0.0f);
  sphere.m_Radius = Extent();
}

bool Infinite::IntersectsSphere(const Matrix44&, const SphereShape&) const { return true; }
bool Infinite::IntersectsBounds(const Matrix44&, const Bounds&) const { return true; }
bool Infinite::ContainsPoint(const Matrix44&, const Vector3&) const { return true; }
f32 Infinite::GetVolume() const { return Extent(); }
void Infinite::SetFromPoints(const Vector3*, u32) {}

void Infinite::Read(StreamReader& reader, u32 word) {
  ReadBase(reader, word);
  // There is no shape to load, but the word is still read to keep the stream position in step.
  reader.ReadU32(nullptr);
}

void Infinite::Destroy(u32 flags) { DestroyPooled(this, flags); }

// ============================== pool entry points ==============================

void* SlotPool::AllocateOOBox() { return OOBox::Pool().pool.Allocate(); }

// Returns raw storage for the caller to construct an OOBox in. The variant above takes no lock, so
// its caller must already have the pool to itself.
void* SlotPool::AllocateOOBoxLocked() {
  BoundingVolumePool& p = OOBox::Pool();
  p.lock.Enter();
  void* slot = p.pool.Allocate();
  p.lock.Leave();
  return slot;
}

// The slot comes from Infinite's pool, so it is raw storage of sizeof(Infinite) bytes, taken
// without locking.
void* SlotPool::Allocate16() { return Infinite::Pool().pool.Allocate(); }

// The flag picks the pool, and with it the slot size. The block must be freed to that same pool,
// and the caller provides the locking.
void* SlotPool::AllocateSphere(bool spot) { return (spot ? Spot::Pool() : Sphere::Pool()).pool.Allocate(); }
