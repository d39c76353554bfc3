// OpenFileRegistry: the open handles of the files of a mapped file system. A handle keeps a file and
// a position; the handles of one key form an access record whose access union and share intersection
// decide whether a further open is compatible (as sharing modes of an operating system do). Every
// operation takes the one process-wide recursive registry mutex, so streams on any thread share it.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "keel/core/types.h"

class FileSysDevice;

// Access flags: bit 0 read, bits 1 and 2 write. Share flags: bit 0 others may read, bit 1 others may
// write.
class OpenFileRegistry {
 public:
  static constexpr u32 kAccessRead = 1;
  static constexpr u32 kAccessWrite = 6;
  static constexpr u32 kShareRead = 1;
  static constexpr u32 kShareWrite = 2;
  // The caller's access flag kept in mode bit 2.
  static constexpr u32 kAccessExtra = 0x10000;

  OpenFileRegistry() = default;
  OpenFileRegistry(const OpenFileRegistry&) = delete;
  OpenFileRegistry& operator=(const OpenFileRegistry&) = delete;

  // The mutex of every registry.
  static std::recursive_mutex& Mutex();

  // Forgets every handle and record and serves fileSystem (null: none). Does not take ownership.
  void SetFileSystem(FileSysDevice* fileSystem);
  FileSysDevice* FileSystem();
  bool Exists(u32 key);
  void GetConfigKey(u32* key);
  // The key's name into a buffer of FileSysDevice::kNameSize; "" and false for an unknown key.
  bool GetName(u32 key, char* out);
  // 0 for an unknown key.
  u64 GetSize(u32 key);
  // False when the key is unknown or the open is incompatible with the key's open handles.
  bool OpenHandle(u32 key, u32* handle, u32 access, u32 share);
  // Reads at the handle's position at most the bytes left in the file and moves it; the count read
  // (0 for an unknown handle or one without read mode).
  u64 Read(u32 handle, void* destination, u64 length);
  // Origin 0 start, 1 position, 2 end. A negative result sets 0 and answers false; false also for an
  // unknown handle or origin.
  bool Seek(u32 handle, s32 offset, u32 origin);
  u64 GetPosition(u32 handle);
  void CloseHandle(u32 handle);

  // Compatibility of a new open (access, share) with a record's access union and share intersection.
  static bool Compatible(u32 unionAccess, u32 shareIntersection, u32 access, u32 share);
  // The open handles of a key and the record's union and intersection; false without a record.
  bool GetRecord(u32 key, u32* count, u32* unionAccess, u32* shareIntersection);

 private:
  struct Handle {
    FileSysDevice* fileSystem;
    u32 file;
    u32 key;
    u64 position;
    u32 mode;  // bit 0 read, bit 1 write, bit 2 the extra access flag
  };
  struct Opener {
    u32 handle;
    u32 access;
    u32 share;
  };
  struct Record {
    std::vector<Opener> openers;
    u32 unionAccess = 0;
    u32 shareIntersection = 0;
  };
  static void Recompute(Record& record);

  u32 m_NextHandle = 1;
  std::map<u32, Handle> m_Handles;
  std::map<u32, Record> m_Records;
  FileSysDevice* m_FileSystem = nullptr;
};
