// The query shapes of registered casts: what a cast moves through, or places in, a
// world. Every class starts with its virtual table and its cast code (equal to the
// handle kind of its cast: 1 ray, 2 sphere, 3 capsule, 4 box, 5 general convex). The
// ray, sphere, capsule and box are swept: a unit direction and a length, the sweep
// covering direction x length. The general convex query is placed, not swept, and
// carries one of three embedded primitive shapes of its own.
//
// These are not the shapes of bodies: copying a query copies a query.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/allocator.h"
#include "motion/runtime/math.h"
#include "motion/shapes/primitives.h"

namespace Motion {

namespace CastCode {
inline constexpr u32 kRay = 1;
inline constexpr u32 kSphere = 2;
inline constexpr u32 kCapsule = 3;
inline constexpr u32 kBox = 4;
inline constexpr u32 kPrimitive = 5;
}  // namespace CastCode

class CastShape : public LibraryObject {
 public:
  virtual ~CastShape() = default;
  // Every value finite and the class's own conditions (below). The cast steps do not
  // call it; a caller checks its query before registering it.
  virtual bool IsValid() const = 0;
  // Whether the code is this class's cast code.
  virtual bool IsKind(u32 code) const = 0;

  u32 code;

 protected:
  explicit CastShape(u32 castCode) : code(castCode) {}
  CastShape(const CastShape&) = default;
  CastShape& operator=(const CastShape&) = default;
};

// A query moved along a unit direction over a length. Valid: |d.d - 1| <= 0.0001 and a
// length above 0.
class CastSweptShape : public CastShape {
 public:
  f32 direction[3] = {1.0f, 0.0f, 0.0f};
  f32 length = 0.0f;

 protected:
  using CastShape::CastShape;
  bool IsSweepValid() const;
};

// The axis-aligned box of a sphere, capsule or box query at its start position.
struct CastBounds {
  f32 lower[3];
  f32 upper[3];
};

class CastRay final : public CastSweptShape {
 public:
  CastRay() : CastSweptShape(CastCode::kRay) {}
  bool IsValid() const override;
  bool IsKind(u32 castCode) const override { return castCode == CastCode::kRay; }

  f32 origin[3] = {};
};

class CastSphere final : public CastSweptShape {
 public:
  CastSphere() : CastSweptShape(CastCode::kSphere) {}
  // Also the radius above 0.
  bool IsValid() const override;
  bool IsKind(u32 castCode) const override { return castCode == CastCode::kSphere; }
  // The bounds from the centre and the radius.
  void UpdateBounds();

  f32 radius = 0.0f;
  f32 centre[3] = {};
  CastBounds bounds = {};
};

class CastCapsule final : public CastSweptShape {
 public:
  CastCapsule() : CastSweptShape(CastCode::kCapsule) {}
  // Also the axis a unit vector within 0.0001, the half height and the radius above 0.
  bool IsValid() const override;
  bool IsKind(u32 castCode) const override { return castCode == CastCode::kCapsule; }
  // The bounds from the centre, the axis, the half height and the radius.
  void UpdateBounds();

  f32 centre[3] = {};
  f32 axis[3] = {0.0f, 1.0f, 0.0f};
  f32 halfHeight = 0.0f;
  f32 radius = 0.0f;
  CastBounds bounds = {};
};

class CastBox final : public CastSweptShape {
 public:
  CastBox() : CastSweptShape(CastCode::kBox) {}
  // Also the half extents above 0, the rotation rows unit vectors within 0.0001 and
  // row 0 equal to row 1 x row 2 within 0.0001 in each component.
  bool IsValid() const override;
  bool IsKind(u32 castCode) const override { return castCode == CastCode::kBox; }
  // The bounds from the centre, the rotation and the half extents.
  void UpdateBounds();

  Vector4 rotation[3] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  Vector4 centre = {0, 0, 0, 0};
  f32 halfExtents[3] = {};
  CastBounds bounds = {};
};

// A sphere, box or capsule placed at a world transform. The three embedded shapes are
// complete convex shapes without material; a copy builds its own and takes only their
// dimensions.
class CastPrimitive final : public CastShape {
 public:
  static constexpr u32 kSphere = 1;
  static constexpr u32 kBox = 2;
  static constexpr u32 kCapsule = 3;

  CastPrimitive();
  CastPrimitive(const CastPrimitive& other);
  CastPrimitive& operator=(const CastPrimitive& other);
  // Every value finite (the query has no direction or length to check).
  bool IsValid() const override;
  bool IsKind(u32 castCode) const override { return castCode == CastCode::kPrimitive; }
  // The embedded shape the selector names; any value but 2 and 3 names the sphere.
  const ConvexShape& Selected() const;

  u32 selector = kSphere;
  SphereShape sphere;
  BoxShape box;
  CapsuleShape capsule;
  Transform transform;
  CastBounds bounds = {};
};

}  // namespace Motion
