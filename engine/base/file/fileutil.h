// The engine's flat file, folder and local-time helpers. Handles are opaque
// words with kInvalidFileHandle for failure; most calls store the system's
// error code (in the platform's numbering) in one process-wide last-error word.
#pragma once

#include "keel/core/types.h"

using FileHandle = void*;
inline FileHandle const kInvalidFileHandle = reinterpret_cast<FileHandle>(~static_cast<Keel::uptr>(0));

// File attributes in the platform's bits.
enum : u32 {
  FILE_ATTR_READONLY = 0x01,
  FILE_ATTR_DIRECTORY = 0x10,
  FILE_ATTR_NORMAL = 0x80,
  FILE_ATTR_INVALID = 0xFFFFFFFFu,
};

// Seek origins of FileSeek.
enum : u32 { FILE_SEEK_BEGIN = 1, FILE_SEEK_END = 2 };

struct FileFindData {
  u32 attributes;
  u64 size;
  u64 writeTime;  // 100 ns units since 1601
  char name[260];
};

u32 FileGetLastError();
// What made this thread's last file fail, for messages: "<path>: <the system's reason>"
// for an open or a folder listing that failed, "<path>: not a regular file" for a FIFO,
// device or folder that the open calls refuse (they open regular files only, and never
// block in the open), or what a reader set for a damaged file. Empty when cleared.
const char* FileLastFailure();
void FileSetLastFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));
void FileClearLastFailure();

FileHandle FileCreateForWrite(const char* path, bool shareWrite);
FileHandle FileOpenReadWrite(const char* path, bool shareWrite);
FileHandle FileOpenForRead(const char* path);
bool FileClose(FileHandle handle);
bool FileRead(FileHandle handle, void* buffer, u32 count, u32* read);
bool FileWrite(FileHandle handle, const void* buffer, u32 count, u32* written);
// The new position with its 32-bit halves exchanged; all ones on failure.
u64 FileSeek(FileHandle handle, u32 offsetHigh, u32 offsetLow, u32 origin);
bool FileCopy(const char* source, const char* destination, bool failIfExists);
bool FileMove(const char* source, const char* destination);
bool FileDelete(const char* path);
u32 FileGetAttributes(const char* path);
bool FileExists(const char* path, u32* attributes);
bool FileGetWriteTime(const char* path, u64* time);
bool FileSetWriteTime(const char* path, u64 time);
// The first entry matching a pattern ("folder/*.*", "folder/*.txt"); a handle for
// FileFindNext and FileFindClose, or kInvalidFileHandle.
FileHandle FileFindFirst(const char* pattern, FileFindData* data);
bool FileFindNext(FileHandle find, FileFindData* data);
void FileFindClose(FileHandle find);

bool FileCreateDirectory(const char* path);
bool DirectoryDelete(const char* path, bool recursive);
// The folder of a module path: separators turned into '/', cut at the last one.
void ExecutableFolderFromPath(const char* modulePath, char* folder, u32 size);
const char* GetExecutableFolder();
const char* GetCurrentFolder();
// The prefix the file systems put before the data folder, the big-file names and the mapping
// configuration's name. Nothing sets it: data paths are relative to the current folder.
inline const char* GetDataRootPrefix() { return ""; }
void InitTempFolder();
const char* GetTempFolder();
char* GetDataFolderBuffer();

u32 LocalYear();
u32 LocalMonth();
u32 LocalDay();
u32 LocalWeekday();
u32 LocalHour();
u32 LocalMinute();
u32 LocalSecond();
