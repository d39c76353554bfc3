// The five kinds of bounding volume: Sphere, AABox (held in world space; the matrix
// is ignored), OOBox (a box in object space, oriented by M), Spot (a cone with a
// spherical cap for spot lights) and Infinite (unbounded; every test passes).
#pragma once

#include <type_traits>

#include "engine/base/math/bounding/boundingvolume.h"

// Pooled construction: the kind's lock is held only around taking the block. Null when
// the pool gives none.
template <class Kind, class... Args>
Kind* NewPooledVolume(Args&&... args);

// A centre in object space and a radius. Matrices move the centre only. Like the other kinds it is
// final, so sizeof(Sphere) is the true size of what sits in its pool's slots.
class Sphere final : public BoundingVolume {
 public:
  // Given to the pool's constructor together with the size of one sphere.
  static constexpr u32 kSlotsPerPage = 8;
  // One pool for all spheres; hold its lock around Allocate and Free.
  static BoundingVolumePool& Pool();

  // Centre 0, radius 0, flags 1.
  Sphere();
  Sphere(const mth::Vector3& center, f32 radius);
  // Also refreshes the isotropic flag, which the transforms writing straight into a target sphere
  // do not do.
  void Set(const mth::Vector3& center, f32 radius);

  const mth::Vector3& Center() const { return m_Center; }
  f32 Radius() const { return m_Radius; }

  // The clone sits in a slot of the sphere pool, and Destroy with bit 0 set gives that slot back.
  BoundingVolume* Clone() const override;
  void SetFromBounds(const mth::Bounds& bounds) override;
  void GetLocalSphere(mth::Vector3& center, f32& radius) const override;
  void GetWorldCenter(mth::Vector3& out, const mth::Matrix44& m) const override;
  // The outputs come as upper, then lower. A lower above zero puts the whole sphere on the plane's
  // positive side, an upper below zero puts it wholly on the negative side, and otherwise it
  // crosses the plane.
  void GetPlaneRange(const mth::Matrix44& m, const mth::Plane& plane, f32& upper, f32& lower) const override;
  void GetBoxRange(const mth::Matrix44& m, const mth::Vector3& boxCenter, const mth::Vector3& boxHalf, f32& upper,
                   f32& lower) const override;
  void GetOrientedBoxRange(const mth::Matrix44& m, const mth::Matrix44& box, const mth::Vector3& boxHalf, f32& upper,
                           f32& lower) const override;
  // Taking the largest distance over the planes treats them as faces of one convex region with
  // outward normals.
  void GetPlaneSetRange(const mth::Matrix44& m, u32 count, const mth::Plane* planes, u32, u32, f32& upper,
                        f32& lower) const override;
  bool IsInsideCullVolume(const mth::Matrix44& m, const CullVolume& cull, f32 offset,
                          const mth::Plane& extra) const override;
  void GetLocalCenterHalf(CenterHalf& out) const override;
  void GetLocalBounds(mth::Bounds& out) const override;
  // Writes the box around the sphere in object space; TransformToBox is the counterpart that
  // applies the matrix first.
  void CopyToBox(BoxVolume& box) const override;
  void GetWorldCenterHalf(const mth::Matrix44& m, CenterHalf& out) const override;
  void GetWorldBounds(const mth::Matrix44& m, mth::Bounds& out) const override;
  void TransformToBox(const mth::Matrix44& m, BoxVolume& box) const override;
  void GetWorldSphere(const mth::Matrix44& m, mth::SphereShape& out) const override;
  // Writes only centre and radius, so the target keeps its own flags.
  void TransformToSphere(const mth::Matrix44& m, Sphere& sphere) const override;
  bool IntersectsSphere(const mth::Matrix44& m, const mth::SphereShape& sphere) const override;
  bool IntersectsBounds(const mth::Matrix44& m, const mth::Bounds& bounds) const override;
  bool ContainsPoint(const mth::Matrix44& m, const mth::Vector3& point) const override;
  const char* GetClassName() const override { return "Sphere"; }
  f32 GetVolume() const override;
  bool IsIsotropic() const override { return true; }
  // Replaces the old shape entirely; no points give radius 0 at the origin.
  void SetFromPoints(const mth::Vector3* points, u32 count) override;
  void Read(StreamReader& reader, u32 word) override;
  // Bit 0 of flags must be set only for a sphere that lives in a pool slot, since it hands the
  // memory to the pool.
  void Destroy(u32 flags) override;

