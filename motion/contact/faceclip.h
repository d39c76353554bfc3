// The face path of the proximity casts: plane lists bounding a target face, the side
// planes of a hull face or a box face, and the request record of the clipping forms
// (the routines themselves are ShapeQuery members, faceclip.cpp). A plane is a 16-byte
// record, normal x, y, z and offset d in w; a point p lies outside when normal . p - d > 0.
#pragma once

#include <cstring>

#include "keel/core/types.h"
#include "motion/runtime/allocator.h"
#include "motion/runtime/math.h"

namespace Motion {

class ConvexHullShape;
using PolyhedronShape = ConvexHullShape;
struct ConvexBox;
struct ConvexSegment;
struct ContactPoint;

// Planes of one call: N inside the list, more in a block of the library allocator.
template <u32 N>
struct PlaneList {
  Vector4* items = inlineItems;
  u32 count = 0;
  u32 capacity = N;
  Vector4 inlineItems[N];

  PlaneList() = default;
  PlaneList(const PlaneList&) = delete;
  PlaneList& operator=(const PlaneList&) = delete;
  ~PlaneList() { Release(); }

  bool IsInline() const { return items == inlineItems; }

  // Above N: the planes move to (or are reallocated in) a heap block of n planes. N or
  // fewer: heap planes come back inline (the first n) and the block is freed; the
  // capacity becomes N. The count is clamped to n. False, with the list unchanged, when no
  // block could be had.
  bool SetCapacity(u32 n) {
    if (n == capacity && items) return true;
    if (n > N) {
      Vector4* moved;
      if (!items || IsInline()) {
        moved = static_cast<Vector4*>(LibraryAlloc(n * 16u));
        if (!moved) return false;
        if (items) std::memcpy(static_cast<void*>(moved), items, count * 16u);
      } else {
        moved = static_cast<Vector4*>(LibraryRealloc(items, n * 16u));
        if (!moved) return false;
      }
      items = moved;
      capacity = n;
    } else {
      if (items && !IsInline()) {
        std::memcpy(static_cast<void*>(inlineItems), items, (count < n ? count : n) * 16u);
        LibraryFree(items);
      }
      items = inlineItems;
      capacity = N;
    }
    if (count > n) count = n;
    return true;
  }
  // Doubles the capacity when full; false when it could not grow.
  bool Append(const Vector4& plane) {
    if (count == capacity && !SetCapacity(capacity ? capacity * 2 : N)) return false;
    items[count++] = plane;
    return true;
  }
  // Frees a heap block; the list is left with no storage, count 0 and capacity 0.
  void Release() {
    if (items && !IsInline()) LibraryFree(items);
    items = nullptr;
    count = 0;
    capacity = 0;
  }
};

// Appends one side plane per hull edge bordering the face, in edge order: normal
// (edge x face normal) normalised, carried by the transform's axes, offset through a
// vertex of the edge and the translation. The edge runs from vertex0 to vertex1 around
// its face0 and the other way around its face1, so the planes face away from the face's
// interior. An edge of zero length adds no plane.
void CollectFaceSidePlanes(PlaneList<8>& list, const PolyhedronShape& shape, u32 face, const Transform& transform);

// The face of a box (half extents h, w 0) that the point stands in front of: the axis
// of the least positive excess |c_k| - h_k (x, then y, then z on ties; x for a point
// inside), its sign that of c_k (the negative face at 0); and the four side planes of
// the other axes, in the order +x, -x, +y, -y, +z, -z, offset the half extent.
void SelectBoxFace(const Vector4& point, const Vector4& halfExtents, Vector4* faceNormal, Vector4 sidePlanes[4]);

// The arguments of the box and capsule clipping forms.
struct FaceClipRequest {
  const ConvexBox* box = nullptr;          // the box form's query core
  const ConvexSegment* segment = nullptr;  // the capsule form's query core
  Vector4 direction;                       // the face normal (box form)
  const Vector4* sidePlanes = nullptr;
  u32 sidePlaneCount = 0;
  Vector4 facePlane;  // normal, offset in w
  Vector4 radius;     // in every lane
  ContactPoint* contacts = nullptr;
  u32 count = 0;  // in and out
};

}  // namespace Motion
