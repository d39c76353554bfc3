// big::ImplementationFileSysOpt: a path-mapping configuration whose rules all name plain big files
// (".bf"), indexed in one key table and read through one handle per big file and thread, as the
// linear file system reads its packs. Created by class name only.
//
// Threads: Open and Close on one thread, before and after everything else; the other operations
// from any thread.
#pragma once

#include <string>
#include <vector>

#include "engine/filesys/implementationfilesys.h"
#include "engine/filesys/packhandlefile.h"
#include "engine/filesys/plainpacks.h"

namespace big {

class ImplementationFileSysOpt : public PathMappedBase, public PackRefInterface {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);
  static constexpr u32 kTableBits = 14;
  static constexpr u32 kEmptyKey = 0xFFFFFFFFu;

  ImplementationFileSysOpt();
  ~ImplementationFileSysOpt() override;

  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }
  // Every rule must name a big file whose file table reads; the first big file on "/" with a
  // configuration key gives it. Publishes the pack references in big::ThePackRefs.
  bool Open(const char* path, u32, u32) override;
  void Close() override;
  // Flags 0: the whole entry (AlignedEntryFile); other flags: read on demand (PackHandleFile).
  bool OpenFile(u32 key, DataStream** stream, u32 flags) override;
  u32 GetFileSize(u32 key) override;
  u32* GetConfigKey(u32* key) override;

  // The calling thread's handle of a big file (by its rule position).
  FileHandle GetPackHandle(u32 pack) override;
  void AddPackRef(u32) override {}
  void ReleasePackRef(u32) override {}

 private:
  bool Find(u32 key, PlainEntry* entry) const;

  PlainKeyTable m_Keys;
  std::vector<std::string> m_BigFiles;
  PackHandleSet m_Handles;
  u32 m_ConfigKey = NullKey;
};

}  // namespace big
