/*
 * Finds the paths and environment texts needed to load a debug help library. ModuleFilePath checks
 * the module name and then asks GetExecutablePath for the folder to put it in. Results go into the
 * caller's buffer, and a text that does not fit with its terminator gives false.
 */
#include "dbghelp/posix/debughelpfiles.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Keel::Platform {

bool ModuleFilePath(const char* moduleName, char* out, u32 size) {
  if (!moduleName || !moduleName[0]) return false;
  // Only the last extension is cut: "name.dll" gives "name", but "a.b.dll" leaves "a.b", whose dot
  // fails the check below.
  const char* dot = std::strrchr(moduleName, '.');
  const size_t length = dot ? static_cast<size_t>(dot - moduleName) : std::strlen(moduleName);
  if (length == 0) return false;
  // No slash or dot gets through, so the path cannot lead out of the executable's folder.
  for (size_t i = 0; i < length; ++i) {
    const char c = moduleName[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  char exe[512];
  if (!GetExecutablePath(exe, sizeof(exe))) return false;
  char* slash = std::strrchr(exe, '/');
  if (!slash) return false;
  *slash = 0;
  const int n = std::snprintf(out, size, "%s/%.*s.so", exe, static_cast<int>(length), moduleName);
  // snprintf returns the length it needed, so a value equal to size already means that the text
  // was cut.
  return n > 0 && static_cast<u32>(n) < size;
}

bool ReadFileVersion(const char*, FileVersion*) { return false; }

bool GetWorkingFolder(char* out, u32 size) { return ::getcwd(out, size) != nullptr; }

bool GetExecutablePath(char* out, u32 size) {
  if (size == 0) return false;
  const ssize_t n = ::readlink("/proc/self/exe", out, size);
  // readlink adds no terminator and cuts long paths silently. A completely filled buffer is
  // therefore refused, which also leaves room for the zero below.
  if (n <= 0 || static_cast<u32>(n) >= size) return false;
  out[n] = 0;
  return true;
}

bool GetEnvironmentText(const char* name, char* out, u32 size) {
  const char* value = std::getenv(name);
  if (!value || std::strlen(value) >= size) return false;
  std::memcpy(out, value, std::strlen(value) + 1);
  return true;
}

void* CurrentProcess() { return reinterpret_cast<void*>(~uptr(0)); }

}  // namespace Keel::Platform
