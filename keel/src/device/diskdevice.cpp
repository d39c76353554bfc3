/*
 * Serves files and folders of the local file system through the engine's device interface and
 * leaves the system calls to DiskOs. Path operations take the resolved text, usually check that it
 * exists, and turn a failure into a recorded error plus false, null or -1. OpenFile hands out a
 * DiskFile linked to this device, which must come back through CloseFile; OpenDirectory and
 * CloseDirectory pair up the same way for iterators. StartDiskDevice builds the single device and
 * its three root aliases in static storage, and the DeviceManager must already exist by then
 * because the device registers itself there.
 */
#include "keel/device/diskdevice.h"

#include <new>

#include "core/initializer_steps.h"
#include "dbghelp/posix/debughelpfiles.h"
#include "device/posix/diskos.h"
#include "keel/core/assert.h"
#include "keel/core/config.h"
#include "keel/core/error.h"
#include "keel/core/system.h"
#include "keel/device/devicealias.h"
#include "keel/device/devicemanager.h"
#include "keel/core/memalloc.h"
#include "keel/string/str.h"
#include "keel/thread/criticalsection.h"

namespace Keel {

KEEL_DEFINE_SINGLETON(DiskDevice);

namespace {

constexpr const char* kDiskDeviceFile = "src\\device\\ms\\diskdevice";
constexpr const char* kIteratorFile = "src\\device\\ms\\diskdevicepathiterator";
// One more than the longest configured name, which leaves room for the terminating zero.
constexpr u32 kNameBuffer = KEEL_CFG_FILENAME_MAXLENGTH + 1;
constexpr const char kPipePrefix[] = "\\\\.\\pipe\\";

bool IsDiskSeparator(char c) { return c == '/' || c == '\\'; }

// An open file of the disk device over a file descriptor.
class DiskFile : public File {
 public:
  DiskFile(DiskDevice* device, int handle, u32 mode) : File(device, mode), m_handle(handle) {}
  ~DiskFile() override { DiskOs::Close(m_handle); }

  // Fails when nothing was read, even if the system call itself succeeded; File::Read then tells
  // the end of the file from a real error by the last error number.
  bool RawRead(void* buffer, u32 size, u32& count) override {
    count = 0;
    KEEL_ASSERT_TEXT(buffer, "pBuffer", "", kDiskDeviceFile);
    KEEL_ASSERT_TEXT(size, "BufferSize", "", kDiskDeviceFile);
    KEEL_ASSERT_TEXT(GetFileMode() & READ, "GetFileMode() & READ", "", kDiskDeviceFile);
    if (!buffer || !size || !(GetFileMode() & READ)) return false;
    // The device may have no read lock, hence the null checks. The lock is left before the error
    // is reported, so ReportError runs outside it.
    CriticalSection* lock = Dev()->GetReadLock();
    if (lock) lock->Enter();
    u32 error = 0;
    const bool ok = DiskOs::Read(m_handle, buffer, size, count, error);
    if (lock) lock->Leave();
    if (!ok) Dev()->ReportError(error, this);
    // Advances by the bytes really transferred, also after a failed read, so that the mirror stays
    // level with the descriptor.
    m_filePos += count;
    return ok && count > 0;
  }

  bool RawWrite(const void* buffer, u32 size, u32& count) override {
    count = 0;
    KEEL_ASSERT_TEXT(buffer, "pBuffer", "", kDiskDeviceFile);
    KEEL_ASSERT_TEXT(size, "BufferSize", "", kDiskDeviceFile);
    KEEL_ASSERT_TEXT(GetFileMode() & WRITE, "GetFileMode() & WRITE", "", kDiskDeviceFile);
    if (!buffer || !size || !(GetFileMode() & WRITE)) return false;
    u32 error = 0;
    const bool ok = DiskOs::Write(m_handle, buffer, size, count, error);
    if (!ok) Dev()->ReportError(error, this);
    m_filePos += count;
    return ok;
  }

