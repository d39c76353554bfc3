/*
 * Implements a growable array of counted strings and a buffered byte reader. The array constructs
 * its elements in raw memory, so slots below m_Count are live and the rest are not. The reader
 * serves requests from its current buffer and goes through Slow when one would empty it.
 */
#include "wisp/runtime/containers.h"

#include <cstring>
#include <new>

namespace Wisp {

// ---- StringPairArray ----

StringPairArray::~StringPairArray() {
  Clear();
  MemFree(m_Elements);
}

bool StringPairArray::Reserve(u32 size, bool exact) {
  u64 capacity = exact ? size : u64(m_Capacity) + m_Capacity / 2;
  // Growth by half can fall short: a capacity of 1 stays at 1, so the requested size takes over,
  // while 4 grows to 6.
  if (capacity < size) capacity = size;
  if (capacity <= m_Capacity && !exact) return true;
  if (capacity < m_Count || capacity * sizeof(SharedString) > 0x7FFFFFFF) return false;
  void* memory = MemAlloc(&m_Owner, nullptr, static_cast<u32>(capacity * sizeof(SharedString)), 0, 0);
  if (!memory) return false;
  auto* elements = static_cast<SharedString*>(memory);
  // The elements move with their references.
  for (u32 i = 0; i < m_Count; ++i) {
    new (&elements[i]) SharedString(m_Elements[i]);
    m_Elements[i].~SharedString();
  }
  MemFree(m_Elements);
  m_Elements = elements;
  m_Capacity = static_cast<u32>(capacity);
  return true;
}

bool StringPairArray::Append(const SharedString& text) {
  if (m_Count == m_Capacity) {
    // The source may be an element: hold a copy across the move.
    SharedString copy(text);
    if (!Reserve(m_Count + 1, false)) return false;
    new (&m_Elements[m_Count++]) SharedString(copy);
    return true;
  }
  new (&m_Elements[m_Count++]) SharedString(text);
  return true;
}

void StringPairArray::Clear() {
  for (u32 i = 0; i < m_Count; ++i) m_Elements[i].~SharedString();
  m_Count = 0;
}

// ---- ByteReader ----

u32 ByteReader::Read(void* out, u32 count) {
  // Strictly less, so a request that drains the buffer exactly goes through Slow, which refills at
  // once.
  if (count < m_Available) {
    std::memcpy(out, m_Current, count);
    m_Current += count;
    m_Available -= count;
    return count;
  }
  return Slow(static_cast<u8*>(out), count);
}

// Shared by Read and Skip; a null out advances without copying.
u32 ByteReader::Slow(u8* out, u32 count) {
  u32 done = 0;
  for (;;) {
    const u32 take = count - done < m_Available ? count - done : m_Available;
    if (out && take) std::memcpy(out + done, m_Current, take);
    m_Current += take;
    m_Available -= take;
    done += take;
    if (m_Available == 0) {
      Refill();
      // Still having nothing after Refill ends the request, so the result can be less than count.
      if (done == count || m_Available == 0) return done;
    } else if (done == count) {
      return done;
    }
  }
}

u32 ByteReader::Skip(u32 count) {
  if (count < m_Available) {
    m_Current += count;
    m_Available -= count;
    return count;
  }
  return Slow(nullptr, count);
}

}  // namespace Wisp
