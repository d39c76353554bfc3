/*
 * Runs the file functions against a real file system: reads and seeks, refused opens and their
 * error text, moves, copies, searches, deletions and write times. Each TEST_F gets its own folder
 * from SetUp, and TearDown removes it with its content, so these tests share no files. Within a
 * test the steps build on each other. Write and Read go through the functions under test, so a
 * fault there shows in several tests.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/base/file/fileutil.h"

namespace {

// A fresh folder per test under the build's temporary space.
struct Folder : ::testing::Test {
  std::string root;
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char templ[] = "/tmp/qex-file-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    root = templ;
  }
  void TearDown() override {
    ::chmod((root + "/ro.bin").c_str(), 0644);
    ::chmod((root + "/moved.bin").c_str(), 0644);
    DirectoryDelete(root.c_str(), true);
  }
  std::string P(const char* name) const { return root + "/" + name; }
  // A failed assertion leaves only this helper; the calling test runs on with the failure
  // recorded.
  void Write(const char* name, const std::string& bytes) {
    FileHandle h = FileCreateForWrite(P(name).c_str(), false);
    ASSERT_NE(h, kInvalidFileHandle);
    u32 written = 0;
    ASSERT_TRUE(FileWrite(h, bytes.data(), static_cast<u32>(bytes.size()), &written));
    FileClose(h);
  }
  // Returns at most 65536 bytes. FileRead's result is ignored because it is false when the file is
  // shorter than the buffer; the count gives the true length. The marker text keeps a file that
  // cannot be opened distinct from an empty one.
  std::string Read(const char* name) {
    FileHandle h = FileOpenForRead(P(name).c_str());
    if (h == kInvalidFileHandle) return "<missing>";
    std::string out(1 << 16, '\0');
    u32 read = 0;
    FileRead(h, out.data(), static_cast<u32>(out.size()), &read);
    FileClose(h);
    out.resize(read);
    return out;
  }
};

TEST_F(Folder, ReadNearTheEndReportsTheShortCount) {
  Write("data.bin", std::string(200, 'x'));
  FileHandle h = FileOpenForRead(P("data.bin").c_str());
  ASSERT_NE(h, kInvalidFileHandle);
  // The offset goes in as high half, then low half; the position's low half comes back in the
  // upper 32 bits, hence the shift.
  EXPECT_EQ(FileSeek(h, 0, 160, FILE_SEEK_BEGIN), u64(160) << 32);
  char buffer[100];
  u32 read = 0;
  // Only 200 - 160 = 40 bytes are left: the call returns false but still delivers them with their
  // count.
  EXPECT_FALSE(FileRead(h, buffer, 100, &read));
  EXPECT_EQ(read, 40u);
  EXPECT_EQ(FileSeek(h, 0, 0, FILE_SEEK_END), u64(200) << 32);
  EXPECT_EQ(FileSeek(h, 0xFFFFFFFFu, 0xFFFFFF9Cu, 0), u64(100) << 32);  // -100 from the current position
  // From 100, an offset of -256 would lead to -156; a result with all bits set reports the
  // failure.
  EXPECT_EQ(FileSeek(h, 0xFFFFFFFFu, 0xFFFFFF00u, 0), ~0ull);  // before the start
  FileClose(h);
  EXPECT_EQ(FileOpenForRead(P("none").c_str()), kInvalidFileHandle);
  EXPECT_EQ(FileGetLastError(), 2u);
}

TEST_F(Folder, OnlyRegularFilesOpenAndAFailureKeepsItsCause) {
  // A FIFO without a writer would hold a blocking open for ever; it, a device and a folder
  // are refused at once, by every open call.
  ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0600), 0);
  for (const std::string& path : {P("fifo"), std::string("/dev/null"), root}) {
    SCOPED_TRACE(path);
    // Cleared in each round, so the text compared below cannot come from the previous path.
    FileClearLastFailure();
    EXPECT_EQ(FileOpenForRead(path.c_str()), kInvalidFileHandle);
    EXPECT_EQ(FileGetLastError(), 5u);
    EXPECT_EQ(std::string(FileLastFailure()), path + ": not a regular file");
    // Opened for writing, a folder fails in the open itself ("Is a directory").
    EXPECT_EQ(FileOpenReadWrite(path.c_str(), false), kInvalidFileHandle);
  }
  EXPECT_EQ(FileOpenForRead(P("none").c_str()), kInvalidFileHandle);
  EXPECT_EQ(std::string(FileLastFailure()), P("none") + ": No such file or directory");
  // The failure names the folder that was searched, without the pattern.
  EXPECT_EQ(FileFindFirst(P("none/*").c_str(), nullptr), kInvalidFileHandle);
  EXPECT_EQ(std::string(FileLastFailure()), P("none") + ": No such file or directory");
  // A regular file opens and reads as before.
  Write("data.bin", "abc");
  EXPECT_EQ(Read("data.bin"), "abc");
  FileClearLastFailure();
  EXPECT_STREQ(FileLastFailure(), "");
}

TEST_F(Folder, SeekReturnsTheHalvesExchanged) {
  FileHandle h = FileCreateForWrite(P("big.bin").c_str(), true);
  ASSERT_NE(h, kInvalidFileHandle);
  // The file is still empty, so this also shows that a position past the end is accepted.
  EXPECT_EQ(FileSeek(h, 0, 0x1000, FILE_SEEK_BEGIN), 0x0000100000000000ull);
  // A position beyond 4 GiB: the high part comes back in the low half.
  EXPECT_EQ(FileSeek(h, 1, 0x10, FILE_SEEK_BEGIN), 0x0000001000000001ull);
  EXPECT_EQ(FileSeek(kInvalidFileHandle, 0, 0, FILE_SEEK_BEGIN), ~0ull);
  FileClose(h);
}

TEST_F(Folder, MoveKeepsReadOnlyAndReplacesTheDestination) {
  Write("ro.bin", "content");
  ::chmod(P("ro.bin").c_str(), 0444);
  EXPECT_EQ(FileGetAttributes(P("ro.bin").c_str()) & FILE_ATTR_READONLY, u32(FILE_ATTR_READONLY));
  Write("moved.bin", "old destination");
  ASSERT_TRUE(FileMove(P("ro.bin").c_str(), P("moved.bin").c_str()));
  EXPECT_EQ(Read("moved.bin"), "content");
  u32 attributes = 0;
  ASSERT_TRUE(FileExists(P("moved.bin").c_str(), &attributes));
  EXPECT_TRUE(attributes & FILE_ATTR_READONLY);
  EXPECT_FALSE(FileExists(P("ro.bin").c_str(), nullptr));
  // The first move took ro.bin away, so no source is left. Moving an existing file onto itself,
  // tested next, succeeds.
  EXPECT_FALSE(FileMove(P("ro.bin").c_str(), P("x.bin").c_str()));
  EXPECT_TRUE(FileMove(P("moved.bin").c_str(), P("moved.bin").c_str()));
}

TEST_F(Folder, CopyReplacesOnlyWithACompleteCopy) {
  Write("src.bin", "source bytes");
  Write("dst.bin", "keep me");
  // Names differing in case are different files here: a real copy.
  ASSERT_TRUE(FileCopy(P("src.bin").c_str(), P("SRC.bin").c_str(), false));
  EXPECT_EQ(Read("SRC.bin"), "source bytes");
  EXPECT_TRUE(FileCopy(P("src.bin").c_str(), P("src.bin").c_str(), false));
  // A copy that cannot be made leaves the destination as it was.
  EXPECT_FALSE(FileCopy(P("missing.bin").c_str(), P("dst.bin").c_str(), false));
  EXPECT_EQ(Read("dst.bin"), "keep me");
  ASSERT_TRUE(FileCreateDirectory(P("sub").c_str()));
  EXPECT_FALSE(FileCopy(P("src.bin").c_str(), P("sub").c_str(), false));  // a folder is not replaced
  EXPECT_TRUE(FileExists(P("sub").c_str(), nullptr));
  ASSERT_TRUE(FileCopy(P("src.bin").c_str(), P("dst.bin").c_str(), true));
  EXPECT_EQ(Read("dst.bin"), "source bytes");
  // No temporary file stays behind.
  FileFindData data{};
  // The pattern has to match names without a dot too, since the folder sub is part of the count
  // below.
  FileHandle find = FileFindFirst(P("*.*").c_str(), &data);
  int count = 0;
  if (find != kInvalidFileHandle) {
    do {
      // strcmp is non-zero for names that differ, so the entries "." and ".." are not counted.
      if (std::strcmp(data.name, ".") && std::strcmp(data.name, "..")) ++count;
      EXPECT_EQ(std::strstr(data.name, ".copy-"), nullptr) << data.name;
    } while (FileFindNext(find, &data));
    FileFindClose(find);
  }
  EXPECT_EQ(count, 4);  // src.bin, SRC.bin, dst.bin, sub
}

TEST_F(Folder, DirectoriesAndTimes) {
  ASSERT_TRUE(FileCreateDirectory(P("d").c_str()));
  ASSERT_TRUE(FileCreateDirectory(P("d/e").c_str()));
  Write("d/f.txt", "1");
  Write("d/e/g.txt", "2");
  EXPECT_FALSE(DirectoryDelete(P("d").c_str(), false));
  EXPECT_EQ(Read("d/f.txt"), "1");  // nothing deleted
  u64 time = 0;
  ASSERT_TRUE(FileGetWriteTime(P("d/f.txt").c_str(), &time));
  const u64 set = 132000000000000000ull;  // a time in 2019
  ASSERT_TRUE(FileSetWriteTime(P("d/f.txt").c_str(), set));
  ASSERT_TRUE(FileGetWriteTime(P("d/f.txt").c_str(), &time));
  EXPECT_EQ(time, set);
  FileFindData data{};
  // Neither e, which lacks the ending, nor g.txt one level down may match, so the search ends
  // after f.txt.
  FileHandle find = FileFindFirst(P("d/*.txt").c_str(), &data);
  ASSERT_NE(find, kInvalidFileHandle);
  EXPECT_STREQ(data.name, "f.txt");
  EXPECT_EQ(data.size, 1u);
  EXPECT_FALSE(FileFindNext(find, &data));
  FileFindClose(find);
  EXPECT_TRUE(DirectoryDelete(P("d").c_str(), true));
  EXPECT_FALSE(FileExists(P("d").c_str(), nullptr));
}

TEST(Folders, ExecutableAndCurrentFolders) {
  char folder[260];
  // The file name and the separator before it are dropped, and backslashes become slashes.
  ExecutableFolderFromPath("C:\\Games\\app.exe", folder, sizeof(folder));
  EXPECT_STREQ(folder, "C:/Games");
  EXPECT_EQ(GetExecutableFolder()[0], '/');
  EXPECT_EQ(GetExecutableFolder(), GetExecutableFolder());
  EXPECT_NE(GetCurrentFolder()[0], 0);
  InitTempFolder();
  const std::string temp = GetTempFolder();
  // On a path shorter than six characters the unsigned subtraction wraps and substr throws, which
  // fails the test as well.
  EXPECT_EQ(temp.substr(temp.size() - 6), "/Tarro");
  // The clock's values cannot be foreseen, so only ranges are checked: months count from 1,
  // weekdays and hours from 0.
  EXPECT_GE(LocalYear(), 2020u);
  EXPECT_TRUE(LocalMonth() >= 1 && LocalMonth() <= 12);
  EXPECT_LT(LocalWeekday(), 7u);
  EXPECT_LT(LocalHour(), 24u);
}

}  // namespace
