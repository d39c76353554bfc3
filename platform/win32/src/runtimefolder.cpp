#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win32/winbase.h"

namespace pwin32 {

namespace {

// A folder of this user's, not a link, that no one else may read, write or enter.
bool IsPrivateFolder(const char* path) {
  struct stat st;
  if (::lstat(path, &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

bool GetUserRuntimeFolder(char* buffer, DWORD size) {
  if (!buffer || size == 0) return false;
  buffer[0] = 0;
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  int n = 0;
  if (xdg && xdg[0] == '/') {
    n = std::snprintf(buffer, size, "%s", xdg);
  } else {
    n = std::snprintf(buffer, size, "/tmp/qex-runtime-%u", static_cast<unsigned>(::geteuid()));
    if (n > 0 && static_cast<DWORD>(n) < size && ::mkdir(buffer, 0700) != 0 && errno != EEXIST) n = -1;
  }
  if (n <= 0 || static_cast<DWORD>(n) >= size || !IsPrivateFolder(buffer)) {
    buffer[0] = 0;
    return false;
  }
  return true;
}

}  // namespace pwin32
