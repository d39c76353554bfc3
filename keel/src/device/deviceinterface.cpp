/*
 * Gives devices their common base: the drive names they answer to, the last error with its
 * callback, and refusals for operations a device does not offer. Drive names lie one behind the
 * other in a fixed buffer, each with its own terminator, and m_DriveNameCount tells how many are
 * valid. Device adds a locked list of open files, which it detaches when it is destroyed first.
 */
#include "keel/device/deviceinterface.h"

#include <atomic>

#include "keel/core/assert.h"
#include "keel/core/error.h"
#include "keel/device/path.h"
#include "keel/string/str.h"

namespace Keel {

namespace {
constexpr const char* kDeviceInterfaceFile = "src\\device\\deviceinterface";
constexpr const char* kDeviceFile = "src\\device\\device";

// Sets the error and passes the failure value through, so that a refusal fits in one return
// statement whatever its type.
template <class R>
R Unsupported(R failure) {
  SetLastError(ERR_UNSUPPORTED);
  return failure;
}
}  // namespace

DeviceInterface::DeviceInterface(const char* pDeviceName, const char* typeName, u32 modeFilter)
    : m_TypeName(typeName), m_ModeFilter(modeFilter), m_pDeviceName(pDeviceName), m_DriveNames{}, m_DriveNameCount(0) {
  KEEL_ASSERT_TEXT(pDeviceName, "pDeviceName", "", kDeviceInterfaceFile);
  // Without a name the count stays 0 and the device matches no path.
  if (!pDeviceName) return;
  Str::Copy(m_DriveNames, pDeviceName, KEEL_CFG_DEVICE_DRIVENAME_LENGTH);
  m_DriveNameCount = 1;
}

DeviceInterface::~DeviceInterface() = default;

// Ids start at 1, and the atomic add keeps two threads from drawing the same one.
u32 DeviceInterface::NextTypeId() {
  static std::atomic<u32> s_Next{1};
  return s_Next.fetch_add(1);
}

// Takes a list of terminated names closed by an empty one. "C:", "D:" and the closing zero give a
// count of 2 and a size of 6, as the closing zero is not counted. Null clears the list.
void DeviceInterface::SetDriveNames(const char* names) {
  if (!names) {
    for (char& c : m_DriveNames) c = 0;
    m_DriveNameCount = 0;
    return;
  }
  u32 count = 0;
  const char* index = names;
  while (*index) {
    const u32 length = Str::Length(index);
    const char last = index[length - 1];
    // Names are compared as prefixes of paths, so the separator at the end marks where a name
    // stops: "data" would also match "database/x".
    KEEL_ASSERT_TEXT(last == ':' || last == '/' || last == '\\',
                     "(*pIndex == ':') || (*pIndex == '/') || (*pIndex == '\\\\')", "", kDeviceInterfaceFile);
    index += length + 1;
    ++count;
  }
  const uptr size = static_cast<uptr>(index - names);
  if (size > KEEL_CFG_DEVICE_DRIVENAME_LENGTH) {
    AssertFailed("KEEL_DIFF_PTR(pIndex, pNames) <= KEEL_CFG_DEVICE_DRIVENAME_LENGTH", "", kDeviceInterfaceFile, __LINE__);
    return;  // the list does not fit: the names stay as they were
  }
  // The source is read only up to size; the rest of the buffer is cleared so that no part of an
  // older list remains.
  for (u32 i = 0; i < KEEL_CFG_DEVICE_DRIVENAME_LENGTH; ++i) m_DriveNames[i] = i < size ? names[i] : 0;
  m_DriveNameCount = count;
}

// The pointer leads into the device's own buffer, so SetDriveNames and RemoveDriveName can change
// the text behind it.
const char* DeviceInterface::GetDriveName(u32 index) const {
  if (index >= m_DriveNameCount) return nullptr;
  const char* name = m_DriveNames;
  while (index--) name += Str::Length(name) + 1;
  return name;
}

bool DeviceInterface::ComparePrefix(const char* path, const char* prefix, u32 length) const {
  return (m_CaseSensitive ? Str::ComparePath(path, prefix, length) : Str::ComparePathNoCase(path, prefix, length)) == 0;
}

// The first name in list order that begins the path wins, even if a later one is longer. The index
// is optional.
bool DeviceInterface::MatchDriveName(const char* path, u32* index) const {
  const char* name = m_DriveNames;
  for (u32 i = 0; i < m_DriveNameCount; ++i) {
    const u32 length = Str::Length(name);
    if (ComparePrefix(path, name, length)) {
      if (index) *index = i;
      return true;
    }
    name += length + 1;
  }
  return false;
}

bool DeviceInterface::RemoveDriveName(const char* name) {
  const u32 nameLength = Str::Length(name);
  char* entry = m_DriveNames;
  u32 i = 0;
  for (; i < m_DriveNameCount; ++i) {
    if (ComparePrefix(entry, name, nameLength)) break;
    entry += Str::Length(entry) + 1;
  }
  if (i == m_DriveNameCount) {
    SetLastError(ERR_NOT_FOUND);
    return false;
  }
  // A device keeps at least one name, so its last one is refused with ERR_CONFLICT.
  if (m_DriveNameCount < 2) {
    SetLastError(ERR_CONFLICT);
    return false;
  }
  char* const end = m_DriveNames + KEEL_CFG_DEVICE_DRIVENAME_LENGTH - 1;
  // Closes the gap by moving the later names forward and filling up with zeros. With "A:", "B:"
  // and "C:", removing "B:" moves "C:" from offset 6 to offset 3. The last byte of the buffer is
  // not touched.
  const char* behind = entry + Str::Length(entry) + 1;
  while (entry < end) *entry++ = behind < end ? *behind++ : 0;
  --m_DriveNameCount;
  return true;
}

// The callback hears of a success only when it follows an error, with number 0; ReportError calls
// it each time.
void DeviceInterface::ReportSuccess(File* file) {
  if (m_LastError != 0) {
    m_LastError = 0;
    SetLastError(ERR_OK);
    if (m_ErrorCallback) m_ErrorCallback(m_pErrorUser, this, file, 0);
  } else {
    SetLastError(ERR_OK);
  }
}

void DeviceInterface::ReportError(u32 errorNumber, File* file) {
  m_LastError = errorNumber;
  SetLastError(errorNumber);
  if (m_ErrorCallback) m_ErrorCallback(m_pErrorUser, this, file, errorNumber);
}

void DeviceInterface::NormalizeSeparators(char* nativePath) {
  // A native separator of 0 means that the device takes both kinds, and the text stays as it is.
  if (m_NativeSeparator == 0 || !nativePath) return;
  const char other = m_NativeSeparator == '/' ? '\\' : '/';
  for (char* c = nativePath; *c; ++c)
    if (*c == other) *c = m_NativeSeparator;
}

// These defaults set ERR_UNSUPPORTED and return the failure value of their type. For times that is
// -1, as 0 can be a valid time.
bool DeviceInterface::GetAttributes(const Path&, u32&) { return Unsupported(false); }
bool DeviceInterface::SetAttributes(const Path&, u32) { return Unsupported(false); }
bool DeviceInterface::Exists(const Path&) { return Unsupported(false); }
bool DeviceInterface::IsDirectory(const Path&) { return Unsupported(false); }
bool DeviceInterface::IsFile(const Path&) { return Unsupported(false); }
bool DeviceInterface::CreateFile(const Path&) { return Unsupported(false); }
bool DeviceInterface::CreateDirectory(const Path&) { return Unsupported(false); }
s32 DeviceInterface::GetLastAccessTime(const Path&) { return Unsupported(-1); }
s32 DeviceInterface::GetCreationTime(const Path&) { return Unsupported(-1); }
s32 DeviceInterface::GetLastWriteTime(const Path&) { return Unsupported(-1); }
bool DeviceInterface::Touch(const Path&) { return Unsupported(false); }
bool DeviceInterface::Delete(const Path&) { return Unsupported(false); }
bool DeviceInterface::Copy(const Path&, const Path&) { return Unsupported(false); }
bool DeviceInterface::Move(const Path&, const Path&) { return Unsupported(false); }
PathIterator* DeviceInterface::OpenDirectory(const Path&, const char*) {
  return Unsupported(static_cast<PathIterator*>(nullptr));
}
// The default OpenDirectory hands out no iterator, so there is nothing to release.
void DeviceInterface::CloseDirectory(PathIterator*) {}

// ---- Device

Device::~Device() {
  if (!m_FileList.Empty()) {
    AssertFailed("m_FileList.Empty()", "[Keel::DeviceInterface] Device deleted while file(s) are still opened",
                 kDeviceFile, __LINE__);
    // The files outlive their device: they are detached so that nothing reaches it through them.
    ScopedLock<SpinLock> guard(m_FileListLock);
    // Takes the head each time, so the loop does not step on from a file that has just left the
    // list.
    while (File* file = m_FileList.Head()) {
      m_FileList.Remove(file);
      file->DetachDevice();
    }
  }
  KEEL_ASSERT_TEXT(!IsLinked(), "!IsLinked()", "", kDeviceFile);
}

// The lock covers the lookup only; the caller has to know that the file stays open while it uses
// the pointer.
File* Device::GetFile(u32 index) {
  ScopedLock<SpinLock> guard(m_FileListLock);
  return m_FileList.At(index);
}

void Device::LinkFile(File* file) {
  ScopedLock<SpinLock> guard(m_FileListLock);
  m_FileList.PushBack(file);
}

void Device::UnlinkFile(File* file) {
  ScopedLock<SpinLock> guard(m_FileListLock);
  m_FileList.Remove(file);
}

}  // namespace Keel
