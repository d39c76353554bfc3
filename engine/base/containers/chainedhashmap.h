// A hash map from 32-bit keys to values kept in nodes of their own, chained per bucket,
// so a value never moves while it is in the map (callers keep pointers to it). The bucket
// index is the key modulo the bucket count (a power of two). Buckets start at 8 and, when
// an insert would make the entries outnumber them, grow eightfold below 512 buckets and
// twofold from there. Nodes and buckets come from the engine allocator; an insert that
// cannot have memory answers null and changes nothing.
#pragma once

#include <new>
#include <utility>

#include "engine/base/memory/allocator.h"
#include "keel/core/types.h"

template <class Value>
class ChainedHashMap {
 public:
  struct Node {
    Node* next;
    u32 key;
    Value value;
  };

  static constexpr u32 kInitialBuckets = 8;
  static constexpr u32 kEightfoldBelow = 512;
  static constexpr u32 kMaxBuckets = 1u << 28;

  ChainedHashMap() = default;
  ~ChainedHashMap() {
    Clear();
    if (m_Buckets) mem::AllocatorFree(m_Buckets);
  }
  ChainedHashMap(const ChainedHashMap&) = delete;
  ChainedHashMap& operator=(const ChainedHashMap&) = delete;

  u32 Count() const { return m_Count; }
  u32 BucketCount() const { return m_BucketCount; }

  Value* Find(u32 key) const {
    if (!m_BucketCount) return nullptr;
    for (Node* n = m_Buckets[key & (m_BucketCount - 1)]; n; n = n->next)
      if (n->key == key) return &n->value;
    return nullptr;
  }

  // The value under key, default-constructed and inserted when missing (*inserted tells
  // which). Null when memory could not be had.
  Value* FindOrInsert(u32 key, bool* inserted = nullptr) {
    if (inserted) *inserted = false;
    if (Value* found = Find(key)) return found;
    if (!m_BucketCount && !Rehash(kInitialBuckets)) return nullptr;
    if (m_Count + 1 > m_BucketCount && m_BucketCount < kMaxBuckets)
      Rehash(m_BucketCount < kEightfoldBelow ? m_BucketCount * 8 : m_BucketCount * 2);  // a failed growth keeps chaining
    void* memory = mem::AllocatorAlloc(sizeof(Node), alignof(Node) < 8 ? 8 : alignof(Node));
    if (!memory) return nullptr;
    Node* node = new (memory) Node{nullptr, key, Value()};
    Node*& head = m_Buckets[key & (m_BucketCount - 1)];
    node->next = head;
    head = node;
    ++m_Count;
    if (inserted) *inserted = true;
    return &node->value;
  }

  bool Erase(u32 key) {
    return EraseIf([key](u32 k, const Value&) { return k == key; }) != 0;
  }

  // Erases every entry for which pred(key, value) holds; answers how many.
  template <class Pred>
  u32 EraseIf(Pred pred) {
    u32 erased = 0;
    for (u32 b = 0; b < m_BucketCount; ++b) {
      Node** link = &m_Buckets[b];
      while (Node* n = *link) {
        if (pred(n->key, static_cast<const Value&>(n->value))) {
          *link = n->next;
          Destroy(n);
          ++erased;
        } else {
          link = &n->next;
        }
      }
    }
    m_Count -= erased;
    return erased;
  }

  void Clear() {
    EraseIf([](u32, const Value&) { return true; });
  }

  // Walks every node: First, then Next until null. The map must not change meanwhile.
  Node* First() const { return FirstFrom(0); }
  Node* Next(const Node* node) const {
    if (node->next) return node->next;
    return FirstFrom((node->key & (m_BucketCount - 1)) + 1);
  }

 private:
  Node* FirstFrom(u32 bucket) const {
    for (; bucket < m_BucketCount; ++bucket)
      if (m_Buckets[bucket]) return m_Buckets[bucket];
    return nullptr;
  }

  static void Destroy(Node* node) {
    node->~Node();
    mem::AllocatorFree(node);
  }

  bool Rehash(u32 buckets) {
    Node** table = static_cast<Node**>(mem::AllocatorAlloc(buckets * sizeof(Node*), 8));
    if (!table) return false;
    for (u32 b = 0; b < buckets; ++b) table[b] = nullptr;
    for (u32 b = 0; b < m_BucketCount; ++b) {
      while (Node* n = m_Buckets[b]) {
        m_Buckets[b] = n->next;
        n->next = table[n->key & (buckets - 1)];
        table[n->key & (buckets - 1)] = n;
      }
    }
    if (m_Buckets) mem::AllocatorFree(m_Buckets);
    m_Buckets = table;
    m_BucketCount = buckets;
    return true;
  }

  Node** m_Buckets = nullptr;
  u32 m_BucketCount = 0;
  u32 m_Count = 0;
};
