// big::ImplementationLinFSZ: the big-file service over a data folder of linear compressed packs
// (".lin.bfz" files beside the text file "data.inf"). Open lists the folder's packs, reads
// "data.inf" and mounts the common packs. Every mount pushes one set, holding one pack and a key
// table of its files, on the mount stack; a key is looked up from the newest set down, so newer
// mounts hide older ones. A pack's device is opened on its first mount, shared by later mounts and
// by the streams read from it, and released when the last mount of the pack goes.
//
// Threads: Open and Close on one thread, before and after everything else. OpenFile, ReleaseFile,
// GetFileSize, GetFileName, GetFileInfoText, MountPack and UnmountTop from any thread. Locks are
// taken in the order mount stack, pack list, device; the mount stack's lock is never held while a
// file is read or a pack opened (a device is released under it: the last unmount of a pack).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "engine/base/big/interface.h"
#include "engine/base/com/classrecord.h"
#include "engine/base/containers/inthashmap.h"
#include "engine/filesys/datafolder.h"
#include "engine/filesys/packhandlefile.h"
#include "keel/thread/criticalsection.h"

class CompressedBigFile;

namespace DiskAccess {
class DriveScheduler;
}

namespace big {

// One pack file found in the data folder.
struct PackEntry {
  std::string path;  // the root folder and the file name, "\" separators
  s32 refCount = 0;  // mounts using the pack
  CompressedBigFile* device = nullptr;  // while a mount uses the pack
  DiskAccess::DriveScheduler* scheduler = nullptr;  // the pack's drive (big::ImplementationLinFSZDA)
};

// File key to pack index; the null key marks empty slots.
using KeyTable = IntHashMap;

struct MountedPack {
  s32 pack;
  KeyTable* keys;
};

// One successful mount: one pack here, all numbered parts of a MountPack in big::ImplementationLinFSZDA.
using MountSet = std::vector<MountedPack>;

class ImplementationLinFSZ : public Interface, public PackRefInterface {
 public:
  static constexpr u32 kVersion = 3;
  static constexpr u32 kKindCount = 5;
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  ImplementationLinFSZ();
  // Closes the service when its owner did not.
  ~ImplementationLinFSZ() override;
  ImplementationLinFSZ(const ImplementationLinFSZ&) = delete;
  ImplementationLinFSZ& operator=(const ImplementationLinFSZ&) = delete;

  u32 GetInterfaceVersion() const override { return kVersion; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }
  // Opens the data folder (relative to the current folder): lists its packs, reads "data.inf",
  // mounts Gen, Video and SndStream (each must mount) and Mip0 (optional). Publishes the pack
  // references in big::ThePackRefs. False at the first failed step; what was mounted stays.
  bool Open(const char* folder, u32, u32) override;
  void Close() override;
  void GetName(char* dst, u32 size) override;
  void GetRootPath(char* dst, u32 size) override;
  // "LinFS in directory " and the root folder.
  void GetDescription(char* dst, u32 size) override;
  u32* GetConfigKey(u32* key) override;
  // Flags 0: the whole file read into memory (PackMemoryFile); other flags: a stream reading the
  // pack on demand (PackStreamFile). False with a null stream for the null key, an unknown key, or
  // a file that could not be read whole.
  bool OpenFile(u32 key, DataStream** stream, u32 flags) override;
  u32 GetFileSize(u32 key) override;
  // "0x%08X not found" for the null key, "FileNotFound 0x%08X" for a key in no mounted pack, else
  // the pack's name of the file ("No FAT": the packs are opened without names).
  char** GetFileName(u32 key, char** name) override;
  void GetFileInfoText(u32 key, char* dst, u32 size) override;
  // Mounts Kind_Key.lin.bfz ("Common" for the null key), else its numbered parts Kind_Key_0.lin.bfz,
  // _1, ... as one set each. True when the unnumbered pack or part 0 mounted, and when a repeated
  // search for the same key started past part 0.
  bool MountPack(u32 key, u32 kind) override;
  bool UnmountTop() override;
  bool IsRunTimeData() override { return m_RunTimeData; }
  bool IsLinear() override { return true; }

  // Pack references: packs are read through their devices, so there is no handle (-1).
  FileHandle GetPackHandle(u32) override { return kInvalidFileHandle; }
  void AddPackRef(u32 pack) override;
  // The last reference releases the pack's device.
  void ReleasePackRef(u32 pack) override;

  // What the service holds (the main job's report and the tests).
  u32 GetPackCount() const { return static_cast<u32>(m_Packs.size()); }
  const char* GetPackPath(u32 pack) const { return pack < m_Packs.size() ? m_Packs[pack].path.c_str() : ""; }
  u32 GetMountCount();
  // Keys over all mounted key tables (a key in two mounts counts twice).
  u32 GetKeyCount();
  s32 GetPackRefCount(u32 pack);
  CompressedBigFile* GetPackDevice(u32 pack);
  // The part number where the kind's next numbered search starts (kinds above 4 use Gen's).
  s32 GetPartCounter(u32 kind) const { return m_PartCounter[CounterIndex(kind)].load(); }
  u32 GetDataSetKey() const { return m_Info.dataSetKey; }
  bool IsCompressed() const { return m_Info.compressed; }
  bool IsCached() const { return m_Info.cached; }

 protected:
  // Open's first steps: a closed, empty service on the folder, its packs listed and "data.inf" read.
  bool OpenFolder(const char* folder);
  // The pack index of a path in the listing (without regard to case), or -1.
  s32 FindPackPath(const std::string& path) const;

 private:
  static u32 CounterIndex(u32 kind) { return kind < kKindCount ? kind : 2; }
  // Mounts one pack file of the folder listing as a new set; false when it is not listed or its
  // device did not open.
  bool MountPackFile(const std::string& fileName);

  std::atomic<s32> m_PartCounter[kKindCount] = {};
  // The key whose numbered search set each counter.
  std::atomic<u32> m_PartKey[kKindCount] = {};

 protected:
  // The pack index of the first mount holding the key (newest first, or oldest first with
  // m_OldestFirst), or -1. With device, also a reference on the pack's device (the caller releases it).
  s32 FindPack(u32 key, CompressedBigFile** device);
  void DropDevice(PackEntry& entry);

  DataInf m_Info;
  std::string m_Root;
  u32 m_ConfigKey = NullKey;
  bool m_RunTimeData = false;
  bool m_OldestFirst = false;
  std::vector<PackEntry> m_Packs;
  Keel::CriticalSection m_PackListLock;
  Keel::CriticalSection m_DeviceLock;
  Keel::CriticalSection m_MountLock;
  std::vector<MountSet> m_Mounts;
};

}  // namespace big
