// The engine's stream interface and its in-memory implementation. The file systems
// implement DataStream over packed and plain files.
#pragma once

#include "keel/core/types.h"

class DataStream {
 public:
  virtual ~DataStream() = default;
  virtual bool IsValid() { return true; }
  virtual u32 GetCaps() = 0;
  virtual u32 ReadEx(void* destination, u32 n, u32 flags) = 0;
  // Bytes read; a null destination skips n bytes.
  virtual u32 Read(void* destination, u32 n) = 0;
  virtual u32 WriteEx(const void* source, u32 n, u32 flags) = 0;
  virtual u32 Write(const void* source, u32 n) = 0;
  // False when the new position would lie before the start or past the end.
  virtual bool SkipBy(s32 delta) = 0;
  virtual bool Skip(u32 n) { return n <= 0x7FFFFFFFu && SkipBy(static_cast<s32>(n)); }
  virtual bool Seek(u32 position) = 0;
  virtual u32 Tell() = 0;
  virtual bool IsEof() = 0;
  virtual u32 GetSize() = 0;
  // Checksums of the bytes from position to the end: the engine CRC-32 and the 64-bit CRC.
  virtual u32 Crc32FromPos(u32 position) = 0;
  virtual u64 Hash64FromPos(u32 position) = 0;
  // Takes one word; no stream here uses it.
  virtual void Hint(u32) {}
};

class MemoryStream : public DataStream {
 public:
  MemoryStream() = default;
  // Over a block; with ownsData the stream frees it through the allocator service when
  // destroyed (a block from its Allocate).
  MemoryStream(void* data, u32 size, bool ownsData = false) : m_Data(static_cast<u8*>(data)), m_Size(size), m_OwnsData(ownsData) {}
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  ~MemoryStream() override;

  bool IsValid() override { return m_Data != nullptr; }
  u32 GetCaps() override { return IsValid() ? 7 : 0; }
  u32 ReadEx(void* destination, u32 n, u32) override { return Read(destination, n); }
  u32 Read(void* destination, u32 n) override;
  u32 WriteEx(const void* source, u32 n, u32) override { return Write(source, n); }
  u32 Write(const void* source, u32 n) override;
  bool SkipBy(s32 delta) override;
  bool Seek(u32 position) override;
  u32 Tell() override { return m_Position; }
  bool IsEof() override { return m_Position >= m_Size; }
  u32 GetSize() override { return m_Size; }
  u32 Crc32FromPos(u32 position) override;
  u64 Hash64FromPos(u32 position) override;

  u8* Data() const { return m_Data; }

 private:
  u8* m_Data = nullptr;
  u32 m_Size = 0;
  u32 m_Position = 0;
  bool m_OwnsData = false;
};
