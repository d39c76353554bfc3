#include "engine/base/stream/growablestream.h"

#include <cstring>

#include "engine/base/containers/crc.h"

GrowableMemoryStream::GrowableMemoryStream(u32 capacity) {
  if (capacity && m_Bytes.Resize(capacity)) m_Bytes.Resize(0);
}

u32 GrowableMemoryStream::Read(void* destination, u32 n) {
  const u32 left = m_Bytes.Count() - m_Position;
  const u32 count = n < left ? n : left;
  if (destination && count) std::memcpy(destination, m_Bytes.Data() + m_Position, count);
  m_Position += count;
  return count;
}

u32 GrowableMemoryStream::Write(const void* source, u32 n) {
  if (n == 0) return 0;
  if (n > 0xFFFFFFFFu - m_Position) return 0;
  const u32 end = m_Position + n;
  if (end > m_Bytes.Count() && !m_Bytes.Resize(end)) return 0;
  std::memcpy(m_Bytes.Data() + m_Position, source, n);
  m_Position = end;
  return n;
}

bool GrowableMemoryStream::SkipBy(s32 delta) {
  const s64 target = static_cast<s64>(m_Position) + delta;
  if (target < 0 || target > static_cast<s64>(m_Bytes.Count())) return false;
  m_Position = static_cast<u32>(target);
  return true;
}

bool GrowableMemoryStream::Seek(u32 position) {
  if (position > m_Bytes.Count()) return false;
  m_Position = position;
  return true;
}

u32 GrowableMemoryStream::Crc32FromPos(u32 position) {
  if (position > m_Bytes.Count()) position = m_Bytes.Count();
  return CRC32::Bytes(m_Bytes.Data() + position, m_Bytes.Count() - position);
}

u64 GrowableMemoryStream::Hash64FromPos(u32 position) {
  if (position > m_Bytes.Count()) position = m_Bytes.Count();
  return Crc64(m_Bytes.Data() + position, m_Bytes.Count() - position);
}

bool GrowableMemoryStream::Resize(u32 size) {
  if (!m_Bytes.Resize(size)) return false;
  if (m_Position > size) m_Position = size;
  return true;
}
