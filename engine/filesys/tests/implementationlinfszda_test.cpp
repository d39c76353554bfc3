// big::ImplementationLinFSZDA on data folders of compressed packs, its drive schedulers and its part
// in recovering a failed pack.
#include "engine/filesys/implementationlinfszda.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/base/str/strutil.h"
#include "engine/filesys/devices/blockloader.h"
#include "engine/filesys/devices/compressedbigfilereader.h"
#include "engine/filesys/devices/filesysdevice.h"
#include "engine/filesys/devices/tests/fixtures.h"
#include "tools/pack/packwriter.h"

namespace {

// An empty name becomes "k" plus the key in decimal, so DaEntry(0x10, "gen") is named "k16". The
// data is the text without a terminating zero, which is why the tests can compare a whole file
// with a plain string.
pack::PackFile DaEntry(u32 key, const std::string& text, const std::string& name = "") {
  pack::PackFile f;
  f.name = name.empty() ? "k" + std::to_string(key) : name;
  f.key = key;
  f.data.assign(text.begin(), text.end());
  return f;
}

// A temporary folder with a data.inf, filled with packs by the tests before they open it. The
// folder lives as long as this object, so it is declared ahead of the file system that reads from
// it.
class ZdaFolder {
 public:
  explicit ZdaFolder(const std::string& sub = "data") : m_Path(m_Dir.File(sub)) {
    std::filesystem::create_directories(m_Path);
    const std::string info = "Zda\n2B\nRunTimeData\n";
    fixtures::WriteBytes(m_Path + "/data.inf", std::vector<u8>(info.begin(), info.end()));
  }
  // A write error is reported with the writer's message but does not stop the test. Names are left
  // out of the pack, so its files can be told apart by key alone.
  void Pack(const std::string& name, const std::vector<pack::PackFile>& files, u32 configKey = 0) {
    pack::PackOptions options;
    options.method = 4;
    options.configKey = configKey;
    options.withNames = false;
    std::string error;
    EXPECT_TRUE(pack::WriteCompressedBigFile(m_Path + "/" + name, files, options, &error)) << error;
  }
  // Key 0x77 is in Gen so that a world pack holding the same key can show which mount answers.
  void Common() {
    Pack("Gen_Common.lin.bfz", {DaEntry(0x10, "gen"), DaEntry(0x77, "gen's")}, 0xC1);
    Pack("Video_Common.lin.bfz", {DaEntry(0x20, "video")}, 0xC1);
  }
  const std::string& Path() const { return m_Path; }

