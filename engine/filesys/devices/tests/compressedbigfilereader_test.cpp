/*
 * Opens .bfz packs, some laid out by hand and some written by the pack tool, and checks lookups,
 * reads, refusals and the life of the loading threads. A file's position counts bytes of the
 * uncompressed stream, and the block table maps ranges of that stream to stored bytes in the pack.
 * Reads normally find the block, have it loaded and expanded into a cache slot, and copy from
 * there. Damage to the tables must make Open fail, while damage to a block must make the read fail
 * without leaving the caller waiting. The threads live from the first successful Open to the last
 * Close.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>

#include "engine/base/error/interface.h"
#include "engine/base/file/fileutil.h"
#include "engine/base/error/tests/nullerrorservice.h"
#include "engine/filesys/devices/blockcodec.h"
#include "engine/filesys/devices/blockloader.h"
#include "engine/filesys/devices/compressedbigfilereader.h"
#include "fixtures.h"

namespace {

using fixtures::Put;

// One block to store: start is its place in the uncompressed stream, not in the pack, and its
// length there is the size of data.
struct HandBlock {
  u64 start;
  std::vector<u8> data;  // stored by copy
};

// A hand-laid .bfz: header, stored blocks, one file page (with names when given), one block page.
std::vector<u8> HandBuilt(const std::vector<CompressedFileEntry>& files, const std::vector<std::string>& names,
                          const std::vector<HandBlock>& blocks, u32 blockSize, u32 version = 5) {
  // Room for the header comes first and stays blank until the end, because the positions of both
  // pages are known only once everything before them is in place.
  std::vector<u8> bytes(sizeof(CompressedBigFileHeader));
  std::vector<CompressedBlockEntry> entries;
  for (const auto& b : blocks) {
    CompressedBlockEntry e{};
    e.start = b.start;
    // Taken before the data is appended, so it is where the block begins. With a 624-byte header,
    // the first block lies at 624 and, if it has 8 bytes, the second at 632.
    e.filePosition = bytes.size();
    // The checksum covers the stored bytes. With the copy method they equal the expanded ones,
    // which is also why both sizes are the same.
    e.checksum = BlockCrc32(b.data.data(), static_cast<u32>(b.data.size()));
    e.uncompressedSize = e.storedSize = static_cast<u32>(b.data.size());
    entries.push_back(e);
    bytes.insert(bytes.end(), b.data.begin(), b.data.end());
  }
  CompressedBigFileHeader h{};
  h.magic = kBigFileMagic;
  h.version = version;
  h.method = kBlockMethodCopy;
  h.blockSize = blockSize;
  h.filePageCount = 1;
  h.blockPageCount = 1;
  h.word36 = 99;
  h.fileCapacity = static_cast<u32>(files.size());
  h.fileCount = static_cast<u32>(files.size());
  h.blockCount = static_cast<u32>(blocks.size());
  h.configKey = 0xC0C0;
  h.firstFilePage = bytes.size();
  Put(bytes, CompressedPageHeader{static_cast<u32>(files.size()), 0, 0});
  for (const auto& f : files) Put(bytes, f);
  for (const auto& n : names) {
    char name[kCompressedNameSize];
    std::memset(name, 'n', sizeof(name));  // not terminated: the reader cuts at 95
    // A short name brings its terminator along, and the filler after it must be ignored. A name of
    // 120 characters fills the whole field and leaves no terminator.
    std::memcpy(name, n.c_str(), std::min(n.size() + 1, sizeof(name)));
    bytes.insert(bytes.end(), name, name + sizeof(name));
  }
  h.firstBlockPage = bytes.size();
  Put(bytes, CompressedPageHeader{static_cast<u32>(entries.size()), 0, 0});
  for (const auto& e : entries) Put(bytes, e);
  // Copied in last, since firstFilePage and firstBlockPage were only just set.
  std::memcpy(bytes.data(), &h, sizeof(h));
  return bytes;
}

// Two blocks of 8 bytes at 16 and 24, and a block starting at 0 that maps nothing.
std::vector<u8> TwoBlocks(u32 version = 5) {
  // Each entry begins with position, size and key. The first file lies within the first block (16
  // to 20), while the last one runs from 23 to 31 and so crosses from one block into the next. The
  // others cover a deleted entry and a key of 0.
  const std::vector<CompressedFileEntry> files = {
      {16, 5, 0xA1, 0}, {kDeletedPosition, 3, 0xA2, 0}, {21, 2, 0, 0}, {23, 9, 0xA4, 0}};
  return HandBuilt(files, {"first", "deleted", "nokey", std::string(120, 'L')},
                   {{16, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}},
                    {24, {'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p'}},
                    {0, {'z', 'z'}}},
                   8, version);
}

class CompressedBigFile : public ::testing::Test {
 protected:
  fixtures::TempDir dir;
};

TEST_F(CompressedBigFile, HeaderLayoutAndRefusedFiles) {
  EXPECT_EQ(sizeof(CompressedBigFileHeader), 624u);
  EXPECT_EQ(offsetof(CompressedBigFileHeader, configKey), 104u);
  EXPECT_EQ(offsetof(CompressedBigFileHeader, blockCount), 84u);
  EXPECT_EQ(offsetof(CompressedBigFileHeader, firstBlockPage), 56u);

  fixtures::WriteBytes(dir.File("v4.bfz"), TwoBlocks(4));
  auto bad = TwoBlocks();
  bad[0] = 'X';
  fixtures::WriteBytes(dir.File("magic.bfz"), bad);
  // A shared cache is never set up by a file that fails its magic check.
  for (const char* name : {"v4.bfz", "magic.bfz", "missing.bfz"}) {
    // The 9 picks a shared cache by number. No other test in this file opens a reader on it, so a
    // slot count of 0 afterwards shows that these failed opens did not set it up.
    CompressedBigFileReader reader(9, 0, 0, 5, 2);
    EXPECT_FALSE(reader.Open(dir.File(name).c_str(), true)) << name;
    reader.Close();
  }
  EXPECT_EQ(BlockCache::Shared(9)->SlotCount(), 0u);
  // The loader exists only while some reader is open, so this also relies on earlier tests having
  // closed theirs.
  EXPECT_EQ(BlockLoader::Instance(), nullptr) << "no threads for files that did not open";
}

TEST_F(CompressedBigFile, TablesKeysAndNames) {
  fixtures::WriteBytes(dir.File("a.bfz"), TwoBlocks());
  CompressedBigFileReader reader(-1, 1, 0, 5, 2);
  ASSERT_TRUE(reader.Open(dir.File("a.bfz").c_str(), true));
  EXPECT_EQ(reader.Version(), 5u);
  EXPECT_EQ(reader.ConfigKey(), 0xC0C0u);
  EXPECT_EQ(reader.BlockSize(), 8u);
  // The 7 already in the list must survive, as ListKeys appends. The deleted entry and the one
  // with key 0 add nothing.
  std::vector<u32> keys{7};
  reader.ListKeys(keys);
  EXPECT_EQ(keys, (std::vector<u32>{7, 0xA1, 0xA4}));
  EXPECT_EQ(reader.IndexOfKey(0xA2), -1) << "deleted";
  EXPECT_EQ(reader.IndexOfKey(0), -1);
  EXPECT_TRUE(reader.IsDeleted(1));
  EXPECT_EQ(reader.PositionOfKey(0xA4), 23u);
  EXPECT_EQ(reader.PositionOfKey(0xBAD), ~0ull);
  EXPECT_EQ(reader.FileSize(3), 9u);
  EXPECT_EQ(reader.KeyOfIndex(-1), 0u);
  EXPECT_STREQ(reader.NameOfIndex(0), "first");
  EXPECT_EQ(std::strlen(reader.NameOfIndex(3)), 95u) << "names are cut at 95 characters";
  EXPECT_STREQ(reader.NameOfIndex(-1), "???");

  CompressedBigFileReader nameless(-1, 1, 0, 5, 2);
  ASSERT_TRUE(nameless.Open(dir.File("a.bfz").c_str(), false));
  EXPECT_STREQ(nameless.NameOfIndex(0), "No FAT");
  EXPECT_STREQ(nameless.NameOfIndex(-1), "???");
}

TEST_F(CompressedBigFile, FindBlockAndReadsAcrossBlocks) {
  fixtures::WriteBytes(dir.File("a.bfz"), TwoBlocks());
  CompressedBigFileReader reader(-1, 1, 0, 5, 2);
  ASSERT_TRUE(reader.Open(dir.File("a.bfz").c_str(), true));
  // The stored block whose start is 0 is not mapped, so position 0 has no block, and neither does
  // anything else below 16.
  EXPECT_TRUE(reader.FindBlock(0).IsNull());
  EXPECT_TRUE(reader.FindBlock(15).IsNull());
  EXPECT_EQ(reader.FindBlock(16).start, 16u);
  EXPECT_EQ(reader.FindBlock(23).start, 16u);
  EXPECT_EQ(reader.FindBlock(24).start, 24u);
  // Position 31 is the last byte of the block that starts at 24, the second entry of its page.
  EXPECT_EQ(reader.FindBlock(31).indexInPage, 1u);
  EXPECT_TRUE(reader.FindBlock(32).IsNull());

  char out[12] = {};
  // Positions 21 to 26: "fgh" ends the first block and "ijk" begins the second.
  ASSERT_TRUE(reader.Read(21, out, 6, 1));
  EXPECT_EQ(std::string(out, 6), "fghijk");
  ASSERT_TRUE(reader.Read(16, out, 12, 1));
  EXPECT_EQ(std::string(out, 12), "abcdefghijkl");
  // Only 30 and 31 are mapped. A read that can be served in part fails as a whole.
  EXPECT_FALSE(reader.Read(30, out, 4, 1)) << "runs past the last block";
  EXPECT_FALSE(reader.Read(0, out, 1, 1));
  EXPECT_FALSE(reader.Read(40, out, 1, 1));
  // Raw mode reads the file itself.
  CompressedBigFileHeader header;
  // The last argument selects the mode: 1 goes through the blocks, 5 takes the position as an
  // offset in the pack. Position 0 is therefore the header here, though it failed just above.
  ASSERT_TRUE(reader.Read(0, &header, sizeof(header), 5));
  EXPECT_EQ(header.magic, kBigFileMagic);
}

TEST_F(CompressedBigFile, ZeroLengthReadSucceedsWithoutTheCache) {
  fixtures::WriteBytes(dir.File("a.bfz"), TwoBlocks());
  CompressedBigFileReader reader(-1, 1, 0, 5, 2);
  ASSERT_TRUE(reader.Open(dir.File("a.bfz").c_str(), true));
  // Neither position lies in a block and there is no destination, so success means that the length
  // is looked at before anything else.
  EXPECT_TRUE(reader.Read(0, nullptr, 0, 1));
  EXPECT_TRUE(reader.Read(12345, nullptr, 0, 1));
  // No slot has an owner, so nothing was loaded on the way.
  for (u32 i = 0; i < reader.Cache()->SlotCount(); ++i) EXPECT_EQ(reader.Cache()->SlotCopy(i).owner, nullptr);
}

TEST_F(CompressedBigFile, RefusesCountsTheFileCannotHold) {
  struct Case {
    const char* what;
    // Each case damages one field of an otherwise sound pack, so a refusal can only come from that
    // field.
    void (*spoil)(std::vector<u8>&);
  };
  const Case cases[] = {
      {"block page count", [](std::vector<u8>& b) { reinterpret_cast<CompressedBigFileHeader*>(b.data())->blockPageCount = 1u << 30; }},
      {"block size 0", [](std::vector<u8>& b) { reinterpret_cast<CompressedBigFileHeader*>(b.data())->blockSize = 0; }},
      {"block larger than the block size",
       [](std::vector<u8>& b) { reinterpret_cast<CompressedBigFileHeader*>(b.data())->blockSize = 4; }},
      {"entries past the end", [](std::vector<u8>& b) {
         const u64 page = reinterpret_cast<CompressedBigFileHeader*>(b.data())->firstBlockPage;
         // The page holds 3 entries, and 1000 would run far past the end of the pack.
         fixtures::Poke<u32>(b, page + offsetof(CompressedPageHeader, count), 1000);
       }},
  };
  for (const auto& c : cases) {
    auto bytes = TwoBlocks();
    c.spoil(bytes);
    fixtures::WriteBytes(dir.File("bad.bfz"), bytes);
    CompressedBigFileReader reader(-1, 1, 0, 5, 2);
    EXPECT_FALSE(reader.Open(dir.File("bad.bfz").c_str(), true)) << c.what;
  }
  // A capacity far beyond the file is clamped to what the file can hold; the file still opens.
  auto bytes = TwoBlocks();
  reinterpret_cast<CompressedBigFileHeader*>(bytes.data())->fileCapacity = 0xFFFFFFFFu;
  fixtures::WriteBytes(dir.File("cap.bfz"), bytes);
  CompressedBigFileReader reader(-1, 1, 0, 5, 2);
  EXPECT_TRUE(reader.Open(dir.File("cap.bfz").c_str(), true));
}

// A block starting inside the one before it, or before it, would be found covered by the earlier
// block's cache slot and a read of it would wait for ever: the pack is refused by name.
TEST_F(CompressedBigFile, RefusesOverlappingAndOutOfOrderBlocksByName) {
  const std::vector<CompressedFileEntry> files = {{16, 12, 0xA1, 0}};
  const std::vector<u8> eight = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  // The blocks are 8 bytes long, so the first covers 16 to 23 and a second one at 20 begins inside
  // it.
  const struct {
    const char* what;
    std::vector<HandBlock> blocks;
  } cases[] = {
      {"the second block starts inside the first", {{16, eight}, {20, eight}}},
      {"the blocks are out of order", {{24, eight}, {16, eight}}},
      {"two blocks start at one place", {{16, eight}, {16, eight}}},
  };
  for (const auto& c : cases) {
    fixtures::WriteBytes(dir.File("bad.bfz"), HandBuilt(files, {"f"}, c.blocks, 8));
    CompressedBigFileReader reader(-1, 1, 0, 5, 2);
    EXPECT_FALSE(reader.Open(dir.File("bad.bfz").c_str(), true)) << c.what;
    // Read straight after the failed Open, because a later failure could replace the text.
    const std::string failure = FileLastFailure();
    EXPECT_NE(failure.find(dir.File("bad.bfz")), std::string::npos) << failure;
    EXPECT_NE(failure.find("blocks overlap or are out of order"), std::string::npos) << failure;
  }
  // Blocks that touch, with an unmapped one between them, are sound.
  fixtures::WriteBytes(dir.File("good.bfz"), HandBuilt(files, {"f"}, {{16, eight}, {0, {'z'}}, {24, eight}}, 8));
  CompressedBigFileReader reader(-1, 1, 0, 5, 2);
  ASSERT_TRUE(reader.Open(dir.File("good.bfz").c_str(), true));
  char out[12] = {};
  // Twelve bytes from 16 take all of the first block and four of the one at 24. The unmapped block
  // between them in the table must be passed over.
  ASSERT_TRUE(reader.Read(16, out, 12, 1));
  EXPECT_EQ(std::string(out, 12), "abcdefghabcd");
}

class EveryMethod : public CompressedBigFile, public ::testing::WithParamInterface<u32> {};

TEST_P(EveryMethod, ReadsEveryFileThroughTheThreads) {
  pack::PackOptions options;
  options.method = GetParam();
  options.blockSize = 4096;
  // Five files at two entries a page spread the table over several pages.
  options.entriesPerPage = 2;
  // 5000 and 12000 bytes are each more than a 4096-byte block, so their reads must join several
  // blocks. The empty file checks a read of no bytes.
  const auto files = fixtures::Files({5000, 1, 0, 12000, 333});
  const std::string path = fixtures::Pack(dir, "m.bfz", files, options);
  // Two readers of different priorities share the threads.
  CompressedBigFileReader reader(-1, 1, 0, 5, 2);
  ASSERT_TRUE(reader.Open(path.c_str(), true));
  CompressedBigFileReader small(-1, 0, 0, 2, 1);
  ASSERT_TRUE(small.Open(path.c_str(), false));
  std::string error;
  for (const auto* r : {&reader, &small}) {
    // Only the loop variable is const; the readers themselves are not, so casting it away is
    // allowed.
    auto* rd = const_cast<CompressedBigFileReader*>(r);
    for (size_t i = 0; i < files.size(); ++i) {
      const s32 index = rd->IndexOfKey(files[i].key);
      ASSERT_EQ(index, static_cast<s32>(i));
      std::vector<u8> out(rd->FileSize(index));
      ASSERT_TRUE(rd->Read(rd->FilePosition(index), out.data(), out.size(), 1)) << i;
      EXPECT_EQ(out, files[i].data) << "file " << i;
    }
  }
}

// Method 3 is left out because no block expands with it.
INSTANTIATE_TEST_SUITE_P(Methods, EveryMethod, ::testing::Values(1u, 2u, 4u, 5u, 6u, 7u, 8u));

TEST_F(CompressedBigFile, ThreadsStartOnFirstOpenAndStopOnLastClose) {
  pack::PackOptions options;
  options.blockSize = 1024;
  const std::string path = fixtures::Pack(dir, "t.bfz", fixtures::Files({3000}), options);
  EXPECT_EQ(BlockLoader::Instance(), nullptr);
  // The second round shows that the threads can start again after the last close has stopped them.
  for (int round = 0; round < 2; ++round) {
    CompressedBigFileReader a(-1, 1, 0, 5, 2);
    CompressedBigFileReader b(-1, 1, 0, 5, 2);
    ASSERT_TRUE(a.Open(path.c_str(), true));
    BlockLoader* loader = BlockLoader::Instance();
    ASSERT_NE(loader, nullptr);
    EXPECT_STREQ(loader->GetThread()->GetName(), "Compression block loader");
    ASSERT_NE(loader->Expander().GetThread(), nullptr);
    EXPECT_STREQ(loader->Expander().GetThread()->GetName(), "Compression block expand");
    ASSERT_TRUE(b.Open(path.c_str(), true));
    EXPECT_EQ(BlockLoader::Instance(), loader) << "one loader for every open file";
    a.Close();
    EXPECT_EQ(BlockLoader::Instance(), loader);
    u8 byte = 0;
    // Byte 2000 lies in the second block (1024 to 2047). Reading it after a has closed shows that
    // the threads still serve b.
    EXPECT_TRUE(b.Read(pack::kStreamStart + 2000, &byte, 1, 1));
    b.Close();
    EXPECT_EQ(BlockLoader::Instance(), nullptr) << "the last close stops both threads";
  }
}

TEST_F(CompressedBigFile, CacheSmallerThanABlockStillGetsOneSlot) {
  pack::PackOptions options;
  // One block is larger than the whole cache, so dividing the two would give no slots at all, and
  // no read could ever finish.
  options.blockSize = 2u << 20;
  const auto files = fixtures::Files({5u << 20});
  const std::string path = fixtures::Pack(dir, "one.bfz", files, options);
  CompressedBigFileReader reader(-1, 1, 0, 5, 2);
  ASSERT_TRUE(reader.Open(path.c_str(), false));
  EXPECT_EQ(reader.Cache()->SlotCount(), 1u);
  std::vector<u8> out(files[0].data.size());
  // 5 MiB make three blocks of 2, 2 and 1 MiB, and all pass through the single slot. Each must be
  // copied out and its slot let go before the next can be expanded.
  ASSERT_TRUE(reader.Read(pack::kStreamStart, out.data(), out.size(), 1));
  EXPECT_EQ(out, files[0].data);
}

// An error service that records what is posted to it.
class RecordingErrorService : public error::NullErrorService {
 public:
  std::atomic<u32> posted{0};
  error::ErrorRecord last;

  bool Post(const error::ErrorRecord& record) override {
    // The record is stored before the count goes up, so a thread that sees the new count also sees
    // the record that belongs to it.
    last = record;
    ++posted;
    return true;
  }
};

TEST_F(CompressedBigFile, BlockFailingItsChecksumSevenTimesPostsOnceAndStopsLoading) {
  RecordingErrorService service;
  error::SetInterface(&service);
  pack::PackOptions options;
  options.blockSize = 1024;
  const std::string path = fixtures::Pack(dir, "c.bfz", fixtures::Files({4000}), options);
  auto bytes = fixtures::ReadBytes(path);
  // One flipped bit is enough to break the checksum, and it stays broken however often the block
  // is read again.
  bytes[sizeof(CompressedBigFileHeader) + 1024 + 5] ^= 1;  // inside the second block
  fixtures::WriteBytes(path, bytes);
  {
    // The last argument is the number of blocks read ahead. With 0, the first read does not touch
    // the damaged block, so the failure belongs to the read that asks for it.
    CompressedBigFileReader reader(-1, 1, 0, 5, 0);
    ASSERT_TRUE(reader.Open(path.c_str(), true));
    u8 out[16];
    EXPECT_TRUE(reader.Read(pack::kStreamStart, out, 16, 1));
    // Position 1030 is in the second block, which covers 1024 to 2047.
    EXPECT_FALSE(reader.Read(pack::kStreamStart + 1030, out, 16, 1)) << "the waiting reader is told";
    EXPECT_EQ(service.posted.load(), 1u);
    EXPECT_EQ(service.last.code, kBlockUnreadableError);
    EXPECT_EQ(service.last.second, 0u);
    EXPECT_EQ(service.last.kind, 2u);
    EXPECT_EQ(kBlockUnreadableError, 0x16E7A2u);
    EXPECT_TRUE(BlockLoader::Instance()->HasStopped());
    // Position 2100 is in the third block, which is undamaged. The read fails because the loader
    // has stopped, and it must return rather than wait.
    EXPECT_FALSE(reader.Read(pack::kStreamStart + 2100, out, 16, 1)) << "nothing more is loaded";
    // The first block is still in its cache slot from the first read, so no loading is needed.
    EXPECT_TRUE(reader.Read(pack::kStreamStart + 4, out, 4, 1)) << "expanded blocks still read";
    EXPECT_EQ(service.posted.load(), 1u);
  }
  // The service is a local object, so it must be taken out of use before this function ends. The
  // reader that could post to it is already gone.
  error::SetInterface(nullptr);
  // The next open starts a fresh loader.
  CompressedBigFileReader reader(-1, 1, 0, 5, 0);
  ASSERT_TRUE(reader.Open(path.c_str(), true));
  u8 out[4];
  // The same position that failed above now reads, although the damaged block is still in the
  // pack: the stop belonged to the old loader, not to the file.
  EXPECT_TRUE(reader.Read(pack::kStreamStart + 2100, out, 4, 1));
}

TEST_F(CompressedBigFile, BadlyStoredBlocksFailTheReadNotTheLoader) {
  // A stored size beyond the read buffer, and a block whose expansion is short.
  const std::vector<u8> data(8, 'x');
  auto big = HandBuilt({{16, 8, 1, 0}}, {}, {{16, data}}, 8);
  const u64 page = reinterpret_cast<CompressedBigFileHeader*>(big.data())->firstBlockPage;
  // The page header takes 16 bytes, so this is the first block entry. Its stored size of 100 is
  // far more than a block of 8 bytes can need.
  fixtures::Poke<u32>(big, page + 16 + offsetof(CompressedBlockEntry, storedSize), 100);
  auto shortBlock = HandBuilt({{16, 8, 1, 0}}, {}, {{16, data}}, 8);
  fixtures::Poke<u32>(shortBlock, page + 16 + offsetof(CompressedBlockEntry, storedSize), 7);
  // The checksum is made anew for the 7 bytes, so the block passes that check and fails only
  // because it expands to 7 bytes instead of 8. The page position from the first pack holds here
  // because both are laid out alike.
  fixtures::Poke<u32>(shortBlock, page + 16 + offsetof(CompressedBlockEntry, checksum), BlockCrc32(data.data(), 7));
  auto method3 = HandBuilt({{16, 8, 1, 0}}, {}, {{16, data}}, 8);
  reinterpret_cast<CompressedBigFileHeader*>(method3.data())->method = kBlockMethodNone;
  for (const auto* bytes : {&big, &shortBlock, &method3}) {
    fixtures::WriteBytes(dir.File("b.bfz"), *bytes);
    CompressedBigFileReader reader(-1, 1, 0, 5, 2);
    ASSERT_TRUE(reader.Open(dir.File("b.bfz").c_str(), false));
    u8 out[8];
    EXPECT_FALSE(reader.Read(16, out, 8, 1));
    EXPECT_FALSE(reader.Read(16, out, 8, 1)) << "a second try fails again instead of waiting";
    // Unlike a block that keeps failing its checksum, these spoil only their own reads, and the
    // loader goes on serving others.
    EXPECT_FALSE(BlockLoader::Instance()->HasStopped());
  }
}

}  // namespace

namespace {

TEST_F(CompressedBigFile, SharedCacheKeepsItsFirstUsersMethodAndSlots) {
  pack::PackOptions lzo;
  lzo.method = 4;
  lzo.blockSize = 4096;
  const auto files = fixtures::Files({20000});
  const std::string first = fixtures::Pack(dir, "first.bfz", files, lzo);
  pack::PackOptions lzma = lzo;
  lzma.method = 8;
  const std::string other = fixtures::Pack(dir, "other.bfz", files, lzma);
  CompressedBigFileReader a(8, 0, 0, 5, 2);
  CompressedBigFileReader b(8, 0, 0, 5, 2);
  CompressedBigFileReader c(8, 0, 0, 5, 2);
  ASSERT_TRUE(a.Open(first.c_str(), false));
  ASSERT_TRUE(b.Open(first.c_str(), false));
  // Opening succeeds although the cache was set up for another method; the mismatch shows only
  // when a block is expanded.
  ASSERT_TRUE(c.Open(other.c_str(), false));
  EXPECT_EQ(a.Cache(), BlockCache::Shared(8));
  EXPECT_EQ(b.Cache(), a.Cache());
  EXPECT_EQ(a.Cache()->Method(), 4u);
  // 20000 bytes are four blocks of 4096 and one of 3616, so five. The size limit would allow 1024
  // slots, but more slots than blocks would serve nothing.
  EXPECT_EQ(a.Cache()->SlotCount(), 5u) << "min(4 MiB / 4096, 5 blocks)";
  std::vector<u8> out(files[0].data.size());
  for (auto* reader : {&a, &b}) {
    ASSERT_TRUE(reader->Read(pack::kStreamStart, out.data(), out.size(), 1));
    EXPECT_EQ(out, files[0].data);
  }
  // LZMA blocks in a cache set up for LZO do not decode: the read fails rather than giving garbage.
  EXPECT_FALSE(c.Read(pack::kStreamStart, out.data(), out.size(), 1));
}

}  // namespace
