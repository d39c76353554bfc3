// FileSysDevice: the one interface below the file-system service through which
// every source of files is reached (big files, compressed big files, folders
// on disk and the mapped file system). Files and folders are addressed by
// indices only the device interprets. The operations are declared in a fixed
// order; each has the big-file devices' answer as its default, so a device
// overrides only what it implements. No device is writable.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "keel/core/types.h"

class FileSysDevice {
 public:
  // Size of the text buffers the name queries fill.
  static constexpr u32 kNameSize = 260;
  // The invalid file index of the big-file and folder devices.
  static constexpr u32 kNoFile = 0xFFFFFFFFu;
  // The invalid folder index; the big-file devices compare the low 24 bits only.
  static constexpr u32 kNoFolder = 0xFFFFFFFFu;
  static constexpr u32 kNullKey = 0;

  FileSysDevice() = default;
  FileSysDevice(const FileSysDevice&) = delete;
  FileSysDevice& operator=(const FileSysDevice&) = delete;

  virtual ~FileSysDevice() = default;                                           // 0
  virtual const char* GetName() const = 0;                                      // 1
  virtual bool IsOpen() const = 0;                                              // 2
  virtual void Reserved3() {}                                                   // 3
  virtual bool IsWritable() const { return false; }                             // 4
  virtual bool IsFileFlagged(u32) const { return false; }                       // 5
  virtual u32 KeyOfFile(u32 file) const = 0;                                    // 6
  virtual u32 FileOfKey(u32 key) const = 0;                                     // 7
  virtual u32 OpenFileInFolder(u32, const char*) { return kNoFile; }            // 8
  virtual u32 CreateFile(u32, u32, const char*) { return kNoFile; }             // 9
  virtual bool IsValidFile(u32 file) const { return IsOpen() && file != kNoFile; }  // 10
  virtual bool HasKey(u32) const { return false; }                              // 11
  virtual u64 Read(u32 file, u64 offset, void* destination, u64 length) = 0;    // 12
  virtual u64 Write(u32, u64, const void*, u64) { return 0; }                   // 13
  virtual u64 FileSize(u32 file) const = 0;                                     // 14
  virtual bool CheckFileMode(u32, u32) const { return false; }                  // 15
  virtual bool FileName(u32 file, char* out) const = 0;                         // 16
  virtual bool HasExtension(u32, const char*) const { return false; }           // 17
  virtual bool DeleteFile(u32) { return false; }                                // 18
  virtual bool DeleteFolder(u32) { return false; }                              // 19
  virtual u32 RenameFile(u32, const char*, u32) { return kNoFile; }             // 20
  virtual bool RenameFolder(u32, const char*) { return false; }                 // 21
  virtual bool MoveFile(u32, u32) { return false; }                             // 22
  virtual u32 TransferFile(u32, u32) { return kNullKey; }                       // 23
  // The name from its last "." on (dot included), or "" when it has none; false without a name.
  virtual bool FileExtension(u32 file, char* out) const;                        // 24
  virtual u64 FileTime(u32) const { return 0; }                                 // 25
  virtual void SetFileTime(u32, u64) {}                                         // 26
  virtual bool FileAttributes(u32, u32*) const { return false; }                // 27
  virtual void Reserved28(u32, u32) {}                                          // 28
  virtual bool FolderAttributes(u32, u32*) const { return false; }              // 29
  virtual void Reserved30(u32, u32) {}                                          // 30
  virtual u32 FolderOfFile(u32) const { return kNoFolder; }                     // 31
  virtual u32 NextFile(u32) const { return kNoFile; }                           // 32
  virtual bool IsValidFolder(u32 folder) const { return (folder & 0xFFFFFFu) != 0xFFFFFFu; }  // 33
  virtual u32 FolderOfPath(const char*) const { return kNoFolder; }             // 34
  virtual u32 CreateFolder(u32, const char*) { return kNoFolder; }              // 35
  virtual u32 RootFolder() const { return IsOpen() ? 0 : kNoFolder; }           // 36
  virtual bool FolderName(u32 folder, char* out) const;                         // 37 ("No FAT")
  virtual bool FolderPath(u32, char*) const { return false; }                   // 38
  virtual u32 FileCount(u32) const { return 0; }                                // 39
  virtual u32 SubfolderCount(u32) const { return 0; }                           // 40
  virtual u32 ParentFolder(u32) const { return kNoFolder; }                     // 41
  virtual u32 FirstSubfolder(u32) const { return kNoFolder; }                   // 42
  virtual u32 FindSubfolder(u32, const char*) const { return kNoFolder; }       // 43
  virtual u32 NextSibling(u32) const { return kNoFolder; }                      // 44
  virtual u32 FirstFile(u32) const { return kNoFile; }                          // 45
  virtual u32 FindFile(u32, const char*) const { return kNoFile; }              // 46
  virtual void HighestKeyInRange(u32* key, u32) const { *key = kNullKey; }      // 47
  virtual void ConfigKey(u32* key) const { *key = kNullKey; }                   // 48
  virtual void Reserved49(u32) {}                                               // 49
  virtual bool Reserved50() { return true; }                                    // 50
  virtual const char* Reserved51() { return ""; }                               // 51
  virtual void Reserved52(u32) {}                                               // 52
  virtual const char* Reserved53() { return ""; }                               // 53
  virtual void Reserved54(u32) {}                                               // 54
  virtual u32 Reserved55() { return 0; }                                        // 55
  virtual void Reserved56(u32) {}                                               // 56
  virtual bool Reserved57() { return true; }                                    // 57

