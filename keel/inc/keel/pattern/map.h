// The library's ordered map: a red-black tree keyed by a signed 32-bit integer,
// the value stored in the node. A header record is at once the end position, the
// parent of the root and the holder of the leftmost and rightmost nodes. Equal
// keys may occur; a later insertion lands after the earlier ones.
#pragma once

#include <new>
#include <utility>

#include "keel/core/types.h"
#include "keel/core/memalloc.h"

namespace Keel {

class MapBase {
 public:
  enum Color : s32 { kRed = 0, kBlack = 1 };

  struct Node {
    Node* left;
    Node* right;
    Node* parent;
    s32 color;
    s32 key;
  };

  MapBase(const MapBase&) = delete;
  MapBase& operator=(const MapBase&) = delete;

  Node* Begin() const { return m_header.left; }
  Node* End() const { return const_cast<Node*>(&m_header); }
  u32 Count() const { return m_count; }
  bool IsEmpty() const { return m_count == 0; }
  MemInterface* GetAllocator() const { return m_allocator; }

  static Node* Minimum(Node* node);
  static Node* Maximum(Node* node);
  // In-order successor; the successor of the rightmost node is End.
  Node* Next(Node* node) const;
  // In-order predecessor; the predecessor of End is the rightmost node.
  Node* Previous(Node* node) const;

  // First node whose key is not below key, or End.
  Node* LowerBound(s32 key) const;
  // First node with exactly this key, or End.
  Node* Find(s32 key) const;
  // The node under which a new key goes: the last node met descending from the root
  // (left when the key is below a node's key, right otherwise), End for an empty map.
  Node* FindParent(s32 key) const;

 protected:
  explicit MapBase(MemInterface* allocator, bool ownsAllocator);
  ~MapBase() = default;

  // Links a filled node below parent (left when hintLeft, when parent is End or when
  // the key is below the parent's) and rebalances.
  void Link(Node* node, bool hintLeft, Node* parent);
  // Unlinks a node and rebalances; answers the node's former successor.
  Node* Unlink(Node* node);
  void ResetHeader();
  void* AllocateNode(u32 size);
  void FreeNode(void* node);
  Node* Root() const { return m_header.parent; }

  Node m_header;
  u32 m_count = 0;
  MemInterface* m_allocator;
  bool m_ownsAllocator;
};

template <class V>
class Map : public MapBase {
 public:
  struct Entry : Node {
    V value;
  };

  Map() : MapBase(DefaultAllocator(), true) {}
  explicit Map(MemInterface* allocator, bool ownsAllocator = true) : MapBase(allocator, ownsAllocator) {}
  ~Map() { Clear(); }

  static V& Value(Node* node) { return static_cast<Entry*>(node)->value; }
  static s32 Key(const Node* node) { return node->key; }

  Node* InsertAt(bool hintLeft, Node* parent, s32 key, const V& value) {
    void* memory = AllocateNode(sizeof(Entry));
    if (!memory) return End();
    Entry* entry = new (memory) Entry;
    entry->key = key;
    entry->value = value;
    Link(entry, hintLeft, parent);
    return entry;
  }
  // Inserts after any nodes with an equal key.
  Node* Insert(s32 key, const V& value) { return InsertAt(false, FindParent(key), key, value); }

  // Answers the successor; erasing End does nothing and answers End.
  Node* Erase(Node* node) {
    if (node == End()) return End();
    Node* next = Unlink(node);
    static_cast<Entry*>(node)->~Entry();
    FreeNode(node);
    return next;
  }

  // Frees every node (left subtree first, then the node, then on to its right child).
  void Clear() {
    FreeSubtree(Root());
    ResetHeader();
  }

 private:
  void FreeSubtree(Node* node) {
    while (node) {
      FreeSubtree(node->left);
      Node* right = node->right;
      static_cast<Entry*>(node)->~Entry();
      FreeNode(node);
      node = right;
    }
  }
};

}  // namespace Keel
