// An ordered map from 32-bit keys to pointers: a red-black tree (balanced by
// IndexRedBlack) in one growable array of index-linked nodes (-1 for no node), erased
// nodes chained for reuse. The array starts at 4 nodes and doubles. No lock: its owner
// serialises.
#pragma once

#include "keel/core/types.h"

namespace Motion {

class RedBlackMap {
 public:
  struct Node {
    s32 left;
    s32 right;
    s32 parent;
    u16 red;  // 1 = red
    u16 unused;
    void* value;
    u32 key;
  };
  static_assert(sizeof(Node) == 32, "three links, colour, a 64-bit value and the key");

  RedBlackMap() = default;
  ~RedBlackMap();
  RedBlackMap(const RedBlackMap&) = delete;
  RedBlackMap& operator=(const RedBlackMap&) = delete;

  // False when the key is present (or the node array could not grow); otherwise links a
  // red node under the search position and rebalances.
  bool Insert(u32 key, void* value);
  // Unlinks a live node, rebalances and chains the node for reuse.
  void Erase(s32 node);
  // The node of the key, or -1 (keys compare unsigned).
  s32 Find(u32 key) const;
  // Finds and erases the key; nothing when it is absent.
  void Remove(u32 key);
  // Reallocates the node array to max(n, nodes handed out so far) nodes. False when
  // the allocation failed.
  bool SetCapacity(u32 n);

  s32 RootIndex() const { return m_Root; }
  const Node& At(s32 node) const { return m_Nodes[node]; }
  u32 Count() const { return m_Count; }
  u32 Capacity() const { return m_Capacity; }

 private:
  Node* m_Nodes = nullptr;
  u32 m_Used = 0;      // nodes handed out from the array's start, live or chained
  u32 m_Count = 0;     // live nodes
  u32 m_Capacity = 0;
  s32 m_Root = -1;
  s32 m_FreeHead = -1;  // chained through left
};

}  // namespace Motion
