// The navigation cells of a collision map: static cells read from the map's file and dynamic
// cells added at run time, each with its current links and two link lists, a list of marked
// cells (cells that still need linking) and the link table. A cell index below the static count
// names a static cell, the others dynamic cell (index - static count). The collision map's
// navigation code owns the data and calls these; the two things the release of a cell asks of
// the map (unlink one of the cell's links, hear that a dynamic cell goes) are hooks that the
// map installs. Main thread or the loading thread, as the map's owner runs.
#pragma once

#include "keel/core/types.h"

class StreamReader;

// One record of a cell's link lists.
struct NavCellLink {
  u16 first;
  u16 second;
  u32 word;
};
static_assert(sizeof(NavCellLink) == 8, "a cell link record is 8 bytes as stored");

struct NavCellLinkList {
  u16 count = 0;
  NavCellLink* records = nullptr;  // null when the list is empty
};

struct NavCell {
  static constexpr u8 kOwnsData = 0x1;
  static constexpr u8 kFree = 0x2;
  static constexpr u8 kMarked = 0x80;

  u8* data;  // the zone's base plus the offset, or data the cell owns (kOwnsData)
  u16 zone;
  u16 offset;
  u32 value;
  u16 linkCount;
  u16 linkCapacity;  // non-zero when the link array is the cell's own
  u16* links;        // link-table indices
  u8 flags;
  s16 nextFree;  // free dynamic cells: the next free one, -1 at the end
  NavCellLinkList lists[2];
};

// One record of the link table.
struct NavLinkRecord {
  static constexpr u16 kNoCell = 0xFFFF;
  u16 cell;
  u16 first;
  u16 second;
  u16 pad;
  u32 inUse;  // non-zero while the record is used
  u32 rest[3];
};
static_assert(sizeof(NavLinkRecord) == 24, "a link-table record is 24 bytes");

struct NavZone {
  u8* base;
};

struct CollisionNavData {
  static constexpr u16 kMarkedGrowth = 100;

  u16 staticCount = 0;
  u16 staticCountCopy = 0;
  NavCell* staticCells = nullptr;
  u16 dynamicCount = 0;
  u16 dynamicUsed = 0;
  s16 freeHead = -1;
  NavCell* dynamicCells = nullptr;
  u16* marked = nullptr;
  u16 markedCount = 0;
  u16 markedCapacity = 0;
  NavLinkRecord* linkTable = nullptr;
  u32 linkCount = 0;
  u16 linkTableField = 0xFFFF;
  u32 linkTableWord = 0;
  NavZone* zones = nullptr;
  u32 zoneCount = 0;
};

// What the collision map does for the cells: drop link-table record linkIndex from the cell that
// holds it (the cell's link count goes down by one), and hear that a dynamic cell goes.
struct CollisionNavHooks {
  void (*unlinkCellLink)(CollisionNavData* data, u32 linkIndex) = nullptr;
  void (*dynamicCellGoes)(void* map, CollisionNavData* data, u32 cellIndex) = nullptr;
};
void SetCollisionNavHooks(const CollisionNavHooks& hooks);
const CollisionNavHooks& GetCollisionNavHooks();

// Reads the static cells into data that has none, u16 and u32 values swapped when the reader
// swaps: the count (both count fields; nothing more when 0), then per cell u16 zone, u16 offset,
// u32 value and, by file version, below 8 two skipped blocks of u16 count and 12-byte records,
// at 21 nothing, else two link lists of u16 count and count records; a cell with an empty list is
// marked. False, with nothing kept, when a count does not fit in the bytes left, a cell names a
// zone the data does not have, or memory could not be had.
bool ReadCells(StreamReader& reader, CollisionNavData& data, u32 fileVersion);
// Sets the cell's marked flag and appends the index to the marked list (growing it by 100
// entries). False when the list cannot grow or the cell does not exist.
bool MarkCell(CollisionNavData& data, u32 index);
// Replaces the last occurrence of the index in the marked list by the list's last entry.
void UnmarkCell(CollisionNavData& data, u32 index);
// The static or dynamic cell of the index, null past both.
NavCell* GetCell(CollisionNavData& data, u32 index);
// Unlinks the dynamic cell's links, frees its own link array and data, tells the map, unmarks it
// and puts it on the free list; nothing for an index outside the dynamic cells or a free cell.
void ReleaseDynamicCell(void* map, CollisionNavData& data, u32 index);
// Releases every dynamic cell in use, then frees the dynamic cells (counts 0, no free list).
void ReleaseAllDynamicCells(void* map, CollisionNavData& data);
// Releases the dynamic cell of every used link-table record that names one, and clears the name.
void ReleaseLinkedCells(void* map, CollisionNavData& data);
// ReleaseLinkedCells, then frees the link table and resets its fields.
void ClearLinkTable(void* map, CollisionNavData& data);
// Frees each static cell's link lists and link array, then the static cells (count 0).
void FreeStaticCells(CollisionNavData& data);
