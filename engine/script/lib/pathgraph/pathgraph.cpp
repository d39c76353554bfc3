// The PPF_ script library: per-instance path graphs, their A* search and path slots.
#include "engine/script/lib/pathgraph/pathgraph.h"

#include <cmath>
#include <cstring>

#include "engine/base/memory/allocatorinterface.h"
#include "engine/base/memory/globalservices.h"
#include "engine/script/scrmodifier.h"

namespace {

// Keeps two growing tables on a script instance, path graphs and path slots, and addresses both by
// index because growth may move them. Nodes and links are appended to a graph, or to its pending
// copy while it is locked. A search needs a locked graph, runs to its end inside the call and
// leaves its result in a slot; reading that result frees the slot for another search and lowers
// the graph's job count. Once a graph is unlocked with no job counted, adoption swaps the pending
// copy in and locks the graph again.
constexpr u32 kGrowStep = 16;
// Graph indices beyond this are ignored: the table grows to index + 1 on demand.
constexpr s64 kMaxGraphs = 0x10000;

// Grows a 16-byte aligned array of elementSize-byte records from count to newCount,
// zeroing the new records; null (array unchanged) when the allocator refuses.
void* GrowAligned(void* block, u32 count, u32 newCount, u32 elementSize) {
  mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
  if (!allocator) return nullptr;
  void* grown = allocator->ReallocateAlignedPlain(block, newCount * elementSize, 16);
  if (!grown) return nullptr;
  // Zeroing gives new records a valid empty state: a graph without lock, arrays or pending copy, a
  // slot neither running nor unread. Growing 10-byte nodes from 16 to 32 clears bytes 160 to 319.
  std::memset(static_cast<u8*>(grown) + count * elementSize, 0, (newCount - count) * elementSize);
  return grown;
}

void FreeAligned(void* block) {
  if (!block) return;
  if (mem::AllocatorInterface* allocator = mem::GetGlobalAllocator()) allocator->FreeAligned(block);
}

// Leaves lock, runningJobs and pending alone, so adoption can drop the old arrays and keep the
// rest of the record.
void FreeGraphArrays(PathGraph* g) {
  FreeAligned(g->nodes);
  FreeAligned(g->links);
  g->nodes = nullptr;
  g->links = nullptr;
  g->nodeCount = g->nodeCapacity = g->linkCount = g->linkCapacity = 0;
}

PathGraph* Graphs(ScrModifier* instance) { return static_cast<PathGraph*>(instance->pathGraphs); }
PathSlot* Slots(ScrModifier* instance) { return static_cast<PathSlot*>(instance->pathSlots); }

PathGraph* GraphAt(ScrModifier* instance, s64 graph) {
  if (!instance || graph < 0 || graph >= static_cast<s64>(instance->pathGraphCount)) return nullptr;
  return Graphs(instance) + graph;
}

PathSlot* SlotAt(ScrModifier* instance, s64 slot) {
  if (!instance || slot < 0 || slot >= static_cast<s64>(instance->pathSlotCount)) return nullptr;
  return Slots(instance) + slot;
}

// The script's float-to-integer truncation (-2147483648 outside the 32-bit range or not a
// number), kept in its low 16 bits.
u16 Low16(f32 value) {
  s32 whole = INT32_MIN;
  // The range test precedes the cast because converting an out-of-range float is undefined in C++.
  // 70000 ends as 4464, -1.9 as 0xFFFF, which a signed coordinate reads as -1, and an out-of-range
  // value as 0, the low half of -2147483648.
  if (std::isfinite(value) && value > -2147483648.0f && value < 2147483648.0f) whole = static_cast<s32>(value);
  return static_cast<u16>(static_cast<u32>(whole));
}

}  // namespace

