// The file, folder and local-time helpers over POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/base/file/fileutil.h"

namespace {

// Last error per thread, as the file calls of every thread set and read it.
thread_local u32 g_LastError = 0;
// These buffers belong to the whole process, unlike the per-thread error state, and the getters
// below return pointers straight into them.
char g_TempFolder[260] = {};
char g_DataFolder[260] = {};
char g_ExecutableFolder[260] = {};
bool g_HaveExecutableFolder = false;
char g_CurrentFolder[260] = {};

// The platform's error numbers for the system's.
u32 PlatformError(int error) {
  // Codes without their own case end as 31: EIO, for example, which CopyReplacing stores when it
  // has no better cause.
  switch (error) {
    case 0: return 0;
    case ENOENT: return 2;       // file not found
    case ENOTDIR: return 3;      // path not found
    case EMFILE: return 4;       // too many open files
    case EACCES:
    case EPERM:
    case EROFS: return 5;        // access denied
    case EBADF: return 6;        // invalid handle
    case ENOMEM: return 8;       // not enough memory
    case EXDEV: return 17;       // not same device
    case ENOSPC: return 112;     // disk full
    case ENOTEMPTY: return 145;  // folder not empty
    case EEXIST: return 183;     // already exists
    case ENAMETOOLONG: return 206;
    default: return 31;          // general failure
  }
}

void StoreError(int error) { g_LastError = PlatformError(error); }

// The cause of this thread's last failed open or refused file, for messages.
thread_local char g_LastFailure[512] = {};

int Fd(FileHandle handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle)); }
// Descriptor 0 becomes a null handle, which is valid here. Only the all-ones word means failure,
// so callers must compare with kInvalidFileHandle and not with null.
FileHandle Handle(int fd) { return fd < 0 ? kInvalidFileHandle : reinterpret_cast<FileHandle>(static_cast<intptr_t>(fd)); }

// Opens regular files only. The open itself does not block: a FIFO without a writer (or a
// device) in place of a data file would otherwise hold the calling thread in open() for
// ever. Such a file is refused as access is to a folder.
FileHandle Open(const char* path, int flags) {
  // The mode 0666 matters only with O_CREAT, and the process's umask still removes bits from it.
  const int fd = ::open(path, flags | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) {
    // Saved first, because formatting the message may itself change errno.
    const int error = errno;
    FileSetLastFailure("%s: %s", path, std::strerror(error));
    StoreError(error);
    return kInvalidFileHandle;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    FileSetLastFailure("%s: not a regular file", path);
    StoreError(EACCES);
    return kInvalidFileHandle;
  }
  // O_NONBLOCK was wanted for the open alone, so it is taken off again before the handle is given
  // out. The other status flags are kept.
  const int status = ::fcntl(fd, F_GETFL);
  if (status != -1) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  StoreError(0);
  return Handle(fd);
}

constexpr u64 kEpochDifference = 116444736000000000ull;  // 1601 to 1970 in 100 ns units

// Counts 100 ns units and drops the rest: 1.5 s after the start of 1970 gives kEpochDifference +
// 15000000.
u64 FileTimeFrom(const timespec& t) {
  return kEpochDifference + static_cast<u64>(t.tv_sec) * 10000000ull + static_cast<u64>(t.tv_nsec) / 100;
}

// Read-only is judged by the owner's write bit alone. NORMAL appears only when no other bit is
// set: a file of mode 0644 gives NORMAL, one of 0444 gives READONLY, and a folder of 0755 gives
// DIRECTORY.
u32 AttributesFrom(const struct stat& st) {
  u32 attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTR_DIRECTORY;
  if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTR_READONLY;
  return attributes ? attributes : FILE_ATTR_NORMAL;
}

