// ScheduledFile: an entry of an open file read on demand through the disk
// request scheduler, one request per read, waited for at once.
#pragma once

#include "engine/filesys/packstreams.h"
#include "keel/core/types.h"

class DiskSchedulerInterface;

class ScheduledFile : public PackEntryStream {
 public:
  static constexpr f64 kDeadline = 0.02;
  static constexpr u32 kPriority = 100;

  ScheduledFile(DiskSchedulerInterface* scheduler, u32 file, u64 entryOffset, u32 size)
      : m_Scheduler(scheduler), m_File(file), m_EntryOffset(entryOffset), m_Size(size) {}

  // n clamped to what is left; the position moves by that count. 0 when the request failed.
  u32 Read(void* destination, u32 n) override;
  bool SkipBy(s32 delta) override;
  bool Seek(u32 position) override;
  u32 Tell() override { return m_Position; }
  bool IsEof() override { return m_Position >= m_Size; }
  u32 GetSize() override { return m_Size; }

 private:
  DiskSchedulerInterface* m_Scheduler;
  u32 m_File;
  u64 m_EntryOffset;
  u32 m_Size;
  u32 m_Position = 0;
};
