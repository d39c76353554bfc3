// An ordered map from 32-bit keys to pointers: a red-black tree (balanced by
// IndexRedBlack) in one growable array of index-linked nodes (-1 for no node). The array
// starts at 4 nodes and doubles. A released node is chained at the front of the free
// list for reuse, unless it is the last slot in use: then it is dropped, and with it
// every free node that then ends the used part. No lock: its owner serialises.
#pragma once

#include "keel/core/types.h"

namespace Motion {

class RedBlackMap {
 public:
  // On the free list left links to the previous free node and right to the next.
  struct Node {
    s32 left;
    s32 right;
    s32 parent;
    u8 red;   // 1 = red
    u8 free;  // 1 while on the free list
    u16 unused;
    void* value;
    u32 key;
  };
  static_assert(sizeof(Node) == 32, "three links, colour, free mark, a 64-bit value and the key");

  RedBlackMap() = default;
  ~RedBlackMap();
  RedBlackMap(const RedBlackMap&) = delete;
  RedBlackMap& operator=(const RedBlackMap&) = delete;

  // False when the key is present (or the node array could not grow); otherwise links a
  // red node (the free list's head, else the next fresh slot) under the search position
  // and rebalances.
  bool Insert(u32 key, void* value);
  // Removes a live node: one with two children takes the key and value of the largest
  // node of its left subtree, which is removed in its place. The tree is rebalanced and
  // the removed slot released (see above).
  void Erase(s32 node);
  // The live node with the next larger key, or -1.
  s32 Successor(s32 node) const;
  // The live node with the smallest key, or -1.
  s32 First() const;
  // The node of the key, or -1 (keys compare unsigned).
  s32 Find(u32 key) const;
  // Finds and erases the key; nothing when it is absent.
  void Remove(u32 key);
  // Reallocates the node array to max(n, slots in use, live or free) nodes. False when
  // the allocation failed.
  bool SetCapacity(u32 n);

  s32 RootIndex() const { return m_Root; }
  const Node& At(s32 node) const { return m_Nodes[node]; }
  u32 Count() const { return m_Count; }
  u32 FreeCount() const { return m_FreeCount; }
  // Slots from the array's start that hold live or free nodes.
  u32 Used() const { return m_Count + m_FreeCount; }
  u32 Capacity() const { return m_Capacity; }

 private:
  void Release(s32 node);

  Node* m_Nodes = nullptr;
  u32 m_Count = 0;      // live nodes
  u32 m_FreeCount = 0;  // released nodes waiting for reuse
  u32 m_Capacity = 0;
  s32 m_Root = -1;
  s32 m_FreeHead = -1;
};

}  // namespace Motion
