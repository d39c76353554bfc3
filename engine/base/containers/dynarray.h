// Untyped arrays of fixed-size elements in the engine allocator: DynArray grows by a
// fixed step; KeyedArray keeps elements that start with a 32-bit key sorted for binary
// search, with a deferred mode that appends unsorted and sorts once.
#pragma once

#include "keel/core/types.h"

class DynArray {
 public:
  // All fields 0: a valid, empty array.
  void Zero();
  // Count 0; the storage stays.
  void Clear() { m_Count = 0; }
  // Element size set, growth step = count, nothing allocated. With allocate and a
  // non-zero count the storage for count elements is taken at once (false only when
  // that fails); with allocate and count 0 the growth step becomes 10.
  bool Init(u32 elementSize, u32 count, bool allocate);
  // Appends a copy of the element (null only reserves the slot); the index or -1.
  s32 Append(const void* element);
  // Inserts before index (index = count appends); the index or -1.
  s32 Insert(u32 index, const void* element);
  void Set(u32 index, const void* element);
  // The last element moves into the hole.
  void RemoveSwap(u32 index);
  // The following elements move down by one.
  void RemoveOrdered(u32 index);
  // Count - 1 when not 0; the new count.
  u32 PopBack();
  // Index of the first element with the same bytes, else 0xFFFFFFFF.
  u32 Find(const void* element) const;
  // Takes a copy of the other array's elements and settings; false when the storage
  // could not be allocated (the array is then empty).
  bool CopyFrom(const DynArray& other);
  // Frees the storage; data, count and capacity 0.
  void Free();

  void* Data() const { return m_Data; }
  void* At(u32 index) const { return static_cast<u8*>(m_Data) + static_cast<size_t>(index) * m_ElementSize; }
  u32 ElementSize() const { return m_ElementSize; }
  u32 GrowStep() const { return m_GrowStep; }
  u32 Count() const { return m_Count; }
  u32 Capacity() const { return m_Capacity; }

 protected:
  // Makes room for one more element; false when the storage cannot grow.
  bool Grow();

  void* m_Data = nullptr;
  u32 m_ElementSize = 0;
  u32 m_GrowStep = 0;
  u32 m_Count = 0;
  u32 m_Capacity = 0;
};

class KeyedArray : public DynArray {
 public:
  KeyedArray() = default;
  // Each element is a 32-bit key followed by payloadSize bytes.
  bool Init(u32 payloadSize, u32 count, bool allocate);
  // Keys compare as unsigned integers (false, the default) or as floats (true), in a
  // strict total order: every NaN key below every number, -0 below +0.
  void SetFloatKeys(bool floatKeys) { m_FloatKeys = floatKeys; }
  bool FloatKeys() const { return m_FloatKeys; }

  // Binary search: true and the element's address, or false and the address where the
  // key would go.
  bool Find(u32 key, void** element) const;
  // Writes the key and copies the payload when given (an existing key is overwritten;
  // in deferred mode the element is appended unsorted). The payload's address, or null
  // when the storage cannot grow.
  void* Insert(u32 key, const void* payload);
  // The payload's address and index, or null and -1.
  void* Get(u32 key, s32* index) const;
  void Remove(u32 key);
  // Leaving deferred mode sorts every element by key.
  void SetDeferredSort(bool on);
  bool DeferredSort() const { return m_Deferred; }

  u32 KeyAt(u32 index) const { return *static_cast<const u32*>(At(index)); }
  void* PayloadAt(u32 index) const { return static_cast<u8*>(At(index)) + 4; }

 private:
  bool m_FloatKeys = false;
  bool m_Deferred = false;
};
