// The handler's bookkeeping and its primitive operations: creating and deleting a
// triangle through the free-slot list, patch vertices and the merge test.
#include "tovar/dynamic/navmeshdynamichandler.h"

#include <new>

#include "tovar/actor.h"
#include "tovar/links/globalnavlinksmanager.h"
#include "tovar/memory/tovarmemory.h"
#include "tovar/mesh/meshrecords.h"
#include "tovar/mesh/vertexpool.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshmanager.h"
#include "tovar/tovar.h"

namespace Tovar {

// The triangle and outline arrays are references into the mesh, so a push here grows the mesh's
// own array and the handler must not outlive it. The clipper is declared after the split edges it
// is given, so they exist when it is built.
NavMeshDynamicHandler::NavMeshDynamicHandler(NavMesh* mesh)
    : m_Mesh(mesh),
      m_OutlineVertices(mesh->GetOutlineVertices()),
      m_VertexPool(mesh->GetVertexPool()),
      m_Triangles(mesh->GetTriangles()),
      m_PatchMesh(mesh),
      m_OutlineClipper(mesh, m_SplitEdges) {
  m_OutlineClipper.SetHandler(this);
}

NavMeshDynamicHandler::~NavMeshDynamicHandler() {
  m_FreeTriangles.ClearAndFree();
  m_BoundaryTriangles.ClearAndFree();
  m_TouchedLinks.ClearAndFree();
  m_TriangleActors.Clear();
  m_RemovalVertices.ClearAndFree();
  m_RemovalStartTriangles.ClearAndFree();
  m_ActorVertices.ClearAndFree();
  m_PatchVertices.ClearAndFree();
  m_SplitEdges.ClearAndFree();
}

NavMeshDynamicHandler* NavMeshDynamicHandler::Create(NavMesh* mesh) {
  void* block = Alloc(sizeof(NavMeshDynamicHandler), alignof(NavMeshDynamicHandler), kCategory, kTag);
  return block ? new (block) NavMeshDynamicHandler(mesh) : nullptr;
}

// Counterpart of Create: the object was built in place in the library's memory, so its destructor
// is called by hand and the block returned with Free, not with delete.
void NavMeshDynamicHandler::Destroy(NavMeshDynamicHandler* handler) {
  if (!handler) return;
  handler->~NavMeshDynamicHandler();
  Free(handler);
}

u16 NavMeshDynamicHandler::MeshIndex() const { return m_Mesh->GetIndex(); }

u16 NavMeshDynamicHandler::CreateTriangle(s32 v0, s32 v1, s32 v2, const Array<u32>* actors, u8 area) {
  const s32 vertices[3] = {v0 < 0 ? -1 : v0, v1 < 0 ? -1 : v1, v2 < 0 ? -1 : v2};
  return Create(vertices, actors, area);
}

u16 NavMeshDynamicHandler::CreateTriangleAsGiven(s32 v0, s32 v1, s32 v2, const Array<u32>* actors, u8 area) {
  const s32 vertices[3] = {v0, v1, v2};
  return Create(vertices, actors, area);
}

// Takes a slot, fills its record, then announces the triangle to the mesh. The checks that can
// refuse come before the free list is touched, so a refusal loses no slot.
u16 NavMeshDynamicHandler::Create(const s32 vertices[3], const Array<u32>* actors, u8 area) {
  if (!m_VertexPool) return kNoIndex;
  // 0xFFFF names no triangle: a mesh without a free slot and 65,535 triangles is full.
  const bool reuse = m_FreeTriangles.Count() != 0;
  if (!reuse && m_Triangles.Count() >= kNoIndex) return kNoIndex;
  // The back of the list goes first: with slots 4 and 9 listed, 9 is used now and 4 next time.
  const u16 index = reuse ? m_FreeTriangles[m_FreeTriangles.Count() - 1] : static_cast<u16>(m_Triangles.Count());
  // The push may move the records, so the reference to the new one is taken after it.
  if (!reuse && !m_Triangles.PushBack(NavTriangle())) return kNoIndex;
  if (reuse) m_FreeTriangles.Erase(m_FreeTriangles.Count() - 1);

  // An actor the manager does not know adds nothing here, but its id is still recorded for the
  // triangle below.
  u8 blocked = 0;
  if (ActorManager* manager = actors ? GetActorManager() : nullptr)
    for (u32 id : *actors)
      if (Actor* actor = manager->FindActor(id))
        blocked = static_cast<u8>(blocked | (actor->IsBlocking() ? Actor::kBlockingPatch : 0));

  // A reused slot keeps flag bits 5-7; Init clears the others and counts the vertices' uses.
  NavTriangle& t = m_Triangles[index];
  // The partitioner is handed just an index, so the record has to be filled before the insertion.
  t.Init(*m_VertexPool, vertices[0], vertices[1], vertices[2], blocked, area);
  m_Mesh->GetChangedTriangles().PushUnique(index);
  m_Mesh->InsertTriangleInPartitioner(index);
  // The covered flag is set only when the map took the list, so flag and map entry agree. If the
  // map fails, the triangle still exists, uncovered.
  if (actors && actors->Count() && m_TriangleActors.Assign(index, *actors)) t.flags |= NavTriangle::kCovered;
  return index;
}

// Uses the triangle's own neighbour word and edge bit to find the other side, so it must run while
// both are intact. A set edge bit means the neighbour has to be asked from the mesh, as it may lie
// in another one.
void NavMeshDynamicHandler::ClearBackLink(u16 triangle, u32 edge) {
  const NavTriangle& t = m_Triangles[triangle];
  NavMesh* other = m_Mesh;
  u16 otherTriangle = TriangleIndexOf(t.neighbours[edge]);
  if (t.flags & (1u << edge)) {
    u16 otherMesh = kNoMeshIndex;
    m_Mesh->GetNeighbour(triangle, edge, &otherMesh, &otherTriangle);
    NavMeshManager* manager = GetNavMeshManager();
    other = manager ? manager->GetMeshAt(otherMesh) : nullptr;
  }
  // A neighbour mesh that is not there, or an index past its end, leaves nothing to clear.
  if (!other || otherTriangle >= other->GetTriangleCount()) return;
  // The word searched for is this triangle as its neighbour sees it: triangle 5 of mesh 2 is
  // 0x00020005.
  const NavTriangleId self = MakeTriangleId(MeshIndex(), triangle);
  const NavTriangle& neighbour = *other->GetTriangle(otherTriangle);
  for (u32 k = 0; k < 3; ++k)
    if (neighbour.neighbours[k] == self) {
      other->SetNeighbour(otherTriangle, k, kNoMeshIndex, 0xFFFF);
      return;
    }
}

bool NavMeshDynamicHandler::DeleteTriangle(u16 triangle) {
  // A free slot deleted again would be listed twice and count its vertices down twice.
  if (triangle >= m_Triangles.Count() || (m_Triangles[triangle].flags & NavTriangle::kFree)) return false;
  // The partitioner finds the triangle by the box it was stored with, so it is taken out while the
  // record is unchanged.
  m_Mesh->RemoveTriangleFromPartitioner(triangle);

  if (GlobalNavLinksManager* links = GetGlobalNavLinksManager())
    if (const LinkArray* touching = links->FindTouchingLinks(MeshIndex(), triangle))
      for (NavLink* link : *touching) m_TouchedLinks.PushUnique(link);

  Array<u16> borderEdges{Category::StackContainer};
  for (u32 k = 0; k < 3; ++k) {
    // Border edges are released before the triangle's list of them is forgotten below.
    if (m_Mesh->CollectBorderEdgesOnEdge(triangle, k, borderEdges))
      for (u16 e : borderEdges) m_Mesh->ReleaseBorderEdge(e);
    if (m_Triangles[triangle].neighbours[k] != kNoTriangle) ClearBackLink(triangle, k);
  }

  m_Mesh->ForgetTriangleBorderEdges(triangle);
  m_TriangleActors.Erase(triangle);
  NavTriangle& t = m_Triangles[triangle];
  // Takes back the uses Init counted when the triangle was created. The vertex indices stay in the
  // record, so the free flag is what prevents a second countdown.
  if (m_VertexPool)
    for (s32 v : t.vertices) m_VertexPool->AddUse(v, -1);
  t.flags = static_cast<u8>((t.flags | NavTriangle::kFree) & ~NavTriangle::kCovered);
  m_FreeTriangles.PushBack(triangle);
  m_Mesh->GetExternalTriangles().RemoveAll(triangle);
  m_Mesh->GetSecondChangedTriangles().RemoveAll(triangle);
  return true;
}

// Without a vertex pool the answer is -1 as well. The pool may hand out a released slot whose
// index is already listed, hence the unique push.
s32 NavMeshDynamicHandler::AddPatchVertex(const Vector4& point) {
  const u32 index = m_VertexPool ? m_VertexPool->AddVertex(point, 0, false) : 0xFFFFFFFFu;
  if (index == 0xFFFFFFFFu) return -1;
  m_PatchVertices.PushUnique(static_cast<s32>(index));
  return static_cast<s32>(index);
}

// Slot numbers do not survive compaction, so a kept free list would hand out live triangles. The
// removal list itself is not emptied; clearing its flag is enough to mark it as not built.
void NavMeshDynamicHandler::ResetAfterCompaction() {
  m_RemovalListBuilt = false;
  m_NextRemovalVertex = -1;
  m_FreeTriangles.Resize(0);
  m_ActorVertices.Resize(0);
}

// Slot 7 of mesh 2 is appended as 0x00020007. What the output already holds is kept.
void NavMeshDynamicHandler::CollectFreeTriangles(Array<u32>& out) const {
  for (u16 slot : m_FreeTriangles) out.PushBack(MakeTriangleId(MeshIndex(), slot));
}

// Each index must belong to the record passed with it, since the actor lists are looked up by
// index and the flags read from the record. Shared edges and shape are not examined here.
bool NavMeshDynamicHandler::CanMergeTriangles(const NavTriangle& a, const NavTriangle& b, u16 indexA, u16 indexB,
                                              s32 actor) const {
  if (a.area != b.area) return false;
  const bool coveredA = (a.flags & NavTriangle::kCovered) != 0;
  const bool coveredB = (b.flags & NavTriangle::kCovered) != 0;
  if (coveredA && coveredB) {
    const TriangleActorMap::ActorList* listA = m_TriangleActors.Find(indexA);
    const TriangleActorMap::ActorList* listB = m_TriangleActors.Find(indexB);
    // A covered flag without a map entry gives nothing to compare, so the merge is refused.
    if (!listA || !listB) return false;
    const bool aLonger = listA->Count() >= listB->Count();
    const TriangleActorMap::ActorList& longer = aLonger ? *listA : *listB;
    const TriangleActorMap::ActorList& shorter = aLonger ? *listB : *listA;
    const u32 difference = longer.Count() - shorter.Count();
    // Removing one actor can even out a difference of one, no more. With actor 9 leaving, lists
    // {4, 9} and {4} may merge; {4, 9} and {5} may not, because 4 is missing too.
    if (difference > 1) return false;
    for (u32 id : longer)
      if (!shorter.Find(id) && !(difference == 1 && static_cast<s32>(id) == actor)) return false;
    return true;
  }
  // With one side covered, the merge is allowed if the leaving actor is the sole one there: {9}
  // passes for actor 9, {4, 9} does not.
  if (coveredA || coveredB) {
    const TriangleActorMap::ActorList* list = m_TriangleActors.Find(coveredA ? indexA : indexB);
    return list && list->Count() == 1 && static_cast<s32>((*list)[0]) == actor;
  }
  return true;
}

}  // namespace Tovar
