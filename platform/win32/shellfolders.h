// The shell's folder calls, served by the XDG folders. The Saved Games known folder is the
// XDG data folder ($XDG_DATA_HOME when it is an absolute path, else ~/.local/share)
// followed by "/Saved Games"; the Documents folder is XDG_DOCUMENTS_DIR of the user-dirs
// file ($XDG_CONFIG_HOME or ~/.config, "user-dirs.dirs"), else ~/Documents. Paths use "/".
// Folders are created with mode 0700. Any thread may call.
#pragma once

#include "platform/input/wintypes.h"
#include "platform/win32/winbase.h"

namespace pwin32 {

using pinput::GUID;
using pinput::HRESULT;
using pinput::HWND;

constexpr DWORD ERROR_BAD_PATHNAME = 161;

using KNOWNFOLDERID = GUID;
using REFKNOWNFOLDERID = const KNOWNFOLDERID&;

// The Saved Games and Documents known folders.
extern const KNOWNFOLDERID FOLDERID_SavedGames;
extern const KNOWNFOLDERID FOLDERID_Documents;

// The Documents folder of SHGetFolderPathA.
constexpr int CSIDL_PERSONAL = 0x0005;
constexpr DWORD SHGFP_TYPE_CURRENT = 0;

// The known folder's path in 16-bit text, allocated for CoTaskMemFree; S_OK, or a failure
// (E_INVALIDARG for a folder this platform does not have, E_FAIL when no home is found).
HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, char16_t** path);
void CoTaskMemFree(void* block);
// Writes the folder's path into path (260 bytes); S_OK, or E_FAIL when it does not fit or no
// home is found, E_INVALIDARG for another folder.
HRESULT SHGetFolderPathA(HWND window, int csidl, HANDLE token, DWORD flags, char* path);
// Creates the folder and every missing parent ("/" or "\" between names). Answers
// ERROR_SUCCESS when it was created, ERROR_ALREADY_EXISTS when it existed already,
// ERROR_BAD_PATHNAME for a relative or empty path, ERROR_FILENAME_EXCED_RANGE for a path of
// 260 bytes or more, else the failure (ERROR_PATH_NOT_FOUND a parent could not be made,
// ERROR_ACCESS_DENIED).
int SHCreateDirectoryExA(HWND window, const char* path, const SECURITY_ATTRIBUTES* security);

// Makes the XDG data folder (which holds the Saved Games folder and the script files) when
// missing and tries a file in it: true when one can be written there; otherwise false with
// the folder and the system's reason in problem ("/x/share: Read-only file system").
bool CheckUserDataFolder(char* problem, DWORD size);

}  // namespace pwin32
