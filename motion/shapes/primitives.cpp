/*
 * Implements the sphere, box and capsule, each centred on its local origin: bounds, ray queries,
 * reading, cloning, support points, containment and mass data. Ray queries arrive in local space;
 * sphere and capsule first shorten rays from far away, then solve for where the ray goes in and,
 * for two-sided queries, where it comes out. RayCast empties the list and appends entry before
 * exit, while RayTest answers yes or no. Scalar and SIMD variants follow the same rules and must
 * change together. Objects live in fixed-size pool blocks taken and returned under a lock.
 */
#include "motion/shapes/primitives.h"

#include <cmath>
#include <new>

#include "motion/runtime/blockpool.h"
#include "motion/runtime/chunkreader.h"
#include "motion/shapes/material.h"

namespace Motion {

namespace {

constexpr f32 kPi = 3.14159265358979323846f;
// Indices into g_BlockPools and g_BlockPoolLocks. The lock number is two below the pool number for
// all three shapes, and the two must be passed as a pair.
constexpr u32 kSpherePool = 13;
constexpr u32 kSphereLock = 11;
constexpr u32 kBoxPool = 14;
constexpr u32 kBoxLock = 12;
constexpr u32 kCapsulePool = 15;
constexpr u32 kCapsuleLock = 13;
// Adding members beyond the block size stops the build here, where it would otherwise overrun a
// neighbouring block.
static_assert(sizeof(SphereShape) <= kBlockPoolObjectSizes[kSpherePool], "a sphere fits its pool");
static_assert(sizeof(BoxShape) <= kBlockPoolObjectSizes[kBoxPool], "a box fits its pool");
static_assert(sizeof(CapsuleShape) <= kBlockPoolObjectSizes[kCapsulePool], "a capsule fits its pool");

// The lock covers just the pool access; the constructor runs after it has been released.
void* TakeShapeStorage(u32 pool, u32 lock) {
  g_BlockPoolLocks[lock]->Enter();
  void* storage = g_BlockPools[pool]->Take();
  g_BlockPoolLocks[lock]->Leave();
  return storage;
}

void GiveShapeStorage(u32 pool, u32 lock, void* storage) {
  // A null pointer returns before the lock is touched.
  if (!storage) return;
  g_BlockPoolLocks[lock]->Enter();
  g_BlockPools[pool]->GiveBack(storage);
  g_BlockPoolLocks[lock]->Leave();
}

// Four-lane helpers: the x, y, z dot product in every lane, and the w lane cleared.
__m128 Dot3All(__m128 a, __m128 b) {
  const __m128 m = _mm_and_ps(_mm_mul_ps(a, b), g_XyzMask.Load());
  // Adds neighbouring lanes, then the two halves. Products (1, 4, 9, 0) become (5, 5, 9, 9) and
  // then 14 in all four lanes.
  const __m128 s = _mm_add_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_add_ps(s, _mm_shuffle_ps(s, s, _MM_SHUFFLE(1, 0, 3, 2)));
}

__m128 MaskXyz(__m128 v) { return _mm_and_ps(v, g_XyzMask.Load()); }

f32 Dot3(const f32* a, const f32* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void SetPoint(Vector4* out, f32 x, f32 y, f32 z) {
  out->x = x;
  out->y = y;
  out->z = z;
  out->w = 0.0f;
}

void SetDiagonal(Matrix33* m, f32 xx, f32 yy, f32 zz) {
  m->r0.Store(_mm_setr_ps(xx, 0.0f, 0.0f, 0.0f));
  m->r1.Store(_mm_setr_ps(0.0f, yy, 0.0f, 0.0f));
  m->r2.Store(_mm_setr_ps(0.0f, 0.0f, zz, 0.0f));
}

// The query's local ray, moved near the shape when its origin lies farther than ten
// diameters: the piece within one diameter of the point closest to the centre. offset
// is added to every distance found on the clipped ray.
struct ClippedRay {
  f32 origin[3];
  f32 direction[3];
  f32 length;
  f32 offset;
};

// Far from the shape, the squared origin distance is so large that the radius would be lost in
// float rounding. With diameter 2, an origin at x = 100 and direction -x, s is 100 and the kept
// piece runs from 98 to 102; a unit sphere is then hit at 1 on the clipped ray, which offset turns
// back into 99. The direction must have unit length.
ClippedRay ClipFarRay(const LocalRay& ray, f32 diameter) {
  ClippedRay out;
  for (u32 i = 0; i < 3; ++i) {
    out.origin[i] = ray.origin[i];
    out.direction[i] = ray.direction[i];
  }
  out.length = ray.length;
  out.offset = 0.0f;
  const f32 far = 10.0f * diameter;
  if (Dot3(ray.origin, ray.origin) >= far * far) {
    // Distance along the ray to the point closest to the centre; negative when the shape lies
    // behind the origin.
    const f32 s = -Dot3(ray.direction, ray.origin);
    const f32 t0 = s - diameter > 0.0f ? s - diameter : 0.0f;
    const f32 t1 = s + diameter < ray.length ? s + diameter : ray.length;
    for (u32 i = 0; i < 3; ++i) out.origin[i] = ray.origin[i] + ray.direction[i] * t0;
    // Becomes negative when the ray ends before the kept piece or points away from the shape. In
    // the example above a ray of length 50 gives -48, and the callers treat that as a miss.
    out.length = t1 - t0;
    out.offset = t0;
  }
  return out;
}

// Appends a hit; false when the list could not grow.
bool AppendHit(RayHitList& hits, const RayHit& hit) { return hits.Append(hit); }

// Closest distance squared between the segments p0 + s u (s in [0, 1]) and q0 + t v
// (t in [0, 1]), both parameters clamped.
f32 SegmentDistanceSquared(const f32 p0[3], const f32 u[3], const f32 q0[3], const f32 v[3]) {
  f32 w[3];
  for (u32 i = 0; i < 3; ++i) w[i] = p0[i] - q0[i];
  const f32 a = Dot3(u, u);
  const f32 b = Dot3(u, v);
  const f32 c = Dot3(v, v);
  const f32 d = Dot3(u, w);
  const f32 e = Dot3(v, w);
  // Equals a * c times the squared sine of the angle between the segments, so it approaches zero
  // as they become parallel.
  const f32 denominator = a * c - b * b;
  f32 s = 0.0f;
  f32 t = 0.0f;
  auto clamp01 = [](f32 x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); };
  // A segment of almost no length is treated as a point, which avoids dividing by its squared
  // length. This happens for a ray of length zero or a capsule whose halfHeight is 0.
  if (a <= 1e-12f && c <= 1e-12f) {
    s = t = 0.0f;
  } else if (a <= 1e-12f) {
    t = clamp01(e / c);
  } else if (c <= 1e-12f) {
    s = clamp01(-d / a);
  } else {
    // The threshold scales with a * c, so it depends on the angle and not on the lengths. Parallel
    // segments start from s = 0 and let t, with its clamping, find the closest pair.
    s = denominator > 1e-12f * a * c ? clamp01((b * e - c * d) / denominator) : 0.0f;
    t = (b * s + e) / c;
    if (t < 0.0f) {
      t = 0.0f;
      s = clamp01(-d / a);
    } else if (t > 1.0f) {
      t = 1.0f;
      s = clamp01((b - d) / a);
    }
  }
  f32 distance = 0.0f;
  for (u32 i = 0; i < 3; ++i) {
    const f32 delta = w[i] + u[i] * s - v[i] * t;
    distance += delta * delta;
  }
  return distance;
}

}  // namespace

// Row i of the rotation is the shape's local axis i in world space. The absolute values add up how
// far each half extent reaches along world axis j, which gives the tightest box for a rotated box.
// A unit cube of half extents 1 turned 45 degrees about z reaches 1.414 on x and y and 1 on z.
void TransformLocalBox(const Transform& transform, const f32 centre[3], const f32 halfExtents[3], Aabb* box) {
  const Matrix33& r = transform.rotation;
  for (u32 j = 0; j < 3; ++j) {
    const f32 c = centre[0] * r.At(0, j) + centre[1] * r.At(1, j) + centre[2] * r.At(2, j) + transform.translation[j];
    const f32 e = std::fabs(r.At(0, j)) * halfExtents[0] + std::fabs(r.At(1, j)) * halfExtents[1] +
                  std::fabs(r.At(2, j)) * halfExtents[2];
    box->min[j] = c - e;
    box->max[j] = c + e;
  }
}

// ---- Sphere ----

SphereShape::SphereShape(f32 r) : ConvexShape(ShapeKind::kSphere, true), radius(r) {}
// Holds radius 0 until Read gives it a value.
SphereShape::SphereShape(ForReadingTag) : ConvexShape(ShapeKind::kSphere, false), radius(0.0f) {}
// Because it is noexcept, a null result makes the new expression yield null without running the
// constructor. The null tests in the Clone methods depend on this.
void* SphereShape::operator new(std::size_t) noexcept { return TakeShapeStorage(kSpherePool, kSphereLock); }
void SphereShape::operator delete(void* storage) noexcept { GiveShapeStorage(kSpherePool, kSphereLock, storage); }

// Rotation is ignored, as it does not change a sphere about its own centre.
void SphereShape::ComputeAabb(const Transform& transform, Aabb* box) const {
  for (u32 j = 0; j < 3; ++j) {
    box->min[j] = transform.translation[j] - radius;
    box->max[j] = transform.translation[j] + radius;
  }
}

// Solves t * t + 2 * b * t + (oo - rr) = 0 for a unit direction. With radius 1, origin (-3, 0, 0)
// and direction +x, b is -3 and disc is 1, so the ray enters at 2 and leaves at 4.
bool SphereShape::RayCast(const RayQuery& query, RayHitList& hits) const {
  hits.count = 0;
  const ClippedRay ray = ClipFarRay(query.ray, 2.0f * radius);
  const bool twoSided = (query.flags & RayQuery::kTwoSided) != 0;
  const f32 oo = Dot3(ray.origin, ray.origin);
  const f32 rr = radius * radius;
  // An origin exactly on the surface counts as outside, so a ray heading inwards from there
  // reports an entry at distance 0.
  const bool inside = oo < rr;
  if (inside && !twoSided) return false;
  const f32 b = Dot3(ray.origin, ray.direction);
  // An outside origin that is moving away from the centre cannot meet the sphere.
  if (!inside && b > 0.0f) return false;
  const f32 disc = b * b - oo + rr;
  if (disc < 0.0f) return false;
  const f32 root = std::sqrt(disc);
  const f32 entry = -b - root;
  if (entry > ray.length) return false;
  auto append = [&](f32 t) {
    f32 point[3];
    f32 normal[3];
    for (u32 i = 0; i < 3; ++i) {
      point[i] = ray.origin[i] + ray.direction[i] * t;
      normal[i] = point[i] / radius;
    }
    RayHit hit;
    // The offset restores the distance along the caller's ray; point and normal need no
    // correction, since the clipped ray lies on the same line.
    FillHit(&hit, t + ray.offset, point, normal);
    AppendHit(hits, hit);
  };
  // From inside, the entry lies behind the origin and is negative, which leaves the exit alone.
  if (entry >= 0.0f) append(entry);
  if (twoSided) {
    const f32 exit = root - b;
    if (exit <= ray.length) append(exit);
  }
  return hits.count != 0;
}

// Repeats RayCast's decisions without building hits, so a change to one must be made in the other.
bool SphereShape::RayTest(const RayQuery& query) const {
  const ClippedRay ray = ClipFarRay(query.ray, 2.0f * radius);
  const bool twoSided = (query.flags & RayQuery::kTwoSided) != 0;
  const f32 oo = Dot3(ray.origin, ray.origin);
  const f32 rr = radius * radius;
  const bool inside = oo < rr;
  if (inside && !twoSided) return false;
  const f32 b = Dot3(ray.origin, ray.direction);
  if (!inside && b > 0.0f) return false;
  const f32 disc = b * b - oo + rr;
  if (disc < 0.0f) return false;
  const f32 root = std::sqrt(disc);
  if (-b - root > ray.length) return false;
  // From outside, an entry within the length is already a hit. From inside, the ray must be long
  // enough to reach the exit.
  if (!inside) return true;
  return root - b <= ray.length;
}

// The base part is read first. Without its chunk the radius becomes 1, whereas the box and capsule
// keep the sizes they already have.
bool SphereShape::Read(ChunkReader& reader) {
  ReadBase(reader);
  radius = reader.FindChunk(0x1203, 4, 3, true) ? reader.ReadF32() : 1.0f;
  return reader.failed == 0;
}

// The constructor sets the size and CopyBaseTo carries over the base's state. Returns null when
// the pool yields no storage.
Shape* SphereShape::Clone() const {
  auto* clone = new SphereShape(radius);
  if (!clone) return nullptr;
  CopyBaseTo(clone);
  return clone;
}

void SphereShape::SupportSimd(const Vector4& direction, Vector4* point) const {
  const __m128 d = MaskXyz(direction.Load());
  const __m128 lengthSquared = Dot3All(d, d);
  // The length is the same in all lanes, so this mask is all ones or all zeros. A zero direction
  // makes the division below produce NaN, which the mask discards in favour of the point (radius,
  // 0, 0).
  const __m128 zero = _mm_cmpeq_ps(lengthSquared, _mm_setzero_ps());
  const __m128 scaled = _mm_div_ps(_mm_mul_ps(d, _mm_set1_ps(radius)), _mm_sqrt_ps(lengthSquared));
  const __m128 fallback = _mm_setr_ps(radius, 0.0f, 0.0f, 0.0f);
  point->Store(MaskXyz(_mm_or_ps(_mm_and_ps(zero, fallback), _mm_andnot_ps(zero, scaled))));
}

void SphereShape::Support(const Vector4& direction, Vector4* point) const {
  const f32 length = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
  if (length == 0.0f) {
    SetPoint(point, radius, 0.0f, 0.0f);
    return;
  }
  const f32 s = radius / length;
  SetPoint(point, direction.x * s, direction.y * s, direction.z * s);
}

// Points on the surface count as contained, as in the scalar version. Dot3All drops w, so its
// content does not matter.
bool SphereShape::ContainsSimd(const Vector4& point) const {
  const __m128 p = point.Load();
  return _mm_comile_ss(Dot3All(p, p), _mm_set_ss(radius * radius)) != 0;
}

bool SphereShape::Contains(const Vector4& point) const {
  return point.x * point.x + point.y * point.y + point.z * point.z <= radius * radius;
}

f32 SphereShape::GetVolume() const { return 4.0f * kPi / 3.0f * radius * radius * radius; }
void SphereShape::GetCenter(Vector4* center) const { center->SetZero(); }

// Two fifths of mass times radius squared, with the volume as mass, that is, at density 1. Radius
// 1 gives a volume of 4.18879 and 1.67552 on the diagonal.
void SphereShape::GetUnitInertia(Matrix33* inertia) const {
  const f32 i = 0.4f * GetVolume() * radius * radius;
  SetDiagonal(inertia, i, i, i);
}

f32 SphereShape::GetDiameter() const { return 2.0f * radius; }
f32 SphereShape::GetMaxDimension() const { return 2.0f * radius; }
void SphereShape::GetMaxDimensionSimd(Vector4* out) const { out->Splat(GetMaxDimension()); }

// ---- Box ----

BoxShape::BoxShape(f32 x, f32 y, f32 z) : ConvexShape(ShapeKind::kBox, true), halfExtents{x, y, z} {}
// These half extents remain in force if the stream has no size chunk.
BoxShape::BoxShape(ForReadingTag) : ConvexShape(ShapeKind::kBox, false), halfExtents{0.5f, 0.5f, 0.5f} {}
void* BoxShape::operator new(std::size_t) noexcept { return TakeShapeStorage(kBoxPool, kBoxLock); }
void BoxShape::operator delete(void* storage) noexcept { GiveShapeStorage(kBoxPool, kBoxLock, storage); }

void BoxShape::ComputeAabb(const Transform& transform, Aabb* box) const {
  const f32 centre[3] = {0.0f, 0.0f, 0.0f};
  TransformLocalBox(transform, centre, halfExtents, box);
}

namespace {

// The slab test of a box ray: the entry and (two-sided) exit hits it records.
struct BoxRayResult {
  u32 count = 0;
  f32 distance[2];
  f32 normal[2][3];
};

// Intersects the ray's intervals between the three pairs of faces: tIn is the latest entry and
// tOut the earliest exit. With half extents 1, origin (-3, 0, 0), direction +x and length 10, x
// gives 2 to 4 and the other axes are parallel. The entry normal is (-1, 0, 0) and, for a
// two-sided query, the exit normal (1, 0, 0).
BoxRayResult CastBoxRay(const f32 h[3], const RayQuery& query) {
  BoxRayResult result;
  const LocalRay& ray = query.ray;
  const bool twoSided = (query.flags & RayQuery::kTwoSided) != 0;
  const f32* o = ray.origin;
  const f32* d = ray.direction;
  const f32 length = ray.length;
  bool inside = true;
  // Strict comparison: an origin on a face is not inside.
  for (u32 i = 0; i < 3; ++i) inside = inside && std::fabs(o[i]) < h[i];
  if (inside && !twoSided) return result;
  const f32 maxExtent = h[0] > h[1] ? (h[0] > h[2] ? h[0] : h[2]) : (h[1] > h[2] ? h[1] : h[2]);
  // One tolerance, scaled by the largest half extent, serves for near-zero direction components
  // and for comparing distances along the ray.
  const f32 tol = 2e-5f * maxExtent;
  bool parallel[3];
  f32 entry[3];
  f32 exit[3];
  f32 tIn = 0.0f;
  f32 tOut = length;
  bool allParallel = true;
  for (u32 i = 0; i < 3; ++i) {
    // A ray parallel to a pair of faces stays between them or outside them for its whole length.
    // Lying exactly in a face counts as outside.
    parallel[i] = std::fabs(d[i]) <= tol;
    if (parallel[i]) {
      if (o[i] <= -h[i] || o[i] >= h[i]) return result;
      continue;
    }
    allParallel = false;
    const f32 divisor = d[i] + 1e-15f * tol;
    const f32 a = (-h[i] - o[i]) / divisor;
    const f32 b = (h[i] - o[i]) / divisor;
    entry[i] = a < b ? a : b;
    exit[i] = a < b ? b : a;
    // Clamping to the ray's range is what lets the flags below recognise a ray that starts or ends
    // within the box.
    if (entry[i] < 0.0f) entry[i] = 0.0f;
    if (exit[i] > length) exit[i] = length;
    if (entry[i] > tIn) tIn = entry[i];
    if (exit[i] < tOut) tOut = exit[i];
  }
  // The intervals do not overlap, so the ray passes the box by. A direction parallel on all axes
  // skips this test, and both flags below then stay true, so it records nothing.
  if (tOut < tIn && !allParallel) return result;
  bool startsInside = true;
  bool endsInside = true;
  for (u32 i = 0; i < 3; ++i) {
    if (parallel[i]) continue;
    // All entries near zero mean that the ray begins within the box or on its boundary, so there
    // is no entry to record.
    startsInside = startsInside && entry[i] < tol;
    // Exits clamped to the full length mean that the ray ends before it leaves.
    endsInside = endsInside && std::fabs(exit[i] - length) <= tol;
  }
  auto record = [&](f32 t, const f32* axisT, f32 side) {
    f32 n[3] = {0.0f, 0.0f, 0.0f};
    for (u32 i = 0; i < 3; ++i) {
      // Several axes can meet t together at an edge or corner, and then they share the normal.
      // Entering through an edge with a direction positive on x and y gives (-0.7071, -0.7071, 0).
      if (parallel[i] || std::fabs(axisT[i] - t) > tol) continue;
      // Entering on axis i crosses the face that looks against the ray; leaving, the one along it.
      n[i] = (d[i] > 0.0f ? -1.0f : 1.0f) * side;
    }
    const f32 norm = std::sqrt(Dot3(n, n));
    // The two arrays have room for two records, matching the two calls below.
    const u32 k = result.count++;
    result.distance[k] = t;
    for (u32 i = 0; i < 3; ++i) result.normal[k][i] = norm > 0.0f ? n[i] / norm : 0.0f;
  };
  if (!startsInside) record(tIn, entry, 1.0f);
  if (twoSided && !endsInside) record(tOut, exit, -1.0f);
  return result;
}

}  // namespace

bool BoxShape::RayCast(const RayQuery& query, RayHitList& hits) const {
  hits.count = 0;
  const BoxRayResult result = CastBoxRay(halfExtents, query);
  for (u32 k = 0; k < result.count; ++k) {
    f32 point[3];
    // The box works on the caller's ray without clipping, so the distance needs no offset.
    for (u32 i = 0; i < 3; ++i) point[i] = query.ray.origin[i] + query.ray.direction[i] * result.distance[k];
    RayHit hit;
    FillHit(&hit, result.distance[k], point, result.normal[k]);
    AppendHit(hits, hit);
  }
  return hits.count != 0;
}

bool BoxShape::RayTest(const RayQuery& query) const { return CastBoxRay(halfExtents, query).count != 0; }

// A missing chunk leaves the half extents as they were; the result reports the reader's failure
// state, including that of the base part.
bool BoxShape::Read(ChunkReader& reader) {
  ReadBase(reader);
  if (reader.FindChunk(0x1204, 12, 3, true))
    for (f32& h : halfExtents) h = reader.ReadF32();
  return reader.failed == 0;
}

Shape* BoxShape::Clone() const {
  auto* clone = new BoxShape(halfExtents[0], halfExtents[1], halfExtents[2]);
  if (!clone) return nullptr;
  CopyBaseTo(clone);
  return clone;
}

// Sets the sign bit of each half extent whose direction component is negative. This needs half
// extents that are not negative, as the bit can be set but not cleared. A zero component, of
// either sign, selects the positive side, as in Support.
void BoxShape::SupportSimd(const Vector4& direction, Vector4* point) const {
  const __m128 h = _mm_setr_ps(halfExtents[0], halfExtents[1], halfExtents[2], 0.0f);
  const __m128 negative = _mm_cmplt_ps(direction.Load(), _mm_setzero_ps());
  point->Store(MaskXyz(_mm_or_ps(h, _mm_and_ps(negative, _mm_set1_ps(-0.0f)))));
}

void BoxShape::Support(const Vector4& direction, Vector4* point) const {
  SetPoint(point, direction.x >= 0.0f ? halfExtents[0] : -halfExtents[0],
           direction.y >= 0.0f ? halfExtents[1] : -halfExtents[1],
           direction.z >= 0.0f ? halfExtents[2] : -halfExtents[2]);
}

bool BoxShape::ContainsSimd(const Vector4& point) const {
  const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), point.Load());
  const __m128 h = _mm_setr_ps(halfExtents[0], halfExtents[1], halfExtents[2], 0.0f);
  // The low three mask bits are x, y and z; bit 3 is w, which is ignored.
  return (_mm_movemask_ps(_mm_cmple_ps(magnitude, h)) & 0x7) == 0x7;
}

