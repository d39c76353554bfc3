// A balanced map of small keys to small plain values over the runtime's ordered tree:
// the value is kept in the node's value word (it must fit in a pointer).
#pragma once

#include <cstring>
#include <type_traits>

#include "wisp/runtime/orderedtree.h"

namespace Wisp {

template <class Key, class Value>
class OrderedMap {
  static_assert(sizeof(Value) <= sizeof(void*) && std::is_trivially_copyable_v<Value>, "the value lives in the node's word");

 public:
  explicit OrderedMap(HeapOwner* owner = nullptr) : m_Tree(owner) {}

  // False on no memory; an existing key keeps its value.
  bool Insert(Key key, Value value) {
    void* word = nullptr;
    std::memcpy(&word, &value, sizeof value);
    return m_Tree.Insert(static_cast<Keel::uptr>(key), word) != nullptr;
  }
  bool Find(Key key, Value* out) const {
    const OrderedTree::Node* node = m_Tree.Find(static_cast<Keel::uptr>(key));
    if (!node) return false;
    if (out) std::memcpy(out, &node->value, sizeof *out);
    return true;
  }
  bool Contains(Key key) const { return m_Tree.Find(static_cast<Keel::uptr>(key)) != nullptr; }
  bool Erase(Key key) { return m_Tree.Erase(static_cast<Keel::uptr>(key)); }
  void Clear() { m_Tree.Clear(); }
  u32 Count() const { return m_Tree.Count(); }

 private:
  OrderedTree m_Tree;
};

}  // namespace Wisp
