#include "engine/base/stream/streamreader.h"

#include "engine/base/stream/datastream.h"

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