 private:
  // The other kinds write their world sphere straight into the centre and radius.
  friend class AABox;
  friend class OOBox;
  friend class Spot;
  friend class Infinite;
  // Aligned so that the three coordinates and the word after them form one 16-byte block; keep the
  // two members adjacent and in this order.
  alignas(16) mth::Vector3 m_Center{0.0f, 0.0f, 0.0f};
  f32 m_CenterW = 1.0f;  // the centre is a homogeneous point for four-wide plane products
  f32 m_Radius = 0.0f;
};

// The centre and half extents that AABox and OOBox share, each with w = 1.
class BoxVolume : public BoundingVolume {
 public:
  // For both box kinds the centre is in the space the box is held in: world for AABox, object for
  // OOBox.
  const mth::Vector3& Center() const { return m_Center; }
  // Distances from the centre to the faces, so a full edge is twice the value.
  const mth::Vector3& Half() const { return m_Half; }
  // Writes the centre and half extents (the w words are left as they are).
  void SetCenterHalf(const mth::Vector3& center, const mth::Vector3& half) {
    // The isotropic flag is not refreshed here, in contrast to SetFromMinMax.
    m_Center = center;
    m_Half = half;
  }

 protected:
  // Protected because a box is always one of the derived kinds, which pass in their own kind
  // value.
  explicit BoxVolume(s32 kind) : BoundingVolume(kind) {}
  void SetFromMinMax(const mth::Vector3& min, const mth::Vector3& max);

  alignas(16) mth::Vector3 m_Center{0.0f, 0.0f, 0.0f};
  f32 m_CenterW = 1.0f;
  // Follows m_CenterW directly, so the half extents and their w fill the second block of four
  // floats.
  mth::Vector3 m_Half{0.0f, 0.0f, 0.0f};
  // The cull tests do not read this word: they build their extents through Direction4, with w = 0.
  f32 m_HalfW = 1.0f;

  // OOBox::CopyToBox writes the protected members of a box it knows only as BoxVolume, which
  // deriving from the class alone does not permit.
  friend class OOBox;
};

// The box does not follow an object that moves. Its owner has to fill it again, for instance by
// making it the target of another volume's TransformToBox.
class AABox final : public BoxVolume {
 public:
  static constexpr u32 kSlotsPerPage = 32;
  static BoundingVolumePool& Pool();

  // Starts as a single point at the origin, since centre and half extents are zero.
  AABox() : BoxVolume(kAABox) {}

  BoundingVolume* Clone() const override;
  void SetFromBounds(const mth::Bounds& bounds) override;
  void GetLocalSphere(mth::Vector3& center, f32& radius) const override;
  void GetWorldCenter(mth::Vector3& out, const mth::Matrix44& m) const override;
  void GetPlaneRange(const mth::Matrix44& m, const mth::Plane& plane, f32& upper, f32& lower) const override;
  void GetBoxRange(const mth::Matrix44& m, const mth::Vector3& boxCenter, const mth::Vector3& boxHalf, f32& upper,
                   f32& lower) const override;
  // Of the two matrices only box has an effect: it gives the frame in which the separation is
  // measured.
  void GetOrientedBoxRange(const mth::Matrix44& m, const mth::Matrix44& box, const mth::Vector3& boxHalf, f32& upper,
                           f32& lower) const override;
  void GetPlaneSetRange(const mth::Matrix44& m, u32 count, const mth::Plane* planes, u32, u32, f32& upper,
                        f32& lower) const override;
  bool IsInsideCullVolume(const mth::Matrix44& m, const CullVolume& cull, f32 offset,
                          const mth::Plane& extra) const override;
  void GetLocalCenterHalf(CenterHalf& out) const override;
  void GetLocalBounds(mth::Bounds& out) const override;
  void CopyToBox(BoxVolume& box) const override;
  void GetWorldCenterHalf(const mth::Matrix44& m, CenterHalf& out) const override;
  void GetWorldBounds(const mth::Matrix44& m, mth::Bounds& out) const override;
  // With the matrix ignored this gives the same result as CopyToBox.
  void TransformToBox(const mth::Matrix44& m, BoxVolume& box) const override;
  void GetWorldSphere(const mth::Matrix44& m, mth::SphereShape& out) const override;
  void TransformToSphere(const mth::Matrix44& m, Sphere& sphere) const override;
  bool IntersectsSphere(const mth::Matrix44& m, const mth::SphereShape& sphere) const override;
  bool IntersectsBounds(const mth::Matrix44& m, const mth::Bounds& bounds) const override;
  bool ContainsPoint(const mth::Matrix44& m, const mth::Vector3& point) const override;
  const char* GetClassName() const override { return "AABox"; }
  f32 GetVolume() const override;
  // The one kind whose answer depends on its stored size; the others return a constant.
  bool IsIsotropic() const override;
  void SetFromPoints(const mth::Vector3* points, u32 count) override;
  void Read(StreamReader& reader, u32 word) override;
  void Destroy(u32 flags) override;
};

