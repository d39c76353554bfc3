// big::ImplementationLinFSZDA: the linear compressed packs of big::ImplementationLinFSZ with device
// parameters by pack kind and a drive scheduler per pack. One MountPack mounts all numbered parts of
// a pack as one set; keys are looked up from the oldest set on, so the first mount of a key wins; a
// pack mounted again gets an empty key table (its keys stay findable through the first mount). While
// published as its class record's singleton it serves the drive schedulers (file keys as request
// files) and the block loader's recovery of a pack whose block could not be read.
//
// Threads: as big::ImplementationLinFSZ. LocateKey, GetPackDeviceOfKey and ReadAnotherPack from any
// thread (the drive schedulers' workers, the block loader).
#pragma once

#include "engine/filesys/diskscheduler.h"
#include "engine/filesys/implementationlinfsz.h"

class CompressedBigFileReader;

namespace big {

class ImplementationLinFSZDA : public ImplementationLinFSZ {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  // Device parameters of a pack by its file name.
  struct DeviceParameters {
    s32 cacheIndex;
    u32 priority;
    u32 cacheMiB;  // 0: the device default (4 MiB)
    u32 readAhead;
  };
  // By the file name's start, without regard to case: "SndStream_", "Mip0_", "Video_", "Gen_"/"Wor_"/
  // "Patch", anything else. A path without "/" or "\" takes the last row.
  static DeviceParameters ParametersOf(const char* path);
  // Bytes and reads of the warm-up read of ReadAnotherPack.
  static constexpr u32 kWarmUpReads = 4;
  static constexpr u32 kWarmUpReadSize = 1u << 20;

  ImplementationLinFSZDA();
  ~ImplementationLinFSZDA() override;

  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }
  // Lists the packs and reads "data.inf"; mounts the patch set (result ignored), then Gen and Video
  // (both must mount); takes the configuration key from the first pack of the listing; after
  // successful mounts also SndStream and Mip0 (results ignored).
  bool Open(const char* folder, u32, u32) override;
  // Kind_Key.lin.bfz, or else its parts _0, _1, ... up to the first missing one, as one set (pushed
  // even when empty). True when a pack was mounted.
  bool MountPack(u32 key, u32 kind) override;
  // The extension check of the device of the key's pack; false for a key in no mounted pack.
  bool HasFileExtension(u32 key, const char* extension) override;

  // The instance published as the class record's singleton, or null.
  static ImplementationLinFSZDA* GetPublished();
  // The drive scheduler of the pack holding the key and the key's position {key, 0}; false with a
  // null scheduler for a key in no mounted pack.
  bool LocateKey(u32 key, DiskAccess::DriveScheduler** scheduler, DiskAccess::HeadPosition* position);
  // The device of the pack holding the key with a reference the caller releases; null when none.
  CompressedBigFile* GetPackDeviceOfKey(u32 key);
  // Recovery of a pack that failed: reads 4 MiB from the start of another mounted pack (not a world
  // pack, not the failing reader's) in 1 MiB raw reads. The pack index read, or -1 when none was.
  s32 ReadAnotherPack(CompressedBigFileReader* failing);
  DiskAccess::DriveSchedulerTable& Drives() { return m_Drives; }

 private:
  // Mounts one pack into set: a new key table; the first mount of the pack opens its device and
  // fills the table. False when the pack is not listed or its device does not open.
  bool MountOne(const std::string& fileName, MountSet& set);
  void PushSet(MountSet& set);
  CompressedBigFile* NewDevice(const PackEntry& entry) const;
  // Mounts base.lin.bfz or its numbered parts as one set.
  bool MountBase(const std::string& base);

  DiskAccess::DriveSchedulerTable m_Drives;
};

}  // namespace big
