/*
 * Checks the disk device mostly through the device manager: a test passes a path text to
 * Manager(), which finds the device, and then compares the outcome with what std::filesystem or
 * ReadText() sees in a TempDir of its own. Failed calls are followed at once by GetLastError(),
 * since a later call may replace the code. Errors that are announced as events go through a sink
 * into one static list, which a test has to clear before it connects the sink. Directory listings
 * go through List(), which sorts them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "keel/device/diskdevice.h"

using namespace Keel;
using KeelTest::ReadText;
using KeelTest::TempDir;
using KeelTest::WriteText;
using KeelTest::Manager;
namespace fs = std::filesystem;

namespace {

// The sink is a plain function without a place for test state, so the list it fills is a
// function-local static. It keeps its content from test to test.
std::vector<u32>& Errors() {
  static std::vector<u32> errors;
  return errors;
}
// The event data arrives as an integer that holds the address of a DeviceErrorInfo; just the
// number is copied out of it.
s32 OnDeviceError(u32, uptr data, uptr) {
  Errors().push_back(reinterpret_cast<DeviceManager::DeviceErrorInfo*>(data)->errorNumber);
  return 0;
}

// Sorts by byte value because a file system promises no order: '.' comes before capitals and
// capitals before small letters. A folder that cannot be opened gives the same empty list as an
// empty folder.
std::vector<std::string> List(const std::string& folder, const char* filter) {
  std::vector<std::string> names;
  PathIterator* it = Manager()->OpenDirectory(folder.c_str(), filter);
  if (!it) return names;
  for (; it->IsValid(); it->Next()) names.push_back(it->GetPath().GetFileName().CStr());
  Manager()->CloseDirectory(it);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(DiskDevice, AnswersToTheNativeRoots) {
  DiskDevice* disk = KEEL_GOBJ(DiskDevice);
  EXPECT_EQ(Manager()->GetDevice(0), disk);
  EXPECT_STREQ(disk->GetDeviceName(), "disk:");
  EXPECT_STREQ(disk->GetDriveName(0), "\\\\");
  EXPECT_STREQ(disk->GetDriveName(1), "/");
  EXPECT_EQ(disk->GetModeFilter(), 0u);
  // Two calls must agree: the id belongs to the type and is not drawn anew per call.
  EXPECT_EQ(disk->GetTypeId(), disk->GetTypeId());
  EXPECT_TRUE(Manager()->IsDirectory("/"));
  EXPECT_TRUE(Manager()->IsDirectory("game:"));
  u32 modes = 0;
  EXPECT_TRUE(disk->GetAccessMode("\\\\.\\pipe\\x", 0, modes));
  EXPECT_EQ(modes, u32(FULL));
  for (const char* alias : {"game:x", "dvd:x", "host:x"}) {
    Path p{String(alias)};
    EXPECT_EQ(p.GetDevice(), disk) << alias;
  }
  // main() sets the root of "host:" to /host/root before start-up, so the alias is replaced by
  // that folder plus a separator; "dvd:" resolves to the working folder instead.
  EXPECT_STREQ(Path{String("host:x.bin")}.GetResolvedPath(), "/host/root/x.bin");
  EXPECT_EQ(std::string(Path{String("dvd:x.bin")}.GetResolvedPath()), KeelTest::WorkingFolder() + "/x.bin");
}

TEST(DiskDevice, OpeningMissingFilesAndCreatingFolders) {
  TempDir dir;
  EXPECT_EQ(Manager()->OpenFile((dir / "missing").c_str(), READ), nullptr);
  EXPECT_EQ(GetLastError(), ERR_FILE_NOT_FOUND);

  // Leftovers of an earlier test would break the exact comparison below.
  Errors().clear();
  Manager()->AddSink(DeviceManager::DeviceError, &OnDeviceError);
  File* made = Manager()->OpenFile((dir / "new.txt").c_str(), WRITE | CREATE);
  // Disconnected before the file is closed, so the list holds only what opening reported.
  Manager()->RemoveSink(DeviceManager::DeviceError, &OnDeviceError);
  ASSERT_NE(made, nullptr);
  // Creating a missing file reports twice, in this order: first that the file was not found, then
  // ERR_OK once it has been made.
  EXPECT_EQ(Errors(), (std::vector<u32>{ERR_FILE_NOT_FOUND, ERR_OK}));
  Manager()->CloseFile(made);

  // None of the folders a, b and c exists yet; opening with CREATE has to make the whole chain.
  const std::string deep = dir / "a/b/c/file.bin";
  File* file = Manager()->OpenFile(deep.c_str(), WRITE | CREATE);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->Write("xyz", 3, nullptr));
  Manager()->CloseFile(file);
  EXPECT_EQ(ReadText(deep), "xyz");
  // The "not found" met on the way must not remain as the last error after a successful open.
  EXPECT_EQ(GetLastError(), ERR_OK);
}

TEST(DiskDevice, AppendKeepsTheContentAndWritesAtTheEnd) {
  TempDir dir;
  WriteText(dir / "log", "first;");
  // APPEND changes what CREATE does to an existing file: with it the six bytes land behind
  // "first;", without it, as in the second half, the file is emptied on opening.
  File* file = Manager()->OpenFile((dir / "log").c_str(), WRITE | CREATE | APPEND);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->Write("second", 6, nullptr));
  Manager()->CloseFile(file);
  EXPECT_EQ(ReadText(dir / "log"), "first;second");

  File* replaced = Manager()->OpenFile((dir / "log").c_str(), WRITE | CREATE);
  ASSERT_NE(replaced, nullptr);
  Manager()->CloseFile(replaced);
  EXPECT_EQ(ReadText(dir / "log"), "");
}

TEST(DiskDevice, ReadOnlyFilesRefuseWriting) {
  TempDir dir;
  WriteText(dir / "ro", "keep");
  ASSERT_EQ(::chmod((dir / "ro").c_str(), 0444), 0);
  EXPECT_EQ(Manager()->OpenFile((dir / "ro").c_str(), WRITE), nullptr);
  EXPECT_EQ(GetLastError(), ERR_UNSUPPORTED);
  // CREATE would empty an existing file, so it needs write permission even when only READ is asked
  // for.
  EXPECT_EQ(Manager()->OpenFile((dir / "ro").c_str(), READ | CREATE), nullptr);  // never emptied
  EXPECT_EQ(ReadText(dir / "ro"), "keep");
  u32 modes = 0;
  ASSERT_TRUE(Manager()->GetAttributes((dir / "ro").c_str(), modes));
  // A file without write permission loses DELETABLE together with WRITE.
  EXPECT_EQ(modes & (WRITE | DELETABLE), 0u);
  EXPECT_TRUE(modes & READ);

  // Only READ and WRITE are set, yet FULL is read back: the owner's write permission brings the
  // remaining mode bits with it.
  ASSERT_TRUE(Manager()->SetAttributes((dir / "ro").c_str(), READ | WRITE));
  ASSERT_TRUE(Manager()->GetAttributes((dir / "ro").c_str(), modes));
  EXPECT_EQ(modes, u32(FULL));
  ASSERT_TRUE(Manager()->SetAttributes((dir / "ro").c_str(), READ));
  EXPECT_EQ(fs::status(dir / "ro").permissions() & fs::perms::owner_write, fs::perms::none);

  // A folder with a read-only file inside goes as a whole.
  WriteText(dir / "tree/inner/locked", "x");
  ::chmod((dir / "tree/inner/locked").c_str(), 0444);
  EXPECT_TRUE(Manager()->Delete((dir / "tree").c_str()));
  EXPECT_FALSE(fs::exists(dir / "tree"));
  // Deleting something missing is a failure with ERR_NOT_FOUND, whereas opening a missing file
  // gives ERR_FILE_NOT_FOUND.
  EXPECT_FALSE(Manager()->Delete((dir / "tree").c_str()));
  EXPECT_EQ(GetLastError(), ERR_NOT_FOUND);
}

TEST(DiskDevice, ReadingPositionsAndSizes) {
  TempDir dir;
  WriteText(dir / "data", "0123456789");
  File* file = Manager()->OpenFile((dir / "data").c_str(), READ | WRITE | RANDOM);
  ASSERT_NE(file, nullptr);
  u64 value = 0;
  EXPECT_TRUE(file->GetAvailable(value));
  EXPECT_EQ(value, 10u);
  char buffer[16] = {};
  u32 count = 0;
  EXPECT_TRUE(file->Read(buffer, 4, &count));
  EXPECT_EQ(std::string(buffer, count), "0123");
  EXPECT_TRUE(file->Tell(value));
  EXPECT_EQ(value, 4u);
  // From position 8 of 10 bytes only 2 are left, so a request for 16 succeeds with a count of 2.
  // Only the next read, which gets nothing, fails with ERR_END_OF_FILE.
  EXPECT_TRUE(file->Seek(8));
  EXPECT_TRUE(file->Read(buffer, 16, &count));
  EXPECT_EQ(count, 2u);
  EXPECT_TRUE(file->IsEof());
  EXPECT_FALSE(file->Read(buffer, 16, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(GetLastError(), ERR_END_OF_FILE);
  // A target past the end is cut to the size: the largest u64 leads to position 10.
  EXPECT_TRUE(file->Seek(~u64(0)));
  EXPECT_TRUE(file->Tell(value));
  EXPECT_EQ(value, 10u);
  // Shrinks the file while the position still stands at 10, behind the new end; the seek to 2
  // shows that the handle remains usable.
  EXPECT_TRUE(file->SetSize(4));
  EXPECT_EQ(file->GetSize(), 4u);
  EXPECT_TRUE(file->Seek(2));
  EXPECT_TRUE(file->Tell(value));
  EXPECT_EQ(value, 2u);
  file->Flush();
  Manager()->CloseFile(file);
  EXPECT_EQ(ReadText(dir / "data"), "0123");
}

TEST(DiskDevice, ListingsLeaveOutDotEntriesAndApplyTheFilter) {
  TempDir dir;
  for (const char* name : {"a.txt", "B.TXT", "c.bin", ".hidden"}) WriteText(dir / name, "x");
  fs::create_directory(dir / "Sub");
  // Only the entries "." and ".." are left out; a name that merely starts with a dot is listed.
  EXPECT_EQ(List(dir.str(), nullptr), (std::vector<std::string>{".hidden", "B.TXT", "Sub", "a.txt", "c.bin"}));
  // The filter ignores case, so B.TXT matches "*.txt".
  EXPECT_EQ(List(dir.str(), "*.txt"), (std::vector<std::string>{"B.TXT", "a.txt"}));
  // '?' stands for exactly one character: "c.bin" fits "?.b*", while "a.txt" fails at the 'b'.
  EXPECT_EQ(List(dir.str(), "?.b*"), (std::vector<std::string>{"c.bin"}));
  EXPECT_EQ(List((dir / "Sub").c_str(), nullptr), std::vector<std::string>{});
  EXPECT_EQ(Manager()->OpenDirectory((dir / "a.txt").c_str(), nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERR_BAD_PARAMETER);
  PathIterator* it = Manager()->OpenDirectory(dir.str().c_str(), "a*");
  ASSERT_NE(it, nullptr);
  ASSERT_TRUE(it->IsValid());
  EXPECT_EQ(std::string(it->GetPath().GetResolvedPath()), dir / "a.txt");
  Manager()->CloseDirectory(it);

  // The cases cover the edges of the matcher: '*' may match nothing ("abc*" on "abc"), a pattern
  // longer than the name fails, and in "*b*c" on "aXbXc" each star takes up a stretch of differing
  // length, "aX" and then "X".
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {{"abc", "*", true},   {"abc", "a*c", true}, {"abc", "A?C", true}, {"abc", "a*b", false},
               {"abc", "abc*", true}, {"ab", "abc", false}, {"aXbXc", "*b*c", true}};
  for (const Case& c : cases) EXPECT_EQ(DiskDevice::MatchFilter(c.name, c.pattern), c.match) << c.name << c.pattern;
}

TEST(DiskDevice, FoldersFilesTouchAndTimes) {
  TempDir dir;
  fs::create_directory(dir / "a");
  // Mixed separators are accepted, and two levels, b and c, are made under the existing a.
  EXPECT_TRUE(Manager()->CreateDirectory((dir / "a\\b/c").c_str()));
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  EXPECT_FALSE(Manager()->CreateDirectory((dir / "a/b/c").c_str()));
  EXPECT_EQ(GetLastError(), ERR_ALREADY_EXIST);

  EXPECT_TRUE(Manager()->Touch((dir / "t").c_str()));
  EXPECT_TRUE(fs::is_regular_file(dir / "t"));
  EXPECT_EQ(fs::file_size(dir / "t"), 0u);
  // The first Touch() created an empty file; the second finds it there and still succeeds. A
  // folder is refused.
  EXPECT_TRUE(Manager()->Touch((dir / "t").c_str()));
  EXPECT_FALSE(Manager()->Touch((dir / "a").c_str()));
  EXPECT_TRUE(Manager()->IsFile((dir / "t").c_str()));
  EXPECT_FALSE(Manager()->IsFile((dir / "a").c_str()));
  EXPECT_FALSE(Manager()->CreateFile((dir / "t").c_str()));
  EXPECT_EQ(GetLastError(), ERR_ALREADY_EXIST);
  EXPECT_TRUE(Manager()->CreateFile((dir / "x/y/new").c_str()));
  EXPECT_TRUE(fs::is_regular_file(dir / "x/y/new"));

  // Allows a minute of difference between the test's clock reading and the file's time stamps.
  const s32 now = static_cast<s32>(::time(nullptr));
  for (s32 t : {Manager()->GetLastWriteTime((dir / "t").c_str()), Manager()->GetLastAccessTime((dir / "t").c_str()),
                Manager()->GetCreationTime((dir / "t").c_str())})
    EXPECT_NEAR(t, now, 60);
  // -1 is the failure value of the time queries.
  EXPECT_EQ(Manager()->GetLastWriteTime((dir / "none").c_str()), -1);
  EXPECT_EQ(GetLastError(), ERR_NOT_FOUND);
}

TEST(DiskDevice, SymbolicLinksAreNotFollowedWhenWritingOrDeleting) {
  TempDir dir;
  WriteText(dir / "target/keep.txt", "safe");
  fs::create_directory_symlink(dir / "target", dir / "link");
  fs::create_symlink(dir / "target/keep.txt", dir / "filelink");
  // Following the link with CREATE would empty keep.txt; the open is refused instead.
  EXPECT_EQ(Manager()->OpenFile((dir / "filelink").c_str(), WRITE | CREATE), nullptr);
  EXPECT_EQ(GetLastError(), ERR_ACCESS_DENIED);
  // Only the link goes. Had the deletion walked through it, keep.txt would be missing at the end.
  EXPECT_TRUE(Manager()->Delete((dir / "link").c_str()));
  // symlink_status() looks at the link itself, where a plain exists() would follow it to the
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
  EXPECT_EQ(ReadText(dir / "target/keep.txt"), "safe");
}
