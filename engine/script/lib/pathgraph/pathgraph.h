// The PPF_ script library: small path-finding graphs owned by each script instance.
// Scripts add nodes with 16-bit coordinates and weighted links, lock a graph to search
// it, run an A* search between two nodes into a path slot and read the path back. A
// locked graph takes its additions in a pending copy that replaces it, at the start of a
// later run of the instance, once the graph is unlocked and no search result waits.
//
// Every function is a registry pair (PpfPairs); the natives take the target instance
// first. Indices outside their tables are ignored (-1, 0 or nothing). Main thread only.
#pragma once

#include "engine/base/math/vector.h"
#include "keel/core/types.h"

class ScrModifier;
struct ScriptFunctionRecord;

struct PathGraphNode {
  s16 x, y, z;
  u16 firstLink;
  u16 linkCount;
};

struct PathGraphEdge {
  u16 target;
  u16 cost;
};

struct PathSlot;

struct PathGraph {
  // Node indices are 16-bit and 0xFFFF marks "no parent" in a search: a graph holds at
  // most 0xFFFF nodes, so that no node has the index of "none".
  static constexpr u32 kMaxNodes = 0xFFFF;
  static constexpr u32 kMaxLinks = 0x10000;  // first-link indices are 16-bit

  s32 lock;
  s32 runningJobs;  // searches whose result has not been read
  u32 nodeCount;
  u32 nodeCapacity;
  PathGraphNode* nodes;
  u32 linkCount;
  u32 linkCapacity;
  PathGraphEdge* links;
  PathGraph* pending;  // receives additions while the graph is locked
};

// The A* bookkeeping of one node, cleared before every search.
struct PathSearchRecord {
  static constexpr u16 kNoParent = 0xFFFF;

  u16 parent;
  u8 open;
  u8 closed;
  u32 g;  // cost from the start
  u32 h;  // Manhattan distance to the goal, computed when the node is first reached
};
static_assert(sizeof(PathSearchRecord) == 12, "a search record is 12 bytes");

// The open list: a binary min-heap of keys (g + h) with the node of each key in a parallel
// array. The smallest key is at index 0; the children of i are 2i + 1 and 2i + 2. Equal
// keys keep the order the rules below give them: a push or a decreased key moves up only
// past a strictly greater parent, and a sift moves down only to a strictly smaller child,
// the left one first.
struct PathOpenHeap {
  u32 capacity;
  u32 size;
  u32* keys;
  u32* nodes;

  bool Empty() const { return size == 0; }
  void Push(u32 key, u32 node);
  // Moves the last entry to the top and sifts it down; answers the node that was on top.
  u32 Pop();
  void SiftDown(u32 index);
  // The node's key becomes the new (smaller) key; its position is found by a scan from
  // the front. Nothing when the node is not in the heap.
  void DecreaseKey(u32 key, u32 node);

 private:
  void SiftUp(u32 index);
};

struct PathSlot;

// A* from the request's start to its destination: takes the search records and the heap
// arrays from the allocator's temporary pool, runs SearchGraphPath into the request and
// frees both blocks; then sets *status to 0 (the caller sets it to 1 before). Without the
// blocks, or with a start or destination outside the nodes, the request gets count 0.
void FindGraphPath(u32 nodeCount, const PathGraphNode* nodes, const PathGraphEdge* edges, u32 edgeCount,
                   PathSlot* request, s32* status);
// The search itself: writes the path (goal first, start last) and its count, count 0 when
// the goal is not reached or the path does not fit in pathCapacity. Edges outside the edge
// array, targets outside the node array and edges to the node itself are skipped.
void SearchGraphPath(u32 start, u32 goal, u32 nodeCount, const PathGraphNode* nodes, const PathGraphEdge* edges,
                     u32 edgeCount, PathSearchRecord* records, PathOpenHeap* open, s32* pathCount, s32* path,
                     u32 pathCapacity);

struct PathSlot {
  static constexpr u32 kMaxPath = 510;

  s32 start;
  s32 destination;
  s32 unread;  // nonzero while a completed search waits to be read
  s32 graph;   // index of the graph searched (indices survive the table's growth)
  s32 running;
  s32 pathCount;
  s32 path[kMaxPath];
};

// One element of the array PPF_PathNodesGet fills.
struct PathNodeEntry {
  s32 node;
  s32 zero;
};

s64 PPF_GraphNodeAdd(ScrModifier* instance, s64 graph, const mth::Vector3* position, s64 linkCount,
                     const s32* targets, const f32* costs);
void PPF_GraphDisplay(ScrModifier* instance, s64 a, s64 b);
void PPF_GraphNodePosGet(ScrModifier* instance, s64 graph, s64 node, mth::Vector3* out);
s64 PPF_GraphShortway(ScrModifier* instance, s64 graph, s64 slot, s64 start, s64 destination);
s64 PPF_PathSlotGet(ScrModifier* instance);
s64 PPF_PathNodesGet(ScrModifier* instance, s64 slot, PathNodeEntry* out);
s64 PPF_PathStartNodeGet(ScrModifier* instance, s64 slot);
s64 PPF_PathDestNodeGet(ScrModifier* instance, s64 slot);
s64 PPF_GraphRunningJobNbGet(ScrModifier* instance, s64 graph);
void PPF_GraphLockSet(ScrModifier* instance, s64 graph, s64 lock);
s64 PPF_GraphLockGet(ScrModifier* instance, s64 graph);

// The instance's graphs adopt their pending copies (unlocked, no running job); the
// adopting graph's lock becomes 1.
void PathGraphsAdoptPending(ScrModifier* instance);
// Frees the instance's graphs (with their arrays and pending copies) and path slots.
void PathGraphsFree(ScrModifier* instance);
// Installs the two functions above as the instance hooks.
void PathGraphsInstallHooks();

// The PPF_ registry pairs by ascending number.
const ScriptFunctionRecord* PpfPairs(u32* count);