 private:
  fixtures::TempDir m_Dir;
  std::string m_Path;
};

// Returns "" for a key that does not open, so the texts packed here are never empty. The buffer is
// cut to the count Read() returns: a short read then fails the comparison instead of leaving zero
// bytes at the end.
std::string ReadAll(big::Interface& files, u32 key) {
  DataStream* stream = nullptr;
  if (!files.OpenFile(key, &stream, 0)) return "";
  std::string text(stream->GetSize(), '\0');
  text.resize(stream->Read(text.data(), static_cast<u32>(text.size())));
  files.ReleaseFile(stream);
  return text;
}

TEST(ImplementationLinFSZDA, NumberedPartsMountAsOneSetAndTheOldestMountWins) {
  ZdaFolder folder;
  folder.Common();
  folder.Pack("Wor_00000003_0.lin.bfz", {DaEntry(0x30, "part 0"), DaEntry(0x77, "world's")});
  folder.Pack("Wor_00000003_1.lin.bfz", {DaEntry(0x31, "part 1")});
  big::ImplementationLinFSZDA files;
  ASSERT_TRUE(files.Open(folder.Path().c_str(), 0, 0));
  EXPECT_TRUE(files.IsRunTimeData());
  // Patch (empty), Gen, Video, SndStream (empty), Mip0 (empty).
  EXPECT_EQ(files.GetMountCount(), 5u);
  // The baseline taken before any world pack is mounted; the later counts are relative to it.
  const u32 keys = files.GetKeyCount();
  EXPECT_TRUE(files.MountPack(3, big::kWor));
  EXPECT_EQ(files.GetMountCount(), 6u);
  // Part 0 holds two keys and part 1 holds one. The duplicate 0x77 is counted although Gen's copy
  // keeps answering for it.
  EXPECT_EQ(files.GetKeyCount(), keys + 3);
  EXPECT_EQ(ReadAll(files, 0x31), "part 1");
  EXPECT_EQ(ReadAll(files, 0x77), "gen's") << "the older mount";
  // No pack is numbered 4. The call fails but still pushes a set, so it needs its own UnmountTop()
  // like a successful mount.
  EXPECT_FALSE(files.MountPack(4, big::kWor));
  EXPECT_EQ(files.GetMountCount(), 7u) << "an empty set is pushed too";
  EXPECT_TRUE(files.UnmountTop());
  // Mounting a mounted pack again: a set whose table is empty.
  EXPECT_TRUE(files.MountPack(3, big::kWor));
  EXPECT_EQ(files.GetMountCount(), 7u);
  // The second mount adds no keys, so the total stays at the baseline plus 3.
  EXPECT_EQ(files.GetKeyCount(), keys + 3);
  EXPECT_TRUE(files.UnmountTop());
  EXPECT_EQ(ReadAll(files, 0x30), "part 0") << "still mounted by the first set";
  EXPECT_TRUE(files.UnmountTop());
  EXPECT_EQ(ReadAll(files, 0x30), "");
  EXPECT_EQ(ReadAll(files, 0x31), "") << "one UnmountTop removes both parts";
  // Unmounted packs stay in the pack list; what goes is their reference count and their device, so
  // a device pointer must not be kept across an unmount.
  for (u32 pack = 0; pack < files.GetPackCount(); ++pack) {
    if (std::string(files.GetPackPath(pack)).find("Wor_") != std::string::npos) {
      EXPECT_EQ(files.GetPackRefCount(pack), 0);
      EXPECT_EQ(files.GetPackDevice(pack), nullptr);
    }
  }
}

TEST(ImplementationLinFSZDA, TheConfigurationKeyComesFromTheFirstPackListedEvenWhenOpenFails) {
  ZdaFolder folder;
  folder.Pack("Patch.lin.bfz", {DaEntry(0x90, "patch")}, 0xFA7);
  big::ImplementationLinFSZDA files;
  // A failed Open() keeps what it had mounted by then: the configuration key and the patch file
  // can both be read below.
  EXPECT_FALSE(files.Open(folder.Path().c_str(), 0, 0)) << "no Gen";
  u32 key = 0;
  EXPECT_EQ(*files.GetConfigKey(&key), 0xFA7u);
  EXPECT_EQ(ReadAll(files, 0x90), "patch") << "the patch set mounts first";
}

TEST(ImplementationLinFSZDA, DeviceParametersFollowThePackName) {
  // The expected values are filled by aggregate initialisation, so their columns follow the
  // declaration order of DeviceParameters. The rows mix slashes, backslashes and letter case:
  // "VIDEO" and "mip0" still get their own rows rather than the fallback {0, 5, 0, 3}.
  struct Case {
    const char* path;
    big::ImplementationLinFSZDA::DeviceParameters expected;
  } cases[] = {
      {"Data\\SndStream_Common.lin.bfz", {1, 1, 2, 4}},
      {"Data\\mip0_Common_3.lin.bfz", {2, 2, 2, 3}},
      {"Data/VIDEO_Common.lin.bfz", {3, 0, 3, 5}},
      {"Data\\Gen_Common.lin.bfz", {0, 5, 3, 3}},
      {"Data\\Wor_0000ABCD.lin.bfz", {0, 5, 3, 3}},
      {"Data\\Patch_0.lin.bfz", {0, 5, 3, 3}},
      {"Data\\Other.lin.bfz", {0, 5, 0, 3}},
      {"Gen_Common.lin.bfz", {0, 5, 0, 3}},  // no folder: the last row
  };
  for (const Case& c : cases) {
    const auto p = big::ImplementationLinFSZDA::ParametersOf(c.path);
    EXPECT_EQ(p.cacheIndex, c.expected.cacheIndex) << c.path;
    EXPECT_EQ(p.priority, c.expected.priority) << c.path;
    EXPECT_EQ(p.cacheMiB, c.expected.cacheMiB) << c.path;
    EXPECT_EQ(p.readAhead, c.expected.readAhead) << c.path;
  }
}

TEST(ImplementationLinFSZDA, HasFileExtensionAsksTheDeviceWhoseNamesAreNoFat) {
  ZdaFolder folder;
  folder.Common();
  big::ImplementationLinFSZDA files;
  ASSERT_TRUE(files.Open(folder.Path().c_str(), 0, 0));
  // The packs carry no names, so there is no extension to match: an empty one agrees, with or
  // without its dot, and a real one is refused.
  for (const char* extension : {"", "."}) EXPECT_TRUE(files.HasFileExtension(0x10, extension)) << extension;
  for (const char* extension : {"fat", ".fat", "FAT", ".FAT", "No FAT", "x"})
    EXPECT_FALSE(files.HasFileExtension(0x10, extension)) << extension;
  EXPECT_FALSE(files.HasFileExtension(0x99, "")) << "in no mounted pack";
}

TEST(ImplementationLinFSZDA, DriveSchedulersReadKeysWhileTheFileSystemIsPublished) {
  // On a POSIX system "D:" is an ordinary folder name, so this puts a drive-like part in the path
  // below the temporary folder. Gen and Video then share one scheduler.
  ZdaFolder folder("D:/data");
  folder.Common();
  big::ImplementationLinFSZDA files;
  ASSERT_TRUE(files.Open(folder.Path().c_str(), 0, 0));
  EXPECT_EQ(files.Drives().Count(), 1u);
  DiskAccess::DriveScheduler* scheduler = nullptr;
  DiskAccess::HeadPosition position{};
  EXPECT_FALSE(files.LocateKey(0x99, &scheduler, &position));
  EXPECT_EQ(scheduler, nullptr);
  ASSERT_TRUE(files.LocateKey(0x20, &scheduler, &position));
  ASSERT_NE(scheduler, nullptr);
  // The head position names the file by its key, and the offset counts from the start of that
  // file, not of the pack.
  EXPECT_EQ(position.file, 0x20u);
  EXPECT_EQ(position.offset, 0u);

  EXPECT_EQ(big::ImplementationLinFSZDA::GetPublished(), nullptr);
  big::ImplementationLinFSZDA::s_ClassRecord.Register(&files, "big::Interface");
  ASSERT_EQ(big::ImplementationLinFSZDA::GetPublished(), &files);
  char out[4] = {};
  DiskRequest request;
  request.file = 0x20;
  // Four bytes from offset 1 of "video" are "ideo". The buffer gets no terminating zero, hence the
  // explicit length in the comparison.
  request.offset = 1;
  request.size = 4;
  request.destination = out;
  request.deadline = 1.0;
  scheduler->Post(request, 1);
  EXPECT_TRUE(scheduler->Wait(1));
  EXPECT_EQ(std::string(out, 4), "ideo");
  // The second argument of Post() is the number Wait() asks for, so the same request can go out
  // again as number 2 with another key.
  request.file = 0x99;
  scheduler->Post(request, 2);
  EXPECT_FALSE(scheduler->Wait(2)) << "a key in no mounted pack";
  // The published pointer refers to a local object and has to be withdrawn before that object is
  // destroyed.
  big::ImplementationLinFSZDA::s_ClassRecord.Unregister();
}

TEST(ImplementationLinFSZDA, RecoveryReadsAnotherMountedPackThatIsNoWorldPack) {
  ZdaFolder folder;
  folder.Common();
  folder.Pack("Wor_00000001.lin.bfz", {DaEntry(0x50, "world")});
  big::ImplementationLinFSZDA files;
  ASSERT_TRUE(files.Open(folder.Path().c_str(), 0, 0));
  ASSERT_TRUE(files.MountPack(1, big::kWor));
  // The indices are looked up by path, so the test does not depend on the order of the pack list.
  // The checks after the loop stop a leftover -1 from being cast to a huge unsigned index.
  s32 gen = -1, video = -1;
  for (u32 pack = 0; pack < files.GetPackCount(); ++pack) {
    const std::string path = files.GetPackPath(pack);
    if (path.find("Gen_") != std::string::npos) gen = static_cast<s32>(pack);
    if (path.find("Video_") != std::string::npos) video = static_cast<s32>(pack);
  }
  ASSERT_GE(gen, 0);
  ASSERT_GE(video, 0);
  // These readers belong to the mounted packs' devices and are not used after the unmount loop
  // below.
  CompressedBigFileReader* genReader = files.GetPackDevice(static_cast<u32>(gen))->Reader();
  CompressedBigFileReader* videoReader = files.GetPackDevice(static_cast<u32>(video))->Reader();
  // The answer is a pack index. Each of the two common packs is answered with the other one,
  // although the world pack is mounted as well.
  EXPECT_EQ(files.ReadAnotherPack(genReader), video);
  EXPECT_EQ(files.ReadAnotherPack(videoReader), gen);
  // Published, the block loader's recovery reads around the failing pack and reopens it.
  big::ImplementationLinFSZDA::s_ClassRecord.Register(&files, "big::Interface");
  EXPECT_TRUE(RecoverFailedPack(genReader, nullptr, nullptr));
  big::ImplementationLinFSZDA::s_ClassRecord.Unregister();
  // The key still resolves after the recovery, so the mount tables outlive the reopening of the
  // pack.
  EXPECT_EQ(ReadAll(files, 0x10), "gen");
  // Only the world pack left: nothing to read.
  while (files.UnmountTop()) {
  }
  // No failing reader is given to leave out, so -1 here means that no candidate is left at all.
  EXPECT_EQ(files.ReadAnotherPack(nullptr), -1);
}

}  // namespace
