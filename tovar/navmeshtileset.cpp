/*
 * Does the arithmetic of a square tile grid, keeps a list of mesh ids per tile, and lets the
 * manager create, fill, search and destroy such sets. A mesh goes in through AddToTileSet, which
 * stores its id with AddMesh; LinkTileEntry then resolves ids through the manager and stitches the
 * mesh to those in the four edge-adjacent tiles. Removal runs the other way: links are undone
 * while the id is still listed, then the id is erased. Tiles hold ids, not pointers, so an id that
 * no longer resolves to a mesh is passed over. The manager's mesh count follows successful adds
 * and removals and decides when an emptied set may go.
 */
#include "tovar/navmeshtileset.h"

#include <cmath>
#include <new>

#include "tovar/archive/navrecords.h"
#include "tovar/memory/tovarmemory.h"
#include "tovar/navmeshmanager.h"
#include "tovar/tovar.h"

namespace Tovar {

// --- The grid ---

TileCoordinates TileGrid::GetNeighbourCoordinates(s32 column, s32 row, u32 direction) const {
  // Directions run west, north, east, south, the order that GetTileSide and the first four kSteps
  // entries share. The result is not held to the grid: column 0 in direction 0 gives column -1.
  switch (direction) {
    case 0: return {column - 1, row};
    case 1: return {column, row + 1};
    case 2: return {column + 1, row};
    case 3: return {column, row - 1};
    default: return {};
  }
}

void TileGrid::GetTileSide(s32 column, s32 row, u32 direction, Vector4* start, Vector4* end) const {
  *start = Vector4();
  *end = Vector4();
  // Both outputs are already reset here, so another direction leaves them as default vectors
  // rather than untouched.
  if (direction > 3) return;
  const f32 x0 = origin.x + static_cast<f32>(column) * tileSize, y0 = origin.y + static_cast<f32>(row) * tileSize;
  const f32 x1 = x0 + tileSize, y1 = y0 + tileSize;
  // Clockwise round the tile: west up, north east-ward, east down, south west-ward.
  const f32 corners[4][4] = {{x0, y0, x0, y1}, {x0, y1, x1, y1}, {x1, y1, x1, y0}, {x1, y0, x0, y0}};
  // With origin (0, 0) and tile size 10, tile (1, 2) spans x 10 to 20 and y 20 to 30; direction 1
  // then gives (10, 30) to (20, 30).
  const f32* c = corners[direction];
  *start = {c[0], c[1], 0.0f, 0.0f};
  *end = {c[2], c[3], 0.0f, 0.0f};
}

namespace {

// floor((value - origin) / size) held to [-1, count] before it becomes an integer, so that
// a box of any size gives a finite cell range; false when the value is not a number.
bool CellOf(f32 value, f32 origin, f32 size, u32 count, s64* cell) {
  // With origin 0, size 10 and count 4, a value of 35 gives 3, 1000 gives 4 and -25 gives -1, so a
  // caller can still tell which side of the grid a value fell off.
  const f64 at = std::floor((static_cast<f64>(value) - origin) / size);
  // This has to come before the cast: a NaN fails both comparisons below, and converting it to an
  // integer is undefined.
  if (std::isnan(at)) return false;
  *cell = at < -1.0 ? -1 : at > static_cast<f64>(count) ? static_cast<s64>(count) : static_cast<s64>(at);
  return true;
}

}  // namespace

void TileGrid::CollectTilesInBox(Array<TileCoordinates>& out, const AxisAlignedBox& box) const {
  if (!IsValid()) return;
  s64 c0 = 0, r0 = 0, c1 = 0, r1 = 0;
  if (!CellOf(box.minimum.x, origin.x, tileSize, columns, &c0) || !CellOf(box.minimum.y, origin.y, tileSize, rows, &r0) ||
      !CellOf(box.maximum.x, origin.x, tileSize, columns, &c1) || !CellOf(box.maximum.y, origin.y, tileSize, rows, &r1))
    return;
  // A box wholly beyond one side is refused before the clamping below, which would otherwise pull
  // it onto the border tiles.
  if (c0 >= columns || r0 >= rows || c1 < 0 || r1 < 0) return;
  // In a grid of 4 columns of size 10 from origin 0, a box from x -5 to 25 gives cells -1 and 2,
  // held to columns 0 to 2. A maximum exactly on a border, such as 20, takes in the tile that
  // starts there.
  c0 = c0 < 0 ? 0 : c0;
  r0 = r0 < 0 ? 0 : r0;
  c1 = c1 > columns - 1 ? columns - 1 : c1;
  r1 = r1 > rows - 1 ? rows - 1 : r1;
  // Tiles are appended to what out already holds, columns outermost. An inverted box runs no
  // iterations, and a failed push ends the scan with the tiles gathered so far.
  for (s64 c = c0; c <= c1; ++c)
    for (s64 r = r0; r <= r1; ++r)
      if (!out.PushBack({static_cast<s32>(c), static_cast<s32>(r)})) return;
}

// The order of these calls is the order of the fields in the archive, so changing it would misread
// grids already saved.
void TileGrid::Serialize(Keel::Serializer& archive) {
  archive.Serialize(columns);
  archive.Serialize(rows);
  SerializeVector(origin, archive);
  archive.Serialize(tileSize);
}

// --- The tile set ---

NavMeshTileSet::NavMeshTileSet(u32 id, const TileGrid& grid) : m_Id(id), m_Grid(grid) {
  // An invalid grid leaves m_TileCount at 0, the sign by which GetOrCreateTileSet knows that
  // construction failed.
  if (!grid.IsValid()) return;
  const u32 count = grid.columns * grid.rows;  // at most 2^20: IsValid
  void* block = Alloc(count * static_cast<u32>(sizeof(Array<u64>)), alignof(Array<u64>), Category::Container,
                      "NavMeshTileSet");
  if (!block) return;
  m_Tiles = static_cast<Array<u64>*>(block);
  // The block is raw memory, so each array is constructed in place. The count is set afterwards,
  // and the destructor relies on it to know how many arrays to destroy.
  for (u32 i = 0; i < count; ++i) new (m_Tiles + i) Array<u64>(Category::Container);
  m_TileCount = count;
}

NavMeshTileSet::~NavMeshTileSet() {
  for (u32 i = 0; i < m_TileCount; ++i) m_Tiles[i].~Array<u64>();
  Free(m_Tiles);
}

Array<u64>* NavMeshTileSet::GetTile(s32 index) const {
  return index >= 0 && static_cast<u32>(index) < m_TileCount ? &m_Tiles[index] : nullptr;
}

Array<u64>* NavMeshTileSet::GetTile(s32 column, s32 row) const {
  // Column and row are checked separately because the flat index alone can't tell: with 4 columns,
  // column 4 of row 0 would give index 4, which is column 0 of row 1.
  if (column < 0 || row < 0 || static_cast<u32>(column) >= m_Grid.columns || static_cast<u32>(row) >= m_Grid.rows)
    return nullptr;
  return GetTile(static_cast<s32>(static_cast<u32>(column) + static_cast<u32>(row) * m_Grid.columns));
}

Array<u64>* NavMeshTileSet::GetNeighbourTile(s32 column, s32 row, u32 direction) const {
  // The first four steps lead to tiles that share an edge, the last four to those that share only
  // a corner. LinkTileEntry walks only the first four, so the order matters. A step off the grid
  // ends as null in GetTile.
  static constexpr s32 kSteps[8][2] = {{-1, 0}, {0, 1}, {1, 0}, {0, -1}, {-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
  if (direction > 7) return nullptr;
  return GetTile(column + kSteps[direction][0], row + kSteps[direction][1]);
}

bool NavMeshTileSet::AddMesh(u8 layer, u64 id, s32 tile, bool link) {
  // A tile index beyond this set's tiles (a mesh saved with another grid) leaves the mesh out.
  Array<u64>* meshes = GetTile(tile);
  // The id is appended before linking because LinkTileEntry finds the mesh by its position in the
  // tile, here the last one. Its result is not used: a mesh that can't be linked yet still counts
  // as added.
  if (!meshes || !meshes->PushBack(id)) return false;
  if (link) LinkTileEntry(layer, tile, meshes->Count() - 1, true);
  return true;
}

bool NavMeshTileSet::RemoveMesh(u8 layer, u64 id, s32 tile) {
  Array<u64>* meshes = GetTile(tile);
  u32 position = 0;
  if (!meshes || !meshes->Find(id, &position)) return false;
  // Unlinking needs the id still in the tile, so it comes before Erase. The id is erased even when
  // the mesh could not be resolved or unlinked.
  LinkTileEntry(layer, tile, position, false);
  meshes->Erase(position);
  return true;
}

void NavMeshTileSet::RelinkTile(u8 layer, s32 column, s32 row) {
  const Array<u64>* meshes = GetTile(column, row);
  if (!meshes) return;
  // The same row-by-row index as in GetTile, e.g. column 2 of row 3 with 5 columns is 17. The
  // lookup above has already shown the coordinates to be in the grid.
  const s32 tile = static_cast<s32>(static_cast<u32>(column) + static_cast<u32>(row) * m_Grid.columns);
  for (u32 entry = 0; entry < meshes->Count(); ++entry) LinkTileEntry(layer, tile, entry, true);
}

bool NavMeshTileSet::LinkTileEntry(u8 layer, s32 tile, u32 entry, bool link, u32* pairs) {
  const Array<u64>* meshes = GetTile(tile);
  if (!meshes || entry >= meshes->Count() || (*meshes)[entry] == kNoMeshId) return false;
  NavMeshManager* manager = GetNavMeshManager();
  NavMesh* mesh = manager ? manager->GetNavMeshById((*meshes)[entry]) : nullptr;
  if (!mesh) return false;
  // An inactive mesh without multistates passes and may be linked; the active test below applies
  // to the neighbours.
  if (!mesh->IsActive() && mesh->IsMultiStateMesh()) return false;
  if (mesh->GetLayer() != layer) return false;
  s32 column = -1, row = -1;
  m_Grid.GetTileCoordinates(tile, &column, &row);
  for (u32 direction = 0; direction < 4; ++direction) {
    const Array<u64>* neighbours = GetNeighbourTile(column, row, direction);
    if (!neighbours) continue;
    for (u64 id : *neighbours) {
      if (id == kNoMeshId) continue;
      NavMesh* neighbour = manager->GetNavMeshById(id);
      if (!neighbour || neighbour->GetLayer() != layer || !neighbour->IsActive()) continue;
      // Only when both are multistate meshes must id and stage agree; a plain mesh links with a
      // neighbour of any stage.
      if (mesh->IsMultiStateMesh() && neighbour->IsMultiStateMesh() &&
          (mesh->GetMultiStateId() != neighbour->GetMultiStateId() ||
           mesh->GetMultiStateStage() != neighbour->GetMultiStateStage()))
        continue;
      // The links between the two meshes are cleared both ways and, when linking, the
      // open edges on the cells' common side stitched again.
      mesh->UnlinkNavMesh(neighbour);
      neighbour->UnlinkNavMesh(mesh);
      // Since the old links were cleared first, linking a pair again, as RelinkTile does, starts
      // afresh instead of adding to them.
      if (link) StitchMultiStateNavMeshes(mesh, neighbour, -1);
      if (pairs) ++*pairs;
    }
  }
  // True says the entry could be worked on, not that a neighbour was found.
  return true;
}

namespace {

// The cells within width cells of the cell of value, held to [0, count - 1]; false when
// none is left or a value is not a number.
bool CellRange(f32 value, f32 origin, f32 size, f32 half, u32 count, s64* first, s64* last) {
  const f64 cell = std::floor((static_cast<f64>(value) - origin) / size);
  const f64 width = std::ceil(static_cast<f64>(half) / size);
  // With origin 0, size 10 and count 10, value 35 and half 12 give cell 3 and width 2, so cells 1
  // to 5. Value -25 gives cell -3, the high end falls to -1 and the range is empty.
  const f64 low = std::fmax(cell - width, 0.0), high = std::fmin(cell + width, static_cast<f64>(count) - 1.0);
  // The NaN tests are needed because fmax and fmin return their other argument when one is NaN,
  // which would turn a bad value into the whole row of cells.
  if (std::isnan(cell) || std::isnan(width) || !(low <= high)) return false;
  *first = static_cast<s64>(low);
  *last = static_cast<s64>(high);
  return true;
}

}  // namespace

void NavMeshTileSet::CollectMeshesAround(f32 x, f32 y, f32 halfX, f32 halfY, Array<NavMesh*>& out) const {
  NavMeshManager* manager = GetNavMeshManager();
  s64 c0 = 0, c1 = 0, r0 = 0, r1 = 0;
  if (!manager || m_TileCount == 0 ||
      !CellRange(x, m_Grid.origin.x, m_Grid.tileSize, halfX, m_Grid.columns, &c0, &c1) ||
      !CellRange(y, m_Grid.origin.y, m_Grid.tileSize, halfY, m_Grid.rows, &r0, &r1))
    return;
  // GetTile is dereferenced unchecked: the ranges are held to the grid, and a nonzero m_TileCount
  // means that each of its tiles exists. Layer, surface and activity are not looked at here;
  // callers filter.
  for (s64 c = c0; c <= c1; ++c)
    for (s64 r = r0; r <= r1; ++r)
      for (u64 id : *GetTile(static_cast<s32>(c), static_cast<s32>(r))) {
        const u16 index = manager->GetNavMeshIndex(id);
        if (index == kNoMeshIndex) continue;
        if (NavMesh* mesh = manager->GetNavMeshByIndex(index)) out.PushBack(mesh);
      }
}

// --- The manager's tile-set operations ---

NavMeshTileSet* NavMeshManager::GetOrCreateTileSet(u32 id, const TileGrid& grid) {
  // A known set is returned as it is, even when its grid differs from the one passed in.
  // GetTileSet's read lock is released again before the write lock below is taken.
  if (NavMeshTileSet* known = GetTileSet(id)) return known;
  if (!grid.IsValid()) return nullptr;
  WriteLockGuard lock(m_Lock);
  // Another thread may have made it between the lookup and the lock.
  if (NavMeshTileSet** known = m_TileSets.Find(id)) return *known;
  void* block = Alloc(sizeof(NavMeshTileSet), 16, Category::NavMeshManager, "NavMeshTileSet");
  if (!block) return nullptr;
  auto* set = new (block) NavMeshTileSet(id, grid);
  // The grid was found valid above, so a tile count of 0 means its tiles could not be allocated.
  // The set is then in no map and can be torn down here.
  if (set->GetTileCount() == 0 || !m_TileSets.FindOrInsert(id, set)) {
    set->~NavMeshTileSet();
    Free(set);
    return nullptr;
  }
  return set;
}

bool NavMeshManager::DestroyTileSet(u32 id) {
  WriteLockGuard lock(m_Lock);
  NavMeshTileSet** found = m_TileSets.Find(id);
  if (!found) {
    TovarLog(0x4E000005u, "Tried to destroy a navmesh tile set with an invalid ID.");
    return false;
  }
  // The pointer is copied out first because found points to the map's own entry, which Remove
  // drops. Meshes still listed are not destroyed, only the lists of their ids.
  NavMeshTileSet* set = *found;
  m_TileSets.Remove(id);
  set->~NavMeshTileSet();
  Free(set);
  return true;
}

void NavMeshManager::DestroyAllTileSets() {
  WriteLockGuard lock(m_Lock);
  // The walk reads map entries, not the freed sets, so the map is cleared only once the loop is
  // over.
  for (auto it = m_TileSets.Begin(); it; it = m_TileSets.Next(it)) {
    NavMeshTileSet* set = it.Value();
    set->~NavMeshTileSet();
    Free(set);
  }
  m_TileSets.Clear();
}

s32 NavMeshManager::GetTileSetOfNavMesh(u64 id) {
  ReadLockGuard lock(m_Lock);
  const NavMesh* mesh = GetMeshById(id);
  // -1 stands both for an unknown mesh and for one that belongs to no set.
  return mesh ? mesh->GetTileSetId() : -1;
}

NavMeshTileSet* NavMeshManager::GetTileSet(u32 id) {
  // The lock covers only the lookup; the pointer returned is good until DestroyTileSet or
  // DestroyAllTileSets frees the set.
  ReadLockGuard lock(m_Lock);
  NavMeshTileSet** found = m_TileSets.Find(id);
  return found ? *found : nullptr;
}

bool NavMeshManager::DestroyTileNavMeshes(u32 id, s32 column, s32 row, bool destroyEmptyTileSet) {
  NavMeshTileSet* set = GetTileSet(id);
  if (!set) {
    TovarLog(0x4E00000Cu, "Tried to destroy navmeshes in tile of invalid tile set");
    return false;
  }
  const Array<u64>* tile = set->GetTile(column, row);
  if (!tile) return false;
  // tile points into the set, so the set has to outlive this loop; whether to destroy it is
  // decided afterwards. Should the count not fall, the break below keeps the loop from running
  // forever.
  while (tile->Count() != 0) {
    const u32 before = tile->Count();
    DestroyNavMesh((*tile)[before - 1], false);
    if (tile->Count() >= before) break;  // the mesh did not leave its tile
  }
  // The mesh count covers the whole set, so emptying one tile does not destroy a set that has
  // meshes in others.
  if (!destroyEmptyTileSet || set->GetMeshCount() != 0) return true;
  return DestroyTileSet(id);
}

bool NavMeshManager::DestroyTileSetNavMeshes(u32 id, bool destroyTileSet) {
  NavMeshTileSet* set = GetTileSet(id);
  if (!set) {
    TovarLog(0x4E00000Bu, "Tried to destroy navmeshes of an invalid tile set (tile set ID:%d).", static_cast<s32>(id));
    return false;
  }
  const TileGrid grid = set->GetGrid();
  // The last argument is false so that the set survives until every tile has been visited;
  // otherwise it would vanish with its last mesh and the remaining tiles would be reported as an
  // invalid set.
  for (u32 row = 0; row < grid.rows; ++row)
    for (u32 column = 0; column < grid.columns; ++column)
      DestroyTileNavMeshes(id, static_cast<s32>(column), static_cast<s32>(row), false);
  return destroyTileSet ? DestroyTileSet(id) : true;
}

bool NavMeshManager::HasTileSets() const { return static_cast<bool>(m_TileSets.Begin()); }

void NavMeshManager::CollectTilesInBox(Array<TileCoordinates>& out, const AxisAlignedBox& box) {
  // Coordinates from different sets land in one list without their set's id, so the same pair may
  // appear more than once.
  for (auto it = m_TileSets.Begin(); it; it = m_TileSets.Next(it)) it.Value()->GetGrid().CollectTilesInBox(out, box);
}

void NavMeshManager::CollectTileSetMeshes(f32 x, f32 y, f32 halfX, f32 halfY, Array<NavMesh*>& out) {
  for (auto it = m_TileSets.Begin(); it; it = m_TileSets.Next(it)) it.Value()->CollectMeshesAround(x, y, halfX, halfY, out);
}

void NavMeshManager::AddToTileSet(NavMesh* mesh, bool linkTileNeighbours) {
  if (!mesh || mesh->GetTileSetId() == -1) return;
  // GetTileSet takes the read lock while this write lock is held, so m_Lock has to admit the
  // thread that already holds it.
  WriteLockGuard lock(m_Lock);
  NavMeshTileSet* set = GetTileSet(static_cast<u32>(mesh->GetTileSetId()));
  if (set && set->AddMesh(mesh->GetLayer(), mesh->GetId(), mesh->GetTileCell(), linkTileNeighbours))
    set->IncrementMeshCount();
}

void NavMeshManager::RemoveFromTileSet(NavMesh* mesh, bool destroyEmptyTileSet) {
  if (!mesh || mesh->GetTileSetId() == -1) return;
  WriteLockGuard lock(m_Lock);
  const u32 id = static_cast<u32>(mesh->GetTileSetId());
  NavMeshTileSet* set = GetTileSet(id);
  if (!set) return;
  // The count falls only when the id really left its tile, which keeps it in step with
  // AddToTileSet.
  if (set->RemoveMesh(mesh->GetLayer(), mesh->GetId(), mesh->GetTileCell())) set->DecrementMeshCount();
  // The set may be freed here, so it must not be used after this call.
  if (destroyEmptyTileSet && set->GetMeshCount() == 0) DestroyTileSet(id);
}

}  // namespace Tovar
