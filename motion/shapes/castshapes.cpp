/*
 * Checks the query shapes of casts and derives the axis-aligned boxes they carry. The swept
 * queries share one test of direction and length, to which each adds tests of its own values. The
 * box is stored, and IsValid asks only that it is finite, not that it fits the shape, so
 * UpdateBounds has to run again after the centre, size or orientation changes.
 */
#include "motion/shapes/castshapes.h"

#include <cmath>

namespace Motion {

namespace {

constexpr f32 kCastShapeTolerance = 0.0001f;

bool AllFinite(const f32* values, u32 count) {
  for (u32 i = 0; i < count; ++i)
    if (!std::isfinite(values[i])) return false;
  return true;
}

// Finite, with a squared length within the tolerance of 1.
bool IsUnit(const f32* v) {
  if (!AllFinite(v, 3)) return false;
  return std::fabs(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] - 1.0f) <= kCastShapeTolerance;
}

bool BoundsFinite(const CastBounds& bounds) { return AllFinite(bounds.lower, 3) && AllFinite(bounds.upper, 3); }

// Above 0 is false for NaN, and infinity is refused by the finite test.
bool Positive(f32 value) { return std::isfinite(value) && value > 0.0f; }

}  // namespace

bool CastSweptShape::IsSweepValid() const { return IsUnit(direction) && Positive(length); }

void CastSphere::UpdateBounds() {
  for (u32 j = 0; j < 3; ++j) {
    bounds.lower[j] = centre[j] - radius;
    bounds.upper[j] = centre[j] + radius;
  }
}

void CastCapsule::UpdateBounds() {
  for (u32 j = 0; j < 3; ++j) {
    // The half height runs from the centre to the end of the core segment, without the cap. Half
    // height 2, radius 0.5 and an axis along y reach 2.5 in y and 0.5 in x and z.
    const f32 reach = std::fabs(axis[j]) * halfHeight + radius;
    bounds.lower[j] = centre[j] - reach;
    bounds.upper[j] = centre[j] + reach;
  }
}

void CastBox::UpdateBounds() {
  for (u32 j = 0; j < 3; ++j) {
    f32 reach = 0.0f;
    // Row i is the box's own axis i, and the absolute values pick the farthest corner. Turned 45
    // degrees about z, a box of half extents 1 reaches 0.707 + 0.707 = 1.414 in x.
    for (u32 i = 0; i < 3; ++i) reach += std::fabs(rotation[i][j]) * halfExtents[i];
    bounds.lower[j] = centre[j] - reach;
    bounds.upper[j] = centre[j] + reach;
  }
}

bool CastRay::IsValid() const { return IsSweepValid() && AllFinite(origin, 3); }

bool CastSphere::IsValid() const {
  return IsSweepValid() && Positive(radius) && AllFinite(centre, 3) && BoundsFinite(bounds);
}

bool CastCapsule::IsValid() const {
  return IsSweepValid() && AllFinite(centre, 3) && IsUnit(axis) && Positive(halfHeight) && Positive(radius) &&
         BoundsFinite(bounds);
}

bool CastBox::IsValid() const {
  if (!IsSweepValid() || !AllFinite(&centre.x, 3) || !BoundsFinite(bounds)) return false;
  for (u32 k = 0; k < 3; ++k)
    if (!Positive(halfExtents[k]) || !IsUnit(&rotation[k].x)) return false;
  // Refuses a mirrored box, whose row 0 points the opposite way, and rows 1 and 2 clearly out of
  // square, whose product falls short of the unit row 0.
  const Vector4& a = rotation[1];
  const Vector4& b = rotation[2];
  const f32 cross[3] = {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  for (u32 k = 0; k < 3; ++k)
    if (std::fabs(rotation[0][k] - cross[k]) > kCastShapeTolerance) return false;
  return true;
}

CastPrimitive::CastPrimitive()
    : CastShape(CastCode::kPrimitive),
      sphere(SphereShape::kForReading),
      box(BoxShape::kForReading),
      capsule(CapsuleShape::kForReading),
      transform{} {
  transform.SetIdentity();
}

// The default constructor builds the embedded shapes first, since the assignment only fills in
// their dimensions.
CastPrimitive::CastPrimitive(const CastPrimitive& other) : CastPrimitive() { *this = other; }

CastPrimitive& CastPrimitive::operator=(const CastPrimitive& other) {
  if (this == &other) return *this;
  selector = other.selector;
  sphere.radius = other.sphere.radius;
  for (u32 k = 0; k < 3; ++k) box.halfExtents[k] = other.box.halfExtents[k];
  capsule.halfHeight = other.capsule.halfHeight;
  capsule.radius = other.capsule.radius;
  transform = other.transform;
  bounds = other.bounds;
  return *this;
}

// All three shapes are tested whatever the selector, so a NaN in an unselected one refuses the
// query.
bool CastPrimitive::IsValid() const {
  if (!std::isfinite(sphere.radius) || !AllFinite(box.halfExtents, 3) || !std::isfinite(capsule.halfHeight) ||
      !std::isfinite(capsule.radius) || !BoundsFinite(bounds))
    return false;
  for (u32 k = 0; k < 3; ++k)
    if (!AllFinite(&transform.rotation.Row(k).x, 3)) return false;
  return AllFinite(&transform.translation.x, 3);
}

const ConvexShape& CastPrimitive::Selected() const {
  if (selector == kBox) return box;
  if (selector == kCapsule) return capsule;
  return sphere;
}

}  // namespace Motion