bool BoxShape::Contains(const Vector4& point) const {
  return std::fabs(point.x) <= halfExtents[0] && std::fabs(point.y) <= halfExtents[1] &&
         std::fabs(point.z) <= halfExtents[2];
}

f32 BoxShape::GetVolume() const { return 8.0f * halfExtents[0] * halfExtents[1] * halfExtents[2]; }
void BoxShape::GetCenter(Vector4* center) const { center->SetZero(); }

// A third of the mass times the squared half extents of the two other axes, with the volume as
// mass. Half extents (1, 2, 3) give volume 48, a third of 16, and the diagonal 208, 160, 80.
void BoxShape::GetUnitInertia(Matrix33* inertia) const {
  const f32 third = GetVolume() / 3.0f;
  const f32 xx = halfExtents[0] * halfExtents[0];
  const f32 yy = halfExtents[1] * halfExtents[1];
  const f32 zz = halfExtents[2] * halfExtents[2];
  SetDiagonal(inertia, third * (yy + zz), third * (xx + zz), third * (xx + yy));
}

// The full space diagonal, whereas GetMaxDimension is the longest edge. Half extents (1, 2, 2)
// give 6 and 4.
f32 BoxShape::GetDiameter() const { return 2.0f * std::sqrt(Dot3(halfExtents, halfExtents)); }

