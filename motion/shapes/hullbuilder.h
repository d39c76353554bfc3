// The convex hull builder: quickhull in three dimensions over a point cloud that is first
// normalised into the unit cube (so the tolerance and the thresholds are relative to the
// cloud's size on each axis). An initial tetrahedron, conflict lists of outside points
// per face, then the farthest outside point is inserted again and again: the faces it
// sees, widened by the nearly seen ones whose cone face would fold back, are removed and
// a cone of new faces closes the horizon. Faces and points are addressed by 16-bit
// indices. The result is a closed triangle hull over the input points that are corners,
// in the caller's coordinates; coplanar triangles are not merged.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/arrays.h"

namespace Motion {

// Result codes of BuildConvexHull; any nonzero code means no hull.
namespace HullBuild {
inline constexpr s32 kBuilt = 0;
inline constexpr s32 kTooFewPoints = -91;
// More than 65,535 points, or faces or conflict entries that would pass the 16-bit
// indices during the build, or storage that could not be had.
inline constexpr s32 kTooLarge = -92;
// The bounding box is 1e-4 or thinner on an axis (input units), all points lie in one
// plane, or a coordinate is not finite.
inline constexpr s32 kDegenerate = -93;
inline constexpr s32 kCollinear = -94;
inline constexpr u32 kMaxPoints = 0xFFFF;
inline constexpr u16 kNone = 0xFFFF;
}  // namespace HullBuild

struct HullPoint {
  f32 x, y, z;
};
static_assert(sizeof(HullPoint) == 12, "three packed floats");

struct HullTriangle {
  u16 v[3];  // counter-clockwise seen from outside
};
static_assert(sizeof(HullTriangle) == 6, "three packed indices");

// The builder's output: the corner points in increasing order of their input index, in
// the caller's coordinates, and the triangles over them. Owned by the caller; freed by
// its destructor.
struct HullResult {
  HullResult() = default;
  HullResult(const HullResult&) = delete;
  HullResult& operator=(const HullResult&) = delete;
  ~HullResult() { Free(); }
  void Free() {
    vertices.Free();
    triangles.Free();
  }

  Array<HullPoint, u32> vertices;
  Array<HullTriangle, u32> triangles;
};

// One build's working state, on the caller's stack; its arrays are freed with it.
class HullBuilder {
 public:
  // The working face of the build.
  struct HullFace {
    u16 corner[3];     // counter-clockwise seen from outside
    u16 neighbour[3];  // neighbour k across the edge corner k -> corner k+1; kNone when open
    u16 mark;          // bit 0: removed by the current insertion
    u16 conflictHead;  // first node of the conflict list, kNone when empty
    u16 farthest;      // farthest conflict point, kNone when none
    f32 farthestDistance;
    f32 normal[3];
    f32 offset;  // normal . centroid
  };
  struct ConflictNode {
    u16 point;
    u16 next;
  };

  // tolerance: the normalised distance an outside point must exceed to be inserted.
  explicit HullBuilder(f32 tolerance);
  ~HullBuilder();
  HullBuilder(const HullBuilder&) = delete;
  HullBuilder& operator=(const HullBuilder&) = delete;

  // Builds the hull of count points (3 x f32 each) into result (emptied first; left
  // empty on failure). A HullBuild result code.
  s32 Build(const f32* points, u32 count, HullResult* result);

  const f32* input = nullptr;
  Array<HullPoint, u32> points;
  IndexArray visible;
  IndexArray pending;
  IndexArray conflictCount;
  Array<HullFace, u32> faces;
  IndexArray vertexUse;
  Array<ConflictNode, u32> conflictNodes;
  u16 freeNode = HullBuild::kNone;
  f32 tolerance;

 private:
  // What keeps one insertion from touching every face and every outside point: the faces
  // ordered by their farthest distance (a heap of face indices with each face's slot),
  // each outside point's place in the pending list, the points to offer to the cone and
  // the faces on the horizon.
  Array<u32, u32> m_Heap;
  Array<u32, u32> m_HeapSlot;
  IndexArray m_PendingSlot;
  IndexArray m_Offer;
  Array<u64, u32> m_OfferBits;  // the offers' pending slots, a bit each
  Array<f32, u32> m_ConePlanes;  // the cone faces' planes, four faces to a group
  Array<u32, u32> m_OfferStamp;
  IndexArray m_Horizon;
  IndexArray m_NewFaces;
  u32 m_Stamp = 0;
  bool m_Overflow = false;

  s32 Run(u32 count);
  f32 Distance(const HullFace& face, u16 point) const;
  bool MakeFace(u16 a, u16 b, u16 c, u16 n0, u16 n1, u16 n2);
  void Assign(u16 point, u16 face);
  // Puts the point, at the distance outside the face, on the face's conflict list.
  void AddConflict(u16 point, u16 face, f32 distance);
  void MarkVisible(u16 picked, u16 face);
  void Widen(u16 picked);
  void RemoveFace(u16 face);
  void Reassign(u16 picked);
  void LinkCone();
  bool Output(HullResult* result);
  void Release();

  bool HeapBefore(u32 a, u32 b) const;
  void HeapUp(u32 slot);
  void HeapDown(u32 slot);
  void HeapOffer(u16 face);
  void HeapRemove(u16 face);
  void OfferPoint(u16 point);
};

// Builds the hull of count points (3 x f32 each) with the tolerance into result. A
// HullBuild result code; on any nonzero code result is empty.
s32 BuildConvexHull(const f32* points, u32 count, f32 tolerance, HullResult* result);

}  // namespace Motion
