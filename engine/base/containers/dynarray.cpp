/*
 * Stores fixed-size elements as raw bytes in one block and builds a sorted key table on top of it.
 * Additions pass through Grow, which may move the block, so addresses handed out earlier hold only
 * until the next growth. The keyed part finds its place by binary search and then uses the plain
 * insert and ordered removal, which keep the keys sorted. In deferred mode that order is
 * suspended, and lookups are dependable again only after the mode is switched off.
 */
#include "engine/base/containers/dynarray.h"

#include <cstdlib>
#include <cstring>

#include "engine/base/memory/globalservices.h"

namespace {

// size × count, or 0 when that does not fit 32 bits.
u32 ByteSize(u32 elementSize, u64 count) {
  // The 64-bit count makes the product 64-bit, so an overflow is seen rather than wrapped.
  const u64 bytes = elementSize * count;
  return bytes > 0xFFFFFFFFull ? 0 : static_cast<u32>(bytes);
}

}  // namespace

void DynArray::Zero() {
  m_Data = nullptr;
  m_ElementSize = m_GrowStep = m_Count = m_Capacity = 0;
}

// The old data pointer is overwritten, not freed, so an array that owns storage needs Free first.
bool DynArray::Init(u32 elementSize, u32 count, bool allocate) {
  m_ElementSize = elementSize;
  m_GrowStep = count;
  m_Count = 0;
  m_Capacity = 0;
  m_Data = nullptr;
  if (!allocate) return true;
  if (count == 0) {
    // Nothing is allocated yet; the first Append takes room for 10 elements.
    m_GrowStep = 10;
    return true;
  }
  const u32 bytes = ByteSize(elementSize, count);
  if (bytes == 0) return false;
  mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
  m_Data = allocator ? allocator->AllocatePlain(bytes) : nullptr;
  if (!m_Data) return false;
  m_Capacity = count;
  return true;
}

bool DynArray::Grow() {
  if (m_Count < m_Capacity) return true;
  // A zero growth step or element size cannot make room.
  const u64 capacity = static_cast<u64>(m_Capacity) + m_GrowStep;
  const u32 bytes = ByteSize(m_ElementSize, capacity);
  // Indexes are returned as s32 with -1 for failure, so the capacity must stay within the positive
  // range.
  if (m_GrowStep == 0 || bytes == 0 || capacity > 0x7FFFFFFF) return false;
  mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
  void* data = allocator ? allocator->ReallocatePlain(m_Data, bytes) : nullptr;
  if (!data) return false;
  m_Data = data;
  m_Capacity = static_cast<u32>(capacity);
  return true;
}

s32 DynArray::Append(const void* element) {
  if (!Grow()) return -1;
  const u32 index = m_Count++;
  // The address is taken after Grow, which may have moved the block. A null element leaves the
  // slot's bytes unset.
  if (element) std::memcpy(At(index), element, m_ElementSize);
  return static_cast<s32>(index);
}

s32 DynArray::Insert(u32 index, const void* element) {
  // An empty array accepts any index: Insert(5, e) then stores at 0 and returns 0.
  if (m_Count == 0 || index == m_Count) return Append(element);
  if (index > m_Count || !Grow()) return -1;
  // The ranges overlap, hence memmove. With 5 elements and index 2, three elements move up before
  // the count rises.
  std::memmove(At(index + 1), At(index), static_cast<size_t>(m_Count - index) * m_ElementSize);
  ++m_Count;
  if (element) std::memcpy(At(index), element, m_ElementSize);
  return static_cast<s32>(index);
}

void DynArray::Set(u32 index, const void* element) { std::memcpy(At(index), element, m_ElementSize); }

void DynArray::RemoveSwap(u32 index) {
  if (index >= m_Count) return;
  const u32 last = m_Count - 1;
  if (index != last) std::memcpy(At(index), At(last), m_ElementSize);
  m_Count = last;
}

void DynArray::RemoveOrdered(u32 index) {
  if (index >= m_Count) return;
  std::memmove(At(index), At(index + 1), static_cast<size_t>(m_Count - index - 1) * m_ElementSize);
  --m_Count;
}

u32 DynArray::PopBack() {
  if (m_Count) --m_Count;
  return m_Count;
}

u32 DynArray::Find(const void* element) const {
  for (u32 i = 0; i < m_Count; ++i) {
    // Equality is bytewise, so differing padding bytes make two elements unequal.
    if (std::memcmp(At(i), element, m_ElementSize) == 0) return i;
  }
  return 0xFFFFFFFFu;
}

bool DynArray::CopyFrom(const DynArray& other) {
  if (&other == this) return true;
  Free();
  m_ElementSize = other.m_ElementSize;
  m_GrowStep = other.m_GrowStep;
  const u32 bytes = ByteSize(other.m_ElementSize, other.m_Capacity);
  // Zero bytes means either nothing to copy, which succeeds, or a size beyond 32 bits, which
  // fails.
  if (bytes == 0) return other.m_Capacity == 0 || other.m_ElementSize == 0;
  mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
  m_Data = allocator ? allocator->AllocatePlain(bytes) : nullptr;
  if (!m_Data) return false;
  // Copies the whole capacity, including slots past the count.
  std::memcpy(m_Data, other.m_Data, bytes);
  m_Count = other.m_Count;
  m_Capacity = other.m_Capacity;
  return true;
}

