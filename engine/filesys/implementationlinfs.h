// The file systems over plain packs (".lin.bf" big files beside "data.inf"): big::ImplementationLinFS
// reads them through one operating-system handle per pack and thread; big::ImplementationLinFSDA
// (implementationlinfsda.h) through the disk request scheduler. Every mount pushes one set holding
// one pack (or none) and the key table read from its file table; keys are looked up from the newest
// set down. The configuration key is the header key of the file table read last.
//
// Threads: Open and Close on one thread, before and after everything else; the other operations
// from any thread. Locks: mount stack, then pack list, then the handle list.
#pragma once

#include <string>
#include <vector>

#include "engine/base/big/interface.h"
#include "engine/base/com/classrecord.h"
#include "engine/filesys/datafolder.h"
#include "engine/filesys/packhandlefile.h"
#include "engine/filesys/plainpacks.h"
#include "keel/thread/criticalsection.h"
#include "keel/thread/spinlock.h"

namespace DiskAccess {
class GenericScheduler;
}

namespace big {

// What the plain-pack file systems share: the data folder, its texts, the configuration key and the
// mount stack.
class PlainLinearBase : public Interface {
 public:
  static constexpr u32 kVersion = 3;
  static constexpr const char* kPackSuffix = ".lin.bf";

  PlainLinearBase();
  ~PlainLinearBase() override;
  PlainLinearBase(const PlainLinearBase&) = delete;
  PlainLinearBase& operator=(const PlainLinearBase&) = delete;

  u32 GetInterfaceVersion() const override { return kVersion; }
  void GetName(char* dst, u32 size) override;
  void GetRootPath(char* dst, u32 size) override;
  // "LinFS in directory " and the root folder.
  void GetDescription(char* dst, u32 size) override;
  u32* GetConfigKey(u32* key) override;
  // The entry's size, 0 for a key in no mount.
  u32 GetFileSize(u32 key) override;
  bool IsRunTimeData() override { return false; }
  bool IsLinear() override { return true; }

  bool IsCompressed() const { return m_Info.compressed; }
  bool IsCached() const { return m_Info.cached; }
  u32 GetMountCount();
  // Keys of the newest mount (0 when it has none).
  u32 GetTopKeyCount();

 protected:
  struct Mount {
    s32 pack;          // -1: no pack
    FileHandle handle;  // the disk-access file system's shared handle
    DiskAccess::GenericScheduler* scheduler;
    PlainKeyTable* keys;
  };
  // Pushes a mount whose table is filled; with a configuration key read, that key becomes current.
  void PushMount(const Mount& mount, const u32* configKey);
  // Takes the newest mount off the stack; false when there is none.
  bool PopMount(Mount* mount);
  // The newest mount holding the key and its entry; false for the null key and unknown keys.
  bool FindMount(u32 key, Mount* mount, PlainEntry* entry);
  // Hands a new stream out when it opened; deletes it otherwise (*stream stays null).
  static bool AcceptStream(DataStream* result, DataStream** stream);

  // Sets the root, lists the folder's packs into names and reads "data.inf". False when no pack was
  // found or "data.inf" could not be read.
  bool OpenFolder(const char* folder, std::vector<std::string>& names);

  DataInf m_Info;
  std::string m_Root;
  // Guards the mount stack and the configuration key.
  Keel::CriticalSection m_MountLock;
  u32 m_ConfigKey = NullKey;
  std::vector<Mount> m_Mounts;
};

class ImplementationLinFS : public PlainLinearBase, public PackRefInterface {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  ImplementationLinFS();
  ~ImplementationLinFS() override;

  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }
  // Lists the packs, reads "data.inf", mounts Gen, Video and SndStream (each must mount) and Mip0
  // (optional). Publishes the pack references in big::ThePackRefs.
  bool Open(const char* folder, u32, u32) override;
  // Unmounts every set, then closes every thread's handles.
  void Close() override;
  // Flags 0: the whole entry read at once (AlignedEntryFile); other flags: read on demand through the
  // calling thread's handle (PackHandleFile), buffered when flag bit 1 is set (buffer size: the other
  // bits, or 0x8000). False with a null stream for an unknown key or a stream that did not open.
  bool OpenFile(u32 key, DataStream** stream, u32 flags) override;
  // Kind_Key.lin.bf, else its parts _0, _1, ... up to the first missing one, one set each; a name not
  // found still pushes an empty set. True when the plain pack or part 0 mounted.
  bool MountPack(u32 key, u32 kind) override;
  bool UnmountTop() override;

  // The calling thread's handle of the pack, opened on first use.
  FileHandle GetPackHandle(u32 pack) override;
  void AddPackRef(u32 pack) override;
  // The last reference closes the pack's handle in every thread.
  void ReleasePackRef(u32 pack) override;

  s32 GetPackRefCount(u32 pack);

 private:
  struct Pack {
    std::string path;  // root and file name, "\" separators
    s32 refCount = 0;
  };
  bool MountPackFile(const std::string& fileName);

  std::vector<Pack> m_Packs;
  Keel::CriticalSection m_PackListLock;
  PackHandleSet m_Handles;
};

}  // namespace big
