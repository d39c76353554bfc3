// Cloth collision against triangle colliders: a triangle mesh (a collider-mesh body) or
// the triangles of another cloth. A context lives on the stack for one collider and one
// pass: the node-pair finder pairs the cloth's particle groups with the other side's
// triangle groups, and every particle that lies within the cloth's thickness of a
// triangle is pushed back to that distance on the side it came from. The other side never
// moves (a mesh is animated from outside, another cloth is held fixed for the test) and
// is only translated: its vertices plus the collider's translation. Between two
// triangle-list sides the pairs that passed the box test go into the caller's pair cache
// (particle x 65536 + triangle), so that later passes replay them without a walk.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/math.h"

namespace Motion {

class ClothBoundingHierarchy;
class ClothObject;
class ColliderMesh;
struct QuantizedTable;
struct ScratchWordArray;

// The test itself: p within r.x of the plane of (t0, t1, t2), inside its edges, moves to
// distance r.x on the side its previous position q lay (measured against u0, t0's previous
// position). True when p moved. A pinned p (w below 0) and a degenerate triangle never move.
bool CollideParticleTriangle(Vector4& p, const Vector4& q, const Vector4& t0, const Vector4& t1, const Vector4& t2,
                             const Vector4& u0, const Vector4& r);

class MeshColliderContext {
 public:
  // Against a triangle mesh: the cloth's bounds are updated when dirty and the mesh's
  // hierarchy fitted when it is not yet.
  MeshColliderContext(ClothObject& cloth, ColliderMesh& mesh, const Vector4& current, const Vector4& previous);
  // Against another cloth: its triangle hierarchy is refreshed when dirty.
  MeshColliderContext(ClothObject& cloth, ClothObject& other, const Vector4& current, const Vector4& previous);
  MeshColliderContext(const MeshColliderContext&) = delete;
  MeshColliderContext& operator=(const MeshColliderContext&) = delete;

  // The full test. Only two triangle-list sides append to the cache (16 words of room per
  // node pair first; when that room cannot be had the pairs are tested uncached).
  void Collide(ScratchWordArray& cache);
  // The test for a run of cached pair words, no box test. Words naming a particle, a
  // triangle or a corner past the counts are skipped.
  void Replay(const u32* pairs, u32 count);

  ClothObject* m_Cloth = nullptr;
  const QuantizedTable* m_Thickness = nullptr;
  u32 m_GridWidth = 0;  // the cloth's; 0 for a triangle list
  u8 m_OtherIsGrid = 0;
  u8 m_OtherHasTornFlags = 0;
  const Vector4* m_Vertices = nullptr;
  u32 m_VertexCount = 0;
  const Vector4* m_PreviousVertices = nullptr;
  u32 m_PreviousCount = 0;
  const ClothBoundingHierarchy* m_Hierarchy = nullptr;
  const u8* m_TornFlags = nullptr;
  u32 m_TornCount = 0;
  u32 m_TrianglesPerRow = 0;
  u32 m_OtherWidth = 0;
  const u16* m_Triangles = nullptr;
  u32 m_TriangleCount = 0;
  Vector4 m_Translation{};
  Vector4 m_PreviousTranslation{};

 private:
  struct Triangle {
    u32 index;  // into the triangle list (a grid's linear index)
    u32 corner[3];
  };
  void Setup(ClothObject& cloth, const Vector4& current, const Vector4& previous);
  // The particles of A's level-0 node, at most four; 0 for an id past the level.
  u32 GatherParticles(u32 node, u32 out[4]) const;
  // The untorn triangles of B's level-0 node whose corners lie inside the vertices.
  u32 GatherTriangles(u32 node, Triangle out[4]) const;
  bool TriangleAt(u32 index, Triangle& out) const;
  f32 Radius(u32 particle) const;
  void Corners(const Triangle& t, Vector4 corner[3], Vector4& previous) const;
  void TestSingle(const u32* particles, u32 particleCount, const Triangle* triangles, u32 triangleCount);
  void TestBatch(const u32* particles, u32 particleCount, const Triangle* triangles, u32 triangleCount,
                 ScratchWordArray& cache);
};

}  // namespace Motion
