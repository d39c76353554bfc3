// The walk around a vertex to the next open edge, the table of edges on tile-cell sides and
// stitch segments, and the linking of border-edge chains between meshes.
#include <new>

#include "tovar/memory/tovarmemory.h"
#include "tovar/navmeshborders.h"
#include "tovar/navmeshmanager.h"
#include "tovar/navmeshtileset.h"
#include "tovar/tovar.h"

namespace Tovar {

namespace {

// Stands in a record's link word for no link; any other value is a mesh index and a border-edge
// index packed with MakeTriangleId.
constexpr u32 kUnlinkedEdge = 0xFFFFFFFFu;

// The guard covers just the lookup. The pointer is used after it ends, so the caller must keep
// meshes from being destroyed meanwhile.
NavMesh* RegisteredMesh(u16 index) {
  NavMeshManager* manager = GetNavMeshManager();
  if (!manager || index == kNoMeshIndex) return nullptr;
  ReadLockGuard lock(manager->GetLock());
  return manager->GetMeshAt(index);
}

// Asks the mesh at hand first, so a reference back into it needs neither the manager nor its lock.
NavMesh* MeshOf(NavMesh* self, u16 index) { return self && self->GetIndex() == index ? self : RegisteredMesh(index); }

}  // namespace

// --- The walk around a vertex ---

bool FindNextOpenEdge(const MeshEdge& from, MeshEdge* out, u32 direction, bool stopAtPatchChange) {
  u16 meshIndex = MeshIndexOf(from.triangle);
  u16 triangle = TriangleIndexOf(from.triangle);
  NavMesh* mesh = RegisteredMesh(meshIndex);
  if (!mesh || triangle >= mesh->GetTriangleCount() || from.edge > 2) return false;
  // Neighbour words from a bad file need not lead back: the walk may take no more steps
  // than the meshes it crossed have triangles.
  Array<u16> crossed{Category::StackContainer};
  crossed.PushBack(meshIndex);
  u64 budget = mesh->GetTriangleCount();
  // Edge k runs from vertex k to vertex k + 1. For edge 0, direction 1 starts at edge 2, which
  // ends in vertex 0, and direction 0 starts at edge 1, which begins in vertex 1. Either way the
  // walk turns around the chosen end.
  u32 edge = direction == 1 ? (from.edge + 2u) % 3u : (from.edge + 1u) % 3u;
  for (u64 steps = 0;; ++steps) {
    const NavTriangle& t = *mesh->GetTriangle(triangle);
    const NavTriangleId across = t.neighbours[edge];
    const u16 nextMeshIndex = MeshIndexOf(across), next = TriangleIndexOf(across);
    // No triangle across: this is the open edge asked for, and triangle and edge already name it.
    if (next == 0xFFFF) break;
    NavMesh* nextMesh = nextMeshIndex == meshIndex ? mesh : RegisteredMesh(nextMeshIndex);
    // Comes before the null test below, which would end the walk without an answer. The XOR leaves
    // the covered bit set when exactly one of the two triangles has it.
    if (stopAtPatchChange && nextMesh) {
      const NavTriangle* n = nextMesh->GetTriangle(next);
      if (n && ((n->flags ^ t.flags) & NavTriangle::kCovered)) break;
    }
    if (!nextMesh || steps >= budget) return false;
    // A mesh adds its triangles to the budget on its first crossing only. Walking back and forth
    // between two meshes of 10 and 20 triangles therefore ends after 30 steps at the latest.
    if (nextMeshIndex != meshIndex && crossed.PushUnique(nextMeshIndex)) budget += nextMesh->GetTriangleCount();
    // Must be taken before mesh, meshIndex and triangle move on, as the search below looks for the
    // neighbour word that points back to this triangle.
    const NavTriangleId left = MakeTriangleId(meshIndex, triangle);
    mesh = nextMesh;
    meshIndex = nextMeshIndex;
    triangle = next;
    // Back at the first triangle: the vertex is surrounded by triangles and has no further open
    // edge.
    if (MakeTriangleId(meshIndex, triangle) == from.triangle) return false;
    const NavTriangle* n = mesh->GetTriangle(triangle);
    if (!n) return false;
    u32 j = 3;
    for (u32 k = 0; k < 3 && j == 3; ++k)
      if (n->neighbours[k] == left) j = k;
    // The neighbour does not point back, so there is no edge to go on from.
    if (j == 3) return false;
    // The shared edge runs the other way round in the new triangle, so the same turn as at the
    // start keeps to the same vertex. Entered through edge 1, direction 1 goes on with edge 0 and
    // direction 0 with edge 2.
    edge = direction == 1 ? (j + 2u) % 3u : (j + 1u) % 3u;
  }
  const NavTriangle& answer = *mesh->GetTriangle(triangle);
  // These vertex numbers belong to the mesh the walk ended in, which need not be the mesh of from.
  out->startVertex = answer.vertices[edge];
  out->endVertex = answer.vertices[(edge + 1) % 3];
  out->triangle = MakeTriangleId(meshIndex, triangle);
  out->edge = static_cast<u8>(edge);
  return true;
}

// --- The table of listed edges ---

ExternalEdgeTable::~ExternalEdgeTable() {
  // The map holds plain pointers, so the arrays must be freed while it can still be walked.
  Clear();
  m_Edges.Destroy();
}

// Undoes the placement new on an Alloc block in BuildExternalEdges: destructor first, then Free. A
// plain delete would not match.
void ExternalEdgeTable::FreeExternalEdges(NavMeshExternalEdges* edges) {
  if (!edges) return;
  edges->~NavMeshExternalEdges();
  Free(edges);
}

void ExternalEdgeTable::Clear() {
  for (auto it = m_Edges.Begin(); it; it = m_Edges.Next(it)) FreeExternalEdges(it.Value());
  m_Edges.Clear();
}

NavMeshExternalEdges* ExternalEdgeTable::BuildExternalEdges(NavMesh* mesh) {
  NavMeshExternalEdges* edges = nullptr;
  // The array is made at the first listed edge, so a mesh without any costs no allocation and
  // answers null.
  auto append = [&edges](u16 t, u32 k, u8 pass) {
    if (!edges) {
      void* block = Alloc(sizeof(NavMeshExternalEdges), 4, 0x0F000002u, "NavMeshExternalEdges");
      if (!block) return;
      edges = new (block) NavMeshExternalEdges(Category::Container);
    }
    edges->PushBack(NavMeshExternalEdge{t, static_cast<u8>(k), 0, pass});
  };
  if (!mesh) return nullptr;
  const NavMeshTileSet* set = nullptr;
  if (mesh->IsInTileSet())
    if (NavMeshManager* manager = GetNavMeshManager()) set = manager->GetTileSet(static_cast<u32>(mesh->GetTileSetId()));
  for (u32 i = 0; i < mesh->GetTriangleCount(); ++i) {
    const u16 t = static_cast<u16>(i);
    if (mesh->GetTriangle(t)->flags & NavTriangle::kFree) continue;
    for (u32 k = 0; k < 3; ++k) {
      TileCoordinates across;
      if (mesh->IsOnTileBorder(t, k, &across)) {
        // A cell outside the grid counts as holding meshes.
        const Array<u64>* tile = set ? set->GetTile(across.column, across.row) : nullptr;
        const TileGrid* grid = nullptr;
        s32 column = -1, row = -1;
        GetCellOfMesh(*mesh, &grid, &column, &row);
        // In a grid of 4 columns the cells are 0 to 3, so a column of -1 or 4 across the edge is
        // outside and gives pass 1.
        const bool outside = across.column < 0 || across.row < 0 || static_cast<u32>(across.column) >= grid->columns ||
                             static_cast<u32>(across.row) >= grid->rows;
        append(t, k, outside || (tile && tile->Count() != 0) ? 1 : 0);
      }
      // An edge that is on both kinds of border gets two entries. FindEdgeKind stops at the first,
      // so the pass of the tile side counts.
      if (mesh->IsOnStitchBorder(t, k)) append(t, k, 0);
    }
  }
  return edges;
}

// A null list is stored as well, so HasMesh then answers true and a mesh without such edges is not
// scanned again. The table owns the array once it is inserted; if that fails it is freed here.
void ExternalEdgeTable::AddNavMesh(NavMesh* mesh) {
  if (!mesh || HasMesh(mesh->GetIndex())) return;
  NavMeshExternalEdges* edges = BuildExternalEdges(mesh);
  if (!m_Edges.FindOrInsert(mesh->GetIndex(), edges)) FreeExternalEdges(edges);
}

void ExternalEdgeTable::AddNavMeshes(const Array<NavMesh*>& meshes) {
  for (NavMesh* mesh : meshes) AddNavMesh(mesh);
}

// Leaves pass untouched when it answers false, so callers set their own default beforehand.
bool ExternalEdgeTable::FindEdgeKind(u16 meshIndex, u16 triangle, u8 edge, u8* pass) const {
  NavMeshExternalEdges** slot = m_Edges.Find(meshIndex);
  // A missing slot means the mesh was never added, a null array that it has no listed edges. Both
  // read as not listed, so AddNavMesh has to come first for a meaningful answer.
  if (!slot || !*slot) return false;
  for (const NavMeshExternalEdge& e : **slot)
    if (e.triangle == triangle && e.edge == edge) {
      *pass = e.pass;
      return true;
    }
  return false;
}

void ResetExternalLinks(const Array<NavMesh*>& meshes) {
  for (NavMesh* mesh : meshes)
    if (mesh && mesh->HasExternalEdges()) mesh->ResetExternalLinks();
}

// --- Linking ---

u16 NavMeshBorderUpdater::LinkBorderEdge(NavMesh* mesh, u16 index, u32 direction) {
  // Follows the chain in a loop, one record per round. On a hole with edges A, B and C where only
  // A has a record, direction 1 from A creates B, goes on from B and creates C, then goes on from
  // C, meets A and stops. The index returned belongs to the mesh reached last, not necessarily to
  // the one passed in.
  while (mesh && index != 0xFFFF) {
    // An index past the count is no record: nothing is read or changed.
    if (index >= mesh->GetBorderEdgeCount()) return 0xFFFF;
    BorderEdge* e = mesh->GetBorderEdge(index);
    if (e->released) return 0xFFFF;
    u32 link = kUnlinkedEdge;
    u16 result = 0xFFFF;
    bool created = false;
    NavMesh* far = nullptr;
    MeshEdge from{e->startVertex, e->endVertex, e->triangle, e->edge}, found;
    // A record of kind 1 follows the rim of a covered patch, so its walk also stops where the
    // covering changes.
    if (FindNextOpenEdge(from, &found, direction, e->kind == 1)) {
      far = MeshOf(mesh, MeshIndexOf(found.triangle));
      u8 pass = 1;
      // Without this the far mesh would have no list, and its edges with pass 0 would be taken for
      // ordinary ones.
      if (far) AddNavMesh(far);
      // A listed edge with pass 0 is not linked to. Unlisted edges and those with pass 1 are.
      if (far && !(FindEdgeKind(far->GetIndex(), TriangleIndexOf(found.triangle), found.edge, &pass) && pass == 0)) {
        u16 fi = 0xFFFF;
        BorderEdge* f = nullptr;
        if (far->FindBorderEdge(TriangleIndexOf(found.triangle), found.edge, e->kind, &fi)) {
          f = far->GetBorderEdge(fi);
          if (f && f->released) f = nullptr;
        } else {
          f = far->CreateBorderEdge(found, e->kind, &fi);
          created = f != nullptr;
          // When far is the same mesh, e could otherwise point into the old storage.
          e = mesh->GetBorderEdge(index);  // creating may have moved the records
        }
        if (f) {
          // The two records get opposite slots: in direction 1, e keeps f in links[0] and f keeps
          // e in links[1]. The open flag is worked out after the link is set, since it is asked of
          // the updated record.
          f->links[direction == 1 ? 1 : 0] = MakeTriangleId(mesh->GetIndex(), index);
          f->open = far->IsBorderEdgeOpen(*f);
          link = MakeTriangleId(far->GetIndex(), fi);
          result = fi;
        }
      }
    }
    if (!e->released) {
      // Written even when nothing was found, which clears a link left from before.
      e->links[direction == 1 ? 0 : 1] = link;
      e->open = mesh->IsBorderEdgeOpen(*e);
    }
    // Goes on only from a record made in this round; one that already existed ends the walk.
    if (!created || result == 0xFFFF) return result;
    mesh = far;
    index = result;
  }
  return 0xFFFF;
}

void NavMeshBorderUpdater::LinkOpenBorderEdges(const Array<NavMesh*>& meshes, u8 layer) {
  for (NavMesh* mesh : meshes) {
    if (!mesh || mesh->GetLayer() != layer || !mesh->HasExternalEdges() || mesh->GetBorderEdgeCount() == 0) continue;
    // The count is read anew each round because linking can append records to this same mesh.
    for (u32 i = 0; i < mesh->GetBorderEdgeCount(); ++i) {
      const BorderEdge* e = mesh->GetBorderEdge(static_cast<u16>(i));
      if (e->released || !e->open) continue;
      // Copied before the first call, since linking may move the records and leave e dangling.
      const u32 next = e->links[1];
      if (e->links[0] == kUnlinkedEdge) LinkBorderEdge(mesh, static_cast<u16>(i), 1);
      if (next == kUnlinkedEdge) LinkBorderEdge(mesh, static_cast<u16>(i), 0);
    }
  }
}

// Relinks both ends of every unreleased record whether or not they had links, unlike
// LinkOpenBorderEdges, which fills in missing ones.
void NavMeshBorderUpdater::LinkAllBorderEdges(NavMesh* mesh) {
  if (!mesh || !mesh->HasExternalEdges()) return;
  AddNavMesh(mesh);
  for (u32 i = 0; i < mesh->GetBorderEdgeCount(); ++i) {
    if (mesh->GetBorderEdge(static_cast<u16>(i))->released) continue;
    LinkBorderEdge(mesh, static_cast<u16>(i), 1);
    LinkBorderEdge(mesh, static_cast<u16>(i), 0);
  }
}

void NavMeshBorderUpdater::LinkNavMesh(NavMesh* mesh) {
  if (!mesh) return;
  Array<NavMesh*> meshes{Category::StackContainer};
  meshes.Reserve(9, 0, true);
  // The mesh goes in first, so CollectActiveNeighbours will not add it twice. The neighbours' open
  // edges are linked as well, as this mesh may hold their next edge.
  meshes.PushBack(mesh);
  if (NavMeshManager* manager = GetNavMeshManager()) manager->CollectActiveNeighbours(mesh, meshes);
  AddNavMeshes(meshes);
  LinkOpenBorderEdges(meshes, mesh->GetLayer());
}

void NavMeshBorderUpdater::LinkNavMeshes(const Array<NavMesh*>& given) {
  if (given.Count() == 0) return;
  Array<NavMesh*> meshes{Category::StackContainer};
  // Works on a copy: the loop runs over given while meshes grows.
  meshes.Assign(given);
  if (NavMeshManager* manager = GetNavMeshManager())
    for (NavMesh* mesh : given) manager->CollectActiveNeighbours(mesh, meshes);
  AddNavMeshes(meshes);
  // The first mesh sets the layer for the whole call, and LinkOpenBorderEdges passes over meshes
  // of other layers.
  LinkOpenBorderEdges(meshes, given[0] ? given[0]->GetLayer() : 0);
}

// Both answers can be true: a covered triangle with nothing across needs a kind 1 and a kind 0
// record. A neighbour word whose mesh or triangle cannot be found counts as nothing across.
bool NavMeshBorderUpdater::NeedsBorderEdges(u16 triangle, u32 edge, NavMesh* mesh, bool* patchSide, bool* openSide) {
  *patchSide = *openSide = false;
  const NavTriangle* t = mesh ? mesh->GetTriangle(triangle) : nullptr;
  if (!t || edge > 2) return false;
  const NavTriangleId across = t->neighbours[edge];
  const NavTriangle* n = nullptr;
  if (TriangleIndexOf(across) != 0xFFFF)
    if (NavMesh* other = MeshOf(mesh, MeshIndexOf(across))) n = other->GetTriangle(TriangleIndexOf(across));
  *patchSide = (t->flags & NavTriangle::kCovered) && (!n || !(n->flags & NavTriangle::kCovered));
  *openSide = n == nullptr;
  if (!*patchSide && n) return false;
  u8 pass = 0;
  // Listed edges get no record of their own, whatever their pass. The mesh must already be in the
  // table.
  if (FindEdgeKind(mesh->GetIndex(), triangle, static_cast<u8>(edge), &pass)) {
    *patchSide = *openSide = false;
    return false;
  }
  u16 found = 0xFFFF;
  if (*patchSide) *patchSide = !mesh->FindBorderEdge(triangle, edge, 1, &found);
  if (*openSide) *openSide = !mesh->FindBorderEdge(triangle, edge, 0, &found);
  return *patchSide || *openSide;
}

void NavMeshBorderUpdater::CreateAndLinkBorderEdge(NavMesh* mesh, u16 triangle, u32 edge, u8 kind) {
  if (!mesh || !mesh->HasExternalEdges()) return;
  MeshEdge e;
  mesh->GetEdgeVertexIndices(triangle, edge, &e.startVertex, &e.endVertex);
  e.triangle = MakeTriangleId(mesh->GetIndex(), triangle);
  e.edge = static_cast<u8>(edge);
  // Kept as an index, not a pointer, because the linking below may move the records.
  const u16 index = mesh->AddBorderEdge(e, kind);
  if (index == 0xFFFF) return;
  mesh->IndexBorderEdge(index, triangle);
  LinkBorderEdge(mesh, index, 1);
  LinkBorderEdge(mesh, index, 0);
}

void NavMeshBorderUpdater::AddBorderEdgesForTriangles(NavMesh* mesh, const Array<u16>& triangles) {
  if (!mesh || !mesh->HasExternalEdges() || triangles.Count() == 0) return;
  // NeedsBorderEdges reads the table, so the mesh has to be listed before the loop.
  AddNavMesh(mesh);
  for (u16 t : triangles) {
    const NavTriangle* triangle = mesh->GetTriangle(t);
    if (!triangle || (triangle->flags & NavTriangle::kFree)) continue;
    for (u32 k = 0; k < 3; ++k) {
      bool patchSide = false, openSide = false;
      // Asked afresh for each edge, since linking an earlier one may already have made this edge's
      // record.
      if (!NeedsBorderEdges(t, k, mesh, &patchSide, &openSide)) continue;
      if (patchSide) CreateAndLinkBorderEdge(mesh, t, k, 1);
      if (openSide) CreateAndLinkBorderEdge(mesh, t, k, 0);
    }
  }
}

// --- The manager's neighbours ---

bool NavMeshManager::CollectActiveNeighbours(NavMesh* mesh, Array<NavMesh*>& out) {
  if (!mesh) return false;
  ReadLockGuard lock(m_Lock);
  Array<u64> ids{Category::StackContainer};
  if (!mesh->CollectNeighbourNavMeshIds(ids)) return false;
  for (u64 id : ids) {
    // Ids that are not registered give null and are skipped, as are inactive meshes and those
    // already in out.
    NavMesh* neighbour = GetNavMeshById(id);
    if (neighbour && neighbour->IsActive() && !out.Find(neighbour)) out.PushBack(neighbour);
  }
  // Counts what the caller had put in out beforehand too, so true does not prove that a neighbour
  // was added.
  return out.Count() != 0;
}

}  // namespace Tovar
