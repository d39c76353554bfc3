/*
 * Mounts real folders and archives into one virtual tree from rules in a text file, and checks
 * which files show up where. Data builds the folder snd and the archives pak.bf and pak.bfz; its
 * Mount writes the rules, parses them and constructs a MultiFileSys from the parser. A rule names
 * a virtual folder, a real path and a name pattern, and rules with the same real path share a
 * device. Files are identified by their keys here, with 0 for no file, and the first mount of a
 * key owns it.
 */
#include "engine/filesys/devices/multifilesys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "engine/filesys/devices/multibfconfigparser.h"
#include "fixtures.h"

namespace {

namespace fs = std::filesystem;
constexpr u32 kNoneFolder = FileSysDevice::kNoFolder;

void TouchText(const std::string& path, const std::string& text) {
  fixtures::WriteBytes(path, std::vector<u8>(text.begin(), text.end()));
}

// A data folder with:
//   snd/   a^00000001.wav "a", b^00000002.txt, c^00000003.WAV, music/m^00000004.wav, other/o^00000005.wav
//   pak.bf   x.dat (key 1, a duplicate of snd's), sub/y.dat (0x11), z.dat (0x12); configuration key 0x77
//   pak.bfz  f0 (0x100), f1 (0x101)
class Data {
 public:
  // The constructor lays down everything on disk before a test calls Mount, since devices are
  // opened when the rules are mounted.
  Data() {
    fs::create_directories(m_Dir.File("snd/music"));
    fs::create_directories(m_Dir.File("snd/other"));
    TouchText(m_Dir.File("snd/a^00000001.wav"), "a");
    TouchText(m_Dir.File("snd/b^00000002.txt"), "b");
    TouchText(m_Dir.File("snd/c^00000003.WAV"), "c");
    TouchText(m_Dir.File("snd/music/m^00000004.wav"), "m");
    TouchText(m_Dir.File("snd/other/o^00000005.wav"), "o");

    std::vector<pack::PackFile> files(3);
    files[0].name = "x.dat";
    // Key 1 is also used by snd/a^00000001.wav. The contents differ ("xx" against "a"), so a read
    // shows which mount supplied the file.
    files[0].key = 1;
    files[0].data = {'x', 'x'};
    files[1].name = "sub/y.dat";
    files[1].key = 0x11;
    files[1].data = {'y'};
    files[2].name = "z.dat";
    files[2].key = 0x12;
    files[2].data = {'z'};
    pack::PackOptions options;
    options.configKey = 0x77;
    std::string error;
    EXPECT_TRUE(pack::WriteBigFile(m_Dir.File("pak.bf"), files, options, &error)) << error;
    options.blockSize = 64;
    // The packed files are kept so that tests can compare bytes read through the mount with the
    // originals.
    m_Packed = fixtures::Files({10, 20});
    fixtures::Pack(m_Dir, "pak.bfz", m_Packed, options);
  }

  // Parses the configuration text (which must be free of errors) and mounts it.
  std::unique_ptr<MultiFileSys> Mount(const std::string& text) {
    // The rules file is overwritten on each call, so a test may mount several configurations from
    // one Data object, one after another.
    TouchText(m_Dir.File("maps.txt"), text);
    MultiBFConfigParser parser(m_Dir.File("maps.txt").c_str());
    EXPECT_EQ(parser.Parse(), 0u) << parser.ErrorText();
    // The parser is destroyed when Mount returns, so the returned object must not depend on it
    // after construction.
    return std::make_unique<MultiFileSys>(parser);
  }

  const std::vector<pack::PackFile>& Packed() const { return m_Packed; }

