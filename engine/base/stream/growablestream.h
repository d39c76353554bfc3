// A stream over a growable byte array: reads copy what is left, writes grow the array
// as needed. The AI library manager keeps each library's saved state in one, across
// unloads and reloads.
#pragma once

#include "engine/base/containers/array.h"
#include "engine/base/stream/datastream.h"

class GrowableMemoryStream : public DataStream {
 public:
  // Takes the storage for that many bytes at once (the size stays 0).
  explicit GrowableMemoryStream(u32 capacity = 0);

  u32 GetCaps() override { return 7; }
  u32 ReadEx(void* destination, u32 n, u32) override { return Read(destination, n); }
  // min(n, size - position) bytes; a null destination skips them.
  u32 Read(void* destination, u32 n) override;
  u32 WriteEx(const void* source, u32 n, u32) override { return Write(source, n); }
  // Grows the array to position + n when needed; 0 when it cannot grow.
  u32 Write(const void* source, u32 n) override;
  bool SkipBy(s32 delta) override;
  bool Seek(u32 position) override;
  u32 Tell() override { return m_Position; }
  bool IsEof() override { return m_Position >= m_Bytes.Count(); }
  u32 GetSize() override { return m_Bytes.Count(); }
  u32 Crc32FromPos(u32 position) override;
  u64 Hash64FromPos(u32 position) override;

  // Sets the size; a truncating resize clamps the position. False when it cannot grow.
  bool Resize(u32 size);
  const u8* Data() const { return m_Bytes.Data(); }

 private:
  Array<u8> m_Bytes;
  u32 m_Position = 0;
};