  // Counts from the system's position, not the mirror. With a size of 100, position 40 gives 60
  // and position 120 gives 0; without the comparison the unsigned subtraction would wrap to a huge
  // number.
  bool RawAvailable(u64& available) override {
    available = 0;
    KEEL_ASSERT_TEXT(GetFileMode() & READ, "GetFileMode() & READ", "", kDiskDeviceFile);
    u64 position = 0, size = 0;
    if (!DiskOs::Tell(m_handle, position) || !DiskOs::GetSize(m_handle, size)) return false;
    available = size > position ? size - position : 0;
    return true;
  }

  bool RawSeek(u64 position) override {
    // APPEND is accepted besides RANDOM because OpenFile calls this directly to place a file
    // opened for appending, while File::Seek lets only RANDOM files through.
    KEEL_ASSERT_TEXT(GetFileMode() & (RANDOM | APPEND), "GetFileMode() & (RANDOM | APPEND)", "", kDiskDeviceFile);
    // Skipping the system call is right only as long as m_filePos matches the descriptor's real
    // position.
    if (position == m_filePos) return true;
    u64 result = 0;
    if (!DiskOs::Seek(m_handle, position, result)) {
      Dev()->ReportError(ERR_OUT_OF_RANGE, this);
      return false;
    }
    // Takes the position the system reports, which need not be the number asked for; the append
    // request in OpenFile depends on this.
    m_filePos = result;
    return true;
  }

  // Returns the system's answer and uses the call to check the mirror against it.
  bool RawTell(u64& position) override {
    KEEL_ASSERT_TEXT(GetFileMode() & RANDOM, "GetFileMode() & RANDOM", "", kDiskDeviceFile);
    u64 system = 0;
    DiskOs::Tell(m_handle, system);
    KEEL_ASSERT_TEXT(m_filePos == system, "m_filePos == RetPos", "", kDiskDeviceFile);
    position = system;
    return true;
  }

  // A result of 0 stands for an empty file as well as for a failed query.
  u64 RawGetSize() override {
    u64 size = 0;
    return DiskOs::GetSize(m_handle, size) ? size : 0;
  }

  bool RawSetSize(u64 size) override {
    const u64 current = RawGetSize();
    if (size == current) return true;
    // Either assertion passes when any one of its bits is set; growing a file additionally accepts
    // APPEND.
    if (size < current)
      KEEL_ASSERT_TEXT(GetFileMode() & (RANDOM | WRITE), "GetFileMode() & (RANDOM | WRITE)", "", kDiskDeviceFile);
    else
      KEEL_ASSERT_TEXT(GetFileMode() & (RANDOM | WRITE | APPEND), "GetFileMode() & (RANDOM | WRITE | APPEND)", "",
                       kDiskDeviceFile);
    // The position does not move, so the mirror keeps matching the system's.
    if (!DiskOs::SetSize(m_handle, size)) {
      Dev()->ReportError(ERR_OUT_OF_RANGE, this);
      return false;
    }
    return true;
  }

  bool RawIsEof() override { return m_filePos == RawGetSize(); }

  void RawFlush() override {
    KEEL_ASSERT_TEXT(GetFileMode() & WRITE, "GetFileMode() & WRITE", "", kDiskDeviceFile);
    DiskOs::Flush(m_handle);
  }

 private:
  DeviceInterface* Dev() const { return GetDevice(); }