s64 PPF_GraphNodeAdd(ScrModifier* instance, s64 graph, const mth::Vector3* position, s64 linkCount,
                     const s32* targets, const f32* costs) {
  if (!instance || graph < 0 || graph >= kMaxGraphs || linkCount < 0) return -1;
  if (linkCount > 0 && (!targets || !costs)) return -1;
  if (graph >= static_cast<s64>(instance->pathGraphCount)) {
    const u32 grownCount = static_cast<u32>(graph) + 1;
    void* grown = GrowAligned(instance->pathGraphs, instance->pathGraphCount, grownCount, sizeof(PathGraph));
    if (!grown) return -1;
    instance->pathGraphs = grown;
    instance->pathGraphCount = grownCount;
  }
  PathGraph* g = Graphs(instance) + graph;
  if (g->lock != 0) {
    if (!g->pending) {
      // The copy starts empty: indices returned for a locked graph count from 0 again, and the
      // additions form a whole new graph, not an extension of the current one.
      g->pending = static_cast<PathGraph*>(GrowAligned(nullptr, 0, 1, sizeof(PathGraph)));
      if (!g->pending) return -1;
    }
    g = g->pending;
  }
  // Node indices and first links are 16-bit: a node that would not fit is refused.
  if (g->nodeCount >= PathGraph::kMaxNodes || g->linkCount + static_cast<u64>(linkCount) > PathGraph::kMaxLinks ||
      (linkCount > 0 && g->linkCount >= PathGraph::kMaxLinks)) {
    return -1;
  }
  const u32 n = static_cast<u32>(linkCount);
  if (g->nodeCount == g->nodeCapacity) {
    void* grown = GrowAligned(g->nodes, g->nodeCapacity, g->nodeCapacity + kGrowStep, sizeof(PathGraphNode));
    if (!grown) return -1;
    g->nodes = static_cast<PathGraphNode*>(grown);
    g->nodeCapacity += kGrowStep;
  }
  if (g->linkCount + n > g->linkCapacity) {
    // Rounds up to a multiple of 16: 20 links plus 3 new ones give 38 / 16 * 16 = 32.
    const u32 capacity = (g->linkCount + n + kGrowStep - 1) / kGrowStep * kGrowStep;
    void* grown = GrowAligned(g->links, g->linkCapacity, capacity, sizeof(PathGraphEdge));
    if (!grown) return -1;
    g->links = static_cast<PathGraphEdge*>(grown);
    g->linkCapacity = capacity;
  }
  // Nothing is counted until both arrays have room, so a refused allocation leaves no half-written
  // node.
  PathGraphNode& node = g->nodes[g->nodeCount++];
  const mth::Vector3 p = position ? *position : mth::Vector3{0.0f, 0.0f, 0.0f};
  node.x = static_cast<s16>(Low16(p.x));
  node.y = static_cast<s16>(Low16(p.y));
  node.z = static_cast<s16>(Low16(p.z));
  node.firstLink = static_cast<u16>(g->linkCount);
  node.linkCount = static_cast<u16>(n);
  for (u32 i = 0; i < n; ++i) {
    // Targets are not checked against the nodes, so a link may name a node added later; the search
    // skips those still outside.
    g->links[g->linkCount++] = {static_cast<u16>(static_cast<u32>(targets[i])), Low16(costs[i])};
  }
  return static_cast<s64>(g->nodeCount) - 1;
}

void PPF_GraphDisplay(ScrModifier*, s64, s64) {}

void PPF_GraphNodePosGet(ScrModifier* instance, s64 graph, s64 node, mth::Vector3* out) {
  PathGraph* g = GraphAt(instance, graph);
  if (!g || !out || node < 0 || node >= static_cast<s64>(g->nodeCount)) return;
  const PathGraphNode& n = g->nodes[node];
  *out = {static_cast<f32>(n.x), static_cast<f32>(n.y), static_cast<f32>(n.z)};
}

s64 PPF_GraphShortway(ScrModifier* instance, s64 graph, s64 slot, s64 start, s64 destination) {
  PathSlot* s = SlotAt(instance, slot);
  // An unread result blocks the slot, since a new search would overwrite it and its job would
  // never be counted down.
  if (!s || s->unread != 0) return -1;
  if (start < INT32_MIN || start > INT32_MAX || destination < INT32_MIN || destination > INT32_MAX) return -1;
  s->start = static_cast<s32>(start);
  s->destination = static_cast<s32>(destination);
  // Set before the graph is checked: a call refused below leaves the slot running, and
  // PPF_PathNodesGet answers -1 until a later search completes.
  s->running = 1;
  PathGraph* g = GraphAt(instance, graph);
  if (!g || g->lock == 0 || g->nodeCount == 0) return -1;
  // Counted until PPF_PathNodesGet reads the result, which holds back adoption even if the graph
  // is unlocked meanwhile.
  ++g->runningJobs;
  s->graph = static_cast<s32>(graph);
  FindGraphPath(g->nodeCount, g->nodes, g->links, g->linkCount, s, &s->running);
  // Set for a search without a path as well: its count of 0 must be read before the slot takes
  // another.
  s->unread = 1;
  return 0;
}

