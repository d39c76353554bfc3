// What one mesh does at its borders: edges linked to other meshes, the tests for edges on
// a tile-cell side or a stitch segment, and its border edges (slots, spatial index,
// queries, chain walks and the update after patching).
#include <cmath>
#include <new>

#include "tovar/geometry/predicates.h"
#include "tovar/memory/tovarmemory.h"
#include "tovar/mesh/borderpartitioner.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshborders.h"
#include "tovar/navmeshmanager.h"
#include "tovar/navmeshtileset.h"
#include "tovar/tovar.h"

namespace Tovar {

namespace {

// Compared with squared distances, so a point counts as on a cell side up to 0.01 units away from
// it (0.01 * 0.01 = 0.0001).
constexpr f32 kSideToleranceSq = 0.0001f;
// A link holds a mesh index in its upper 16 bits and a border-edge index in its lower 16. All bits
// set therefore reads as mesh 0xFFFF, edge 0xFFFF.
constexpr u32 kNoBorderLink = 0xFFFFFFFFu;

// Clearing z and w makes the distance tests below work in the x-y plane only, so the height of a
// vertex has no say in whether it lies on a cell side.
Vector4 FlatPoint(const Vector4& v) { return Vector4{v.x, v.y, 0.0f, 0.0f}; }

// Compares axis by axis, not by distance: a point off by the full tolerance on several axes at
// once still matches.
bool NearWithin(const Vector4& a, const Vector4& b, f32 tolerance, bool fourComponents) {
  return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance &&
         (!fourComponents || std::fabs(a.w - b.w) <= tolerance);
}

// The midpoint and radius (half the x-y length) the border partitioner files an edge by.
void EdgeCircle(const NavMesh& mesh, s32 start, s32 end, Vector4* midpoint, f32* radius) {
  const Vector4& a = mesh.GetVertex(start);
  const Vector4& b = mesh.GetVertex(end);
  *midpoint = Vector4{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f, 0.0f};
  const f32 dx = b.x - a.x, dy = b.y - a.y;
  *radius = 0.5f * std::sqrt(dx * dx + dy * dy);
}

// The registered mesh of an index, or this mesh for its own index.
NavMesh* MeshOfIndex(NavMesh* self, u16 index) {
  // A mesh finds itself without the manager or its lock, so links inside one mesh resolve even
  // when no manager exists.
  if (index == self->GetIndex()) return self;
  NavMeshManager* manager = GetNavMeshManager();
  if (!manager || index == kNoMeshIndex) return nullptr;
  ReadLockGuard lock(manager->GetLock());
  return manager->GetMeshAt(index);
}

}  // namespace

// Prefers the grid of the registered tile set and falls back to the mesh's own copy. The grid
// pointer is set even when the result is false, so callers must test the result before using
// column and row.
bool GetCellOfMesh(const NavMesh& mesh, const TileGrid** grid, s32* column, s32* row) {
  *grid = &mesh.GetTileGrid();
  if (!mesh.GetTileCoordinates(column, row) || *column < 0 || *row < 0) return false;
  NavMeshManager* manager = GetNavMeshManager();
  if (const NavMeshTileSet* set = manager ? manager->GetTileSet(static_cast<u32>(mesh.GetTileSetId())) : nullptr)
    *grid = &set->GetGrid();
  return true;
}

// --- Links to other meshes ---

void NavMesh::LinkEdgesToNavMesh(NavMesh* other, const Array<u32>& mine, const Array<u32>& theirs) {
  // Entries of the two arrays pair up by position, and surplus entries of the longer one are
  // ignored. Each packs a triangle in the low 16 bits and an edge in the next 8: 0x00020005 is
  // edge 2 of triangle 5. Only this mesh's neighbours are written here, so the other mesh needs
  // its own call with the arrays swapped.
  if (!other) return;
  const u32 n = mine.Count() < theirs.Count() ? mine.Count() : theirs.Count();
  for (u32 i = 0; i < n; ++i)
    SetNeighbour(static_cast<u16>(mine[i] & 0xFFFF), (mine[i] >> 16) & 0xFF, other->GetIndex(),
                 static_cast<u16>(theirs[i] & 0xFFFF));
  m_StitchedMeshIds.PushUnique(other->GetId());
}

void NavMesh::UnlinkNavMesh(NavMesh* other) {
  if (!other) return;
  // The edges are gathered first and cleared afterwards, so no neighbour changes while
  // m_ExternalTriangles is being walked.
  Array<u32> edges{Category::StackContainer};
  for (u16 t : m_ExternalTriangles) {
    if (t >= m_Triangles.Count()) continue;
    for (u32 k = 0; k < 3; ++k)
      if (m_Triangles[t].neighbours[k] != kNoTriangle && MeshIndexOf(m_Triangles[t].neighbours[k]) == other->GetIndex())
        edges.PushBack(t | (k << 16));
  }
  for (u32 e : edges) SetNeighbour(static_cast<u16>(e & 0xFFFF), e >> 16, 0xFFFF, 0xFFFF);
  m_StitchedMeshIds.RemoveAll(other->GetId());
}

// --- Tile-cell sides and stitch segments ---

bool NavMesh::IsOnTileBorder(u16 triangle, u32 edge, TileCoordinates* across) const {
  // Reset before any test, so a caller that gets false never reads coordinates left from an
  // earlier call.
  if (across) *across = TileCoordinates();
  s32 column = -1, row = -1;
  const TileGrid* grid = nullptr;
  if (triangle >= m_Triangles.Count() || edge > 2 || !GetCellOfMesh(*this, &grid, &column, &row)) return false;
  const NavTriangle& t = m_Triangles[triangle];
  // A neighbour in this same mesh makes the edge an inner one, wherever it lies. Open edges and
  // edges already linked to another mesh go on to the distance test.
  if (t.neighbours[edge] != kNoTriangle && MeshIndexOf(t.neighbours[edge]) == m_Index) return false;
  const Vector4 p = FlatPoint(GetVertex(t.vertices[edge]));
  // Edge k runs from vertex k to the next one, and the modulo closes the triangle: edge 2 goes
  // from vertex 2 to vertex 0.
  const Vector4 q = FlatPoint(GetVertex(t.vertices[(edge + 1) % 3]));
  for (u32 side = 0; side < 4; ++side) {
    Vector4 a, b;
    grid->GetTileSide(column, row, side, &a, &b);
    // Both ends must be near the same side. An edge that cuts across a corner has its ends on two
    // different sides and is not a border edge.
    if (PointSegmentDistanceSq(p, FlatPoint(a), FlatPoint(b)) <= kSideToleranceSq &&
        PointSegmentDistanceSq(q, FlatPoint(a), FlatPoint(b)) <= kSideToleranceSq) {
      if (across) *across = grid->GetNeighbourCoordinates(column, row, side);
      return true;
    }
  }
  return false;
}

bool NavMesh::IsOnStitchBorder(u16 triangle, u32 edge) const {
  if (m_StitchBorders.Count() == 0 || triangle >= m_Triangles.Count() || edge > 2) return false;
  const NavTriangle& t = m_Triangles[triangle];
  if (t.neighbours[edge] != kNoTriangle && MeshIndexOf(t.neighbours[edge]) == m_Index) return false;
  const Vector4& p = GetVertex(t.vertices[edge]);
  const Vector4& q = GetVertex(t.vertices[(edge + 1) % 3]);
  // Segments match by direction too: the stored start must meet the edge's first vertex and the
  // stored end its second. The tolerance is much tighter than for cell sides and covers z and w as
  // well.
  for (auto it = m_StitchBorders.Begin(); it; it = m_StitchBorders.Next(it)) {
    if (!it.Value()) continue;
    for (const BorderSegment& s : *it.Value())
      if (NearWithin(s.start, p, 0.000002f, true) && NearWithin(s.end, q, 0.000002f, true)) return true;
  }
  return false;
}

// Each key owns one heap-allocated list, created with its first segment. If the memory or the map
// entry cannot be had, the segment is not recorded and the caller is not told.
void NavMesh::AddStitchSegment(u32 key, const Vector4& start, const Vector4& end) {
  Array<BorderSegment>** slot = m_StitchBorders.Find(key);
  Array<BorderSegment>* list = slot ? *slot : nullptr;
  if (!list) {
    void* block = Alloc(sizeof(Array<BorderSegment>), 16, kOwnedCategory, "StitchBorders");
    if (!block) return;
    list = new (block) Array<BorderSegment>(Category::Container);
    if (!m_StitchBorders.FindOrInsert(key, list)) {
      // The list was built with placement new in a block from Alloc, so it takes an explicit
      // destructor call and then Free, not delete.
      list->~Array();
      Free(list);
      return;
    }
  }
  list->PushBack(BorderSegment{start, end});
}

namespace {
// The four sides of the cell square, corner to corner, the last back to the first.
void CellSides(const TileGrid& grid, s32 column, s32 row, Vector4 corners[4]) {
  // With origin (0, 0), tile size 10, column 2 and row 1, the corners are (20, 10), (20, 20), (30,
  // 20) and (30, 10). Side i joins corner i to corner (i + 1) % 4.
  const f32 s = grid.tileSize;
  const f32 x0 = grid.origin.x + static_cast<f32>(column) * s, y0 = grid.origin.y + static_cast<f32>(row) * s;
  corners[0] = Vector4{x0, y0, 0.0f, 0.0f};
  corners[1] = Vector4{x0, y0 + s, 0.0f, 0.0f};
  corners[2] = Vector4{x0 + s, y0 + s, 0.0f, 0.0f};
  corners[3] = Vector4{x0 + s, y0, 0.0f, 0.0f};
}
}  // namespace

bool NavMesh::CollectTileBorderVertices(Array<s32>& out) {
  out.Erase(0, out.Count());
  s32 column = -1, row = -1;
  const TileGrid* grid = nullptr;
  if (!GetCellOfMesh(*this, &grid, &column, &row)) return false;
  Vector4 c[4];
  CellSides(*grid, column, row, c);
  for (u32 i = 0; i < m_Triangles.Count(); ++i) {
    const NavTriangle& t = m_Triangles[i];
    // Free triangle slots stay in the array, and their vertices must not be read as part of the
    // mesh.
    if (t.flags & NavTriangle::kFree) continue;
    for (u32 k : {2u, 0u, 1u}) {
      // Bit k of the flags marks edge k as external. Such an edge is tested even though it has a
      // neighbour; any other edge is tested only when it has none.
      const bool external = (t.flags & (1u << k)) != 0;
      if (!external && TriangleIndexOf(t.neighbours[k]) != 0xFFFF) continue;
      const s32 va = t.vertices[k], vb = t.vertices[(k + 1) % 3];
      const Vector4 a = FlatPoint(GetVertex(va)), b = FlatPoint(GetVertex(vb));
      // An edge with almost no length in x-y, such as a vertical one, has no direction that could
      // lie along a side.
      if (NearWithin(a, b, 0.0002f, true)) continue;
      for (u32 side = 0; side < 4; ++side) {
        const Vector4& s0 = c[side];
        const Vector4& s1 = c[(side + 1) % 4];
        if (PointSegmentDistanceSq(a, s0, s1) > kSideToleranceSq || PointSegmentDistanceSq(b, s0, s1) > kSideToleranceSq)
          continue;
        // Only vertices flagged as fixed in the pool are reported. Neighbouring border edges share
        // a vertex, so PushUnique keeps it from being listed twice.
        for (s32 v : {va, vb})
          if (HasVertex(v) && ((*m_VertexPool)[static_cast<u32>(v)].flags & VertexRecord::kFixed)) out.PushUnique(v);
        break;
      }
    }
  }
  // True says that the mesh has triangles, not that a vertex was found; out may still be empty.
  return m_Triangles.Count() != 0;
}

// Looser than IsOnTileBorder: only the vertex itself has to be near a side, but it must also
// belong to an open edge as seen from the given triangle.
bool NavMesh::IsVertexOnTileBorder(s32 vertex, u16 triangle) const {
  s32 column = -1, row = -1;
  const TileGrid* grid = nullptr;
  if (!GetCellOfMesh(*this, &grid, &column, &row) || !IsVertexOnOpenEdge(vertex, triangle)) return false;
  Vector4 c[4];
  CellSides(*grid, column, row, c);
  const Vector4 p = FlatPoint(GetVertex(vertex));
  for (u32 side = 0; side < 4; ++side)
    if (PointSegmentDistanceSq(p, c[side], c[(side + 1) % 4]) <= kSideToleranceSq) return true;
  return false;
}

// Adds to out without clearing it, and the result counts what was there before, so pass an empty
// array to learn whether this mesh has neighbours. A mesh that is both a tile neighbour and a
// stitch partner is listed twice.
bool NavMesh::CollectNeighbourNavMeshIds(Array<u64>& out) const {
  s32 column = -1, row = -1;
  const TileGrid* grid = nullptr;
  NavMeshManager* manager = GetNavMeshManager();
  if (GetCellOfMesh(*this, &grid, &column, &row) && manager) {
    if (const NavMeshTileSet* set = manager->GetTileSet(static_cast<u32>(m_TileSetId)))
      for (u32 direction = 0; direction < 8; ++direction)
        if (const Array<u64>* ids = set->GetNeighbourTile(column, row, direction)) out.Append(*ids);
  }
  if (m_StitchBorders.Count() != 0 && manager && manager->GetMultiStateManager()) {
    Array<NavMesh*> partners{Category::StackContainer};
    manager->GetMultiStateManager()->CollectStitchPartners(this, partners);
    for (NavMesh* partner : partners) out.PushBack(partner->GetId());
  }
  return out.Count() != 0;
}

// --- Border-edge slots ---

bool NavMesh::IsBorderEdgeOpen(const BorderEdge& e) const {
  // An edge is closed only when both links stay in this mesh. For mesh 3, links 0x00030007 and
  // 0x00030009 make it closed; if one becomes kNoBorderLink, its upper half is 0xFFFF and the edge
  // is open again.
  return m_Index == kNoMeshIndex || (e.links[0] >> 16) != m_Index || (e.links[1] >> 16) != m_Index;
}

// Takes a released slot before growing the array, so indices of living edges never move.
// ReleaseStaleBorderEdges must have run first: a slot that is only queued still has its old links
// and its old entry in the partitioner, and overwriting the record would lose what is needed to
// remove them.
u16 NavMesh::AddBorderEdge(const MeshEdge& edge, u8 kind) {
  if (!m_BorderPartitioner) return 0xFFFF;
  BorderEdge record;
  record.startVertex = edge.startVertex;
  record.endVertex = edge.endVertex;
  record.triangle = edge.triangle;
  record.edge = edge.edge;
  record.kind = kind;
  record.released = false;
  record.open = true;
  u32 index = 0;
  if (m_ReleasedBorderEdges.Count() != 0) {
    index = m_ReleasedBorderEdges[m_ReleasedBorderEdges.Count() - 1];
    m_ReleasedBorderEdges.Erase(m_ReleasedBorderEdges.Count() - 1);
    if (index >= m_BorderEdges.Count()) return 0xFFFF;
    m_BorderEdges[index] = record;
  } else {
    // The array stops at 0xFFFF entries, which makes 0xFFFE the highest index and keeps 0xFFFF
    // free to mean failure.
    if (m_BorderEdges.Count() >= 0xFFFF || !m_BorderEdges.PushBack(record)) return 0xFFFF;
    index = m_BorderEdges.Count() - 1;
  }
  Vector4 mid;
  f32 radius = 0.0f;
  EdgeCircle(*this, edge.startVertex, edge.endVertex, &mid, &radius);
  m_BorderPartitioner->Insert(static_cast<u16>(index), mid, radius);
  return static_cast<u16>(index);
}

// Cuts both links of an edge and the matching links on the far side. The two ends of a join use
// opposite slots: if links[1] here leads to an edge, that edge's links[0] leads back.
void NavMesh::UnstitchBorderEdge(BorderEdge* record, u16 index) {
  if (!record) return;
  for (u32 side = 0; side < 2; ++side) {
    const u32 link = record->links[side];
    if (link == kNoBorderLink) continue;
    // The link was copied above, so it can be cleared here before the far edge is looked up. This
    // side is thus cut even if the far mesh or edge no longer exists.
    record->links[side] = kNoBorderLink;
    record->open = IsBorderEdgeOpen(*record);
    NavMesh* far = MeshOfIndex(this, static_cast<u16>(link >> 16));
    BorderEdge* f = far ? far->GetBorderEdge(static_cast<u16>(link & 0xFFFF)) : nullptr;
    if (!f) continue;
    const u32 self = MakeTriangleId(m_Index, index);
    // The far link is cleared only if it really points back here. One that points elsewhere
    // belongs to another join and is left as it is, with a log entry.
    if (f->links[1 - side] == self) {
      f->links[1 - side] = kNoBorderLink;
      f->open = far->IsBorderEdgeOpen(*f);
    } else {
      TovarLog(0x6E000000u, "Unstitch a border (%d,%d), but neighbor %d (%d,%d) is not linked to this border",
               static_cast<int>(m_Index), static_cast<int>(index), static_cast<int>(side),
               static_cast<int>(link >> 16), static_cast<int>(link & 0xFFFF));
    }
  }
}

// Entries stay in m_ReleasedBorderEdges after this pass and serve as the free slots that
// AddBorderEdge takes. The released flag tells the finished ones from those newly queued, so a
// second call does no work twice.
bool NavMesh::ReleaseStaleBorderEdges() {
  bool any = false;
  for (u16 i : m_ReleasedBorderEdges) {
    if (i >= m_BorderEdges.Count() || m_BorderEdges[i].released) continue;
    BorderEdge& e = m_BorderEdges[i];
    UnstitchBorderEdge(&e, i);
    if (m_BorderPartitioner) {
      Vector4 mid;
      f32 radius = 0.0f;
      // The circle is worked out again from the edge's vertices, not stored, so those vertices
      // must still have the positions they had when the edge was inserted.
      EdgeCircle(*this, e.startVertex, e.endVertex, &mid, &radius);
      m_BorderPartitioner->Remove(m_BorderPartitioner->GetRoot(), i, mid, radius);
    }
    e.released = true;
    any = true;
  }
  return any;
}

// Replaces any earlier partitioner. The edges are not filed here; BuildBorderPartitioner does that
// for existing slots and AddBorderEdge for new ones.
void NavMesh::CreateBorderPartitioner() {
  NavMeshBorderPartioner::Destroy(m_BorderPartitioner);
  m_BorderPartitioner = NavMeshBorderPartioner::Create(this);
}

void NavMesh::BuildBorderPartitioner() {
  CreateBorderPartitioner();
  if (!m_BorderPartitioner) return;
  for (u32 i = 0; i < m_BorderEdges.Count(); ++i) {
    Vector4 mid;
    f32 radius = 0.0f;
    EdgeCircle(*this, m_BorderEdges[i].startVertex, m_BorderEdges[i].endVertex, &mid, &radius);
    m_BorderPartitioner->Insert(static_cast<u16>(i), mid, radius);
  }
}

// --- The index by triangle ---

void NavMesh::IndexBorderEdge(u16 index, u16 triangle) {
  if (index == 0xFFFF) return;
  Array<u16>** slot = m_BorderEdgesByTriangle.Find(triangle);
  Array<u16>* list = slot ? *slot : nullptr;
  if (!list) {
    void* block = Alloc(sizeof(Array<u16>), alignof(Array<u16>), kOwnedCategory, "InternalNavIndexArray");
    if (!block) return;
    list = new (block) Array<u16>(Category::Container);
    if (!m_BorderEdgesByTriangle.FindOrInsert(triangle, list)) {
      list->~Array();
      Free(list);
      return;
    }
  }
  // Indexing the same edge twice under one triangle has no effect.
  list->PushUnique(index);
}

void NavMesh::UnindexBorderEdge(u16 index, u16 triangle) {
  Array<u16>** slot = m_BorderEdgesByTriangle.Find(triangle);
  if (!slot || !*slot) return;
  Array<u16>* list = *slot;
  u32 position = 0;
  // The last entry fills the gap, so removal does not keep the order: taking 4 out of 4, 7, 9
  // leaves 9, 7. Don't call this while walking the same list.
  if (list->Find(index, &position)) {
    (*list)[position] = (*list)[list->Count() - 1];
    list->Erase(list->Count() - 1);
  }
  // An emptied list is freed along with its map entry. The list pointer is dead after this line.
  if (list->Count() == 0) ForgetTriangleBorderEdges(triangle);
}

// Drops only the lookup from triangle to edges. The edge slots, their links and their partitioner
// entries are untouched and have to be released separately.
void NavMesh::ForgetTriangleBorderEdges(u16 triangle) {
  Array<u16>** slot = m_BorderEdgesByTriangle.Find(triangle);
  if (!slot) return;
  if (Array<u16>* list = *slot) {
    list->~Array();
    Free(list);
  }
  m_BorderEdgesByTriangle.Remove(triangle);
}

// Files the new edge in all three places: a slot, the partitioner and the triangle index. On
// failure the result is null and the index is 0xFFFF.
BorderEdge* NavMesh::CreateBorderEdge(const MeshEdge& edge, u8 kind, u16* index) {
  *index = 0xFFFF;
  if (!HasExternalEdges()) return nullptr;
  const u16 i = AddBorderEdge(edge, kind);
  if (i == 0xFFFF) return nullptr;
  // The map is keyed by the triangle's index within the mesh, so the mesh part of the id is
  // stripped first.
  IndexBorderEdge(i, TriangleIndexOf(edge.triangle));
  *index = i;
  return &m_BorderEdges[i];
}

bool NavMesh::FindBorderEdge(u16 triangle, u32 edge, u8 kind, u16* index) const {
  *index = 0xFFFF;
  Array<u16>** slot = m_BorderEdgesByTriangle.Find(triangle);
  if (!slot || !*slot) return false;
  for (u16 i : **slot) {
    if (i >= m_BorderEdges.Count()) continue;
    // One triangle edge can carry border edges of different kinds, so both the edge and the kind
    // must match.
    if (m_BorderEdges[i].edge == edge && m_BorderEdges[i].kind == kind) {
      *index = i;
      return true;
    }
  }
  return false;
}

// Clears the links that leave the mesh and keeps those inside it. Unlike UnstitchBorderEdge, it
// does not touch the far edges, which keep their links back to here.
void NavMesh::ResetExternalLinks() {
  for (BorderEdge& e : m_BorderEdges) {
    // A closed edge has both links inside this mesh, so it holds nothing to clear.
    if (e.released || !e.open) continue;
    for (u32& link : e.links)
      if ((link >> 16) != e.triangle >> 16) link = kNoBorderLink;
    e.open = true;
  }
}

// As ResetExternalLinks, but only for links that lead into one given mesh; links to other meshes
// survive.
void NavMesh::DropLinksInto(u16 meshIndex) {
  for (BorderEdge& e : m_BorderEdges) {
    if (e.released || !e.open) continue;
    for (u32& link : e.links)
      if ((link >> 16) == meshIndex) link = kNoBorderLink;
    e.open = true;
  }
}

void NavMesh::ResetBorderEdgeLinks() {
  for (BorderEdge& e : m_BorderEdges) {
    if (e.released) continue;
    // Links inside the mesh go too, so the chains have to be joined again from nothing.
    e.links[0] = e.links[1] = kNoBorderLink;
    e.open = IsBorderEdgeOpen(e);
  }
}

// --- Queries ---

bool NavMesh::FindBorderEdgesAt(const NavLocation& location, Array<u16>& out) {
  if (!m_BorderPartitioner) return false;
  Vector4 p = location.position;
  // The partitioner files edges by the mesh's own vertex coordinates, so a placed mesh needs the
  // query point moved back by the inverse transform. Only the position is converted; the radius is
  // passed on unchanged.
  if (IsPlaced()) {
    Matrix44 m, inverse;
    GetTransform(&m);
    if (!Inverse(m, &inverse)) return false;
    p = TransformPoint(inverse, p);
  }
  return m_BorderPartitioner->FindEdgesNearPoint(location.radius, p, out);
}

bool NavMesh::FindBorderEdgesInVolume(const QueryVolume& volume, Array<u16>& out) {
  if (!m_BorderPartitioner) return false;
  if (!IsPlaced()) return m_BorderPartitioner->FindEdgesInShape(volume, out);
  Matrix44 m, inverse;
  GetTransform(&m);
  if (!Inverse(m, &inverse)) return false;
  QueryVolume local = volume;
  // A volume of non-zero kind is described by its oriented box and stays exact after the
  // transform, with the bounds derived from it.
  if (volume.kind != 0) {
    local.box = volume.box.Transformed(inverse);
    local.bounds.FromOrientedBox(local.box);
  } else {
    // An axis-aligned box may be turned by the inverse and no longer fit the axes, so the query
    // uses the bounds around the turned box. These can be larger: a square of side 2 turned by 45
    // degrees needs bounds about 2.83 wide, so edges outside the original box may be found too.
    OrientedBox box;
    box.FromAxisAligned(volume.bounds.minimum, volume.bounds.maximum);
    local.bounds.FromOrientedBox(box.Transformed(inverse));
  }
  return m_BorderPartitioner->FindEdgesInShape(local, out);
}

namespace {
bool AppendIds(bool found, u16 mesh, const Array<u16>& indices, Array<u32>& out) {
  if (!found) return false;
  // Pairing each index with its mesh lets a caller gather the results of several meshes in one
  // array, which is why out is not cleared.
  for (u16 i : indices) out.PushBack(MakeTriangleId(mesh, i));
  return true;
}
}  // namespace

bool NavMesh::CollectBorderEdgesAt(const NavLocation& location, Array<u32>& out) {
  Array<u16> found{Category::StackContainer};
  return AppendIds(FindBorderEdgesAt(location, found), m_Index, found, out);
}

bool NavMesh::CollectBorderEdgesInVolume(const QueryVolume& volume, Array<u32>& out) {
  Array<u16> found{Category::StackContainer};
  return AppendIds(FindBorderEdgesInVolume(volume, found), m_Index, found, out);
}

bool NavMesh::CollectBorderEdgesOfTriangle(u16 triangle, Array<u16>& out) {
  out.Erase(0, out.Count());
  Array<u16>** slot = m_BorderEdgesByTriangle.Find(triangle);
  if (slot && *slot) out.Append(**slot);
  return out.Count() != 0;
}

bool NavMesh::CollectBorderEdgesOnEdges(u16 triangle, u32 edgeA, u32 edgeB, Array<u16>& out) {
  out.Erase(0, out.Count());
  Array<u16>** slot = m_BorderEdgesByTriangle.Find(triangle);
  if (slot && *slot)
    for (u16 i : **slot)
      if (i < m_BorderEdges.Count() && (m_BorderEdges[i].edge == edgeA || m_BorderEdges[i].edge == edgeB))
        out.PushBack(i);
  return out.Count() != 0;
}

bool NavMesh::CollectBorderEdgesOnEdge(u16 triangle, u32 edge, Array<u16>& out) {
  return CollectBorderEdgesOnEdges(triangle, edge, edge, out);
}

// Appends without clearing, unlike the single-triangle queries above; UpdateBorders relies on this
// to join two triangle lists. A triangle named in both gives its edges twice.
void NavMesh::CollectBorderEdgesOfTriangles(const Array<u16>& triangles, Array<u16>& out) const {
  for (u16 t : triangles) {
    Array<u16>** slot = m_BorderEdgesByTriangle.Find(t);
    if (slot && *slot) out.Append(**slot);
  }
}

// --- Chains ---

namespace {
// Walks a chain from one edge in a direction until a missing, released or visited edge.
// It also ends on reaching the edge it began with, so a visitor that records nothing
// cannot make it go round a closed chain for ever.
void WalkChain(NavMesh* mesh, u32 id, BorderEdgeChainVisitor* visitor, u32 direction) {
  const u32 first = id;
  bool started = false;
  while (mesh) {
    if (started && id == first) return;
    BorderEdge* record = mesh->GetBorderEdge(static_cast<u16>(id & 0xFFFF));
    if (!record || record->released || visitor->visited.Find(id)) return;
    started = true;
    // The visitor works on a copy of the user words, which is stored back after the call. Changes
    // it makes to userWords directly through the record are overwritten.
    u32 words[2] = {record->userWords[0], record->userWords[1]};
    visitor->Visit(mesh, id, record, words);
    record->userWords[0] = words[0];
    record->userWords[1] = words[1];
    // Direction 1 follows links[1], the way forward; any other value follows links[0], the way
    // back.
    const u32 next = record->links[direction == 1 ? 1 : 0];
    if (next == kNoBorderLink) return;
    // The link may lead into another mesh, so the mesh changes together with the id and a chain
    // can run over several meshes.
    mesh = MeshOfIndex(mesh, static_cast<u16>(next >> 16));
    id = next;
  }
}
}  // namespace

// Each chain is walked forward from the first unvisited edge and then backward from that edge's
// links[0]. For a chain A, B, C entered at B the visits go B, C, A, so visitors must not expect
// them in chain order. The visitor's visited set is what keeps later edges of a chain from
// starting it anew.
bool NavMesh::VisitBorderEdgeChains(BorderEdgeChainVisitor* visitor) {
  if (!visitor) return false;
  visitor->Begin(this);
  for (u32 i = 0; i < m_BorderEdges.Count(); ++i) {
    const u32 id = MakeTriangleId(m_Index, static_cast<u16>(i));
    if (m_BorderEdges[i].released || visitor->visited.Find(id)) continue;
    visitor->BeginChain(id);
    WalkChain(this, id, visitor, 1);
    const u32 back = m_BorderEdges[i].links[0];
    // An edge linked back to itself was handled by the forward walk. In a closed chain the
    // backward walk stops at once if the visitor recorded the edge as visited.
    if (back != kNoBorderLink && back != id)
      if (NavMesh* other = MeshOfIndex(this, static_cast<u16>(back >> 16))) WalkChain(other, back, visitor, 0);
    visitor->EndChain(id);
  }
  return visitor->End();
}

// --- The update after patching ---

void NavMesh::UpdateBorders(NavMeshBorderUpdater* updater) {
  NavMeshBorderUpdater* own = nullptr;
  // Without an updater from the caller, a temporary one serves this mesh alone. If its allocation
  // fails, no edges are added or linked, but the observer is still told below.
  if (!updater) {
    void* block = Alloc(sizeof(NavMeshBorderUpdater), 4, kOwnedCategory, "NavMeshBorderUpdater");
    if (block) own = new (block) NavMeshBorderUpdater();
    updater = own;
  }
  if (updater) {
    // Edges for both triangle lists must exist before LinkNavMesh runs, so that it can join the
    // new ones as well.
    updater->AddBorderEdgesForTriangles(this, m_ChangedTriangles);
    updater->AddBorderEdgesForTriangles(this, m_SecondChangedTriangles);
    updater->LinkNavMesh(this);
  }
  if (own) {
    own->~NavMeshBorderUpdater();
    Free(own);
  }
  // Collected after the updater has run, so the observer's list includes the edges just added.
  Array<u16> edges{Category::StackContainer};
  CollectBorderEdgesOfTriangles(m_ChangedTriangles, edges);
  CollectBorderEdgesOfTriangles(m_SecondChangedTriangles, edges);
  NavMeshManager* manager = GetNavMeshManager();
  if (NavMeshEventHandler* observer = manager ? manager->GetEventHandler() : nullptr)
    observer->OnBordersUpdated(m_Layer, this, m_ChangedBox, m_ChangedTriangles, m_SecondChangedTriangles,
                               m_ReleasedBorderEdges, edges);
  // Cleared only after the observer has received it. m_ChangedTriangles is not cleared here.
  m_SecondChangedTriangles.Erase(0, m_SecondChangedTriangles.Count());
}

}  // namespace Tovar
