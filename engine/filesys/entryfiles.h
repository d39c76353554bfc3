// Streams over a whole entry held in one memory block that the stream frees
// through the engine allocator: PreloadedFile takes a block read elsewhere,
// AlignedEntryFile reads the entry itself into a 128-byte aligned block.
// Both report caps 3 while they hold data and 8 (open failed) otherwise.
#pragma once

#include "engine/base/file/fileutil.h"
#include "engine/filesys/packstreams.h"
#include "keel/core/types.h"

class WholeEntryFile : public MemoryStream {
 public:
  ~WholeEntryFile() override;

  u32 GetCaps() override { return IsValid() ? 3 : 8; }
  // Kind 3 answers n and does nothing in the run-time-data mode and skips n otherwise.
  u32 ReadEx(void* destination, u32 n, u32 kind) override { return big::ReadOfKind(*this, destination, n, kind); }
  u32 Write(const void*, u32) override { return 0; }
  u32 WriteEx(const void*, u32, u32) override { return 0; }

 protected:
  // data: a block from the engine allocator (or null), freed by the destructor.
  WholeEntryFile(void* data, u32 size) : MemoryStream(data, data ? size : 0, false), m_Block(data) {}

 private:
  void* m_Block;
};

class PreloadedFile : public WholeEntryFile {
 public:
  // Takes over data (from the engine allocator); null when the file could not be had.
  PreloadedFile(void* data, u32 size) : WholeEntryFile(data, size) {}
};

class AlignedEntryFile : public WholeEntryFile {
 public:
  static constexpr u32 kAlignment = 128;
  // Reads size bytes at entryOffset of the open file; not open when that fails.
  AlignedEntryFile(FileHandle file, u64 entryOffset, u32 size);

 private:
  static void* Load(FileHandle file, u64 entryOffset, u32 size);
};
