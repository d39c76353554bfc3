// A tile set: a grid of square tiles (Tovar::TileGrid) and, per tile, the ids of the
// meshes that belong to it in the order they were added. The manager owns the tile sets by
// their 32-bit id; a mesh of a tile set names the set and its tile, stays out of the world
// partition and, when added to its tile, is stitched to the active meshes of its layer in
// the four edge-adjacent tiles. The manager's write lock guards it.
#pragma once

#include "tovar/navmesh.h"

namespace Tovar {

class NavMeshTileSet {
 public:
  // columns x rows empty tiles (none when the grid is not valid or memory ran out).
  NavMeshTileSet(u32 id, const TileGrid& grid);
  ~NavMeshTileSet();
  NavMeshTileSet(const NavMeshTileSet&) = delete;
  NavMeshTileSet& operator=(const NavMeshTileSet&) = delete;

  u32 GetId() const { return m_Id; }
  const TileGrid& GetGrid() const { return m_Grid; }
  u32 GetTileCount() const { return m_TileCount; }
  // The meshes added to the tiles and not yet removed; the manager keeps the count.
  u32 GetMeshCount() const { return m_MeshCount; }
  void IncrementMeshCount() { ++m_MeshCount; }
  void DecrementMeshCount() {
    if (m_MeshCount) --m_MeshCount;
  }
  // The tile's mesh ids, or null for an index outside the tiles.
  Array<u64>* GetTile(s32 index) const;
  Array<u64>* GetTile(s32 column, s32 row) const;
  // The tile next to (c, r) in direction 0-7 (west, north, east, south, then north-west,
  // north-east, south-east, south-west), or null outside the grid or for another direction.
  Array<u64>* GetNeighbourTile(s32 column, s32 row, u32 direction) const;

  // Appends the id to the tile (linking it to its neighbours with link); false for a tile
  // outside the set's tiles or when memory ran out.
  bool AddMesh(u8 layer, u64 id, s32 tile, bool link);
  // Unlinks the id from its neighbours and takes it out of the tile, keeping the order of
  // the others; false when the tile does not hold it.
  bool RemoveMesh(u8 layer, u64 id, s32 tile);
  // Links every mesh of the tile again with its neighbours (nothing outside the grid).
  void RelinkTile(u8 layer, s32 column, s32 row);
  // Links (or unlinks) entry of the tile with the registered, active meshes of the layer
  // in the four edge-adjacent tiles; two multistate meshes of different multistates or
  // stages are left alone. False when the entry or its mesh is missing, the mesh is an
  // inactive multistate mesh or of another layer. pairs (may be null) counts the
  // neighbours it linked or unlinked.
  bool LinkTileEntry(u8 layer, s32 tile, u32 entry, bool link, u32* pairs = nullptr);
  // Appends the registered meshes listed in the cells around the cell of (x, y): ceil(halfX
  // / tile size) columns and ceil(halfY / tile size) rows either side, columns outermost.
  // The cell ranges are held to the grid before the scan, so any half size ends.
  void CollectMeshesAround(f32 x, f32 y, f32 halfX, f32 halfY, Array<NavMesh*>& out) const;

 private:
  u32 m_Id;
  TileGrid m_Grid;
  Array<u64>* m_Tiles = nullptr;  // m_TileCount arrays, tile k = column k mod columns, row k / columns
  u32 m_TileCount = 0;
  u32 m_MeshCount = 0;
};

}  // namespace Tovar
