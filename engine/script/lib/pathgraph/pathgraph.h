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

struct PathGraphLink {
  u16 target;
  u16 cost;
};

struct PathSlot;

struct PathGraph {
  static constexpr u32 kMaxNodes = 0x10000;  // node indices are 16-bit
  static constexpr u32 kMaxLinks = 0x10000;  // first-link indices are 16-bit

  s32 lock;
  s32 runningJobs;  // searches whose result has not been read
  u32 nodeCount;
  u32 nodeCapacity;
  PathGraphNode* nodes;
  u32 linkCount;
  u32 linkCapacity;
  PathGraphLink* links;
  PathGraph* pending;  // receives additions while the graph is locked

  // A* from the slot's start node to its destination: writes the path (destination first,
  // start last) and its count into the slot, count 0 when the destination is not reached
  // or the path does not fit; then sets *running to 0. Links outside the link array and
  // targets outside the node array are skipped. Work arrays come from the temporary pool.
  static void FindShortestPath(u32 nodeCount, const PathGraphNode* nodes, const PathGraphLink* links,
                               u32 linkCount, PathSlot* slot, s32* running);
};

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