f32 BoxShape::GetMaxDimension() const {
  const f32 m = halfExtents[0] > halfExtents[1] ? halfExtents[0] : halfExtents[1];
  return 2.0f * (m > halfExtents[2] ? m : halfExtents[2]);
}

void BoxShape::GetMaxDimensionSimd(Vector4* out) const { out->Splat(GetMaxDimension()); }

// ---- Capsule ----

CapsuleShape::CapsuleShape(f32 c, f32 r) : ConvexShape(ShapeKind::kCapsule, true), halfHeight(c), radius(r) {}
// Both sizes hold unless Read finds the size chunk.
CapsuleShape::CapsuleShape(ForReadingTag) : ConvexShape(ShapeKind::kCapsule, false), halfHeight(0.5f), radius(0.5f) {}
void* CapsuleShape::operator new(std::size_t) noexcept { return TakeShapeStorage(kCapsulePool, kCapsuleLock); }
void CapsuleShape::operator delete(void* storage) noexcept { GiveShapeStorage(kCapsulePool, kCapsuleLock, storage); }

// The core segment runs along local y, which is row 1 of the rotation. Its reach on a world axis
// plus the radius is the half size of the box. With halfHeight 2 and radius 1, lying along x, that
// is 3 on x and 1 on y and z.
void CapsuleShape::ComputeAabb(const Transform& transform, Aabb* box) const {
  for (u32 j = 0; j < 3; ++j) {
    const f32 e = std::fabs(transform.rotation.At(1, j)) * halfHeight + radius;
    box->min[j] = transform.translation[j] - e;
    box->max[j] = transform.translation[j] + e;
  }
}

