// The script files: the files scripts read and write, confined to one per-user folder
// ("<data home>/qex/ScriptFiles", mode 0700). Scripts name files by a relative path of
// folder names ('/' or '\' between them); an absolute path, a ".." part, an empty name or
// a symbolic link anywhere along the path is refused. Main thread only.
#pragma once

#include <cstdio>

#include "keel/core/types.h"

namespace scriptfiles {

enum class OpenMode { kRead, kWrite, kAppend };

// Uses that folder (made 0700 when missing) as the script-files folder in place of the
// per-user one; null goes back to the per-user one. For tests.
void SetRootForTesting(const char* folder);
// Writes the script-files folder's path (made when missing); false when there is none.
bool GetRoot(char* buffer, u32 size);
// Opens the file under the script-files folder without text translation ("rb", "wb" or
// "ab"; files made 0600); null when the path is refused or the open fails.
std::FILE* Open(const char* path, OpenMode mode);
// Makes the folder (its parent must exist), 0700; false when refused or failed.
bool MakeFolder(const char* path);

}  // namespace scriptfiles
