/*
 * Finds the user's private runtime folder, or explains why it cannot be used. Both public
 * functions get the path from the same helper: one accepts it only after the privacy test, the
 * other repeats the tests one by one and describes the first that fails. That text stays empty
 * when the folder passes.
 */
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
  // lstat looks at the link itself, where stat would judge the folder it points to.
  if (::lstat(path, &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// The runtime folder's path (made when it is the fallback under /tmp); -1 when it does not fit.
int RuntimeFolderPath(char* buffer, DWORD size) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && xdg[0] == '/') return std::snprintf(buffer, size, "%s", xdg);
  const int n = std::snprintf(buffer, size, "/tmp/qex-runtime-%u", static_cast<unsigned>(::geteuid()));
  // An existing entry is no error here, since an earlier run may have made it; the callers then
  // check its type, owner and mode.
  if (n > 0 && static_cast<DWORD>(n) < size && ::mkdir(buffer, 0700) != 0 && errno != EEXIST) return -1;
  return n;
}

}  // namespace

bool GetUserRuntimeFolder(char* buffer, DWORD size) {
  if (!buffer || size == 0) return false;
  buffer[0] = 0;
  const int n = RuntimeFolderPath(buffer, size);
  // snprintf returns the length the whole path needs, so n >= size means that the text was cut.
  if (n <= 0 || static_cast<DWORD>(n) >= size || !IsPrivateFolder(buffer)) {
    buffer[0] = 0;
    return false;
  }
  return true;
}

void DescribeUserRuntimeFolderProblem(char* buffer, DWORD size) {
  if (!buffer || size == 0) return;
  buffer[0] = 0;
  char path[4096];
  const int n = RuntimeFolderPath(path, sizeof path);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof path) {
    std::snprintf(buffer, size, "the runtime folder cannot be made or its path is too long");
    return;
  }
  struct stat st;
  if (::lstat(path, &st) != 0)
    std::snprintf(buffer, size, "%s: %s", path, std::strerror(errno));
  else if (S_ISLNK(st.st_mode))
    std::snprintf(buffer, size, "%s is a link", path);
  else if (!S_ISDIR(st.st_mode))
    std::snprintf(buffer, size, "%s is not a folder", path);
  else if (st.st_uid != ::geteuid())
    std::snprintf(buffer, size, "%s is owned by another user", path);
  else if ((st.st_mode & 077) != 0)
    std::snprintf(buffer, size, "%s is open to other users (mode %03o)", path, static_cast<unsigned>(st.st_mode & 0777));
}

}  // namespace pwin32
