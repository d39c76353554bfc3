// The abstract device: carries out file operations for one kind of storage,
// chosen by the device manager through its drive names and its mode filter.
// Device adds the list of open files; PathIterator is a directory listing.
#pragma once

#include "keel/core/types.h"
#include "keel/device/file.h"
#include "keel/device/filemode.h"
#include "keel/device/listnode.h"
#include "keel/thread/spinlock.h"

namespace Keel {

class Path;
class CriticalSection;

// Called by a device as (user word, device, file or null, error number); 0 tells
// that the device works again after an error.
using DeviceErrorCallback = void (*)(void* userWord, class DeviceInterface* device, File* file, u32 errorNumber);

class PathIterator {
 public:
  virtual ~PathIterator() = default;
  // The current entry: the listed directory's path, a separator and the entry's name.
  virtual Path& GetPath() = 0;
  virtual void Next() = 0;
  virtual bool IsValid() const { return false; }
};

class DeviceInterface : public ListNode {
 public:
  DeviceInterface(const char* pDeviceName, const char* typeName, u32 modeFilter);
  virtual ~DeviceInterface();

  virtual bool GetAccessMode(const char* nativePath, u32 driveNameLength, u32& modes) = 0;
  virtual File* GetFile(u32 index) = 0;
  virtual u32 GetTypeId() = 0;
  virtual void NormalizeSeparators(char* nativePath);
  virtual bool GetAttributes(const Path& path, u32& modes);
  virtual bool SetAttributes(const Path& path, u32 modes);
  virtual bool Exists(const Path& path);
  virtual bool IsDirectory(const Path& path);
  virtual bool IsFile(const Path& path);
  virtual bool CreateFile(const Path& path);
  virtual bool CreateDirectory(const Path& path);
  virtual s32 GetLastAccessTime(const Path& path);
  virtual s32 GetCreationTime(const Path& path);
  virtual s32 GetLastWriteTime(const Path& path);
  virtual bool Touch(const Path& path);
  virtual bool Delete(const Path& path);
  virtual bool Copy(const Path& source, const Path& destination);
  virtual bool Move(const Path& source, const Path& destination);
  virtual PathIterator* OpenDirectory(const Path& path, const char* filter);
  virtual void CloseDirectory(PathIterator* iterator);
  virtual File* OpenFile(const char* nativePath, u32 driveNameLength, u32 mode) = 0;
  virtual void CloseFile(File* file) = 0;

  // A list of NUL-terminated names ended by an empty name; null clears the list.
  void SetDriveNames(const char* names);
  const char* GetDriveName(u32 index) const;
  u32 GetDriveNameCount() const { return m_DriveNameCount; }
  bool MatchDriveName(const char* path, u32* index) const;
  bool RemoveDriveName(const char* name);

  // Prefix comparison by the device's rule: '/' equals '\', letters fold unless
  // the device is case-sensitive.
  bool ComparePrefix(const char* path, const char* prefix, u32 length) const;

  void ReportSuccess(File* file);
  void ReportError(u32 errorNumber, File* file);

  void SetErrorCallback(DeviceErrorCallback callback, void* userWord) {
    m_ErrorCallback = callback;
    m_pErrorUser = userWord;
  }
  const char* GetTypeName() const { return m_TypeName; }
  const char* GetDeviceName() const { return m_pDeviceName; }
  u32 GetModeFilter() const { return m_ModeFilter; }
  bool IsCaseSensitive() const { return m_CaseSensitive; }
  char GetNativeSeparator() const { return m_NativeSeparator; }
  u32 GetLastError() const { return m_LastError; }
  CriticalSection* GetReadLock() const { return m_pReadLock; }
  void SetReadLock(CriticalSection* lock) { m_pReadLock = lock; }

 protected:
  // The type-number scheme: each device class takes the next number on first use.
  static u32 NextTypeId();

  void SetCaseSensitive(bool caseSensitive) { m_CaseSensitive = caseSensitive; }
  void SetNativeSeparator(char separator) { m_NativeSeparator = separator; }

 private:
  const char* m_TypeName;
  u32 m_ModeFilter;
  const char* m_pDeviceName;
  char m_DriveNames[KEEL_CFG_DEVICE_DRIVENAME_LENGTH];
  u32 m_DriveNameCount;
  DeviceErrorCallback m_ErrorCallback = nullptr;
  void* m_pErrorUser = nullptr;
  bool m_CaseSensitive = false;
  char m_NativeSeparator = 0;
  u32 m_LastError = 0;
  CriticalSection* m_pReadLock = nullptr;
};

// A device that keeps the list of its open files.
class Device : public DeviceInterface {
 public:
  Device(const char* pDeviceName, const char* typeName, u32 modeFilter)
      : DeviceInterface(pDeviceName, typeName, modeFilter) {}
  ~Device() override;

  File* GetFile(u32 index) override;

 protected:
  void LinkFile(File* file);
  void UnlinkFile(File* file);

 private:
  NodeList<File> m_FileList;
  SpinLock m_FileListLock;
};

}  // namespace Keel
