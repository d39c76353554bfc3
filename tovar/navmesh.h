// A navigation mesh as the manager keeps it: its 64-bit id and 16-bit index, the
// actor it is attached to (its key; -1 none), its vertices and triangles with their
// flag words and area record. Loading, placement and patching come with the mesh format.
#pragma once

#include "tovar/navtypes.h"

namespace Tovar {

// The flags byte of a triangle's area type, as the cost evaluators read it.
struct AreaRecord {
  u8 flags = 0;
};

struct NavTriangle {
  u16 vertices[3] = {0, 0, 0};
  u16 meshIndex = kNoMeshIndex;
  u32 flags1 = 0;  // first flag word
  u32 flags2 = 0;  // second flag word
  AreaRecord area;
};

// Receives what a mesh reports when the manager walks its meshes.
class NavMeshVisitor {
 public:
  virtual ~NavMeshVisitor() = default;
  virtual void OnItem(u32 item) = 0;
};

class NavMesh {
 public:
  explicit NavMesh(u64 id);
  virtual ~NavMesh();
  NavMesh(const NavMesh&) = delete;
  NavMesh& operator=(const NavMesh&) = delete;

  virtual u64 GetId() const { return m_Id; }
  virtual u16 GetIndex() const { return m_Index; }
  // The actor the mesh is attached to; -1 when none. It is also the mesh's key.
  virtual s32 GetActorId() const { return m_ActorId; }
  virtual void AttachToActor(s32 actorId) { m_ActorId = actorId; }
  // True while the mesh belongs to a tile set (-1 none); such meshes never follow an actor.
  virtual bool IsInTileSet() const { return m_TileSetId != -1; }
  // Reports each triangle id of the mesh to the visitor.
  virtual void Visit(NavMeshVisitor* visitor);

  u32 GetVertexCount() const { return m_Vertices.Count(); }
  u32 GetTriangleCount() const { return m_Triangles.Count(); }
  const Vector4& GetVertex(u32 index) const { return m_Vertices[index]; }
  NavTriangle* GetTriangle(u32 index) { return index < m_Triangles.Count() ? &m_Triangles[index] : nullptr; }
  // Appends; false when memory ran out.
  bool AddVertex(const Vector4& v) { return m_Vertices.PushBack(v); }
  bool AddTriangle(const NavTriangle& t);
  void SetTileSetId(s32 id) { m_TileSetId = id; }

  // Set by the manager on registration (kNoMeshIndex when unregistered).
  void SetIndex(u16 index);

 private:
  u64 m_Id;
  u16 m_Index = kNoMeshIndex;
  s32 m_ActorId = -1;
  s32 m_TileSetId = -1;
  Array<Vector4> m_Vertices;
  Array<NavTriangle> m_Triangles;
};

}  // namespace Tovar
