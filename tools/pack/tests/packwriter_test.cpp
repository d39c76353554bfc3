// The writer checked against the byte layout itself, so that a mistake shared
// with the readers would still show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "engine/base/containers/crc.h"
#include "engine/base/stream/datafile.h"
#include "engine/filesys/devices/blockcodec.h"
#include "engine/filesys/devices/tests/fixtures.h"
#include "tools/pack/packwriter.h"
#include "tools/pack/sourcetext.h"

namespace {

// Packs small inputs, reads the result back as raw bytes and checks header, page and entry fields
// at literal offsets. A test takes a page's position from the header, then steps through that page
// by its header and entry sizes, so a wrong position also spoils the checks after it. Other tests
// look at refusals, at keys and at the files a folder build leaves behind. The word readers copy
// in host byte order and do not check bounds: the offset must leave the whole word inside the
// buffer.
u32 Word(const std::vector<u8>& b, size_t at) {
  u32 v;
  std::memcpy(&v, &b[at], 4);
  return v;
}
// Used for the compressed pack's 64-bit positions and sizes, which are single little-endian words;
// the big file splits its positions into two 32-bit words instead.
u64 Long(const std::vector<u8>& b, size_t at) {
  u64 v;
  std::memcpy(&v, &b[at], 8);
  return v;
}

TEST(PackWriter, CompressedLayoutByOffset) {
  fixtures::TempDir dir;
  auto files = fixtures::Files({3000, 10});
  // A deleted file keeps its entry, so the file count below stays 2, but its 10 bytes are not
  // packed.
  files[1].deleted = true;
  pack::PackOptions options;
  options.method = 2;
  options.blockSize = 2048;
  options.configKey = 0xFACE;
  const auto b = fixtures::ReadBytes(fixtures::Pack(dir, "x.bfz", files, options));
  EXPECT_EQ(0, std::memcmp(b.data(), "ABE", 4));
  EXPECT_EQ(Word(b, 4), 5u);
  EXPECT_EQ(Word(b, 8), 2u);
  EXPECT_EQ(Word(b, 16), 2048u);
  EXPECT_EQ(Word(b, 24), 1u);  // file pages
  EXPECT_EQ(Word(b, 32), 1u);  // block pages
  EXPECT_EQ(Word(b, 76), 2u);  // files
  // Both blocks belong to the first file: 3000 bytes at 2048 a block give 2048 and 952.
  EXPECT_EQ(Word(b, 84), 2u);  // blocks
  EXPECT_EQ(Word(b, 104), 0xFACEu);
  // The first block is stored right after the 624-byte header, bits inverted.
  EXPECT_EQ(b[624], static_cast<u8>(~files[0].data[0]));
  // The page has a 16-byte header starting with its entry count, then 24-byte entries: position at
  // 0, size at 8, key at 16. The second entry therefore starts at 16 + 24 = 40.
  const u64 filePage = Long(b, 40);
  EXPECT_EQ(Word(b, filePage), 2u);
  EXPECT_EQ(Long(b, filePage + 16), pack::kStreamStart);  // first file's virtual position
  EXPECT_EQ(Long(b, filePage + 24), 3000u);
  EXPECT_EQ(Word(b, filePage + 32), 0x100u);
  EXPECT_EQ(Long(b, filePage + 40), ~0ull) << "deleted";
  // The names follow the last entry, at 16 + 2 * 24 = 64 bytes into the page.
  EXPECT_STREQ(reinterpret_cast<const char*>(&b[filePage + 16 + 2 * 24]), "f0");
  const u64 blockPage = Long(b, 56);
  EXPECT_EQ(Word(b, blockPage), 2u);
  // Block entries are 32 bytes, after a page header of 16 bytes as in the file page.
  const size_t e1 = blockPage + 16 + 32;  // second block entry
  EXPECT_EQ(Long(b, e1), pack::kStreamStart + 2048);
  EXPECT_EQ(Long(b, e1 + 8), 624u + 2048u);
  // The checksum is taken over the bytes as they lie in the pack, after the method has changed
  // them, not over the file's own data.
  EXPECT_EQ(Word(b, e1 + 16), BlockCrc32(&b[624 + 2048], 3000 - 2048));
  EXPECT_EQ(Word(b, e1 + 20), 0u);
  // Inverting bits keeps the length, so both size fields hold 952; a method that shrinks the data
  // would make them differ.
  EXPECT_EQ(Word(b, e1 + 24), 3000u - 2048u);
  EXPECT_EQ(Word(b, e1 + 28), 3000u - 2048u);
}

TEST(PackWriter, BigFileLayoutByOffset) {
  fixtures::TempDir dir;
  auto files = fixtures::Files({5, 6});
  files[1].deleted = true;
  std::string error;
  ASSERT_TRUE(pack::WriteBigFile(dir.File("x.bf"), files, {}, &error)) << error;
  const auto b = fixtures::ReadBytes(dir.File("x.bf"));
  EXPECT_EQ(Word(b, 0), 0x00454241u);
  EXPECT_EQ(Word(b, 4), 4u);
  EXPECT_EQ(Word(b, 44), 2u);
  // The first file's 5 bytes are counted and the deleted file's 6 are not, yet both have a
  // 200-byte entry. The sum is 5713.
  EXPECT_EQ(b.size(), 5184u + 5 + 12 + 2 * 200 + 12 + 100);
  // The high word comes first here, the reverse of a little-endian 64-bit value, so Long would
  // give a wrong position.
  const u64 page = (static_cast<u64>(Word(b, 20)) << 32) | Word(b, 24);
  EXPECT_EQ(Word(b, page), 2u);
  const size_t e0 = page + 12;
  EXPECT_STREQ(reinterpret_cast<const char*>(&b[e0]), "f0");
  EXPECT_EQ(Word(b, e0 + 100), 0x100u);
  EXPECT_EQ(Word(b, e0 + 104), 0u);     // position, high word
  EXPECT_EQ(Word(b, e0 + 108), 5184u);  // position, low word
  EXPECT_EQ(Word(b, e0 + 116), 5u);
  // The mask leaves the word's top byte out of the comparison.
  EXPECT_EQ(Word(b, e0 + 200 + 80) & 0xFFFFFFu, 0xFFFFFFu) << "deleted entries are unused";
}

TEST(PackWriter, RefusesWhatTheReaderCouldNotRead) {
  fixtures::TempDir dir;
  std::vector<u8> stored;
  const u8 data[4] = {};
  // Unsupported methods are refused for a single block, and below for a whole pack through the
  // options.
  EXPECT_FALSE(pack::StoreBlock(3, data, 4, stored));
  EXPECT_FALSE(pack::StoreBlock(9, data, 4, stored));
  pack::PackOptions options;
  options.method = 9;
  std::string error;
  EXPECT_FALSE(pack::WriteCompressedBigFile(dir.File("a.bfz"), fixtures::Files({10}), options, &error));
  // 16-byte blocks: LZMA property bytes and end marker do not fit a 24-byte read buffer.
  options.method = 8;
  options.blockSize = 16;
  auto files = fixtures::Files({0});
  // 97 is odd, so the 64 values are all different modulo 256 (13, 110, 207, 48 and so on). With no
  // byte repeated, the four 16-byte blocks give the compressor nothing to shorten.
  for (u32 i = 0; i < 64; ++i) files[0].data.push_back(static_cast<u8>(i * 97 + 13));
  EXPECT_FALSE(pack::WriteCompressedBigFile(dir.File("b.bfz"), files, options, &error));
  // The text is checked because a false result alone could come from another cause, such as the
  // unknown method above.
  EXPECT_NE(error.find("read buffer"), std::string::npos);
}

TEST(PackWriter, KeysFromNamesAndFolders) {
  // A hexadecimal number at the start of the file name is the key itself; the folder before it
  // plays no part.
  EXPECT_EQ(pack::KeyOfName("sub/0x1234ABCD_data.bin"), 0x1234ABCDu);
  // Without such a number the key is the checksum of the whole path, lower-cased and with
  // backslashes; 12 is that path's length.
  EXPECT_EQ(pack::KeyOfName("Sub/File.txt"), CRC32::Bytes("sub\\file.txt", 12));
  fixtures::TempDir dir;
  std::filesystem::create_directories(dir.File("in/b"));
  fixtures::WriteBytes(dir.File("in/b/z"), {1});
  fixtures::WriteBytes(dir.File("in/a"), {2, 3});
  std::vector<pack::PackFile> files;
  std::string error;
  ASSERT_TRUE(pack::CollectFolder(dir.File("in"), files, &error)) << error;
  ASSERT_EQ(files.size(), 2u);
  // Directory listing order is unspecified, so this expects a sorted result, with names relative
  // to the folder and forward slashes.
  EXPECT_EQ(files[0].name, "a");
  EXPECT_EQ(files[1].name, "b/z");
  EXPECT_EQ(files[0].data, (std::vector<u8>{2, 3}));
}

TEST(PackWriter, DataFolderFromSources) {
  fixtures::TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir.File("src/Gen_Common/sub"));
  fs::create_directories(dir.File("src/Video_Common"));
  std::string error;
  // This must run before data.inf is written below, since its absence is the cause of the failure.
  EXPECT_FALSE(pack::WriteDataFolder(dir.File("src"), dir.File("out"), {}, &error)) << "no data.inf";
  fixtures::WriteBytes(dir.File("src/data.inf"), {'D', '\n'});
  fixtures::WriteBytes(dir.File("src/Gen_Common/sub/b.cfg"), {'x', '=', '1'});
  fixtures::WriteBytes(dir.File("src/Gen_Common/a.txt"), {'a'});
  fixtures::WriteBytes(dir.File("src/Video_Common/z.cfg"), {'z'});
  // A pack of an earlier run whose source is gone goes; other files stay.
  fs::create_directories(dir.File("out"));
  fixtures::WriteBytes(dir.File("out/Old_Common.lin.bfz"), {1});
  fixtures::WriteBytes(dir.File("out/keep.txt"), {1});
  ASSERT_TRUE(pack::WriteDataFolder(dir.File("src"), dir.File("out"), {}, &error)) << error;
  EXPECT_EQ(fixtures::ReadBytes(dir.File("out/data.inf")), (std::vector<u8>{'D', '\n'}));
  EXPECT_FALSE(fs::exists(dir.File("out/Old_Common.lin.bfz")));
  EXPECT_TRUE(fs::exists(dir.File("out/keep.txt")));
  EXPECT_TRUE(fs::exists(dir.File("out/Video_Common.lin.bfz")));
  const auto gen = fixtures::ReadBytes(dir.File("out/Gen_Common.lin.bfz"));
  // The pack's configuration key is its .cfg file's; the file is its header and then the text.
  EXPECT_EQ(Word(gen, 104), pack::KeyOfName("sub/b.cfg"));
  const u64 filePage = Long(gen, 40);
  EXPECT_EQ(Word(gen, filePage), 2u);
  const u64 cfgEntry = filePage + 16 + 24;  // files by sorted path: a.txt, sub/b.cfg
  // The key is made from the path inside the pack's folder, without Gen_Common.
  EXPECT_EQ(Word(gen, cfgEntry + 16), pack::KeyOfName("sub/b.cfg"));
  EXPECT_EQ(Long(gen, cfgEntry + 8), 32u + 3u);
  // The length at offset 4 counts the text alone, 3 bytes, while the whole buffer is 32 + 3 = 35.
  const auto header = pack::WithDataFileHeader(ResourceTag("CFG_"), 1, {'x', '=', '1'});
  EXPECT_EQ(Word(header, 4), 3u);
  EXPECT_EQ(Word(header, 20), ResourceTag("CFG_"));
  EXPECT_EQ(Word(header, 24), 1u);
  EXPECT_EQ(header.size(), 35u);
}