// The half extents run along the rows of the matrix given to each query, so one stored box serves
// wherever its object moves and turns.
class OOBox final : public BoxVolume {
 public:
  static constexpr u32 kSlotsPerPage = 32;
  static BoundingVolumePool& Pool();

  OOBox() : BoxVolume(kOOBox) {}
  // Explicit, so that a Bounds is not silently turned into a pooled kind of volume where one is
  // expected.
  explicit OOBox(const mth::Bounds& bounds);
  // Each component of min must not exceed that of max, or the half extent comes out negative.
  OOBox(const mth::Vector3& min, const mth::Vector3& max);
  // Copies the centre and half extents with their w words; flags 0, count 1.
  OOBox(const OOBox& other);
  // Does the same work as SetFromBounds, for callers holding two separate corners.
  void SetCorners(const mth::Vector3& min, const mth::Vector3& max);

  // Goes through the copy constructor, so the w words are kept too.
  BoundingVolume* Clone() const override;
  void SetFromBounds(const mth::Bounds& bounds) override;
  void GetLocalSphere(mth::Vector3& center, f32& radius) const override;
  void GetWorldCenter(mth::Vector3& out, const mth::Matrix44& m) const override;
  void GetPlaneRange(const mth::Matrix44& m, const mth::Plane& plane, f32& upper, f32& lower) const override;
  void GetBoxRange(const mth::Matrix44& m, const mth::Vector3& boxCenter, const mth::Vector3& boxHalf, f32& upper,
                   f32& lower) const override;
  // Both matrices count: m places this box and box gives the frame of the other. The latter must
  // be free of scale, since it is inverted as a rigid transform.
  void GetOrientedBoxRange(const mth::Matrix44& m, const mth::Matrix44& box, const mth::Vector3& boxHalf, f32& upper,
                           f32& lower) const override;
  void GetPlaneSetRange(const mth::Matrix44& m, u32 count, const mth::Plane* planes, u32, u32, f32& upper,
                        f32& lower) const override;
  bool IsInsideCullVolume(const mth::Matrix44& m, const CullVolume& cull, f32 offset,
                          const mth::Plane& extra) const override;
  void GetLocalCenterHalf(CenterHalf& out) const override;
  void GetLocalBounds(mth::Bounds& out) const override;
  void CopyToBox(BoxVolume& box) const override;
  void GetWorldCenterHalf(const mth::Matrix44& m, CenterHalf& out) const override;
  void GetWorldBounds(const mth::Matrix44& m, mth::Bounds& out) const override;
  void TransformToBox(const mth::Matrix44& m, BoxVolume& box) const override;
  void GetWorldSphere(const mth::Matrix44& m, mth::SphereShape& out) const override;
  void TransformToSphere(const mth::Matrix44& m, Sphere& sphere) const override;
  bool IntersectsSphere(const mth::Matrix44& m, const mth::SphereShape& sphere) const override;
  bool IntersectsBounds(const mth::Matrix44& m, const mth::Bounds& bounds) const override;
  // Needs a matrix that can be inverted, because the test takes place in object space.
  bool ContainsPoint(const mth::Matrix44& m, const mth::Vector3& point) const override;
  const char* GetClassName() const override { return "OOBox"; }
  f32 GetVolume() const override;
  // False even for a cube, without looking at the extents.
  bool IsIsotropic() const override { return false; }
  void SetFromPoints(const mth::Vector3* points, u32 count) override;
  void Read(StreamReader& reader, u32 word) override;
  void Destroy(u32 flags) override;

