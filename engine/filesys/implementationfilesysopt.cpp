/*
 * Serves entries of the plain big files a configuration names, through handles kept per pack and
 * thread. Open publishes the object in ThePackRefs, then records each rule's path, gets a handle
 * for it and adds its file table to the one key table under the rule's position. OpenFile looks a
 * key up and either passes the pack number to an on-demand stream or loads the entry at once.
 * Close undoes all of this, and Open calls it first.
 */
#include "engine/filesys/implementationfilesysopt.h"

#include <new>

#include "engine/filesys/datafolder.h"
#include "engine/filesys/entryfiles.h"
#include "engine/filesys/devices/multibfconfigparser.h"

namespace big {

com::ClassRecord ImplementationFileSysOpt::s_ClassRecord = {"big::ImplementationFileSysOpt",
                                                            &ImplementationFileSysOpt::Create,
                                                            sizeof(ImplementationFileSysOpt), nullptr, nullptr, nullptr};
namespace {
com::ClassRecordLink s_ImplementationFileSysOptLink(ImplementationFileSysOpt::s_ClassRecord);
}  // namespace

com::Interface* ImplementationFileSysOpt::Create(void* memory) {
  if (memory) return new (memory) ImplementationFileSysOpt();
  void* own = ::operator new(sizeof(ImplementationFileSysOpt), std::nothrow);
  return own ? new (own) ImplementationFileSysOpt() : nullptr;
}

// Close passes Init the same arguments, which returns the table to this state.
ImplementationFileSysOpt::ImplementationFileSysOpt() { m_Keys.Init(kTableBits, kEmptyKey); }

ImplementationFileSysOpt::~ImplementationFileSysOpt() { Close(); }

bool ImplementationFileSysOpt::Open(const char* path, u32, u32) {
  if (!path) return false;
  Close();
  MultiBFConfigParser parser(path);
  if (!ParseConfiguration(path, parser)) return false;
  ThePackRefs = this;
  for (const MappingRule& rule : parser.Rules()) {
    if (rule.kind != MappingRule::kBigFile) return false;
    const u32 pack = static_cast<u32>(m_BigFiles.size());
    // Must come before GetPackHandle, which refuses numbers not below the list size: the first
    // rule has pack 0 and needs a size of 1.
    m_BigFiles.push_back(std::string(GetDataRootPrefix()) + rule.realPath);
    const FileHandle handle = GetPackHandle(pack);
    const u64 size = handle == kInvalidFileHandle ? ~0ull : FileSizeOfHandle(handle);
    u32 configKey = NullKey;
    bool accepted = false;
    // A missing handle was given size ~0 above, so one test covers both failures. Unlike in
    // BigFileSetReader, one unreadable file fails the whole Open.
    if (size == ~0ull || !ReadPlainFileTable(ReaderOfHandle(handle), size, pack, m_Keys, false, &configKey, &accepted)) {
      m_Handles.CloseEverywhere(pack);
      return false;
    }
    // Big files mapped elsewhere add keys but never supply the configuration key.
    if (rule.virtualPath == "/" && configKey != NullKey && m_ConfigKey == NullKey) m_ConfigKey = configKey;
  }
  return true;
}

void ImplementationFileSysOpt::Close() {
  // Withdraws only its own publication; a file system published since then stays.
  if (ThePackRefs == this) ThePackRefs = nullptr;
  m_Handles.CloseAll();
  m_BigFiles.clear();
  m_Keys.Init(kTableBits, kEmptyKey);
  m_ConfigKey = NullKey;
}

bool ImplementationFileSysOpt::Find(u32 key, PlainEntry* entry) const {
  return FindPlainEntry(m_Keys, key, entry);
}

bool ImplementationFileSysOpt::OpenFile(u32 key, DataStream** stream, u32 flags) {
  if (!stream) return false;
  *stream = nullptr;
  PlainEntry entry;
  if (!Find(key, &entry)) return false;
  DataStream* result;
  if (flags != 0)
    result = new PackHandleFile(entry.pack, entry.offset, entry.size);
  else
    result = new AlignedEntryFile(GetPackHandle(entry.pack), entry.offset, entry.size);
  return AcceptStream(result, stream);
}

u32 ImplementationFileSysOpt::GetFileSize(u32 key) {
  PlainEntry entry;
  return Find(key, &entry) ? entry.size : 0;
}

u32* ImplementationFileSysOpt::GetConfigKey(u32* key) {
  *key = m_ConfigKey;
  return key;
}

FileHandle ImplementationFileSysOpt::GetPackHandle(u32 pack) {
  // Keeps an unknown pack number from indexing past the list.
  if (pack >= m_BigFiles.size()) return kInvalidFileHandle;
  return m_Handles.Get(pack, m_BigFiles[pack].c_str());
}

}  // namespace big
