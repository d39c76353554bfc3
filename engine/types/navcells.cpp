/*
 * Reads the static cells of a collision navigation block from a stream and releases static cells,
 * dynamic cells and the link table. Static and dynamic cells share one index range, the static
 * ones first, and the marked list and the link table refer to cells by that index. The zones must
 * be in place before the cells are read, because each cell's data pointer is worked out from its
 * zone. Dynamic cells go back one by one through a common release, which calls the installed hooks
 * and puts the cell on a free list.
 */
#include "engine/types/navcells.h"

#include <cstring>
#include <span>

#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

namespace {

CollisionNavHooks s_NavHooks;

// The size is computed in 64 bits and limited, so the cast to 32 bits cannot cut it. Zeroing
// matters to the callers: when a read fails half-way, the cells not reached have null lists and
// can be freed like the others.
template <class T>
T* AllocateZeroed(u32 count) {
  const u64 bytes = u64(count) * sizeof(T);
  if (bytes > 0xFFFFFFF0ull) return nullptr;
  T* block = static_cast<T*>(mem::AllocatorAlloc(static_cast<u32>(bytes), 8));
  if (block) std::memset(static_cast<void*>(block), 0, static_cast<size_t>(bytes));
  return block;
}

void FreeCellLists(NavCell& cell) {
  for (NavCellLinkList& list : cell.lists) {
    mem::AllocatorFree(list.records);
    list.records = nullptr;
    list.count = 0;
  }
  // The cell owns its links only when it has a capacity; otherwise the pointer is just dropped.
  if (cell.linkCapacity) mem::AllocatorFree(cell.links);
  cell.links = nullptr;
  cell.linkCount = cell.linkCapacity = 0;
}

// One link list: u16 count, then count records {u16, u16, u32}.
bool ReadLinkList(StreamReader& reader, NavCellLinkList& list) {
  u16 count = 0;
  if (reader.ReadU16(&count) != 2) return false;
  if (!count) return true;
  // Checking the count against the bytes left comes before the allocation, so a damaged count
  // cannot ask for memory the file could never fill.
  if (u32(count) * sizeof(NavCellLink) > reader.BytesLeft()) return false;
  list.records = AllocateZeroed<NavCellLink>(count);
  if (!list.records) return false;
  // Set before the records are read, so a list cut short stays with the cell and is freed when
  // ReadCells gives up.
  list.count = count;
  for (NavCellLink& link : std::span(list.records, count)) {
    if (reader.ReadU16(&link.first) != 2 || reader.ReadU16(&link.second) != 2 || reader.ReadU32(&link.word) != 4)
      return false;
  }
  return true;
}

// Below version 8: u16 count, then count 12-byte records, ignored.
bool SkipOldBlock(StreamReader& reader) {
  u16 count = 0;
  if (reader.ReadU16(&count) != 2) return false;
  const u32 bytes = u32(count) * 12;
  return bytes <= reader.BytesLeft() && reader.Skip(bytes) == bytes;
}

bool ReadCell(StreamReader& reader, CollisionNavData& data, u32 index, u32 fileVersion) {
  NavCell& cell = data.staticCells[index];
  if (reader.ReadU16(&cell.zone) != 2 || reader.ReadU16(&cell.offset) != 2 || reader.ReadU32(&cell.value) != 4)
    return false;
  if (cell.zone >= data.zoneCount) return false;
  // A zone without a base gives its cells no data pointer, instead of one made from the offset
  // alone.
  cell.data = data.zones[cell.zone].base ? data.zones[cell.zone].base + cell.offset : nullptr;
  if (fileVersion < 8) return SkipOldBlock(reader) && SkipOldBlock(reader);
  if (fileVersion == 21) return true;
  if (!ReadLinkList(reader, cell.lists[0]) || !ReadLinkList(reader, cell.lists[1])) return false;
  // An empty list has no records, so a cell with either list empty goes on the marked list. A
  // failure to mark it fails the whole read.
  if (!cell.lists[0].records || !cell.lists[1].records) return MarkCell(data, index);
  return true;
}

}  // namespace

void SetCollisionNavHooks(const CollisionNavHooks& hooks) { s_NavHooks = hooks; }
const CollisionNavHooks& GetCollisionNavHooks() { return s_NavHooks; }

bool ReadCells(StreamReader& reader, CollisionNavData& data, u32 fileVersion) {
  u16 count = 0;
  if (reader.ReadU16(&count) != 2) return false;
  // Set before the cells are read, because MarkCell looks a cell up through GetCell, which checks
  // the index against this count.
  data.staticCount = data.staticCountCopy = count;
  if (!count) return true;
  // Every cell takes at least its zone, offset and value.
  const u16 markedBefore = data.markedCount;
  bool ok = u32(count) * 8 <= reader.BytesLeft();
  if (ok) {
    data.staticCells = AllocateZeroed<NavCell>(count);
    ok = data.staticCells != nullptr;
  }
  for (u32 i = 0; ok && i < count; ++i) ok = ReadCell(reader, data, i, fileVersion);
  if (!ok) {
    // The cells read so far go, with the marks they made.
    if (data.staticCells) FreeStaticCells(data);
    data.staticCount = data.staticCountCopy = 0;
    // Putting the old count back drops the new marks; the grown array stays for later use.
    data.markedCount = markedBefore;
  }
  return ok;
}

