/*
 * Keeps nodes ordered by signed key in a red-black tree whose header is a member of the map and
 * doubles as the end position. The header's parent is the root; its left and right are the first
 * and last nodes, or the header itself when the map is empty. Lookups descend from the root and
 * answer the header on a miss. Link and Unlink leave the balancing to RedBlack and keep the count
 * in step.
 */
#include "keel/pattern/map.h"

#include "keel/pattern/redblack.h"

namespace Keel {

namespace {

using Node = MapBase::Node;
constexpr auto kColor = &Node::color;

}  // namespace

MapBase::MapBase(MemInterface* allocator, bool ownsAllocator)
    : m_allocator(allocator), m_ownsAllocator(ownsAllocator) {
  ResetHeader();
}

void MapBase::ResetHeader() {
  m_header.parent = nullptr;
  m_header.left = &m_header;
  m_header.right = &m_header;
  m_header.color = kRed;
  m_header.key = 0;
  m_count = 0;
}

void* MapBase::AllocateNode(u32 size) { return MemAllocate(MEM_TAG_ALLOC, size, 4, m_allocator); }

void MapBase::FreeNode(void* node) { MemFree(MEM_TAG_FREE, node, m_ownsAllocator ? m_allocator : nullptr); }

Node* MapBase::Minimum(Node* node) { return RedBlack::Minimum(node); }

Node* MapBase::Maximum(Node* node) { return RedBlack::Maximum(node); }

Node* MapBase::Next(Node* node) const {
  if (node == End()) return End();
  return RedBlack::Successor(node);
}

Node* MapBase::Previous(Node* node) const {
  if (node == End()) return Root() ? m_header.right : End();
  return RedBlack::Predecessor(node);
}

// Going left on an equal key finds the first of several duplicates. With keys 3, 3, 5, 8, asking
// for 4 answers 5.
Node* MapBase::LowerBound(s32 key) const {
  Node* result = End();
  for (Node* n = Root(); n;) {
    if (n->key < key) {
      n = n->right;
    } else {
      result = n;
      n = n->left;
    }
  }
  return result;
}

Node* MapBase::Find(s32 key) const {
  Node* n = LowerBound(key);
  return n != End() && n->key == key ? n : End();
}

Node* MapBase::FindParent(s32 key) const {
  Node* parent = End();
  // Equal keys go right, so a new duplicate lands after the older ones.
  for (Node* n = Root(); n; n = key < n->key ? n->left : n->right) parent = n;
  return parent;
}

void MapBase::Link(Node* z, bool hintLeft, Node* parent) {
  // The header is tested first because it holds no real key to compare with; hintLeft then
  // overrides the key order.
  const bool left = parent == &m_header || hintLeft || z->key < parent->key;
  RedBlack::LinkAndRebalance<Node, kColor>(z, parent, left, &m_header);
  ++m_count;
}

Node* MapBase::Unlink(Node* z) {
  // The successor must be taken while z is still linked.
  Node* const next = Next(z);
  RedBlack::UnlinkAndRebalance<Node, kColor>(z, &m_header);
  --m_count;
  return next;
}

}  // namespace Keel