// Fills out with up to two hits, entry before exit, and returns their number. With halfHeight 2,
// radius 1, origin (-3, 0, 0) and direction +x, the caps are missed and the side gives 2 and 4.
u32 CapsuleShape::Cast(const RayQuery& query, RayHit out[2]) const {
  const ClippedRay ray = ClipFarRay(query.ray, 2.0f * (halfHeight + radius));
  const bool twoSided = (query.flags & RayQuery::kTwoSided) != 0;
  const f32* o = ray.origin;
  const f32* d = ray.direction;
  const f32 rr = radius * radius;
  // Inside or on the surface: within radius of the core.
  const f32 coreY = o[1] > halfHeight ? halfHeight : (o[1] < -halfHeight ? -halfHeight : o[1]);
  const f32 originDistance = o[0] * o[0] + (o[1] - coreY) * (o[1] - coreY) + o[2] * o[2];
  if (originDistance <= rr && !twoSided) return 0;

  // Candidate boundary points: the smaller root of each part is where the ray goes in,
  // the larger where it comes out; each counts only on its own part of the surface.
  f32 entryT = 0.0f;
  f32 exitT = 0.0f;
  f32 entryNormal[3] = {};
  f32 exitNormal[3] = {};
  bool haveEntry = false;
  bool haveExit = false;
  auto offer = [&](f32 t, bool isEntry, const f32 n[3]) {
    // Drops points behind the origin or past the end, and everything when clipping has made the
    // length negative.
    if (t < 0.0f || t > ray.length) return;
    if (isEntry && (!haveEntry || t < entryT)) {
      haveEntry = true;
      entryT = t;
      for (u32 i = 0; i < 3; ++i) entryNormal[i] = n[i];
    } else if (!isEntry && (!haveExit || t > exitT)) {
      haveExit = true;
      exitT = t;
      for (u32 i = 0; i < 3; ++i) exitNormal[i] = n[i];
    }
  };
  auto cap = [&](f32 sign) {
    const f32 centreY = sign * halfHeight;
    const f32 oc[3] = {o[0], o[1] - centreY, o[2]};
    const f32 b = Dot3(oc, d);
    const f32 disc = b * b - (Dot3(oc, oc) - rr);
    if (disc < 0.0f) return;
    const f32 root = std::sqrt(disc);
    const f32 roots[2] = {-b - root, root - b};
    for (u32 k = 0; k < 2; ++k) {
      f32 p[3];
      for (u32 i = 0; i < 3; ++i) p[i] = o[i] + d[i] * roots[k];
      // Only the cap's own half of the sphere is surface.
      if (sign * p[1] < halfHeight) continue;
      const f32 n[3] = {p[0] / radius, (p[1] - centreY) / radius, p[2] / radius};
      offer(roots[k], k == 0, n);
    }
  };
  auto side = [&] {
    // The cylinder is solved in x and z alone. The direction's length in that plane is generally
    // below 1, so the roots are divided by a, unlike those of the caps.
    const f32 a = d[0] * d[0] + d[2] * d[2];
    const f32 tol = 1e-5f * GetMaxDimension();
    if (a < tol) return;  // along the axis: only the caps are met
    const f32 b = o[0] * d[0] + o[2] * d[2];
    const f32 c = o[0] * o[0] + o[2] * o[2] - rr;
    const f32 disc = b * b - a * c;
    if (disc < 0.0f) return;
    const f32 root = std::sqrt(disc);
    const f32 roots[2] = {(-b - root) / a, (-b + root) / a};
    for (u32 k = 0; k < 2; ++k) {
      const f32 t = roots[k];
      const f32 y = o[1] + d[1] * t;
      // The entry is given a little slack so that rounding at the seam between side and cap does
      // not lose it. If both parts offer a point there, offer keeps the smaller distance.
      if (std::fabs(y) >= halfHeight + (k == 0 ? tol : 0.0f)) continue;
      const f32 n[3] = {(o[0] + d[0] * t) / radius, 0.0f, (o[2] + d[2] * t) / radius};
      offer(t, k == 0, n);
    }
  };
  // Starts with the cap that faces the ray. The order decides ties alone, since offer replaces a
  // candidate just for a strictly better distance.
  const f32 firstCap = d[1] < 0.0f ? 1.0f : -1.0f;
  cap(firstCap);
  side();
  cap(-firstCap);

  u32 count = 0;
  auto emit = [&](f32 t, const f32 n[3]) {
    f32 p[3];
    for (u32 i = 0; i < 3; ++i) p[i] = o[i] + d[i] * t;
    FillHit(&out[count++], t + ray.offset, p, n);
  };
  // From inside or on the surface no entry is reported, even if one of the parts offered a
  // candidate.
  if (haveEntry && originDistance > rr) emit(entryT, entryNormal);
  if (twoSided && haveExit) emit(exitT, exitNormal);
  return count;
}

