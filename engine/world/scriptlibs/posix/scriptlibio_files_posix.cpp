// The script-files folder over POSIX: every level is opened relative to the folder with
// O_NOFOLLOW, so that no link leads out of it.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/world/scriptlibs/scriptlibio_files.h"

namespace scriptfiles {

namespace {

constexpr u32 kMaxPath = 1024;

std::string& TestRoot() {
  static std::string root;
  return root;
}

// Makes the folder 0700 when missing; true when it is then a folder of this user's, not a
// link, that no one else may enter (looser bits on an owned folder are tightened).
bool MakePrivate(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  return (st.st_mode & 077) == 0 || ::chmod(path.c_str(), 0700) == 0;
}

bool DataHome(std::string* out) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') {
    *out = xdg;
    ::mkdir(out->c_str(), 0700);
    return true;
  }
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') {
    const passwd* entry = ::getpwuid(::geteuid());
    home = entry ? entry->pw_dir : nullptr;
  }
  if (!home || home[0] != '/') return false;
  *out = std::string(home) + "/.local";
  ::mkdir(out->c_str(), 0700);
  *out += "/share";
  ::mkdir(out->c_str(), 0700);
  return true;
}

bool Root(std::string* out) {
  if (!TestRoot().empty()) {
    *out = TestRoot();
    return MakePrivate(*out);
  }
  if (!DataHome(out)) return false;
  *out += "/qex";
  if (!MakePrivate(*out)) return false;
  *out += "/ScriptFiles";
  return MakePrivate(*out);
}

// Splits a script's relative path into its names; false for an absolute path, a drive or
// stream name (':'), a ".." part, no name at all or a path too long.
bool SplitPath(const char* path, std::string parts[], u32* count, u32 room) {
  if (!path || !path[0] || path[0] == '/' || path[0] == '\\' || std::strlen(path) >= kMaxPath) return false;
  *count = 0;
  std::string name;
  for (const char* p = path;; ++p) {
    const char c = *p;
    if (c == ':') return false;
    if (c == '/' || c == '\\' || c == 0) {
      if (name == "..") return false;
      if (!name.empty() && name != ".") {
        if (*count >= room) return false;
        parts[(*count)++] = name;
      }
      name.clear();
      if (c == 0) break;
    } else {
      name += c;
    }
  }
  return *count > 0;
}

constexpr u32 kMaxDepth = 32;

// Opens the folder that holds the path's last name (every level without following a
// link); the descriptor, or -1. *last receives the last name.
int OpenParent(const char* path, std::string* last) {
  std::string parts[kMaxDepth];
  u32 count = 0;
  std::string root;
  if (!SplitPath(path, parts, &count, kMaxDepth) || !Root(&root)) return -1;
  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  for (u32 i = 0; dir >= 0 && i + 1 < count; ++i) {
    const int next = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(dir);
    dir = next;
  }
  if (dir >= 0) *last = parts[count - 1];
  return dir;
}

}  // namespace

void SetRootForTesting(const char* folder) { TestRoot() = folder ? folder : ""; }

bool GetRoot(char* buffer, u32 size) {
  std::string root;
  if (!buffer || size == 0) return false;
  buffer[0] = 0;
  if (!Root(&root) || root.size() >= size) return false;
  std::memcpy(buffer, root.c_str(), root.size() + 1);
  return true;
}

std::FILE* Open(const char* path, OpenMode mode) {
  std::string last;
  const int dir = OpenParent(path, &last);
  if (dir < 0) return nullptr;
  int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  const char* text = "rb";
  if (mode == OpenMode::kRead) {
    flags |= O_RDONLY;
  } else if (mode == OpenMode::kWrite) {
    flags |= O_WRONLY | O_CREAT | O_TRUNC;
    text = "wb";
  } else {
    flags |= O_WRONLY | O_CREAT | O_APPEND;
    text = "ab";
  }
  const int fd = ::openat(dir, last.c_str(), flags, 0600);
  ::close(dir);
  if (fd < 0) return nullptr;
  // Only plain files: a device or pipe would block or never end.
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK & ~O_CREAT & ~O_TRUNC) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, text);
  if (!file) ::close(fd);
  return file;
}

bool MakeFolder(const char* path) {
  std::string last;
  const int dir = OpenParent(path, &last);
  if (dir < 0) return false;
  const bool made = ::mkdirat(dir, last.c_str(), 0700) == 0;
  ::close(dir);
  return made;
}

}  // namespace scriptfiles
