// The device of the host file system. It answers to the native roots, so every
// absolute path and every alias that expands to one ends up here. Native paths
// use '/' between folders.
#pragma once

#include "keel/core/singleton.h"
#include "keel/device/deviceinterface.h"
#include "keel/device/path.h"
#include "keel/string/keelbasicstring.h"

namespace Keel {

class MemInterface;

class DiskDevice : public Device {
  KEEL_DECLARE_SINGLETON(DiskDevice, "inc\\keel/device/diskdevice");

 public:
  // Null allocator: the default one. Null names: the native roots of the system information.
  DiskDevice(MemInterface* allocator, const char* driveNames);
  ~DiskDevice() override;

  bool GetAccessMode(const char* nativePath, u32 driveNameLength, u32& modes) override;
  u32 GetTypeId() override;
  bool GetAttributes(const Path& path, u32& modes) override;
  bool SetAttributes(const Path& path, u32 modes) override;
  bool Exists(const Path& path) override;
  bool IsDirectory(const Path& path) override;
  bool IsFile(const Path& path) override;
  bool CreateFile(const Path& path) override;
  bool CreateDirectory(const Path& path) override;
  s32 GetLastAccessTime(const Path& path) override;
  s32 GetCreationTime(const Path& path) override;
  s32 GetLastWriteTime(const Path& path) override;
  bool Touch(const Path& path) override;
  bool Delete(const Path& path) override;
  bool Copy(const Path& source, const Path& destination) override;
  bool Move(const Path& source, const Path& destination) override;
  PathIterator* OpenDirectory(const Path& path, const char* filter) override;
  void CloseDirectory(PathIterator* iterator) override;
  File* OpenFile(const char* nativePath, u32 driveNameLength, u32 mode) override;
  void CloseFile(File* file) override;

  MemInterface* GetAllocator() const { return m_pAllocator; }
  // '*' matches any run of characters, '?' any one; letters compare without case.
  static bool MatchFilter(const char* name, const char* pattern);

 private:
  bool CreateDirectoryText(const char* text);
  s32 GetTime(const Path& path, u32 which);
  bool DeleteTree(const String& folder);
  bool TransferTree(const String& source, const String& destination, bool move);
  bool NeedsExists(const Path& path);

  MemInterface* m_pAllocator;
};

// The directory listing of the disk device.
class DiskDevicePathIterator : public PathIterator {
 public:
  DiskDevicePathIterator(Path* listed, const char* filter);
  ~DiskDevicePathIterator() override;
  Path& GetPath() override { return *m_pCurrent; }
  void Next() override;
  bool IsValid() const override { return m_Valid; }
  virtual Path& GetCurrentPath() { return *m_pCurrent; }

 private:
  bool Advance();

  Path* m_pCurrent;
  bool m_Valid = false;
  String m_Directory;
  String m_Filter;
  void* m_Listing = nullptr;
};

}  // namespace Keel
