// The big-file service over data folders that the pack tool writes into temporary folders.
#include "engine/filesys/implementationlinfsz.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/memory/allocatorinterface.h"
#include "engine/base/memory/globalservices.h"
#include "engine/base/str/strutil.h"
#include "engine/filesys/devices/filesysdevice.h"
#include "engine/filesys/devices/tests/fixtures.h"
#include "engine/filesys/packstreams.h"
#include "tools/pack/packwriter.h"

namespace {

// Differs from the key given to the Video pack, so a test can tell which of them supplied the
// configuration key.
constexpr u32 kGenConfigKey = 0xC0F1;

// The data has no terminating zero, so a file's size equals the length of its text: "video" gives
// 5.
pack::PackFile LinzEntry(u32 key, const std::string& text) {
  pack::PackFile f;
  f.name = "k" + std::to_string(key);
  f.key = key;
  f.data.assign(text.begin(), text.end());
  return f;
}

// A data folder in a temporary folder: "data.inf" and packs written with the pack tool's writer.
class DataFolder {
 public:
  // With common, the three packs that Open needs, each with one file (Gen's is 0x10 "gen").
  explicit DataFolder(bool common = true, const std::string& info = "Test\n0\n") {
    // An empty info text means no data.inf at all, not an empty one. To get an empty file, pass
    // some placeholder and then overwrite it through Text.
    if (!info.empty()) Text("data.inf", info);
    if (!common) return;
    Pack("Gen_Common.lin.bfz", {LinzEntry(0x10, "gen")}, kGenConfigKey);
    Pack("Video_Common.lin.bfz", {LinzEntry(0x20, "video")}, 0xBAD);
    Pack("SndStream_Common.lin.bfz", {LinzEntry(0x30, "sound")});
  }
  // The block size matters to tests that want files spread over several blocks; they pass a
  // smaller one than the default of 64 KiB.
  void Pack(const std::string& name, const std::vector<pack::PackFile>& files, u32 configKey = 0,
            u32 blockSize = 65536) {
    pack::PackOptions options;
    options.method = 4;
    options.blockSize = blockSize;
    options.configKey = configKey;
    fixtures::Pack(m_Dir, name, files, options);
  }
  void Text(const std::string& name, const std::string& text) {
    fixtures::WriteBytes(m_Dir.File(name), std::vector<u8>(text.begin(), text.end()));
  }
  std::string Path() const { return m_Dir.File(""); }
  std::string File(const std::string& name) const { return m_Dir.File(name); }

