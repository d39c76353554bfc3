// What the file systems over plain packs (".bf" big files read by key) share: the key table of their
// entries, the reading of a pack's file table into it, and the per-thread handles of the packs, so
// that threads never share a file pointer.
#pragma once

#include <mutex>
#include <vector>

#include "engine/base/containers/inthashmap.h"
#include "engine/base/file/fileutil.h"
#include "keel/core/types.h"

namespace big {

// Entries {size, offset bits 0-31, packed word, key}; the packed word holds offset bits 32-35 in bits
// 0-3, the pack index in bits 4-13 and the name index in bits 14-31 (all ones: no name).
using PlainKeyTable = OpenHashTable<OpenHashTableEntry12>;

struct PlainEntry {
  u32 size;
  u64 offset;
  u32 pack;
};

constexpr u32 kMaxPlainPacks = 1u << 10;
constexpr u64 kMaxPlainOffset = 1ull << 36;

OpenHashTableEntry12 MakePlainEntry(u32 key, const PlainEntry& entry);
PlainEntry DecodePlainEntry(const OpenHashTableEntry12& entry);

// Reads size bytes of an open file at a position from its start; true only when the seek landed
// there and all bytes were read.
bool ReadHandleAt(FileHandle file, u64 position, void* destination, u32 size);

// Reads size bytes at a position of a pack; true only when all were read.
struct PackReader {
  bool (*read)(void* context, u64 position, void* destination, u32 size);
  void* context;
};

// The entry of a key; false for the null key and keys the table lacks.
bool FindPlainEntry(const PlainKeyTable& table, u32 key, PlainEntry* entry);

// A reader of an open file (ReadHandleAt).
PackReader ReaderOfHandle(FileHandle file);

// Reads a pack's file table into table: the header (refused unless it begins "ABE" and a zero byte),
// then every file-table page, inserting each entry not marked free with its size, position and pack.
// With initTable the table is first made empty with 2^(k + 4) slots (2^k the largest power of two
// not above the file count); otherwise it grows as needed. A table whose counts or positions do not
// fit fileSize, or whose entries do not fit the key table's format, is refused (false) before
// anything of it is inserted. The header's configuration key goes to *configKey when the header was
// accepted. False also when a read fails; with initTable the table is then empty (4 slots).
bool ReadPlainFileTable(const PackReader& reader, u64 fileSize, u32 pack, PlainKeyTable& table, bool initTable,
                        u32* configKey, bool* headerAccepted);

// The operating-system handles of a set of packs, one per pack and thread, opened on first use.
class PackHandleSet {
 public:
  PackHandleSet();
  ~PackHandleSet();
  PackHandleSet(const PackHandleSet&) = delete;
  PackHandleSet& operator=(const PackHandleSet&) = delete;

  // The calling thread's handle of the pack; opens path ("/" separators) when it has none.
  // kInvalidFileHandle when the file does not open or the pack index is beyond kMaxPlainPacks.
  FileHandle Get(u32 pack, const char* path);
  // Closes the pack's handle in every thread.
  void CloseEverywhere(u32 pack);
  // Closes every handle and forgets every thread's array. No other call may run meanwhile.
  void CloseAll();

 private:
  std::vector<FileHandle>* ArrayOfThread();

  u64 m_Generation;
  std::mutex m_Mutex;
  std::vector<std::vector<FileHandle>*> m_Arrays;
};

}  // namespace big
