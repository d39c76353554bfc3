// The save files of the player's folder over POSIX files: private (0600), and a symbolic
// link where a save should be is refused rather than followed when writing.
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/app/services/savegame.h"

namespace savegame {

u32 LocalFileSize(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 0xFFFFFFFFll) return 0;
  return static_cast<u32>(st.st_size);
}

u32 ReadLocalFile(const char* path, void* buffer, u32 capacity) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  u8* out = static_cast<u8*>(buffer);
  u32 done = 0;
  while (done < capacity) {
    const ssize_t got = ::read(fd, out + done, capacity - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<u32>(got);
  }
  ::close(fd);
  return done == capacity ? capacity : 0;
}

bool WriteLocalFile(const char* path, const void* data, u32 length) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const u8* in = static_cast<const u8*>(data);
  u32 done = 0;
  while (done < length) {
    const ssize_t put = ::write(fd, in + done, length - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<u32>(put);
  }
  return (::close(fd) == 0) && done == length;
}

bool DeleteLocalFile(const char* path) { return ::unlink(path) == 0; }

}  // namespace savegame