s64 PPF_PathSlotGet(ScrModifier* instance) {
  if (!instance) return -1;
  const u32 count = instance->pathSlotCount;
  void* grown = GrowAligned(instance->pathSlots, count, count + 1, sizeof(PathSlot));
  if (!grown) return -1;
  instance->pathSlots = grown;
  instance->pathSlotCount = count + 1;
  return count;
}

s64 PPF_PathNodesGet(ScrModifier* instance, s64 slot, PathNodeEntry* out) {
  PathSlot* s = SlotAt(instance, slot);
  if (!s || s->running != 0 || s->unread == 0) return -1;
  if (out) {
    // The caller's array needs room for pathCount entries, at most 510. A null array still
    // consumes the result.
    for (s32 i = 0; i < s->pathCount; ++i) out[i] = {s->path[i], 0};
  }
  s->unread = 0;
  if (PathGraph* g = GraphAt(instance, s->graph); g && g->runningJobs > 0) --g->runningJobs;
  return s->pathCount;
}

s64 PPF_PathStartNodeGet(ScrModifier* instance, s64 slot) {
  const PathSlot* s = SlotAt(instance, slot);
  return s ? s->start : -1;
}

s64 PPF_PathDestNodeGet(ScrModifier* instance, s64 slot) {
  const PathSlot* s = SlotAt(instance, slot);
  return s ? s->destination : -1;
}

s64 PPF_GraphRunningJobNbGet(ScrModifier* instance, s64 graph) {
  const PathGraph* g = GraphAt(instance, graph);
  return g ? g->runningJobs : 0;
}

void PPF_GraphLockSet(ScrModifier* instance, s64 graph, s64 lock) {
  if (PathGraph* g = GraphAt(instance, graph)) g->lock = static_cast<s32>(lock);
}

s64 PPF_GraphLockGet(ScrModifier* instance, s64 graph) {
  const PathGraph* g = GraphAt(instance, graph);
  return g ? g->lock : 0;
}

void PathGraphsAdoptPending(ScrModifier* instance) {
  if (!instance) return;
  for (u32 i = 0; i < instance->pathGraphCount; ++i) {
    PathGraph& g = Graphs(instance)[i];
    if (!g.pending || g.lock != 0 || g.runningJobs != 0) continue;
    // The old arrays go first, because the assignments below overwrite the only pointers to them.
    FreeGraphArrays(&g);
    PathGraph* copy = g.pending;
    g.nodeCount = copy->nodeCount;
    g.nodeCapacity = copy->nodeCapacity;
    g.nodes = copy->nodes;
    g.linkCount = copy->linkCount;
    g.linkCapacity = copy->linkCapacity;
    g.links = copy->links;
    g.pending = nullptr;
    // Only the record is freed: its arrays now belong to the graph.
    FreeAligned(copy);
    // Locked again, the new graph can be searched at once, and later additions start another
    // pending copy.
    g.lock = 1;
  }
}

void PathGraphsFree(ScrModifier* instance) {
  if (!instance) return;
  for (u32 i = 0; i < instance->pathGraphCount; ++i) {
    PathGraph& g = Graphs(instance)[i];
    if (g.pending) {
      FreeGraphArrays(g.pending);
      FreeAligned(g.pending);
    }
    FreeGraphArrays(&g);
  }
  FreeAligned(instance->pathGraphs);
  FreeAligned(instance->pathSlots);
  // Cleared pointers and counts make a second call find nothing to free.
  instance->pathGraphs = nullptr;
  instance->pathGraphCount = 0;
  instance->pathSlots = nullptr;
  instance->pathSlotCount = 0;
}

void PathGraphsInstallHooks() {
  ScriptInstanceHooks& hooks = ScrModifier::Hooks();
  hooks.adoptPathGraphs = &PathGraphsAdoptPending;
  hooks.freePathGraphs = &PathGraphsFree;
}