 private:
  // World centre c' and world half extents w.
  void WorldBox(const mth::Matrix44& m, mth::Vector3& center, mth::Vector3& half) const;
};

// The apex is the local origin and the axis is local +y, so row 3 of the matrix places the apex
// and row 1 aims the cone. Row 1 must have unit length for the stored sizes to hold in world
// space.
class Spot final : public BoundingVolume {
 public:
  static constexpr u32 kSlotsPerPage = 8;
  static BoundingVolumePool& Pool();

  // All sizes start at zero, so until Set or Read runs the spot is just its apex.
  Spot() : BoundingVolume(kSpot) {}
  // Range and half angle (radians); derives the rim and tip discs.
  void Set(f32 range, f32 halfAngle);

  f32 Range() const { return m_Range; }
  f32 HalfAngle() const { return m_HalfAngle; }
  f32 RimRadius() const { return m_RimRadius; }
  f32 TipRadius() const { return m_TipRadius; }
  f32 RimHeight() const { return m_RimHeight; }
  // The world axis-aligned box around apex, rim disc and tip disc.
  void GetWorldBox(const mth::Matrix44& m, mth::Vector3& min, mth::Vector3& max) const;

  BoundingVolume* Clone() const override;
  void SetFromBounds(const mth::Bounds& bounds) override;
  void GetLocalSphere(mth::Vector3& center, f32& radius) const override;
  void GetWorldCenter(mth::Vector3& out, const mth::Matrix44& m) const override;
  // Built from apex, rim disc and tip disc, so it is closer to the cone than the queries that go
  // through the world box.
  void GetPlaneRange(const mth::Matrix44& m, const mth::Plane& plane, f32& upper, f32& lower) const override;
  void GetBoxRange(const mth::Matrix44& m, const mth::Vector3& boxCenter, const mth::Vector3& boxHalf, f32& upper,
                   f32& lower) const override;
  void GetOrientedBoxRange(const mth::Matrix44& m, const mth::Matrix44& box, const mth::Vector3& boxHalf, f32& upper,
                           f32& lower) const override;
  void GetPlaneSetRange(const mth::Matrix44& m, u32 count, const mth::Plane* planes, u32, u32, f32& upper,
                        f32& lower) const override;
  bool IsInsideCullVolume(const mth::Matrix44& m, const CullVolume& cull, f32 offset,
                          const mth::Plane& extra) const override;
  void GetLocalCenterHalf(CenterHalf& out) const override;
  void GetLocalBounds(mth::Bounds& out) const override;
  void CopyToBox(BoxVolume& box) const override;
  void GetWorldCenterHalf(const mth::Matrix44& m, CenterHalf& out) const override;
  void GetWorldBounds(const mth::Matrix44& m, mth::Bounds& out) const override;
  void TransformToBox(const mth::Matrix44& m, BoxVolume& box) const override;
  void GetWorldSphere(const mth::Matrix44& m, mth::SphereShape& out) const override;
  void TransformToSphere(const mth::Matrix44& m, Sphere& sphere) const override;
  // Decided on the world box around the spot, as IntersectsBounds is.
  bool IntersectsSphere(const mth::Matrix44& m, const mth::SphereShape& sphere) const override;
  bool IntersectsBounds(const mth::Matrix44& m, const mth::Bounds& bounds) const override;
  bool ContainsPoint(const mth::Matrix44& m, const mth::Vector3& point) const override;
  const char* GetClassName() const override { return "Spot"; }
  f32 GetVolume() const override;
  bool IsIsotropic() const override { return false; }
  void SetFromPoints(const mth::Vector3* points, u32 count) override;
  void Read(StreamReader& reader, u32 word) override;
  void Destroy(u32 flags) override;

 private:
  // Signed distances of apex, rim and tip to a plane: smallest and largest.
  void PlaneExtremes(const mth::Matrix44& m, const mth::Plane& plane, f32& lowest, f32& highest) const;

  // Distance from the apex to any point of the cap, along the axis as well as along the side.
  f32 m_Range = 0.0f;
  // Angle between the axis and the side, so the full opening is twice this. Keep it at 90° or
  // less: beyond that the rim falls behind the apex, outside the local box, which starts at y = 0.
  f32 m_HalfAngle = 0.0f;
  // This and the next two fields follow from range and half angle. They must change together with
  // them, which is why Set is the place to alter a spot.
  f32 m_RimRadius = 0.0f;
  // For angles up to 90° it does not exceed the rim radius, so the rim alone sets the width of the
  // local box.
  f32 m_TipRadius = 0.0f;
  // Height of the rim disc along the axis; the cap fills the space from here to m_Range.
  f32 m_RimHeight = 0.0f;
};

