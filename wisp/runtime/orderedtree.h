// A red-black tree of address keys and values whose header is the end node: the header
// holds the leftmost node, the rightmost node and the root, and an empty tree's leftmost
// and rightmost links point at the header. Nodes come from the player heap for the owner.
#pragma once

#include "keel/core/types.h"
#include "wisp/runtime/heap.h"

namespace Wisp {

class OrderedTree {
 public:
  enum Colour : u32 { kRed = 0, kBlack = 1 };
  struct Link {
    Link* left;
    Link* right;
    Link* parent;
    u32 colour;
  };
  struct Node : Link {
    Keel::uptr key;
    void* value;
  };

  explicit OrderedTree(HeapOwner* owner = nullptr);
  ~OrderedTree() { Clear(); }
  OrderedTree(const OrderedTree&) = delete;
  OrderedTree& operator=(const OrderedTree&) = delete;

  // The node of the key, or null.
  Node* Find(Keel::uptr key) const;
  // Inserts the key with the value, or gives the existing node (inserted false). Null on no memory.
  Node* Insert(Keel::uptr key, void* value, bool* inserted = nullptr);
  // Inserts below the parent, as its left or right child, and rebalances. The parent is the
  // header for an empty tree.
  Node* InsertBelow(Link* parent, bool left, Keel::uptr key, void* value);
  void Erase(Node* node);
  bool Erase(Keel::uptr key);
  void Clear();

  // In-order walks; End() is the header.
  Link* Begin() const { return m_Header.left; }
  const Link* End() const { return &m_Header; }
  static Link* Next(Link* link);
  static Link* Previous(Link* link);
  u32 Count() const { return m_Count; }
  Link* Root() const { return m_Header.parent; }

 private:
  void FreeSubtree(Link* link);

  Link m_Header;
  u32 m_Count = 0;
  HeapOwner* m_Owner;
};

}  // namespace Wisp
