/*
 * Keeps address keys in a red-black tree, leaving linking and rebalancing to the shared helpers.
 * Insert descends to a free place and hands it to InsertBelow, which allocates the node; Erase
 * unlinks a node before freeing it. The header takes part as a link, so walks can end on it and an
 * empty tree needs no separate case.
 */
#include "wisp/runtime/orderedtree.h"

#include <new>

#include "keel/pattern/redblack.h"

namespace Wisp {

namespace {

using Link = OrderedTree::Link;
namespace RedBlack = Keel::RedBlack;
constexpr auto kColour = &Link::colour;

}  // namespace

OrderedTree::OrderedTree(HeapOwner* owner) : m_Owner(owner) {
  m_Header.left = m_Header.right = &m_Header;
  m_Header.parent = nullptr;
  m_Header.colour = kRed;
}

Link* OrderedTree::Next(Link* x) { return RedBlack::Successor(x); }

Link* OrderedTree::Previous(Link* x) {
  // The header (red, whose root's parent is itself) steps back to the rightmost node.
  if (x->colour == kRed && (x->parent ? x->parent->parent == x : x->left == x)) return x->right;
  // The parent test above also matches the root, whose parent is the header. The colour separates
  // them, since rebalancing leaves the root black and the header stays red.
  return RedBlack::Predecessor(x);
}

OrderedTree::Node* OrderedTree::Find(Keel::uptr key) const {
  Link* x = m_Header.parent;
  while (x) {
    const Keel::uptr k = static_cast<Node*>(x)->key;
    if (key == k) return static_cast<Node*>(x);
    x = key < k ? x->left : x->right;
  }
  return nullptr;
}

OrderedTree::Node* OrderedTree::Insert(Keel::uptr key, void* value, bool* inserted) {
  if (inserted) *inserted = false;
  // In an empty tree the loop does not run, so the new node goes below the header as its left
  // child.
  Link* parent = &m_Header;
  Link* x = m_Header.parent;
  bool left = true;
  while (x) {
    const Keel::uptr k = static_cast<Node*>(x)->key;
    if (key == k) return static_cast<Node*>(x);
    parent = x;
    left = key < k;
    x = left ? x->left : x->right;
  }
  Node* node = InsertBelow(parent, left, key, value);
  if (node && inserted) *inserted = true;
  return node;
}

OrderedTree::Node* OrderedTree::InsertBelow(Link* parent, bool left, Keel::uptr key, void* value) {
  void* memory = MemAlloc(&m_Owner, nullptr, sizeof(Node), 0, 0);
  if (!memory) return nullptr;
  Node* node = new (memory) Node;
  node->key = key;
  node->value = value;
  RedBlack::LinkAndRebalance<Link, kColour>(node, parent, left, &m_Header);
  ++m_Count;
  return node;
}

void OrderedTree::Erase(Node* node) {
  RedBlack::UnlinkAndRebalance<Link, kColour>(node, &m_Header);
  node->~Node();
  MemFree(node);
  --m_Count;
}

bool OrderedTree::Erase(Keel::uptr key) {
  Node* node = Find(key);
  if (node) Erase(node);
  return node != nullptr;
}

// Recurses to the right and loops to the left, without rebalancing. The left link is read before
// its node is freed, and the header keeps stale links until Clear resets them.
void OrderedTree::FreeSubtree(Link* link) {
  while (link) {
    FreeSubtree(link->right);
    Link* left = link->left;
    static_cast<Node*>(link)->~Node();
    MemFree(link);
    link = left;
  }
}

void OrderedTree::Clear() {
  FreeSubtree(m_Header.parent);
  m_Header.parent = nullptr;
  m_Header.left = m_Header.right = &m_Header;
  m_Count = 0;
}

}  // namespace Wisp
