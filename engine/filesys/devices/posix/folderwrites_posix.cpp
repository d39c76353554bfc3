// The folder device's writes over POSIX, with O_NOFOLLOW and AT_SYMLINK_NOFOLLOW.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/filesys/devices/folderwrites.h"

namespace {

constexpr u64 kEpochDifference = 116444736000000000ull;  // 1601 to 1970 in 100 ns units

}  // namespace

// An existing file is emptied. O_NOFOLLOW makes the open fail when the last path component is a
// symbolic link.
bool FolderCreateFile(const char* path) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Returns the bytes written, 0 when the file is missing, since it is not created here.
u64 FolderWriteAt(const char* path, u64 offset, const void* source, u64 length) {
  const int fd = ::open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  u64 done = 0;
  while (done < length) {
    // pwrite may accept only part, so each pass resumes at done.
    const ssize_t n = ::pwrite(fd, static_cast<const char*>(source) + done, length - done,
                               static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<u64>(n);
  }
  ::close(fd);
  return done;
}

bool FolderSetWriteTime(const char* path, u64 time) {
  // Times before 1970 become 0 instead of wrapping around.
  const u64 since1970 = time > kEpochDifference ? time - kEpochDifference : 0;
  timespec times[2];
  times[0].tv_sec = 0;
  // Leaves the access time unchanged.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(since1970 / 10000000ull);
  // 15000000 units after 1970 give 1 s and 500000000 ns.
  times[1].tv_nsec = static_cast<long>((since1970 % 10000000ull) * 100);
  return ::utimensat(AT_FDCWD, path, times, AT_SYMLINK_NOFOLLOW) == 0;
}
