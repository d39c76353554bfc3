// The version library over an ELF program: the module name from /proc/self/exe, and no
// version resource in any file.
#include <unistd.h>

#include <cstring>

#include "platform/win32/winver.h"

namespace pwin32 {

DWORD GetModuleFileNameA(void* module, char* name, DWORD size) {
  if (module || !name || size == 0) return 0;
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return 0;
  const DWORD length = static_cast<DWORD>(n) < size - 1 ? static_cast<DWORD>(n) : size - 1;
  std::memcpy(name, path, length);
  name[length] = 0;
  return length;
}

DWORD GetFileVersionInfoSizeA(const char*, DWORD* handle) {
  if (handle) *handle = 0;
  SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return 0;
}

BOOL GetFileVersionInfoA(const char*, DWORD, DWORD, void*) {
  SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return FALSE;
}

BOOL VerQueryValueA(const void* block, const char*, void** buffer, unsigned* length) {
  // No block this library filled holds anything to find.
  (void)block;
  if (buffer) *buffer = nullptr;
  if (length) *length = 0;
  return FALSE;
}

}  // namespace pwin32
