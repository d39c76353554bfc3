// The balancing of a red-black tree whose nodes sit in one array and link to each other
// by 32-bit indices (-1 = none). The tree classes keep their own node layout, storage and
// removal; a node type only needs the members left, right, parent and red (non-zero for
// red). The routines take the node array and the tree's root index, which rotations move.
#pragma once

#include "keel/core/types.h"

namespace Motion {

template <class Node>
struct IndexRedBlack {
  static constexpr s32 kNone = -1;

  static bool IsRed(const Node* n, s32 i) { return i != kNone && n[i].red; }

  // Puts v (or no node) where u hangs.
  static void Transplant(Node* n, s32& root, s32 u, s32 v) {
    const s32 p = n[u].parent;
    if (p == kNone)
      root = v;
    else if (n[p].left == u)
      n[p].left = v;
    else
      n[p].right = v;
    if (v != kNone) n[v].parent = p;
  }

  static void RotateLeft(Node* n, s32& root, s32 x) {
    const s32 y = n[x].right;
    n[x].right = n[y].left;
    if (n[y].left != kNone) n[n[y].left].parent = x;
    Transplant(n, root, x, y);
    n[y].left = x;
    n[x].parent = y;
  }

  static void RotateRight(Node* n, s32& root, s32 x) {
    const s32 y = n[x].left;
    n[x].left = n[y].right;
    if (n[y].right != kNone) n[n[y].right].parent = x;
    Transplant(n, root, x, y);
    n[y].right = x;
    n[x].parent = y;
  }

  // Rebalances after the red node z was linked in as a leaf.
  static void FixInsert(Node* n, s32& root, s32 z) {
    while (IsRed(n, n[z].parent)) {
      s32 p = n[z].parent;
      const s32 g = n[p].parent;  // a red node is never the root
      const bool parentIsLeft = n[g].left == p;
      const s32 uncle = parentIsLeft ? n[g].right : n[g].left;
      if (IsRed(n, uncle)) {
        n[p].red = 0;
        n[uncle].red = 0;
        n[g].red = 1;
        z = g;
        continue;
      }
      if (parentIsLeft) {
        if (z == n[p].right) {
          z = p;
          RotateLeft(n, root, z);
          p = n[z].parent;
        }
        n[p].red = 0;
        n[g].red = 1;
        RotateRight(n, root, g);
      } else {
        if (z == n[p].left) {
          z = p;
          RotateRight(n, root, z);
          p = n[z].parent;
        }
        n[p].red = 0;
        n[g].red = 1;
        RotateLeft(n, root, g);
      }
    }
    n[root].red = 0;
  }

  // Rebalances after a black node was unlinked: x (maybe none) took its place under
  // xParent.
  static void FixRemove(Node* n, s32& root, s32 x, s32 xParent) {
    while (x != root && !IsRed(n, x)) {
      const bool isLeft = x == n[xParent].left;
      s32 w = isLeft ? n[xParent].right : n[xParent].left;
      if (IsRed(n, w)) {
        n[w].red = 0;
        n[xParent].red = 1;
        isLeft ? RotateLeft(n, root, xParent) : RotateRight(n, root, xParent);
        w = isLeft ? n[xParent].right : n[xParent].left;
      }
      if (!IsRed(n, n[w].left) && !IsRed(n, n[w].right)) {
        n[w].red = 1;
        x = xParent;
        xParent = n[x].parent;
        continue;
      }
      // The far nephew must be red: if only the near one is, rotate it outwards.
      const s32 far = isLeft ? n[w].right : n[w].left;
      if (!IsRed(n, far)) {
        n[isLeft ? n[w].left : n[w].right].red = 0;
        n[w].red = 1;
        isLeft ? RotateRight(n, root, w) : RotateLeft(n, root, w);
        w = isLeft ? n[xParent].right : n[xParent].left;
      }
      n[w].red = n[xParent].red;
      n[xParent].red = 0;
      n[isLeft ? n[w].right : n[w].left].red = 0;
      isLeft ? RotateLeft(n, root, xParent) : RotateRight(n, root, xParent);
      x = root;
    }
    if (x != kNone) n[x].red = 0;
  }

  // In key order: the first node, and the node after i (kNone at the end).
  static s32 First(const Node* n, s32 root) {
    s32 i = root;
    if (i == kNone) return kNone;
    while (n[i].left != kNone) i = n[i].left;
    return i;
  }

  static s32 Next(const Node* n, s32 i) {
    if (n[i].right != kNone) {
      i = n[i].right;
      while (n[i].left != kNone) i = n[i].left;
      return i;
    }
    s32 p = n[i].parent;
    while (p != kNone && i == n[p].right) {
      i = p;
      p = n[p].parent;
    }
    return p;
  }
};

}  // namespace Motion
