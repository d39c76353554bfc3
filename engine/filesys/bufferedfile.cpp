/*
 * Serves reads from a window of the inner stream that starts at a multiple of the buffer size.
 * Seek and SkipBy move m_Position alone; the inner stream is positioned when Fill or a direct read
 * needs bytes, so its own position says nothing about this stream's.
 */
#include "engine/filesys/bufferedfile.h"

#include <algorithm>
#include <cstring>

#include "engine/base/memory/allocator.h"

BufferedFile::BufferedFile(DataStream* inner, u32 openFlags) : m_Inner(inner) {
  // The flag bit is taken out of the size: 0x8002 gives a buffer of 0x8000 bytes, and 2 alone
  // gives 0 and so the default.
  m_BufferSize = openFlags & ~kBufferedFlag;
  if (!m_BufferSize) m_BufferSize = kDefaultBufferSize;
  m_Buffer = static_cast<u8*>(mem::AllocatorAlloc(m_BufferSize, 16));
}

BufferedFile::~BufferedFile() {
  if (m_Buffer) mem::AllocatorFree(m_Buffer);
  delete m_Inner;
}

bool BufferedFile::Fill(u32 position) {
  const u32 start = position - position % m_BufferSize;
  const u32 size = m_Inner->GetSize();
  m_WindowStart = start;
  // Emptied before the seek and read, so a failed fill cannot leave old bytes looking valid for
  // the new start.
  m_WindowSize = 0;
  if (start >= size || !m_Inner->Seek(start)) return false;
  m_WindowSize = m_Inner->Read(m_Buffer, std::min(m_BufferSize, size - start));
  // A short inner read may end before position; the window then holds bytes, but not the one asked
  // for.
  return InWindow(position);
}

u32 BufferedFile::Read(void* destination, u32 n) {
  const u32 size = m_Inner->GetSize();
  const u32 left = m_Position < size ? size - m_Position : 0;
  n = std::min(n, left);
  if (!destination) {
    m_Position += n;
    return n;
  }
  if (!m_Buffer) return 0;
  u8* out = static_cast<u8*>(destination);
  u32 remaining = n;
  if (remaining > 2 * m_BufferSize) {
    if (InWindow(m_Position)) {
      const u32 now = std::min(remaining, m_WindowStart + m_WindowSize - m_Position);
      std::memcpy(out, m_Buffer + (m_Position - m_WindowStart), now);
      out += now;
      m_Position += now;
      remaining -= now;
    }
    const u32 end = m_Position + remaining;
    // The direct part ends on a buffer boundary so the tail fills one aligned window. With
    // 0x8000-byte buffers, 0x20000 bytes from 0x1000 and nothing buffered, end is 0x21000, 0x1F000
    // bytes go direct and 0x1000 through the buffer.
    const u32 direct = end - end % m_BufferSize;
    if (direct > m_Position) {
      const u32 want = direct - m_Position;
      const u32 got = m_Inner->Seek(m_Position) ? m_Inner->Read(out, want) : 0;
      out += got;
      m_Position += got;
      remaining -= got;
      if (got != want) return n - remaining;
    }
  }
  while (remaining) {
    if (!InWindow(m_Position) && !Fill(m_Position)) break;
    const u32 now = std::min(remaining, m_WindowStart + m_WindowSize - m_Position);
    std::memcpy(out, m_Buffer + (m_Position - m_WindowStart), now);
    out += now;
    m_Position += now;
    remaining -= now;
  }
  return n - remaining;
}

bool BufferedFile::SkipBy(s32 delta) {
  // Widened to 64 bits so that a step below 0 or past the 32-bit range is clamped instead of
  // wrapping.
  const s64 target = static_cast<s64>(m_Position) + delta;
  const s64 size = m_Inner->GetSize();
  m_Position = static_cast<u32>(target < 0 ? 0 : target > size ? size : target);
  return true;
}

bool BufferedFile::Seek(u32 position) {
  m_Position = std::min(position, m_Inner->GetSize());
  return true;
}