// Copies a file's bytes and mode into a new file beside the destination, then
// renames it over the destination: an existing destination is only replaced by a
// complete copy.
bool CopyReplacing(const char* source, const char* destination) {
  const int in = ::open(source, O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    StoreError(errno);
    return false;
  }
  struct stat st {};
  ::fstat(in, &st);
  char temporary[4096];
  // The temporary name extends the destination's path so that both lie in the same folder, since
  // rename cannot cross file systems. mkstemp replaces the six X characters and needs them at the
  // end.
  if (std::snprintf(temporary, sizeof(temporary), "%s.copy-XXXXXX", destination) >= static_cast<int>(sizeof(temporary))) {
    ::close(in);
    StoreError(ENAMETOOLONG);
    return false;
  }
  const int out = ::mkstemp(temporary);
  if (out < 0) {
    StoreError(errno);
    ::close(in);
    return false;
  }
  bool ok = true;
  char block[65536];
  for (;;) {
    const ssize_t n = ::read(in, block, sizeof(block));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    // write may take fewer bytes than offered, so the rest of the block is offered again until all
    // n bytes are out.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, block + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  // Taken before fchmod, close and unlink can overwrite errno with their own result.
  int error = ok ? 0 : errno;
  // mkstemp creates the file for its owner only, so the source's permission bits are set
  // explicitly. A failure here leaves error at 0 and is reported as EIO below.
  if (ok && ::fchmod(out, st.st_mode & 07777) != 0) ok = false;
  // close can be the first call to report a failed write, so its result decides whether the copy
  // may replace the destination. After an earlier failure the first error is kept.
  if (::close(out) != 0 && ok) {
    ok = false;
    error = errno;
  }
  ::close(in);
  if (ok && ::rename(temporary, destination) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) ::unlink(temporary);
  StoreError(ok ? 0 : (error ? error : EIO));
  return ok;
}

}  // namespace

u32 FileGetLastError() { return g_LastError; }

// Points into the calling thread's own buffer, so the text changes with that thread's next failure
// or clear. Copy it to keep it.
const char* FileLastFailure() { return g_LastFailure; }

void FileSetLastFailure(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Text beyond 511 characters is cut off.
  std::vsnprintf(g_LastFailure, sizeof(g_LastFailure), format, args);
  va_end(args);
}

void FileClearLastFailure() { g_LastFailure[0] = 0; }

FileHandle FileCreateForWrite(const char* path, bool) { return Open(path, O_RDWR | O_CREAT | O_TRUNC); }
FileHandle FileOpenReadWrite(const char* path, bool) { return Open(path, O_RDWR); }
FileHandle FileOpenForRead(const char* path) { return Open(path, O_RDONLY); }

bool FileClose(FileHandle handle) {
  if (handle == kInvalidFileHandle) return false;
  const bool ok = ::close(Fd(handle)) == 0;
  StoreError(ok ? 0 : errno);
  return ok;
}

// Repeats short reads until count bytes have arrived or the file ends. True means the full count:
// asking for 100 bytes with 40 left gives false, *read = 40 and last error 0, which tells the end
// of the file from a real failure. A count of 0 succeeds.
bool FileRead(FileHandle handle, void* buffer, u32 count, u32* read) {
  u32 total = 0;
  bool ok = true;
  while (total < count) {
    const ssize_t n = ::read(Fd(handle), static_cast<char*>(buffer) + total, count - total);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    total += static_cast<u32>(n);
  }
  StoreError(ok ? 0 : errno);
  if (read) *read = total;
  return ok && total == count;
}

