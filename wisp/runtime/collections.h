// The player's container forms, all in the player heap for an owner: the growable array,
// the 37-bucket table keyed by counted names, the ordered map of addresses to counted
// objects, and the assignments of wide counted strings used by the host glue.
#pragma once

#include <new>
#include <utility>

#include "keel/core/types.h"
#include "wisp/runtime/counted.h"
#include "wisp/runtime/heap.h"
#include "wisp/runtime/orderedtree.h"
#include "wisp/runtime/sharedstring.h"

namespace Wisp {

template <class T>
class PlayerArray {
 public:
  explicit PlayerArray(HeapOwner* owner = nullptr) : m_Owner(owner) {}
  ~PlayerArray() {
    Clear();
    MemFree(m_Data);
  }
  PlayerArray(const PlayerArray&) = delete;
  PlayerArray& operator=(const PlayerArray&) = delete;

  // Makes room for n elements with a gap of n - count raw slots at index gap (the caller
  // constructs them and sets the count). A short array grows to exactly n when asked,
  // else to the larger of n and 1.5 times its capacity. False on no memory.
  bool Reserve(u32 n, u32 gap, bool exact) {
    if (m_Capacity >= n && gap == m_Count) return true;
    const u32 opening = n > m_Count ? n - m_Count : 0;
    if (m_Capacity < n) {
      const u64 grown = exact ? n : std::max<u64>(n, u64(m_Capacity) + m_Capacity / 2);
      if (grown * sizeof(T) > 0x7FFFFFFF) return false;
      void* memory = MemAlloc(&m_Owner, nullptr, static_cast<u32>(grown * sizeof(T)), 0, 0);
      if (!memory) return false;
      T* storage = static_cast<T*>(memory);
      for (u32 i = 0; i < m_Count; ++i) {
        new (storage + (i < gap ? i : i + opening)) T(std::move(m_Data[i]));
        m_Data[i].~T();
      }
      MemFree(m_Data);
      m_Data = storage;
      m_Capacity = static_cast<u32>(grown);
      return true;
    }
    for (u32 i = m_Count; i-- > gap;) {
      new (m_Data + i + opening) T(std::move(m_Data[i]));
      m_Data[i].~T();
    }
    return true;
  }
  // The value may be one of the array's own elements: it is copied before any move.
  bool Push(const T& value) {
    if (m_Count == m_Capacity && &value >= m_Data && &value < m_Data + m_Count) {
      const T copy(value);
      return Push(copy);
    }
    if (!Reserve(m_Count + 1, m_Count, false)) return false;
    new (m_Data + m_Count) T(value);
    ++m_Count;
    return true;
  }
  bool Resize(u32 n, const T& fill) {
    if (n > m_Count) {
      const T copy(fill);
      if (!Reserve(n, m_Count, true)) return false;
      for (u32 i = m_Count; i < n; ++i) new (m_Data + i) T(copy);
    } else {
      for (u32 i = n; i < m_Count; ++i) m_Data[i].~T();
    }
    m_Count = n;
    return true;
  }
  // Removes k elements at index, keeping the order of the rest.
  void Erase(u32 index, u32 k = 1) {
    for (u32 i = index; i + k < m_Count; ++i) m_Data[i] = std::move(m_Data[i + k]);
    for (u32 i = m_Count - k; i < m_Count; ++i) m_Data[i].~T();
    m_Count -= k;
  }
  // Removes one element by moving the last into its place.
  void EraseUnordered(u32 index) {
    if (index + 1 != m_Count) m_Data[index] = std::move(m_Data[m_Count - 1]);
    m_Data[--m_Count].~T();
  }
  bool Assign(const PlayerArray& other) {
    if (&other == this) return true;
    if (m_Capacity < other.m_Count) {
      void* memory = MemAlloc(&m_Owner, nullptr, other.m_Capacity * sizeof(T), 0, 0);
      if (!memory) return false;
      Clear();
      MemFree(m_Data);
      m_Data = static_cast<T*>(memory);
      m_Capacity = other.m_Capacity;
    } else {
      Clear();
    }
    for (u32 i = 0; i < other.m_Count; ++i) new (m_Data + i) T(other.m_Data[i]);
    m_Count = other.m_Count;
    return true;
  }
  void Clear() {
    for (u32 i = 0; i < m_Count; ++i) m_Data[i].~T();
    m_Count = 0;
  }
  // After filling a gap that Reserve opened.
  void SetCount(u32 n) { m_Count = n; }

  T& operator[](u32 i) { return m_Data[i]; }
  const T& operator[](u32 i) const { return m_Data[i]; }
  T* Data() { return m_Data; }
  u32 Count() const { return m_Count; }
  u32 Capacity() const { return m_Capacity; }

 private:
  HeapOwner* m_Owner;
  u32 m_Capacity = 0;
  u32 m_Count = 0;
  T* m_Data = nullptr;
};

// Values by counted name in 37 buckets (h = h * 33 + signed byte, modulo the bucket count).
class KeyedHashTableBase {
 public:
  static constexpr u32 kBucketCount = 37;
  static u32 BucketOf(const SharedString& name);
  static bool SameName(const SharedString& a, const SharedString& b);
};

template <class Value>
class KeyedHashTable : public KeyedHashTableBase {
 public:
  struct Entry {
    SharedString key;
    Value value;
    Entry* next;
  };

