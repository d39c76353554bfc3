/*
 * Serves keys out of the plain big files a configuration names, reading through the drive
 * schedulers. Open turns each rule into a path and gives the list to BigFileSetReader, which opens
 * the files and fills one key table whose entries carry the file's position in the list. OpenFile
 * looks the key up there and makes either an on-demand stream or one that owns a block with the
 * whole entry. The table and the file list change only in Open and Close and are read without a
 * lock, so neither may overlap other calls.
 */
#include "engine/filesys/implementationfilesysda.h"

#include <new>

#include "engine/base/memory/allocator.h"
#include "engine/filesys/datafolder.h"
#include "engine/filesys/entryfiles.h"
#include "engine/filesys/implementationlinfsda.h"
#include "engine/filesys/devices/multibfconfigparser.h"
#include "engine/filesys/scheduledfile.h"

namespace big {

// ---- BigFileSetReader ----

BigFileSetReader::BigFileSetReader() { m_Keys.Init(kTableBits, NullKey); }

BigFileSetReader::~BigFileSetReader() { Close(); }

void BigFileSetReader::SetBigFiles(const std::vector<std::string>& paths) {
  Close();
  for (const std::string& path : paths) {
    DiskAccess::GenericScheduler* scheduler = m_Drives.GetDriveScheduler(path.c_str());
    if (!scheduler) scheduler = m_Drives.GetDefaultScheduler();
    m_BigFiles.push_back({path, kInvalidFileHandle, scheduler});
  }
  // Runs after the list is complete, so the reference to an element stays valid. A file that fails
  // keeps its place with no keys: if the second of three is missing, the third still has index 2.
  for (size_t i = 0; i < m_BigFiles.size(); ++i) {
    BigFile& file = m_BigFiles[i];
    file.handle = FileOpenForRead(file.path.c_str());
    if (file.handle == kInvalidFileHandle) continue;
    const u64 size = FileSizeOfHandle(file.handle);
    u32 configKey = NullKey;
    bool accepted = false;
    // The table read stands before the m_ConfigKey test on purpose: the other way round, files
    // after the one that supplied the configuration key would add no keys.
    if (size != ~0ull &&
        ReadPlainFileTable(ReaderOfHandle(file.handle), size, static_cast<u32>(i), m_Keys, false, &configKey,
                           &accepted) &&
        m_ConfigKey == NullKey)
      m_ConfigKey = configKey;
  }
}

void BigFileSetReader::Close() {
  for (BigFile& file : m_BigFiles)
    if (file.handle != kInvalidFileHandle) FileClose(file.handle);
  m_BigFiles.clear();
  // Leaves the table empty but initialised, so Find still works after Close and the next
  // SetBigFiles starts without old keys.
  m_Keys.Init(kTableBits, NullKey);
  m_ConfigKey = NullKey;
}

bool BigFileSetReader::Find(u32 key, PlainEntry* entry) const {
  // The bound matters to Locate, which indexes m_BigFiles by entry.pack without a check of its
  // own.
  return FindPlainEntry(m_Keys, key, entry) && entry->pack < m_BigFiles.size();
}

bool BigFileSetReader::Locate(u32 key, DiskAccess::GenericScheduler** scheduler, DiskAccess::HeadPosition* position) {
  PlainEntry entry;
  if (!Find(key, &entry)) return false;
  const BigFile& file = m_BigFiles[entry.pack];
  if (!file.scheduler || file.handle == kInvalidFileHandle) return false;
  *scheduler = file.scheduler;
  *position = {DiskAccess::FileWordOfHandle(file.handle), entry.offset};
  return true;
}

// ---- ImplementationFileSysDA ----

com::ClassRecord ImplementationFileSysDA::s_ClassRecord = {"big::ImplementationFileSysDA", &ImplementationFileSysDA::Create,
                                                           sizeof(ImplementationFileSysDA), nullptr, nullptr, nullptr};
namespace {
com::ClassRecordLink s_ImplementationFileSysDALink(ImplementationFileSysDA::s_ClassRecord);
}  // namespace

com::Interface* ImplementationFileSysDA::Create(void* memory) {
  if (memory) return new (memory) ImplementationFileSysDA();
  void* own = ::operator new(sizeof(ImplementationFileSysDA), std::nothrow);
  return own ? new (own) ImplementationFileSysDA() : nullptr;
}

ImplementationFileSysDA::~ImplementationFileSysDA() { Close(); }

bool ImplementationFileSysDA::Open(const char* path, u32, u32) {
  if (!path) return false;
  Close();
  MultiBFConfigParser parser(path);
  if (!ParseConfiguration(path, parser)) return false;
  std::vector<std::string> paths;
  for (const MappingRule& rule : parser.Rules()) {
    if (rule.kind != MappingRule::kBigFile) return false;
    paths.push_back(std::string(GetDataRootPrefix()) + rule.realPath);
  }
  // Files that do not open do not fail Open; their keys are simply unknown.
  m_Reader.SetBigFiles(paths);
  return true;
}

void ImplementationFileSysDA::Close() {
  m_Reader.Close();
  m_Name.clear();
  m_Folder.clear();
  m_Path.clear();
}

bool ImplementationFileSysDA::OpenFile(u32 key, DataStream** stream, u32 flags) {
  if (!stream) return false;
  *stream = nullptr;
  PlainEntry entry;
  if (!m_Reader.Find(key, &entry)) return false;
  DiskAccess::GenericScheduler* scheduler = nullptr;
  DiskAccess::HeadPosition position{};
  DataStream* result;
  if (flags != 0) {
    // Locate gives the scheduler, handle word and offset; the size comes from the entry found
    // above.
    if (!m_Reader.Locate(key, &scheduler, &position)) return false;
    result = new ScheduledFile(scheduler, static_cast<u32>(position.file), position.offset, entry.size);
  } else {
    u32 size = 0;
    // A preloaded copy brings its own size and spares the disk request.
    void* block = TakePreloadedFile(key, &size);
    if (!block) {
      if (!m_Reader.Locate(key, &scheduler, &position)) return false;
      size = entry.size;
      // An empty entry still allocates one byte, so a null block can only mean failure.
      block = mem::AllocatorAlloc(size ? size : 1, 16);
      if (block && !ReadThroughScheduler(scheduler, DiskAccess::HandleOfFileWord(static_cast<u32>(position.file)),
                                         position.offset, block, size, kWholeFileDeadline)) {
        // The block is still owned here, so it is freed by hand. The null then goes into a
        // PreloadedFile that reports caps 8, which AcceptStream deletes, so failure leaves by the
        // common return.
        mem::AllocatorFree(block);
        block = nullptr;
      }
    }
    // From here on the stream owns the block and frees it in its destructor.
    result = new PreloadedFile(block, size);
  }
  return AcceptStream(result, stream);
}

u32 ImplementationFileSysDA::GetFileSize(u32 key) {
  PlainEntry entry;
  // An unknown key is told apart from an empty entry, whose size is 0.
  return m_Reader.Find(key, &entry) ? entry.size : 0xFFFFFFFFu;
}

u32* ImplementationFileSysDA::GetConfigKey(u32* key) {
  *key = m_Reader.ConfigKey();
  return key;
}

}  // namespace big