// Continues after partial writes. On failure, written still receives the number of bytes that went
// out before the error.
bool FileWrite(FileHandle handle, const void* buffer, u32 count, u32* written) {
  u32 total = 0;
  bool ok = true;
  while (total < count) {
    const ssize_t n = ::write(Fd(handle), static_cast<const char*>(buffer) + total, count - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    total += static_cast<u32>(n);
  }
  StoreError(ok ? 0 : errno);
  if (written) *written = total;
  return ok;
}

// The two offset words form one signed 64-bit value: high 0xFFFFFFFF with low 0xFFFFFFFC is -4,
// which from FILE_SEEK_END lands four bytes before the end. Any origin other than the two named
// ones moves from the current position.
u64 FileSeek(FileHandle handle, u32 offsetHigh, u32 offsetLow, u32 origin) {
  const int whence = origin == FILE_SEEK_BEGIN ? SEEK_SET : origin == FILE_SEEK_END ? SEEK_END : SEEK_CUR;
  const off_t offset = static_cast<off_t>((static_cast<u64>(offsetHigh) << 32) | offsetLow);
  const off_t position = ::lseek(Fd(handle), offset, whence);
  if (position < 0) return ~0ull;
  const u64 p = static_cast<u64>(position);
  // Puts the high word of the position in the low half: position 0x100000010 is returned as
  // 0x0000001000000001. Callers must swap the halves back before doing arithmetic.
  return (p << 32) | (p >> 32);
}

bool FileCopy(const char* source, const char* destination, bool) {
  // Names that differ only in case are different files here.
  if (std::strcmp(source, destination) == 0) return true;
  if (::access(source, F_OK) != 0) {
    StoreError(errno);
    return false;
  }
  return CopyReplacing(source, destination);
}

bool FileMove(const char* source, const char* destination) {
  if (std::strcmp(source, destination) == 0) return true;
  struct stat st {};
  if (::stat(source, &st) != 0) {
    StoreError(errno);
    return false;
  }
  // rename replaces the destination in one step and keeps the file's mode
  // (read-only stays read-only); across file systems: copy, then remove the source.
  if (::rename(source, destination) == 0) {
    StoreError(0);
    return true;
  }
  // Only a move between file systems goes on to the copy; any other rename error is final and
  // leaves the source where it was.
  if (errno != EXDEV) {
    StoreError(errno);
    return false;
  }
  // The source is removed only after the complete copy stands under the new name. On failure
  // CopyReplacing has already stored the error.
  if (!CopyReplacing(source, destination)) return false;
  ::unlink(source);
  return true;
}

bool FileDelete(const char* path) {
  const bool ok = ::unlink(path) == 0;
  StoreError(ok ? 0 : errno);
  return ok;
}

// stat follows symbolic links, so a link reports its target's attributes, whereas the folder
// listing below reports the link itself.
u32 FileGetAttributes(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) {
    StoreError(errno);
    return FILE_ATTR_INVALID;
  }
  StoreError(0);
  return AttributesFrom(st);
}

bool FileExists(const char* path, u32* attributes) {
  const u32 a = FileGetAttributes(path);
  if (a == FILE_ATTR_INVALID) return false;
  if (attributes) *attributes = a;
  return true;
}

bool FileGetWriteTime(const char* path, u64* time) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    StoreError(errno);
    if (fd >= 0) ::close(fd);
    *time = 0;
    return false;
  }
  ::close(fd);
  *time = FileTimeFrom(st.st_mtim);
  StoreError(0);
  return true;
}

bool FileSetWriteTime(const char* path, u64 time) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    StoreError(errno);
    return false;
  }
  // Times before 1970 are clamped to its start, since the unsigned subtraction would wrap round.
  const u64 since1970 = time > kEpochDifference ? time - kEpochDifference : 0;
  timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT leaves the access time as it is; only the second entry, the write time, is set.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(since1970 / 10000000ull);
  // The remainder is in 100 ns units: 15000000 units since 1970 become 1 s and 500000000 ns.
  times[1].tv_nsec = static_cast<long>((since1970 % 10000000ull) * 100);
  const bool ok = ::futimens(fd, times) == 0;
  StoreError(ok ? 0 : errno);
  ::close(fd);
  return ok;
}

