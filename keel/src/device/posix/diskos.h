// The disk device's operating-system calls. Paths are native texts with '/'
// separators. A failing call returns false (or -1) and gives the library error
// number the failure stands for in `error`.
#pragma once

#include "keel/core/types.h"

namespace Keel::DiskOs {

struct Attributes {
  bool directory = false;
  bool readOnly = false;  // no owner write permission
};

bool GetAttributes(const char* path, Attributes& out, u32& error);
// Read-only clears every write permission; otherwise the owner may write.
bool SetReadOnly(const char* path, bool readOnly, u32& error);
// Seconds since 1970-01-01 UTC: last access, creation (the change time where the
// file system keeps no birth time) and last write.
bool GetTimes(const char* path, s64 times[3], u32& error);
// Access and write times become now; error by the touch rule.
bool Touch(const char* path, u32& error);

// Opens with the library's file mode bits (READ, WRITE, CREATE, APPEND, RANDOM);
// the last component is never followed as a symbolic link when writing.
int Open(const char* path, u32 mode, u32& error);
bool Read(int fd, void* buffer, u32 size, u32& count, u32& error);
bool Write(int fd, const void* buffer, u32 size, u32& count, u32& error);
// All bits set: the end of the file.
bool Seek(int fd, u64 position, u64& result);
bool Tell(int fd, u64& position);
bool GetSize(int fd, u64& size);
bool SetSize(int fd, u64 size);
void Flush(int fd);
void Close(int fd);

// An empty file (an existing one is emptied).
bool CreateEmptyFile(const char* path, u32& error);
bool MakeDirectory(const char* path, u32& error);
bool RemoveDirectory(const char* path, u32& error);
// Removes a file or a symbolic link (never what the link names).
bool DeleteFile(const char* path, u32& error);
bool IsSymbolicLink(const char* path);
// Fails when the destination exists.
bool CopyFile(const char* source, const char* destination, u32& error);
bool MoveFile(const char* source, const char* destination, u32& error);

// Directory listing without "." and "..".
void* OpenListing(const char* path, u32& error);
// False when the listing is exhausted. A name longer than the buffer is skipped.
bool NextEntry(void* listing, char* name, u32 capacity);
void CloseListing(void* listing);

}  // namespace Keel::DiskOs