bool CapsuleShape::RayCast(const RayQuery& query, RayHitList& hits) const {
  hits.count = 0;
  RayHit found[2];
  const u32 count = Cast(query, found);
  for (u32 k = 0; k < count; ++k) AppendHit(hits, found[k]);
  return hits.count != 0;
}

// From outside, the ray piece touches the capsule exactly when its distance to the core segment is
// at most the radius, so no hit point has to be found.
bool CapsuleShape::RayTest(const RayQuery& query) const {
  const ClippedRay ray = ClipFarRay(query.ray, 2.0f * (halfHeight + radius));
  const f32* o = ray.origin;
  const f32 coreY = o[1] > halfHeight ? halfHeight : (o[1] < -halfHeight ? -halfHeight : o[1]);
  const f32 originDistance = o[0] * o[0] + (o[1] - coreY) * (o[1] - coreY) + o[2] * o[2];
  if (originDistance <= radius * radius) {
    // From inside only the exit counts, and only for a two-sided query.
    if ((query.flags & RayQuery::kTwoSided) == 0) return false;
    RayHit found[2];
    return Cast(query, found) != 0;
  }
  // A negative length from ClipFarRay would turn the span round and test points behind the origin.
  if (ray.length < 0.0f) return false;
  f32 span[3];
  for (u32 i = 0; i < 3; ++i) span[i] = ray.direction[i] * ray.length;
  const f32 coreStart[3] = {0.0f, -halfHeight, 0.0f};
  const f32 core[3] = {0.0f, 2.0f * halfHeight, 0.0f};
  return SegmentDistanceSquared(o, span, coreStart, core) <= radius * radius;
}

