// The version library's calls on a program file's version block and the module file
// name. Linux programs carry no version resource: the size query answers 0 with the last
// error ERROR_RESOURCE_TYPE_NOT_FOUND, and reading or querying a block fails, as they do
// for a Windows file without one.
#pragma once

#include "platform/win32/winbase.h"

namespace pwin32 {

constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;

// The fixed part of a version block (the root block "\").
struct VS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52, "the fixed version block is 13 words");

// The running program's full path when module is null (other modules are not served):
// the characters copied without the terminator, cut to size - 1; 0 on failure.
DWORD GetModuleFileNameA(void* module, char* name, DWORD size);
// The size of the file's version block, 0 when it has none; handle is set to 0.
DWORD GetFileVersionInfoSizeA(const char* file, DWORD* handle);
// Copies the file's version block into data (size bytes); FALSE when it has none.
BOOL GetFileVersionInfoA(const char* file, DWORD handle, DWORD size, void* data);
// Points buffer at the named sub-block of a block GetFileVersionInfoA filled; FALSE when
// the block holds no such sub-block.
BOOL VerQueryValueA(const void* block, const char* subBlock, void** buffer, unsigned* length);

}  // namespace pwin32
