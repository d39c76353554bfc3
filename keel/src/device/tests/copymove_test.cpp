/*
 * Tests the manager's Copy and Move on real files in a temporary folder, and between a fake device
 * and the disk. They fix where the result lands for each pairing of file and folder, what stays
 * untouched after a failure and which error number is left behind. Later tests cover the stream
 * helpers, folders copied into themselves and paths holding a zero byte.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixtures.h"

using namespace Keel;
using KeelTest::FakeDevice;
using KeelTest::ReadText;
using KeelTest::TempDir;
using KeelTest::WriteText;
using KeelTest::Manager;
namespace fs = std::filesystem;

TEST(CopyMove, FileOntoFolderGoesInsideUnderItsOwnName) {
  TempDir dir;
  WriteText(dir / "a.txt", "alpha");
  fs::create_directory(dir / "into");
  EXPECT_TRUE(Manager()->Copy((dir / "a.txt").c_str(), (dir / "into").c_str()));
  EXPECT_EQ(ReadText(dir / "into/a.txt"), "alpha");
  // New content shows that the move replaces the file left in the folder by the copy.
  WriteText(dir / "a.txt", "beta");
  EXPECT_TRUE(Manager()->Move((dir / "a.txt").c_str(), (dir / "into").c_str()));
  EXPECT_EQ(ReadText(dir / "into/a.txt"), "beta");
  EXPECT_FALSE(fs::exists(dir / "a.txt"));
}

// Unlike a file, a folder does not go inside the destination folder: its content is merged into
// it, so "dst/src" must not appear and "dst/old.txt" must survive.
TEST(CopyMove, FolderOntoFolderMergesAndOntoAFileIsRefused) {
  TempDir dir;
  WriteText(dir / "src/one.txt", "1");
  WriteText(dir / "src/sub/two.txt", "2");
  WriteText(dir / "dst/old.txt", "0");
  ASSERT_TRUE(Manager()->Copy((dir / "src").c_str(), (dir / "dst").c_str()));
  EXPECT_EQ(ReadText(dir / "dst/one.txt"), "1");
  EXPECT_EQ(ReadText(dir / "dst/sub/two.txt"), "2");
  EXPECT_EQ(ReadText(dir / "dst/old.txt"), "0");
  EXPECT_FALSE(fs::exists(dir / "dst/src"));

  WriteText(dir / "file", "f");
  EXPECT_FALSE(Manager()->Copy((dir / "src").c_str(), (dir / "file").c_str()));
  EXPECT_EQ(GetLastError(), ERR_BAD_PARAMETER);

  // "moved" does not exist yet, so the folder takes that name and brings its subfolder along.
  ASSERT_TRUE(Manager()->Move((dir / "src").c_str(), (dir / "moved").c_str()));
  EXPECT_FALSE(fs::exists(dir / "src"));
  EXPECT_EQ(ReadText(dir / "moved/sub/two.txt"), "2");

  EXPECT_FALSE(Manager()->Copy((dir / "missing").c_str(), (dir / "x").c_str()));
  EXPECT_EQ(GetLastError(), ERR_NOT_FOUND);
}

TEST(CopyMove, FileOntoFileReplacesIt) {
  TempDir dir;
  WriteText(dir / "new", "new content");
  WriteText(dir / "old", "old");
  ASSERT_TRUE(Manager()->Copy((dir / "new").c_str(), (dir / "old").c_str()));
  EXPECT_EQ(ReadText(dir / "old"), "new content");
  WriteText(dir / "third", "3");
  ASSERT_TRUE(Manager()->Move((dir / "third").c_str(), (dir / "old").c_str()));
  EXPECT_EQ(ReadText(dir / "old"), "3");
  EXPECT_FALSE(fs::exists(dir / "third"));
  // No working file is left beside the destination.
  u32 entries = 0;
  for (auto& e : fs::directory_iterator(dir.str())) entries += e.is_regular_file();
  // "new" and "old" remain, since "third" was moved away; a leftover temporary file would make it
  // three.
  EXPECT_EQ(entries, 2u);
}

TEST(CopyMove, AFailedCopyKeepsTheDestination) {
  TempDir dir;
  WriteText(dir / "keep", "precious");
  // The name list ends with an empty name: the written zero closes "cp:" and the literal's own
  // zero closes the list.
  FakeDevice source("cp:\0", 0);
  source.files["cp:src"] = "data that cannot be read";
  // The source exists but its data cannot be read, so the failure comes after the copy has found
  // its source.
  source.failReads = true;
  EXPECT_FALSE(Manager()->Copy("cp:src", (dir / "keep").c_str()));
  EXPECT_EQ(ReadText(dir / "keep"), "precious");
  EXPECT_FALSE(Manager()->Move("cp:src", (dir / "keep").c_str()));
  EXPECT_EQ(ReadText(dir / "keep"), "precious");
  // A failed move must not delete its source.
  EXPECT_EQ(source.files.count("cp:src"), 1u);
  // Just "keep" may be in the folder, so a partial copy under another name would show up here.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.str()), fs::directory_iterator()), 1);

  // Across devices a good copy replaces the file too.
  source.failReads = false;
  EXPECT_TRUE(Manager()->Copy("cp:src", (dir / "keep").c_str()));
  EXPECT_EQ(ReadText(dir / "keep"), "data that cannot be read");
}

TEST(CopyMove, CopyHelpersMoveDataBetweenFiles) {
  TempDir dir;
  std::string big(10000, 'q');
  WriteText(dir / "in", big);
  EXPECT_TRUE(Manager()->CopyByStreams((dir / "in").c_str(), (dir / "out").c_str()));
  EXPECT_EQ(ReadText(dir / "out"), big);
  FakeDevice mem("mem:\0", 0);
  File* target = Manager()->OpenFile("mem:t", WRITE);
  ASSERT_NE(target, nullptr);
  EXPECT_TRUE(Manager()->CopyFromPath((dir / "in").c_str(), target));
  // The fake device's content is checked after the file is closed.
  Manager()->CloseFile(target);
  EXPECT_EQ(mem.files["mem:t"], big);
  EXPECT_FALSE(Manager()->CopyFromPath(dir.str().c_str(), target));  // a folder
  EXPECT_FALSE(Manager()->CopyByStreams((dir / "none").c_str(), (dir / "out2").c_str()));
  // A missing source must not leave an empty destination behind.
  EXPECT_FALSE(fs::exists(dir / "out2"));
}

TEST(CopyMove, AFolderIntoItselfOrItsOwnSubfolderIsRefused) {
  TempDir dir;
  WriteText(dir / "src/one.txt", "1");
  WriteText(dir / "src/sub/two.txt", "2");
  // Covers an existing subfolder, new names at two depths and the folder itself, with and without
  // a trailing separator.
  for (const char* target : {"src/sub", "src/new", "src/sub/deeper", "src", "src/"}) {
    // Clears the error number so that the one checked next comes from this Copy.
    SetLastError(0);
    EXPECT_FALSE(Manager()->Copy((dir / "src").c_str(), (dir / target).c_str())) << target;
    EXPECT_EQ(GetLastError(), ERR_BAD_PARAMETER) << target;
    EXPECT_FALSE(Manager()->Move((dir / "src").c_str(), (dir / target).c_str())) << target;
    EXPECT_EQ(GetLastError(), ERR_BAD_PARAMETER) << target;
  }
  // The refusal has to come before anything is created, so no trace of a started copy may be
  // found.
  EXPECT_FALSE(fs::exists(dir / "src/new"));
  EXPECT_FALSE(fs::exists(dir / "src/sub/src"));
  EXPECT_FALSE(fs::exists(dir / "src/sub/sub"));
  EXPECT_EQ(ReadText(dir / "src/sub/two.txt"), "2");
  // A sibling whose name starts with the folder's name is not inside it.
  ASSERT_TRUE(Manager()->Copy((dir / "src").c_str(), (dir / "src2").c_str()));
  EXPECT_EQ(ReadText(dir / "src2/sub/two.txt"), "2");
  // A file may be copied into a folder beside it.
  ASSERT_TRUE(Manager()->Copy((dir / "src/one.txt").c_str(), (dir / "src/sub").c_str()));
  EXPECT_EQ(ReadText(dir / "src/sub/one.txt"), "1");
}

TEST(CopyMove, PathsWithAnEmbeddedZeroAreRefused) {
  TempDir dir;
  WriteText(dir / "good.txt", "good");
  // The length is given because the literal has a zero inside: 8 characters, the zero and 5 more
  // make 14. Read as a C string it would end at "good.txt", a file that exists, so a cut text
  // would open successfully.
  const std::string evil = dir / std::string("good.txt\0.evil", 14);
  Path open{String(evil.data(), static_cast<u32>(evil.size()))};
  SetLastError(0);
  EXPECT_EQ(Manager()->OpenFile(open, READ), nullptr);
  EXPECT_EQ(GetLastError(), ERR_BAD_PARAMETER);
  EXPECT_FALSE(Manager()->Exists(open));
  const std::string made = dir / std::string("new\0name.txt", 12);
  Path create{String(made.data(), static_cast<u32>(made.size()))};
  SetLastError(0);
  EXPECT_FALSE(Manager()->CreateFile(create));
  EXPECT_EQ(GetLastError(), ERR_BAD_PARAMETER);
  // "new" is what the text shrinks to at its zero byte; a file of that name would mean the tail
  // was dropped silently.
  EXPECT_FALSE(fs::exists(dir / "new"));
  Path copyTo{String(made.data(), static_cast<u32>(made.size()))};
  Path from{String((dir / "good.txt").c_str())};
  // The source is valid here, so the refusal is due to the destination.
  EXPECT_FALSE(Manager()->Copy(from, copyTo));
  EXPECT_FALSE(fs::exists(dir / "new"));
}
