#include "motion/world/pairtree.h"

#include <cstring>

#include "motion/runtime/allocator.h"

namespace Motion {

s32 PairTree::FindIndex(u64 key) const {
  s32 i = root;
  while (i != kNone) {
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

void PairTree::RotateLeft(s32 x) {
  const s32 y = nodes[x].right;
  nodes[x].right = nodes[y].left;
  if (nodes[y].left != kNone) nodes[nodes[y].left].parent = x;
  const s32 p = nodes[x].parent;
  nodes[y].parent = p;
  if (p == kNone)
    root = y;
  else if (nodes[p].left == x)
    nodes[p].left = y;
  else
    nodes[p].right = y;
  nodes[y].left = x;
  nodes[x].parent = y;
}

void PairTree::RotateRight(s32 x) {
  const s32 y = nodes[x].left;
  nodes[x].left = nodes[y].right;
  if (nodes[y].right != kNone) nodes[nodes[y].right].parent = x;
  const s32 p = nodes[x].parent;
  nodes[y].parent = p;
  if (p == kNone)
    root = y;
  else if (nodes[p].right == x)
    nodes[p].right = y;
  else
    nodes[p].left = y;
  nodes[y].right = x;
  nodes[x].parent = y;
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
  nodes[z] = Node{kNone, kNone, parent, 1, 0, value, firstId, secondId};
  if (parent == kNone)
    root = z;
  else if (left)
    nodes[parent].left = z;
  else
    nodes[parent].right = z;
  FixInsert(z);
  return true;
}

void PairTree::FixInsert(s32 z) {
  while (IsRed(nodes[z].parent)) {
    s32 p = nodes[z].parent;
    const s32 g = nodes[p].parent;  // a red node is never the root
    if (p == nodes[g].left) {
      const s32 u = nodes[g].right;
      if (IsRed(u)) {
        nodes[p].red = 0;
        nodes[u].red = 0;
        nodes[g].red = 1;
        z = g;
        continue;
      }
      if (z == nodes[p].right) {
        z = p;
        RotateLeft(z);
        p = nodes[z].parent;
      }
      nodes[p].red = 0;
      nodes[g].red = 1;
      RotateRight(g);
    } else {
      const s32 u = nodes[g].left;
      if (IsRed(u)) {
        nodes[p].red = 0;
        nodes[u].red = 0;
        nodes[g].red = 1;
        z = g;
        continue;
      }
      if (z == nodes[p].left) {
        z = p;
        RotateRight(z);
        p = nodes[z].parent;
      }
      nodes[p].red = 0;
      nodes[g].red = 1;
      RotateLeft(g);
    }
  }
  nodes[root].red = 0;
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
  if (!nodes[z].red) FixRemove(child, parent);
  ReleaseNode(z);
  return value;
}

void PairTree::FixRemove(s32 x, s32 xp) {
  while (x != root && !IsRed(x)) {
    if (x == nodes[xp].left) {
      s32 w = nodes[xp].right;
      if (IsRed(w)) {
        nodes[w].red = 0;
        nodes[xp].red = 1;
        RotateLeft(xp);
        w = nodes[xp].right;
      }
      if (!IsRed(nodes[w].left) && !IsRed(nodes[w].right)) {
        nodes[w].red = 1;
        x = xp;
        xp = nodes[x].parent;
      } else {
        if (!IsRed(nodes[w].right)) {
          nodes[nodes[w].left].red = 0;
          nodes[w].red = 1;
          RotateRight(w);
          w = nodes[xp].right;
        }
        nodes[w].red = nodes[xp].red;
        nodes[xp].red = 0;
        nodes[nodes[w].right].red = 0;
        RotateLeft(xp);
        x = root;
      }
    } else {
      s32 w = nodes[xp].left;
      if (IsRed(w)) {
        nodes[w].red = 0;
        nodes[xp].red = 1;
        RotateRight(xp);
        w = nodes[xp].left;
      }
      if (!IsRed(nodes[w].left) && !IsRed(nodes[w].right)) {
        nodes[w].red = 1;
        x = xp;
        xp = nodes[x].parent;
      } else {
        if (!IsRed(nodes[w].left)) {
          nodes[nodes[w].right].red = 0;
          nodes[w].red = 1;
          RotateLeft(w);
          w = nodes[xp].left;
        }
        nodes[w].red = nodes[xp].red;
        nodes[xp].red = 0;
        nodes[nodes[w].left].red = 0;
        RotateRight(xp);
        x = root;
      }
    }
  }
  if (x != kNone) nodes[x].red = 0;
}

s32 PairTree::First() const {
  s32 i = root;
  if (i == kNone) return kNone;
  while (nodes[i].left != kNone) i = nodes[i].left;
  return i;
}

s32 PairTree::Next(s32 i) const {
  if (nodes[i].right != kNone) {
    i = nodes[i].right;
    while (nodes[i].left != kNone) i = nodes[i].left;
    return i;
  }
  s32 p = nodes[i].parent;
  while (p != kNone && i == nodes[p].right) {
    i = p;
    p = nodes[p].parent;
  }
  return p;
}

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
