// The ordered trees in which the narrow phase keeps its contact pairs and its trigger
// pairs: a red-black tree (balanced by IndexRedBlack) stored in a growable node array
// and linked by 32-bit indices (-1 = none), keyed by the two body ids. Keys compare as one unsigned 64-bit number
// with the second id as the high half. A removed node joins a free chain and is reused
// by the next insertion, unless it is the last node of the used part of the array,
// which then shrinks (together with any free nodes that end up at its end).
#pragma once

#include "keel/core/types.h"

namespace Motion {

struct ListedPair;

class PairTree {
 public:
  static constexpr s32 kNone = -1;
  static constexpr u32 kInitialCapacity = 4;

  struct Node {
    s32 left;  // on the free chain: the next free node
    s32 right;  // on the free chain: the previous free node
    s32 parent;
    u8 red;
    u8 free;
    ListedPair* value;
    u32 firstId;
    u32 secondId;

    u64 Key() const { return static_cast<u64>(secondId) << 32 | firstId; }
  };

  PairTree() = default;
  PairTree(const PairTree&) = delete;
  PairTree& operator=(const PairTree&) = delete;
  ~PairTree() { Free(); }

  static u64 MakeKey(u32 firstId, u32 secondId) { return static_cast<u64>(secondId) << 32 | firstId; }

  // False, with the tree unchanged, when the key is present or the array could not grow.
  bool Insert(u32 firstId, u32 secondId, ListedPair* value);
  // The value under the key, or null.
  ListedPair* Find(u32 firstId, u32 secondId) const;
  // The removed value, or null when the key is absent.
  ListedPair* Remove(u32 firstId, u32 secondId);
  // Every node dropped; the array is kept.
  void Clear();
  // Clear and free the array.
  void Free();

  // In key order: the first node and the node after a node (kNone at the end).
  s32 First() const;
  s32 Next(s32 index) const;
  // The values in key order.
  template <class F>
  void ForEach(F&& f) const {
    for (s32 i = First(); i != kNone; i = Next(i)) f(nodes[i].value);
  }

  u32 UsedCount() const { return liveCount + freeCount; }

  Node* nodes = nullptr;
  u32 liveCount = 0;
  u32 freeCount = 0;
  u32 capacity = 0;
  s32 root = kNone;
  s32 freeHead = kNone;

 private:
  s32 FindIndex(u64 key) const;
  s32 TakeNode();
  void ReleaseNode(s32 index);
  void UnchainFree(s32 index);
};

}  // namespace Motion
