// The node pool of the hull preparation: two-word list nodes {value, next} carved from
// blocks of 512 by a block pool of the runtime (registered, 16-byte blocks aligned to
// 16, a free list of returned nodes, trimmed block by block). No lock: one pool serves
// one preparation on the caller's thread.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/blockpool.h"

namespace Motion {

// A node of a singly linked list of 32-bit values.
struct ListNode {
  u32 value;
  ListNode* next;
};
static_assert(sizeof(ListNode) == 16, "two words, 16 bytes");

class NodePool final : public LibraryObject {
 public:
  static constexpr u16 kNodesPerBlock = 512;

  NodePool() : m_Blocks(sizeof(ListNode), kNodesPerBlock, 0, 16) {}
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;
  // Frees every block, live nodes or not.
  ~NodePool() = default;
  bool Ready() const { return m_Blocks.Ready(); }

  // A node {value, next}, or null when a new block could not be had.
  ListNode* Take(u32 value, ListNode* next) {
    auto* node = static_cast<ListNode*>(m_Blocks.Take());
    if (node) *node = ListNode{value, next};
    return node;
  }
  void Return(ListNode* node) { m_Blocks.GiveBack(node); }
  // Frees every block when no node is live; otherwise the blocks whose nodes are all
  // free (the current block when every node carved from it is), through
  // ReleaseFreeBlocks.
  void Trim() { m_Blocks.Trim(); }
  // Frees the blocks whose free count is a whole block and closes the block list.
  void ReleaseFreeBlocks(const u32* freeCounts, u32 blockCount) { m_Blocks.ReleaseFreeBlocks(freeCounts, blockCount); }

  u32 LiveCount() const { return m_Blocks.liveCount; }
  u32 BlockCount() const { return m_Blocks.blocks.count; }
  const BlockPool& Blocks() const { return m_Blocks; }

 private:
  BlockPool m_Blocks;
};

}  // namespace Motion
