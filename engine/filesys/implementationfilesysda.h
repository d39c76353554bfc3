// big::ImplementationFileSysDA: a path-mapping configuration whose rules all name plain big files
// (".bf"), indexed in one key table by a BigFileSetReader and read through the drive schedulers.
// Created by class name only.
//
// Threads: Open and Close on one thread, before and after everything else; the other operations
// from any thread.
#pragma once

#include <string>
#include <vector>

#include "engine/filesys/implementationfilesys.h"
#include "engine/filesys/plainpacks.h"

namespace big {

// The big files of a configuration: one key table over all of them and each file's handle and drive
// scheduler. Paths without a drive share the drive table's default scheduler.
class BigFileSetReader : public DiskLocator {
 public:
  static constexpr u32 kTableBits = 14;

  BigFileSetReader();
  ~BigFileSetReader() override;

  // Opens the paths in order and reads their file tables into the one key table (pack index = the
  // position in the list); the first non-null header key becomes the configuration key. A file that
  // does not open or read adds no keys.
  void SetBigFiles(const std::vector<std::string>& paths);
  // Closes every file and forgets the keys.
  void Close();
  // The key's big file's scheduler and {handle word, entry offset}; false for an unknown key or a
  // big file without scheduler or handle.
  bool Locate(u32 key, DiskAccess::GenericScheduler** scheduler, DiskAccess::HeadPosition* position) override;
  // False for the null key and unknown keys.
  bool Find(u32 key, PlainEntry* entry) const;
  u32 ConfigKey() const { return m_ConfigKey; }

 private:
  struct BigFile {
    std::string path;
    FileHandle handle;
    DiskAccess::GenericScheduler* scheduler;
  };
  DiskAccess::DriveSchedulerTable m_Drives;
  PlainKeyTable m_Keys;
  u32 m_ConfigKey = NullKey;
  std::vector<BigFile> m_BigFiles;
};

class ImplementationFileSysDA : public PathMappedBase {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);
  static constexpr f64 kWholeFileDeadline = 0.001;

  ImplementationFileSysDA() = default;
  ~ImplementationFileSysDA() override;

  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }
  // Every rule must name a big file (checked before any is opened).
  bool Open(const char* path, u32, u32) override;
  void Close() override;
  // Flags 0: a preloaded copy, or else the whole file read with one request (PreloadedFile); other
  // flags: read on demand through the scheduler (ScheduledFile).
  bool OpenFile(u32 key, DataStream** stream, u32 flags) override;
  // 0xFFFFFFFF for an unknown key.
  u32 GetFileSize(u32 key) override;
  u32* GetConfigKey(u32* key) override;

  DiskLocator* GetDiskLocator() { return &m_Reader; }

 private:
  BigFileSetReader m_Reader;
};

}  // namespace big
