// The mesh's archive body: one routine reads and writes it, member by member. Reading
// trusts nothing it is given: counts are held against the bytes left and the record
// limits, and every index read must name a record of the mesh.
#include <cmath>
#include <new>

#include "tovar/archive/navrecords.h"
#include "tovar/dynamic/navmeshdynamichandler.h"
#include "tovar/links/globalnavlinksmanager.h"
#include "tovar/memory/tovarmemory.h"
#include "tovar/mesh/mesharrays.h"
#include "tovar/mesh/triangleactormap.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshmanager.h"
#include "tovar/navmeshtileset.h"
#include "tovar/tovar.h"

namespace Tovar {
namespace {

// Triangles and border edges are indexed by u16, so a limit of 0xFFFF records leaves 0xFFFF itself
// unused as an index.
constexpr u32 kMaxRecords = 0xFFFF;
constexpr u64 kMaxTiles = 1ull << 20;

bool Writing(const Keel::Serializer& archive) { return archive.mode != Keel::Serializer::MODE_INPUT; }

void Refuse(const char* what) {
  TovarLog(0x2E00001Bu, "%s", TovarFormat("Refusing a malformed navmesh archive: %s.", what));
}

// A count read from the archive that more records than bytes left or than the limit.
bool CountFits(u32 count, Keel::Serializer& archive, u32 limit) {
  // A record takes at least one byte, so a count of 5000 with 300 bytes left is refused before an
  // array is sized for it.
  return count <= limit && count <= ArchiveBytesLeft(archive);
}

}  // namespace

bool TileGrid::IsValid() const {
  // The product is taken in 64 bits, since 65536 by 65536 would wrap to 0 in 32 bits and pass. The
  // limit is 1048576 tiles, so 1024 by 1024 fits and 1025 by 1024 does not. isfinite keeps out
  // infinity, which is also above zero.
  return columns > 0 && rows > 0 && u64(columns) * rows <= kMaxTiles && std::isfinite(tileSize) && tileSize > 0.0f;
}

// Cells are numbered row by row: with 5 columns, index 7 is column 2, row 1. An index outside the
// grid, or a grid without columns, gives (-1, -1) before the division is reached.
bool TileGrid::GetTileCoordinates(s32 index, s32* column, s32* row) const {
  if (index < 0 || columns == 0 || u64(index) >= u64(columns) * rows) {
    *column = -1;
    *row = -1;
    return false;
  }
  *column = static_cast<s32>(static_cast<u32>(index) % columns);
  *row = static_cast<s32>(static_cast<u32>(index) / columns);
  return true;
}

// The layout is the entry count, then for each entry its key, the number of segments and the
// segments. Reading first drops the lists the mesh holds, so old and new entries do not mix.
bool NavMesh::SerializeStitchBorders(Keel::Serializer& archive) {
  u32 count = m_StitchBorders.Count();
  archive.Serialize(count);
  if (Writing(archive)) {
    for (auto it = m_StitchBorders.Begin(); it; it = m_StitchBorders.Next(it)) {
      u16 key = static_cast<u16>(it.Key());
      archive.Serialize(key);
      Array<BorderSegment>& list = *it.Value();
      u32 n = list.Count();
      archive.SetLabel("Size");
      archive.Serialize(n);
      for (BorderSegment& s : list) SerializeSegment(s.start, s.end, archive);
    }
    return true;
  }
  ReleaseStitchBorders();
  if (!ArchiveCountFits(count, archive)) return false;
  for (u32 i = 0; i < count && !ArchiveFailed(archive); ++i) {
    u16 key = 0;
    archive.Serialize(key);
    void* block = Alloc(sizeof(Array<BorderSegment>), 8, kOwnedCategory, "MultiStateStitchBorders");
    if (!block) {
      Refuse("no memory for the stitch borders");
      return true;
    }
    auto* list = new (block) Array<BorderSegment>(Category::Container);
    // The list enters the map before its segments are read, so when reading them fails the map
    // still owns it and ReleaseStitchBorders frees it. A key met twice keeps the later list.
    Array<BorderSegment>** slot = m_StitchBorders.Find(key);
    if (slot) {
      (*slot)->~Array();
      Free(*slot);
      *slot = list;
    } else if (!m_StitchBorders.FindOrInsert(key, list)) {
      list->~Array();
      Free(list);
      return true;
    }
    u32 n = 0;
    archive.SetLabel("Size");
    archive.Serialize(n);
    if (!ReadCountedArray(*list, n, archive,
                          [&](u32 k) { SerializeSegment((*list)[k].start, (*list)[k].end, archive); }))
      return false;
  }
  return true;
}

// RecountVertexUses indexes the vertex pool without a check of its own, so it may only run after a
// true answer from here. Free triangles are skipped, as their slots are not in use and their
// contents need not make sense.
bool NavMesh::CheckReadRecords() const {
  const u32 triangles = m_Triangles.Count();
  const u32 vertices = GetVertexCount();
  for (u32 i = 0; i < triangles; ++i) {
    const NavTriangle& t = m_Triangles[i];
    if (t.flags & NavTriangle::kFree) continue;
    for (u32 k = 0; k < 3; ++k) {
      if (t.vertices[k] < 0 || static_cast<u32>(t.vertices[k]) >= vertices || (*m_VertexPool)[t.vertices[k]].IsFree()) {
        Refuse("a triangle names a vertex the mesh does not have");
        return false;
      }
      const NavTriangleId n = t.neighbours[k];
      // Only neighbours in this mesh can be held against its triangle count; an id with another
      // mesh's index is left as it is.
      if (n != kNoTriangle && MeshIndexOf(n) == m_Index && TriangleIndexOf(n) >= triangles) {
        Refuse("a triangle's neighbour is not a triangle of the mesh");
        return false;
      }
    }
  }
  for (const BorderEdge& e : m_BorderEdges) {
    if (e.startVertex < 0 || static_cast<u32>(e.startVertex) >= vertices || e.endVertex < 0 ||
        static_cast<u32>(e.endVertex) >= vertices || e.edge > 2 ||
        (e.triangle != kNoTriangle && TriangleIndexOf(e.triangle) >= triangles)) {
      Refuse("a border edge names a record the mesh does not have");
      return false;
    }
  }
  return true;
}

// Overwrites whatever counts the vertices came with. Two triangles sharing an edge leave the two
// shared vertices at 2 and the other two at 1. Free vertices are not counted up, because
// CheckReadRecords refuses a live triangle that names one.
void NavMesh::RecountVertexUses() {
  for (u32 i = 0; i < GetVertexCount(); ++i)
    if (!(*m_VertexPool)[i].IsFree()) (*m_VertexPool)[i].useCount = 0;
  for (const NavTriangle& t : m_Triangles) {
    if (t.flags & NavTriangle::kFree) continue;
    for (s32 v : t.vertices) ++(*m_VertexPool)[v].useCount;
  }
}

// Rebuilds the lists per triangle from nothing; border edges that are released or have no triangle
// get no entry.
void NavMesh::IndexBorderEdges() {
  ReleaseBorderEdgeLists();
  for (u32 i = 0; i < m_BorderEdges.Count(); ++i) {
    const BorderEdge& e = m_BorderEdges[i];
    if (!e.released && e.triangle != kNoTriangle) IndexBorderEdge(static_cast<u16>(i), TriangleIndexOf(e.triangle));
  }
}

// Both directions must go through the steps in the same order, as the archive holds the values one
// after another. Reading fills the mesh as it goes, so after a false answer it is only partly read
// and not fit for use. Checks across records wait until the body is in, and the use counts, edge
// lists and partitioner are built after them.
bool NavMesh::Serialize(Keel::Serializer& archive) {
  const bool writing = Writing(archive);
  const u32 version = archive.minorVersion;
  if (!writing && version < 130) {
    TovarLog(0x4E000001u,
             "Attempting to load navmesh version that is no longer supported, navmesh needs rebuilding.");
    return false;
  }
  NavMeshManager* manager = GetNavMeshManager();

  // 1-2: the ID, the duplicate test, the area-type size and the index.
  u64 id = m_Id;
  archive.Serialize(id);
  if (!writing) {
    m_Id = id;
    // An index that is only reserved does not make a duplicate; a mesh must also stand at it.
    const u16 known = manager && id != kNoMeshId ? manager->GetNavMeshIndex(id) : kNoMeshIndex;
    if (known != kNoMeshIndex && manager->GetNavMeshByIndex(known)) {
      TovarLog(0x4E000024u,
               "Try to load a NavMesh with an already registered MeshID. You have to destroy the NavMesh 0x%016llX "
               "before loading a new one with the same MeshID",
               static_cast<unsigned long long>(id));
      m_Id = kNoMeshId;
      return false;
    }
  }
  // A triangle's area type takes one byte, so 1 is written and any other size is refused when
  // read.
  u32 areaTypeSize = 1;
  archive.Serialize(areaTypeSize);
  if (!writing) {
    if (areaTypeSize != 1) {
      TovarLog(0x2E00001Au, "Attempting to load navmesh saved with a different areatype size.");
      m_Id = kNoMeshId;
      return false;
    }
    if (ArchiveFailed(archive) || id == kNoMeshId) {
      Refuse("no mesh ID");
      m_Id = kNoMeshId;
      return false;
    }
    // The index has to be known before the records, since the links are read under it and
    // CheckReadRecords compares neighbours with it.
    m_Index = manager ? manager->ReserveNavMeshIndex(m_Id) : kNoMeshIndex;
    if (m_Index == kNoMeshIndex) {
      Refuse("no index left for the mesh");
      return false;
    }
  }

  // 3: the stitched mesh IDs.
  u32 count = m_StitchedMeshIds.Count();
  archive.Serialize(count);
  if (!writing) {
    m_StitchedMeshIds.Resize(0);
    if (!ReadCountedArray(m_StitchedMeshIds, count, archive, [&](u32 i) { archive.Serialize(m_StitchedMeshIds[i]); })) {
      Refuse("more stitched meshes than the archive holds");
      return false;
    }
  } else {
    for (u64& stitched : m_StitchedMeshIds) archive.Serialize(stitched);
  }

  // 4-7: the tile cell.
  archive.Serialize(m_TileSetId);
  if (m_TileSetId != -1) {
    // Written from the registered tile set's grid (the mesh's own when the set is gone).
    TileGrid grid = m_TileGrid;
    if (writing && manager)
      if (const NavMeshTileSet* set = manager->GetTileSet(static_cast<u32>(m_TileSetId))) grid = set->GetGrid();
    grid.Serialize(archive);
    if (!writing) m_TileGrid = grid;
    s32 tileColumn = -1;
    s32 tileRow = -1;
    if (writing) grid.GetTileCoordinates(m_TileCell, &tileColumn, &tileRow);
    // The cell goes out as column and row. A cell beyond the grid has -1 for both, written as
    // 0xFFFFFFFF, which fails the range test on reading and becomes cell -1 again. Column 2, row 1
    // in a grid of 5 columns reads back as 2 + 1 * 5 = 7.
    u32 column = static_cast<u32>(tileColumn);
    u32 row = static_cast<u32>(tileRow);
    archive.Serialize(column);
    archive.Serialize(row);
    if (!writing) {
      if (!m_TileGrid.IsValid()) {
        Refuse("the tile grid has no tiles or a tile size that is not a positive number");
        return false;
      }
      m_TileCell = column < m_TileGrid.columns && row < m_TileGrid.rows
                       ? static_cast<s32>(column + row * m_TileGrid.columns)
                       : -1;
    }
  }

  // 8-10: the multistate, its description from (written) or into (read) the registry, and
  // the mesh in its stage.
  archive.Serialize(m_MultiStateId);
  archive.Serialize(m_MultiStateStage);
  if (m_MultiStateId != 0 && m_MultiStateStage != 0xFFFF) {
    NavMeshMultiStateManager* multiStates = manager ? manager->GetMultiStateManager() : nullptr;
    Array<u32> description{Category::StackContainer};
    if (writing && multiStates) multiStates->DescribeMultiState(m_MultiStateId, description);
    if (!SerializeIndexPairs(description, archive) || (!writing && ArchiveFailed(archive))) {
      Refuse("the multistate description runs past the end or counts more than the archive holds");
      return false;
    }
    if (!writing && multiStates) {
      // The low 16 bits of the first entry name the multistate. With that entry alone there is
      // nothing to translate to, so a translation left from before is dropped; from two entries
      // on, the description becomes the translation.
      if (description.Count() != 0) {
        const u16 first = static_cast<u16>(description[0] & 0xFFFF);
        multiStates->GetOrCreateMultiState(first);
        if (description.Count() < 2)
          multiStates->GetTranslator().RemoveTranslation(first);
        else
          multiStates->GetTranslator().AddTranslation(first, description);
      }
      // Enters the mesh under the same ID and stage by which LeaveMultiState later takes it out.
      multiStates->AddStageMesh({m_MultiStateId, m_MultiStateStage}, m_Id);
    }
  }

  // 11-12: the stitch borders.
  if (!SerializeStitchBorders(archive)) {
    Refuse("more stitch borders than the archive holds");
    return false;
  }

  // 13-15: the vertices and their free slots.
  if (!writing) m_VertexPool->Clear();
  if (!m_VertexPool->Serialize(archive) || (!writing && ArchiveFailed(archive))) {
    Refuse("the vertices run past the end or count more than the archive holds");
    return false;
  }

  // 16: the triangles.
  count = m_Triangles.Count();
  archive.SetLabel("Size");
  archive.Serialize(count);
  if (writing) {
    for (NavTriangle& t : m_Triangles) t.Serialize(archive);
  } else {
    if (!CountFits(count, archive, kMaxRecords)) {
      Refuse("more triangles than the archive holds or a mesh may have");
      return false;
    }
    m_Triangles.Resize(0);
    if (!ReadCountedArray(m_Triangles, count, archive, [&](u32 i) { m_Triangles[i].Serialize(archive); }) ||
        ArchiveFailed(archive)) {
      Refuse("the triangles run past the end or count more than the archive holds");
      return false;
    }
  }

  // 17: the links of the mesh's index.
  GlobalNavLinksManager* links = GetGlobalNavLinksManager();
  if (links) {
    if (writing) {
      links->WriteMeshLinks(m_Index, archive);
    } else if (!links->ReadMeshLinks(m_Index, archive, m_Triangles.Count())) {
      Refuse("more links than the archive holds");
      return false;
    }
  } else {
    u32 none = 0;
    archive.Serialize(none);
    if (!writing && none) {
      Refuse("links without a link registry");
      return false;
    }
  }

  // 18-19: the free triangles and the actors covering triangles.
  if (!m_DynamicHandler) {
    Refuse("no memory for the dynamic handler");
    return false;
  }
  Array<u16>& freeTriangles = m_DynamicHandler->GetFreeTriangles();
  const bool listsFit = SerializeIndexArray(freeTriangles, archive);
  // Goes on to the actor map only when the index list fitted, since after a bad count the position
  // in the archive means nothing.
  const bool actorsFit = listsFit && m_DynamicHandler->GetTriangleActors().Serialize(archive);

  if (!writing) {
    if (!actorsFit || ArchiveFailed(archive)) {
      Refuse("the links or the triangle lists run past the end or count more than the archive holds");
      return false;
    }
    // The flag is set from the free list before CheckReadRecords and FillTrianglePartitioner run,
    // because both skip triangles by it. A repeated entry changes nothing.
    for (u16 free : freeTriangles) {
      if (free >= m_Triangles.Count()) {
        Refuse("a free triangle is not a triangle of the mesh");
        return false;
      }
      m_Triangles[free].flags |= NavTriangle::kFree;
    }
  }

  // 21-23: placement.
  archive.Serialize(m_ActorId);
  s32 surface = static_cast<s32>(m_SurfaceType);
  archive.Serialize(surface);
  m_SurfaceType = static_cast<u32>(surface);
  // The matrix is stored column by column: x of the four rows first, then y, so the fifth value is
  // rows[0].y.
  for (u32 column = 0; column < 4; ++column)
    for (u32 row = 0; row < 4; ++row) archive.Serialize((&m_LocalTransform.rows[row].x)[column]);

  // 24-25: the user value and the external triangles.
  if (writing || version >= 131) archive.Serialize(m_UserValue);
  if (writing || version >= 132) {
    if (!SerializeIndexArray(m_ExternalTriangles, archive)) {
      Refuse("more external triangles than the archive holds");
      return false;
    }
  } else {
    // In archives below 132 the external triangles are a map keyed by triangle index, of which
    // only the keys are kept.
    MeshRefMap old{37, Category::StackContainer};
    if (!SerializeMeshRefMap(old, archive)) {
      Refuse("more external triangles than the archive holds");
      return false;
    }
    m_ExternalTriangles.Resize(0);
    for (auto it = old.Begin(); it; it = old.Next(it)) m_ExternalTriangles.PushBack(it.Key());
  }

  // 26: the border edges.
  count = m_BorderEdges.Count();
  archive.SetLabel("Size");
  archive.Serialize(count);
  if (writing) {
    for (BorderEdge& e : m_BorderEdges) e.Serialize(archive);
  } else {
    if (!CountFits(count, archive, kMaxRecords)) {
      Refuse("more border edges than the archive holds or a mesh may have");
      return false;
    }
    m_BorderEdges.Resize(0);
    ReadCountedArray(m_BorderEdges, count, archive, [&](u32 i) { m_BorderEdges[i].Serialize(archive); });
  }

  // 27-34: the build values and flags.
  archive.Serialize(m_AgentRadius);
  archive.Serialize(m_AgentHeight);
  archive.Serialize(m_CellSize);
  archive.Serialize(m_BuildValue);
  archive.Serialize(m_Refinement);
  archive.Serialize(m_Layer);
  archive.Serialize(m_BorderEdgesEnabled);
  archive.Serialize(m_UserFlag);
  if (writing) return true;

  // Catches a failure in the plain fields read since the triangle lists, which are not tested one
  // by one.
  if (ArchiveFailed(archive)) {
    Refuse("the archive ends inside the mesh");
    return false;
  }
  for (u16 external : m_ExternalTriangles)
    if (external >= m_Triangles.Count()) {
      Refuse("an external triangle is not a triangle of the mesh");
      return false;
    }
  if (!m_DynamicHandler->GetTriangleActors().KeysBelow(m_Triangles.Count())) {
    Refuse("an actor covers a triangle the mesh does not have");
    return false;
  }
  if (!CheckReadRecords()) return false;
  RecountVertexUses();
  IndexBorderEdges();
  // 20: the partitioner over the triangles read.
  if (CreateTrianglePartitioner()) FillTrianglePartitioner();
  // The tile set the mesh names is made on its first mesh, once the mesh is known sound.
  if (m_TileSetId != -1 && manager && !manager->GetOrCreateTileSet(static_cast<u32>(m_TileSetId), m_TileGrid)) {
    Refuse("no memory for the tile set");
    return false;
  }
  return true;
}

}  // namespace Tovar