// Holds no shape of its own. Its answers are constants, so matrices and the other shape passed in
// make no difference.
class Infinite final : public BoundingVolume {
 public:
  static constexpr u32 kSlotsPerPage = 8;
  // Its slots also serve SlotPool::Allocate16, so the pool is not used by Infinite objects alone.
  static BoundingVolumePool& Pool();
  // The reported extent: the float with bits 0x7F7FFFF8.
  static f32 Extent();

  Infinite() : BoundingVolume(kInfinite) {}

  // There is nothing to copy, so the clone is simply a newly constructed volume, or null when the
  // pool gives no block.
  BoundingVolume* Clone() const override;
  void SetFromBounds(const mth::Bounds& bounds) override;
  void GetLocalSphere(mth::Vector3& center, f32& radius) const override;
  void GetWorldCenter(mth::Vector3& out, const mth::Matrix44& m) const override;
  void GetPlaneRange(const mth::Matrix44& m, const mth::Plane& plane, f32& upper, f32& lower) const override;
  void GetBoxRange(const mth::Matrix44& m, const mth::Vector3& boxCenter, const mth::Vector3& boxHalf, f32& upper,
                   f32& lower) const override;
  void GetOrientedBoxRange(const mth::Matrix44& m, const mth::Matrix44& box, const mth::Vector3& boxHalf, f32& upper,
                           f32& lower) const override;
  void GetPlaneSetRange(const mth::Matrix44& m, u32 count, const mth::Plane* planes, u32, u32, f32& upper,
                        f32& lower) const override;
  bool IsInsideCullVolume(const mth::Matrix44& m, const CullVolume& cull, f32 offset,
                          const mth::Plane& extra) const override;
  void GetLocalCenterHalf(CenterHalf& out) const override;
  void GetLocalBounds(mth::Bounds& out) const override;
  void CopyToBox(BoxVolume& box) const override;
  // Equal to the local centre and half extents, since moving an unbounded volume changes nothing.
  void GetWorldCenterHalf(const mth::Matrix44& m, CenterHalf& out) const override;
  void GetWorldBounds(const mth::Matrix44& m, mth::Bounds& out) const override;
  void TransformToBox(const mth::Matrix44& m, BoxVolume& box) const override;
  void GetWorldSphere(const mth::Matrix44& m, mth::SphereShape& out) const override;
  void TransformToSphere(const mth::Matrix44& m, Sphere& sphere) const override;
  bool IntersectsSphere(const mth::Matrix44& m, const mth::SphereShape& sphere) const override;
  bool IntersectsBounds(const mth::Matrix44& m, const mth::Bounds& bounds) const override;
  bool ContainsPoint(const mth::Matrix44& m, const mth::Vector3& point) const override;
  const char* GetClassName() const override { return "Infinite"; }
  // Returns the extent itself, so that a comparison by volume ranks it as huge.
  f32 GetVolume() const override;
  // False, although it is alike in all directions.
  bool IsIsotropic() const override { return false; }
  void SetFromPoints(const mth::Vector3* points, u32 count) override;
  void Read(StreamReader& reader, u32 word) override;
  void Destroy(u32 flags) override;
};

template <class Kind, class... Args>
Kind* NewPooledVolume(Args&&... args) {
  void* block;
  // Chosen at compile time. OOBox blocks come through the SlotPool entry point, which takes the
  // same lock around the same kind of allocation.
  if constexpr (std::is_same_v<Kind, OOBox>) {
    block = SlotPool::AllocateOOBoxLocked();
  } else {
    BoundingVolumePool& p = Kind::Pool();
    // The lock is released before construction, so a constructor never runs while other threads
    // wait for the pool.
    p.lock.Enter();
    block = p.pool.Allocate();
    p.lock.Leave();
  }
  // Builds the object in the slot by placement new. A null block skips construction and is passed
  // on, so callers must test the result before using it.
  return block ? new (block) Kind(std::forward<Args>(args)...) : nullptr;
}
