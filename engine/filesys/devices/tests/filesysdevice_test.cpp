/*
 * Packs three small files into archives in a temporary folder and checks what the two archive
 * devices, CompressedBigFile and BigFile, give back. SampleFiles and Options feed the pack
 * writers, and CheckReads runs the shared expectations on either device before each test goes on
 * to its own. The two differ in names and folders: the compressed device answers "No FAT" and
 * shows no subfolders, while BigFile returns real names and a folder tree. CompressedBigFile
 * objects are reference counted and end with Release, whereas BigFile objects live on the stack.
 */
#include "engine/filesys/devices/filesysdevice.h"

#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.h"

namespace {

constexpr u32 kNone = FileSysDevice::kNoFile;

// Three files: f0 (100 bytes), sub/Inner/f1 (0 bytes), sub/f2 (300 bytes); config key 0x102.
std::vector<pack::PackFile> SampleFiles() {
  // The sizes give keys 0x100, 0x101 and 0x102 in order. The zero-sized entry keeps an empty file
  // in each archive, and the new names below leave the keys as they are.
  auto files = fixtures::Files({100, 0, 300});
  files[1].name = "sub/Inner/f1";
  files[2].name = "sub/f2.dat";
  return files;
}

pack::PackOptions Options(u32 version = 0) {
  pack::PackOptions options;
  // This equals the key of the third sample file, so 0x102 is both the configuration key and a
  // file key in these archives.
  options.configKey = 0x102;
  options.blockSize = 64;
  options.version = version;
  return options;
}

TEST(CompressedBigFileDevice, MissingOrOldFilesGiveNoReader) {
  fixtures::TempDir dir;
  const std::string old = fixtures::Pack(dir, "old.bfz", SampleFiles(), Options(3));
  for (const std::string& path : {dir.File("missing.bfz"), old}) {
    // The object comes from new and is given up with Release, since the last Release deletes it. A
    // failed open still leaves an object that can be queried and must be released.
    auto* device = new ::CompressedBigFile(path.c_str(), -1, 0, 0, 3, 512);
    EXPECT_FALSE(device->IsOpen()) << path;
    EXPECT_EQ(device->FileOfKey(0x100), kNone);
    EXPECT_EQ(device->FileOfKey(0), kNone);
    EXPECT_FALSE(device->IsValidFile(0));
    EXPECT_EQ(device->RootFolder(), FileSysDevice::kNoFolder);
    // The name is the path that was passed in, even when no archive could be opened from it.
    EXPECT_STREQ(device->GetName(), path.c_str());
    device->Release();
  }
}

TEST(BigFileDevice, OldVersionGivesNoReader) {
  fixtures::TempDir dir;
  std::string error;
  ASSERT_TRUE(pack::WriteBigFile(dir.File("old.bf"), SampleFiles(), Options(3), &error)) << error;
  BigFile device(dir.File("old.bf").c_str());
  EXPECT_FALSE(device.IsOpen());
  EXPECT_EQ(device.FileOfKey(0x100), kNone);
}

// Both devices answer the same reads and key lookups for the same files.
template <class Device>
void CheckReads(Device& device, const std::vector<pack::PackFile>& files) {
  // A failed ASSERT here returns from CheckReads only, so the calling test still runs its
  // remaining lines.
  ASSERT_TRUE(device.IsOpen());
  EXPECT_FALSE(device.IsWritable());
  u32 config = 0;
  device.ConfigKey(&config);
  EXPECT_EQ(config, 0x102u);
  EXPECT_EQ(device.FileOfKey(0), kNone);
  EXPECT_EQ(device.FileOfKey(0x999), kNone);
  const u32 f2 = device.FileOfKey(0x102);
  ASSERT_NE(f2, kNone);
  EXPECT_EQ(device.KeyOfFile(f2), 0x102u);
  ASSERT_EQ(device.FileSize(f2), 300u);
  std::vector<u8> out(400, 0xEE);
  // A middle range, a length past the end, an offset past the end.
  EXPECT_EQ(device.Read(f2, 10, out.data(), 50), 50u);
  EXPECT_EQ(0, std::memcmp(out.data(), files[2].data.data() + 10, 50));
  // Of the 300 bytes, 50 remain after offset 250, so a request for 1000 is cut to 50 and does not
  // fail. The 400-byte buffer is large enough because of that cut.
  EXPECT_EQ(device.Read(f2, 250, out.data(), 1000), 50u);
  EXPECT_EQ(0, std::memcmp(out.data(), files[2].data.data() + 250, 50));
  EXPECT_EQ(device.Read(f2, 301, out.data(), 10), 0u);
  EXPECT_EQ(device.Read(kNone, 0, out.data(), 10), 0u);
  EXPECT_FALSE(device.IsValidFile(kNone));
  EXPECT_TRUE(device.IsValidFile(f2));
  EXPECT_EQ(device.RootFolder(), 0u);
  // HasKey is expected to be false even for 0x100, which f0 carries. On these devices FileOfKey is
  // the call that finds a file by key.
  EXPECT_FALSE(device.HasKey(0x100));
  EXPECT_EQ(device.FileTime(f2), 0u);
  // Transfers and writes report 0 bytes, in line with IsWritable being false above.
  EXPECT_EQ(device.TransferFile(f2, 0), 0u);
  EXPECT_EQ(device.Write(f2, 0, out.data(), 1), 0u);
  EXPECT_TRUE(device.Reserved50());
  EXPECT_STREQ(device.Reserved51(), "");
}

TEST(CompressedBigFileDevice, ReadsNamesAndExtensions) {
  fixtures::TempDir dir;
  const auto files = SampleFiles();
  // The string returned by Pack is a temporary that lives until the end of this statement, so the
  // path pointer is valid only while the constructor runs.
  auto* device = new ::CompressedBigFile(fixtures::Pack(dir, "p.bfz", files, Options()).c_str(), -1, 0, 0, 3, 512);
  CheckReads(*device, files);
  const u32 f2 = device->FileOfKey(0x102);
  char name[FileSysDevice::kNameSize];
  ASSERT_TRUE(device->FileName(f2, name));
  EXPECT_STREQ(name, "No FAT");
  ASSERT_TRUE(device->FileExtension(f2, name));
  EXPECT_STREQ(name, "");
  // An empty extension and a lone dot both match, because this device reports an empty extension
  // for the file. An invalid file matches nothing, not even the empty extension.
  EXPECT_TRUE(device->HasExtension(f2, ""));
  EXPECT_TRUE(device->HasExtension(f2, "."));
  EXPECT_FALSE(device->HasExtension(f2, ".bin"));
  EXPECT_FALSE(device->HasExtension(kNone, ""));
  ASSERT_TRUE(device->FolderName(0, name));
  EXPECT_STREQ(name, "No FAT");
  EXPECT_EQ(device->FirstSubfolder(0), FileSysDevice::kNoFolder);
  EXPECT_EQ(device->SubfolderCount(0), 0u);
  std::vector<u32> keys;
  device->ListKeys(keys);
  // The empty file's key 0x101 is listed too, and the comparison also fixes the order of the keys.
  EXPECT_EQ(keys, (std::vector<u32>{0x100, 0x101, 0x102}));
  device->Release();
}

// The device deletes itself when its last reference goes; observed through a derived destructor.
TEST(CompressedBigFileDevice, LastReleaseDeletes) {
  struct Counted : ::CompressedBigFile {
    // The empty path is enough here, as the test looks only at the reference count and the
    // destructor.
    explicit Counted(bool* gone) : ::CompressedBigFile("", -1, 0, 0, 3, 512), m_Gone(gone) {}
    ~Counted() override { *m_Gone = true; }
    bool* m_Gone;
  };
  bool gone = false;
  auto* device = new Counted(&gone);
  device->AddRef();
  // The count is 2 after one AddRef, so a new device starts with one reference that belongs to its
  // creator.
  EXPECT_EQ(device->RefCount(), 2);
  device->Release();
  EXPECT_FALSE(gone);
  // This drops the last reference, so device must not be used afterwards. The flag can still be
  // read because it lives in the test and not in the object.
  device->Release();
  EXPECT_TRUE(gone);
}

TEST(BigFileDevice, ReadsFilesAndWalksFolders) {
  fixtures::TempDir dir;
  const auto files = SampleFiles();
  std::string error;
  ASSERT_TRUE(pack::WriteBigFile(dir.File("p.bf"), files, Options(), &error)) << error;
  BigFile device(dir.File("p.bf").c_str());
  CheckReads(device, files);
  char text[FileSysDevice::kNameSize];
  ASSERT_TRUE(device.FileName(device.FileOfKey(0x102), text));
  EXPECT_STREQ(text, "f2.dat");
  ASSERT_TRUE(device.FileExtension(device.FileOfKey(0x102), text));
  EXPECT_STREQ(text, ".dat");
  ASSERT_TRUE(device.FileExtension(device.FileOfKey(0x100), text));
  EXPECT_STREQ(text, "");
  EXPECT_FALSE(device.HasExtension(device.FileOfKey(0x102), ".dat"));

  // The folder was packed as "sub" and is looked up as "SUB": BigFile ignores case in folder names
  // but returns the packed spelling.
  const u32 sub = device.FindSubfolder(0, "SUB");
  ASSERT_NE(sub, FileSysDevice::kNoFolder);
  ASSERT_TRUE(device.FolderName(sub, text));
  EXPECT_STREQ(text, "sub");
  EXPECT_EQ(device.ParentFolder(sub), 0u);
  EXPECT_EQ(device.SubfolderCount(0), 1u);
  const u32 inner = device.FindSubfolder(sub, "inner");
  ASSERT_NE(inner, FileSysDevice::kNoFolder);
  EXPECT_EQ(device.FirstSubfolder(inner), FileSysDevice::kNoFolder);
  EXPECT_EQ(device.FindSubfolder(sub, "missing"), FileSysDevice::kNoFolder);
  // Each folder lists just its own files: sub starts with f2.dat (0x102), and f1 (0x101) appears
  // only under Inner.
  EXPECT_EQ(device.FirstFile(sub), device.FileOfKey(0x102));
  EXPECT_EQ(device.FirstFile(inner), device.FileOfKey(0x101));
  EXPECT_FALSE(device.IsValidFolder(0xABFFFFFFu));
  EXPECT_EQ(device.ParentFolder(0x00FFFFFFu), FileSysDevice::kNoFolder);
  ASSERT_TRUE(device.FolderName(0x00FFFFFFu, text));
  EXPECT_STREQ(text, "???");
  EXPECT_EQ(device.FolderOfFile(0), FileSysDevice::kNoFolder);
  EXPECT_FALSE(device.FolderPath(0, text));
}

}  // namespace