  int m_handle;
  // Starts at 0, grows by the count of each read and write, and is replaced by the result of each
  // successful seek.
  u64 m_filePos = 0;
};

// The text of a directory with a separator behind it, ready for a name.
String WithSeparator(const String& folder) {
  String text(folder.CStr(), folder.Length());
  const u32 length = text.Length();
  if (length == 0 || !IsDiskSeparator(text.CStr()[length - 1])) text.Append("/");
  return text;
}

}  // namespace

// ---- Filter patterns

bool DiskDevice::MatchFilter(const char* name, const char* pattern) {
  while (*pattern) {
    if (*pattern == '*') {
      while (*pattern == '*') ++pattern;
      // A star at the end accepts whatever is left, even nothing.
      if (!*pattern) return true;
      // Tries the remaining pattern at each later start. The empty tail needs no try, because the
      // pattern now begins with something other than a star and so needs at least one character.
      for (const char* rest = name; *rest; ++rest)
        if (MatchFilter(rest, pattern)) return true;
      return false;
    }
    if (!*name) return false;
    if (*pattern != '?' && Str::LowerChar(*pattern) != Str::LowerChar(*name)) return false;
    ++pattern;
    ++name;
  }
  return *name == 0;
}

// ---- Device

DiskDevice::DiskDevice(MemInterface* allocator, const char* driveNames)
    : Device("disk:", "Device", 0), m_pAllocator(allocator ? allocator : DefaultAllocator()) {
  // Native paths reach the system with '/' between folders.
  SetNativeSeparator('/');
  // A null list of drive names falls back to the drive roots found by the system information.
  SetDriveNames(driveNames ? driveNames : GetSystemInfo().driveRoots);
  KEEL_GOBJ(DeviceManager)->RegisterDevice(this);
}

DiskDevice::~DiskDevice() {
  // At shutdown the manager may already be gone, in which case there is nothing left to unregister
  // from.
  if (KEEL_IS_LIVE(DeviceManager)) KEEL_GOBJ(DeviceManager)->UnregisterDevice(this);
}

u32 DiskDevice::GetTypeId() {
  // The number is drawn once, on the first call, and stays the same for the rest of the run.
  static const u32 s_Id = NextTypeId();
  return s_Id;
}

// Replaces whatever error Exists reported with ERR_NOT_FOUND, so callers see one number for a path
// that cannot be reached.
bool DiskDevice::NeedsExists(const Path& path) {
  if (Exists(path)) return true;
  SetLastError(ERR_NOT_FOUND);
  return false;
}

// Works out which mode bits a native path permits. On failure it still sets FULL, and OpenFile
// ignores the return value, so a file that does not exist yet can pass the mode check and be
// created.
bool DiskDevice::GetAccessMode(const char* nativePath, u32, u32& modes) {
  // Nine characters are the whole prefix without its zero. Pipes get FULL without asking for
  // attributes.
  if (Str::Compare(nativePath, kPipePrefix, 9) == 0) {
    modes = FULL;
    return true;
  }
  DiskOs::Attributes attributes;
  u32 error = 0;
  if (!DiskOs::GetAttributes(nativePath, attributes, error)) {
    ReportError(error, nullptr);
    modes = FULL;
    return false;
  }
  modes = attributes.readOnly ? (READ | CREATE | RANDOM | SHARED) : FULL;
  return true;
}

bool DiskDevice::GetAttributes(const Path& path, u32& modes) {
  modes = 0;
  if (!NeedsExists(path)) return false;
  GetAccessMode(path.GetResolvedPath(), path.GetDriveNameLength(), modes);
  // Deletability is not queried separately here: it follows from being writable.
  if (modes & WRITE) modes |= DELETABLE;
  return true;
}

bool DiskDevice::SetAttributes(const Path& path, u32 modes) {
  if (!NeedsExists(path)) return false;
  u32 error = 0;
  // The file becomes read-only only when both bits are absent. READ alone sets the flag, while
  // READ with DELETABLE clears it.
  if (!DiskOs::SetReadOnly(path.GetResolvedPath(), !(modes & (DELETABLE | WRITE)), error)) {
    ReportError(error, nullptr);
    return false;
  }
  return true;
}

bool DiskDevice::Exists(const Path& path) {
  const char* text = path.GetResolvedPath();
  // A bare drive such as "C:" counts as existing without a system query; IsDirectory likewise
  // treats text ending in ':' as a folder.
  if (text[0] && text[1] == ':' && text[2] == 0) return true;
  DiskOs::Attributes attributes;
  u32 error = 0;
  if (DiskOs::GetAttributes(text, attributes, error)) return true;
  ReportError(error, nullptr);
  return false;
}

bool DiskDevice::IsDirectory(const Path& path) {
  if (!NeedsExists(path)) return false;
  const char* text = path.GetResolvedPath();
  const u32 length = Str::Length(text);
  if (length && text[length - 1] == ':') return true;
  DiskOs::Attributes attributes;
  u32 error = 0;
  if (!DiskOs::GetAttributes(text, attributes, error)) {
    ReportError(error, nullptr);
    return false;
  }
  return attributes.directory;
}

// The existence check comes first because IsDirectory also returns false for a missing path, which
// the negation would turn into true.
bool DiskDevice::IsFile(const Path& path) { return NeedsExists(path) && !IsDirectory(path); }

bool DiskDevice::CreateFile(const Path& path) {
  u32 error = 0;
  if (DiskOs::CreateEmptyFile(path.GetResolvedPath(), error)) return true;
  // Only a missing folder is worth a second attempt. If that fails too, error holds the newer
  // reason and is reported below.
  if (error == ERR_PATH_NOT_FOUND) {
    Path folder(path.GetDirectory());
    if (!CreateDirectory(folder)) return false;  // reported there
    if (DiskOs::CreateEmptyFile(path.GetResolvedPath(), error)) return true;
  }
  ReportError(error, nullptr);
  return false;
}

bool DiskDevice::CreateDirectory(const Path& path) { return CreateDirectoryText(path.GetResolvedPath()); }

// Creates each folder along the path by cutting the text at every separator. "C:/x/y" makes "C:/x"
// and then "C:/x/y"; the separator after the colon is skipped, as is a leading one, since neither
// has a folder name before it.
bool DiskDevice::CreateDirectoryText(const char* text) {
  char output[kNameBuffer];
  u32 out = 0;
  u32 in = 0;
  // A network path keeps its server part as it is.
  if (IsDiskSeparator(text[0]) && IsDiskSeparator(text[1])) {
    // For "//srv/share/x" this copies "//srv/", so the first folder attempted is "//srv/share" and
    // never the server itself.
    output[out++] = text[in++];
    output[out++] = text[in++];
    while (text[in] && !IsDiskSeparator(text[in]) && out < kNameBuffer - 1) output[out++] = text[in++];
    if (text[in] && out < kNameBuffer - 1) output[out++] = text[in++];
  }
  u32 error = 0;
  for (; text[in] && out < kNameBuffer - 1; ++in) {
    const char c = text[in];
    if (IsDiskSeparator(c) && in > 0 && text[in - 1] != ':' && out > 0) {
      output[out] = 0;
      // Parents that already exist are expected, and one that denies access may still lead to a
      // folder that can be written, so neither stops the walk.
      if (!DiskOs::MakeDirectory(output, error) && error != ERR_ALREADY_EXIST && error != ERR_ACCESS_DENIED) {
        ReportError(error, nullptr);
        return false;
      }
    }
    output[out++] = c;
  }
  output[out] = 0;
  // The last folder gets no such leniency: if it already exists, the call reports that and returns
  // false.
  if (!DiskOs::MakeDirectory(output, error)) {
    ReportError(error, nullptr);
    return false;
  }
  return true;
}

// The index picks from the array GetTimes fills: 0 for last access, 1 for creation, 2 for last
// write. Only the low 32 bits are returned, and -1 signals failure.
s32 DiskDevice::GetTime(const Path& path, u32 which) {
  if (!NeedsExists(path)) return -1;
  s64 times[3];
  u32 error = 0;
  if (!DiskOs::GetTimes(path.GetResolvedPath(), times, error)) {
    ReportError(error, nullptr);
    return -1;
  }
  return static_cast<s32>(static_cast<u32>(times[which]));
}

s32 DiskDevice::GetLastAccessTime(const Path& path) { return GetTime(path, 0); }
s32 DiskDevice::GetCreationTime(const Path& path) { return GetTime(path, 1); }
s32 DiskDevice::GetLastWriteTime(const Path& path) { return GetTime(path, 2); }

bool DiskDevice::Touch(const Path& path) {
  if (!NeedsExists(path)) return false;
  u32 error = 0;
  if (DiskOs::Touch(path.GetResolvedPath(), error)) return true;
  SetLastError(error);
  return false;
}

// Empties the folder depth first and then removes it. The first failure stops the walk, and what
// was deleted up to then stays deleted.
bool DiskDevice::DeleteTree(const String& folder) {
  u32 error = 0;
  void* listing = DiskOs::OpenListing(folder.CStr(), error);
  if (!listing) {
    ReportError(error, nullptr);
    return false;
  }
  const String prefix = WithSeparator(folder);
  char name[kNameBuffer];
  bool ok = true;
  while (ok && DiskOs::NextEntry(listing, name, sizeof(name))) {
    String entry(prefix.CStr(), prefix.Length());
    entry.Append(name);
    DiskOs::Attributes attributes;
    // A symbolic link goes itself; what it names is never entered.
    if (!DiskOs::IsSymbolicLink(entry.CStr()) && DiskOs::GetAttributes(entry.CStr(), attributes, error) &&
        attributes.directory) {
      ok = DeleteTree(entry);
    } else {
      // Clears the read-only flag first so that it does not block the deletion; a failure here is
      // ignored because DeleteFile reports its own.
      DiskOs::SetReadOnly(entry.CStr(), false, error);
      if (!DiskOs::DeleteFile(entry.CStr(), error)) {
        ReportError(error, nullptr);
        ok = false;
      }
    }
  }
  // Closed on success and failure alike, and before the folder itself is removed.
  DiskOs::CloseListing(listing);
  if (!ok) return false;
  if (!DiskOs::RemoveDirectory(folder.CStr(), error)) {
    ReportError(error, nullptr);
    return false;
  }
  return true;
}

bool DiskDevice::Delete(const Path& path) {
  if (!NeedsExists(path)) return false;
  const char* text = path.GetResolvedPath();
  u32 error = 0;
  // The link test must come first, otherwise a link to a folder could lead DeleteTree into the
  // folder it names.
  if (!DiskOs::IsSymbolicLink(text) && IsDirectory(path)) return DeleteTree(String(text));
  if (!DiskOs::DeleteFile(text, error)) {
    ReportError(error, nullptr);
    return false;
  }
  return true;
}

// Copies or moves the contents of source into destination, recursing into real subfolders and
// handling links as single entries. It stops at the first failure without undoing earlier entries.
// The source folder itself is left to the caller when moving.
bool DiskDevice::TransferTree(const String& source, const String& destination, bool move) {
  u32 error = 0;
  // The result is ignored so that an existing destination is merged into; if the folder is truly
  // unusable, the first transfer into it fails.
  DiskOs::MakeDirectory(destination.CStr(), error);
  void* listing = DiskOs::OpenListing(source.CStr(), error);
  if (!listing) {
    ReportError(error, nullptr);
    return false;
  }
  const String from = WithSeparator(source);
  const String to = WithSeparator(destination);
  char name[kNameBuffer];
  bool ok = true;
  while (ok && DiskOs::NextEntry(listing, name, sizeof(name))) {
    String s(from.CStr(), from.Length());
    s.Append(name);
    String t(to.CStr(), to.Length());
    t.Append(name);
    DiskOs::Attributes attributes;
    if (!DiskOs::IsSymbolicLink(s.CStr()) && DiskOs::GetAttributes(s.CStr(), attributes, error) &&
        attributes.directory) {
      ok = TransferTree(s, t, move);
      // By now the subfolder's entries have moved out, so it can be removed; after a failed
      // transfer it is kept with what remains.
      if (ok && move) DiskOs::RemoveDirectory(s.CStr(), error);
    } else {
      ok = move ? DiskOs::MoveFile(s.CStr(), t.CStr(), error) : DiskOs::CopyFile(s.CStr(), t.CStr(), error);
      if (!ok) ReportError(error, nullptr);
    }
  }
  DiskOs::CloseListing(listing);
  return ok;
}

bool DiskDevice::Copy(const Path& source, const Path& destination) {
  if (!NeedsExists(source)) return false;
  if (IsDirectory(source))
    return TransferTree(String(source.GetResolvedPath()), String(destination.GetResolvedPath()), false);
  u32 error = 0;
  if (!DiskOs::CopyFile(source.GetResolvedPath(), destination.GetResolvedPath(), error)) {
    ReportError(error, nullptr);
    return false;
  }
  return true;
}

bool DiskDevice::Move(const Path& source, const Path& destination) {
  if (!NeedsExists(source)) return false;
  u32 error = 0;
  // A folder is moved entry by entry and its emptied source removed afterwards; files and links go
  // through one MoveFile call.
  if (!DiskOs::IsSymbolicLink(source.GetResolvedPath()) && IsDirectory(source)) {
    const bool ok = TransferTree(String(source.GetResolvedPath()), String(destination.GetResolvedPath()), true);
    if (ok) DiskOs::RemoveDirectory(source.GetResolvedPath(), error);
    return ok;
  }
  if (!DiskOs::MoveFile(source.GetResolvedPath(), destination.GetResolvedPath(), error)) {
    ReportError(error, nullptr);
    return false;
  }
  return true;
}

// The iterator takes over the cloned path and destroys it in its destructor. Until it has been
// constructed, the clone has to be released here by hand.
PathIterator* DiskDevice::OpenDirectory(const Path& path, const char* filter) {
  if (!NeedsExists(path)) return nullptr;
  Path* clone = path.Clone();
  if (!clone) return nullptr;
  void* memory = MemAllocate(MEM_TAG_NEW, sizeof(DiskDevicePathIterator), 8, m_pAllocator);
  if (!memory) {
    clone->Destroy();
    return nullptr;
  }
  return new (memory) DiskDevicePathIterator(clone, filter);
}

void DiskDevice::CloseDirectory(PathIterator* iterator) {
  if (!iterator) return;
  // Placement new built the object in memory from m_pAllocator, so the destructor is run
  // explicitly and the memory goes back to that same allocator.
  iterator->~PathIterator();
  MemFree(MEM_TAG_DELETE, iterator, m_pAllocator);
}

File* DiskDevice::OpenFile(const char* nativePath, u32, u32 mode) {
  if (!nativePath) {
    AssertFailed("pParameters", "", kDiskDeviceFile, __LINE__);
    return nullptr;
  }
  u32 allowed = 0;
  GetAccessMode(nativePath, 0, allowed);
  // Rejects any requested bit the path does not permit, and modes that neither read, write nor
  // create. A read-only file permits no WRITE, so READ | WRITE is refused before anything is
  // opened.
  if ((mode & ~allowed) || !(mode & (READ | WRITE | CREATE))) {
    ReportError(ERR_UNSUPPORTED, nullptr);
    return nullptr;
  }
  u32 error = 0;
  int handle = DiskOs::Open(nativePath, mode, error);
  if (handle < 0 && (mode & CREATE) && error == ERR_PATH_NOT_FOUND) {
    // The folders are made first, then the file.
    Path file{String(nativePath)};
    Path folder(file.GetDirectory());
    if (!CreateDirectory(folder)) return nullptr;
    handle = DiskOs::Open(nativePath, mode, error);
  }
  if (handle < 0) {
    ReportError(error, nullptr);
    return nullptr;
  }
  void* memory = MemAllocate(MEM_TAG_NEW, sizeof(DiskFile), 8, m_pAllocator);
  if (!memory) {
    AssertFailed("pResult", "", kDiskDeviceFile, __LINE__);
    // No DiskFile owns the descriptor yet, so it must be closed here or it would leak.
    DiskOs::Close(handle);
    return nullptr;
  }
  DiskFile* result = new (memory) DiskFile(this, handle, mode);
  LinkFile(result);
  // The largest u64 differs from the initial position 0, so RawSeek does not return early, and
  // m_filePos takes the position the system reports.
  if (mode & APPEND) result->RawSeek(~u64(0));
  return result;
}

void DiskDevice::CloseFile(File* file) {
  if (!file) {
    AssertFailed("pFile", "", kDiskDeviceFile, __LINE__);
    return;
  }
  // Unlinking has to precede the destructor, because File::~File asserts that the file is no
  // longer linked.
  UnlinkFile(file);
  file->~File();
  MemFree(MEM_TAG_DELETE, file, m_pAllocator);
}

// ---- Directory listing

DiskDevicePathIterator::DiskDevicePathIterator(Path* listed, const char* filter)
    : m_pCurrent(listed), m_Filter(filter ? filter : "") {
  m_Directory = String(listed->CStr());
  const u32 length = m_Directory.Length();
  const char last = length ? m_Directory.CStr()[length - 1] : 0;
  if (last != '\\' && last != ':' && last != '/') m_Directory.Append("\\");
  u32 error = 0;
  m_Listing = DiskOs::OpenListing(listed->GetResolvedPath(), error);
  if (!m_Listing) return;
  m_Valid = Advance();
}

DiskDevicePathIterator::~DiskDevicePathIterator() {
  if (m_pCurrent) m_pCurrent->Destroy();
  DiskOs::CloseListing(m_Listing);
}

// Moves m_pCurrent to the next entry that passes the filter; an empty filter accepts everything.
// When the entries run out it closes the listing and clears m_Listing, so the destructor does not
// close the same handle twice.
bool DiskDevicePathIterator::Advance() {
  char name[kNameBuffer];
  while (DiskOs::NextEntry(m_Listing, name, sizeof(name))) {
    if (!m_Filter.IsEmpty() && !DiskDevice::MatchFilter(name, m_Filter.CStr())) continue;
    String text(m_Directory.CStr(), m_Directory.Length());
    text.Append(name);
    m_pCurrent->Set(text);
    return true;
  }
  DiskOs::CloseListing(m_Listing);
  m_Listing = nullptr;
  return false;
}

void DiskDevicePathIterator::Next() {
  if (!m_Valid) {
    AssertFailed("m_Valid", "", kIteratorFile, __LINE__);
    return;
  }
  m_Valid = Advance();
}

// ---- Start-up and shutdown

namespace {

struct DiskDeviceHolder {
  DiskDevice device{nullptr, nullptr};
  // Destroyed in the reverse order: "host:", "dvd:", "game:", then the device.
  DeviceAlias aliases[3];
};
// Raw storage, so that construction and destruction happen exactly when the start and stop steps
// ask for them, not during static initialization.
alignas(DiskDeviceHolder) unsigned char g_DiskBuffer[sizeof(DiskDeviceHolder)];
DiskDeviceHolder* g_Disk = nullptr;

// Joins name, root and a backslash: "game:=" with root "data" becomes "game:=data\". A null or
// empty root is replaced by the working folder. The text buffer is static and rewritten on each
// call, so calls must not overlap.
void AddRootAlias(DeviceAlias& alias, const char* name, const char* root) {
  static char s_AliasText[2 * kNameBuffer + 16];
  char working[270];
  if (!root || !root[0]) {
    // Without a readable working folder the alias stays unset: an empty root would
    // turn it into the file system's root.
    if (!Platform::GetWorkingFolder(working, 261) || !working[0]) return;
    root = working;
  }
  Str::Copy(s_AliasText, name, sizeof(s_AliasText));
  Str::Concat(s_AliasText, root, sizeof(s_AliasText));
  Str::Concat(s_AliasText, "\\", sizeof(s_AliasText));
  alias.Set(s_AliasText);
}

}  // namespace

namespace Steps {

void StartDiskDevice() {
  g_Disk = new (g_DiskBuffer) DiskDeviceHolder();
  KEEL_PUBLISH(DiskDevice, &g_Disk->device);
  AddRootAlias(g_Disk->aliases[0], "game:=", Config().GameRootPath);
  AddRootAlias(g_Disk->aliases[1], "dvd:=", Config().DvdRootPath);
  AddRootAlias(g_Disk->aliases[2], "host:=", Config().HostRootPath);
}

void StopDiskDevice() {
  // Withdrawn before destruction, so the published pointer does not outlive the device. Clearing
  // g_Disk keeps a second stop from destroying the holder again.
  KEEL_RETIRE(DiskDevice);
  if (g_Disk) g_Disk->~DiskDeviceHolder();
  g_Disk = nullptr;
}

}  // namespace Steps

}  // namespace Keel
