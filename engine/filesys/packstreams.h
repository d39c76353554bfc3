// The streams the packed-file systems hand out: a whole file in memory
// (PackMemoryFile) and a file read on demand from a compressed big-file device
// (PackStreamFile). Both follow the service's run-time-data mode: read kinds 1
// and 3 mark data the run-time form of a pack leaves out.
#pragma once

#include "engine/base/stream/datastream.h"
#include "keel/core/types.h"

class CompressedBigFile;

namespace big {
// Read kinds of DataStream::ReadEx.
constexpr u32 kReadData = 0;
constexpr u32 kReadOmitted = 1;
constexpr u32 kReadOmittedSkip = 3;
// Capability bits of DataStream::GetCaps.
constexpr u32 kCapReleasable = 1;
constexpr u32 kCapRandomAccess = 2;
constexpr u32 kCapSequential = 4;
constexpr u32 kCapOpenFailed = 8;
// Whether the published file service is in the run-time-data mode (false without one).
bool IsRunTimeDataMode();
// The read-kind rule of the entry streams: kind 3 answers n and does nothing in the run-time-data
// mode and skips n (a null-destination Read) otherwise; other kinds read.
u32 ReadOfKind(DataStream& stream, void* destination, u32 n, u32 kind);
}  // namespace big

// Base of the read-only streams over one pack entry: caps 3, no writes, no checksums.
class PackEntryStream : public DataStream {
 public:
  bool IsValid() override { return true; }
  u32 GetCaps() override { return 3; }
  u32 ReadEx(void* destination, u32 n, u32 kind) override { return big::ReadOfKind(*this, destination, n, kind); }
  u32 WriteEx(const void*, u32, u32) override { return 0; }
  u32 Write(const void*, u32) override { return 0; }
  u32 Crc32FromPos(u32) override { return 0; }
  u64 Hash64FromPos(u32) override { return 0; }
};

// A whole file in one memory block; with ownsData the block is freed through the engine allocator.
class PackMemoryFile : public MemoryStream {
 public:
  PackMemoryFile(void* data, u32 size, bool ownsData) : MemoryStream(data, size, ownsData) {}

  // Reads or (null destination) skips up to n bytes; the count moved.
  u32 Read(void* destination, u32 n) override;
  // In the run-time-data mode kinds 1 and 3 and null destinations answer 0 and change nothing;
  // otherwise a null destination skips n and answers n.
  u32 ReadEx(void* destination, u32 n, u32 kind) override;
  // In the run-time-data mode these answer true without moving.
  bool SkipBy(s32 delta) override;
  bool Seek(u32 position) override;
};

// One entry of a compressed big-file device, read on demand. Holds a device reference while it lives.
class PackStreamFile : public PackEntryStream {
 public:
  PackStreamFile(CompressedBigFile* device, u32 key);
  ~PackStreamFile() override;
  PackStreamFile(const PackStreamFile&) = delete;
  PackStreamFile& operator=(const PackStreamFile&) = delete;

  u32 GetCaps() override { return m_Caps; }
  // A null destination moves the position by n and answers 0.
  u32 Read(void* destination, u32 n) override;
  bool SkipBy(s32 delta) override;
  bool Seek(u32 position) override;
  u32 Tell() override { return m_Position; }
  bool IsEof() override { return m_Position == m_Size; }
  u32 GetSize() override;

 private:
  CompressedBigFile* m_Device;
  u32 m_Caps = big::kCapReleasable | big::kCapRandomAccess;
  u32 m_Position = 0;
  u32 m_Size = 0;
  u32 m_Entry;
};
