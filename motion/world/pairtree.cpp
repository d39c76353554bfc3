/*
 * Runs the tree on array indices instead of pointers, so growing the array can move the nodes
 * without breaking a link. Insert searches first, then takes a slot from the free chain or the end
 * of the array; Remove unlinks a node, rebalances and then releases its slot. The counters and the
 * free chain must change in step, because UsedCount, their sum, marks where the next fresh slot
 * lies.
 */
#include "motion/world/pairtree.h"

#include <cstring>

#include "motion/runtime/allocator.h"
#include "motion/runtime/indexredblack.h"

namespace Motion {

using PairLinks = IndexRedBlack<PairTree::Node>;

s32 PairTree::FindIndex(u64 key) const {
  s32 i = root;
  while (i != kNone) {
    // The second id decides first: ids (9, 1) sort before (2, 3), since 1 is below 3 in the high
    // half.
    const u64 k = nodes[i].Key();
    if (key == k) return i;
    i = key < k ? nodes[i].left : nodes[i].right;
  }
  return kNone;
}

ListedPair* PairTree::Find(u32 firstId, u32 secondId) const {
  const s32 i = FindIndex(MakeKey(firstId, secondId));
  return i == kNone ? nullptr : nodes[i].value;
}

// The chain is doubly linked so that a node can leave from its middle, which the trimming in
// ReleaseNode needs. The caller lowers freeCount.
void PairTree::UnchainFree(s32 index) {
  Node& n = nodes[index];
  if (n.right != kNone)
    nodes[n.right].left = n.left;
  else
    freeHead = n.left;
  if (n.left != kNone) nodes[n.left].right = n.right;
  n.free = 0;
}

s32 PairTree::TakeNode() {
  if (freeHead != kNone) {
    const s32 i = freeHead;
    UnchainFree(i);
    --freeCount;
    ++liveCount;
    return i;
  }
  // The free chain is empty here, so liveCount alone is the used part. Capacity goes 4, 8, 16; if
  // memory runs out, the fields keep their old values.
  if (liveCount == capacity) {
    const u32 grown = capacity ? capacity * 2 : kInitialCapacity;
    const u32 bytes = grown * static_cast<u32>(sizeof(Node));
    void* moved = nodes ? LibraryRealloc(nodes, bytes) : LibraryAlloc(bytes);
    if (!moved) return kNone;
    nodes = static_cast<Node*>(moved);
    capacity = grown;
  }
  return static_cast<s32>(liveCount++);
}

void PairTree::ReleaseNode(s32 index) {
  // Taken before liveCount drops, or the test for the last node would miss. With nodes 0 to 2 in
  // use and 1 free, releasing 2 leaves a used count of 2, then node 1 is unchained and the count
  // ends at 1.
  const u32 used = UsedCount();
  --liveCount;
  if (static_cast<u32>(index) + 1 == used) {
    // The last node of the used part: shrink it, and drop the free nodes now at its end.
    while (UsedCount() > 0 && nodes[UsedCount() - 1].free) {
      UnchainFree(static_cast<s32>(UsedCount() - 1));
      --freeCount;
    }
    return;
  }
  Node& n = nodes[index];
  n.free = 1;
  n.value = nullptr;
  n.parent = kNone;
  n.left = freeHead;
  n.right = kNone;
  if (freeHead != kNone) nodes[freeHead].right = index;
  freeHead = index;
  ++freeCount;
}

bool PairTree::Insert(u32 firstId, u32 secondId, ListedPair* value) {
  const u64 key = MakeKey(firstId, secondId);
  s32 parent = kNone;
  bool left = false;
  for (s32 i = root; i != kNone;) {
    const u64 k = nodes[i].Key();
    if (key == k) return false;
    parent = i;
    left = key < k;
    i = left ? nodes[i].left : nodes[i].right;
  }
  const s32 z = TakeNode();
  if (z == kNone) return false;
  // The new node starts red, which leaves the black count of each path unchanged; FixInsert then
  // has to settle a red parent at most.
  nodes[z] = Node{kNone, kNone, parent, 1, 0, value, firstId, secondId};
  if (parent == kNone)
    root = z;
  else if (left)
    nodes[parent].left = z;
  else
    nodes[parent].right = z;
  PairLinks::FixInsert(nodes, root, z);
  return true;
}

ListedPair* PairTree::Remove(u32 firstId, u32 secondId) {
  s32 z = FindIndex(MakeKey(firstId, secondId));
  if (z == kNone) return nullptr;
  ListedPair* value = nodes[z].value;
  if (nodes[z].left != kNone && nodes[z].right != kNone) {
    // Two children: the in-order predecessor's key and value move into z, and the
    // predecessor's node is the one taken out.
    s32 p = nodes[z].left;
    while (nodes[p].right != kNone) p = nodes[p].right;
    // The pair moves to another index here, so an index held from First or Next may name a
    // different pair after a removal.
    nodes[z].value = nodes[p].value;
    nodes[z].firstId = nodes[p].firstId;
    nodes[z].secondId = nodes[p].secondId;
    z = p;
  }
  const s32 child = nodes[z].left != kNone ? nodes[z].left : nodes[z].right;
  const s32 parent = nodes[z].parent;
  if (child != kNone) nodes[child].parent = parent;
  if (parent == kNone)
    root = child;
  else if (nodes[parent].left == z)
    nodes[parent].left = child;
  else
    nodes[parent].right = child;
  // Taking out a red node changes no black count. The parent is passed along because child may be
  // kNone and then has no parent link to follow.
  if (!nodes[z].red) PairLinks::FixRemove(nodes, root, child, parent);
  ReleaseNode(z);
  return value;
}

s32 PairTree::First() const { return PairLinks::First(nodes, root); }

s32 PairTree::Next(s32 i) const { return PairLinks::Next(nodes, i); }

void PairTree::Clear() {
  liveCount = 0;
  freeCount = 0;
  root = kNone;
  freeHead = kNone;
}

void PairTree::Free() {
  Clear();
  LibraryFree(nodes);
  nodes = nullptr;
  capacity = 0;
}

}  // namespace Motion
