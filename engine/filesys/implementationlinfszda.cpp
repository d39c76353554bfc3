/*
 * Extends the compressed pack service with device settings per pack kind, a drive scheduler for
 * each pack and a recovery read for the block loader. All numbered parts of a pack are gathered
 * into one set and pushed together, so lookups see either none or all of them. Sets are searched
 * oldest first, which makes the order of mounts in Open decide which pack wins. The recovery step
 * reaches the service through the class record's singleton and only tries the device lock, because
 * it runs on the loader's own thread.
 */
#include "engine/filesys/implementationlinfszda.h"

#include <strings.h>

#include <cstring>
#include <new>

#include "engine/base/memory/allocator.h"
#include "engine/base/str/strutil.h"
#include "engine/filesys/devices/blockloader.h"
#include "engine/filesys/devices/compressedbigfilereader.h"
#include "engine/filesys/devices/filesysdevice.h"
#include "keel/thread/spinlock.h"

namespace big {

namespace {

using Lock = Keel::ScopedLock<Keel::CriticalSection>;

constexpr const char* kPackSuffixDA = ".lin.bfz";
// Numbered parts are written with at most seven digits.
constexpr u32 kMaxPart = 9999999;

bool StartsWith(const char* text, const char* prefix) { return ::strncasecmp(text, prefix, std::strlen(prefix)) == 0; }

// A plain function with no context of its own, so it looks up the published service and does
// nothing when there is none.
void ReadAroundFailedPack(CompressedBigFileReader* failing) {
  if (ImplementationLinFSZDA* files = ImplementationLinFSZDA::GetPublished()) files->ReadAnotherPack(failing);
}

}  // namespace

com::ClassRecord ImplementationLinFSZDA::s_ClassRecord = {
    "big::ImplementationLinFSZDA", &ImplementationLinFSZDA::Create, sizeof(ImplementationLinFSZDA), nullptr, nullptr,
    nullptr};
namespace {
com::ClassRecordLink s_ImplementationLinFSZDALink(ImplementationLinFSZDA::s_ClassRecord);
}  // namespace

com::Interface* ImplementationLinFSZDA::Create(void* memory) {
  if (memory) return new (memory) ImplementationLinFSZDA();
  void* own = ::operator new(sizeof(ImplementationLinFSZDA), std::nothrow);
  return own ? new (own) ImplementationLinFSZDA() : nullptr;
}

ImplementationLinFSZDA::ImplementationLinFSZDA() {
  // Open mounts the patch packs first, so searching from the oldest set lets a patched file hide
  // the one in Gen or any later mount.
  m_OldestFirst = true;
  SetPackRecoveryStep(&ReadAroundFailedPack);
}

ImplementationLinFSZDA::~ImplementationLinFSZDA() {
  // Withdrawn before Close, so the recovery step no longer finds a service that is being taken
  // down.
  if (s_ClassRecord.singleton == this) s_ClassRecord.Unregister();
  Close();
}

ImplementationLinFSZDA* ImplementationLinFSZDA::GetPublished() {
  return static_cast<ImplementationLinFSZDA*>(static_cast<Interface*>(s_ClassRecord.singleton));
}

// Prefixes are compared without regard to case. "Mip0_Common.lin.bfz" gets the Mip0 row, while the
// same name without the underscore falls to the last row. "Patch" has no underscore, so both
// "Patch.lin.bfz" and "Patch_0.lin.bfz" match. A path without a folder part also takes the last
// row.
ImplementationLinFSZDA::DeviceParameters ImplementationLinFSZDA::ParametersOf(const char* path) {
  const char* name = FileNameOfPath(path);
  if (name != path) {
    if (StartsWith(name, "SndStream_")) return {1, 1, 2, 4};
    if (StartsWith(name, "Mip0_")) return {2, 2, 2, 3};
    if (StartsWith(name, "Video_")) return {3, 0, 3, 5};
    if (StartsWith(name, "Gen_") || StartsWith(name, "Wor_") || StartsWith(name, "Patch")) return {0, 5, 3, 3};
  }
  return {0, 5, 0, 3};
}

// The caller owns the new reference: MountOne leaves it in the pack entry, while Open may release
// it right after reading one key.
CompressedBigFile* ImplementationLinFSZDA::NewDevice(const PackEntry& entry) const {
  const DeviceParameters p = ParametersOf(entry.path.c_str());
  return new CompressedBigFile(OsPath(entry.path).c_str(), p.cacheIndex, p.priority, p.cacheMiB, p.readAhead, 0);
}

// ---- Open and mounting ----

bool ImplementationLinFSZDA::Open(const char* folder, u32, u32) {
  if (!OpenFolder(folder)) return false;
  MountBase("Patch");
  // The result is held back until the configuration key is read, so the key is set even when Open
  // then fails. Video is not tried when Gen did not mount.
  const bool mounted = MountPack(NullKey, kGen) && MountPack(NullKey, kVideo);
  // The first pack of the listing names the configuration file; it is opened for that alone when no
  // mount opened it.
  if (!m_Packs.empty()) {
    CompressedBigFile* device = nullptr;
    {
      // The reference is added under the device lock, so the device outlives any drop of the entry
      // while its key is read.
      Lock devices(m_DeviceLock);
      device = m_Packs[0].device;
      if (device) device->AddRef();
    }
    if (!device) device = NewDevice(m_Packs[0]);
    u32 key = NullKey;
    if (device) device->ConfigKey(&key);
    if (device) device->Release();
    Lock mounts(m_MountLock);
    m_ConfigKey = key;
  }
  if (!mounted) return false;
  MountPack(NullKey, kSndStream);
  MountPack(NullKey, kMip0);
  return true;
}

bool ImplementationLinFSZDA::MountPack(u32 key, u32 kind) { return MountBase(PackBaseName(key, kind)); }

bool ImplementationLinFSZDA::MountBase(const std::string& base) {
  MountSet set;
  if (!MountOne(base + kPackSuffixDA, set)) {
    // Parts are sought only when the unnumbered pack did not mount. With _0 and _1 listed, both
    // join the set and the search stops at _2.
    for (u32 n = 0; n <= kMaxPart && MountOne(base + "_" + std::to_string(n) + kPackSuffixDA, set); ++n) {
    }
  }
  // Read before PushSet, which moves the contents out.
  const bool found = !set.empty();
  // An empty set is pushed as well, so each call adds exactly one level for UnmountTop to remove,
  // whether or not a pack was found.
  PushSet(set);
  return found;
}

void ImplementationLinFSZDA::PushSet(MountSet& set) {
  Lock mounts(m_MountLock);
  m_Mounts.push_back(std::move(set));
}

bool ImplementationLinFSZDA::MountOne(const std::string& fileName, MountSet& set) {
  std::string path = m_Root + fileName;
  PathToBackslashes(path.data());
  const s32 pack = FindPackPath(path);
  if (pack < 0) return false;
  PackEntry& entry = m_Packs[static_cast<size_t>(pack)];
  // Set up before the reference is taken, so a failure here has no count to undo.
  auto* keys = new KeyTable;
  if (!keys->Init(2, NullKey)) {
    delete keys;
    return false;
  }
  bool first;
  {
    Lock packs(m_PackListLock);
    // Only the mount that finds the pack unused opens the device and lists its keys. A pack
    // already in use adds an empty table, which still holds a reference and is unmounted like the
    // others.
    first = ++entry.refCount == 1;
  }
  if (first) {
    CompressedBigFile* device = nullptr;
    {
      Lock devices(m_DeviceLock);
      if (!entry.device) entry.device = NewDevice(entry);
      device = entry.device;
    }
    DiskAccess::DriveScheduler* scheduler = m_Drives.GetDriveScheduler(entry.path.c_str());
    {
      Lock packs(m_PackListLock);
      entry.scheduler = scheduler;
    }
    // A pack whose device did not open is never listed with keys.
    bool filled = device && device->IsOpen();
    std::vector<u32> list;
    if (filled) device->ListKeys(list);
    for (size_t i = 0; filled && i < list.size(); ++i)
      filled = keys->GrowIfNeeded() && keys->Insert(list[i], static_cast<u32>(pack)) != KeyTable::kRefused;
    if (!filled) {
      delete keys;
      // Takes back the count and, when it reaches zero, drops the device, so the next attempt
      // starts fresh.
      ReleasePackRef(static_cast<u32>(pack));
      return false;
    }
  }
  // The set now owns the table, which UnmountTop deletes.
  set.push_back({pack, keys});
  return true;
}

// ---- Keys ----

bool ImplementationLinFSZDA::HasFileExtension(u32 key, const char* extension) {
  CompressedBigFile* device = GetPackDeviceOfKey(key);
  if (!device) return false;
  const bool has = device->HasExtension(device->FileOfKey(key), extension ? extension : "");
  device->Release();
  return has;
}

// The device comes with a reference that the caller must release, as HasFileExtension does.
CompressedBigFile* ImplementationLinFSZDA::GetPackDeviceOfKey(u32 key) {
  CompressedBigFile* device = nullptr;
  if (FindPack(key, &device) < 0) return nullptr;
  return device;
}

// The position holds the key itself with offset 0, not a place on disk. For an unknown key the
// scheduler is null and the position all ones.
bool ImplementationLinFSZDA::LocateKey(u32 key, DiskAccess::DriveScheduler** scheduler,
                                       DiskAccess::HeadPosition* position) {
  // Passing no device pointer means no reference is taken, so there is nothing to release.
  const s32 pack = FindPack(key, nullptr);
  *scheduler = nullptr;
  *position = {~0ull, ~0ull};
  if (pack < 0) return false;
  {
    Lock packs(m_PackListLock);
    *scheduler = m_Packs[static_cast<size_t>(pack)].scheduler;
  }
  *position = {key, 0};
  return true;
}

// ---- Recovery ----

s32 ImplementationLinFSZDA::ReadAnotherPack(CompressedBigFileReader* failing) {
  CompressedBigFile* device = nullptr;
  s32 chosen = -1;
  // The caller is the block loader's thread, which a device being opened under the device lock may
  // wait for: the read is skipped rather than waited for.
  if (!m_DeviceLock.TryEnter()) return -1;
  {
    for (size_t i = 0; i < m_Packs.size() && chosen < 0; ++i) {
      const PackEntry& entry = m_Packs[i];
      // World packs come and go with their worlds: they are never read here.
      const char first = *FileNameOfPath(entry.path.c_str());
      // Skips packs without an open reader and the failing one itself, then takes the first that
      // is left.
      if (!entry.device || !entry.device->Reader() || entry.device->Reader() == failing || first == 'W' ||
          first == 'w')
        continue;
      device = entry.device;
      // Keeps the device alive once the lock is left, even if its last mount goes during the
      // reads.
      device->AddRef();
      chosen = static_cast<s32>(i);
    }
  }
  // Left before the reads, so mounts on other threads do not wait for the disk.
  m_DeviceLock.Leave();
  if (!device) return -1;
  CompressedBigFileReader* reader = device->Reader();
  if (void* scratch = mem::AllocatorAlloc(kWarmUpReadSize, 64)) {
    reader->Seek(0);
    // The data and the read results are ignored; the reads themselves are the purpose.
    for (u32 i = 0; i < kWarmUpReads; ++i) reader->ReadRaw(scratch, kWarmUpReadSize);
    mem::AllocatorFree(scratch);
  }
  device->Release();
  // The index names the pack chosen, and is returned even when no scratch memory could be had and
  // nothing was read.
  return chosen;
}

}  // namespace big
