/*
 * Turns path texts into a device and a text in that device's form, then passes file and folder
 * operations on to the device. Aliases are expanded first, then a drive name is matched, and a
 * relative text gets a second try as an absolute one. A Path keeps its result with a stamp of the
 * change count, which registering and unregistering raise, so older results are worked out again.
 * m_Lock guards the device list, the alias list and the current directory. Copies and moves within
 * one device are left to it, and those between two devices go through streams.
 */
#include "keel/device/devicemanager.h"

#include <cstring>
#include <new>

#include "core/initializer_steps.h"
#include "dbghelp/posix/debughelpfiles.h"
#include "keel/core/assert.h"
#include "keel/core/error.h"
#include "keel/string/str.h"

namespace Keel {

KEEL_DEFINE_SINGLETON(DeviceManager);

namespace {

constexpr const char* kDeviceManagerFile = "src\\device\\devicemanager";
// One more than the longest name, for the terminator.
constexpr u32 kPathBuffer = KEEL_CFG_FILENAME_MAXLENGTH + 1;
// Alias targets may name other aliases; a chain this deep is taken as a loop.
constexpr u32 kMaxAliasDepth = 16;
constexpr u32 kCopyBufferSize = 4096;

u32 BitCount(u32 v) {
  u32 n = 0;
  // v & (v - 1) drops the lowest set bit, so the loop runs once for each set bit: 1011, 1010,
  // 1000, 0 gives 3.
  for (; v; v &= v - 1) ++n;
  return n;
}

bool IsManagerSeparator(char c) { return c == '/' || c == '\\'; }

// True when the folder named by inner is the folder outer or lies below it. Both are
// native texts of one device; "." and ".." segments are taken into account.
bool LiesWithin(const char* inner, const char* outer) {
  // Each text as its list of segments, with "." dropped and ".." taking one back.
  auto segments = [](const char* text, const char** starts, u32* lengths, u32 capacity) -> s32 {
    // For "/a/./b/../c" the list ends up as "a", "c". The starts point into the text itself, so
    // nothing is copied.
    s32 count = 0;
    for (const char* c = text; *c;) {
      while (IsManagerSeparator(*c)) ++c;
      const char* start = c;
      while (*c && !IsManagerSeparator(*c)) ++c;
      const u32 length = static_cast<u32>(c - start);
      // The length is 0 when separators ran up to the end of the text.
      if (length == 0 || (length == 1 && start[0] == '.')) continue;
      if (length == 2 && start[0] == '.' && start[1] == '.') {
        // A ".." with nothing before it is dropped, so the text cannot climb above its root.
        if (count > 0) --count;
        continue;
      }
      // Minus one tells the caller that the text has too many segments, which it answers with
      // false.
      if (static_cast<u32>(count) == capacity) return -1;
      starts[count] = start;
      lengths[count++] = length;
    }
    return count;
  };
  // Each segment but the last takes at least one character and a separator, so half the buffer
  // length is enough for a text that fits the path buffer.
  constexpr u32 kMaxSegments = kPathBuffer / 2 + 1;
  const char* innerStarts[kMaxSegments];
  const char* outerStarts[kMaxSegments];
  u32 innerLengths[kMaxSegments];
  u32 outerLengths[kMaxSegments];
  const s32 innerCount = segments(inner, innerStarts, innerLengths, kMaxSegments);
  const s32 outerCount = segments(outer, outerStarts, outerLengths, kMaxSegments);
  if (innerCount < 0 || outerCount < 0 || innerCount < outerCount) return false;
  // Whole segments are compared, so "/a/b" lies within "/a" but "/ab" does not. Equal lists count
  // as within, which covers a folder and itself.
  for (s32 i = 0; i < outerCount; ++i)
    if (innerLengths[i] != outerLengths[i] || Str::Compare(innerStarts[i], outerStarts[i], outerLengths[i]) != 0)
      return false;
  return true;
}

bool CheckMode(u32 mode) {
  // One bit of FULL is enough.
  if (mode & FULL) return true;
  AssertFailed("Mode & FULL", "", kDeviceManagerFile, __LINE__);
  return false;
}

}  // namespace

DeviceManager::DeviceManager() {
  // Declares the events as one unbroken range, so a new event has to lie between these two to be
  // declared here.
  for (u32 e = DeviceAdded; e <= DeviceError; ++e) DeclareEvent(e);
  // The current directory starts as the executable's folder.
  char exe[kPathBuffer];
  if (Platform::GetExecutablePath(exe, sizeof(exe))) {
    u32 cut = 0;
    // Keeps the position of the last separator: "/opt/game/run" becomes "/opt/game". Without any
    // separator the cut is at 0 and the directory stays empty, and ResolvePath then has no base to
    // join to.
    for (u32 i = 0; exe[i]; ++i)
      if (IsManagerSeparator(exe[i])) cut = i;
    exe[cut] = 0;
    Str::Copy(m_CurrentDirectory, exe, sizeof(m_CurrentDirectory));
  }
}

DeviceManager::~DeviceManager() = default;

// ---- Tables

void DeviceManager::OnDeviceError(void* user, DeviceInterface* device, File* file, u32 errorNumber) {
  if (errorNumber > ERR_UNKNOWN) AssertFailed("ErrorNo < Error::nb_err_max", "", kDeviceManagerFile, __LINE__);
  // The record lives on the stack, so a listener may use its address only until Notify returns.
  DeviceErrorInfo info{device, file, errorNumber};
  static_cast<DeviceManager*>(user)->Notify(DeviceError, reinterpret_cast<uptr>(&info));
}

// Two devices may share a drive name when their mode filters differ; only an equal filter is a
// conflict. A plain registration is then refused, while a replacing one takes the name from the
// older device. That fails if it is the older device's last name.
bool DeviceManager::RegisterDeviceImpl(DeviceInterface* device, bool replacing) {
  if (!device) return false;
  if (device->IsLinked()) {
    AssertFailed("!IsLinked(NewNode, LISTNB)", "", kDeviceManagerFile, __LINE__);
    return false;
  }
  const u32 filter = device->GetModeFilter();
  for (u32 i = 0; i < device->GetDriveNameCount(); ++i) {
    const char* name = device->GetDriveName(i);
    DeviceInterface* found = FindDeviceByName(name, filter, nullptr, nullptr);
    // The search may have set this flag as a side effect; clearing it keeps it out of the error
    // choice of a later lookup.
    m_ModeMismatch = false;
    if (!found || found->GetModeFilter() != filter) continue;
    if (!replacing) {
      SetLastError(ERR_CONFLICT);
      return false;
    }
    if (!found->RemoveDriveName(name)) return false;
  }
  {
    // The block ends the lock before Notify, so listeners of DeviceAdded run without it.
    ScopedLock<SpinLock> guard(m_Lock);
    m_Devices.PushBack(device);
  }
  device->SetErrorCallback(&DeviceManager::OnDeviceError, this);
  Notify(DeviceAdded, reinterpret_cast<uptr>(device));
  // Paths stamped with the older count are resolved again, as the new device may now be the better
  // match.
  IncrementChangeCount();
  return true;
}

bool DeviceManager::RegisterDevice(DeviceInterface* device) { return RegisterDeviceImpl(device, false); }
bool DeviceManager::RegisterDeviceReplacing(DeviceInterface* device) { return RegisterDeviceImpl(device, true); }

void DeviceManager::UnregisterDevice(DeviceInterface* device) {
  // The guard lasts to the end of the method, so listeners of this event run under the lock,
  // unlike those of DeviceAdded.
  ScopedLock<SpinLock> guard(m_Lock);
  m_Devices.Remove(device);
  Notify(DeviceRemoved, reinterpret_cast<uptr>(device));
  IncrementChangeCount();
}

bool DeviceManager::RegisterAlias(DeviceAlias* alias) {
  if (!alias) return false;
  if (alias->IsLinked()) {
    AssertFailed("!IsLinked(NewNode, LISTNB)", "", kDeviceManagerFile, __LINE__);
    return false;
  }
  // With mode 0 any device that has a filter bit is passed over, so only one with an empty filter
  // can conflict with the alias name.
  DeviceInterface* found = FindDeviceByName(alias->GetName(), 0, nullptr, nullptr);
  m_ModeMismatch = false;
  if (found) {
    SetLastError(ERR_CONFLICT);
    return false;
  }
  {
    ScopedLock<SpinLock> guard(m_Lock);
    m_Aliases.PushBack(alias);
  }
  Notify(AliasAdded, reinterpret_cast<uptr>(alias));
  IncrementChangeCount();
  return true;
}

void DeviceManager::UnregisterAlias(DeviceAlias* alias) {
  ScopedLock<SpinLock> guard(m_Lock);
  m_Aliases.Remove(alias);
  Notify(AliasRemoved, reinterpret_cast<uptr>(alias));
  IncrementChangeCount();
}

DeviceInterface* DeviceManager::GetDevice(u32 index) {
  ScopedLock<SpinLock> guard(m_Lock);
  return m_Devices.At(index);
}

DeviceAlias* DeviceManager::GetAlias(u32 index) {
  ScopedLock<SpinLock> guard(m_Lock);
  return m_Aliases.At(index);
}

// Adds one without a lock. When another thread gets in first, the failed exchange reloads current
// and next is worked out again. The mask wraps 0x7FFFFFFF to 0, so the result has its top bit
// clear.
u32 DeviceManager::IncrementChangeCount() {
  u32 current = m_ChangeCount.load(std::memory_order_relaxed);
  u32 next;
  do {
    next = (current + 1) & 0x7FFFFFFFu;
  } while (!m_ChangeCount.compare_exchange_weak(current, next, std::memory_order_relaxed));
  return next;
}

// ---- Resolution

bool DeviceManager::ExpandAliases(const char* path, char* out, u32 capacity) {
  return ExpandAliases(path, out, capacity, 0);
}

// Replaces an alias name at the start of the path by its target, which is expanded first in the
// same way. With "data:/" standing for "D:/Game/", "data:/a.txt" becomes "D:/Game/a.txt". The
// first registered alias that matches wins, and upper and lower case count as equal.
bool DeviceManager::ExpandAliases(const char* path, char* out, u32 capacity, u32 depth) {
  if (!path) {
    AssertFailed("pPath", "", kDeviceManagerFile, __LINE__);
    return false;
  }
  if (!out) {
    AssertFailed("pNewPath", "", kDeviceManagerFile, __LINE__);
    return false;
  }
  if (capacity == 0) return false;
  const DeviceAlias* match = nullptr;
  u32 nameLength = 0;
  {
    ScopedLock<SpinLock> guard(m_Lock);
    for (const DeviceAlias* a = m_Aliases.Head(); a; a = NodeList<DeviceAlias>::Next(a)) {
      const char* name = a->GetName();
      const u32 length = Str::Length(name);
      if (length == 0) {
        AssertFailed("Str::StringLength(m_pAlias) != 0", "", kDeviceManagerFile, __LINE__);
        continue;
      }
      u32 k = 0;
      while (k < length && path[k] && Str::LowerChar(path[k]) == Str::LowerChar(name[k])) ++k;
      // True only when the whole name was matched; a path shorter than the name stops at its own
      // terminator.
      if (k == length) {
        match = a;
        nameLength = length;
        break;
      }
    }
  }
  const u32 pathLength = Str::Length(path);
  if (!match || depth >= kMaxAliasDepth) {
    // No alias (or a chain that leads back to itself): the text stays as it is.
    if (pathLength >= capacity) return false;
    Str::Copy(out, path, capacity);
    return true;
  }
  // Each level of the recursion has its own buffer of this size, so kMaxAliasDepth also bounds the
  // stack that a chain can use.
  char target[kPathBuffer];
  if (!ExpandAliases(match->GetTarget(), target, sizeof(target), depth + 1)) return false;
  const u32 targetLength = Str::Length(target);
  // A result that does not fit is refused rather than cut: a cut path names another file.
  if (targetLength + (pathLength - nameLength) >= capacity) return false;
  Str::Copy(out, target, capacity);
  Str::Concat(out, path + nameLength, capacity);
  return true;
}

DeviceInterface* DeviceManager::FindDeviceByName(const char* path, u32 mode, u32* driveNameLength,
                                                 const char** driveName) {
  // Picks, among the devices whose drive name begins the path, the one whose filter has the most
  // bits in common with the mode. A filter with a bit outside the mode rules its device out, while
  // an empty filter fits any mode but loses to a closer one. On a tie the earlier registration
  // wins.
  const u32 wanted = BitCount(mode);
  DeviceInterface* best = nullptr;
  u32 bestBits = 0;
  const char* bestName = nullptr;
  ScopedLock<SpinLock> guard(m_Lock);
  for (DeviceInterface* d = m_Devices.Head(); d; d = NodeList<DeviceInterface>::Next(d)) {
    u32 index = 0;
    if (!d->MatchDriveName(path, &index)) continue;
    const u32 filter = d->GetModeFilter();
    if (filter & ~mode) {
      // Lets a caller that gets null tell a device of the wrong mode from no device at all. The
      // flag can also be set when another device is found, so it means something only after a
      // failure.
      m_ModeMismatch = true;
      continue;
    }
    const u32 bits = BitCount(filter);
    if (!best || bits > bestBits) {
      best = d;
      bestBits = bits;
      bestName = d->GetDriveName(index);
      // The filter holds no bit outside the mode, so an equal count means an equal filter and
      // nothing better can follow.
      if (bits == wanted) break;
    }
  }
  if (best) {
    // The outputs are written only on success; on null the caller's values stay as they were.
    if (driveNameLength) *driveNameLength = Str::Length(bestName);
    if (driveName) *driveName = bestName;
  }
  return best;
}

DeviceInterface* DeviceManager::ResolvePath(const char* path, char* out, u32 capacity, u32* driveNameLength,
                                            u32 mode, const char** driveName) {
  if (!path) {
    AssertFailed("pPath", "", kDeviceManagerFile, __LINE__);
    return nullptr;
  }
  if (!out) {
    AssertFailed("pNewPath", "", kDeviceManagerFile, __LINE__);
    return nullptr;
  }
  if (!ExpandAliases(path, out, capacity)) return nullptr;
  // The first try takes the expanded text as it stands; what follows is only for relative texts.
  if (DeviceInterface* device = FindDeviceByName(out, mode, driveNameLength, driveName)) return device;

  // Relative or not: a drive is a ':' before the first separator, or a ':' and no separator.
  const char* text = out;
  const char* colon = Str::FindChar(text, ':');
  const char* separator = nullptr;
  for (const char* c = text; *c; ++c)
    if (IsManagerSeparator(*c)) {
      separator = c;
      break;
    }
  // "data:/x" has a drive, while in "./a:b" the colon comes after the separator and is part of a
  // name. A drive that matched no device is not helped by a base folder, so the search ends there.
  const bool hasDrive = colon && (!separator || colon < separator);
  if (hasDrive) return nullptr;
  // "a/b" and "../a" are relative; "/a" is not, and neither is "a/b:c", because of its colon.
  const bool relative = text[0] == '.' || (!colon && !IsManagerSeparator(text[0]));
  if (!relative) return nullptr;

  // A buffer of its own is needed, as text points into out and the second expansion writes there.
  char absolute[kPathBuffer];
  bool made = false;
  if (!m_Resolver.IsEmpty()) {
    made = m_Resolver(text, absolute, KEEL_CFG_FILENAME_MAXLENGTH);
    // The resolver is given one byte less than the buffer holds, and this ends the text even if
    // the resolver filled all of it.
    absolute[KEEL_CFG_FILENAME_MAXLENGTH] = 0;
  }
  char base[kPathBuffer];
  {
    // The directory is copied under the lock, so another thread cannot change it while the path is
    // being joined.
    ScopedLock<SpinLock> guard(m_Lock);
    Str::Copy(base, m_CurrentDirectory, sizeof(base));
  }
  // The current directory is used only when the resolver is absent or declines.
  if (!made && base[0]) {
    const String joined = Path::AbsoluteText(text, base);
    if (joined.Length() > KEEL_CFG_FILENAME_MAXLENGTH) return nullptr;
    Str::Copy(absolute, joined.CStr(), sizeof(absolute));
    made = true;
  }
  if (!made) return nullptr;
  const u32 limit = capacity < KEEL_CFG_FILENAME_MAXLENGTH ? capacity : KEEL_CFG_FILENAME_MAXLENGTH;
  // An unchanged text would only repeat the search that has just failed.
  if (Str::Compare(absolute, text, limit) == 0) return nullptr;
  // The current directory is stored as it was given and may begin with an alias, so the joined
  // text is expanded once more.
  if (!ExpandAliases(absolute, out, capacity)) return nullptr;
  return FindDeviceByName(out, mode, driveNameLength, driveName);
}

DeviceInterface* DeviceManager::FindDevice(const char* path, u32 mode, const char** driveName) {
  char native[kPathBuffer];
  u32 length = 0;
  return ResolvePath(path, native, sizeof(native), &length, mode, driveName);
}

bool DeviceManager::Resolve(Path& path) {
  // A zero inside the text would end it early and name another file.
  if (std::memchr(path.m_Text.CStr(), 0, path.m_Text.Length())) {
    SetLastError(ERR_BAD_PARAMETER);
    return false;
  }
  // An equal stamp means that no device or alias has come or gone since the path was resolved, so
  // the stored result still holds.
  if (path.m_Stamp == GetChangeCount()) return true;
  // An empty text names nothing; joined to the current directory it would name that folder.
  if (path.m_Text.IsEmpty() || path.m_Text.Length() > KEEL_CFG_FILENAME_MAXLENGTH - 1) {
    SetLastError(ERR_BAD_PARAMETER);
    return false;
  }
  char text[kPathBuffer];
  char native[kPathBuffer];
  Str::Copy(text, path.m_Text.CStr(), sizeof(text));
  // Read before the search: if a device or alias is registered meanwhile, the stored stamp is
  // already old and the next call resolves again.
  const u32 stamp = GetChangeCount();
  m_ModeMismatch = false;
  u32 driveLength = 0;
  DeviceInterface* device = ResolvePath(text, native, sizeof(native), &driveLength, FULL, nullptr);
  if (!device) {
    SetLastError(m_ModeMismatch ? ERR_UNSUPPORTED : ERR_DEVICE_NOT_FOUND);
    m_ModeMismatch = false;
    return false;
  }
  path.m_DriveNameLength = driveLength;
  // Separators are swapped one for one, so the drive name length found above still fits the text.
  device->NormalizeSeparators(native);
  path.m_pDevice = device;
  path.SetResolvedPath(native);
  path.m_Stamp = stamp;
  return true;
}

// ---- Files

File* DeviceManager::OpenFile(const char* path, u32 mode) {
  if (!path) {
    AssertFailed("pPath", "", kDeviceManagerFile, __LINE__);
    return nullptr;
  }
  // Tested before the search, as a mode without any FULL bit opens nothing.
  if (!CheckMode(mode)) return nullptr;
  char native[kPathBuffer];
  u32 driveLength = 0;
  m_ModeMismatch = false;
  DeviceInterface* device = ResolvePath(path, native, sizeof(native), &driveLength, mode, nullptr);
  if (!device) {
    SetLastError(m_ModeMismatch ? ERR_UNSUPPORTED : ERR_DEVICE_NOT_FOUND);
    m_ModeMismatch = false;
    return nullptr;
  }
  device->NormalizeSeparators(native);
  // The device gets the length of the drive name along with the text, so it can tell the prefix
  // from the rest.
  File* file = device->OpenFile(native, driveLength, mode);
  if (file) Notify(FileOpened, reinterpret_cast<uptr>(file));
  return file;
}

File* DeviceManager::OpenFile(Path& path, u32 mode) {
  if (!Resolve(path)) return nullptr;
  DeviceInterface* device = path.m_pDevice;
  if (device->Exists(path) && device->IsDirectory(path)) return nullptr;
  // Resolve searched with FULL; this searches again with the caller's mode, which may lead to a
  // different device.
  return OpenFile(path.GetResolvedPath(), mode);
}

bool DeviceManager::CloseFile(File* file) {
  if (!file || !file->GetDevice()) return false;
  // Listeners are told before the close, while the file can still be used.
  Notify(FileClosing, reinterpret_cast<uptr>(file));
  file->GetDevice()->CloseFile(file);
  return true;
}

// mode works both ways: on entry it helps to choose the device, on return it holds the access
// mode, or 0 when no device was found.
bool DeviceManager::GetAccessMode(const char* path, u32& mode) {
  char native[kPathBuffer];
  u32 driveLength = 0;
  DeviceInterface* device = ResolvePath(path, native, sizeof(native), &driveLength, mode, nullptr);
  m_ModeMismatch = false;
  if (!device) {
    SetLastError(ERR_DEVICE_NOT_FOUND);
    mode = 0;
    return false;
  }
  device->NormalizeSeparators(native);
  return device->GetAccessMode(native, driveLength, mode);
}

// The string forms build a Path (which resolves) and do what the Path forms do.
#define KEEL_STRING_FORM(call) \
  Path p{String(path)};        \
  return call

// The macro makes a named Path, since the Path forms take a reference they can update, and it
// contains the return itself. It therefore has to be the last thing in a body.
bool DeviceManager::Exists(const char* path) { KEEL_STRING_FORM(Exists(p)); }
bool DeviceManager::Exists(Path& path) { return Resolve(path) && path.m_pDevice->Exists(path); }
bool DeviceManager::IsDirectory(const char* path) { KEEL_STRING_FORM(IsDirectory(p)); }
bool DeviceManager::IsDirectory(Path& path) { return Resolve(path) && path.m_pDevice->IsDirectory(path); }
bool DeviceManager::IsFile(const char* path) { KEEL_STRING_FORM(IsFile(p)); }
bool DeviceManager::IsFile(Path& path) { return Resolve(path) && path.m_pDevice->IsFile(path); }
bool DeviceManager::GetAttributes(const char* path, u32& mode) { KEEL_STRING_FORM(GetAttributes(p, mode)); }
bool DeviceManager::GetAttributes(Path& path, u32& mode) {
  return Resolve(path) && path.m_pDevice->GetAttributes(path, mode);
}
bool DeviceManager::SetAttributes(const char* path, u32 mode) { KEEL_STRING_FORM(SetAttributes(p, mode)); }
bool DeviceManager::SetAttributes(Path& path, u32 mode) {
  return Resolve(path) && path.m_pDevice->SetAttributes(path, mode);
}
bool DeviceManager::CreateFile(const char* path) { KEEL_STRING_FORM(CreateFile(p)); }
bool DeviceManager::CreateFile(Path& path) {
  if (!Resolve(path)) return false;
  // An existing entry is refused here, so a create call does not reach the device for a name
  // already in use.
  if (path.m_pDevice->Exists(path)) {
    SetLastError(ERR_ALREADY_EXIST);
    return false;
  }
  return path.m_pDevice->CreateFile(path);
}
bool DeviceManager::CreateDirectory(const char* path) { KEEL_STRING_FORM(CreateDirectory(p)); }
bool DeviceManager::CreateDirectory(Path& path) {
  if (!Resolve(path)) return false;
  if (path.m_pDevice->Exists(path)) {
    SetLastError(ERR_ALREADY_EXIST);
    return false;
  }
  return path.m_pDevice->CreateDirectory(path);
}
s32 DeviceManager::GetLastAccessTime(const char* path) { KEEL_STRING_FORM(GetLastAccessTime(p)); }
s32 DeviceManager::GetLastAccessTime(Path& path) {
  // A path that cannot be resolved gives -1, the same value as a device that does not offer the
  // time.
  return Resolve(path) ? path.m_pDevice->GetLastAccessTime(path) : -1;
}
s32 DeviceManager::GetCreationTime(const char* path) { KEEL_STRING_FORM(GetCreationTime(p)); }
s32 DeviceManager::GetCreationTime(Path& path) { return Resolve(path) ? path.m_pDevice->GetCreationTime(path) : -1; }
s32 DeviceManager::GetLastWriteTime(const char* path) { KEEL_STRING_FORM(GetLastWriteTime(p)); }
s32 DeviceManager::GetLastWriteTime(Path& path) {
  return Resolve(path) ? path.m_pDevice->GetLastWriteTime(path) : -1;
}
bool DeviceManager::Touch(const char* path) { KEEL_STRING_FORM(Touch(p)); }
bool DeviceManager::Touch(Path& path) {
  if (!Resolve(path)) return false;
  DeviceInterface* device = path.m_pDevice;
  // A missing file is created instead of touched; a folder is refused.
  if (!device->Exists(path)) return device->CreateFile(path);
  if (device->IsDirectory(path)) return false;
  return device->Touch(path);
}
bool DeviceManager::Delete(const char* path) { KEEL_STRING_FORM(Delete(p)); }
bool DeviceManager::Delete(Path& path) { return Resolve(path) && path.m_pDevice->Delete(path); }
PathIterator* DeviceManager::OpenDirectory(const char* path, const char* filter) {
  KEEL_STRING_FORM(OpenDirectory(p, filter));
}
PathIterator* DeviceManager::OpenDirectory(Path& path, const char* filter) {
  if (!Resolve(path)) return nullptr;
  if (!path.m_pDevice->IsDirectory(path)) {
    SetLastError(ERR_BAD_PARAMETER);
    return nullptr;
  }
  return path.m_pDevice->OpenDirectory(path, filter);
}
bool DeviceManager::CopyFromPath(const char* path, File* destination) { KEEL_STRING_FORM(CopyFromPath(p, destination)); }
bool DeviceManager::CopyToPath(File* source, const char* path) { KEEL_STRING_FORM(CopyToPath(source, p)); }

#undef KEEL_STRING_FORM

void DeviceManager::CloseDirectory(PathIterator* iterator) {
  if (!iterator) return;
  Path& current = iterator->GetPath();
  // The iterator has to go back to a device to be released. If its path no longer resolves, for
  // instance after a device or alias was removed, the device stored in the path is used.
  DeviceInterface* device = Resolve(current) ? current.m_pDevice : current.GetDevice();
  if (device) device->CloseDirectory(iterator);
}

// ---- Copying data

bool DeviceManager::CopyFileData(File* source, File* destination) {
  if (!source || !destination) return false;
  u8 buffer[kCopyBufferSize];
  // Moves the data in blocks: with full reads, 10000 bytes go as 4096, 4096 and 1808. A short
  // write ends the copy with false.
  while (!source->IsEof()) {
    u32 read = 0;
    const bool ok = source->Read(buffer, sizeof(buffer), &read);
    // Bytes that arrived are written before the result of the read is judged, so a last partial
    // block is not lost.
    if (read > 0) {
      u32 written = 0;
      if (!destination->Write(buffer, read, &written) || written != read) return false;
    }
    // A read that fails before the end ends the copy instead of looping on it.
    if (!ok || read == 0) return source->IsEof();
  }
  return true;
}

bool DeviceManager::CopyFromPath(Path& path, File* destination) {
  if (!destination || !Resolve(path) || (path.m_pDevice->Exists(path) && path.m_pDevice->IsDirectory(path)))
    return false;
  File* source = OpenFile(path.GetResolvedPath(), READ);
  if (!source) return false;
  CopyFileData(source, destination);
  CloseFile(source);
  return true;
}

bool DeviceManager::CopyToPath(File* source, Path& path) {
  if (!source || !Resolve(path) || (path.m_pDevice->Exists(path) && path.m_pDevice->IsDirectory(path)))
    return false;
  File* destination = OpenFile(path.GetResolvedPath(), WRITE | CREATE);
  if (!destination) return false;
  CopyFileData(source, destination);
  CloseFile(destination);
  return true;
}

bool DeviceManager::CopyByStreams(const char* source, const char* destination) {
  File* in = OpenFile(source, READ);
  if (!in) return false;
  File* out = OpenFile(destination, WRITE | CREATE);
  if (!out) {
    CloseFile(in);
    return false;
  }
  CopyFileData(in, out);
  CloseFile(in);
  CloseFile(out);
  return true;
}

// ---- Copy and move

bool DeviceManager::Copy(const char* source, const char* destination) {
  // Named paths are needed because the Path form resolves both in place.
  Path s{String(source)};
  Path d{String(destination)};
  return Copy(s, d);
}
bool DeviceManager::Copy(Path& source, Path& destination) { return CopyOrMove(source, destination, Transfer::Copy); }

bool DeviceManager::Move(const char* source, const char* destination) {
  Path s{String(source)};
  Path d{String(destination)};
  return Move(s, d);
}
bool DeviceManager::Move(Path& source, Path& destination) { return CopyOrMove(source, destination, Transfer::Move); }

// Appends the last part of the source to the destination. "D:/a/b.txt" with "E:/out" appends
// "/b.txt"; with "E:/out/" the separator is already there and only "b.txt" is appended.
bool DeviceManager::AppendLastComponent(const Path& source, Path& destination) {
  const char* s = source.GetResolvedPath();
  const u32 length = Str::Length(s);
  const char native = source.GetDevice() ? source.GetDevice()->GetNativeSeparator() : 0;
  s32 part = -1;
  // A device with its own separator has it searched twice, which changes nothing. Otherwise '/' is
  // tried over the whole text first, and '\' only if there is none.
  const char wanted[2] = {native ? native : '/', native ? native : '\\'};
  for (char w : wanted) {
    for (s32 i = static_cast<s32>(length) - 1; i >= 0 && part < 0; --i)
      if (s[i] == w) part = i;
    if (part >= 0) break;
  }
  if (part < 0) {
    AssertFailed("partPos", "", kDeviceManagerFile, __LINE__);
    return false;
  }
  const char* d = destination.GetResolvedPath();
  const u32 dLength = Str::Length(d);
  const char* tail = s + part;
  if (dLength > 0 && d[dLength - 1] == *tail) ++tail;
  destination.Append(tail);
  return true;
}

bool DeviceManager::CopyOrMove(Path& source, Path& destination, Transfer transfer) {
  // Both paths are resolved first, as the device pointers below are valid only after that.
  if (!Resolve(source) || !Resolve(destination)) return false;
  DeviceInterface* sd = source.m_pDevice;
  DeviceInterface* dd = destination.m_pDevice;
  if (!sd->Exists(source)) {
    SetLastError(ERR_NOT_FOUND);
    return false;
  }
  const bool sourceIsDirectory = sd->IsDirectory(source);
  // A folder copied or moved into itself or one of its own subfolders would copy
  // what it has just made, again and again.
  if (sourceIsDirectory && sd == dd && LiesWithin(destination.GetResolvedPath(), source.GetResolvedPath())) {
    SetLastError(ERR_BAD_PARAMETER);
    return false;
  }
  const bool destinationExists = dd->Exists(destination);
  if (sourceIsDirectory) {
    // The target folder has to be there before its contents; an existing one is used as it is, and
    // a file of that name is refused.
    if (!destinationExists) {
      if (!dd->CreateDirectory(destination)) return false;
    } else if (!dd->IsDirectory(destination)) {
      SetLastError(ERR_BAD_PARAMETER);
      return false;
    }
  } else if (destinationExists) {
    if (dd->IsDirectory(destination)) {
      // A file sent to a folder goes into it under its own name. The work is done on a copy, so
      // the caller's destination stays as it was, and the new call checks again whether that name
      // is taken.
      Path inside(destination);
      if (!AppendLastComponent(source, inside) || !Resolve(inside)) return false;
      return CopyOrMove(source, inside, transfer);
    }
    // Replacing a file: the new content goes beside it first, so a failed copy keeps it.
    return TransferFile(source, destination, transfer);
  }
  // One device can do the work by itself; between two devices a move becomes a copy followed by a
  // delete of the source.
  if (sd == dd) return transfer == Transfer::Copy ? sd->Copy(source, destination) : sd->Move(source, destination);
  if (!CrossDeviceCopy(source, destination)) return false;
  return transfer == Transfer::Copy || sd->Delete(source);
}

// Replaces an existing file in three steps: the new content goes to a free name beside it, the old
// file is deleted, and the new one is moved into its place. For "a.txt" the first name tried is
// "a.txt.~tmp0".
bool DeviceManager::TransferFile(Path& source, Path& destination, Transfer transfer) {
  DeviceInterface* dd = destination.m_pDevice;
  Path temporary;
  for (u32 n = 0;; ++n) {
    // Numbers 0 to 99 are tried, so the suffix has at most 7 characters and fits its buffer.
    if (n == 100) {
      SetLastError(ERR_ALREADY_EXIST);
      return false;
    }
    char suffix[16];
    Str::Copy(suffix, ".~tmp", sizeof(suffix));
    char number[12];
    Str::Concat(suffix, Str::U32ToString(n, number, sizeof(number), 10), sizeof(suffix));
    String text(destination.CStr(), destination.GetText().Length());
    text.Append(suffix);
    if (!temporary.Set(text)) return false;
    // The last step is a move inside one device, so the temporary name has to belong to the same
    // device as the destination.
    if (temporary.m_pDevice != dd) return false;
    if (!dd->Exists(temporary)) break;
  }
  // The source is a file and the temporary name is free, so this call goes straight to the
  // transfer and does not come back here.
  if (!CopyOrMove(source, temporary, transfer)) {
    // Removes what a failed transfer may have left; the old destination has not been touched yet.
    if (dd->Exists(temporary)) dd->Delete(temporary);
    return false;
  }
  if (!dd->Delete(destination)) {
    // The old file stays; the new content goes back where it came from.
    if (transfer == Transfer::Copy)
      dd->Delete(temporary);
    else
      CopyOrMove(temporary, source, Transfer::Move);
    return false;
  }
  return dd->Move(temporary, destination);
}

bool DeviceManager::CrossDeviceCopy(Path& source, Path& destination) {
  DeviceInterface* sd = source.m_pDevice;
  DeviceInterface* dd = destination.m_pDevice;
  // A folder is walked entry by entry, while a file goes through two streams.
  if (sd->IsDirectory(source)) {
    if (!dd->Exists(destination) && !dd->CreateDirectory(destination)) return false;
    PathIterator* it = sd->OpenDirectory(source, nullptr);
    if (!it) return false;
    for (; it->IsValid(); it->Next()) {
      Path entry(it->GetPath());
      // Starts from the destination again for each entry, as Append changes the path.
      Path target(destination);
      target.Append(entry.GetFileName().CStr());
      // Going through CopyOrMove gives subfolders the same treatment by recursion. Entries are
      // copied even during a move, as the caller deletes the source folder as a whole afterwards.
      if (Resolve(entry) && Resolve(target)) CopyOrMove(entry, target, Transfer::Copy);
    }
    sd->CloseDirectory(it);
    return true;
  }
  // The devices open and close these files directly, so no FileOpened or FileClosing event is
  // sent, unlike in CopyByStreams.
  File* in = sd->OpenFile(source.GetResolvedPath(), source.GetDriveNameLength(), READ);
  if (!in) return false;
  File* out = dd->OpenFile(destination.GetResolvedPath(), destination.GetDriveNameLength(), WRITE | CREATE);
  if (!out) {
    sd->CloseFile(in);
    return false;
  }
  // The result is kept until both files are closed, each by the device that opened it.
  const bool copied = CopyFileData(in, out);
  sd->CloseFile(in);
  dd->CloseFile(out);
  return copied;
}

// ---- Current directory

bool DeviceManager::SetCurrentDirectory(const char* path) {
  if (!path || Str::Length(path) > KEEL_CFG_FILENAME_MAXLENGTH - 1) {
    SetLastError(ERR_BAD_PARAMETER);
    return false;
  }
  // Comes before the lock, as Exists resolves the path and takes m_Lock itself.
  if (!Exists(path)) {
    SetLastError(ERR_PATH_NOT_FOUND);
    return false;
  }
  ScopedLock<SpinLock> guard(m_Lock);
  // Stored as given, with any alias still in it, so a later change of the alias also moves the
  // current directory.
  Str::Copy(m_CurrentDirectory, path, sizeof(m_CurrentDirectory));
  return true;
}

bool DeviceManager::SetCurrentDirectory(const Path& path) {
  char text[kPathBuffer];
  if (!path.CopyTo(text, sizeof(text))) {
    SetLastError(ERR_BAD_PARAMETER);
    return false;
  }
  return SetCurrentDirectory(text);
}

bool DeviceManager::GetCurrentDirectory(char* buffer, u32 capacity) const {
  ScopedLock<SpinLock> guard(m_Lock);
  // The buffer must hold the text and its terminator; a smaller one is refused rather than given a
  // cut path. Test and copy share one lock, so the length cannot change in between.
  if (!buffer || capacity < Str::Length(m_CurrentDirectory) + 1) {
    SetLastError(ERR_BAD_PARAMETER);
    return false;
  }
  Str::Copy(buffer, m_CurrentDirectory, capacity);
  return true;
}

bool DeviceManager::GetCurrentDirectory(Path& path) const {
  char text[kPathBuffer];
  {
    // The text is copied out and the lock released before Set, as resolving a path takes m_Lock
    // again.
    ScopedLock<SpinLock> guard(m_Lock);
    Str::Copy(text, m_CurrentDirectory, sizeof(text));
  }
  path.Set(String(text));
  return true;
}

namespace {
alignas(DeviceManager) unsigned char g_ManagerBuffer[sizeof(DeviceManager)];
}

namespace Steps {

// The address comes from the new expression, so the manager is built before it is published,
// unlike the debug help objects.
void StartDeviceManager() { KEEL_PUBLISH(DeviceManager, new (g_ManagerBuffer) DeviceManager()); }

void StopDeviceManager() {
  DeviceManager* manager = DeviceManager::s_Instance;
  // Retired before the destructor runs, with the pointer saved above, so code that tests whether
  // the manager is live no longer turns to it while it is being destroyed.
  KEEL_RETIRE(DeviceManager);
  if (manager) manager->~DeviceManager();
}

}  // namespace Steps

}  // namespace Keel
