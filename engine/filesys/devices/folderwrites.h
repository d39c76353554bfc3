// Writes of the folder device that never follow a symbolic link at the last
// component of the path: a link placed where a data file is expected cannot
// redirect a write, a truncation or a time change to another file.
#pragma once

#include "keel/core/types.h"

// Creates an empty file (or empties an existing one); false when the path is a link or fails.
bool FolderCreateFile(const char* path);
// Writes length bytes at offset into an existing file; the number written (0 on failure).
u64 FolderWriteAt(const char* path, u64 offset, const void* source, u64 length);
// Sets the last-write time (100 ns units since 1601) of a file that is not a link.
bool FolderSetWriteTime(const char* path, u64 time);
