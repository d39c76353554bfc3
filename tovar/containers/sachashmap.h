// The navigation library's chained hash map: a fixed number of buckets (chosen by the
// owner, never changed: no rehash, no load limit), each a chain of nodes {key, value,
// next} with the newest at its head. The bucket array is allocated at the first
// insertion. Iteration runs bucket by bucket and down each chain; stored mesh archives
// keep that order, so the layout and the rules stay as they are. Nodes are allocated
// under the map's category (Container by default; an invalid one allocates under
// Container). Only the navigation library uses it. No locking: the owner serialises access.
#pragma once

#include <type_traits>

#include "keel/core/types.h"
#include "tovar/memory/tovarmemory.h"

namespace Keel {

template <class K, class V>
class SacHashMap {
  static_assert(std::is_unsigned_v<K>, "keys are unsigned 32- or 64-bit values");

 public:
  struct Node {
    K key;
    V value;
    Node* next;
  };

  // A position in the map: (map, node); a null node is the end.
  struct Iterator {
    const SacHashMap* map = nullptr;
    Node* node = nullptr;

    explicit operator bool() const { return node != nullptr; }
    const K& Key() const { return node->key; }
    V& Value() const { return node->value; }
  };

  explicit SacHashMap(u32 bucketCount = 37, u32 category = Tovar::Category::Container)
      : m_BucketCount(bucketCount), m_Category(category) {}
  ~SacHashMap() { Destroy(); }
  SacHashMap(const SacHashMap&) = delete;
  SacHashMap& operator=(const SacHashMap&) = delete;

  u32 Count() const { return m_Count; }
  u32 GetBucketCount() const { return m_BucketCount; }
  u32 GetCategory() const { return m_Category; }
  void SetCategory(u32 category) { m_Category = category; }

  // Stores the value under the key (inserting the entry when the key is absent) and
  // answers the address of the stored value; null (nothing changed) when memory
  // cannot be had.
  V* FindOrInsert(K key, const V& value) {
    if (!m_Buckets) {
      if (m_BucketCount == 0) return nullptr;
      auto** buckets = static_cast<Node**>(
          Tovar::Alloc(m_BucketCount * static_cast<u32>(sizeof(Node*)), alignof(Node*), Tovar::Category::Container,
                       "Keel::SacHashMap"));
      if (!buckets) return nullptr;
      for (u32 i = 0; i < m_BucketCount; ++i) buckets[i] = nullptr;
      m_Buckets = buckets;
    }
    Node*& head = m_Buckets[BucketOf(key)];
    for (Node* n = head; n; n = n->next)
      if (n->key == key) {
        n->value = value;
        return &n->value;
      }
    auto* node = static_cast<Node*>(
        Tovar::Alloc(sizeof(Node), alignof(Node), Tovar::ValidCategory(m_Category), nullptr));
    if (!node) return nullptr;
    node->key = key;
    node->value = value;
    node->next = head;
    head = node;
    ++m_Count;
    return &node->value;
  }

  // The address of the key's value, or null.
  V* Find(K key) const {
    if (!m_Buckets) return nullptr;
    for (Node* n = m_Buckets[BucketOf(key)]; n; n = n->next)
      if (n->key == key) return &n->value;
    return nullptr;
  }

  // Unlinks and frees the key's entry; false when there is none.
  bool Remove(K key) {
    if (!m_Buckets) return false;
    for (Node** link = &m_Buckets[BucketOf(key)]; *link; link = &(*link)->next) {
      Node* n = *link;
      if (n->key != key) continue;
      *link = n->next;
      Tovar::Free(n);
      --m_Count;
      return true;
    }
    return false;
  }

  // Frees every entry; the bucket array stays.
  void Clear() {
    for (u32 i = 0; m_Buckets && i < m_BucketCount; ++i) {
      for (Node* n = m_Buckets[i]; n;) {
        Node* next = n->next;
        Tovar::Free(n);
        n = next;
      }
      m_Buckets[i] = nullptr;
    }
    m_Count = 0;
  }

  // Clear, then the bucket array goes too.
  void Destroy() {
    Clear();
    Tovar::Free(m_Buckets);
    m_Buckets = nullptr;
  }

  // The first node of the first non-empty bucket, or the end.
  Iterator Begin() const { return First(0); }
  // The node after it: down the chain, then the first node of the next non-empty bucket.
  Iterator Next(Iterator it) const {
    if (!it.node) return it;
    if (it.node->next) return {this, it.node->next};
    return First(BucketOf(it.node->key) + 1);
  }

 private:
  u32 BucketOf(K key) const { return static_cast<u32>(key % m_BucketCount); }
  Iterator First(u32 bucket) const {
    for (u32 i = bucket; m_Buckets && i < m_BucketCount; ++i)
      if (m_Buckets[i]) return {this, m_Buckets[i]};
    return {};
  }

  u32 m_Count = 0;
  u32 m_BucketCount;
  Node** m_Buckets = nullptr;
  u32 m_Category;
};

}  // namespace Keel
