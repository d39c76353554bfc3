// A per-user folder for files the program caches between runs, and the copy that fills it.
// The folder sits under the user's temporary folder ("$TMPDIR", else "/tmp") as
// "<name>/Cache"; both levels are made 0700 and used only when each is a real folder (not
// a link) that the user owns and no one else may enter. Otherwise the folder is
// "<name>/Cache" under the user's cache home ("$XDG_CACHE_HOME", else "~/.cache"), made and
// checked the same way. Writes never follow a link. Safe to call from any thread.
#pragma once

#include "platform/win32/winbase.h"

namespace pwin32 {

// Writes the cache folder's path (no trailing '/') and answers true; false (empty text)
// when neither place gives a private folder or the path does not fit. name must be a
// single folder name of [A-Za-z0-9_.-] characters, not "." or "..".
bool GetUserCacheFolder(const char* name, char* buffer, DWORD size);

// Replaces destination by a copy of source: the bytes go to a new file beside the
// destination that is then renamed over it, so a link at the destination is replaced,
// never written through. False, with the destination untouched, when source cannot be
// read or the copy fails.
bool ReplaceFileWithCopy(const char* source, const char* destination);

}  // namespace pwin32