 protected:
  // Copies text into a kNameSize buffer, cut to fit.
  static void CopyName(char* out, const char* text);
  // The bytes [min(offset, size), min(offset + length, size)) of a file as start and count.
  static void ClampRange(u64 size, u64 offset, u64 length, u64* start, u64* count);
};

class BigFileReader;
class CompressedBigFileReader;

// A big file (.bf) as a device: its folder tree and its files' bytes.
class BigFile : public FileSysDevice {
 public:
  // Opens path below the engine's root folder; a file that does not open or has version 3 or
  // less leaves the device without reader.
  explicit BigFile(const char* path);
  ~BigFile() override;

  const char* GetName() const override;
  bool IsOpen() const override { return m_Reader != nullptr; }
  u32 KeyOfFile(u32 file) const override;
  u32 FileOfKey(u32 key) const override;
  u64 Read(u32 file, u64 offset, void* destination, u64 length) override;
  u64 FileSize(u32 file) const override;
  bool FileName(u32 file, char* out) const override;
  u32 RootFolder() const override { return IsOpen() ? 0 : kNoFolder; }
  bool FolderName(u32 folder, char* out) const override;
  u32 SubfolderCount(u32 folder) const override;
  u32 ParentFolder(u32 folder) const override;
  u32 FirstSubfolder(u32 folder) const override;
  u32 FindSubfolder(u32 folder, const char* name) const override;
  u32 NextSibling(u32 folder) const override;
  u32 FirstFile(u32 folder) const override;
  // The next file of the file's folder, from the entry's file link.
  u32 NextFile(u32 file) const override;
  void ConfigKey(u32* key) const override;

 private:
  // A 24-bit link of the reader widened to the interface's none.
  static u32 Link(u32 link);

  BigFileReader* m_Reader = nullptr;
  std::string m_Path;
};

// A compressed big file (.bfz) as a reference-counted device: no folder table, files by key only.
class CompressedBigFile : public FileSysDevice {
 public:
  // cacheIndex -1: a cache of its own; cacheMiB 0: 4 MiB; blockSize is replaced by the file's.
  // The file is opened without names; one that does not open or has version 3 or less leaves
  // the device without reader. The reference count starts at 1.
  CompressedBigFile(const char* path, s32 cacheIndex, u32 priority, u32 cacheMiB, u32 readAhead, u32 blockSize);
  ~CompressedBigFile() override;

  void AddRef();
  // Drops one reference; the last one deletes the device.
  void Release();
  s32 RefCount() const;

  // Appends the key of every present file, in index order.
  void ListKeys(std::vector<u32>& keys) const;
  // The reader behind the device; null when the file did not open.
  CompressedBigFileReader* Reader() const { return m_Reader; }

  const char* GetName() const override;
  bool IsOpen() const override { return m_Reader != nullptr; }
  u32 KeyOfFile(u32 file) const override;
  u32 FileOfKey(u32 key) const override;
  u64 Read(u32 file, u64 offset, void* destination, u64 length) override;
  u64 FileSize(u32 file) const override;
  bool FileName(u32 file, char* out) const override;
  bool HasExtension(u32 file, const char* extension) const override;
  void ConfigKey(u32* key) const override;

 private:
  std::atomic<s32> m_RefCount{1};
  CompressedBigFileReader* m_Reader = nullptr;
  std::string m_Path;
};