void DynArray::Free() {
  if (m_Data) {
    if (mem::AllocatorInterface* allocator = mem::GetGlobalAllocator()) allocator->Free(m_Data);
  }
  m_Data = nullptr;
  m_Count = 0;
  m_Capacity = 0;
}

// --- KeyedArray ---

namespace {

bool IsNanKey(u32 bits) { return (bits & 0x7F800000u) == 0x7F800000u && (bits & 0x7FFFFFu) != 0; }

// Float keys in a strict total order, as sorting needs: every NaN below every number
// (NaNs among themselves by their bits), then the numbers by value with -0 below +0.
// The bits of a number map to an unsigned value that grows with the float.
u32 FloatOrderKey(u32 bits) { return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u); }

s32 CompareKeys(u32 a, u32 b, bool floatKeys) {
  if (floatKeys) {
    const bool nanA = IsNanKey(a), nanB = IsNanKey(b);
    if (nanA != nanB) return nanA ? -1 : 1;
    if (!nanA) {
      // -1.0 (0xBF800000) becomes 0x407FFFFF and 1.0 (0x3F800000) becomes 0xBF800000, so a plain
      // unsigned compare orders them.
      a = FloatOrderKey(a);
      b = FloatOrderKey(b);
    }
  }
  return a < b ? -1 : (a > b ? 1 : 0);
}

int CompareUnsigned(const void* a, const void* b) {
  u32 ka, kb;
  std::memcpy(&ka, a, 4);
  std::memcpy(&kb, b, 4);
  return CompareKeys(ka, kb, false);
}

int CompareFloat(const void* a, const void* b) {
  u32 ka, kb;
  std::memcpy(&ka, a, 4);
  std::memcpy(&kb, b, 4);
  return CompareKeys(ka, kb, true);
}

}  // namespace

bool KeyedArray::Init(u32 payloadSize, u32 count, bool allocate) {
  return DynArray::Init(payloadSize + 4, count, allocate);
}

// Narrows the half-open range [low, high) until it is empty; low is then the first element above
// the key. With keys 10, 20, 30 and key 25, mid 1 sets low to 2, mid 2 sets high to 2, and the
// address of index 2 is returned.
bool KeyedArray::Find(u32 key, void** element) const {
  u32 low = 0, high = m_Count;
  while (low < high) {
    const u32 mid = low + (high - low) / 2;
    const s32 c = CompareKeys(KeyAt(mid), key, m_FloatKeys);
    if (c == 0) {
      if (element) *element = At(mid);
      return true;
    }
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (element) *element = At(low);
  return false;
}

void* KeyedArray::Insert(u32 key, const void* payload) {
  u32 index;
  if (m_Deferred) {
    // No search for an equal key is made here, so duplicates can build up in deferred mode.
    const s32 i = Append(nullptr);
    if (i < 0) return nullptr;
    index = static_cast<u32>(i);
  } else {
    void* where = nullptr;
    const bool found = m_Data ? Find(key, &where) : false;
    // The address is turned into an index because the insert below may move the block and leave
    // the address stale.
    index = m_Data ? static_cast<u32>((static_cast<u8*>(where) - static_cast<u8*>(m_Data)) / m_ElementSize) : 0;
    if (!found) {
      const s32 i = DynArray::Insert(index, nullptr);
      if (i < 0) return nullptr;
    }
  }
  std::memcpy(At(index), &key, 4);
  void* out = PayloadAt(index);
  if (payload) std::memcpy(out, payload, m_ElementSize - 4);
  return out;
}

void* KeyedArray::Get(u32 key, s32* index) const {
  void* element = nullptr;
  if (m_Count && Find(key, &element)) {
    if (index) *index = static_cast<s32>((static_cast<u8*>(element) - static_cast<u8*>(m_Data)) / m_ElementSize);
    return static_cast<u8*>(element) + 4;
  }
  if (index) *index = -1;
  return nullptr;
}

void KeyedArray::Remove(u32 key) {
  s32 index;
  // Ordered removal is needed: moving the last element into the hole would break the sorting that
  // Find relies on.
  if (Get(key, &index)) RemoveOrdered(static_cast<u32>(index));
}

void KeyedArray::SetDeferredSort(bool on) {
  if (!on && m_Deferred && m_Count > 1) {
    // qsort leaves the order of equal keys unspecified, so among duplicates the one a later Find
    // meets is not fixed.
    std::qsort(m_Data, m_Count, m_ElementSize, m_FloatKeys ? &CompareFloat : &CompareUnsigned);
  }
  m_Deferred = on;
}