bool MarkCell(CollisionNavData& data, u32 index) {
  NavCell* cell = GetCell(data, index);
  if (!cell || index > 0xFFFF) return false;
  if (data.markedCount == data.markedCapacity) {
    const u32 capacity = u32(data.markedCapacity) + CollisionNavData::kMarkedGrowth;
    // The capacity is kept in 16 bits, so growth beyond 65535 is refused before anything changes.
    if (capacity > 0xFFFF) return false;
    u16* grown = static_cast<u16*>(mem::AllocatorRealloc(data.marked, capacity * 2, 8));
    if (!grown) return false;
    data.marked = grown;
    data.markedCapacity = static_cast<u16>(capacity);
  }
  cell->flags |= NavCell::kMarked;
  data.marked[data.markedCount++] = static_cast<u16>(index);
  return true;
}

void UnmarkCell(CollisionNavData& data, u32 index) {
  for (u32 i = data.markedCount; i-- > 0;) {
    if (data.marked[i] != index) continue;
    // The last entry fills the gap, so the order is not kept: removing 4 from 4, 9, 6 leaves 6, 9.
    data.marked[i] = data.marked[data.markedCount - 1];
    --data.markedCount;
    return;
  }
}

NavCell* GetCell(CollisionNavData& data, u32 index) {
  if (index < data.staticCount) return &data.staticCells[index];
  // With 10 static cells, index 12 is dynamic cell 2.
  const u32 d = index - data.staticCount;
  return d < data.dynamicCount && data.dynamicCells ? &data.dynamicCells[d] : nullptr;
}

void ReleaseDynamicCell(void* map, CollisionNavData& data, u32 index) {
  if (index < data.staticCount || index - data.staticCount >= data.dynamicCount || !data.dynamicCells) return;
  const u32 d = index - data.staticCount;
  NavCell& cell = data.dynamicCells[d];
  // A free cell is on the free list already: releasing it again would break the list.
  if (cell.flags & NavCell::kFree) return;
  // Links go from the last to the first, and the count falls by at least one per pass, so the loop
  // ends whatever the hook does.
  while (cell.linkCount) {
    const u16 before = cell.linkCount;
    if (s_NavHooks.unlinkCellLink) s_NavHooks.unlinkCellLink(&data, cell.links[before - 1]);
    // The map drops the link from the cell; without it (or when it did not) the link goes here.
    if (cell.linkCount >= before) cell.linkCount = static_cast<u16>(before - 1);
  }
  if (cell.linkCapacity) {
    mem::AllocatorFree(cell.links);
    cell.links = nullptr;
    cell.linkCount = cell.linkCapacity = 0;
  }
  // The hook runs before the cell's data is freed and its flags are replaced, so it still finds
  // both.
  if (s_NavHooks.dynamicCellGoes) s_NavHooks.dynamicCellGoes(map, &data, index);
  if (cell.flags & NavCell::kOwnsData) {
    mem::AllocatorFree(cell.data);
    cell.data = nullptr;
  }
  if (cell.flags & NavCell::kMarked) UnmarkCell(data, index);
  --data.dynamicUsed;
  cell.nextFree = data.freeHead;
  data.freeHead = static_cast<s16>(d);
  // Replaces all other flags, which is why ownership and the mark are dealt with above.
  cell.flags = NavCell::kFree;
}

void ReleaseAllDynamicCells(void* map, CollisionNavData& data) {
  if (data.dynamicUsed) {
    for (u32 d = 0; d < data.dynamicCount && data.dynamicUsed; ++d)
      if (!(data.dynamicCells[d].flags & NavCell::kFree)) ReleaseDynamicCell(map, data, data.staticCount + d);
  }
  mem::AllocatorFree(data.dynamicCells);
  data.dynamicCells = nullptr;
  data.freeHead = -1;
  data.dynamicCount = data.dynamicUsed = 0;
}

void ReleaseLinkedCells(void* map, CollisionNavData& data) {
  for (u32 i = 0; i < data.linkCount; ++i) {
    NavLinkRecord& record = data.linkTable[i];
    if (!record.inUse || record.cell == NavLinkRecord::kNoCell) continue;
    ReleaseDynamicCell(map, data, record.cell);
    // Clearing the index keeps a second pass from releasing a cell that may have been reused.
    record.cell = NavLinkRecord::kNoCell;
  }
}

void ClearLinkTable(void* map, CollisionNavData& data) {
  // The cells are found through the table, so they must be released before it is freed.
  ReleaseLinkedCells(map, data);
  mem::AllocatorFree(data.linkTable);
  data.linkTable = nullptr;
  data.linkCount = 0;
  data.linkTableField = 0xFFFF;
  data.linkTableWord = 0;
}

void FreeStaticCells(CollisionNavData& data) {
  for (u32 i = 0; i < data.staticCount; ++i) FreeCellLists(data.staticCells[i]);
  data.staticCount = 0;
  mem::AllocatorFree(data.staticCells);
  data.staticCells = nullptr;
}
