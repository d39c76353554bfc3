// big::ImplementationLinFSDA: the plain packs of big::ImplementationLinFS read through the disk
// request scheduler of each pack's drive. Each mount record keeps the pack's handle (opened on the
// pack's first mount and shared by every reader), its scheduler and the key table read through it.
// Paths without a drive (every path on this system but those naming one) share one scheduler.
//
// Threads: as big::ImplementationLinFS; reads wait for their requests on the calling thread.
#pragma once

#include "engine/filesys/disklocator.h"
#include "engine/filesys/implementationlinfs.h"

namespace big {

// One request for size bytes at the position of an open file, in posting order, and its wait; true
// when all were read.
bool ReadThroughScheduler(DiskAccess::GenericScheduler* scheduler, FileHandle handle, u64 position,
                          void* destination, u32 size, f64 deadline);

class ImplementationLinFSDA : public PlainLinearBase, public DiskLocator {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);
  // Table reads: in posting order, after every other request.
  static constexpr f64 kTableDeadline = 0.2;
  // Whole-file reads.
  static constexpr f64 kWholeFileDeadline = 0.001;

  ImplementationLinFSDA();
  ~ImplementationLinFSDA() override;

  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }
  // Lists the packs, reads "data.inf", mounts Gen (must mount) and Mip0 (optional).
  bool Open(const char* folder, u32, u32) override;
  // Unmounts every record, then closes the pack handles.
  void Close() override;
  // Flags 0: a preloaded file, or else the whole file read with one scheduler request (PreloadedFile);
  // other flags: read on demand through the scheduler (ScheduledFile), buffered when flag bit 1 is
  // set. False with a null stream for an unknown key or a stream that did not open.
  bool OpenFile(u32 key, DataStream** stream, u32 flags) override;
  // Pushes a record for Kind_Key.lin.bf (no numbered parts) whose table stays empty when the pack is
  // missing or cannot be read. Always true.
  bool MountPack(u32 key, u32 kind) override;
  bool UnmountTop() override;

  // The scheduler of the newest record holding the key and the key's position {handle word, entry
  // offset}; false with a null scheduler and a position of all ones for an unknown key.
  bool Locate(u32 key, DiskAccess::GenericScheduler** scheduler, DiskAccess::HeadPosition* position) override;
  DiskAccess::DriveSchedulerTable& Drives() { return m_Drives; }

 private:
  struct Pack {
    std::string name;
    std::string folder;
    FileHandle handle = kInvalidFileHandle;
    u64 size = 0;
  };
  DiskAccess::GenericScheduler* SchedulerOf(const std::string& path);

  std::vector<Pack> m_Packs;
  DiskAccess::DriveSchedulerTable m_Drives;
};

}  // namespace big
