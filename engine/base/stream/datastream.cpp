/*
 * Implements a stream over a fixed block of memory, which it frees on destruction only if it owns
 * it. The methods keep m_Position at or below m_Size, and the size arithmetic depends on that.
 */
#include "engine/base/stream/datastream.h"

#include <cstring>

#include "engine/base/containers/crc.h"
#include "engine/base/memory/globalservices.h"

MemoryStream::~MemoryStream() {
  if (m_OwnsData && m_Data) {
    if (mem::AllocatorInterface* allocator = mem::GetGlobalAllocator()) allocator->Free(m_Data);
  }
}

u32 MemoryStream::Read(void* destination, u32 n) {
  if (!destination) {
    Skip(n);
    return n;
  }
  // The remaining size cannot wrap because the position never passes the end; a request of 10 with
  // 4 bytes left copies 4.
  const u32 count = n < m_Size - m_Position ? n : m_Size - m_Position;
  if (count) std::memcpy(destination, m_Data + m_Position, count);
  m_Position += count;
  return count;
}

u32 MemoryStream::Write(const void* source, u32 n) {
  const u32 count = n < m_Size - m_Position ? n : m_Size - m_Position;
  if (count) std::memcpy(m_Data + m_Position, source, count);
  m_Position += count;
  return count;
}

bool MemoryStream::SkipBy(s32 delta) {
  // Signed 64-bit arithmetic lets a target before the start show up as negative instead of
  // wrapping.
  const s64 target = static_cast<s64>(m_Position) + delta;
  if (target < 0 || target > static_cast<s64>(m_Size)) return false;
  m_Position = static_cast<u32>(target);
  return true;
}

bool MemoryStream::Seek(u32 position) {
  if (position > m_Size) return false;
  m_Position = position;
  return true;
}

u32 MemoryStream::Crc32FromPos(u32 position) {
  if (position > m_Size) position = m_Size;
  return CRC32::Bytes(m_Data + position, m_Size - position);
}

u64 MemoryStream::Hash64FromPos(u32 position) {
  if (position > m_Size) position = m_Size;
  return Crc64(m_Data + position, m_Size - position);
}
