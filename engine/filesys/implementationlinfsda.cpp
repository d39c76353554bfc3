/*
 * Reads uncompressed packs by handing every transfer to a disk scheduler and blocking the caller
 * until it finishes. MountPack opens a listed pack once, reads its key table the same way and
 * pushes a record of handle, scheduler and table; OpenFile and Locate copy the matching record out
 * through FindMount and work from that copy. The records borrow their handles from m_Packs, so
 * Close has to pop all records before it closes the files.
 */
#include "engine/filesys/implementationlinfsda.h"

#include <strings.h>

#include <new>

#include "engine/base/memory/allocator.h"
#include "engine/filesys/bufferedfile.h"
#include "engine/filesys/entryfiles.h"
#include "engine/filesys/scheduledfile.h"

namespace big {

// The id is drawn before Post so that Wait can name exactly this request. The destination must
// stay valid until Wait returns.
bool ReadThroughScheduler(DiskAccess::GenericScheduler* scheduler, FileHandle handle, u64 position,
                          void* destination, u32 size, f64 deadline) {
  DiskRequest request;
  request.deadline = deadline;
  request.file = DiskAccess::FileWordOfHandle(handle);
  request.offset = position;
  request.size = size;
  request.priority = DiskAccess::GenericScheduler::kInOrder;
  request.destination = destination;
  const u32 id = NextDiskRequestId();
  scheduler->Post(request, id);
  return scheduler->Wait(id);
}

namespace {

using Lock = Keel::ScopedLock<Keel::CriticalSection>;

// Travels through the table reader as an untyped context pointer. It lives on MountPack's stack,
// so it is valid only during that call.
struct ScheduledRead {
  DiskAccess::GenericScheduler* scheduler;
  FileHandle handle;
};

bool ReadTablePart(void* context, u64 position, void* destination, u32 size) {
  const auto* read = static_cast<const ScheduledRead*>(context);
  return ReadThroughScheduler(read->scheduler, read->handle, position, destination, size,
                              ImplementationLinFSDA::kTableDeadline);
}

}  // namespace

com::ClassRecord ImplementationLinFSDA::s_ClassRecord = {"big::ImplementationLinFSDA", &ImplementationLinFSDA::Create,
                                                         sizeof(ImplementationLinFSDA), nullptr, nullptr, nullptr};
namespace {
com::ClassRecordLink s_ImplementationLinFSDALink(ImplementationLinFSDA::s_ClassRecord);
}  // namespace

com::Interface* ImplementationLinFSDA::Create(void* memory) {
  if (memory) return new (memory) ImplementationLinFSDA();
  void* own = ::operator new(sizeof(ImplementationLinFSDA), std::nothrow);
  return own ? new (own) ImplementationLinFSDA() : nullptr;
}

ImplementationLinFSDA::ImplementationLinFSDA() = default;

ImplementationLinFSDA::~ImplementationLinFSDA() { Close(); }

bool ImplementationLinFSDA::Open(const char* folder, u32, u32) {
  if (!m_Packs.empty()) Close();
  std::vector<std::string> names;
  const bool opened = OpenFolder(folder, names);
  // Names are kept even when OpenFolder failed; a later Open then finds the list filled and closes
  // first.
  for (const std::string& name : names) m_Packs.push_back({name, m_Root});
  if (!opened || !MountPack(NullKey, kGen)) return false;
  MountPack(NullKey, kMip0);
  return true;
}

void ImplementationLinFSDA::Close() {
  // Records go first because each carries a copy of a pack handle that the loop below closes.
  while (UnmountTop()) {
  }
  for (Pack& pack : m_Packs)
    if (pack.handle != kInvalidFileHandle) FileClose(pack.handle);
  m_Packs.clear();
}

DiskAccess::GenericScheduler* ImplementationLinFSDA::SchedulerOf(const std::string& path) {
  DiskAccess::GenericScheduler* scheduler = m_Drives.GetDriveScheduler(path.c_str());
  return scheduler ? scheduler : m_Drives.GetDefaultScheduler();
}

bool ImplementationLinFSDA::MountPack(u32 key, u32 kind) {
  const std::string name = PackBaseName(key, kind) + kPackSuffix;
  FileHandle handle = kInvalidFileHandle;
  u64 size = 0;
  // A pack that is not in the listing still needs a path, since the scheduler is chosen from it.
  std::string path = m_Root + name;
  {
    Lock mounts(m_MountLock);
    for (Pack& pack : m_Packs) {
      if (::strcasecmp(pack.name.c_str(), name.c_str()) != 0) continue;
      // The match ignores case, so the path is rebuilt from the spelling in the listing, which a
      // case-sensitive file system needs.
      path = pack.folder + pack.name;
      // Later mounts reuse the handle and size. After a failed open the handle stays invalid, so
      // the next mount tries again.
      if (pack.handle == kInvalidFileHandle) {
        pack.handle = FileOpenForRead(OsPath(path).c_str());
        if (pack.handle != kInvalidFileHandle) pack.size = FileSizeOfHandle(pack.handle);
      }
      handle = pack.handle;
      size = pack.size;
      break;
    }
  }
  DiskAccess::GenericScheduler* scheduler = SchedulerOf(path);
  auto* keys = new PlainKeyTable;
  u32 configKey = NullKey;
  bool haveConfig = false;
  const ScheduledRead read{scheduler, handle};
  // An invalid handle or a size of all ones stops the test before anything is read.
  if (handle == kInvalidFileHandle || size == ~0ull ||
      !ReadPlainFileTable({&ReadTablePart, const_cast<ScheduledRead*>(&read)}, size, 0, *keys, true, &configKey,
                          &haveConfig)) {
    // A table that never got its slots is set up empty, so the record can be pushed and searched
    // like any other.
    if (keys->SlotCount() == 0) keys->Init(2, NullKey);
  }
  // The record takes over the key table, which UnmountTop deletes. A configuration key is passed
  // on only when the table held one.
  PushMount({-1, handle, scheduler, keys}, haveConfig ? &configKey : nullptr);
  return true;
}

bool ImplementationLinFSDA::UnmountTop() {
  Mount top;
  if (!PopMount(&top)) return false;
  // The handle stays open here: other records may share it, and m_Packs owns it until Close.
  delete top.keys;
  return true;
}

bool ImplementationLinFSDA::Locate(u32 key, DiskAccess::GenericScheduler** scheduler,
                                   DiskAccess::HeadPosition* position) {
  Mount mount;
  PlainEntry entry;
  if (!FindMount(key, &mount, &entry)) {
    *scheduler = nullptr;
    *position = {~0ull, ~0ull};
    return false;
  }
  *scheduler = mount.scheduler;
  *position = {DiskAccess::FileWordOfHandle(mount.handle), entry.offset};
  return true;
}

bool ImplementationLinFSDA::OpenFile(u32 key, DataStream** stream, u32 flags) {
  if (!stream) return false;
  *stream = nullptr;
  Mount mount;
  PlainEntry entry;
  if (!FindMount(key, &mount, &entry)) return false;
  DataStream* result;
  if (flags != 0) {
    result = new ScheduledFile(mount.scheduler, DiskAccess::FileWordOfHandle(mount.handle), entry.offset, entry.size);
    if (flags & BufferedFile::kBufferedFlag) result = new BufferedFile(result, flags);
  } else {
    u32 size = 0;
    // Asked only after FindMount succeeded, so a preloaded file is served only while a mounted
    // pack holds its key.
    void* block = TakePreloadedFile(key, &size);
    if (!block) {
      size = entry.size;
      // An empty file asks for one byte, so that a null block can only mean failure.
      block = mem::AllocatorAlloc(size ? size : 1, 16);
      if (block && !ReadThroughScheduler(mount.scheduler, mount.handle, entry.offset, block, size,
                                         kWholeFileDeadline)) {
        mem::AllocatorFree(block);
        block = nullptr;
      }
    }
    // After a failed allocation or read the block is null here, and AcceptStream settles the
    // result.
    result = new PreloadedFile(block, size);
  }
  return AcceptStream(result, stream);
}

}  // namespace big