TEST(PackWriter, DataFolderRefusesTwoFilesOfOneKey) {
  fixtures::TempDir dir;
  std::filesystem::create_directories(dir.File("src/Gen_Common"));
  // With data.inf in place, the shared key is left as the reason to refuse.
  fixtures::WriteBytes(dir.File("src/data.inf"), {'D', '\n'});
  // The two names differ after the number, but the number alone decides the key, so they collide.
  fixtures::WriteBytes(dir.File("src/Gen_Common/0x00300022_farm.txt"), {'a'});
  fixtures::WriteBytes(dir.File("src/Gen_Common/0x00300022_lightning.txt"), {'b'});
  std::string error;
  EXPECT_FALSE(pack::WriteDataFolder(dir.File("src"), dir.File("out"), {}, &error));
  EXPECT_EQ(error, "Gen_Common: 0x00300022_farm.txt and 0x00300022_lightning.txt share the key 0x00300022");
}

}  // namespace

// A description's '#' starts a comment unless written "\#", which is a '#' of the words.
// The pack tool run twice over the sample data's sources, each run a process of its own (whose
// stack and heap hold other garbage), writes the same bytes: no uninitialised words (a joint's
// motor target), no random ids (a video container's segment id), no time stamps.
TEST(PackWriter, TwoRunsOverTheSameSourcesWriteTheSameBytes) {
  fixtures::TempDir dir;
  const std::string runs[] = {dir.File("first"), dir.File("second")};
  for (const std::string& out : runs) {
    // Single quotes keep paths with spaces whole in the shell. Standard output is dropped, while
    // error output still reaches the test log.
    const std::string command = std::string("'") + QEX_PACK_TOOL + "' --data-folder '" + QEX_SOURCE_ROOT +
                                "/data/sample' '" + out + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  u32 files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(runs[0])) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    const std::vector<u8> first = fixtures::ReadBytes(entry.path().string());
    const std::vector<u8> second = fixtures::ReadBytes(runs[1] + "/" + name);
    // Sizes must match before the comparison: this form of std::mismatch takes no end for the
    // second range and would read past a shorter one.
    ASSERT_EQ(first.size(), second.size());
    const auto differs = std::mismatch(first.begin(), first.end(), second.begin());
    EXPECT_TRUE(differs.first == first.end()) << "first different byte at " << (differs.first - first.begin());
    ++files;
  }
  // An empty output folder would pass the loop without comparing anything, so a minimum count is
  // required.
  EXPECT_GE(files, 4u) << "the data folder's packs";
}

TEST(PackSourceWords, EscapedHashesStayInTheWords) {
  using pack::SourceWords;
  // The C++ literal doubles each backslash, so the text read is \#0\#. It stays one word with its
  // backslashes dropped, and the bare # later ends the line.
  EXPECT_EQ(SourceWords("column 0 Score: \\#0\\# of \\#1\\#  # a comment"),
            (std::vector<std::string>{"column", "0", "Score:", "#0#", "of", "#1#"}));
  // Once a comment has begun, an escaped # inside it does not bring the words back.
  EXPECT_EQ(SourceWords("text 5 # comment \\# not read"), (std::vector<std::string>{"text", "5"}));
  EXPECT_EQ(SourceWords("a\\b"), (std::vector<std::string>{"a\\b"})) << "other backslashes stay";
}
