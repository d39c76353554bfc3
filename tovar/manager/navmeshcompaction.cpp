// Compaction and copying of a mesh. Run-time patching never moves a triangle, vertex or
// border edge, so that indices held elsewhere stay valid; compaction closes the gaps and
// renumbers every holder it can reach (this mesh, its neighbours' back edges, its border
// edges, the link registry). Other holders learn of it through the manager's change set.
#include <new>

#include "tovar/dynamic/navmeshdynamichandler.h"
#include "tovar/links/globalnavlinksmanager.h"
#include "tovar/memory/tovarmemory.h"
#include "tovar/mesh/borderpartitioner.h"
#include "tovar/mesh/sort.h"
#include "tovar/mesh/triangleactormap.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshborders.h"
#include "tovar/navmeshmanager.h"
#include "tovar/tovar.h"

namespace Tovar {
namespace {

constexpr u32 kLogCompactPatched = 0x4E000002u;
constexpr u16 kRemovedTriangle = 0xFFFF;

// The triangle id remapped when it names the mesh; ids of other meshes stay.
NavTriangleId RemapMeshTriangleId(NavTriangleId id, u16 meshIndex, const Array<u16>& remap) {
  if (id == kNoTriangle || MeshIndexOf(id) != meshIndex || TriangleIndexOf(id) >= remap.Count()) return id;
  return MakeTriangleId(meshIndex, remap[TriangleIndexOf(id)]);
}

bool LinkEndIsRemoved(const NavLinkEnd& end, u16 meshIndex, const Array<u16>& remap) {
  return end.triangle != kNoTriangle && MeshIndexOf(end.triangle) == meshIndex &&
         TriangleIndexOf(end.triangle) < remap.Count() && remap[TriangleIndexOf(end.triangle)] == kRemovedTriangle;
}

// The links of the mesh follow the remap: a link with an end on a triangle that goes is
// removed (its id appended to removed), the others get their ends renumbered, then the
// record's per-triangle tables are re-keyed.
void RemapMeshLinks(u16 meshIndex, const Array<u16>& remap, Array<u64>& removed) {
  GlobalNavLinksManager* registry = GetGlobalNavLinksManager();
  MeshLinks* record = registry && meshIndex != kNoMeshIndex ? registry->FindMeshLinks(meshIndex) : nullptr;
  if (!record) return;
  Array<NavLink*> links{Category::StackContainer};
  links.Assign(record->GetLinks());
  for (NavLink* link : links) {
    if (!LinkEndIsRemoved(link->source, meshIndex, remap) && !LinkEndIsRemoved(link->destination, meshIndex, remap)) continue;
    const u64 id = link->id;
    // Taken out under its old triangles, which its table entries still name.
    if (registry->UnregisterLink(id, true)) removed.PushBack(id);
  }
  // The record goes with its last link.
  record = registry->FindMeshLinks(meshIndex);
  if (!record) return;
  for (NavLink* link : record->GetLinks()) {
    link->source.triangle = RemapMeshTriangleId(link->source.triangle, meshIndex, remap);
    link->destination.triangle = RemapMeshTriangleId(link->destination.triangle, meshIndex, remap);
  }
  record->RemapTriangles(remap);
}

}  // namespace

bool NavMesh::Compact(bool force) {
  if (!force && IsPatched()) {
    TovarLog(kLogCompactPatched,
             "Attempting to compact a patched navmesh. Please compact the unpatched mesh then apply the patching.");
    return false;
  }
  bool changed = CompactBorderEdges();
  changed = CompactVertices() || changed;
  changed = CompactTriangles() || changed;
  if (changed)
    if (NavMeshManager* manager = GetNavMeshManager()) {
      NavMeshChangeSet changes;
      changes.meshes.PushBack(m_Index);
      manager->MergeChanges(changes);
    }
  return true;
}

bool NavMesh::CompactBorderEdges() {
  if (!m_BorderEdgesEnabled || !m_BorderPartitioner || m_ReleasedBorderEdges.Count() == 0) return false;
  m_ReleasedBorderEdges.Resize(0);
  m_BorderPartitioner->Clear(nullptr);
  ReleaseBorderEdgeLists();
  Array<BorderEdge> kept{Category::Container};
  kept.Reserve(m_BorderEdges.Count(), 0, true);
  for (const BorderEdge& e : m_BorderEdges) {
    if (e.released || !kept.PushBack(e)) continue;
    const u16 index = static_cast<u16>(kept.Count() - 1);
    if (e.triangle != kNoTriangle) IndexBorderEdge(index, TriangleIndexOf(e.triangle));
    m_BorderPartitioner->InsertEdge(index, e.startVertex, e.endVertex);
  }
  m_BorderEdges.Assign(kept);
  // The chains name border edges by index: they are linked again from scratch.
  ResetBorderEdgeLinks();
  NavMeshBorderUpdater updater;
  updater.LinkAllBorderEdges(this);
  return true;
}

bool NavMesh::CompactVertices() {
  if (!m_VertexPool) return false;
  m_VertexPool->ReleaseUnreferenced();
  Array<s32> remap{Category::StackContainer};
  if (!m_VertexPool->Compact(remap)) return false;
  const auto renumber = [&remap](s32& v) {
    if (v >= 0 && static_cast<u32>(v) < remap.Count()) v = remap[static_cast<u32>(v)];
  };
  for (NavTriangle& t : m_Triangles) {
    if (t.flags & NavTriangle::kFree) continue;
    for (s32& v : t.vertices) renumber(v);
  }
  for (BorderEdge& e : m_BorderEdges) {
    renumber(e.startVertex);
    renumber(e.endVertex);
  }
  return true;
}

bool NavMesh::CompactTriangles() {
  Array<u32> freeIds{Category::StackContainer};
  if (m_DynamicHandler) m_DynamicHandler->CollectFreeTriangles(freeIds);
  if (freeIds.Count() == 0 && m_ChangedTriangles.Count() == 0) return false;
  SortByLowHalf(freeIds.begin(), freeIds.end());

  const u32 count = m_Triangles.Count();
  Array<u16> remap{Category::StackContainer};
  if (!remap.Resize(count)) return false;
  for (u32 i = 0; i < count; ++i) remap[i] = static_cast<u16>(i);
  u32 below = 0;  // free triangles below i
  u32 next = 0;   // position in the sorted free list
  for (u32 i = 0; i < count; ++i) {
    bool free = false;
    // A slot listed twice is removed once.
    while (next < freeIds.Count() && TriangleIndexOf(freeIds[next]) == i) {
      free = true;
      ++next;
    }
    remap[i] = free ? kRemovedTriangle : static_cast<u16>(i - below);
    if (free) ++below;
  }

  RemapTriangleReferences(remap);
  Array<u64> removedLinks{Category::StackContainer};
  RemapMeshLinks(m_Index, remap, removedLinks);
  // A forced compaction of a patched mesh: the covering actors follow their triangles.
  if (m_DynamicHandler) m_DynamicHandler->GetTriangleActors().RemapTriangles(remap);

  // One pass moves every kept triangle to its new slot, in order.
  for (u32 i = 0; i < count; ++i)
    if (remap[i] != kRemovedTriangle && remap[i] != i) m_Triangles[remap[i]] = m_Triangles[i];
  m_Triangles.Resize(count - below);

  UpdateLocalBounds();
  if (CreateTrianglePartitioner()) FillTrianglePartitioner();

  NavMeshManager* manager = GetNavMeshManager();
  if (manager && m_Index != kNoMeshIndex && !IsInTileSet() && manager->GetMeshAt(m_Index) == this) {
    // The box changed: the mesh takes its place in the world partition again.
    Matrix44 actor;
    GetActorMatrix(&actor);
    manager->RelocateNavMesh(this, actor);
  }

  if (m_DynamicHandler) m_DynamicHandler->ResetAfterCompaction();
  m_ChangedTriangles.Resize(0);
  for (BorderEdge& e : m_BorderEdges)
    if (e.triangle != kNoTriangle) {
      const u16 old = TriangleIndexOf(e.triangle);
      e.triangle = MakeTriangleId(m_Index, old < remap.Count() ? remap[old] : old);
    }
  // The index by triangle names old triangles: it is built again under the new ones.
  IndexBorderEdges();

  if (manager && removedLinks.Count() != 0) {
    NavMeshChangeSet changes;
    changes.links.Assign(removedLinks);
    manager->MergeChanges(changes);
  }
  return true;
}

void NavMesh::RemapTriangleReferences(const Array<u16>& remap) {
  NavMeshManager* manager = GetNavMeshManager();
  for (u32 a = 0; a < m_Triangles.Count() && a < remap.Count(); ++a) {
    NavTriangle& t = m_Triangles[a];
    if (t.flags & NavTriangle::kFree) continue;
    for (u32 k = 0; k < 3; ++k) {
      const NavTriangleId n = t.neighbours[k];
      if (n == kNoTriangle) continue;
      if (t.flags & (1u << k)) {
        // The neighbour's back edge names this triangle by this mesh's index; a mesh no
        // manager knows has no neighbour that names it.
        if (!manager || m_Index == kNoMeshIndex) continue;
        NavMesh* other = manager->GetMeshAt(MeshIndexOf(n));
        const u16 across = TriangleIndexOf(n);
        if (!other || other == this || across >= other->GetTriangleCount()) continue;
        const NavTriangleId self = MakeTriangleId(m_Index, static_cast<u16>(a));
        for (u32 j = 0; j < 3; ++j)
          if (other->GetTriangle(across)->neighbours[j] == self) {
            other->SetNeighbour(across, j, m_Index, remap[a]);
            break;
          }
        continue;
      }
      const u16 old = TriangleIndexOf(n);
      const u16 renumbered = old < remap.Count() ? remap[old] : old;
      t.neighbours[k] = renumbered == kRemovedTriangle ? kNoTriangle : MakeTriangleId(m_Index, renumbered);
      t.flags = static_cast<u8>(t.flags & ~(1u << k));
    }
  }
  u32 kept = 0;
  for (u16 external : m_ExternalTriangles) {
    const u16 renumbered = external < remap.Count() ? remap[external] : external;
    if (renumbered != kRemovedTriangle) m_ExternalTriangles[kept++] = renumbered;
  }
  m_ExternalTriangles.Resize(kept);
}

void NavMesh::CopyTo(NavMesh& target) const {
  if (&target == this) return;
  target.m_Active = m_Active;
  target.m_BorderEdgesEnabled = m_BorderEdgesEnabled;
  target.m_UserFlag = m_UserFlag;
  target.m_ChangedBox = m_ChangedBox;
  target.m_Id = m_Id;
  target.m_TileSetId = m_TileSetId;
  target.m_TileCell = m_TileCell;
  target.m_TileGrid = m_TileGrid;
  target.m_MultiStateId = m_MultiStateId;
  target.m_MultiStateStage = m_MultiStateStage;
  target.m_ActorId = m_ActorId;
  target.m_SurfaceType = m_SurfaceType;
  target.m_UserValue = m_UserValue;
  target.m_LocalTransform = m_LocalTransform;
  target.m_LocalOrientedBox = m_LocalOrientedBox;
  target.m_LocalBox = m_LocalBox;
  target.m_Refinement = m_Refinement;
  target.m_AgentRadius = m_AgentRadius;
  target.m_AgentHeight = m_AgentHeight;
  target.m_CellSize = m_CellSize;
  target.m_BuildValue = m_BuildValue;
  target.m_Layer = m_Layer;
  target.m_Version = m_Version;
  target.m_Index = kNoMeshIndex;

  // Vertex indices stay equal: the records and their free slots are copied as they are.
  if (target.m_VertexPool && m_VertexPool) target.m_VertexPool->Assign(*m_VertexPool);

  target.m_Triangles.Assign(m_Triangles);
  target.m_ChangedTriangles.Assign(m_ChangedTriangles);
  target.m_ReleasedBorderEdges.Assign(m_ReleasedBorderEdges);
  target.m_SecondChangedTriangles.Assign(m_SecondChangedTriangles);
  target.m_BorderEdges.Assign(m_BorderEdges);
  target.m_OutlineVertices.Assign(m_OutlineVertices);
  target.m_StitchedMeshIds.Assign(m_StitchedMeshIds);
  target.m_PatchingActors.Assign(m_PatchingActors);
  target.m_ExternalTriangles.Assign(m_ExternalTriangles);
  target.ReleaseStitchBorders();
  for (auto it = m_StitchBorders.Begin(); it; it = m_StitchBorders.Next(it)) {
    void* block = Alloc(sizeof(Array<BorderSegment>), 8, kOwnedCategory, "MultiStateStitchBorders");
    if (!block) break;
    auto* list = new (block) Array<BorderSegment>(Category::Container);
    if (!list->Assign(*it.Value()) || !target.m_StitchBorders.FindOrInsert(it.Key(), list)) {
      list->~Array();
      Free(list);
    }
  }

  // A fresh handler: the free slots come along, the covering actors do not.
  NavMeshDynamicHandler::Destroy(target.m_DynamicHandler);
  target.m_DynamicHandler = NavMeshDynamicHandler::Create(&target);
  if (target.m_DynamicHandler && m_DynamicHandler)
    target.m_DynamicHandler->GetFreeTriangles().Assign(m_DynamicHandler->GetFreeTriangles());

  target.ReleaseTrianglePartitioner();
  if (target.CreateTrianglePartitioner()) target.FillTrianglePartitioner();
  target.BuildBorderPartitioner();
  target.IndexBorderEdges();
}

bool NavMesh::SaveCompactedCopy(Keel::Serializer* archive, bool force) {
  NavMesh* copy = nullptr;
  try {
    copy = new NavMesh();
  } catch (const std::bad_alloc&) {
    return false;
  }
  CopyTo(*copy);
  bool written = false;
  if (archive && copy->Compact(force)) {
    u32 version = kVersion;
    archive->Serialize(version);
    archive->minorVersion = version;
    written = copy->Serialize(*archive);
  }
  delete copy;
  return written;
}

}  // namespace Tovar
