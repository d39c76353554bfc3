#include "engine/base/stream/streamreader.h"

#include <cstring>

#include "engine/base/stream/datastream.h"

u32 StreamReader::BytesLeft() const {
  if (!m_Stream) return 0;
  const u32 size = m_Stream->GetSize(), at = m_Stream->Tell();
  return at < size ? size - at : 0;
}

u32 StreamReader::ReadU16(u16* destination) {
  const u32 count = m_Stream->Read(destination, 2);
  if (destination && m_Swap) *destination = __builtin_bswap16(*destination);
  return count;
}

u32 StreamReader::ReadU32(u32* destination) {
  const u32 count = m_Stream->Read(destination, 4);
  if (destination && m_Swap) *destination = ByteSwap32(*destination);
  return count;
}

u32 StreamReader::ReadU64(u64* destination) {
  const u32 count = m_Stream->Read(destination, 8);
  if (destination && m_Swap) *destination = ByteSwap64(*destination);
  return count;
}

u32 StreamReader::ReadF32(f32* destination, const char*) {
  u32 bits = 0;
  const u32 count = ReadU32(destination ? &bits : nullptr);
  if (destination && count == 4) std::memcpy(destination, &bits, 4);
  return count;
}

u32 StreamReader::Read(void* buffer, u32 n) { return m_Stream->Read(buffer, n); }

u32 StreamReader::ReadString(char* buffer, u32 size, const char*) {
  u32 length = 0;
  u32 consumed = ReadU32(&length);
  if (consumed < 4) {
    if (buffer && size) buffer[0] = 0;
    return consumed;
  }
  if (!buffer) size = 0;
  const u32 kept = length < size ? length : size;
  u32 read = kept ? m_Stream->Read(buffer, kept) : 0;
  if (read > kept) read = kept;
  if (size) buffer[read < size ? read : size - 1] = 0;
  consumed += read;
  if (read == kept && length > kept) consumed += m_Stream->Read(nullptr, length - kept);
  return consumed;
}
