/*
 * Runs the folder device against real directories and checks that its catalogue and the disk
 * agree. A file belongs to the catalogue when its disk name carries a caret and eight hexadecimal
 * digits, which form its key and are left out of the visible name. The constructor walks the
 * folder once; afterwards create, move, rename and delete change the disk and the catalogue
 * together, while file and folder indices stay the same through moves and renames. Name and path
 * lookups are case-sensitive, unlike extension checks. Further tests cover duplicate keys, sizes
 * beyond 32 bits and symbolic links.
 */
#include "engine/filesys/devices/stdfilesys.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "engine/base/file/fileutil.h"
#include "fixtures.h"

namespace {

namespace fs = std::filesystem;
constexpr u32 kNoneFile = FileSysDevice::kNoFile;

void Touch(const std::string& path, const std::string& text = "") {
  fixtures::WriteBytes(path, std::vector<u8>(text.begin(), text.end()));
}

std::string Name(const FileSysDevice& device, u32 file) {
  // The buffer starts zeroed, so it is still a terminated string if FileName fails without writing
  // to it.
  char name[FileSysDevice::kNameSize] = {};
  EXPECT_TRUE(device.FileName(file, name));
  return name;
}

TEST(stdFileSys, CataloguesKeyedFilesOnly) {
  fixtures::TempDir dir;
  const std::string root = dir.File("root");
  fs::create_directories(root + "/Sub/deep");
  Touch(root + "/rock^0000002A.tga", "rock bytes");
  Touch(root + "/readme.txt");
  // Key 0 is not accepted as a file's key, so this file is left out even though its digits are
  // well formed.
  Touch(root + "/zero^00000000.bin");
  // G is not a hexadecimal digit, so the name carries no key and the file is skipped.
  Touch(root + "/bad^0000002G.bin");
  // The digits may mix upper and lower case, and the extension may be missing: this file becomes
  // "sky" with key 0xDEADBEEF.
  Touch(root + "/Sub/sky^deadBEEF", "sky");
  Touch(root + "/Sub/deep/a^00000001.x.y");

  stdFileSys device(root.c_str());
  ASSERT_TRUE(device.IsOpen());
  EXPECT_STREQ(device.GetName(), "stdFileSys");
  EXPECT_FALSE(device.IsWritable());
  // The root holds four files on disk, but only the rock file has a usable key. Files in
  // subfolders are not counted here.
  EXPECT_EQ(device.FileCount(0), 1u);
  const u32 rock = device.FileOfKey(42);
  ASSERT_NE(rock, kNoneFile);
  EXPECT_EQ(device.FirstFile(0), rock);
  EXPECT_EQ(Name(device, rock), "rock.tga");
  EXPECT_EQ(device.KeyOfFile(rock), 42u);
  EXPECT_TRUE(device.HasKey(42));
  EXPECT_FALSE(device.HasKey(0));
  EXPECT_EQ(device.FileOfKey(0), kNoneFile);

  const u32 sky = device.FileOfKey(0xDEADBEEF);
  ASSERT_NE(sky, kNoneFile);
  EXPECT_EQ(Name(device, sky), "sky");
  const u32 sub = device.FolderOfFile(sky);
  EXPECT_EQ(device.ParentFolder(sub), 0u);
  EXPECT_EQ(device.FindSubfolder(0, "Sub"), sub);
  EXPECT_EQ(device.FindSubfolder(0, "sub"), FileSysDevice::kNoFolder);
  EXPECT_EQ(device.FindFile(sub, "sky"), sky);
  EXPECT_EQ(device.FindFile(sub, "Sky"), kNoneFile);
  // Just the caret and its eight digits are cut out, so what follows them stays whole:
  // "a^00000001.x.y" becomes "a.x.y".
  EXPECT_EQ(Name(device, device.FileOfKey(1)), "a.x.y");
  EXPECT_EQ(device.SubfolderCount(0), 1u);

  std::vector<u8> out(20, 0);
  // The file has 10 bytes, so 5 remain after offset 5. The request for 100 is larger than the
  // 20-byte buffer, but no more than those 5 bytes are delivered.
  EXPECT_EQ(device.Read(rock, 5, out.data(), 100), 5u);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 5), "bytes");
  EXPECT_EQ(device.FileSize(rock), 10u);
  EXPECT_EQ(device.Read(kNoneFile, 0, out.data(), 1), 0u);
  u32 attributes = 0;
  EXPECT_TRUE(device.FileAttributes(rock, &attributes));
  EXPECT_FALSE(attributes & FILE_ATTR_DIRECTORY);
  EXPECT_TRUE(device.FolderAttributes(sub, &attributes));
  EXPECT_TRUE(attributes & FILE_ATTR_DIRECTORY);
  EXPECT_GT(device.FileTime(rock), 116444736000000000ull);  // after 1970, in 100 ns units since 1601

  // A file that vanished reads nothing.
  fs::remove(root + "/rock^0000002A.tga");
  EXPECT_EQ(device.Read(rock, 0, out.data(), 4), 0u);
  // The size was 10 a moment ago and is 0 now, so it is taken from the disk on each call and not
  // remembered in the catalogue.
  EXPECT_EQ(device.FileSize(rock), 0u);
  EXPECT_FALSE(device.FileAttributes(rock, &attributes));
}