namespace {

// One running search. Its address is the handle that FileFindFirst returns, and FileFindClose must
// be called once to release both the folder stream and this block.
struct FindState {
  DIR* dir;
  char folder[2048];
  char mask[260];
};

bool MatchName(const char* mask, const char* name) {
  // "*.*" matches every name, with or without a dot.
  if (std::strcmp(mask, "*.*") == 0 || std::strcmp(mask, "*") == 0) return true;
  return ::fnmatch(mask, name, FNM_CASEFOLD) == 0;
}

// Advances to the next matching entry and fills data, or returns false at the end of the folder.
// The entries "." and ".." are delivered too when the mask matches them.
bool FillNext(FindState* state, FileFindData* data) {
  while (dirent* entry = ::readdir(state->dir)) {
    if (!MatchName(state->mask, entry->d_name)) continue;
    char path[2048 + 260];
    std::snprintf(path, sizeof(path), "%s/%s", state->folder, entry->d_name);
    struct stat st {};
    // lstat describes a link and not its target, which keeps DirectoryDelete from descending
    // through links. An entry that vanished since readdir is skipped.
    if (::lstat(path, &st) != 0) continue;
    data->attributes = AttributesFrom(st);
    data->size = static_cast<u64>(st.st_size);
    data->writeTime = FileTimeFrom(st.st_mtim);
    std::snprintf(data->name, sizeof(data->name), "%s", entry->d_name);
    return true;
  }
  return false;
}

}  // namespace

FileHandle FileFindFirst(const char* pattern, FileFindData* data) {
  auto* state = new FindState{};
  const char* slash = std::strrchr(pattern, '/');
  const char* back = std::strrchr(pattern, '\\');
  // Either separator may end the folder part; the later one wins, so "a/b\*.txt" splits into "a/b"
  // and "*.txt".
  if (back && (!slash || back > slash)) slash = back;
  if (slash) {
    std::snprintf(state->folder, sizeof(state->folder), "%.*s", static_cast<int>(slash - pattern), pattern);
    std::snprintf(state->mask, sizeof(state->mask), "%s", slash + 1);
  } else {
    std::snprintf(state->folder, sizeof(state->folder), ".");
    std::snprintf(state->mask, sizeof(state->mask), "%s", pattern);
  }
  if (state->folder[0] == 0) std::snprintf(state->folder, sizeof(state->folder), "/");
  state->dir = ::opendir(state->folder);
  if (!state->dir) FileSetLastFailure("%s: %s", state->folder, std::strerror(errno));
  // A folder that opens but holds no match also fails, with the file-not-found code. The state is
  // released here, so a failed search needs no close.
  if (!state->dir || !FillNext(state, data)) {
    StoreError(state->dir ? ENOENT : errno);
    if (state->dir) ::closedir(state->dir);
    delete state;
    return kInvalidFileHandle;
  }
  StoreError(0);
  return state;
}

bool FileFindNext(FileHandle find, FileFindData* data) {
  if (find == kInvalidFileHandle || !find) return false;
  return FillNext(static_cast<FindState*>(find), data);
}

void FileFindClose(FileHandle find) {
  if (find == kInvalidFileHandle || !find) return;
  auto* state = static_cast<FindState*>(find);
  ::closedir(state->dir);
  delete state;
}

bool FileCreateDirectory(const char* path) {
  const bool ok = ::mkdir(path, 0777) == 0;
  StoreError(ok ? 0 : errno);
  return ok;
}