 private:
  fixtures::TempDir m_Dir;
};

// Builds the root as the service reports it: "/tmp/a" and "/tmp/a/" both give "\tmp\a\". The path
// must not be empty, because back() is called on it.
std::string Root(const std::string& path) {
  std::string root = path;
  if (root.back() != '/') root += '/';
  PathToBackslashes(root.data());
  return root;
}

// The file's bytes through OpenFile with the given flags; "" when it does not open.
std::string ReadFile(big::Interface& files, u32 key, u32 flags = 0) {
  DataStream* stream = nullptr;
  // A failed open has to leave the stream null; the marker text makes a leftover pointer show up
  // as a mismatch.
  if (!files.OpenFile(key, &stream, flags)) return stream ? "<open failed, stream set>" : "";
  std::string text(stream->GetSize(), '\0');
  text.resize(stream->Read(text.data(), static_cast<u32>(text.size())));
  // Streams go back through ReleaseFile rather than delete, so each read also checks that the
  // service accepts its own streams.
  EXPECT_TRUE(files.ReleaseFile(stream));
  return text;
}

// Finds a pack by the end of its path, so tests need not assume an order for the folder scan. The
// comparison respects case, and the length test keeps the subtraction from wrapping. A missing
// name gives -1.
s32 PackIndex(big::ImplementationLinFSZ& files, const std::string& name) {
  for (u32 i = 0; i < files.GetPackCount(); ++i) {
    const std::string path = files.GetPackPath(i);
    if (path.size() >= name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0)
      return static_cast<s32>(i);
  }
  return -1;
}

TEST(ImplementationLinFSZ, OpenNeedsPacksByTheFirstDotRuleAndDataInf) {
  // The extension is taken from the first dot on, so "a.b.lin.bfz" ends in ".b.lin.bfz" and is not
  // a pack. Of the common packs, Gen, Video and SndStream are each required, while Mip0 may be
  // absent.
  struct Case {
    const char* what;
    std::vector<std::string> packs;
    bool dataInf;
    bool opens;
  } cases[] = {
      {"no pack at all", {}, true, false},
      {"no data.inf", {"Gen_Common.lin.bfz", "Video_Common.lin.bfz", "SndStream_Common.lin.bfz"}, false, false},
      {"only a.b.lin.bfz", {"a.b.lin.bfz"}, true, false},
      {"no Gen", {"Video_Common.lin.bfz", "SndStream_Common.lin.bfz"}, true, false},
      {"no Video", {"Gen_Common.lin.bfz", "SndStream_Common.lin.bfz"}, true, false},
      {"no SndStream", {"Gen_Common.lin.bfz", "Video_Common.lin.bfz"}, true, false},
      {"no Mip0 (optional)", {"Gen_Common.lin.bfz", "Video_Common.lin.bfz", "SndStream_Common.lin.bfz"}, true, true},
      {"names in other case", {"gen_common.LIN.BFZ", "VIDEO_Common.lin.bfz", "SndStream_COMMON.Lin.Bfz"}, true, true},
  };
  for (const Case& c : cases) {
    DataFolder folder(false, c.dataInf ? "Test\n0\n" : "");
    // Every pack holds the same key, because these cases depend on names alone and not on
    // contents.
    for (const std::string& name : c.packs) folder.Pack(name, {LinzEntry(0x10, "x")});
    big::ImplementationLinFSZ files;
    EXPECT_EQ(files.Open(folder.Path().c_str(), 0, 0), c.opens) << c.what;
  }
}

TEST(ImplementationLinFSZ, ScanKeepsTheCaseFoundAndSkipsFolders) {
  DataFolder folder;
  folder.Pack("Mip0_Common.LIN.BFZ", {LinzEntry(0x40, "mip")});
  // A folder named like a pack must not be listed. The count below is therefore 4, the three
  // common packs and Mip0, and mounting world 1 fails.
  std::filesystem::create_directory(folder.File("Wor_00000001.lin.bfz"));
  big::ImplementationLinFSZ files;
  ASSERT_TRUE(files.Open(folder.Path().c_str(), 0, 0));
  EXPECT_EQ(files.GetPackCount(), 4u);
  const s32 mip = PackIndex(files, "Mip0_Common.LIN.BFZ");
  ASSERT_GE(mip, 0);
  EXPECT_EQ(std::string(files.GetPackPath(mip)), Root(folder.Path()) + "Mip0_Common.LIN.BFZ");
  EXPECT_EQ(ReadFile(files, 0x40), "mip");
  EXPECT_FALSE(files.MountPack(1, big::kWor));
  EXPECT_EQ(big::ThePackRefs, static_cast<big::PackRefInterface*>(&files));
  // Pack 0 exists, yet there is no plain handle for it: this service reads through a
  // CompressedBigFile device for each mounted pack.
  EXPECT_EQ(files.GetPackHandle(0), kInvalidFileHandle);
}

TEST(ImplementationLinFSZ, DataInfGivesNameKeyAndModes) {
  // Line one is the name, line two a hexadecimal key with optional 0x that ends at the first other
  // character, so "0x1fzz" gives 0x1F. Keywords follow in either case until an empty line, which
  // is why RunTimeData is ignored after one. The last line needs no line end.
  struct Case {
    const char* text;
    const char* name;
    u32 key;
    bool runTimeData;
    bool compressed;
  } cases[] = {
      {"Demo\n1F\nRunTimeData\n", "Demo", 0x1F, true, false},
      {"Demo\n1F\ncompressed\n\nRunTimeData\n", "Demo", 0x1F, false, true},
      {"Demo\n0x1fzz\nCached\nRUNTIMEDATA", "Demo", 0x1F, true, false},
      // Every CR ends a line: the LF after it is an empty line that ends the keyword list.
      {"Demo\r\n0X1F\r\nRunTimeData\r\n", "Demo", 0x1F, false, false},
      {"", "Generic", 0, false, false},
  };
  for (const auto& c : cases) {
    // The placeholder makes the constructor write a data.inf, which the next line replaces.
    // Passing the case's text directly would write no file for the empty one, and Open would fail
    // instead of falling back to "Generic".
    DataFolder folder(true, "-");
    folder.Text("data.inf", c.text);
    big::ImplementationLinFSZ files;
    ASSERT_TRUE(files.Open(folder.Path().c_str(), 0, 0)) << c.text;
    char name[64];
    files.GetName(name, sizeof(name));
    EXPECT_STREQ(name, c.name) << c.text;
    EXPECT_EQ(files.GetDataSetKey(), c.key) << c.text;
    EXPECT_EQ(files.IsRunTimeData(), c.runTimeData) << c.text;
    EXPECT_EQ(files.IsCompressed(), c.compressed) << c.text;
  }
}

TEST(ImplementationLinFSZ, TextsAndRootFolder) {
  DataFolder folder;
  big::ImplementationLinFSZ files;
  char text[512];
  files.GetName(text, sizeof(text));
  EXPECT_STREQ(text, "Generic");
  // The folder without its trailing "/": one is added, then every "/" becomes "\".
  std::string path = folder.Path();
  path.pop_back();
  ASSERT_TRUE(files.Open(path.c_str(), 0, 0));
  files.GetRootPath(text, sizeof(text));
  EXPECT_EQ(std::string(text), Root(path));
  files.GetDescription(text, sizeof(text));
  EXPECT_EQ(std::string(text), "LinFS in directory " + Root(path));
  // Six bytes hold five characters and the terminating zero, so the text is cut to "LinFS" and
  // still ends properly.
  files.GetDescription(text, 6);
  EXPECT_STREQ(text, "LinFS");
  EXPECT_FALSE(files.IsPathMapped());
  EXPECT_TRUE(files.IsLinear());
  EXPECT_FALSE(files.HasFileExtension(0x10, "txt"));
  EXPECT_EQ(files.GetInterfaceVersion(), 3u);
  EXPECT_STREQ(files.GetClassRecord()->className, "big::ImplementationLinFSZ");
}

TEST(ImplementationLinFSZ, ConfigKeyComesFromTheFirstPackMounted) {
  DataFolder folder;
  big::ImplementationLinFSZ files;
  // The start value differs from NullKey, so the check below fails if the call leaves the variable
  // untouched.
  u32 key = 0xFFFF;
  EXPECT_EQ(*files.GetConfigKey(&key), big::NullKey);
  ASSERT_TRUE(files.Open(folder.Path().c_str(), 0, 0));
  // Gen is mounted first and its key stays, although Video brings 0xBAD later. The plain file
  // systems do the opposite and keep the key of the last table read.
  EXPECT_EQ(*files.GetConfigKey(&key), kGenConfigKey);
  // The absent Mip0 leaves no record here, so the count is exactly the three packs found.
  EXPECT_EQ(files.GetMountCount(), 3u);
  EXPECT_EQ(files.GetKeyCount(), 3u);
}

TEST(ImplementationLinFSZ, NumberedPartsMountAsOneSetEach) {
  DataFolder folder(false);
  folder.Pack("Gen_Common_0.lin.bfz", {LinzEntry(0x10, "part 0")}, kGenConfigKey);
  folder.Pack("Gen_Common_1.lin.bfz", {LinzEntry(0x11, "part 1")});
  folder.Pack("Video_Common.lin.bfz", {LinzEntry(0x20, "video")});
  folder.Pack("SndStream_Common.lin.bfz", {LinzEntry(0x30, "sound")});
  folder.Pack("Gen_000000AB_0.lin.bfz", {LinzEntry(0xAB, "ab")});
  big::ImplementationLinFSZ files;
  ASSERT_TRUE(files.Open(folder.Path().c_str(), 0, 0));
  // Parts 0 and 1 of Gen are a set each, and Video and SndStream add one apiece. The numbered
  // search that ends at the missing part 2 adds nothing.
  EXPECT_EQ(files.GetMountCount(), 4u);
  // The counter is the number of the next part to look for: parts 0 and 1 were found, so it stands
  // at 2.
  EXPECT_EQ(files.GetPartCounter(big::kGen), 2);
  EXPECT_EQ(ReadFile(files, 0x10), "part 0");
  EXPECT_EQ(ReadFile(files, 0x11), "part 1");
  // Another key's numbered search starts at part 0, so its part 0 is found...
  EXPECT_TRUE(files.MountPack(0xAB, big::kGen));
  EXPECT_EQ(ReadFile(files, 0xAB), "ab");
  EXPECT_EQ(files.GetPartCounter(big::kGen), 1);
  // A repeated search for the same key starts where the last one stopped (and reports success).
  EXPECT_TRUE(files.MountPack(0xAB, big::kGen));
  EXPECT_EQ(files.GetMountCount(), 5u);
  // Kinds outside 0 to 4 are Gen packs and share its counter.
  EXPECT_TRUE(files.MountPack(0xAB, 9));
  EXPECT_EQ(files.GetMountCount(), 5u);
  // A key without parts reports failure instead of the success of a search started past 0.
  EXPECT_FALSE(files.MountPack(0xCD, big::kGen));
  EXPECT_EQ(files.GetMountCount(), 5u);
}

TEST(ImplementationLinFSZ, NewerMountsHideOlderOnesAndDevicesFollowTheirMounts) {
  DataFolder folder;
  folder.Pack("Wor_00000001.lin.bfz", {LinzEntry(0x10, "world"), LinzEntry(0x50, "only here")});
  big::ImplementationLinFSZ files;
  ASSERT_TRUE(files.Open(folder.Path().c_str(), 0, 0));
  const s32 world = PackIndex(files, "Wor_00000001.lin.bfz");
  ASSERT_GE(world, 0);
  // The scan only lists the pack; its device is opened by the first mount.
  EXPECT_EQ(files.GetPackDevice(world), nullptr);
  EXPECT_EQ(ReadFile(files, 0x10), "gen");

  ASSERT_TRUE(files.MountPack(1, big::kWor));
  // Both packs hold key 0x10, and the lookup prefers the newest mount.
  EXPECT_EQ(ReadFile(files, 0x10), "world");
  // Mounting the same pack twice gives two sets over one device: the pack's count becomes 2 while
  // the device's own count stays at 1.
  ASSERT_TRUE(files.MountPack(1, big::kWor));
  CompressedBigFile* device = files.GetPackDevice(world);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(files.GetPackRefCount(world), 2);
  EXPECT_EQ(device->RefCount(), 1) << "one reference for the pack entry however often it is mounted";

  ASSERT_TRUE(files.UnmountTop());
  EXPECT_EQ(files.GetPackDevice(world), device) << "the other mount keeps the device";
  EXPECT_EQ(ReadFile(files, 0x50), "only here");
  // The last mount of the pack goes, and the device closes with it. Key 0x10 falls back to Gen's
  // version, while 0x50 was only in the world pack and is gone.
  ASSERT_TRUE(files.UnmountTop());
  EXPECT_EQ(files.GetPackDevice(world), nullptr);
  EXPECT_EQ(files.GetPackRefCount(world), 0);
  EXPECT_EQ(ReadFile(files, 0x10), "gen");
  EXPECT_EQ(ReadFile(files, 0x50), "");
}

TEST(ImplementationLinFSZ, OpenFlagsChooseTheStreamAndReleaseFileDeletesOnlyReleasableStreams) {
  DataFolder folder;
  big::ImplementationLinFSZ files;
  ASSERT_TRUE(files.Open(folder.Path().c_str(), 0, 0));
  DataStream* stream = nullptr;
  ASSERT_TRUE(files.OpenFile(0x20, &stream, 0));
  EXPECT_NE(dynamic_cast<PackMemoryFile*>(stream), nullptr);
  EXPECT_TRUE(files.ReleaseFile(stream));
  ASSERT_TRUE(files.OpenFile(0x20, &stream, 0x8000));
  EXPECT_NE(dynamic_cast<PackStreamFile*>(stream), nullptr);
  EXPECT_EQ(stream->GetSize(), 5u);
  // The stream keeps its pack's device while it lives, even past the unmount of everything.
  while (files.UnmountTop()) {
  }
  // The buffer is zero-filled and larger than the file: eight bytes are asked for, five arrive,
  // and the remaining zeros end the string for the comparison.
  char text[8] = {};
  EXPECT_EQ(stream->Read(text, 8), 5u);
  EXPECT_STREQ(text, "video");
  EXPECT_TRUE(files.ReleaseFile(stream));

  // This stream lives on the stack, so ReleaseFile must decline it without deleting it.
  MemoryStream closed;  // capability bits 0
  EXPECT_FALSE(files.ReleaseFile(&closed));
  EXPECT_FALSE(files.ReleaseFile(nullptr));
}

TEST(ImplementationLinFSZ, UnknownKeysAndTheirTexts) {
  DataFolder folder;
  big::ImplementationLinFSZ files;
  ASSERT_TRUE(files.Open(folder.Path().c_str(), 0, 0));
  // A pointer that is not null, and is never followed, shows that a failed open clears the output
  // instead of leaving it as it was.
  DataStream* stream = reinterpret_cast<DataStream*>(&files);
  EXPECT_FALSE(files.OpenFile(big::NullKey, &stream, 0));
  EXPECT_EQ(stream, nullptr);
  stream = reinterpret_cast<DataStream*>(&files);
  EXPECT_FALSE(files.OpenFile(0x12345678, &stream, 1));
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(files.GetFileSize(0x12345678), 0u);
  EXPECT_EQ(files.GetFileSize(0x30), 5u);

  char* name = nullptr;
  // The three answers differ by case: the null key, a key that no mounted pack holds, and a file
  // that exists but whose pack was opened without names.
  EXPECT_STREQ(*files.GetFileName(big::NullKey, &name), "0x00000000 not found");
  EXPECT_STREQ(*files.GetFileName(0x12345678, &name), "FileNotFound 0x12345678");
  EXPECT_STREQ(*files.GetFileName(0x30, &name), "No FAT") << "the packs are opened without names";
  // The name text belongs to the caller, who has to free it.
  FreeAndClear(&name);
  char text[64];
  files.GetFileInfoText(0x12345678, text, sizeof(text));
  EXPECT_STREQ(text, "0x12345678 not found");
  files.GetFileInfoText(big::NullKey, text, sizeof(text));
  EXPECT_STREQ(text, "0x00000000 not found");
}

TEST(ImplementationLinFSZ, APackWhoseDeviceDoesNotOpenIsNeverMounted) {
  DataFolder folder;
  // The name fits the pattern, so the scan lists this file and it gets an index. Open still
  // succeeds because it does not mount worlds; the bad contents only matter once MountPack tries
  // to open the device.
  folder.Text("Wor_00000002.lin.bfz", "not a pack at all");
  big::ImplementationLinFSZ files;
  ASSERT_TRUE(files.Open(folder.Path().c_str(), 0, 0));
  const s32 broken = PackIndex(files, "Wor_00000002.lin.bfz");
  ASSERT_GE(broken, 0);
  EXPECT_FALSE(files.MountPack(2, big::kWor));
  // The failed mount leaves nothing behind: no set, no reference and no device.
  EXPECT_EQ(files.GetMountCount(), 3u);
  EXPECT_EQ(files.GetPackRefCount(broken), 0);
  EXPECT_EQ(files.GetPackDevice(broken), nullptr);
}

// Rewrites the size of a pack's first file entry.
void SetFirstEntrySize(const std::string& path, u64 size) {
  std::vector<u8> bytes = fixtures::ReadBytes(path);
  u64 filePage;
  std::memcpy(&filePage, &bytes[offsetof(CompressedBigFileHeader, firstFilePage)], sizeof(filePage));
  fixtures::Poke(bytes, filePage + sizeof(CompressedPageHeader) + offsetof(CompressedFileEntry, size), size);
  fixtures::WriteBytes(path, bytes);
}

TEST(ImplementationLinFSZ, AFileThatCannotBeReadWholeDoesNotOpen) {
  // The second size is chosen with care: cut to 32 bits, 0x100000005 becomes 5, the true length of
  // "short", so code that narrowed the size too early would open the file and look correct.
  struct Case {
    const char* what;
    u64 size;
  } cases[] = {{"more bytes than the pack holds", 4096}, {"a size beyond 32 bits", 0x100000005ull}};
  for (const Case& c : cases) {
    DataFolder folder;
    folder.Pack("Wor_00000001.lin.bfz", {LinzEntry(0x60, "short")});
    SetFirstEntrySize(folder.File("Wor_00000001.lin.bfz"), c.size);
    big::ImplementationLinFSZ files;
    ASSERT_TRUE(files.Open(folder.Path().c_str(), 0, 0));
    // The mount succeeds despite the false size; it is opening the file that has to refuse it.
    ASSERT_TRUE(files.MountPack(1, big::kWor));
    DataStream* stream = reinterpret_cast<DataStream*>(&files);
    EXPECT_FALSE(files.OpenFile(0x60, &stream, 0)) << c.what;
    EXPECT_EQ(stream, nullptr) << c.what;
  }
}

TEST(ImplementationLinFSZ, CloseReleasesEveryDeviceAndOpenCanStartAgain) {
  DataFolder folder;
  big::ImplementationLinFSZ files;
  ASSERT_TRUE(files.Open(folder.Path().c_str(), 0, 0));
  files.Close();
  EXPECT_EQ(files.GetMountCount(), 0u);
  EXPECT_EQ(files.GetPackCount(), 0u);
  EXPECT_EQ(ReadFile(files, 0x10), "");
  ASSERT_TRUE(files.Open(folder.Path().c_str(), 0, 0));
  // Open after Close starts from an empty list, so the count is 3 again and not 6.
  EXPECT_EQ(files.GetPackCount(), 3u);
  EXPECT_EQ(ReadFile(files, 0x10), "gen");
}

TEST(ImplementationLinFSZ, ReadsTheDataFolderThePackToolWrites) {
  fixtures::TempDir source;
  fixtures::TempDir output;
  namespace fs = std::filesystem;
  // The tool turns each subfolder into a pack of the same name, so these three are the ones Open
  // insists on.
  for (const char* pack : {"Gen_Common", "Video_Common", "SndStream_Common"}) fs::create_directory(source.File(pack));
  fixtures::WriteBytes(source.File("data.inf"), {'S', '\n', '7', '\n'});
  const std::string config = "SCR_ApplyPassMaxSteps = 4\n";
  fixtures::WriteBytes(source.File("Gen_Common/qex.cfg"), std::vector<u8>(config.begin(), config.end()));
  fixtures::WriteBytes(source.File("Video_Common/v.txt"), {'v'});
  fixtures::WriteBytes(source.File("SndStream_Common/s.txt"), {'s'});
  std::string error;
  pack::PackOptions options;
  options.method = 4;
  ASSERT_TRUE(pack::WriteDataFolder(source.File(""), output.File(""), options, &error)) << error;

  big::ImplementationLinFSZ files;
  ASSERT_TRUE(files.Open(output.File("").c_str(), 0, 0));
  u32 key = 0;
  files.GetConfigKey(&key);
  // The tool uses the key of "qex.cfg" as the configuration key of the Gen pack, so the file can
  // be found without knowing its name.
  EXPECT_EQ(key, pack::KeyOfName("qex.cfg"));
  const std::string file = ReadFile(files, key);
  // The tool puts 32 bytes in front of the configuration text, with the tag "CFG_" at offset 20,
  // so the original text starts at 32.
  ASSERT_EQ(file.size(), 32 + config.size());
  EXPECT_EQ(file.substr(20, 4), "CFG_");
  EXPECT_EQ(file.substr(32), config);
}

// Two threads open and read files while a third mounts and unmounts a world whose keys hide some of
// the common ones; every read must give one of the two versions, whole.
TEST(ImplementationLinFSZ, ReadersAndAMounterRunTogether) {
  DataFolder folder(false);
  std::vector<pack::PackFile> common;
  std::vector<pack::PackFile> world;
  for (u32 i = 0; i < 16; ++i) {
    // For i = 15 the common file has 3000 + 15 * 97 = 4455 bytes, more than one 4096-byte block.
    // The world version differs in both length and letter, so a mix of the two matches neither.
    common.push_back(LinzEntry(0x100 + i, std::string(3000 + i * 97, static_cast<char>('a' + i))));
    world.push_back(LinzEntry(0x100 + i, std::string(2000 + i * 53, static_cast<char>('A' + i))));
  }
  folder.Pack("Gen_Common.lin.bfz", common, kGenConfigKey, 4096);
  folder.Pack("Video_Common.lin.bfz", {LinzEntry(0x20, "video")});
  folder.Pack("SndStream_Common.lin.bfz", {LinzEntry(0x30, "sound")});
  folder.Pack("Wor_00000001.lin.bfz", world, 0, 4096);
  big::ImplementationLinFSZ files;
  ASSERT_TRUE(files.Open(folder.Path().c_str(), 0, 0));

  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  // Flags 0 and 1 are each run by one thread, so whole-file and streamed opens both race with the
  // mounts.
  auto reader = [&](u32 flags) {
    for (u32 round = 0; !stop.load(); ++round) {
      const u32 i = round % 16;
      const std::string text = ReadFile(files, 0x100 + i, flags);
      const bool old = text == std::string(3000 + i * 97, static_cast<char>('a' + i));
      const bool fresh = text == std::string(2000 + i * 53, static_cast<char>('A' + i));
      // A key that briefly cannot be found reads as "" and counts as a failure too, because the
      // common version stays mounted throughout.
      if (!old && !fresh) failures.fetch_add(1);
    }
  };
  std::thread memoryReader(reader, 0);
  std::thread streamReader(reader, 1);
  // Each mount is paired with an unmount, so the world comes and goes 200 times and the count ends
  // at 3 again.
  for (int round = 0; round < 200; ++round) {
    EXPECT_TRUE(files.MountPack(1, big::kWor));
    EXPECT_TRUE(files.UnmountTop());
  }
  // The readers loop until this is set, so it has to come before the joins. They use the local
  // objects by reference and must end before those are destroyed.
  stop = true;
  memoryReader.join();
  streamReader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(files.GetMountCount(), 3u);
}

}  // namespace