// The stream holds the radius before halfHeight, the reverse of the constructor's parameters.
bool CapsuleShape::Read(ChunkReader& reader) {
  ReadBase(reader);
  if (reader.FindChunk(0x1205, 8, 3, true)) {
    radius = reader.ReadF32();
    halfHeight = reader.ReadF32();
  }
  return reader.failed == 0;
}

Shape* CapsuleShape::Clone() const {
  auto* clone = new CapsuleShape(halfHeight, radius);
  if (!clone) return nullptr;
  CopyBaseTo(clone);
  return clone;
}

// The support of a sphere at the origin, shifted to the core end that lies in the direction. A
// direction with y = 0 takes the upper end; the lower one would be just as far. A zero direction
// gives (radius, halfHeight, 0).
void CapsuleShape::SupportSimd(const Vector4& direction, Vector4* point) const {
  const __m128 d = MaskXyz(direction.Load());
  const __m128 lengthSquared = Dot3All(d, d);
  const __m128 zero = _mm_cmpeq_ps(lengthSquared, _mm_setzero_ps());
  const __m128 scaled = _mm_div_ps(_mm_mul_ps(d, _mm_set1_ps(radius)), _mm_sqrt_ps(lengthSquared));
  const __m128 round = _mm_or_ps(_mm_and_ps(zero, _mm_setr_ps(radius, 0.0f, 0.0f, 0.0f)), _mm_andnot_ps(zero, scaled));
  const f32 core = direction.y >= 0.0f ? halfHeight : -halfHeight;
  point->Store(MaskXyz(_mm_add_ps(round, _mm_setr_ps(0.0f, core, 0.0f, 0.0f))));
}

