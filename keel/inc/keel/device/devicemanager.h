// The core library's single entry point to storage: expands aliases, chooses
// the device that serves a path, makes relative paths absolute, and offers the
// file and directory operations, each with a path string and with a Path.
#pragma once

#include <atomic>

#include "keel/core/basenotifier.h"
#include "keel/core/singleton.h"
#include "keel/core/types.h"
#include "keel/device/devicealias.h"
#include "keel/device/deviceinterface.h"
#include "keel/device/file.h"
#include "keel/device/filemode.h"
#include "keel/device/listnode.h"
#include "keel/device/path.h"
#include "keel/thread/spinlock.h"

namespace Keel {

// Routes path operations to the registered devices, which are kept with the aliases in two linked
// lists. A Path carries its resolution (device, native text, drive-name length) from call to call,
// stamped with the change count, while a call with a path string has no such object to keep it in.
// Devices and aliases are borrowed: the lists link them but never delete them. What OpenFile and
// OpenDirectory return goes back through CloseFile and CloseDirectory.
class DeviceManager : public BaseNotifierFixed<7, 4> {
  KEEL_DECLARE_SINGLETON(DeviceManager, "inc\\keel/device/devicemanager");

 public:
  enum EventId : u32 {
    DeviceAdded = 0,
    DeviceRemoved = 1,
    AliasAdded = 2,
    AliasRemoved = 3,
    FileOpened = 4,
    FileClosing = 5,
    DeviceError = 6,
  };
  // The data of a DeviceError event.
  struct DeviceErrorInfo {
    DeviceInterface* device;
    File* file;
    u32 errorNumber;
  };
  // (relative path, output buffer, capacity) -> true when an absolute path was written.
  using PathResolver = Delegate<bool(const char*, char*, u32)>;

  DeviceManager();
  ~DeviceManager();
  // Each linked node stores the address of the list that owns it, so the nodes reached through a
  // copied list would fail its Contains test.
  DeviceManager(const DeviceManager&) = delete;
  DeviceManager& operator=(const DeviceManager&) = delete;

  File* OpenFile(const char* path, u32 mode);
  // The Path is not const because resolving writes the device, the native text and the stamp into
  // it. For the same reason a temporary cannot be passed.
  File* OpenFile(Path& path, u32 mode);
  bool CloseFile(File* file);
  bool GetAccessMode(const char* path, u32& mode);

  bool Exists(const char* path);
  bool Exists(Path& path);
  bool IsDirectory(const char* path);
  bool IsDirectory(Path& path);
  bool IsFile(const char* path);
  bool IsFile(Path& path);
  bool GetAttributes(const char* path, u32& mode);
  bool GetAttributes(Path& path, u32& mode);
  bool SetAttributes(const char* path, u32 mode);
  bool SetAttributes(Path& path, u32 mode);
  bool CreateFile(const char* path);
  bool CreateFile(Path& path);
  bool CreateDirectory(const char* path);
  bool CreateDirectory(Path& path);
  s32 GetLastAccessTime(const char* path);
  s32 GetLastAccessTime(Path& path);
  s32 GetCreationTime(const char* path);
  s32 GetCreationTime(Path& path);
  s32 GetLastWriteTime(const char* path);
  s32 GetLastWriteTime(Path& path);
  bool Touch(const char* path);
  bool Touch(Path& path);
  bool Delete(const char* path);
  bool Delete(Path& path);
  bool Copy(const char* source, const char* destination);
  bool Copy(Path& source, Path& destination);
  bool Move(const char* source, const char* destination);
  bool Move(Path& source, Path& destination);
  // The disk device's iterator hands out a reference to its own Path, so copy that Path if it must
  // outlast CloseDirectory.
  PathIterator* OpenDirectory(const char* path, const char* filter);
  PathIterator* OpenDirectory(Path& path, const char* filter);
  void CloseDirectory(PathIterator* iterator);

  bool CopyFileData(File* source, File* destination);
  bool CopyFromPath(const char* path, File* destination);
  bool CopyFromPath(Path& path, File* destination);
  bool CopyToPath(File* source, const char* path);
  bool CopyToPath(File* source, Path& path);
  bool CopyByStreams(const char* source, const char* destination);

  bool SetCurrentDirectory(const char* path);
  bool SetCurrentDirectory(const Path& path);
  bool GetCurrentDirectory(char* buffer, u32 capacity) const;
  bool GetCurrentDirectory(Path& path) const;

  bool RegisterDevice(DeviceInterface* device);
  bool RegisterDeviceReplacing(DeviceInterface* device);
  void UnregisterDevice(DeviceInterface* device);
  bool RegisterAlias(DeviceAlias* alias);
  void UnregisterAlias(DeviceAlias* alias);
  DeviceInterface* GetDevice(u32 index);
  DeviceAlias* GetAlias(u32 index);

  DeviceInterface* FindDevice(const char* path, u32 mode, const char** driveName);
  // The serving device or null; the buffer receives the native path.
  DeviceInterface* ResolvePath(const char* path, char* out, u32 capacity, u32* driveNameLength, u32 mode,
                               const char** driveName);
  bool Resolve(Path& path);
  // Assigns without taking m_Lock or raising the change count, so install the resolver before
  // other threads resolve paths; a Path resolved earlier keeps its stamp.
  void SetPathResolver(const PathResolver& resolver) { m_Resolver = resolver; }
  u32 IncrementChangeCount();
  // Relaxed order covers the number alone: seeing a new count does not prove that another thread's
  // other writes are visible yet.
  u32 GetChangeCount() const { return m_ChangeCount.load(std::memory_order_relaxed); }

  // Writes the path with its aliases expanded; false when it does not fit.
  bool ExpandAliases(const char* path, char* out, u32 capacity);

 private:
  enum class Transfer { Copy, Move };
  bool ExpandAliases(const char* path, char* out, u32 capacity, u32 depth);
  DeviceInterface* FindDeviceByName(const char* path, u32 mode, u32* driveNameLength, const char** driveName);
  bool RegisterDeviceImpl(DeviceInterface* device, bool replacing);
  bool CopyOrMove(Path& source, Path& destination, Transfer transfer);
  bool TransferFile(Path& source, Path& destination, Transfer transfer);
  bool CrossDeviceCopy(Path& source, Path& destination);
  bool AppendLastComponent(const Path& source, Path& destination);
  // Static, so it has no manager of its own; the object it works for has to arrive through user.
  static void OnDeviceError(void* user, DeviceInterface* device, File* file, u32 errorNumber);

  // A node has one pair of links, so a device can be in one list at a time. Unregister it before
  // destroying it, or its neighbours keep pointing at it.
  NodeList<DeviceInterface> m_Devices;
  NodeList<DeviceAlias> m_Aliases;
  mutable SpinLock m_Lock;
  std::atomic<bool> m_ModeMismatch{false};
  std::atomic<u32> m_ChangeCount{0};
  PathResolver m_Resolver;
  // Holds 255 characters and the terminator, 256 in all; the zero fill makes it an empty string at
  // first.
  char m_CurrentDirectory[KEEL_CFG_FILENAME_MAXLENGTH + 1] = {};
};

}  // namespace Keel
