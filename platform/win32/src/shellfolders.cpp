/*
 * Works out the user's folders from environment variables, the password entry and the user-dirs
 * file, and creates folders on request. The helpers return an empty string when no home is found,
 * which the public functions turn into a failure. The two path calls only compute a path and do
 * not create it; SHCreateDirectoryExA does the creating, and CheckUserDataFolder uses it before it
 * tries to write.
 */
#include "platform/win32/shellfolders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "keel/string/convertutf.h"

namespace pwin32 {

const KNOWNFOLDERID FOLDERID_SavedGames = {0x4C5C32FF, 0xBB9D, 0x43B0, {0xB5, 0xB4, 0x2D, 0x72, 0xE5, 0x4E, 0xAA, 0xA4}};
const KNOWNFOLDERID FOLDERID_Documents = {0xFDD39AD0, 0x238F, 0x46AF, {0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7}};

namespace {

// Counts the closing zero, so the longest path that fits has 259 bytes.
constexpr size_t kMaxPath = 260;
// The codes as int, the type SHCreateDirectoryExA returns, so that comparisons do not mix signed
// and unsigned values.
constexpr int kErrorSuccess = static_cast<int>(ERROR_SUCCESS);
constexpr int kErrorPathNotFound = static_cast<int>(ERROR_PATH_NOT_FOUND);
constexpr int kErrorAccessDenied = static_cast<int>(ERROR_ACCESS_DENIED);
constexpr int kErrorBadPathname = static_cast<int>(ERROR_BAD_PATHNAME);
constexpr int kErrorAlreadyExists = static_cast<int>(ERROR_ALREADY_EXISTS);
constexpr int kErrorFilenameExcedRange = static_cast<int>(ERROR_FILENAME_EXCED_RANGE);

// The user's home folder: $HOME when it is absolute, else the password entry's.
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/')
    return entry->pw_dir;
  return std::string();
}

// An XDG base folder: the variable when it holds an absolute path, else home + fallback.
std::string XdgFolder(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // A relative value is ignored as if the variable were not set.
  if (value && value[0] == '/') return value;
  const std::string home = HomeFolder();
  return home.empty() ? home : home + fallback;
}

// XDG_DOCUMENTS_DIR of the user-dirs file ("$HOME/..." or an absolute path), else ~/Documents.
std::string DocumentsFolder() {
  const std::string home = HomeFolder();
  const std::string config = XdgFolder("XDG_CONFIG_HOME", "/.config");
  if (!config.empty()) {
    if (FILE* file = std::fopen((config + "/user-dirs.dirs").c_str(), "r")) {
      char line[1024];
      std::string found;
      while (std::fgets(line, sizeof(line), file)) {
        // The key includes the opening quote, so what follows it is the value itself. With the
        // home /home/user, the line XDG_DOCUMENTS_DIR="$HOME/Docs" gives /home/user/Docs.
        static const char kKey[] = "XDG_DOCUMENTS_DIR=\"";
        if (std::strncmp(line, kKey, sizeof(kKey) - 1) != 0) continue;
        std::string value(line + sizeof(kKey) - 1);
        const size_t quote = value.find('"');
        // Without a closing quote the value may be incomplete, for instance when the line is
        // longer than the buffer, so it is passed over.
        if (quote == std::string::npos) continue;
        value.resize(quote);
        if (value.compare(0, 5, "$HOME") == 0 && !home.empty()) value = home + value.substr(5);
        // The search goes on after a match, so the last usable line wins. A value that is still
        // not absolute does not replace an earlier one.
        if (!value.empty() && value[0] == '/') found = value;
      }
      std::fclose(file);
      if (!found.empty()) return found;
    }
  }
  return home.empty() ? home : home + "/Documents";
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Makes one folder; kErrorSuccess, kErrorAlreadyExists, or the failure.
int MakeOne(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return kErrorSuccess;
  if (errno == EEXIST) {
    struct stat st {};
    // stat follows links, so a link to a folder counts as an existing folder, while a file or a
    // dangling link of that name is a failure.
    return (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? kErrorAlreadyExists : kErrorPathNotFound;
  }
  return (errno == EACCES || errno == EPERM || errno == EROFS) ? kErrorAccessDenied : kErrorPathNotFound;
}

}  // namespace

HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD, HANDLE, char16_t** path) {
  if (!path) return pinput::E_INVALIDARG;
  *path = nullptr;
  std::string folder;
  if (id == FOLDERID_SavedGames) {
    folder = XdgFolder("XDG_DATA_HOME", "/.local/share");
    if (!folder.empty()) folder += "/Saved Games";
  } else if (id == FOLDERID_Documents) {
    folder = DocumentsFolder();
  } else {
    return pinput::E_INVALIDARG;
  }
  if (folder.empty()) return pinput::E_FAIL;
  // UTF-8 never needs more 16-bit units than bytes.
  auto* wide = static_cast<char16_t*>(std::malloc((folder.size() + 1) * sizeof(char16_t)));
  if (!wide) return pinput::E_FAIL;
  const auto* source = reinterpret_cast<const Keel::UTF8*>(folder.data());
  auto* target = reinterpret_cast<Keel::UTF16*>(wide);
  // The limit leaves out the last allocated unit, which is kept for the closing zero. The
  // conversion moves target past the last unit written, and that is where the zero goes.
  if (Keel::ConvertUTF8toUTF16(&source, source + folder.size(), &target, target + folder.size(),
                               Keel::lenientConversion) != Keel::conversionOK) {
    // The caller's pointer is still null at this point, so the block must be freed here.
    std::free(wide);
    return pinput::E_FAIL;
  }
  *target = 0;
  *path = wide;
  return pinput::S_OK;
}

// Matches the malloc in SHGetKnownFolderPath; the two have to change together.
void CoTaskMemFree(void* block) { std::free(block); }

HRESULT SHGetFolderPathA(HWND, int csidl, HANDLE, DWORD, char* path) {
  if (!path) return pinput::E_INVALIDARG;
  path[0] = 0;
  if (csidl != CSIDL_PERSONAL) return pinput::E_INVALIDARG;
  const std::string folder = DocumentsFolder();
  if (folder.empty() || folder.size() >= kMaxPath) return pinput::E_FAIL;
  std::memcpy(path, folder.c_str(), folder.size() + 1);
  return pinput::S_OK;
}

int SHCreateDirectoryExA(HWND, const char* path, const SECURITY_ATTRIBUTES*) {
  if (!path || !IsSeparator(path[0])) return kErrorBadPathname;
  const size_t length = std::strlen(path);
  if (length >= kMaxPath) return kErrorFilenameExcedRange;
  std::string folder;
  // Remains the answer when the path names only the root, for which no folder is made.
  int result = kErrorAlreadyExists;
  // For "/a//b" the separator after "a" makes "/a", the doubled one makes nothing, and the end
  // makes "/a//b", which the system reads as "/a/b". The result is that of the last name made, so
  // parents that already exist do not show in it.
  for (size_t i = 0; i <= length; ++i) {
    const bool end = i == length;
    if (!end && !IsSeparator(path[i])) {
      // Backslashes do not reach the folder text: they count as separators and are added as "/".
      folder += path[i];
      continue;
    }
    // A separator or the end closes one name; the root and doubled separators make none.
    if (!folder.empty() && !IsSeparator(folder.back())) {
      result = MakeOne(folder);
      if (result != kErrorSuccess && result != kErrorAlreadyExists) return result;
    }
    if (!end) folder += '/';
  }
  return result;
}

bool CheckUserDataFolder(char* problem, DWORD size) {
  if (problem && size) problem[0] = 0;
  // Returns false so that each failing path can report and leave in one statement; the problem
  // buffer may be null.
  auto fail = [&](const std::string& folder, const char* reason) {
    if (problem && size) std::snprintf(problem, size, "%s: %s", folder.empty() ? "(no home folder)" : folder.c_str(), reason);
    return false;
  };
  const std::string folder = XdgFolder("XDG_DATA_HOME", "/.local/share");
  if (folder.empty()) return fail(folder, "no folder");
  // A longer path would be refused by SHCreateDirectoryExA, so it is not created here, and the
  // write test below decides whether the folder is usable.
  const int made = folder.size() < kMaxPath ? SHCreateDirectoryExA(nullptr, folder.c_str(), nullptr) : kErrorSuccess;
  if (made != kErrorSuccess && made != kErrorAlreadyExists) {
    struct stat st {};
    // A path-not-found result covers several causes, so this looks again to tell a file standing
    // in the folder's place from the rest.
    const bool file = ::stat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    return fail(folder, file ? "not a folder" : made == kErrorAccessDenied ? "permission denied" : "cannot be made");
  }
  // Creating a real file also catches what mode bits do not show, such as a read-only file system.
  // mkstemp fills in the X characters in place, so the string then names the file to remove.
  std::string probe = folder + "/.qex-write-XXXXXX";
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return fail(folder, std::strerror(errno));
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

}  // namespace pwin32