 private:
  fixtures::TempDir m_Dir;
  std::vector<pack::PackFile> m_Packed;
};

// The key is passed straight to FileSize and Read, which works for MultiFileSys because its file
// identifiers are the keys themselves.
std::string ReadAll(FileSysDevice& device, u32 key) {
  std::string text(static_cast<size_t>(device.FileSize(key)), '\0');
  EXPECT_EQ(device.Read(key, 0, text.data(), text.size()), text.size());
  return text;
}

TEST(MultiFileSys, RulesOnOneRealPathShareADevice) {
  Data data;
  // Three rules lead to two devices: the first and third name "snd" and share one, while the
  // second names "snd/".
  auto fs = data.Mount("//a/ //snd <*>\n//b/ //snd/ <*.wav>\n//c/ //snd <*>\n");
  ASSERT_TRUE(fs->IsOpen());
  EXPECT_EQ(fs->DeviceCount(), 2u);  // "snd" and "snd/" are two real paths
  EXPECT_STREQ(fs->GetName(), "MultiFileSys");
  EXPECT_FALSE(fs->IsWritable());
  EXPECT_TRUE(fs->Reserved50());
}

TEST(MultiFileSys, PatternsAndTheFirstMountOfAKey) {
  Data data;
  auto fs = data.Mount("//a/ //snd <*.wav>\n//b/ //pak.bf <*>\n");
  ASSERT_TRUE(fs->IsOpen());
  const u32 a = fs->FolderOfPath("/A");
  const u32 b = fs->FolderOfPath("/b/");
  ASSERT_NE(a, kNoneFolder);
  ASSERT_NE(b, kNoneFolder);
  // Only the names that end in .wav, whatever their case, are visible.
  EXPECT_EQ(fs->FileCount(a), 2u);
  EXPECT_EQ(fs->FileOfKey(1), 1u);
  EXPECT_EQ(fs->FileOfKey(3), 3u);
  // Key 2 exists on disk as b.txt, but the pattern hides it, so it is absent from key lookups as
  // well as from the folder's list.
  EXPECT_EQ(fs->FileOfKey(2), 0u);
  EXPECT_FALSE(fs->HasKey(2));
  EXPECT_EQ(fs->FirstFile(a), 1u);
  EXPECT_EQ(fs->NextFile(1), 3u);
  EXPECT_EQ(fs->NextFile(3), 0u);
  // Key 1 is in both: the first mount keeps it, while b still lists its own file.
  EXPECT_EQ(fs->FolderOfFile(1), a);
  EXPECT_EQ(ReadAll(*fs, 1), "a");
  EXPECT_EQ(fs->FileCount(b), 2u);  // the big file's folder chain: x.dat, then z.dat
  EXPECT_EQ(fs->FindFile(b, "Z.DAT"), 0x12u);
  EXPECT_EQ(fs->FileOfKey(0x11), 0u);  // sub/y.dat: b has no sub-folders
  EXPECT_EQ(fs->FindFile(a, "C.wav"), 3u);
  // The result is a key, not a handle tied to folder b. Reading it gives "a" from snd, as checked
  // above, and not the "xx" stored in pak.bf.
  EXPECT_EQ(fs->FindFile(b, "x.dat"), 1u);
  char name[FileSysDevice::kNameSize];
  ASSERT_TRUE(fs->FileName(3, name));
  EXPECT_STREQ(name, "c.WAV");
  EXPECT_TRUE(fs->HasExtension(3, "wav"));
  EXPECT_GT(fs->FileTime(3), 0u);
  // A hidden file behaves like one that does not exist: it has no name, and a read returns 0
  // bytes.
  EXPECT_FALSE(fs->FileName(2, name));
  EXPECT_EQ(fs->Read(2, 0, name, 1), 0u);
  EXPECT_TRUE(fs->Reserved50());
}

TEST(MultiFileSys, CompressedBigFileFilesAreFoundByKeyNotByName) {
  Data data;
  auto fs = data.Mount("//p/ //pak.bfz <*>\n//q/ //pak.bfz <*.dat>\n");
  ASSERT_TRUE(fs->IsOpen());
  // Both rules name pak.bfz, so they share one device although their patterns differ.
  EXPECT_EQ(fs->DeviceCount(), 1u);
  const u32 p = fs->FolderOfPath("/p");
  EXPECT_EQ(fs->FileOfKey(0x101), 0x101u);
  EXPECT_EQ(fs->FolderOfFile(0x101), p);
  const std::string bytes = ReadAll(*fs, 0x101);
  EXPECT_EQ(std::vector<u8>(bytes.begin(), bytes.end()), data.Packed()[1].data);
  // The stored name "f1" can't be found, because this device gives "No FAT" as the name of its
  // files.
  EXPECT_EQ(fs->FindFile(p, "f1"), 0u);
  EXPECT_EQ(fs->FileCount(fs->FolderOfPath("/q")), 0u);  // "No FAT" is not a .dat name
  EXPECT_TRUE(fs->Reserved50());
}

TEST(MultiFileSys, SubFoldersShowOnlyUnderVirtualFoldersThatRulesCreate) {
  Data data;
  // The two //empty rules add the virtual folders /s/Music and /t/SUB but no files. Files from the
  // "..." rules can then appear inside them where the real subfolder's name matches.
  auto fs = data.Mount("//s/... //snd <*>\n//s/Music/ //empty <*>\n//t/... //pak.bf <*>\n//t/SUB/ //empty <*>\n");
  ASSERT_TRUE(fs->IsOpen());
  const u32 s = fs->FolderOfPath("/s");
  // Virtual paths accept a backslash as a separator and ignore case.
  const u32 music = fs->FolderOfPath("/S\\music");
  ASSERT_NE(music, kNoneFolder);
  EXPECT_EQ(fs->ParentFolder(music), s);
  EXPECT_EQ(fs->FindSubfolder(s, "MUSIC"), music);
  EXPECT_EQ(fs->SubfolderCount(s), 1u);
  // The folder device matches sub-folder names exactly: "Music" is not "music".
  EXPECT_EQ(fs->FileOfKey(4), 0u);
  EXPECT_EQ(fs->FileOfKey(5), 0u);
  // The big file matches them ignoring case: sub/y.dat shows under /t/SUB/.
  EXPECT_EQ(fs->FolderOfFile(0x11), fs->FolderOfPath("/t/sub"));
  char path[FileSysDevice::kNameSize];
  ASSERT_TRUE(fs->FolderPath(music, path));
  // The path comes back in the spelling used by the rule, not in that of the lookup.
  EXPECT_STREQ(path, "/s/Music");
  ASSERT_TRUE(fs->FolderPath(0, path));
  EXPECT_STREQ(path, "/");
  // snd/other exists on disk, but no rule creates /s/other, so it has no virtual folder and its
  // file, key 5, stays hidden.
  EXPECT_EQ(fs->FolderOfPath("/s/other"), kNoneFolder);
  EXPECT_EQ(fs->FolderOfPath("x/s"), kNoneFolder);
  EXPECT_TRUE(fs->Reserved50());

  // With the rule spelled "music" like the real folder, key 4 appears. Key 5 is still hidden, as
  // there is still no virtual folder for "other".
  auto exact = data.Mount("//s/... //snd <*>\n//s/music/ //empty <*>\n");
  EXPECT_EQ(exact->FolderOfFile(4), exact->FolderOfPath("/s/music"));
  EXPECT_EQ(exact->FileOfKey(5), 0u);
}

TEST(MultiFileSys, BadNamesAndDevicesThatDoNotOpenLeaveItNotReady) {
  Data data;
  for (const char* text : {"//a:b/ //snd <*>\n", "//x/ //missing.bf <*>\n", "//x/ //missing.bfz <*>\n",
                           "//x/ //D:/data <*>\n", "//x/ //\\\\host\\share <*>\n", "//ok/ //snd <*>\n//x/ //no/such <*>\n"}) {
    // These texts parse without errors, which Mount checks, so the failure arises while mounting.
    // In the last one the first rule is good, yet a single bad mount closes the whole system and
    // even key 1 from snd is not found.
    auto fs = data.Mount(text);
    EXPECT_FALSE(fs->IsOpen()) << text;
    EXPECT_EQ(fs->FileOfKey(1), 0u) << text;
  }
}

TEST(MultiFileSys, HighestKeyInRangeAndConfigKey) {
  Data data;
  auto fs = data.Mount("//a/ //pak.bf <*>\n// //snd <*>\n// //pak.bf <*>\n");
  ASSERT_TRUE(fs->IsOpen());
  // The odd starting value shows that ConfigKey really writes its result.
  u32 key = 99;
  fs->ConfigKey(&key);
  EXPECT_EQ(key, 0x77u);  // the first "/" mount (the folder) has none; the second has one
  fs->HighestKeyInRange(&key, 0);
  EXPECT_EQ(key, 0x12u);
  // No mounted key lies in range 1, which gives 0.
  fs->HighestKeyInRange(&key, 1);
  EXPECT_EQ(key, 0u);

  auto noRoot = data.Mount("//a/ //pak.bf <*>\n");
  noRoot->ConfigKey(&key);
  EXPECT_EQ(key, 0u);
}

TEST(MultiFileSys, HighestKeyComparesTheLowTwentyBits) {
  fixtures::TempDir dir;
  fs::create_directories(dir.File("k"));
  // The bits above the low twenty select the range: 0x00100005 and 0x001FFFFF fall in range 1,
  // 0x00200000 in range 2 and 7 in range 0.
  for (const char* name : {"a^00100005", "b^001FFFFF", "c^00200000", "d^00000007"})
    TouchText(dir.File("k/") + name, "");
  TouchText(dir.File("maps.txt"), "// //k <*>\n");
  MultiBFConfigParser parser(dir.File("maps.txt").c_str());
  ASSERT_EQ(parser.Parse(), 0u);
  MultiFileSys fs(parser);
  ASSERT_TRUE(fs.IsOpen());
  const struct {
    u32 range;
    // In range 1 the low bits 0xFFFFF beat 5. In range 2 the only key has low bits of zero and
    // must still be found, while the empty range 3 gives 0.
    u32 key;
  } cases[] = {{0, 7}, {1, 0x001FFFFF}, {2, 0x00200000}, {3, 0}};
  for (const auto& c : cases) {
    u32 key = 99;
    fs.HighestKeyInRange(&key, c.range);
    EXPECT_EQ(key, c.key) << c.range;
  }
}

}  // namespace
