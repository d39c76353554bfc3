#include "platform/win32/cachefolder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pwin32 {

namespace {

bool IsFolderName(const char* name) {
  if (!name || !name[0] || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  for (const char* p = name; *p; ++p) {
    const char c = *p;
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Makes the folder 0700 when missing; true when it is then a folder of this user's, not a
// link, that no one else may enter (an owned folder with looser bits is tightened).
bool MakePrivateFolder(const char* path) {
  if (::mkdir(path, 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (::lstat(path, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 077) != 0 && ::chmod(path, 0700) != 0) return false;
  return true;
}

// base/name/Cache, each level private; false when a level is not or the path is too long.
bool MakeUnder(const char* base, const char* name, char* buffer, DWORD size) {
  if (!base || base[0] != '/') return false;
  int n = std::snprintf(buffer, size, "%s/%s", base, name);
  if (n <= 0 || static_cast<DWORD>(n) >= size || !MakePrivateFolder(buffer)) return false;
  n = std::snprintf(buffer, size, "%s/%s/Cache", base, name);
  return n > 0 && static_cast<DWORD>(n) < size && MakePrivateFolder(buffer);
}

// The user's cache home, made when missing (its parent, the home, must exist).
bool CacheHome(char* out, size_t size) {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/') {
    const int n = std::snprintf(out, size, "%s", xdg);
    if (n <= 0 || static_cast<size_t>(n) >= size) return false;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
      const passwd* entry = ::getpwuid(::geteuid());
      home = entry ? entry->pw_dir : nullptr;
    }
    if (!home || home[0] != '/') return false;
    const int n = std::snprintf(out, size, "%s/.cache", home);
    if (n <= 0 || static_cast<size_t>(n) >= size) return false;
  }
  ::mkdir(out, 0700);
  return true;
}

}  // namespace

bool GetUserCacheFolder(const char* name, char* buffer, DWORD size) {
  if (!buffer || size == 0) return false;
  buffer[0] = 0;
  if (!IsFolderName(name)) return false;
  const char* tmp = std::getenv("TMPDIR");
  if (MakeUnder(tmp && tmp[0] == '/' ? tmp : "/tmp", name, buffer, size)) return true;
  char home[4096];
  if (CacheHome(home, sizeof home) && MakeUnder(home, name, buffer, size)) return true;
  buffer[0] = 0;
  return false;
}

bool ReplaceFileWithCopy(const char* source, const char* destination) {
  if (!source || !destination) return false;
  // Never blocking: a FIFO or a device in place of the file would hold the open (and start-up)
  // until something writes to it. The flag changes nothing for the regular file copied below.
  const int in = ::open(source, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (in < 0) return false;
  struct stat st;
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return false;
  }
  char temporary[4096];
  const int n = std::snprintf(temporary, sizeof temporary, "%s.XXXXXX", destination);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof temporary) {
    ::close(in);
    return false;
  }
  const int out = ::mkstemp(temporary);  // 0600, created new: never an existing file or link
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  char block[65536];
  for (;;) {
    const ssize_t got = ::read(in, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, block + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        ok = false;
        break;
      }
      done += put;
    }
    if (!ok) break;
  }
  ::close(in);
  ok = ::close(out) == 0 && ok;
  if (ok) ok = ::rename(temporary, destination) == 0;
  if (!ok) ::unlink(temporary);
  return ok;
}

}  // namespace pwin32
