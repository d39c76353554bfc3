/*
 * Keeps two tables in step under one lock: handles by id, with file and position, and records by
 * key, with the access and sharing of each opener. OpenHandle checks the key's record and then
 * adds to both tables; CloseHandle takes the handle out of both. Read and Seek work on the handle
 * alone, and the device set by SetFileSystem does the lookups and the reading.
 */
#include "engine/filesys/openfileregistry.h"

#include <algorithm>

#include "engine/filesys/devices/filesysdevice.h"

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;
}  // namespace

std::recursive_mutex& OpenFileRegistry::Mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// m_NextHandle keeps counting, so a stream still holding an old handle finds nothing under it and
// reads 0 bytes instead of reaching a newly opened file.
void OpenFileRegistry::SetFileSystem(FileSysDevice* fileSystem) {
  Lock lock(Mutex());
  m_Handles.clear();
  m_Records.clear();
  m_FileSystem = fileSystem;
}

FileSysDevice* OpenFileRegistry::FileSystem() {
  Lock lock(Mutex());
  return m_FileSystem;
}

bool OpenFileRegistry::Exists(u32 key) {
  Lock lock(Mutex());
  return m_FileSystem && m_FileSystem->HasKey(key);
}

void OpenFileRegistry::GetConfigKey(u32* key) {
  Lock lock(Mutex());
  *key = FileSysDevice::kNullKey;
  if (m_FileSystem) m_FileSystem->ConfigKey(key);
}

bool OpenFileRegistry::GetName(u32 key, char* out) {
  Lock lock(Mutex());
  out[0] = '\0';
  if (!m_FileSystem || !m_FileSystem->HasKey(key)) return false;
  m_FileSystem->FileName(m_FileSystem->FileOfKey(key), out);
  return true;
}

u64 OpenFileRegistry::GetSize(u32 key) {
  Lock lock(Mutex());
  if (!m_FileSystem || !m_FileSystem->HasKey(key)) return 0;
  return m_FileSystem->FileSize(m_FileSystem->FileOfKey(key));
}

// Tests both directions: the new access against what all openers share, then their access against
// what the new one shares. With one reader that shares reading (union 1, intersection 1), another
// such open passes, while access 2 fails because share bit 1 is missing.
bool OpenFileRegistry::Compatible(u32 unionAccess, u32 shareIntersection, u32 access, u32 share) {
  // Openers that share nothing in common block even an open that asks for no access.
  if (shareIntersection == 0) return false;
  if ((access & kAccessRead) && !(shareIntersection & kShareRead)) return false;
  if ((access & kAccessWrite) && !(shareIntersection & kShareWrite)) return false;
  if ((unionAccess & kAccessRead) && !(share & kShareRead)) return false;
  if ((unionAccess & kAccessWrite) && !(share & kShareWrite)) return false;
  return true;
}

bool OpenFileRegistry::OpenHandle(u32 key, u32* handle, u32 access, u32 share) {
  Lock lock(Mutex());
  auto record = m_Records.find(key);
  if (record != m_Records.end() &&
      !Compatible(record->second.unionAccess, record->second.shareIntersection, access, share))
    return false;
  if (!m_FileSystem || !m_FileSystem->HasKey(key)) return false;
  u32 mode = 0;
  if (access & kAccessRead) mode |= 1;
  if (access & kAccessWrite) mode |= 2;
  if (access & kAccessExtra) mode |= 4;
  // Every check comes before this line, so a refused open uses up no id, changes no table and
  // leaves *handle as it was.
  const u32 id = m_NextHandle++;
  m_Handles[id] = {m_FileSystem, m_FileSystem->FileOfKey(key), key, 0, mode};
  Record& keyRecord = m_Records[key];
  keyRecord.openers.push_back({id, access, share});
  Recompute(keyRecord);
  *handle = id;
  return true;
}

u64 OpenFileRegistry::Read(u32 handle, void* destination, u64 length) {
  Lock lock(Mutex());
  auto found = m_Handles.find(handle);
  if (found == m_Handles.end() || !(found->second.mode & 1)) return 0;
  Handle& open = found->second;
  const u64 size = open.fileSystem->FileSize(open.file);
  if (open.position >= size) return 0;
  // The test above keeps size - position from wrapping. The position moves by what the device
  // delivered, which may be less than asked.
  const u64 count = open.fileSystem->Read(open.file, open.position, destination, std::min(length, size - open.position));
  open.position += count;
  return count;
}

bool OpenFileRegistry::Seek(u32 handle, s32 offset, u32 origin) {
  Lock lock(Mutex());
  auto found = m_Handles.find(handle);
  if (found == m_Handles.end() || origin > 2) return false;
  Handle& open = found->second;
  s64 base = 0;
  if (origin == 1) base = static_cast<s64>(open.position);
  if (origin == 2) base = static_cast<s64>(open.fileSystem->FileSize(open.file));
  // From position 10, offset -30 with origin 1 gives -20: the position becomes 0 and the answer is
  // false. A target past the end is accepted, and Read then answers 0.
  const s64 target = base + offset;
  // Positions keep 32 bits, as the streams count in 32 bits.
  open.position = target < 0 ? 0 : static_cast<u64>(target) & 0xFFFFFFFFull;
  return target >= 0;
}

u64 OpenFileRegistry::GetPosition(u32 handle) {
  Lock lock(Mutex());
  auto found = m_Handles.find(handle);
  return found == m_Handles.end() ? 0 : found->second.position;
}

void OpenFileRegistry::CloseHandle(u32 handle) {
  Lock lock(Mutex());
  auto found = m_Handles.find(handle);
  // An unknown handle is ignored, which covers 0 and handles dropped by SetFileSystem.
  if (found == m_Handles.end()) return;
  auto record = m_Records.find(found->second.key);
  if (record != m_Records.end()) {
    auto& openers = record->second.openers;
    openers.erase(std::remove_if(openers.begin(), openers.end(), [&](const Opener& o) { return o.handle == handle; }),
                  openers.end());
    // Without openers the record goes, so the next open of the key meets no sharing limits.
    if (openers.empty())
      m_Records.erase(record);
    else
      Recompute(record->second);
  }
  // Erased last, because the key stored in the handle is needed to find the record.
  m_Handles.erase(found);
}

bool OpenFileRegistry::GetRecord(u32 key, u32* count, u32* unionAccess, u32* shareIntersection) {
  Lock lock(Mutex());
  auto record = m_Records.find(key);
  if (record == m_Records.end()) return false;
  *count = static_cast<u32>(record->second.openers.size());
  *unionAccess = record->second.unionAccess;
  *shareIntersection = record->second.shareIntersection;
  return true;
}

// Rebuilds from all openers, since a closing opener's bits cannot simply be removed: another may
// hold the same ones. Shares 3 and 1 intersect to 1, and once the second closes the result is 3
// again.
void OpenFileRegistry::Recompute(Record& record) {
  record.unionAccess = 0;
  // All bits set is the neutral start for the AND below.
  record.shareIntersection = ~0u;
  for (const Opener& opener : record.openers) {
    record.unionAccess |= opener.access;
    record.shareIntersection &= opener.share;
  }
  if (record.openers.empty()) record.shareIntersection = 0;
}
