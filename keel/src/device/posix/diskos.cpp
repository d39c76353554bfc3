/*
 * Carries out the disk device's file operations with Linux system calls and turns errno into
 * library error numbers. Most calls that report an error go through Fail, which hands errno to
 * Translate; Touch has a mapping of its own. Descriptors from Open serve Read, Write, Seek and the
 * size calls until Close, and a listing goes from OpenListing through NextEntry to CloseListing.
 * CopyFile is built on Read and Write, and MoveFile falls back on CopyFile and DeleteFile when
 * source and destination lie on different file systems.
 */
#include "device/posix/diskos.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "keel/core/error.h"
#include "keel/device/filemode.h"

namespace Keel::DiskOs {

namespace {

constexpr u32 kCopyChunk = 0x10000;

// Whether the folder that would hold the path exists: tells a missing file from a missing folder.
bool ParentExists(const char* path) {
  char parent[4096];
  const size_t length = std::strlen(path);
  // A path too long for the buffer counts as having no parent folder, so a missing file there is
  // reported as a missing path.
  if (length >= sizeof(parent)) return false;
  std::memcpy(parent, path, length + 1);
  char* slash = std::strrchr(parent, '/');
  // A bare name lies in the working folder, which is taken to exist.
  if (!slash) return true;
  if (slash == parent) return true;  // the root
  *slash = 0;
  struct stat st;
  return ::stat(parent, &st) == 0 && S_ISDIR(st.st_mode);
}

// The error number comes in by value because ParentExists calls stat, which may overwrite errno.
// Without a path, as in Read and Write, ENOENT means a missing file.
u32 Translate(int e, const char* path) {
  switch (e) {
    case ENOENT:
      return path && !ParentExists(path) ? ERR_PATH_NOT_FOUND : ERR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return ERR_OVERFLOW;
    case EACCES:
    case EPERM:
    case EROFS:
    case ELOOP:  // a symbolic link where none is followed
      return ERR_ACCESS_DENIED;
    case EBUSY:
    case ETXTBSY:
      return ERR_SHARING_VIOLATION;
    case ENOSPC:
    case EDQUOT:
      return ERR_DEVICE_FULL;
    case EEXIST:
    case ENOTEMPTY:
      return ERR_ALREADY_EXIST;
    default:
      return ERR_UNKNOWN;
  }
}

// Must follow the failing call directly: any system call in between may change errno. Returns
// false so that callers can return its result.
bool Fail(u32& error, const char* path) {
  error = Translate(errno, path);
  return false;
}

}  // namespace

bool GetAttributes(const char* path, Attributes& out, u32& error) {
  struct stat st;
  if (::stat(path, &st) != 0) return Fail(error, path);
  out.directory = S_ISDIR(st.st_mode);
  // Folders are not reported as read-only, whatever their permissions.
  out.readOnly = !out.directory && (st.st_mode & S_IWUSR) == 0;
  return true;
}

bool SetReadOnly(const char* path, bool readOnly, u32& error) {
  struct stat st;
  // lstat looks at the link itself, while chmod would change the file it names; links are
  // therefore refused before chmod runs.
  if (::lstat(path, &st) != 0) return Fail(error, path);
  if (S_ISLNK(st.st_mode)) {
    error = ERR_ACCESS_DENIED;
    return false;
  }
  // Going back does not restore the old mode: 0666 becomes 0444 and then 0644, as just the owner's
  // write bit is set again.
  const mode_t mode = readOnly ? (st.st_mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (st.st_mode | S_IWUSR);
  // st_mode also holds the file type; the mask passes on the permission bits and the set-id and
  // sticky bits.
  if (::chmod(path, mode & 07777) != 0) return Fail(error, path);
  return true;
}

bool GetTimes(const char* path, s64 times[3], u32& error) {
  struct statx stx;
  if (::statx(AT_FDCWD, path, 0, STATX_ATIME | STATX_MTIME | STATX_CTIME | STATX_BTIME, &stx) != 0)
    return Fail(error, path);
  times[0] = stx.stx_atime.tv_sec;
  // The mask tells which fields the file system really filled in; without its bit stx_btime has no
  // meaning.
  times[1] = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime.tv_sec : stx.stx_ctime.tv_sec;
  times[2] = stx.stx_mtime.tv_sec;
  return true;
}

bool Touch(const char* path, u32& error) {
  // A null times argument sets both access and write time to now.
  if (::utimensat(AT_FDCWD, path, nullptr, 0) == 0) return true;
  switch (errno) {
    // Differs from Translate on purpose of the rule: a missing file gives ERR_PATH_NOT_FOUND even
    // when its folder exists.
    case ENOENT:
      error = ERR_PATH_NOT_FOUND;
      break;
    case EACCES:
    case EPERM:
    case EMFILE:
      error = ERR_ACCESS_DENIED;
      break;
    default:
      error = ERR_BAD_PARAMETER;
      break;
  }
  return false;
}

int Open(const char* path, u32 mode, u32& error) {
  const bool read = mode & READ, write = mode & WRITE, create = mode & CREATE;
  // CREATE empties an existing file unless APPEND is given too. APPEND does no more than keep the
  // content: O_APPEND is not set, so the position starts at 0 and a caller that wants the end must
  // seek there.
  const bool truncate = create && !(mode & APPEND);
  int flags = O_CLOEXEC;
  if (read && write)
    flags |= O_RDWR;
  else if (write)
    flags |= O_WRONLY;
  else if (truncate)
    flags |= O_RDWR;  // emptying needs a writable descriptor; the file's mode still forbids writes
  else
    flags |= O_RDONLY;
  if (create) flags |= O_CREAT;
  // With O_NOFOLLOW a link as last component fails with ELOOP, which Translate turns into
  // ERR_ACCESS_DENIED. Plain reading still follows links.
  if (write || create) flags |= O_NOFOLLOW;
  if (truncate) {
    // A read-only file is never emptied, whoever asks.
    struct stat st;
    if (::stat(path, &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {
      error = ERR_ACCESS_DENIED;
      return -1;
    }
    flags |= O_TRUNC;
  }
  int fd;
  do {
    // The mode 0666 applies to a new file and is reduced by the process's umask. A signal can
    // interrupt the open, so EINTR tries again.
    fd = ::open(path, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = Translate(errno, path);
    return -1;
  }
  struct stat st;
  // Opening a folder for reading succeeds on POSIX, so the check has to be made on the open
  // descriptor.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    error = ERR_ACCESS_DENIED;  // a folder is not a file to open
    return -1;
  }
  ::posix_fadvise(fd, 0, 0, (mode & RANDOM) ? POSIX_FADV_RANDOM : POSIX_FADV_SEQUENTIAL);
  return fd;
}

// May deliver fewer bytes than asked for; success with a count of 0 means the end of the file when
// size is not 0.
bool Read(int fd, void* buffer, u32 size, u32& count, u32& error) {
  count = 0;
  ssize_t n;
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Fail(error, nullptr);
  count = static_cast<u32>(n);
  return true;
}

bool Write(int fd, const void* buffer, u32 size, u32& count, u32& error) {
  count = 0;
  const u8* p = static_cast<const u8*>(buffer);
  // write may take just a part, so the loop goes on behind the bytes already written. On failure
  // count still tells how many got through.
  while (count < size) {
    const ssize_t n = ::write(fd, p + count, size - count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(error, nullptr);
    }
    // No progress without an error would repeat for ever; it is reported as a full device.
    if (n == 0) {
      error = ERR_DEVICE_FULL;
      return false;
    }
    count += static_cast<u32>(n);
  }
  return true;
}

bool Seek(int fd, u64 position, u64& result) {
  off_t r;
  if (position == ~u64(0)) {
    r = ::lseek(fd, 0, SEEK_END);
  } else {
    // off_t is signed: a larger position would turn negative in the cast. Positions past the end
    // of the file are accepted by lseek.
    if (position > static_cast<u64>(INT64_MAX)) return false;
    r = ::lseek(fd, static_cast<off_t>(position), SEEK_SET);
  }
  if (r < 0) return false;
  result = static_cast<u64>(r);
  return true;
}

bool Tell(int fd, u64& position) {
  const off_t r = ::lseek(fd, 0, SEEK_CUR);
  if (r < 0) return false;
  position = static_cast<u64>(r);
  return true;
}

bool GetSize(int fd, u64& size) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  size = static_cast<u64>(st.st_size);
  return true;
}

// Growing a file fills the new part with zeros; the descriptor's position stays where it was.
bool SetSize(int fd, u64 size) {
  if (size > static_cast<u64>(INT64_MAX)) return false;
  return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

void Flush(int fd) { ::fsync(fd); }
void Close(int fd) { ::close(fd); }

bool CreateEmptyFile(const char* path, u32& error) {
  // WRITE and CREATE without APPEND make Open truncate, so an existing read-only file is refused
  // here as well.
  const int fd = Open(path, WRITE | CREATE, error);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool MakeDirectory(const char* path, u32& error) {
  if (::mkdir(path, 0777) != 0) return Fail(error, path);
  return true;
}

// The folder must be empty; otherwise ENOTEMPTY comes back as ERR_ALREADY_EXIST.
bool RemoveDirectory(const char* path, u32& error) {
  if (::rmdir(path) != 0) return Fail(error, path);
  return true;
}

bool DeleteFile(const char* path, u32& error) {
  if (::unlink(path) != 0) return Fail(error, path);
  return true;
}

bool IsSymbolicLink(const char* path) {
  struct stat st;
  return ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

// Follows a link given as source and copies the content and the permission bits, the latter
// reduced by the umask; times are not carried over.
bool CopyFile(const char* source, const char* destination, u32& error) {
  const int in = ::open(source, O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(error, source);
  struct stat st;
  if (::fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(in);
    error = ERR_ACCESS_DENIED;
    return false;
  }
  // O_EXCL makes the open fail when the destination exists. The clean-up at the end relies on it:
  // what it unlinks was created by this call.
  const int out = ::open(destination, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    // The error is translated before the source is closed, since close may change errno.
    const bool failed = Fail(error, destination);
    ::close(in);
    return failed;
  }
  // Static to keep 65536 bytes off the stack, and one per thread so that parallel copies do not
  // share it.
  static thread_local u8 chunk[kCopyChunk];
  bool ok = true;
  for (;;) {
    u32 count = 0;
    if (!Read(in, chunk, kCopyChunk, count, error)) {
      ok = false;
      break;
    }
    if (count == 0) break;
    u32 written = 0;
    if (!Write(out, chunk, count, written, error)) {
      ok = false;
      break;
    }
  }
  ::close(in);
  // Some file systems report a failed write as late as close, so its result decides too, unless an
  // earlier error is already recorded.
  if (::close(out) != 0 && ok) ok = Fail(error, destination);
  if (!ok) ::unlink(destination);  // the copy was made here: a partial one goes
  return ok;
}

bool MoveFile(const char* source, const char* destination, u32& error) {
  // RENAME_NOREPLACE checks and renames in one step; an existing destination gives EEXIST and
  // stays as it is.
  if (::renameat2(AT_FDCWD, source, AT_FDCWD, destination, RENAME_NOREPLACE) == 0) return true;
  if (errno == EXDEV) {
    // Another file system: a file moves by copy and delete.
    struct stat st;
    if (::lstat(source, &st) == 0 && S_ISREG(st.st_mode)) {
      if (!CopyFile(source, destination, error)) return false;
      return DeleteFile(source, error);
    }
    // lstat may have changed errno. Folders and links are not moved across file systems and end as
    // ERR_UNKNOWN.
    errno = EXDEV;
  }
  return Fail(error, destination);
}

void* OpenListing(const char* path, u32& error) {
  DIR* dir = ::opendir(path);
  if (!dir) Fail(error, path);
  return dir;
}

bool NextEntry(void* listing, char* name, u32 capacity) {
  DIR* dir = static_cast<DIR*>(listing);
  while (const dirent* entry = ::readdir(dir)) {
    const char* n = entry->d_name;
    if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0) continue;
    const size_t length = std::strlen(n);
    // Equal length is too long as well, because the terminating zero needs a place.
    if (length >= capacity) continue;
    std::memcpy(name, n, length + 1);
    return true;
  }
  return false;
}

void CloseListing(void* listing) {
  if (listing) ::closedir(static_cast<DIR*>(listing));
}

}  // namespace Keel::DiskOs