TEST(stdFileSys, TwoFilesWithOneKeyLeaveTheDeviceNotOpen) {
  fixtures::TempDir dir;
  fs::create_directories(dir.File("r/b"));
  Touch(dir.File("r/a^00000007.txt"));
  Touch(dir.File("r/b/c^00000007.dat"));
  stdFileSys device(dir.File("r").c_str());
  EXPECT_FALSE(device.IsOpen());
  // Even a device that is not open answers lookups here. The file in the root comes before the one
  // in r/b and so keeps key 7.
  EXPECT_EQ(Name(device, device.FileOfKey(7)), "a.txt");  // the first one keeps the key
}

TEST(stdFileSys, AMissingFolderIsCreatedEmpty) {
  fixtures::TempDir dir;
  const std::string root = dir.File("new");
  // The folder does not exist yet. The constructor creates it, and the device counts as open.
  stdFileSys device(root.c_str());
  EXPECT_TRUE(device.IsOpen());
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_EQ(device.FirstFile(0), kNoneFile);
  EXPECT_EQ(device.FileCount(0), 0u);

  // A folder that cannot be made (its parent is missing) leaves the device not open.
  stdFileSys nothing(dir.File("no/such").c_str());
  EXPECT_FALSE(nothing.IsOpen());
  // The missing parent must not appear as a side effect: the constructor creates at most the last
  // folder of the path.
  EXPECT_FALSE(fs::exists(dir.File("no")));
}

TEST(stdFileSys, LargeFileSizeIsExact) {
  fixtures::TempDir dir;
  fs::create_directories(dir.File("r"));
  const std::string big = dir.File("r/big^00000010.bin");
  Touch(big);
  // This is 5368709123 bytes. Cut to 32 bits it would read as 1073741827, so the comparison below
  // fails if the size is narrowed anywhere on the way.
  const u64 size = (5ull << 30) + 3;  // sparse: no blocks are written
  fs::resize_file(big, size);
  stdFileSys device(dir.File("r").c_str());
  const u32 file = device.FileOfKey(0x10);
  EXPECT_EQ(device.FileSize(file), size);
  u8 tail[8] = {};
  // The offset also lies beyond 32 bits. Two bytes remain before the end, so a request for 8
  // returns 2.
  EXPECT_EQ(device.Read(file, size - 2, tail, 8), 2u);
}

