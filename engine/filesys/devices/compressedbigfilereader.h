// CompressedBigFileReader: opens a compressed big file (".bfz"), loads its file
// and block tables, and reads the virtual stream by copying out of expanded
// blocks that the block loader and expander threads (blockloader.h) put in
// the reader's cache. Any thread may call Read; tables are written only by Open.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "engine/filesys/devices/bigfileformat.h"
#include "engine/filesys/devices/bigfilereader.h"
#include "engine/filesys/devices/blockcache.h"

class BlockLoader;

class CompressedBigFileReader : public BigFileReader {
 public:
  static constexpr u32 kDefaultCacheMiB = 4;
  static constexpr u32 kDefaultBlockSize = 524288;
  // Largest block size accepted from a file (its read buffers are 1.5 times as big).
  static constexpr u32 kMaxBlockSize = 64u << 20;

  // cacheIndex -1: a cache of its own; 0 to 9: that shared cache. cacheMiB 0: 4 MiB.
  // blockSize 0: 524288 (replaced by the file's own at Open). Smaller priorities load first.
  CompressedBigFileReader(s32 cacheIndex, u32 cacheMiB, u32 blockSize, u32 priority, u32 readAhead);
  ~CompressedBigFileReader() override;

  // Opens and loads the file; starts the block threads on the first open. On false the caller closes it.
  bool Open(const char* path, bool withNames);
  // Drops the reader's requests (stopping the threads after the last open file), frees its slots and tables.
  void Close();
  bool IsClosed() const { return m_Closed; }

  // Mode 1 reads length bytes of the virtual stream at position through the blocks; any other mode
  // reads the file itself. False when a position lies in no block or a block could not be loaded.
  bool Read(u64 position, void* destination, u64 length, u32 mode);
  // The block covering position; the zero descriptor for none (and for position 0).
  BlockDescriptor FindBlock(u64 position) const;

  u32 KeyOfIndex(s32 index) const;
  u64 FilePosition(s32 index) const;
  u64 FileSize(s32 index) const;
  bool IsDeleted(s32 index) const;
  // "No FAT" without names, "???" for -1 or an index beyond the table.
  const char* NameOfIndex(s32 index) const;
  s32 IndexOfKey(u32 key) const;
  u64 PositionOfKey(u32 key) const;
  // Appends the key of every file that has one and is not deleted, in index order.
  void ListKeys(std::vector<u32>& keys) const;
  u32 ConfigKey() const { return m_Header.configKey; }
  u32 Version() const { return m_Header.version; }
  u32 FileCount() const { return m_Header.fileCount; }
  u32 BlockSize() const { return m_Header.blockSize; }

  // Opens the stored path again (after a failed block read); closes the handle first.
  bool Reopen();
  // Closes the file handle only (the first step of recovering a failed pack).
  void CloseHandle() { CloseFile(); }
  // Direct file access for the block loader.
  bool Seek(u64 position) { return SeekTo(position); }
  bool ReadRaw(void* destination, u32 length) { return ReadBytes(destination, length); }

  BlockCache* Cache() const { return m_Cache; }
  u32 Priority() const { return m_Priority; }
  u32 ReadAhead() const { return m_ReadAhead; }
  u32 ReadBufferSize() const { return m_ReadBufferSize; }

 private:
  bool LoadFileTable(bool withNames);
  // False for a damaged table; *faultAt is then the entry of a block that starts before the
  // end of the block before it (blocks overlap or are out of order), else left as it was.
  bool LoadBlockTable(u64* faultAt);
  // Demands block and waits until it is expanded; the pinned slot, or null when it cannot be loaded.
  BlockCacheSlot* RequestAndWait(const BlockDescriptor& block, u64 position);

  CompressedBigFileHeader m_Header{};
  std::vector<CompressedPageHeader> m_FilePages;
  std::vector<CompressedPageHeader> m_ExtraPages;
  std::vector<CompressedPageHeader> m_BlockPages;
  std::vector<CompressedFileEntry> m_Files;
  std::vector<char> m_Names;  // kCompressedNameSize per file when opened with names
  IntHashMap m_IndexOfKey;
  // Blocks by (last byte, start); blocks starting at 0 are kept apart and never searched.
  std::map<std::pair<u64, u64>, BlockDescriptor> m_Blocks;
  std::vector<BlockDescriptor> m_UnmappedBlocks;

  BlockLoader* m_Loader = nullptr;  // the block threads' loader while the reader is open
  BlockCache* m_Cache = nullptr;
  bool m_OwnCache = false;
  s32 m_CacheIndex;
  u32 m_CacheSize;
  u32 m_ReadBufferSize = 0;
  u32 m_Priority;
  u32 m_ReadAhead;
  bool m_Closed = false;
};
