// The records a navigation mesh keeps in its arrays: triangles and border edges, with the
// defaults their arrays write when they grow.
#pragma once

#include <cstddef>

#include "tovar/types/navtypes.h"

namespace Keel {
class Serializer;
}

namespace Tovar {

class VertexPool;

struct alignas(16) NavTriangle {
  // flags bits.
  static constexpr u8 kExternalEdges = 0x7;  // bit k: edge k's neighbour lies in another mesh
  static constexpr u8 kFree = 0x8;           // a deleted triangle, skipped everywhere
  static constexpr u8 kCovered = 0x10;       // at least one actor covers the triangle
  static constexpr u8 kMeshBits = 0x1F;      // bits 5-7 belong to the caller

  s32 vertices[3] = {-1, -1, -1};  // edge k runs from vertex k to vertex (k + 1) mod 3
  NavTriangleId neighbours[3] = {kNoTriangle, kNoTriangle, kNoTriangle};
  u8 blocked = 0;   // blocking bits of the covering actors
  u8 area = 0xFF;   // area-type bits
  u8 flags = 0;
  Vector4 centre;   // the average of the corners, w = 0

  // No neighbours, no external edges; the other flag bits stay.
  void ResetNeighbours();
  // A live triangle on three vertices: each gains a use, the centre is their average.
  // Use counts are the pool's whole words (see VertexRecord).
  void Init(VertexPool& pool, s32 v0, s32 v1, s32 v2, u8 blockedBits, u8 areaBits);
  // The centre becomes the average of the corners again (after a corner moved).
  void RecomputeCentre(const VertexPool& pool);
  // Corner k names vertex v instead; answers the old index (0xFFFF when it was negative).
  u32 ReplaceCorner(u32 k, s32 v, VertexPool& pool);
  // The largest |x| and |y| offsets of the corners from the centre (z, w 0).
  void GetHalfExtents(Vector4* out, const VertexPool& pool) const;
  // The corner nearest the point; the lower number on a tie.
  u32 GetNearestCorner(const Vector4& point, const VertexPool& pool) const;
  // The nearest point on the triangle's edges and its squared distance.
  f32 ClosestEdgePoint(Vector4* out, const Vector4& point, const VertexPool& pool) const;
  // The ray against the triangle; a vertical ray must start inside the corners' x-y bounds.
  bool RayTest(const VertexPool& pool, const Vector4& origin, f32* t, const Vector4& direction,
               bool rejectBackface) const;
  // Moves a point toward the centre by at most one unit along its main horizontal axis,
  // stopping on the centre's x and y; z is kept.
  void SnapTowardCentre(const Vector4& in, Vector4* out) const;
  // The triangle's archive item.
  void Serialize(Keel::Serializer& archive);
};
static_assert(sizeof(NavTriangle) == 48 && alignof(NavTriangle) == 16);
static_assert(offsetof(NavTriangle, neighbours) == 12 && offsetof(NavTriangle, blocked) == 24 &&
              offsetof(NavTriangle, flags) == 26 && offsetof(NavTriangle, centre) == 32);

// An edge on a mesh's border, chained to the border edges meeting it at either end.
struct alignas(8) BorderEdge {
  s32 startVertex = -1;
  s32 endVertex = -1;
  NavTriangleId triangle = kNoTriangle;  // the triangle whose edge this is
  u8 edge = 0;                           // 0-2 in that triangle
  u32 links[2] = {kNoTriangle, kNoTriangle};  // border-edge ids meeting the start and the end
  u32 userWords[2] = {0, 0};             // caller data, archived as one u64 (word 0 low)
  bool released = false;
  bool open = true;
  u8 kind = 0;                           // 1: patch border; 0: open border

  // The record in an archive; versions below 133 hold the old record, whose two
  // vectors are read and dropped.
  void Serialize(Keel::Serializer& archive);
};
static_assert(sizeof(BorderEdge) == 40 && alignof(BorderEdge) == 8);
static_assert(offsetof(BorderEdge, links) == 16 && offsetof(BorderEdge, userWords) == 24 &&
              offsetof(BorderEdge, released) == 32 && offsetof(BorderEdge, kind) == 34);

}  // namespace Tovar
