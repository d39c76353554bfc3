/*
 * Serves reads of arbitrary size and position from one aligned buffer, while the Raw calls do the
 * real access in whole blocks. m_ReadPosition is the caller's place and m_RawPosition the
 * underlying file's; m_BufferPosition and m_Valid describe the bytes held. Seek moves only the
 * first, and Read brings the others into line when it has to refill. Open must succeed before
 * Read.
 */
#include "contrib/vid/sources/videoplayer/videoplayer_file_buffered.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace videoplayer {

bool File_Buffered::Open() {
  Close();
  u64 size = 0;
  bool ok = RawOpen(&size);
  if (ok) {
    m_FileSize = size;
    m_ReadPosition = 0;
    m_RawPosition = 0;
    ok = CreateBuffer(&m_Buffer);
  }
  // A buffer must hold at least one aligned block, so that no raw read passes its end.
  const u32 alignment = m_Buffer.alignment;
  if (ok && (!m_Buffer.buffer || alignment == 0 || (alignment & (alignment - 1)) != 0 ||
             m_Buffer.size < alignment || m_FileSize > static_cast<u64>(INT64_MAX)))
    ok = false;
  if (!ok) {
    // Close leaves m_Error alone, so the failure stays visible afterwards.
    m_Error = 1;
    Close();
    return false;
  }
  // Rounds down to whole blocks: 10000 bytes at an alignment of 4096 give 8192.
  m_Usable = m_Buffer.size & ~(alignment - 1);
  m_Valid = 0;
  m_BufferPosition = 0;
  m_Error = 0;
  m_Open = 1;
  return true;
}

void File_Buffered::Close() {
  if (m_Buffer.buffer) FreeBuffer(&m_Buffer);
  m_Buffer = BufferDescription();
  m_Usable = 0;
  m_Valid = 0;
  m_BufferPosition = 0;
  m_FileSize = 0;
  m_ReadPosition = 0;
  m_RawPosition = 0;
  RawClose();
  m_Open = 0;
}

// Clamps to 0 through the file size, which keeps the subtraction in Read from wrapping. Values
// above INT64_MAX turn negative and become 0.
bool File_Buffered::Seek(u64 position) {
  const s64 wanted = static_cast<s64>(position);
  if (wanted < 0) m_ReadPosition = 0;
  else m_ReadPosition = static_cast<u64>(wanted) > m_FileSize ? static_cast<s64>(m_FileSize) : wanted;
  return true;
}

bool File_Buffered::FailRead(u32 copied, u32* bytesRead) {
  // No aligned position equals -1, so the next refill has to seek first.
  m_RawPosition = -1;
  m_BufferPosition = -1;
  m_Valid = 0;
  m_Error = 1;
  if (bytesRead) *bytesRead = copied;
  return false;
}

bool File_Buffered::Read(void* buffer, u32 count, u32* bytesRead) {
  if (bytesRead) *bytesRead = 0;
  if (!m_Open) return false;
  const u64 left = m_FileSize - static_cast<u64>(m_ReadPosition);
  u32 wanted = static_cast<u64>(count) > left ? static_cast<u32>(left) : count;
  u8* out = static_cast<u8*>(buffer);
  u32 copied = 0;
  const u64 alignment = m_Buffer.alignment;
  while (wanted > 0) {
    if (m_Valid > 0 && m_ReadPosition >= m_BufferPosition && m_ReadPosition < m_BufferPosition + m_Valid) {
      const u32 offset = static_cast<u32>(m_ReadPosition - m_BufferPosition);
      const u32 take = wanted < m_Valid - offset ? wanted : m_Valid - offset;
      std::memcpy(out + copied, static_cast<const u8*>(m_Buffer.buffer) + offset, take);
      copied += take;
      wanted -= take;
      m_ReadPosition += take;
      continue;
    }
    // Refill from the aligned block that holds the read position.
    m_Valid = 0;
    // At an alignment of 4096, read position 10000 gives 8192.
    m_BufferPosition = static_cast<s64>(static_cast<u64>(m_ReadPosition) & ~(alignment - 1));
    if (m_RawPosition != m_BufferPosition) {
      if (!RawSeek(static_cast<u64>(m_BufferPosition))) return FailRead(copied, bytesRead);
      m_RawPosition = m_BufferPosition;
    }
    const u64 remaining = m_FileSize - static_cast<u64>(m_ReadPosition);
    const u32 amount = remaining < m_Usable ? static_cast<u32>(remaining) : m_Usable;
    // Rounding up cannot pass the buffer's end, because m_Usable is itself a multiple of the
    // alignment.
    const u32 request = static_cast<u32>(RoundUp(alignment, amount));
    s32 got = 0;
    if (!RawRead(m_Buffer.buffer, request, &got) || got < 0) return FailRead(copied, bytesRead);
    if (static_cast<u32>(got) > request) got = static_cast<s32>(request);  // never trust more than was asked
    if (static_cast<u32>(got) < amount) std::printf("Warning. Read %i bytes instead of %i bytes.\n", got, amount);
    m_Valid = static_cast<u32>(got);
    m_RawPosition += got;
    // A raw read that does not reach the read position ends the read short rather than
    // asking for the same block again.
    if (m_BufferPosition + got <= m_ReadPosition) break;
  }
  if (bytesRead) *bytesRead = copied;
  return true;
}

}  // namespace videoplayer
