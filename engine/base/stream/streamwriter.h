// The writer beside StreamReader: a stream and a big-endian flag; words are byte-swapped
// on the way out when the flag is set.
#pragma once

#include "keel/core/types.h"

class DataStream;

class StreamWriter {
 public:
  StreamWriter() = default;
  StreamWriter(DataStream* stream, bool bigEndian) : m_Stream(stream), m_BigEndian(bigEndian) {}

  DataStream* Stream() const { return m_Stream; }
  bool BigEndian() const { return m_BigEndian; }

  // Writes count 32-bit words. A big-endian writer swaps them in place for the write and
  // back afterwards, so the caller's array is unchanged. Returns the stream's byte count.
  u32 WriteU32Array(u32* values, u32 count);

 private:
  DataStream* m_Stream = nullptr;
  bool m_BigEndian = false;
};
