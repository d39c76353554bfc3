/*
 * Serves keys from a stack of mounted plain packs, where a newer mount hides older ones. Open
 * lists the folder's packs and mounts the fixed sets: MountPack forms the file names, and
 * MountPackFile finds each in the list, reads its key table and pushes it. OpenFile takes the
 * newest entry for a key and reads it through the calling thread's handle. Each mount with a pack
 * holds one reference to it, and the last release closes its handles. The mount stack and the
 * reference counts have separate locks.
 */
#include "engine/filesys/implementationlinfs.h"

#include <strings.h>

#include <new>

#include "engine/base/str/strutil.h"
#include "engine/filesys/bufferedfile.h"
#include "engine/filesys/entryfiles.h"

namespace big {

namespace {

using Lock = Keel::ScopedLock<Keel::CriticalSection>;
}  // namespace

// ---- PlainLinearBase ----

PlainLinearBase::PlainLinearBase() { m_MountLock.Init(); }

// Derived destructors have run by now, so the Close they call still finds this lock usable.
PlainLinearBase::~PlainLinearBase() { m_MountLock.Destroy(); }

bool PlainLinearBase::OpenFolder(const char* folder, std::vector<std::string>& names) {
  m_Info = DataInf();
  m_ConfigKey = NullKey;
  m_Root = DataFolderRoot(folder);
  // The names are filled even when the result is false, and "data.inf" is read only if a pack was
  // listed.
  return ListPacks(m_Root, kPackSuffix, names) && !names.empty() && ReadDataInf(m_Root, &m_Info);
}

void PlainLinearBase::GetName(char* dst, u32 size) { CopyText(dst, size, m_Info.name.c_str()); }

void PlainLinearBase::GetRootPath(char* dst, u32 size) { CopyText(dst, size, m_Root.c_str()); }

void PlainLinearBase::GetDescription(char* dst, u32 size) {
  CopyText(dst, size, ("LinFS in directory " + m_Root).c_str());
}

u32* PlainLinearBase::GetConfigKey(u32* key) {
  Lock mounts(m_MountLock);
  *key = m_ConfigKey;
  return key;
}

// The table and its key change under one lock, so no reader sees one without the other. A null
// configKey keeps the current key.
void PlainLinearBase::PushMount(const Mount& mount, const u32* configKey) {
  Lock mounts(m_MountLock);
  m_Mounts.push_back(mount);
  if (configKey) m_ConfigKey = *configKey;
}

// The caller becomes the owner of mount->keys and must delete it. The configuration key is not
// rolled back.
bool PlainLinearBase::PopMount(Mount* mount) {
  Lock mounts(m_MountLock);
  if (m_Mounts.empty()) return false;
  *mount = m_Mounts.back();
  m_Mounts.pop_back();
  return true;
}

bool PlainLinearBase::FindMount(u32 key, Mount* mount, PlainEntry* entry) {
  if (key == NullKey) return false;
  Lock mounts(m_MountLock);
  // Goes from newest to oldest: a key in the first and third of three mounts is answered by the
  // third. The entry is decoded under the lock because UnmountTop deletes tables once they are off
  // the stack.
  for (auto m = m_Mounts.rbegin(); m != m_Mounts.rend(); ++m) {
    const s32 slot = m->keys->FindIndex(key);
    if (slot < 0) continue;
    *mount = *m;
    *entry = DecodePlainEntry(m->keys->At(static_cast<u32>(slot)));
    return true;
  }
  return false;
}

// Does not write *stream on failure, so the caller must have set it to null.
bool PlainLinearBase::AcceptStream(DataStream* result, DataStream** stream) {
  if (!result->IsValid() || (result->GetCaps() & kCapOpenFailed)) {
    delete result;
    return false;
  }
  *stream = result;
  return true;
}

u32 PlainLinearBase::GetFileSize(u32 key) {
  Mount mount;
  PlainEntry entry;
  return FindMount(key, &mount, &entry) ? entry.size : 0;
}

u32 PlainLinearBase::GetMountCount() {
  Lock mounts(m_MountLock);
  return static_cast<u32>(m_Mounts.size());
}

u32 PlainLinearBase::GetTopKeyCount() {
  Lock mounts(m_MountLock);
  return m_Mounts.empty() ? 0 : m_Mounts.back().keys->Count();
}

// ---- ImplementationLinFS ----

com::ClassRecord ImplementationLinFS::s_ClassRecord = {"big::ImplementationLinFS", &ImplementationLinFS::Create,
                                                       sizeof(ImplementationLinFS), nullptr, nullptr, nullptr};
namespace {
com::ClassRecordLink s_ImplementationLinFSLink(ImplementationLinFS::s_ClassRecord);
}  // namespace

com::Interface* ImplementationLinFS::Create(void* memory) {
  if (memory) return new (memory) ImplementationLinFS();
  void* own = ::operator new(sizeof(ImplementationLinFS), std::nothrow);
  return own ? new (own) ImplementationLinFS() : nullptr;
}

ImplementationLinFS::ImplementationLinFS() { m_PackListLock.Init(); }

ImplementationLinFS::~ImplementationLinFS() {
  // Close releases pack references and so needs m_PackListLock, which must be destroyed after it.
  // Close leaves ThePackRefs alone, hence the separate withdrawal.
  Close();
  if (ThePackRefs == this) ThePackRefs = nullptr;
  m_PackListLock.Destroy();
}

bool ImplementationLinFS::Open(const char* folder, u32, u32) {
  if (!m_Packs.empty()) Close();
  ThePackRefs = this;
  std::vector<std::string> names;
  const bool opened = OpenFolder(folder, names);
  // The list must be complete before the first mount, because MountPackFile identifies a pack by
  // its position in it.
  for (const std::string& name : names) m_Packs.push_back({m_Root + name});
  if (!opened) return false;
  if (!MountPack(NullKey, kGen) || !MountPack(NullKey, kVideo) || !MountPack(NullKey, kSndStream)) return false;
  MountPack(NullKey, kMip0);
  return true;
}

void ImplementationLinFS::Close() {
  // Unmounting comes first because each release looks its pack up in m_Packs, which is cleared
  // last.
  while (UnmountTop()) {
  }
  m_Handles.CloseAll();
  m_Packs.clear();
}

bool ImplementationLinFS::MountPack(u32 key, u32 kind) {
  const std::string base = PackBaseName(key, kind);
  if (MountPackFile(base + kPackSuffix)) return true;
  bool result = false;
  // Each try pushes a set, found or not. With parts _0 and _1 present and no plain pack, the plain
  // name, _0, _1 and the missing _2 push four sets, two of them empty, and UnmountTop removes one
  // at a time.
  for (u32 n = 0;; ++n) {
    const bool mounted = MountPackFile(base + "_" + std::to_string(n) + kPackSuffix);
    if (mounted && n == 0) result = true;
    if (!mounted) break;
  }
  return result;
}

bool ImplementationLinFS::MountPackFile(const std::string& fileName) {
  std::string path = m_Root + fileName;
  // Brings the name to the separators used in m_Packs; the comparison ignores case. Without a
  // match pack stays -1.
  PathToBackslashes(path.data());
  s32 pack = -1;
  for (size_t i = 0; i < m_Packs.size() && pack < 0; ++i)
    if (::strcasecmp(m_Packs[i].path.c_str(), path.c_str()) == 0) pack = static_cast<s32>(i);
  auto* keys = new PlainKeyTable;
  bool result = false;
  u32 configKey = NullKey;
  bool haveConfig = false;
  if (pack >= 0) {
    // Taken before the handle is opened and kept if the read fails: the mount is pushed with this
    // pack anyway, and UnmountTop gives the reference back.
    AddPackRef(static_cast<u32>(pack));
    FileHandle handle = GetPackHandle(static_cast<u32>(pack));
    const u64 size = handle == kInvalidFileHandle ? 0 : FileSizeOfHandle(handle);
    const PackReader reader = ReaderOfHandle(handle);
    result = handle != kInvalidFileHandle && size != ~0ull &&
             ReadPlainFileTable(reader, size, static_cast<u32>(pack), *keys, true, &configKey, &haveConfig);
    // The set is pushed even after a failure, and lookups use its table unchecked, so it must at
    // least be initialised.
    if (!result && keys->SlotCount() == 0) keys->Init(2, NullKey);
  } else {
    keys->Init(2, NullKey);
  }
  // The table is filled before it is pushed: a lookup sees the old stack or the whole new one.
  PushMount({pack, kInvalidFileHandle, nullptr, keys}, haveConfig ? &configKey : nullptr);
  return result;
}

bool ImplementationLinFS::UnmountTop() {
  Mount top;
  if (!PopMount(&top)) return false;
  // The set is already off the stack and the mount lock released, so no lookup can reach the table
  // being deleted, and the pack list lock is not taken inside the mount lock.
  if (top.pack >= 0) ReleasePackRef(static_cast<u32>(top.pack));
  delete top.keys;
  return true;
}

bool ImplementationLinFS::OpenFile(u32 key, DataStream** stream, u32 flags) {
  if (!stream) return false;
  *stream = nullptr;
  Mount mount;
  PlainEntry entry;
  if (!FindMount(key, &mount, &entry)) return false;
  DataStream* result;
  if (flags != 0) {
    result = new PackHandleFile(entry.pack, entry.offset, entry.size);
    // From here AcceptStream judges the buffering wrapper, not the pack stream inside it.
    if (flags & BufferedFile::kBufferedFlag) result = new BufferedFile(result, flags);
  } else {
    result = new AlignedEntryFile(GetPackHandle(entry.pack), entry.offset, entry.size);
  }
  return AcceptStream(result, stream);
}

FileHandle ImplementationLinFS::GetPackHandle(u32 pack) {
  // Needs no lock, because paths and list length change only in Open and Close; m_PackListLock
  // guards the counts.
  if (pack >= m_Packs.size()) return kInvalidFileHandle;
  return m_Handles.Get(pack, OsPath(m_Packs[pack].path).c_str());
}

void ImplementationLinFS::AddPackRef(u32 pack) {
  Lock packs(m_PackListLock);
  if (pack < m_Packs.size()) ++m_Packs[pack].refCount;
}

void ImplementationLinFS::ReleasePackRef(u32 pack) {
  Lock packs(m_PackListLock);
  // A surplus release is ignored, so the count never goes below 0.
  if (pack >= m_Packs.size() || m_Packs[pack].refCount <= 0) return;
  // With a pack mounted twice, the first unmount takes the count from 2 to 1 and keeps the
  // handles; the second reaches 0 and closes them. The lock is held throughout, so no AddPackRef
  // can slip in between.
  if (--m_Packs[pack].refCount == 0) m_Handles.CloseEverywhere(pack);
}

s32 ImplementationLinFS::GetPackRefCount(u32 pack) {
  Lock packs(m_PackListLock);
  return pack < m_Packs.size() ? m_Packs[pack].refCount : 0;
}

}  // namespace big