TEST(stdFileSys, FolderPathsAndPathLookups) {
  fixtures::TempDir dir;
  fs::create_directories(dir.File("r/a/b"));
  // The same expectations hold for a root given with or without a trailing slash.
  for (const std::string& root : {dir.File("r"), dir.File("r") + "/"}) {
    stdFileSys device(root.c_str());
    ASSERT_TRUE(device.IsOpen());
    const u32 a = device.FindSubfolder(0, "a");
    const u32 b = device.FindSubfolder(a, "b");
    char path[FileSysDevice::kNameSize];
    ASSERT_TRUE(device.FolderPath(0, path));
    // The path of the root ends in exactly one slash whichever form was given, while FolderName
    // below returns the root as it was passed in.
    EXPECT_EQ(std::string(path), dir.File("r") + "/");
    ASSERT_TRUE(device.FolderPath(b, path));
    EXPECT_EQ(std::string(path), dir.File("r/a/b"));
    char name[FileSysDevice::kNameSize];
    ASSERT_TRUE(device.FolderName(0, name));
    EXPECT_EQ(std::string(name), root);

    EXPECT_EQ(device.FolderOfPath(root.c_str()), 0u);
    // Doubled and trailing slashes are ignored when a path is split into folder names.
    EXPECT_EQ(device.FolderOfPath((dir.File("r") + "/a//b/").c_str()), b);
    EXPECT_EQ(device.FolderOfPath((dir.File("r") + "/A/b").c_str()), FileSysDevice::kNoFolder);
    EXPECT_EQ(device.FolderOfPath((dir.File("r") + "/a/c").c_str()), FileSysDevice::kNoFolder);
    EXPECT_EQ(device.FolderOfPath("/elsewhere/a"), FileSysDevice::kNoFolder);
    // The path begins with the characters of the root but continues as "rx", so the root must
    // match as a whole folder name and not just as a text prefix.
    EXPECT_EQ(device.FolderOfPath((dir.File("r") + "x/a").c_str()), FileSysDevice::kNoFolder);
    EXPECT_FALSE(device.FolderPath(99, path));
  }
}

TEST(stdFileSys, HasExtensionSkipsOneDotAndIgnoresCase) {
  fixtures::TempDir dir;
  fs::create_directories(dir.File("r"));
  Touch(dir.File("r/t^00000001.TGA"));
  Touch(dir.File("r/n^00000002"));
  stdFileSys device(dir.File("r").c_str());
  const u32 tga = device.FileOfKey(1);
  const u32 bare = device.FileOfKey(2);
  // One leading dot is dropped before the comparison, so "..tga" becomes ".tga" and fails. The
  // match covers the whole extension, which rules out "tg". An empty extension matches a file
  // without one, but never an invalid file.
  const struct {
    u32 file;
    const char* extension;
    bool expected;
  } cases[] = {{tga, "tga", true}, {tga, ".tga", true}, {tga, "..tga", false}, {tga, "tg", false},
               {tga, "", false},   {bare, "", true},    {bare, ".", true},     {kNoneFile, "", false}};
  for (const auto& c : cases) EXPECT_EQ(device.HasExtension(c.file, c.extension), c.expected) << c.extension;
  char extension[FileSysDevice::kNameSize];
  ASSERT_TRUE(device.FileExtension(tga, extension));
  // FileExtension keeps the dot and the case found on disk, although HasExtension disregards both.
  EXPECT_STREQ(extension, ".TGA");
}

