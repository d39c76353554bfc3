// The engine's checksums: the string CRC-32 and the 64-bit CRC that data streams
// hash their contents with.
#pragma once

#include "keel/core/types.h"

// CRC-32 (reflected polynomial 0x04C11DB7, initial value and final XOR all ones): the
// core library's CRC-32 and its table. Used as a call: u32 crc = CRC32(bytes, length);
// a negative length means the bytes are a zero-terminated string.
class CRC32 {
 public:
  CRC32(const void* bytes, s32 length);
  operator u32() const { return m_Value; }
  u32 Value() const { return m_Value; }

  // The start-up step that readies the table. The core library's table is constant
  // data, so there is nothing left to fill.
  static void BuildTable() {}
  static const u32* Table();
  // The same CRC over an explicit length; passing an earlier answer as the seed
  // continues that checksum over more data (seed 0 starts afresh).
  static u32 Bytes(const void* bytes, u32 length, u32 seed = 0);

 private:
  u32 m_Value;
};

// CRC-64 with polynomial 0x42F0E1EBA9EA3693, not reflected, initial value and final
// XOR all ones. Passing an earlier answer as the seed continues that checksum over
// more data; seed 0 starts afresh.
u64 Crc64(const void* bytes, u32 length, u64 seed = 0);
