// The on-disk records of big files (".bf", uncompressed archives with a folder
// tree) and compressed big files (".bfz", a virtual stream cut into stored
// blocks). All numbers are little-endian; the readers and the pack tool share
// these records so that both sides agree on every offset.
#pragma once

#include "keel/core/types.h"

// The bytes 'A', 'B', 'E', 0 of both formats.
constexpr u32 kBigFileMagic = 0x00454241u;
// A low 24-bit index of all ones: no entry (unused file entries, absent folder links).
constexpr u32 kBigFileNoIndex = 0x00FFFFFFu;
// A compressed file entry whose position has every bit set is deleted.
constexpr u64 kDeletedPosition = ~0ull;

// ---- Big file (.bf) --------------------------------------------------------
// 64-bit positions are stored as two words, the high word first.

struct BigFileHeader {
  u32 magic;
  u32 version;
  u32 ignored8;
  u32 filePageCount;
  u32 folderPageCount;
  u32 firstFilePageHigh;
  u32 firstFilePageLow;
  u32 firstFolderPageHigh;
  u32 firstFolderPageLow;
  u32 fileCapacity;
  u32 folderCapacity;
  u32 fileCount;
  char text[12];
  u32 value60[2];
  u32 configKey;
  u8 rest[5112];
};
static_assert(sizeof(BigFileHeader) == 5184);

struct BigFilePageHeader {
  u32 count;
  u32 nextHigh;
  u32 nextLow;
};
static_assert(sizeof(BigFilePageHeader) == 12);

struct BigFileEntry {
  char name[64];
  u8 unused64[16];
  u32 indexWord;  // low 24 bits all ones: unused entry
  u32 word84;
  u32 word88;
  u8 unused92[8];
  u32 key;
  u32 positionHigh;
  u32 positionLow;
  u32 unused112;
  u32 size;
  u8 unused120[80];
};
static_assert(sizeof(BigFileEntry) == 200);

struct BigFileFolderEntry {
  char name[64];
  u32 parent;       // only the low 24 bits count; all ones: none
  u32 firstSubfolder;
  u32 nextSibling;
  u32 firstFile;
  u8 unused80[20];
};
static_assert(sizeof(BigFileFolderEntry) == 100);

inline u64 BigFilePosition(u32 high, u32 low) { return (static_cast<u64>(high) << 32) | low; }

// ---- Compressed big file (.bfz) ---------------------------------------------

// Block methods: 1 copy, 2 bits inverted, 4 to 7 LZO1X, 8 raw LZMA1 after 5 property bytes.
enum : u32 {
  kBlockMethodCopy = 1,
  kBlockMethodInvert = 2,
  kBlockMethodNone = 3,
  kBlockMethodLzoFirst = 4,
  kBlockMethodLzoLast = 7,
  kBlockMethodLzma = 8,
};
constexpr u32 kLzmaPropertyBytes = 5;
constexpr u32 kCompressedMinVersion = 5;
constexpr u32 kCompressedNameSize = 96;

struct CompressedBigFileHeader {
  u32 magic;
  u32 version;
  u32 method;
  u32 unused12;
  u32 blockSize;  // uncompressed bytes of every block but the last
  u32 unused20;
  u32 filePageCount;
  u32 extraPageCount;  // pages of a further table that the reader does not read
  u32 blockPageCount;
  u32 word36;
  u64 firstFilePage;
  u64 unused48;
  u64 firstBlockPage;
  u32 fileCapacity;
  u32 unused68[2];
  u32 fileCount;
  u32 unused80;
  u32 blockCount;
  u32 unused88[4];
  u32 configKey;
  u8 rest[516];
};
static_assert(sizeof(CompressedBigFileHeader) == 624);

struct CompressedPageHeader {
  u32 count;
  u32 unused;
  u64 next;
};
static_assert(sizeof(CompressedPageHeader) == 16);

struct CompressedFileEntry {
  u64 position;  // virtual position of the first byte; kDeletedPosition: deleted
  u64 size;
  u32 key;  // 0: no file
  u32 unused;
};
static_assert(sizeof(CompressedFileEntry) == 24);

struct CompressedBlockEntry {
  u64 start;  // virtual position of the first byte; 0: maps nothing
  u64 filePosition;
  u32 checksum;      // BlockCrc32 of the stored bytes
  u32 checksumHigh;  // 0
  u32 uncompressedSize;
  u32 storedSize;
};
static_assert(sizeof(CompressedBlockEntry) == 32);