void CapsuleShape::Support(const Vector4& direction, Vector4* point) const {
  const f32 core = direction.y >= 0.0f ? halfHeight : -halfHeight;
  const f32 length = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
  if (length == 0.0f) {
    SetPoint(point, radius, core, 0.0f);
    return;
  }
  const f32 s = radius / length;
  SetPoint(point, direction.x * s, direction.y * s + core, direction.z * s);
}

bool CapsuleShape::ContainsSimd(const Vector4& point) const {
  const __m128 p = point.Load();
  // The absolute height less halfHeight, held at zero between the core's ends. With halfHeight 2,
  // a height of 2.5 leaves 0.5 and a height of 1 leaves 0.
  const __m128 beyond = _mm_max_ss(
      _mm_sub_ss(_mm_andnot_ps(_mm_set1_ps(-0.0f), _mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 1, 1, 1))),
                 _mm_set_ss(halfHeight)),
      _mm_setzero_ps());
  // x and z as they are, y replaced by the distance beyond the core's end.
  const __m128 q = _mm_setr_ps(point.x, _mm_cvtss_f32(beyond), point.z, 0.0f);
  return _mm_comile_ss(Dot3All(q, q), _mm_set_ss(radius * radius)) != 0;
}

bool CapsuleShape::Contains(const Vector4& point) const {
  f32 beyond = std::fabs(point.y) - halfHeight;
  if (beyond < 0.0f) beyond = 0.0f;
  return beyond * beyond + point.x * point.x + point.z * point.z <= radius * radius;
}

