// The node store of the mesh's spatial trees: fixed-size node blocks allocated as the tree
// grows (the first block of its own size, later ones of the growth size) and one slot per
// node in allocation order. A take constructs an empty node in the first free slot; a
// release destroys the node (freeing its lists) and frees the slot. Nodes never move.
#pragma once

#include <new>

#include "tovar/containers/array.h"

namespace Tovar {

template <class Node>
class NodePool {
 public:
  NodePool(u32 firstBlock, u32 growth, u32 alignment)
      : m_FirstBlock(firstBlock), m_Growth(growth), m_Alignment(alignment) {}
  ~NodePool() {
    for (Slot& slot : m_Slots)
      if (slot.used) slot.node->~Node();
    for (const Block& block : m_Blocks) Free(block.nodes);
    m_Slots.ClearAndFree();
    m_Blocks.ClearAndFree();
  }
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;

  // An empty node, or null when no block could be had.
  Node* Take() {
    if (m_FreeCount == 0 && !Grow()) return nullptr;
    u32 i = m_FirstMaybeFree;
    while (i < m_Slots.Count() && m_Slots[i].used) ++i;
    if (i == m_Slots.Count()) return nullptr;
    Slot& slot = m_Slots[i];
    slot.used = 1;
    --m_FreeCount;
    m_FirstMaybeFree = i + 1;
    return new (slot.node) Node();
  }

  // A node not taken from this pool (or released already) is left alone.
  void Release(Node* node) {
    const u32 i = SlotOf(node);
    if (i == kNoSlot || !m_Slots[i].used) return;
    node->~Node();
    m_Slots[i].used = 0;
    ++m_FreeCount;
    if (i < m_FirstMaybeFree) m_FirstMaybeFree = i;
  }

  // Whether the node is a taken node of this pool.
  bool Owns(const Node* node) const {
    const u32 i = SlotOf(node);
    return i != kNoSlot && m_Slots[i].used;
  }

  u32 GetSlotCount() const { return m_Slots.Count(); }
  u32 GetFreeCount() const { return m_FreeCount; }
  u32 GetUsedCount() const { return m_Slots.Count() - m_FreeCount; }
  u32 GetBlockCount() const { return m_Blocks.Count(); }

 private:
  static constexpr u32 kNoSlot = 0xFFFFFFFFu;
  struct Block {
    Node* nodes;
    u32 count;
    u32 firstSlot;
  };
  struct Slot {
    Node* node;
    u8 used;
  };

  bool Grow() {
    const u32 count = m_Blocks.Count() == 0 ? m_FirstBlock : m_Growth;
    if (count == 0 || u64(m_Slots.Count()) + count > 0xFFFFFFFFull) return false;
    if (!m_Blocks.Reserve(m_Blocks.Count() + 1, m_Blocks.Count(), true) ||
        !m_Slots.Reserve(m_Slots.Count() + count, m_Slots.Count(), true))
      return false;
    auto* nodes = static_cast<Node*>(Alloc(static_cast<u32>(sizeof(Node) * count),
                                           m_Alignment > alignof(Node) ? m_Alignment : alignof(Node), Category::Pool,
                                           nullptr));
    if (!nodes) return false;
    m_Blocks.PushBack({nodes, count, m_Slots.Count()});
    for (u32 i = 0; i < count; ++i) m_Slots.PushBack({nodes + i, 0});
    m_FreeCount += count;
    return true;
  }

  u32 SlotOf(const Node* node) const {
    if (!node) return kNoSlot;
    const auto at = reinterpret_cast<Keel::uptr>(node);
    for (const Block& block : m_Blocks) {
      const auto base = reinterpret_cast<Keel::uptr>(block.nodes);
      if (at < base || at >= base + sizeof(Node) * block.count || (at - base) % sizeof(Node) != 0) continue;
      return block.firstSlot + static_cast<u32>((at - base) / sizeof(Node));
    }
    return kNoSlot;
  }

  Array<Block> m_Blocks{Category::Pool};
  Array<Slot> m_Slots{Category::Pool};
  u32 m_FreeCount = 0;
  u32 m_FirstMaybeFree = 0;  // no slot below it is free
  u32 m_FirstBlock;
  u32 m_Growth;
  u32 m_Alignment;
};

}  // namespace Tovar
