// RegistryDiskScheduler: a disk scheduler whose requests name a file of a mapped file system by key.
// The key travels in the high word of the request's offset and the offset in the file in its low
// word; every chunk is read through a handle of the open-file registry opened for it. Post replaces
// the request's file word by a sequence number, so the cost model orders requests by posting order
// within one file.
#pragma once

#include <atomic>

#include "engine/filesys/diskscheduler.h"

class OpenFileRegistry;

class RegistryDiskScheduler : public DiskAccess::GenericScheduler {
 public:
  static constexpr f64 kBytesPerSecond = 10000000.0;
  static constexpr f64 kSecondsPerRequest = 0.012;

  explicit RegistryDiskScheduler(OpenFileRegistry* registry, bool start = true);
  ~RegistryDiskScheduler() override;

  void Post(const DiskRequest& request, u32 id) override;
  // The offset word of a key's byte position.
  static u64 OffsetWord(u32 key, u32 offset) { return (static_cast<u64>(key) << 32) | offset; }

 protected:
  bool ReadAt(void* destination, u32 size, u32 file, u64 offset) override;

 private:
  OpenFileRegistry* m_Registry;
  std::atomic<u32> m_Sequence{1};
};
