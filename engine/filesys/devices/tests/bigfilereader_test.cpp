/*
 * Lays out small packs byte by byte, opens them with BigFileReader and checks the indexes, names,
 * positions and folder links it answers. HandBuilt supplies the header, one file page and one
 * folder page, and the tests bend its counts, capacity, index words or positions to reach the
 * reader's limits. The last test reads a pack written by the pack tool instead, so that reader and
 * writer are held to one layout. Packs live in a temporary folder, and a reader must be opened
 * before it is asked anything.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "engine/filesys/devices/bigfilereader.h"
#include "fixtures.h"

namespace {

using fixtures::Put;

// The struct starts zeroed and at most one byte less than the name field is copied, so the name
// stays terminated. The two position words form one 64-bit offset, high times 4 GiB plus low. An
// index word of 0 leaves the entry in use.
BigFileEntry Entry(const char* name, u32 key, u32 high, u32 low, u32 size, u32 indexWord = 0) {
  BigFileEntry e{};
  std::strncpy(e.name, name, sizeof(e.name) - 1);
  e.key = key;
  e.positionHigh = high;
  e.positionLow = low;
  e.size = size;
  e.indexWord = indexWord;
  return e;
}

// A header, then one file page of the given entries at 5184 (count n may exceed the entries
// written), then one folder page.
std::vector<u8> HandBuilt(const std::vector<BigFileEntry>& entries, u32 pageCount, u32 fileCount, u32 capacity) {
  std::vector<u8> bytes;
  BigFileHeader h{};
  h.magic = kBigFileMagic;
  h.version = 4;
  h.ignored8 = 77;
  h.filePageCount = 1;
  h.folderPageCount = 1;
  h.firstFilePageLow = sizeof(BigFileHeader);
  h.fileCapacity = capacity;
  h.folderCapacity = 1;
  h.fileCount = fileCount;
  h.configKey = 0xC0FFEE;
  std::memset(h.rest + 520, 0x55, 100);  // bytes from 588 on are cleared by the reader
  // The folder page follows the entries really written, whatever pageCount claims. A reader that
  // trusted a larger count would therefore run into the folder page instead of failing at the end
  // of the file.
  const u32 folderPage = static_cast<u32>(sizeof(BigFileHeader) + 12 + entries.size() * sizeof(BigFileEntry));
  h.firstFolderPageLow = folderPage;
  Put(bytes, h);
  Put(bytes, BigFilePageHeader{pageCount, 0, 0});
  for (const auto& e : entries) Put(bytes, e);
  Put(bytes, BigFilePageHeader{1, 0, 0});
  BigFileFolderEntry root{};
  std::strcpy(root.name, "root");
  root.parent = 0xFFFFFFFFu;
  root.firstFile = 0x12000000u;  // only the low 24 bits count
  Put(bytes, root);
  return bytes;
}

TEST(BigFileReader, HeaderConstantsAndMagic) {
  EXPECT_EQ(kBigFileMagic, 0x00454241u);
  EXPECT_EQ(0, std::memcmp(&kBigFileMagic, "ABE", 4));
  fixtures::TempDir dir;
  auto bytes = HandBuilt({Entry("a", 0x11, 0, 0, 0)}, 1, 1, 1);
  fixtures::WriteBytes(dir.File("good.bf"), bytes);
  BigFileReader reader;
  ASSERT_TRUE(reader.Open(dir.File("good.bf").c_str()));
  EXPECT_EQ(reader.Version(), 4u);
  EXPECT_EQ(reader.FileCount(), 1u);
  EXPECT_EQ(reader.ConfigKey(), 0xC0FFEEu);
  EXPECT_STREQ(reader.FolderName(0), "root");
  EXPECT_EQ(reader.FolderFirstFile(0), 0u);
  EXPECT_EQ(reader.FolderParent(0), kBigFileNoIndex);
  EXPECT_STREQ(reader.FolderName(-1), "???");

  // This is the top byte of the little-endian magic word. Changing it alone shows that all four
  // bytes are compared, not just the three letters.
  bytes[3] = 1;  // magic 0x01454241
  fixtures::WriteBytes(dir.File("bad.bf"), bytes);
  EXPECT_FALSE(reader.Open(dir.File("bad.bf").c_str()));
  EXPECT_FALSE(reader.Open(dir.File("missing.bf").c_str()));
  fixtures::WriteBytes(dir.File("short.bf"), std::vector<u8>(bytes.begin(), bytes.begin() + 100));
  EXPECT_FALSE(reader.Open(dir.File("short.bf").c_str()));
}

TEST(BigFileReader, UnusedEntriesAndPagesLongerThanTheFilesLeft) {
  fixtures::TempDir dir;
  // The page claims 5 entries; only 3 files remain, so the reader reads 3 (the 4th would be past
  // the folder page). The 2nd entry's index word has its low 24 bits set: it is not indexed.
  const auto bytes = HandBuilt({Entry("one", 0x11, 0, 100, 1), Entry("gone", 0x22, 0, 101, 1, 0xABFFFFFF),
                                Entry("three", 0x33, 0, 102, 1, 0x00FFFFFE)},
                               5, 3, 8);
  fixtures::WriteBytes(dir.File("a.bf"), bytes);
  BigFileReader reader;
  ASSERT_TRUE(reader.Open(dir.File("a.bf").c_str()));
  EXPECT_EQ(reader.IndexOfKey(0x11), 0);
  EXPECT_EQ(reader.IndexOfKey(0x22), -1);
  EXPECT_TRUE(reader.IsUnused(1));
  // All ones is the answer for a key that is not indexed, although the entry itself still holds
  // position 101. The unused entry also keeps its number, so "three" is found at 2 and not at 1.
  EXPECT_EQ(reader.PositionOfKey(0x22), ~0ull);
  EXPECT_EQ(reader.IndexOfKey(0x33), 2);
  EXPECT_EQ(reader.PositionOfKey(0x33), 102u);
  EXPECT_STREQ(reader.FileName(2), "three");
  EXPECT_EQ(reader.IndexOfKey(0), -1);
  EXPECT_EQ(reader.FileKey(-1), 0u);
}

TEST(BigFileReader, RefusesTablesBeyondTheirCapacity) {
  fixtures::TempDir dir;
  // Three files in a table with room for two.
  const auto bytes = HandBuilt({Entry("a", 1, 0, 0, 0), Entry("b", 2, 0, 0, 0), Entry("c", 3, 0, 0, 0)}, 3, 3, 2);
  fixtures::WriteBytes(dir.File("a.bf"), bytes);
  BigFileReader reader;
  EXPECT_FALSE(reader.Open(dir.File("a.bf").c_str()));
  // A page count no file of this size could hold.
  auto many = HandBuilt({Entry("a", 1, 0, 0, 0)}, 1, 1, 1);
  // 0x10000000 pages need 12 bytes each for their headers alone, which is 3 GiB, so the count can
  // be refused before any page is read.
  reinterpret_cast<BigFileHeader*>(many.data())->filePageCount = 0x10000000;
  fixtures::WriteBytes(dir.File("b.bf"), many);
  EXPECT_FALSE(reader.Open(dir.File("b.bf").c_str()));
}

TEST(BigFileReader, HighWordFirstPositionsReachPast4GiB) {
  fixtures::TempDir dir;
  const std::string path = dir.File("big.bf");
  // High word 1 and low word 16 give 4294967296 + 16 = 4294967312.
  fixtures::WriteBytes(path, HandBuilt({Entry("far", 0x44, 1, 16, 4)}, 1, 1, 1));
  // A sparse file: the 4 bytes at 4294967312 are the only data out there.
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "DATA", 4, 4294967312ll), 4);
  ::close(fd);
  BigFileReader reader;
  ASSERT_TRUE(reader.Open(path.c_str()));
  EXPECT_EQ(reader.PositionOfKey(0x44), 4294967312ull);
  char out[4] = {};
  ASSERT_TRUE(reader.ReadAt(reader.PositionOfKey(0x44), out, 4));
  EXPECT_EQ(0, std::memcmp(out, "DATA", 4));
  // The file ends at 4294967316, so only 2 of the 4 bytes asked for are left.
  EXPECT_FALSE(reader.ReadAt(4294967312ull + 2, out, 4)) << "a short read fails";
}

TEST(BigFileReader, ReadsWhatThePackToolWrote) {
  fixtures::TempDir dir;
  auto files = fixtures::Files({10, 0, 300, 7});
  files[1].name = "sub/deeper/x";
  files[2].name = "sub/y";
  files[3].deleted = true;
  pack::PackOptions options;
  // Four files at three entries a page do not fit one page, so the lookups below depend on the
  // reader following the pages.
  options.entriesPerPage = 3;
  options.configKey = 0x102;
  std::string error;
  ASSERT_TRUE(pack::WriteBigFile(dir.File("p.bf"), files, options, &error)) << error;
  BigFileReader reader;
  ASSERT_TRUE(reader.Open(dir.File("p.bf").c_str()));
  // The deleted file still counts and keeps its index 3; only the lookup of its key, 0x103, fails.
  EXPECT_EQ(reader.FileCount(), 4u);
  EXPECT_EQ(reader.ConfigKey(), 0x102u);
  for (int i = 0; i < 3; ++i) {
    const u32 key = 0x100 + i;
    ASSERT_EQ(reader.IndexOfKey(key), i);
    // File 1 is empty, so this also checks that a read of 0 bytes succeeds.
    std::vector<u8> out(reader.FileSize(i));
    ASSERT_TRUE(reader.ReadAt(reader.PositionOfKey(key), out.data(), static_cast<u32>(out.size())));
    EXPECT_EQ(out, files[i].data);
  }
  EXPECT_EQ(reader.IndexOfKey(0x103), -1);
  EXPECT_STREQ(reader.FileName(2), "y");
  // Folders: root -> sub -> deeper; "y" is sub's first file.
  const u32 sub = reader.FolderFirstSubfolder(0);
  EXPECT_STREQ(reader.FolderName(sub), "sub");
  EXPECT_EQ(reader.FolderFirstFile(sub), 2u);
  EXPECT_STREQ(reader.FolderName(reader.FolderFirstSubfolder(sub)), "deeper");
  EXPECT_EQ(reader.FolderParent(reader.FolderFirstSubfolder(sub)), sub);
}

}  // namespace