TEST(stdFileSys, ChangesKeepTheCatalogueInStep) {
  fixtures::TempDir dir;
  const std::string root = dir.File("r");
  stdFileSys device(root.c_str());
  ASSERT_TRUE(device.IsOpen());
  const u32 sub = device.CreateFolder(0, "sub");
  ASSERT_NE(sub, FileSysDevice::kNoFolder);
  EXPECT_TRUE(fs::is_directory(root + "/sub"));
  // A name containing a separator is refused, since it would reach into another folder.
  EXPECT_EQ(device.CreateFolder(0, "bad/name"), FileSysDevice::kNoFolder);

  const u32 file = device.CreateFile(0, 0x2A, "rock.tga");
  ASSERT_NE(file, kNoneFile);
  // Keys are unique across the whole device, so a different name does not help.
  EXPECT_EQ(device.CreateFile(0, 0x2A, "other.tga"), kNoneFile);  // the key is taken
  EXPECT_EQ(device.CreateFile(0, 0, "null.tga"), kNoneFile);
  const std::string text = "hello";
  EXPECT_EQ(device.Write(file, 2, text.data(), text.size()), 5u);
  // Writing 5 bytes at offset 2 of the new, empty file gives 7 bytes. The name on disk carries the
  // key, 0x2A, as eight digits before the extension.
  EXPECT_EQ(fixtures::ReadBytes(root + "/rock^0000002A.tga").size(), 7u);
  EXPECT_EQ(device.FileSize(file), 7u);
  // Times count 100 ns units, 10000000 to the second, so this is 1000 seconds after the start of
  // 1970.
  device.SetFileTime(file, 116444736000000000ull + 10000000ull * 1000);
  EXPECT_EQ(device.FileTime(file), 116444736000000000ull + 10000000ull * 1000);

  EXPECT_TRUE(device.MoveFile(file, sub));
  EXPECT_TRUE(fs::exists(root + "/sub/rock^0000002A.tga"));
  EXPECT_EQ(device.FirstFile(0), kNoneFile);
  // The index is unchanged by the move; only the folder that lists it is different.
  EXPECT_EQ(device.FirstFile(sub), file);

  // Renaming may change the key as well. The file keeps its index, the old key stops resolving and
  // the digits in the disk name follow the new key.
  EXPECT_EQ(device.RenameFile(file, "stone.tga", 0x2B), file);
  EXPECT_TRUE(fs::exists(root + "/sub/stone^0000002B.tga"));
  EXPECT_EQ(device.FileOfKey(0x2A), kNoneFile);
  EXPECT_EQ(device.FileOfKey(0x2B), file);
  EXPECT_TRUE(device.RenameFolder(sub, "moved"));
  // After the folder is renamed, the files in it are found under the new path, and the folder
  // keeps its index.
  EXPECT_TRUE(fs::exists(root + "/moved/stone^0000002B.tga"));
  EXPECT_EQ(device.FolderOfPath((root + "/moved").c_str()), sub);

  EXPECT_FALSE(device.DeleteFolder(sub));  // not empty
  EXPECT_TRUE(device.DeleteFile(file));
  EXPECT_FALSE(device.IsValidFile(file));
  EXPECT_EQ(device.FileOfKey(0x2B), kNoneFile);
  EXPECT_FALSE(fs::exists(root + "/moved/stone^0000002B.tga"));
  // The same call failed while the folder still held a file; it succeeds once that file has been
  // deleted.
  EXPECT_TRUE(device.DeleteFolder(sub));
  EXPECT_FALSE(device.IsValidFolder(sub));
  EXPECT_EQ(device.SubfolderCount(0), 0u);
  // The root can't be deleted, even though it is empty at this point.
  EXPECT_FALSE(device.DeleteFolder(0));

  // The catalogue matches a fresh walk of the folder.
  const u32 again = device.CreateFile(0, 3, "c.bin");
  ASSERT_NE(again, kNoneFile);
  // A second device reads the folder from scratch, so it sees what the changes left on disk and
  // not what the first device remembers.
  stdFileSys fresh(root.c_str());
  EXPECT_EQ(Name(fresh, fresh.FileOfKey(3)), "c.bin");
  EXPECT_EQ(fresh.SubfolderCount(0), 0u);
}

TEST(stdFileSys, WritesNeverFollowSymbolicLinks) {
  fixtures::TempDir dir;
  const std::string root = dir.File("r");
  fs::create_directories(root);
  Touch(dir.File("outside.txt"), "keep");
  fs::create_symlink(dir.File("outside.txt"), root + "/link^00000005.txt");
  stdFileSys device(root.c_str());
  const u32 link = device.FileOfKey(5);
  // The link itself is catalogued like an ordinary file, because its own name carries a key.
  ASSERT_NE(link, kNoneFile);
  u8 byte = 0;
  EXPECT_EQ(device.Read(link, 0, &byte, 1), 1u);  // reading through it is allowed
  // The write reports 0 bytes, and the contents of the target are compared below to show that
  // nothing reached it.
  EXPECT_EQ(device.Write(link, 0, "XXXX", 4), 0u);
  device.SetFileTime(link, 116444736000000000ull);
  const std::vector<u8> keep = {'k', 'e', 'e', 'p'};
  EXPECT_EQ(fixtures::ReadBytes(dir.File("outside.txt")), keep);
  u64 time = 0;
  // The time is read from the target outside the root, since a SetFileTime that followed the link
  // would have changed it there.
  ASSERT_TRUE(FileGetWriteTime(dir.File("outside.txt").c_str(), &time));
  EXPECT_GT(time, 116444736000000000ull);  // the target's time was not set to 1970

  // A link planted where a new file goes is not written through either.
  fs::create_symlink(dir.File("outside.txt"), root + "/new^00000006.txt");
  // The device walked the folder before this link was planted, so key 6 is still free in the
  // catalogue. The refusal therefore comes from what is already on disk under that name.
  EXPECT_EQ(device.CreateFile(0, 6, "new.txt"), kNoneFile);
  EXPECT_EQ(fixtures::ReadBytes(dir.File("outside.txt")), keep);
}

}  // namespace
