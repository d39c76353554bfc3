/*
 * Serves files from compressed packs through a stack of mount sets, each pairing a pack index with
 * a table of its keys. MountPackFile takes a pack reference, opens the shared device if needed,
 * fills the table and only then pushes the set; UnmountTop undoes this from the newest set down.
 * Lookups go through FindPack, which returns the pack and a counted reference on its device, so
 * reading happens after the mount lock is released. Pack indices are stored in the tables and
 * sets, so the pack list must not change while anything is mounted.
 */
#include "engine/filesys/implementationlinfsz.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/base/file/fileutil.h"
#include "engine/base/memory/allocatorinterface.h"
#include "engine/base/memory/globalservices.h"
#include "engine/base/str/strutil.h"
#include "engine/base/stream/datafile.h"
#include "engine/filesys/devices/filesysdevice.h"
#include "engine/filesys/packstreams.h"
#include "keel/thread/spinlock.h"

namespace big {

namespace {

using Lock = Keel::ScopedLock<Keel::CriticalSection>;

constexpr const char* kPackSuffix = ".lin.bfz";
// Pack devices: a cache of their own (default size), loaded at priority 0, three blocks read ahead,
// the file's own block size.
constexpr s32 kOwnCache = -1;
constexpr u32 kReadAhead = 3;

}  // namespace

com::ClassRecord ImplementationLinFSZ::s_ClassRecord = {"big::ImplementationLinFSZ", &ImplementationLinFSZ::Create,
                                                        sizeof(ImplementationLinFSZ), nullptr, nullptr, nullptr};
namespace {
com::ClassRecordLink s_ImplementationLinFSZLink(ImplementationLinFSZ::s_ClassRecord);
}  // namespace

com::Interface* ImplementationLinFSZ::Create(void* memory) {
  // Memory supplied by the caller is constructed in place; otherwise the object allocates its own,
  // and a failed allocation gives null instead of throwing.
  if (memory) return new (memory) ImplementationLinFSZ();
  void* own = ::operator new(sizeof(ImplementationLinFSZ), std::nothrow);
  return own ? new (own) ImplementationLinFSZ() : nullptr;
}

ImplementationLinFSZ::ImplementationLinFSZ() {
  m_PackListLock.Init();
  m_DeviceLock.Init();
  m_MountLock.Init();
}

ImplementationLinFSZ::~ImplementationLinFSZ() {
  // Close takes all three locks, so it has to run before they are destroyed.
  Close();
  // Another instance may have published itself since; its pointer must not be cleared.
  if (ThePackRefs == this) ThePackRefs = nullptr;
  m_MountLock.Destroy();
  m_DeviceLock.Destroy();
  m_PackListLock.Destroy();
}

// ---- Open and Close ----

bool ImplementationLinFSZ::OpenFolder(const char* folder) {
  // A second Open starts from a closed, empty service.
  if (!m_Packs.empty()) Close();
  // Clears what an earlier folder left behind, including the part counters, so numbered searches
  // begin at 0 again.
  m_Info = DataInf();
  m_ConfigKey = NullKey;
  m_RunTimeData = false;
  for (u32 kind = 0; kind < kKindCount; ++kind) {
    m_PartCounter[kind].store(0);
    m_PartKey[kind].store(NullKey);
  }
  ThePackRefs = this;
  m_Root = DataFolderRoot(folder);
  std::vector<std::string> names;
  if (!ListPacks(m_Root, kPackSuffix, names)) return false;  // the listing said why
  if (names.empty()) {
    FileSetLastFailure("%s: the folder holds no pack (*%s)", OsPath(m_Root).c_str(), kPackSuffix);
    return false;
  }
  // Full paths are stored because FindPackPath compares the whole path, not just the file name.
  for (const std::string& name : names) m_Packs.push_back({m_Root + name});
  if (!ReadDataInf(m_Root, &m_Info)) return false;
  m_RunTimeData = m_Info.runTimeData;
  return true;
}

bool ImplementationLinFSZ::Open(const char* folder, u32, u32) {
  if (!OpenFolder(folder)) return false;
  // The order matters: Gen becomes the oldest set and is searched last by default, and it is the
  // first pack asked for a configuration key.
  for (u32 kind : {kGen, kVideo, kSndStream}) {
    // A pack that is there but does not open says why itself; one that is not there is named here.
    FileClearLastFailure();
    // The failure text was cleared just before, so any text present after a failed mount comes
    // from this pack and is not overwritten.
    if (MountPack(NullKey, kind)) continue;
    if (!FileLastFailure()[0])
      FileSetLastFailure("%s%s%s: a required pack is missing", OsPath(m_Root).c_str(),
                         PackBaseName(NullKey, kind).c_str(), kPackSuffix);
    return false;
  }
  MountPack(NullKey, kMip0);
  return true;
}

// The index returned stays valid until Close empties the list.
s32 ImplementationLinFSZ::FindPackPath(const std::string& path) const {
  for (size_t i = 0; i < m_Packs.size(); ++i)
    if (::strcasecmp(m_Packs[i].path.c_str(), path.c_str()) == 0) return static_cast<s32>(i);
  return -1;
}

void ImplementationLinFSZ::Close() {
  while (UnmountTop()) {
  }
  // Unmounting releases only the references held by mounts. A device kept by an extra AddPackRef
  // is dropped here.
  for (PackEntry& entry : m_Packs) {
    Lock packs(m_PackListLock);
    DropDevice(entry);
  }
  m_Packs.clear();
}

// ---- Texts ----

void ImplementationLinFSZ::GetName(char* dst, u32 size) { CopyText(dst, size, m_Info.name.c_str()); }

void ImplementationLinFSZ::GetRootPath(char* dst, u32 size) { CopyText(dst, size, m_Root.c_str()); }

void ImplementationLinFSZ::GetDescription(char* dst, u32 size) {
  CopyText(dst, size, ("LinFS in directory " + m_Root).c_str());
}

u32* ImplementationLinFSZ::GetConfigKey(u32* key) {
  // Mounting writes the key under the same lock, possibly on another thread.
  Lock mounts(m_MountLock);
  *key = m_ConfigKey;
  return key;
}

// ---- Mounting ----

bool ImplementationLinFSZ::MountPack(u32 key, u32 kind) {
  const std::string base = PackBaseName(key, kind);
  if (MountPackFile(base + kPackSuffix)) return true;
  // Numbered parts. A search continues where the last one of the kind stopped only when it is for
  // the same key: another key's parts start at 0, so none of them is skipped.
  const u32 counter = CounterIndex(kind);
  // With parts 0 to 2 listed, the first call pushes three sets, fails at part 3 and stores 3. The
  // same call again starts at 3, finds nothing, and still returns true because it began past 0.
  // World packs do not use the stored counter and start at 0.
  s32 n = 0;
  if (kind != kWor && m_PartKey[counter].load() == key) n = m_PartCounter[counter].load();
  bool result = n != 0;
  for (;;) {
    const bool mounted = MountPackFile(base + "_" + std::to_string(n) + kPackSuffix);
    if (mounted && n == 0) result = true;
    // Stored on the failing pass too, so the counter ends at the first part that did not mount.
    m_PartCounter[counter].store(n);
    m_PartKey[counter].store(key);
    if (!mounted) break;
    ++n;
  }
  return result;
}

bool ImplementationLinFSZ::MountPackFile(const std::string& fileName) {
  std::string path = m_Root + fileName;
  // Listed paths use backslashes, so the path is converted to match them.
  PathToBackslashes(path.data());
  const s32 pack = FindPackPath(path);
  if (pack < 0) return false;
  PackEntry& entry = m_Packs[static_cast<size_t>(pack)];
  // The reference comes before the device is opened, so an unmount of the same pack on another
  // thread cannot drop the device while its keys are listed.
  AddPackRef(static_cast<u32>(pack));
  CompressedBigFile* device;
  {
    // Held across the opening, so two threads mounting the same pack for the first time share one
    // device.
    Lock devices(m_DeviceLock);
    if (!entry.device)
      entry.device = new CompressedBigFile(OsPath(entry.path).c_str(), kOwnCache, 0, 0, kReadAhead, 0);
    device = entry.device;
  }
  // A pack whose device did not open is never listed with keys.
  if (!device || !device->IsOpen()) {
    // If this was the only reference, it also drops the device that failed, and a later mount
    // opens a new one.
    ReleasePackRef(static_cast<u32>(pack));
    return false;
  }
  // The key table is filled before it is pushed: a lookup sees the old stack or the whole new one.
  auto* keys = new KeyTable;
  std::vector<u32> list;
  device->ListKeys(list);
  bool filled = keys && keys->Init(2, NullKey);
  for (size_t i = 0; filled && i < list.size(); ++i) {
    // Each key maps to the pack index, which is what FindPack hands back. A refused insert fails
    // the whole mount, so no partly filled table is pushed.
    filled = keys->GrowIfNeeded() && keys->Insert(list[i], static_cast<u32>(pack)) != KeyTable::kRefused;
  }
  if (!filled) {
    delete keys;
    ReleasePackRef(static_cast<u32>(pack));
    return false;
  }
  Lock mounts(m_MountLock);
  m_Mounts.push_back(MountSet{MountedPack{pack, keys}});
  // The first pack to supply a key decides; once it is set, later mounts leave it alone.
  if (m_ConfigKey == NullKey) device->ConfigKey(&m_ConfigKey);
  return true;
}

bool ImplementationLinFSZ::UnmountTop() {
  // Held until the set is popped, so no lookup can meet a deleted table. ReleasePackRef takes the
  // pack list lock and then the device lock inside it, which keeps the lock order.
  Lock mounts(m_MountLock);
  if (m_Mounts.empty()) return false;
  for (const MountedPack& mounted : m_Mounts.back()) {
    if (mounted.pack >= 0 && static_cast<size_t>(mounted.pack) < m_Packs.size())
      ReleasePackRef(static_cast<u32>(mounted.pack));
    delete mounted.keys;
  }
  m_Mounts.pop_back();
  return true;
}

void ImplementationLinFSZ::AddPackRef(u32 pack) {
  Lock packs(m_PackListLock);
  if (pack < m_Packs.size()) ++m_Packs[pack].refCount;
}

void ImplementationLinFSZ::ReleasePackRef(u32 pack) {
  Lock packs(m_PackListLock);
  // Surplus releases are ignored, so the count never goes below zero and a device is not dropped
  // twice.
  if (pack >= m_Packs.size() || m_Packs[pack].refCount <= 0) return;
  if (--m_Packs[pack].refCount == 0) DropDevice(m_Packs[pack]);
}

void ImplementationLinFSZ::DropDevice(PackEntry& entry) {
  Lock devices(m_DeviceLock);
  // Gives up only the service's own reference; a caller that got the device from FindPack keeps it
  // alive until its own Release.
  if (entry.device) entry.device->Release();
  entry.device = nullptr;
}

// ---- Files ----

s32 ImplementationLinFSZ::FindPack(u32 key, CompressedBigFile** device) {
  // The null key marks empty table slots, so it can never name a file.
  if (key == NullKey) return -1;
  Lock mounts(m_MountLock);
  const size_t count = m_Mounts.size();
  for (size_t i = 0; i < count; ++i) {
    // With three sets, the default order visits 2, 1, 0; with m_OldestFirst it is 0, 1, 2. The
    // first table holding the key wins.
    const MountSet* set = &m_Mounts[m_OldestFirst ? i : count - 1 - i];
    for (const MountedPack& mounted : *set) {
      const u32* pack = mounted.keys->Get(key);
      if (!pack) continue;
      // A mounted pack's device is set before its set is pushed and dropped only when its last mount
      // goes, which needs this lock: it is read here without the device lock, which a first mount of
      // another pack holds while its device opens the file.
      if (device) {
        *device = m_Packs[*pack].device;
        // Taken while the mount lock still blocks the last unmount, so the device cannot vanish
        // before the caller uses it.
        if (*device) (*device)->AddRef();
      }
      return static_cast<s32>(*pack);
    }
  }
  return -1;
}

bool ImplementationLinFSZ::OpenFile(u32 key, DataStream** stream, u32 flags) {
  if (!stream) return false;
  *stream = nullptr;
  CompressedBigFile* device = nullptr;
  if (FindPack(key, &device) < 0 || !device) {
    if (device) device->Release();
    return false;
  }
  DataStream* result = nullptr;
  u32 preloadedSize = 0;
  // Preloaded data replaces only the read; the key must already have been found in a mounted pack.
  if (void* preloaded = TakePreloadedFile(key, &preloadedSize)) {
    result = new PackMemoryFile(preloaded, preloadedSize, true);
  } else if (flags != 0) {
    result = new PackStreamFile(device, key);
  } else {
    // The whole file, or nothing: a size beyond a stream's 32 bits or a short read fails the open.
    const u32 file = device->FileOfKey(key);
    const u64 size = device->FileSize(file);
    mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
    // At least one byte is requested, so an empty file gets a real block. Its read then returns 0,
    // which equals its size, and the open succeeds.
    void* block = allocator && size <= 0xFFFFFFFFull
                      ? allocator->Allocate(std::max<u32>(static_cast<u32>(size), 1), __FILE__, __LINE__, 0)
                      : nullptr;
    if (block && device->Read(file, 0, block, size) == size) {
      result = new PackMemoryFile(block, static_cast<u32>(size), true);
      if (!result) allocator->Free(block);
    } else if (block) {
      allocator->Free(block);
    }
  }
  // Ends the reference FindPack took; all three ways of making the stream meet here.
  device->Release();
  if (!result) return false;
  *stream = result;
  return result->IsValid() && !(result->GetCaps() & kCapOpenFailed);
}

u32 ImplementationLinFSZ::GetFileSize(u32 key) {
  CompressedBigFile* device = nullptr;
  if (FindPack(key, &device) < 0 || !device) {
    if (device) device->Release();
    // An empty file also gives 0, so the result alone does not tell the two apart.
    return 0;
  }
  const u64 size = device->FileSize(device->FileOfKey(key));
  device->Release();
  return static_cast<u32>(size);
}

char** ImplementationLinFSZ::GetFileName(u32 key, char** name) {
  char text[FileSysDevice::kNameSize];
  CompressedBigFile* device = nullptr;
  if (key == NullKey) {
    std::snprintf(text, sizeof(text), "0x%08X not found", key);
  } else if (FindPack(key, &device) < 0 || !device || !device->FileName(device->FileOfKey(key), text)) {
    std::snprintf(text, sizeof(text), "FileNotFound 0x%08X", key);
  }
  if (device) device->Release();
  StrAssign(name, text);
  return name;
}

void ImplementationLinFSZ::GetFileInfoText(u32 key, char* dst, u32 size) {
  char text[FileSysDevice::kNameSize];
  CompressedBigFile* device = nullptr;
  // The null key needs no case of its own, since FindPack rejects it and the text is the same.
  if (FindPack(key, &device) < 0 || !device || !device->FileName(device->FileOfKey(key), text))
    std::snprintf(text, sizeof(text), "0x%08X not found", key);
  if (device) device->Release();
  CopyText(dst, size, text);
}

// ---- What the service holds ----

u32 ImplementationLinFSZ::GetMountCount() {
  Lock mounts(m_MountLock);
  return static_cast<u32>(m_Mounts.size());
}

u32 ImplementationLinFSZ::GetKeyCount() {
  Lock mounts(m_MountLock);
  u32 count = 0;
  for (const MountSet& set : m_Mounts)
    for (const MountedPack& mounted : set) count += mounted.keys->Count();
  return count;
}

s32 ImplementationLinFSZ::GetPackRefCount(u32 pack) {
  Lock packs(m_PackListLock);
  return pack < m_Packs.size() ? m_Packs[pack].refCount : 0;
}

CompressedBigFile* ImplementationLinFSZ::GetPackDevice(u32 pack) {
  Lock devices(m_DeviceLock);
  // No reference is added, so the pointer is good only while something else keeps the pack in use.
  return pack < m_Packs.size() ? m_Packs[pack].device : nullptr;
}

}  // namespace big
