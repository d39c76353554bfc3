// The path graphs' A* search: Manhattan estimate, an array min-heap as the open list and
// per-node search records, all in two temporary blocks per request.
#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine/base/memory/allocatorinterface.h"
#include "engine/base/memory/globalservices.h"
#include "engine/script/lib/pathgraph/pathgraph.h"

namespace {

// Finds a path by A* with the Manhattan distance between node positions as the estimate.
// FindGraphPath validates the request and borrows the working memory; SearchGraphPath expands the
// node with the smallest g + h, records parents and walks them back from the goal. The open flags
// and the heap must agree: a node is in the heap at most once, which is why arrays of nodeCount
// entries suffice. The path is sure to be the cheapest only where no link costs less than the
// distance between its ends.
u32 PathEstimate(const PathGraphNode& a, const PathGraphNode& b) {
  return static_cast<u32>(std::abs(a.x - b.x) + std::abs(a.y - b.y) + std::abs(a.z - b.z));
}

}  // namespace

// ---- The open list ------------------------------------------------------------------------

void PathOpenHeap::Push(u32 key, u32 node) {
  keys[size] = key;
  nodes[size] = node;
  SiftUp(size++);
}

// Must not be called on an empty heap: the unsigned size would wrap.
u32 PathOpenHeap::Pop() {
  const u32 top = nodes[0];
  --size;
  keys[0] = keys[size];
  nodes[0] = nodes[size];
  if (size > 1) SiftDown(0);
  return top;
}

void PathOpenHeap::SiftUp(u32 index) {
  while (index > 0) {
    const u32 parent = (index - 1) / 2;
    if (keys[parent] <= keys[index]) return;
    std::swap(keys[parent], keys[index]);
    std::swap(nodes[parent], nodes[index]);
    index = parent;
  }
}

void PathOpenHeap::SiftDown(u32 index) {
  for (;;) {
    u32 smallest = index;
    const u32 left = 2 * index + 1;
    const u32 right = left + 1;
    if (left < size && keys[left] < keys[smallest]) smallest = left;
    if (right < size && keys[right] < keys[smallest]) smallest = right;
    if (smallest == index) return;
    std::swap(keys[smallest], keys[index]);
    std::swap(nodes[smallest], nodes[index]);
    index = smallest;
  }
}

void PathOpenHeap::DecreaseKey(u32 key, u32 node) {
  for (u32 i = 0; i < size; ++i) {
    if (nodes[i] != node) continue;
    keys[i] = key;
    // A smaller key can break the heap order only towards the parent, so sifting up is enough.
    SiftUp(i);
    return;
  }
}

// ---- The search ---------------------------------------------------------------------------

void SearchGraphPath(u32 start, u32 goal, u32 nodeCount, const PathGraphNode* nodes, const PathGraphEdge* edges,
                     u32 edgeCount, PathSearchRecord* records, PathOpenHeap* open, s32* pathCount, s32* path,
                     u32 pathCapacity) {
  *pathCount = 0;
  std::memset(records, 0, nodeCount * sizeof(PathSearchRecord));
  open->size = 0;
  const PathGraphNode& target = nodes[goal];
  PathSearchRecord& first = records[start];
  first.parent = PathSearchRecord::kNoParent;
  first.open = 1;
  first.h = PathEstimate(nodes[start], target);
  open->Push(first.h, start);
  u32 current = PathSearchRecord::kNoParent;
  while (!open->Empty()) {
    current = open->Pop();
    // Tested when the goal is popped, not when it is first reached, as a cheaper route may still
    // replace its parent while it waits in the heap.
    if (current == goal) break;
    PathSearchRecord& at = records[current];
    at.open = 0;
    const PathGraphNode& node = nodes[current];
    for (u32 i = 0; i < node.linkCount; ++i) {
      const u32 e = static_cast<u32>(node.firstLink) + i;
      if (e >= edgeCount) break;
      const u32 next = edges[e].target;
      // An edge to the node itself would make the node its own parent: the path could
      // never be walked back to the start.
      if (next >= nodeCount || next == current || next == at.parent) continue;
      const u32 g = at.g + edges[e].cost;
      PathSearchRecord& t = records[next];
      // A closed node can still be improved, because links cheaper than the distance make the
      // estimate too high; it is then pushed again. The start has g 0, so no route beats it and it
      // keeps kNoParent.
      if (t.open || t.closed) {
        if (g >= t.g) continue;
        t.parent = static_cast<u16>(current);
        t.g = g;
        if (t.open) {
          // The stored h is reused: if g falls from 9 to 6 with h 4, the key goes from 13 to 10.
          open->DecreaseKey(g + t.h, next);
        } else {
          t.open = 1;
          open->Push(g + t.h, next);
        }
      } else {
        t.h = PathEstimate(nodes[next], target);
        t.parent = static_cast<u16>(current);
        t.g = g;
        t.open = 1;
        open->Push(g + t.h, next);
      }
    }
    at.closed = 1;
  }
  if (current != goal) return;
  u32 count = 0;
  for (u32 n = goal; n != PathSearchRecord::kNoParent; n = records[n].parent) {
    // Checked before the write: with a capacity of 510, a 511th node returns with *pathCount still
    // 0, so the entries already written do not count.
    if (count == pathCapacity) return;  // does not fit: reported as not found
    path[count++] = static_cast<s32>(n);
  }
  *pathCount = static_cast<s32>(count);
}

void FindGraphPath(u32 nodeCount, const PathGraphNode* nodes, const PathGraphEdge* edges, u32 edgeCount,
                   PathSlot* request, s32* status) {
  // Set first, so a failed check or allocation reports no path instead of the slot's previous
  // count.
  request->pathCount = 0;
  const s32 start = request->start;
  const s32 goal = request->destination;
  mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
  if (allocator && nodeCount > 0 && nodeCount <= PathGraph::kMaxNodes && start >= 0 && goal >= 0 &&
      static_cast<u32>(start) < nodeCount && static_cast<u32>(goal) < nodeCount) {
    // Keys and node indices in one block, the search records in the other.
    auto* heapArrays = static_cast<u32*>(allocator->AllocateTempPlain(nodeCount * 2 * sizeof(u32)));
    auto* records = static_cast<PathSearchRecord*>(allocator->AllocateTempPlain(nodeCount * sizeof(PathSearchRecord)));
    if (heapArrays && records) {
      PathOpenHeap open = {nodeCount, 0, heapArrays, heapArrays + nodeCount};
      SearchGraphPath(static_cast<u32>(start), static_cast<u32>(goal), nodeCount, nodes, edges, edgeCount, records,
                      &open, &request->pathCount, request->path, PathSlot::kMaxPath);
    }
    // Either block may be null while the other was granted, so each is tested alone.
    if (records) allocator->FreeTemp(records);
    if (heapArrays) allocator->FreeTemp(heapArrays);
  }
  *status = 0;
}
