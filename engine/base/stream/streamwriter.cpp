#include "engine/base/stream/streamwriter.h"

#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

u32 StreamWriter::WriteU32Array(u32* values, u32 count) {
  if (!m_BigEndian) return m_Stream->Write(values, count * 4);
  for (u32 i = 0; i < count; ++i) values[i] = ByteSwap32(values[i]);
  const u32 written = m_Stream->Write(values, count * 4);
  for (u32 i = 0; i < count; ++i) values[i] = ByteSwap32(values[i]);
  return written;
}
