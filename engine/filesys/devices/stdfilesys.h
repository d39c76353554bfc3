// stdFileSys: the device over a folder on disk. Creation walks the folder tree
// once and catalogues its folders and the files whose names carry a key
// ("name^XXXXXXXX.ext"); queries are answered from the catalogue, and every
// read opens the file, reads and closes it again. Two files with one key, or a
// folder path too long to enumerate, leave the device not open. The changing
// operations work on disk and keep the catalogue in step; none follows a
// symbolic link when it writes. Not thread-safe.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/base/containers/inthashmap.h"
#include "engine/filesys/devices/filesysdevice.h"

class stdFileSys : public FileSysDevice {
 public:
  // Catalogues the folder at path, or creates it (not its parents) when it does not exist.
  explicit stdFileSys(const char* path);
  ~stdFileSys() override;

  const char* GetName() const override { return "stdFileSys"; }
  bool IsOpen() const override { return !m_Folders.empty() && !m_Failed; }
  u32 KeyOfFile(u32 file) const override;
  u32 FileOfKey(u32 key) const override;
  u32 CreateFile(u32 folder, u32 key, const char* name) override;
  bool IsValidFile(u32 file) const override { return FileRecordAt(file) != nullptr; }
  bool HasKey(u32 key) const override { return IsValidFile(FileOfKey(key)); }
  // Reads at most length's low 32 bits; 0 for an invalid file or one that cannot be opened.
  u64 Read(u32 file, u64 offset, void* destination, u64 length) override;
  u64 Write(u32 file, u64 offset, const void* source, u64 length) override;
  u64 FileSize(u32 file) const override;
  bool FileName(u32 file, char* out) const override;
  // Compares the text after the name's last "." with extension (one leading "." skipped), ignoring case.
  bool HasExtension(u32 file, const char* extension) const override;
  bool DeleteFile(u32 file) override;
  // Deletes an empty folder other than the root.
  bool DeleteFolder(u32 folder) override;
  u32 RenameFile(u32 file, const char* name, u32 key) override;
  bool RenameFolder(u32 folder, const char* name) override;
  bool MoveFile(u32 file, u32 folder) override;
  u64 FileTime(u32 file) const override;  // last write, 100 ns units since 1601
  void SetFileTime(u32 file, u64 time) override;
  bool FileAttributes(u32 file, u32* attributes) const override;
  bool FolderAttributes(u32 folder, u32* attributes) const override;
  u32 FolderOfFile(u32 file) const override;
  u32 NextFile(u32 file) const override;
  bool IsValidFolder(u32 folder) const override { return FolderRecordAt(folder) != nullptr; }
  // The folder a path names: the root's name, then sub-folder names separated by "/".
  u32 FolderOfPath(const char* path) const override;
  u32 CreateFolder(u32 parent, const char* name) override;
  u32 RootFolder() const override { return 0; }
  bool FolderName(u32 folder, char* out) const override;
  // The root's name with a final "/"; below it, the names down to the folder, without one.
  bool FolderPath(u32 folder, char* out) const override;
  u32 FileCount(u32 folder) const override;
  u32 SubfolderCount(u32 folder) const override;
  u32 ParentFolder(u32 folder) const override;
  u32 FirstSubfolder(u32 folder) const override;
  u32 FindSubfolder(u32 folder, const char* name) const override;  // exact name
  u32 NextSibling(u32 folder) const override;
  u32 FirstFile(u32 folder) const override;
  u32 FindFile(u32 folder, const char* name) const override;  // exact name

 private:
  struct FolderRecord {
    std::string name;
    u32 parent = kNoFolder;
    u32 firstSubfolder = kNoFolder;
    u32 nextSibling = kNoFolder;
    u32 firstFile = kNoFile;
  };
  struct FileRecord {
    std::string name;  // without the key
    u32 key = kNullKey;
    u32 folder = kNoFolder;
    u32 next = kNoFile;
  };

  void Catalogue(u32 parent, const std::string& name, const std::string& path);
  u32 AddFolder(u32 parent, const std::string& name);
  bool AddFile(u32 folder, const std::string& name, u32 key);
  void UnlinkFile(u32 file);
  const FolderRecord* FolderRecordAt(u32 folder) const;
  const FileRecord* FileRecordAt(u32 file) const;
  FolderRecord* FolderRecordAt(u32 folder);
  FileRecord* FileRecordAt(u32 file);
  // A record's link field; none for a missing record (kNoFolder and kNoFile are the same word).
  u32 FolderLink(u32 folder, u32 FolderRecord::*link) const;
  u32 FileLink(u32 file, u32 FileRecord::*link) const;
  // Full paths on disk: a folder's without a final "/", a file's with its key put back.
  std::string PathOfFolder(u32 folder) const;
  std::string PathOfFile(u32 file) const;
  std::string PathInFolder(u32 folder, const std::string& name, u32 key) const;

  std::vector<std::unique_ptr<FolderRecord>> m_Folders;
  std::vector<std::unique_ptr<FileRecord>> m_Files;
  IntHashMap m_FileOfKey;
  bool m_Failed = false;
};
