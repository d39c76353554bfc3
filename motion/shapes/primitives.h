// The three primitive convex shapes, centred on their origin: the sphere (radius), the
// box (half extents) and the capsule (the points within radius of the core segment that
// runs along y from -halfHeight to +halfHeight). Each lives in its own block pool (13,
// 14, 15) taken and given back under that pool's lock.
#pragma once

#include <cstddef>

#include "motion/shapes/shape.h"

namespace Motion {

// Marks the constructor of a shape built to be read from a stream (no material).
enum ForReadingTag { kForReading };

class SphereShape final : public ConvexShape {
 public:
  static constexpr ForReadingTag kForReading = Motion::kForReading;
  // With the default material.
  explicit SphereShape(f32 radius);
  // Radius 0, no material.
  explicit SphereShape(ForReadingTag);
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* storage) noexcept;

  void ComputeAabb(const Transform& transform, Aabb* box) const override;
  bool RayCast(const RayQuery& query, RayHitList& hits) const override;
  bool RayTest(const RayQuery& query) const override;
  // The base chunks, then 0x1203 (required, f32 radius; 1.0 without it).
  bool Read(ChunkReader& reader) override;
  Shape* Clone() const override;
  void SupportSimd(const Vector4& direction, Vector4* point) const override;
  void Support(const Vector4& direction, Vector4* point) const override;
  bool ContainsSimd(const Vector4& point) const override;
  bool Contains(const Vector4& point) const override;
  f32 GetVolume() const override;
  void GetCenter(Vector4* center) const override;
  void GetUnitInertia(Matrix33* inertia) const override;
  f32 GetDiameter() const override;
  f32 GetMaxDimension() const override;
  void GetMaxDimensionSimd(Vector4* out) const override;

  f32 radius;
};

class BoxShape final : public ConvexShape {
 public:
  static constexpr ForReadingTag kForReading = Motion::kForReading;
  BoxShape(f32 halfX, f32 halfY, f32 halfZ);
  // Half extents 0.5, no material.
  explicit BoxShape(ForReadingTag);
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* storage) noexcept;

  void ComputeAabb(const Transform& transform, Aabb* box) const override;
  bool RayCast(const RayQuery& query, RayHitList& hits) const override;
  bool RayTest(const RayQuery& query) const override;
  // The base chunks, then 0x1204 (required, three f32 half extents).
  bool Read(ChunkReader& reader) override;
  Shape* Clone() const override;
  void SupportSimd(const Vector4& direction, Vector4* point) const override;
  void Support(const Vector4& direction, Vector4* point) const override;
  bool ContainsSimd(const Vector4& point) const override;
  bool Contains(const Vector4& point) const override;
  f32 GetVolume() const override;
  void GetCenter(Vector4* center) const override;
  void GetUnitInertia(Matrix33* inertia) const override;
  f32 GetDiameter() const override;
  f32 GetMaxDimension() const override;
  void GetMaxDimensionSimd(Vector4* out) const override;

  f32 halfExtents[3];
};

class CapsuleShape final : public ConvexShape {
 public:
  static constexpr ForReadingTag kForReading = Motion::kForReading;
  CapsuleShape(f32 halfHeight, f32 radius);
  // Half height 0.5, radius 0.5, no material.
  explicit CapsuleShape(ForReadingTag);
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* storage) noexcept;

  void ComputeAabb(const Transform& transform, Aabb* box) const override;
  bool RayCast(const RayQuery& query, RayHitList& hits) const override;
  bool RayTest(const RayQuery& query) const override;
  // The base chunks, then 0x1205 (required, f32 radius, then f32 half height).
  bool Read(ChunkReader& reader) override;
  Shape* Clone() const override;
  // The zero direction gives (r, c, 0).
  void SupportSimd(const Vector4& direction, Vector4* point) const override;
  void Support(const Vector4& direction, Vector4* point) const override;
  bool ContainsSimd(const Vector4& point) const override;
  bool Contains(const Vector4& point) const override;
  f32 GetVolume() const override;
  void GetCenter(Vector4* center) const override;
  void GetUnitInertia(Matrix33* inertia) const override;
  f32 GetDiameter() const override;
  f32 GetMaxDimension() const override;
  void GetMaxDimensionSimd(Vector4* out) const override;

  f32 halfHeight;
  f32 radius;

 private:
  // The entry and (two-sided) exit of the query's ray; the number written to hits.
  u32 Cast(const RayQuery& query, RayHit hits[2]) const;
};

// The world box of a local box (centre, half extents) placed by the transform.
void TransformLocalBox(const Transform& transform, const f32 centre[3], const f32 halfExtents[3], Aabb* box);

}  // namespace Motion
