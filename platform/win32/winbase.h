// Win32 handles, last-error codes and the mutex calls of the stand-in. A named mutex
// exists once per user session: its name maps to a lock file in the user's runtime
// folder, locked (flock) by the process that created it first; a process that
// creates the same name while the lock is held gets a handle of its own and the last
// error ERROR_ALREADY_EXISTS. Within one process, every creation of a name gives the
// same mutex. Ownership (wait and release) is counted per thread, recursively.
#pragma once

#include "platform/input/wintypes.h"

namespace pwin32 {

using pinput::BOOL;
using pinput::DWORD;
using pinput::FALSE;
using pinput::TRUE;
using pinput::ERROR_SUCCESS;

using pinput::HANDLE;

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  void* lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_NOT_OWNER = 288;

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// The calling thread's last-error word.
DWORD GetLastError();
void SetLastError(DWORD error);

// Creates (or opens, when the name exists) a mutex; null name: an unnamed one.
// Security attributes are ignored. The last error is ERROR_SUCCESS for a new mutex,
// ERROR_ALREADY_EXISTS for an existing one (the handle is still valid), and on failure
// (null handle) ERROR_ACCESS_DENIED when the name's lock file cannot be opened,
// ERROR_PATH_NOT_FOUND when the runtime folder is missing or not private.
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, const char* name);
// Gives up one count of ownership; FALSE (ERROR_NOT_OWNER) when the caller does not own it.
BOOL ReleaseMutex(HANDLE mutex);
// Takes ownership, waiting at most the time in milliseconds (INFINITE: no limit).
// WAIT_OBJECT_0 when taken, WAIT_TIMEOUT, or WAIT_FAILED for a bad handle.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Closes one handle; the mutex goes (and a name's lock is released) with its last handle.
BOOL CloseHandle(HANDLE handle);

// The user's private runtime folder ("$XDG_RUNTIME_DIR", else "/tmp/qex-runtime-<uid>",
// created 0700): it must be a folder of the user's that no one else may enter, not a
// link. False when there is none; the path is written with its terminator.
bool GetUserRuntimeFolder(char* buffer, DWORD size);
// Why GetUserRuntimeFolder answers false, naming the folder ("/run/user/7 is owned by
// another user"); empty text when it answers true.
void DescribeUserRuntimeFolderProblem(char* buffer, DWORD size);

}  // namespace pwin32
