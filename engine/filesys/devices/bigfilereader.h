// BigFileReader: opens a big file (".bf") below the engine's root folder,
// loads its file table and folder tree, finds files by key and reads their
// bytes straight from the archive. Tables are written only by Open and read
// without a lock afterwards; ReadAt shares one handle and is not thread-safe.
#pragma once

#include <vector>

#include "engine/base/containers/inthashmap.h"
#include "engine/base/file/fileutil.h"
#include "engine/filesys/devices/bigfileformat.h"
#include "keel/core/types.h"

// A key's archive position as the file entry stores it.
struct BigFilePositionEntry {
  u32 positionHigh;
  u32 positionLow;
  u32 key;
};
static_assert(sizeof(BigFilePositionEntry) == 12);

class BigFileReader {
 public:
  static constexpr u32 kMaxPath = 1023;

  BigFileReader();
  virtual ~BigFileReader();
  BigFileReader(const BigFileReader&) = delete;
  BigFileReader& operator=(const BigFileReader&) = delete;

  // The engine's data-root prefix put before every name given to Open ("" by default).
  static void SetRootFolder(const char* folder);
  static const char* RootFolder();

  // Opens root folder + name and loads the tables. False when the archive
  // cannot be opened or read, the magic differs, or a table does not fit the
  // file or the capacities the header gives.
  bool Open(const char* name);
  // Closes the handle and frees the tables; idempotent.
  void Close();

  u32 Version() const { return m_Header.version; }
  u32 FileCount() const { return m_Header.fileCount; }
  u32 ConfigKey() const { return m_Header.configKey; }
  const char* Path() const { return m_Path; }

  // Per file index; -1 or an index beyond the table gives "???" / the null key / 0.
  const char* FileName(s32 index) const;
  u32 FileKey(s32 index) const;
  u32 FileSize(s32 index) const;
  bool IsUnused(s32 index) const;
  // The next file of the same folder (low 24 bits of the entry's word at 84); kBigFileNoIndex for none.
  u32 FileNextFile(s32 index) const;

  // Per folder index: "No FAT" without a folder table, "???" for no folder.
  const char* FolderName(s32 index) const;
  // Links of a folder as indices (low 24 bits); kBigFileNoIndex for none.
  u32 FolderParent(s32 index) const { return FolderLink(index, &BigFileFolderEntry::parent); }
  u32 FolderFirstSubfolder(s32 index) const { return FolderLink(index, &BigFileFolderEntry::firstSubfolder); }
  u32 FolderNextSibling(s32 index) const { return FolderLink(index, &BigFileFolderEntry::nextSibling); }
  u32 FolderFirstFile(s32 index) const { return FolderLink(index, &BigFileFolderEntry::firstFile); }

  // File index of a key, -1 for unknown keys and the null key.
  s32 IndexOfKey(u32 key) const;
  // Archive position of the file with that key; all bits set when unknown.
  u64 PositionOfKey(u32 key) const;
  // Reads length bytes at position from the archive's start; true only when all were read.
  bool ReadAt(u64 position, void* destination, u32 length);

 protected:
  // Opens path (kept, at most kMaxPath characters) for reading; records its size.
  bool OpenFile(const char* path);
  void CloseFile();
  bool SeekTo(u64 position);
  bool ReadBytes(void* destination, u32 length);
  bool ReadBytesAt(u64 position, void* destination, u32 length);
  // The file index a key map holds for key, -1 when none.
  static s32 IndexIn(const IntHashMap& map, u32 key);

  FileHandle m_File = kInvalidFileHandle;
  u64 m_FileSize = 0;
  char m_Path[kMaxPath + 1] = {};

 private:
  bool LoadFileTable();
  bool LoadFolderTable();
  const BigFileEntry* Entry(s32 index) const;
  const BigFileFolderEntry* Folder(s32 index) const;
  u32 FolderLink(s32 index, u32 BigFileFolderEntry::*link) const;

  BigFileHeader m_Header{};
  std::vector<BigFilePageHeader> m_FilePages;
  std::vector<BigFilePageHeader> m_FolderPages;
  std::vector<BigFileEntry> m_Files;
  std::vector<BigFileFolderEntry> m_Folders;
  IntHashMap m_IndexOfKey;
  OpenHashTable<BigFilePositionEntry> m_PositionOfKey;
};