bool DirectoryDelete(const char* path, bool recursive) {
  if (recursive) {
    char pattern[2048];
    std::snprintf(pattern, sizeof(pattern), "%s%c*.*", path, '/');
    FileFindData data{};
    FileHandle find = FileFindFirst(pattern, &data);
    if (find != kInvalidFileHandle) {
      do {
        // Both entries must be skipped, or the recursion would re-enter this folder or climb to
        // its parent. The continue jumps to the loop's condition, so the search still advances.
        if (std::strcmp(data.name, ".") == 0 || std::strcmp(data.name, "..") == 0) continue;
        char child[2048];
        std::snprintf(child, sizeof(child), "%s%c%s", path, '/', data.name);
        // Symbolic links are removed, never followed.
        if (data.attributes & FILE_ATTR_DIRECTORY)
          DirectoryDelete(child, true);
        else
          FileDelete(child);
      } while (FileFindNext(find, &data));
      FileFindClose(find);
    }
  }
  // rmdir removes only an empty folder, so a child that could not be deleted makes this call fail,
  // and its error is the one reported.
  const bool ok = ::rmdir(path) == 0;
  StoreError(ok ? 0 : errno);
  return ok;
}

// "C:\game\bin\a.exe" becomes "C:/game/bin". A path without a separator is kept whole.
void ExecutableFolderFromPath(const char* modulePath, char* folder, u32 size) {
  std::snprintf(folder, size, "%s", modulePath);
  char* last = nullptr;
  for (char* c = folder; *c; ++c) {
    if (*c == '\\') *c = '/';
    if (*c == '/') last = c;
  }
  if (last) *last = 0;
}

const char* GetExecutableFolder() {
  if (!g_HaveExecutableFolder) {
    char path[260] = {};
    // readlink writes no terminator, so one byte is held back for it. On failure n is -1 and the
    // path becomes empty; that result is kept for later calls as well.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    path[n > 0 ? n : 0] = 0;
    ExecutableFolderFromPath(path, g_ExecutableFolder, sizeof(g_ExecutableFolder));
    g_HaveExecutableFolder = true;
  }
  return g_ExecutableFolder;
}

const char* GetCurrentFolder() {
  // Asked afresh on every call, so the answer follows a change of folder; the text returned
  // earlier is overwritten.
  if (!::getcwd(g_CurrentFolder, sizeof(g_CurrentFolder))) g_CurrentFolder[0] = 0;
  for (char* c = g_CurrentFolder; *c; ++c)
    if (*c == '\\') *c = '/';
  return g_CurrentFolder;
}

void InitTempFolder() {
  // The user's own temporary folder where the session has one (per-user, 0700),
  // else the system's.
  const char* base = std::getenv("XDG_RUNTIME_DIR");
  if (!base || !base[0]) base = std::getenv("TMPDIR");
  if (!base || !base[0]) base = "/tmp";
  const size_t n = std::strlen(base);
  // Adds a slash only where the base lacks one: "/tmp" and "/tmp/" both give "/tmp/Tarro". Only
  // the name is built, no folder is created, and GetTempFolder returns an empty string until this
  // has run.
  std::snprintf(g_TempFolder, sizeof(g_TempFolder), "%s%sTarro", base, (n && base[n - 1] == '/') ? "" : "/");
}

const char* GetTempFolder() { return g_TempFolder; }
// The caller writes into this buffer directly and must stay within its 260 bytes, terminator
// included.
char* GetDataFolderBuffer() { return g_DataFolder; }

namespace {
// Each Local function reads the clock again, so values from separate calls can fall on either side
// of a second, or of midnight.
tm Now() {
  const time_t now = ::time(nullptr);
  tm local{};
  ::localtime_r(&now, &local);
  return local;
}
}  // namespace

u32 LocalYear() { return static_cast<u32>(Now().tm_year + 1900); }
// tm_mon counts from 0, so January gives 1. The weekday below stays as tm has it, with Sunday as
// 0.
u32 LocalMonth() { return static_cast<u32>(Now().tm_mon + 1); }
u32 LocalDay() { return static_cast<u32>(Now().tm_mday); }
u32 LocalWeekday() { return static_cast<u32>(Now().tm_wday); }
u32 LocalHour() { return static_cast<u32>(Now().tm_hour); }
u32 LocalMinute() { return static_cast<u32>(Now().tm_min); }
u32 LocalSecond() { return static_cast<u32>(Now().tm_sec); }
