// The path-mapped file systems: files served from the locations a path-mapping configuration file
// names. big::ImplementationFileSys mounts the configuration as a MultiFileSys and reads every file
// through an open-file registry. Created by class name only; start-up creates none.
//
// Threads: Open and Close on one thread, before and after everything else; the other operations
// from any thread (the registry serialises them).
#pragma once

#include <memory>
#include <string>

#include "engine/base/big/interface.h"
#include "engine/base/com/classrecord.h"
#include "engine/filesys/disklocator.h"
#include "engine/filesys/openfileregistry.h"

class MultiBFConfigParser;
class RegistryDiskScheduler;

namespace big {

// What the path-mapped file systems share: the configuration's name, folder and path, and the
// answers of a service that mounts nothing at run time.
class PathMappedBase : public Interface {
 public:
  static constexpr u32 kVersion = 3;

  u32 GetInterfaceVersion() const override { return kVersion; }
  void GetName(char* dst, u32 size) override { CopyText(dst, size, m_Name.c_str()); }
  void GetRootPath(char* dst, u32 size) override { CopyText(dst, size, m_Folder.c_str()); }
  void GetDescription(char* dst, u32 size) override { CopyText(dst, size, m_Path.c_str()); }
  bool IsPathMapped() override { return true; }
  bool IsLinear() override { return false; }
  bool IsRunTimeData() override { return false; }
  bool HasFileExtension(u32, const char*) override { return false; }
  bool MountPack(u32, u32) override { return true; }
  bool UnmountTop() override { return true; }

  // The name (after the later of the last "/" and "\", cut at its last ".") and the folder (up to and
  // including that separator; "" without one) of a configuration path.
  static void SplitPath(const std::string& path, std::string* name, std::string* folder);

 protected:
  // Parses the configuration, logs its rules and takes its path, name, folder and "DriveName". False
  // when the configuration has errors.
  bool ParseConfiguration(const char* path, MultiBFConfigParser& parser);
  // Hands a new stream out when it opened (caps not 0, bit 8 clear); deletes it otherwise.
  static bool AcceptStream(DataStream* result, DataStream** stream);
  // "0x%08X not found" into dst.
  static void NotFoundText(u32 key, char* dst, u32 size);

  std::string m_Name;
  std::string m_Folder;
  std::string m_Path;
};

class ImplementationFileSys : public PathMappedBase {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  ImplementationFileSys();
  ~ImplementationFileSys() override;

  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }
  // Mounts the configuration at path (relative to the data root) as the registry's file system.
  bool Open(const char* path, u32, u32) override;
  void Close() override;
  // Flags 0: a MappedFile (loaded as read); other flags: a MappedStreamFile.
  bool OpenFile(u32 key, DataStream** stream, u32 flags) override;
  u32 GetFileSize(u32 key) override;
  char** GetFileName(u32 key, char** name) override;
  void GetFileInfoText(u32 key, char* dst, u32 size) override;
  u32* GetConfigKey(u32* key) override;

  // Finds every key's scheduler: the registry scheduler, with the key in the offset's high word.
  DiskLocator* GetDiskLocator() { return &m_Locator; }
  OpenFileRegistry& Registry() { return m_Registry; }

 private:
  class Locator : public DiskLocator {
   public:
    explicit Locator(OpenFileRegistry* registry);
    ~Locator() override;
    bool Locate(u32 key, DiskAccess::GenericScheduler** scheduler, DiskAccess::HeadPosition* position) override;

   private:
    std::unique_ptr<RegistryDiskScheduler> m_Scheduler;
  };

  OpenFileRegistry m_Registry;
  Locator m_Locator;
};

}  // namespace big
