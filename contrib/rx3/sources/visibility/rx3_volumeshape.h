// The bounding shape of a visibility volume: an axis-aligned box, an oriented box or a
// convex hull. The scene's volume BSP and its point and bound lookups locate volumes by
// it, the grid and tree volumes lay their blocks over its box, and it narrows the clip
// frustum when a traversal enters its volume. Shapes are made by the Create functions
// (null when a shape cannot be made: the volume is then shapeless) and owned by their
// volume.
#pragma once

#include "engine/base/math/bounding/boundingvolume.h"

class RX3_VolumeShape {
 public:
  enum Kind : u32 { kBox = 0, kOrientedBox = 1, kHull = 2 };
  // A hull without planes holds every point at this distance.
  static constexpr f32 kNoPlanesDistance = -3.4028220e38f;
  // Faces kept at most by a hull.
  static constexpr u32 kMaxHullFaces = 32;

  RX3_VolumeShape(const RX3_VolumeShape&) = delete;
  RX3_VolumeShape& operator=(const RX3_VolumeShape&) = delete;
  virtual ~RX3_VolumeShape() = default;

  // The largest (front) and smallest (back) signed distance of the shape to the plane.
  virtual void ProjectOnPlane(const mth::Plane& plane, f32& front, f32& back) const = 0;
  // The axis-aligned box around the shape.
  virtual void GetBox(CenterHalf& out) const = 0;

  // Signed distance of the point to the shape: negative inside.
  f32 PointDistance(const mth::Vector3& point) const;
  // The extent of the shape relative to the bounding volume placed by the world matrix:
  // the volume's classification of the shape's own kind.
  void TestWith(const BoundingVolume& volume, const mth::Matrix44& world, f32& front, f32& back) const;

  Kind GetKind() const { return m_Kind; }
  const mth::Vector3& GetCenter() const { return m_Center; }

  // Centre (min + max) / 2, half extents max - centre.
  static RX3_VolumeShape* CreateBox(const mth::Vector3& min, const mth::Vector3& max);
  // The local box from min to max placed by the matrix; null when a row of the matrix has
  // length zero (its axis has no direction).
  static RX3_VolumeShape* CreateOrientedBox(const mth::Matrix44& matrix, const mth::Vector3& min,
                                            const mth::Vector3& max);
  // The convex hull of the points (at most 32 faces, points closer than 0.0001 welded);
  // fewer than 4 distinct points, or points in one plane, give a hull without planes that
  // keeps the points given. Null for no points.
  static RX3_VolumeShape* CreateHull(const mth::Vector3* points, u32 count);

 protected:
  RX3_VolumeShape(Kind kind, const mth::Vector3& center) : m_Center(center), m_Kind(kind) {}

  mth::Vector3 m_Center;
  f32 m_CenterW = 1.0f;
  Kind m_Kind;
};

class RX3_BoxShape final : public RX3_VolumeShape {
 public:
  RX3_BoxShape(const mth::Vector3& center, const mth::Vector3& half) : RX3_VolumeShape(kBox, center), m_Half(half) {}
  void ProjectOnPlane(const mth::Plane& plane, f32& front, f32& back) const override;
  void GetBox(CenterHalf& out) const override;
  const mth::Vector3& GetHalf() const { return m_Half; }

 private:
  mth::Vector3 m_Half;
  f32 m_HalfW = 1.0f;
};

class RX3_OrientedBoxShape final : public RX3_VolumeShape {
 public:
  // Unit axes in rows 0 to 2 of the orientation, the centre in row 3.
  RX3_OrientedBoxShape(const mth::Matrix44& orientation, const mth::Vector3& half);
  void ProjectOnPlane(const mth::Plane& plane, f32& front, f32& back) const override;
  void GetBox(CenterHalf& out) const override;
  const mth::Vector3& GetHalf() const { return m_Half; }
  const mth::Vector3& GetScaledAxis(u32 i) const { return m_Axes[i]; }
  const mth::Matrix44& GetOrientation() const { return m_Orientation; }

 private:
  mth::Vector3 m_Axes[3];  // unit axes scaled by their half extents
  mth::Matrix44 m_Orientation;
  mth::Vector3 m_Half;
  f32 m_HalfW = 1.0f;
};

class RX3_HullShape final : public RX3_VolumeShape {
 public:
  // Takes the arrays (allocated with new[]).
  RX3_HullShape(const mth::Vector3& center, u16 planeCount, mth::Plane* planes, u16 pointCount, mth::Vector3* points)
      : RX3_VolumeShape(kHull, center),
        m_PlaneCount(planeCount),
        m_PointCount(pointCount),
        m_Planes(planes),
        m_Points(points) {}
  ~RX3_HullShape() override;
  void ProjectOnPlane(const mth::Plane& plane, f32& front, f32& back) const override;
  void GetBox(CenterHalf& out) const override;
  u16 GetPlaneCount() const { return m_PlaneCount; }
  u16 GetPointCount() const { return m_PointCount; }
  // Outward normals: a point is inside a plane when its distance is at most 0.
  const mth::Plane* GetPlanes() const { return m_Planes; }
  const mth::Vector3* GetPoints() const { return m_Points; }

 private:
  u16 m_PlaneCount;
  u16 m_PointCount;
  mth::Plane* m_Planes;
  mth::Vector3* m_Points;
};