// A cylinder of height 2 * halfHeight plus the two caps, which together make one full sphere.
f32 CapsuleShape::GetVolume() const {
  return 2.0f * kPi * radius * radius * halfHeight + 4.0f * kPi / 3.0f * radius * radius * radius;
}

void CapsuleShape::GetCenter(Vector4* center) const { center->SetZero(); }

void CapsuleShape::GetUnitInertia(Matrix33* inertia) const {
  const f32 volume = GetVolume();
  const f32 l = 2.0f * halfHeight;
  const f32 r = radius;
  // Cylinder and sphere volumes stand in the ratio 3 * l to 4 * r, which divides the mass between
  // them. With l = 2 and r = 1 the cylinder gets 6 tenths and the caps 4.
  const f32 split = 3.0f * l + 4.0f * r;
  const f32 cylinder = volume * 3.0f * l / split;
  const f32 spheres = volume * 4.0f * r / split;
  // Across the axis, the caps' share includes their shift from the centre, which brings in the
  // terms with l. Local z behaves like x by symmetry, so the same value is stored for both.
  const f32 xx = spheres * (0.4f * r * r + 0.25f * l * l + 0.375f * l * r) + cylinder * (l * l / 12.0f + 0.25f * r * r);
  const f32 yy = (0.4f * spheres + 0.5f * cylinder) * r * r;
  SetDiagonal(inertia, xx, yy, xx);
}

// The longest extent runs along the axis through both caps, so diameter and largest dimension are
// equal.
f32 CapsuleShape::GetDiameter() const { return 2.0f * (halfHeight + radius); }
f32 CapsuleShape::GetMaxDimension() const { return 2.0f * (halfHeight + radius); }
void CapsuleShape::GetMaxDimensionSimd(Vector4* out) const { out->Splat(GetMaxDimension()); }

}  // namespace Motion
