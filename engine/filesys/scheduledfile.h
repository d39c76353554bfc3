// ScheduledFile: an entry of an open file read on demand through the disk
// request scheduler, one request per read, waited for at once.
#pragma once

#include "engine/base/stream/datastream.h"
#include "keel/core/types.h"

class DiskSchedulerInterface;

class ScheduledFile : public DataStream {
 public:
  static constexpr f64 kDeadline = 0.02;
  static constexpr u32 kPriority = 100;

  ScheduledFile(DiskSchedulerInterface* scheduler, u32 file, u64 entryOffset, u32 size)
      : m_Scheduler(scheduler), m_File(file), m_EntryOffset(entryOffset), m_Size(size) {}

  bool IsValid() override { return true; }
  u32 GetCaps() override { return 3; }
  u32 ReadEx(void* destination, u32 n, u32 kind) override;
  // n clamped to what is left; the position moves by that count. 0 when the request failed.
  u32 Read(void* destination, u32 n) override;
  u32 WriteEx(const void*, u32, u32) override { return 0; }
  u32 Write(const void*, u32) override { return 0; }
  bool SkipBy(s32 delta) override;
  bool Seek(u32 position) override;
  u32 Tell() override { return m_Position; }
  bool IsEof() override { return m_Position >= m_Size; }
  u32 GetSize() override { return m_Size; }
  u32 Crc32FromPos(u32) override { return 0; }
  u64 Hash64FromPos(u32) override { return 0; }

 private:
  DiskSchedulerInterface* m_Scheduler;
  u32 m_File;
  u64 m_EntryOffset;
  u32 m_Size;
  u32 m_Position = 0;
};