// Hands over one preloaded block for one key, as the loading service does after a completed read.
class OnePackPreload : public NullPreloader {
 public:
  void* TakePreloaded(u32 key, u32* size) override {
    // Other keys, and a second request for 0x20, get the base class's answer, so the open falls
    // back to the pack.
    if (key != 0x20 || taken) return NullPreloader::TakePreloaded(key, size);
    taken = true;
    // The block comes from the global allocator and is not freed here, since it passes to the
    // taker.
    void* block = mem::GetGlobalAllocator()->Allocate(5, __FILE__, __LINE__, 0);
    std::memcpy(block, "early", 5);
    *size = 5;
    return block;
  }
  bool taken = false;
};

TEST(ImplementationLinFSZ, APreloadedFileOpensFromItsBlockOnce) {
  DataFolder folder;
  big::ImplementationLinFSZ files;
  ASSERT_TRUE(files.Open(folder.Path().c_str(), 0, 0));
  OnePackPreload preloader;
  loa::Interface* previous = loa::GetInterface();
  loa::SetInterface(&preloader);
  EXPECT_EQ(ReadFile(files, 0x20, 0x8000), "early");  // even a streamed open takes the block
  EXPECT_EQ(ReadFile(files, 0x20, 0x8000), "video");  // the block was handed over once
  EXPECT_EQ(ReadFile(files, 0x10), "gen");
  // The preloader ends with the test, so the previous service is put back before that.
  loa::SetInterface(previous);
}
