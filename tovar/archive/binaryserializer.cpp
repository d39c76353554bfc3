/*
 * Copies values between variables and a byte buffer, in the direction that mode gives. The typed
 * Serialize overloads go through Value, which checks the room, calls Grow if the buffer is its own
 * and being written, and then advances the cursor. Grow has to reset m_Buffer, m_Cursor and
 * m_Capacity together, because the offset and the room left are worked out from them.
 */
#include "tovar/archive/binaryserializer.h"

#include <cstring>

#include "tovar/memory/tovarmemory.h"

namespace Tovar {

BinarySerializer::BinarySerializer() {
  mode = MODE_OUTPUT;
  majorVersion = 0;
  minorVersion = 0;
}

MemoryBinarySerializer::MemoryBinarySerializer(void* buffer, u32 capacity, u32 m, bool swap, u32 boolBytes)
    : m_Buffer(static_cast<u8*>(buffer)),
      m_Cursor(m_Buffer),
      m_Capacity(buffer ? capacity : 0),
      m_Swap(swap ? 1 : 0),
      m_BoolBytes(boolBytes == 4 ? 4 : 1) {
  mode = m;
}

MemoryBinarySerializer::MemoryBinarySerializer(u32 initialCapacity, bool swap, u32 boolBytes)
    : m_Buffer(nullptr), m_Cursor(nullptr), m_Capacity(0), m_Swap(swap ? 1 : 0), m_BoolBytes(boolBytes == 4 ? 4 : 1),
      m_Owned(true) {
  mode = MODE_OUTPUT;
  if (initialCapacity) Grow(initialCapacity);
}

MemoryBinarySerializer::~MemoryBinarySerializer() {
  if (m_Owned) Free(m_Buffer);
}

bool MemoryBinarySerializer::Grow(u32 needed) {
  // Doubling in 64 bits cannot wrap: from 64 with 100 needed it gives 128, and a result past 32
  // bits falls back to the exact size.
  u64 capacity = m_Capacity ? m_Capacity : 64;
  while (capacity < needed) capacity *= 2;
  if (capacity > 0xFFFFFFFFull) capacity = needed;
  // Taken before Realloc, which may move the block and leave m_Cursor pointing into the old one.
  const u32 offset = GetOffset();
  void* grown = m_Buffer ? Realloc(m_Buffer, static_cast<u32>(capacity), 16)
                         : Alloc(static_cast<u32>(capacity), 16, Category::Container, "MemoryBinarySerializer");
  if (!grown) return false;
  m_Buffer = static_cast<u8*>(grown);
  m_Cursor = m_Buffer + offset;
  m_Capacity = static_cast<u32>(capacity);
  return true;
}

void MemoryBinarySerializer::Value(void* value, u32 n) {
  const u64 end = u64(GetOffset()) + n;
  if (end > m_Capacity && !(m_Owned && mode == MODE_OUTPUT && end <= 0xFFFFFFFFull && Grow(static_cast<u32>(end)))) {
    // The cursor stays put on failure, so a shorter value may still fit later, although the failed
    // mark remains.
    if (mode == MODE_INPUT) std::memset(value, 0, n);
    MarkFailed();
    return;
  }
  u8* bytes = static_cast<u8*>(value);
  const bool reverse = m_Swap && n > 1;
  for (u32 i = 0; i < n; ++i) {
    // With n = 4 and reversal on, i = 0 takes byte 3 and i = 3 takes byte 0.
    const u32 at = reverse ? n - 1 - i : i;
    if (mode == MODE_OUTPUT)
      m_Cursor[i] = bytes[at];
    else
      bytes[at] = m_Cursor[i];
  }
  m_Cursor += n;
}

void MemoryBinarySerializer::Serialize(bool& value) {
  if (m_BoolBytes == 4) {
    u32 word = value ? 1 : 0;
    Value(&word, 4);
    if (mode == MODE_INPUT) value = word != 0;
    return;
  }
  u8 byte = value ? 1 : 0;
  Value(&byte, 1);
  if (mode == MODE_INPUT) value = byte != 0;
}

}  // namespace Tovar