  explicit KeyedHashTable(HeapOwner* owner = nullptr) : m_Owner(owner) {}
  ~KeyedHashTable() { Clear(); }
  KeyedHashTable(const KeyedHashTable&) = delete;
  KeyedHashTable& operator=(const KeyedHashTable&) = delete;

  Value* Find(const SharedString& key) const {
    if (!m_Buckets) return nullptr;
    for (Entry* e = m_Buckets[BucketOf(key)]; e; e = e->next)
      if (SameName(e->key, key)) return &e->value;
    return nullptr;
  }
  // An equal name takes the new key's buffer and the value; otherwise a new entry goes to
  // the front of its bucket. False on no memory.
  bool InsertOrAssign(const SharedString& key, const Value& value) {
    if (!m_Buckets) {
      void* memory = MemAlloc(&m_Owner, nullptr, sizeof(Entry*) * kBucketCount, 0, 0);
      if (!memory) return false;
      m_Buckets = static_cast<Entry**>(memory);
      for (u32 i = 0; i < kBucketCount; ++i) m_Buckets[i] = nullptr;
    }
    Entry*& bucket = m_Buckets[BucketOf(key)];
    for (Entry* e = bucket; e; e = e->next) {
      if (!SameName(e->key, key)) continue;
      e->key = key;
      e->value = value;
      return true;
    }
    void* memory = MemAlloc(&m_Owner, nullptr, sizeof(Entry), 0, 0);
    if (!memory) return false;
    bucket = new (memory) Entry{key, value, bucket};
    ++m_Count;
    return true;
  }
  bool Erase(const SharedString& key) {
    if (!m_Buckets) return false;
    for (Entry** link = &m_Buckets[BucketOf(key)]; *link; link = &(*link)->next) {
      Entry* e = *link;
      if (!SameName(e->key, key)) continue;
      *link = e->next;
      e->~Entry();
      MemFree(e);
      --m_Count;
      return true;
    }
    return false;
  }
  void Clear() {
    if (!m_Buckets) return;
    for (u32 i = 0; i < kBucketCount; ++i) {
      while (Entry* e = m_Buckets[i]) {
        m_Buckets[i] = e->next;
        e->~Entry();
        MemFree(e);
      }
    }
    MemFree(m_Buckets);
    m_Buckets = nullptr;
    m_Count = 0;
  }
  u32 Count() const { return m_Count; }

 private:
  HeapOwner* m_Owner;
  u32 m_Count = 0;
  Entry** m_Buckets = nullptr;  // null until the first insertion
};

// Addresses to counted objects; each node holds one reference to its value.
template <class T>
class CountedMap {
 public:
  explicit CountedMap(HeapOwner* owner = nullptr) : m_Tree(owner) {}
  ~CountedMap() { Clear(); }
  CountedMap(const CountedMap&) = delete;
  CountedMap& operator=(const CountedMap&) = delete;

  // Inserts when the key is new (taking a reference from the holder); an existing key's
  // value stays. Null on no memory.
  OrderedTree::Node* InsertUnique(const void* key, const IntrusivePtr<T>& value) {
    const auto address = reinterpret_cast<Keel::uptr>(key);
    if (OrderedTree::Node* node = m_Tree.Find(address)) return node;
    T* object = IntrusivePtr<T>::AcquireAtomic(value);
    OrderedTree::Node* node = m_Tree.Insert(address, object);
    if (!node && object) object->Release();
    return node;
  }
  T* Find(const void* key) const {
    const OrderedTree::Node* node = m_Tree.Find(reinterpret_cast<Keel::uptr>(key));
    return node ? static_cast<T*>(node->value) : nullptr;
  }
  bool Erase(const void* key) {
    OrderedTree::Node* node = m_Tree.Find(reinterpret_cast<Keel::uptr>(key));
    if (!node) return false;
    T* object = static_cast<T*>(node->value);
    if (m_Tree.Count() == 1) m_Tree.Clear();
    else m_Tree.Erase(node);
    if (object) object->Release();
    return true;
  }
  void Clear() {
    for (OrderedTree::Link* link = m_Tree.Begin(); link != m_Tree.End(); link = OrderedTree::Next(link))
      if (auto* object = static_cast<T*>(static_cast<OrderedTree::Node*>(link)->value)) object->Release();
    m_Tree.Clear();
  }
  u32 Count() const { return m_Tree.Count(); }

 private:
  OrderedTree m_Tree;
};

// Wide counted string assignments; a null source empties the string. False on no memory.
bool AssignWide(SharedWideString& string, const char16_t* text, u32 length);
bool AssignWide(SharedWideString& string, const char16_t* text);
// Each byte widened to one 16-bit character.
bool AssignWidened(SharedWideString& string, const char* text, u32 length);

}  // namespace Wisp
