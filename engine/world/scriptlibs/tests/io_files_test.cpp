/*
 * Runs the script file functions through their stack adapters and checks the results against the
 * real disk. Each test gets a fresh temporary folder holding the scripts' root and a sibling
 * folder that must stay untouched. The tests cover the byte layout of written values, refused
 * paths and links, stale handles, the executable path, and the single packed-file stream, which is
 * fed by a fake file interface. The root must be set before the first script call, and the IO
 * state released before the folder is deleted.
 */
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/base/big/interface.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/world/scriptlibs/scriptlibio.h"
#include "engine/world/scriptlibs/scriptlibio_files.h"
#include "engine/world/scriptlibs/tests/io_fixture.h"

namespace iolibtest {
namespace {

using iotest::CallInt;
using iotest::CallVoid;
using iotest::CallWords;

// Function numbers as registered by the library; the fixture's Call turns them into full function
// ids.
enum : u32 {
  kOpenRead = 180, kClose = 181, kGetC = 182, kOpenWrite = 183, kPutC = 184, kPutI = 185, kGetI = 186,
  kPutF = 187, kGetF = 188, kPutS = 189, kAppend = 191, kCreateDir = 192, kExePath = 193,
  kBigOpenRead = 202, kBigGetI = 205, kBigGetF = 206,
};

// A private script-files folder per test, with a folder beside it that scripts must not reach.
class IoLibFiles : public iotest::IoLibTest {
 protected:
  // Only the outside folder is created here. The root is left missing on purpose of the tests,
  // since the first write or folder creation has to make it.
  void SetUp() override {
    iotest::IoLibTest::SetUp();
    char pattern[] = "/tmp/qex-iolib-XXXXXX";
    // mkdtemp writes the final name into the array, so it must be writable, and m_Base is taken
    // only afterwards.
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    m_Base = pattern;
    m_Root = m_Base + "/files";
    m_Outside = m_Base + "/outside";
    ASSERT_EQ(0, ::mkdir(m_Outside.c_str(), 0700));
    scriptfiles::SetRootForTesting(m_Root.c_str());
  }
  // The IO state goes first, while the folder and the VM still exist: the path test, for one, ends
  // with a reader still open.
  void TearDown() override {
    iolib::ReleaseIoState();
    scriptfiles::SetRootForTesting(nullptr);
    std::filesystem::remove_all(m_Base);
    iotest::IoLibTest::TearDown();
  }
  // Reads the disk without the script functions, so matching mistakes in writer and reader cannot
  // cancel out. A file that cannot be opened gives an empty vector.
  std::vector<u8> Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Owns the strings whose reference words are pushed, keeping them alive until the test ends.
  iotest::TextPool text;
  std::string m_Base, m_Root, m_Outside;
};

}  // namespace

TEST_F(IoLibFiles, IoLibWritesAndReadsScriptFilesByteForByte) {
  const u32 f = CallWords(kOpenWrite, {text("a.bin")});
  ASSERT_NE(0u, f);
  // An integer is written as eight little-endian bytes, so -2 becomes FE followed by seven FF.
  CallVoid(kPutI, {f, static_cast<u32>(-2)});
  // An empty text adds nothing, not even a terminator.
  CallVoid(kPutS, {f, text("")});
  // Only the low byte, FF, is written.
  CallVoid(kPutC, {f, 0x1FF});
  CallVoid(kPutS, {f, text("ab")});
  CallVoid(kPutF, {f, iotest::Word(1.5f)});
  CallVoid(kClose, {f});
  EXPECT_EQ(0u, iolib::OpenScriptFileCount());
  // Eight bytes for the integer, one for the character, two for the text without terminator, and
  // four for 1.5f (0x3FC00000): 15 in all.
  const std::vector<u8> kExpected = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b', 0x00, 0x00, 0xC0, 0x3F};
  EXPECT_EQ(kExpected, Bytes(m_Root + "/a.bin"));
  struct stat st;
  ASSERT_EQ(0, ::stat(m_Root.c_str(), &st));
  // The root made by the first write is open to its owner only.
  EXPECT_EQ(0700u, st.st_mode & 0777);

  const u32 r = CallWords(kOpenRead, {text("./a.bin")});
  ASSERT_NE(0u, r);
  // Reading takes four bytes where writing put eight, so a second read is needed to get past the
  // upper half.
  EXPECT_EQ(-2, CallInt(kGetI, {r}));
  EXPECT_EQ(-1, CallInt(kGetI, {r}));  // the sign word
  EXPECT_EQ(255, CallInt(kGetC, {r}));
  EXPECT_EQ('a', CallInt(kGetC, {r}));
  EXPECT_EQ('b', CallInt(kGetC, {r}));
  EXPECT_EQ(0x3FC00000, CallInt(kGetI, {r}));
  // At the end of the file a character read gives -1, while integer and float reads give 0.
  EXPECT_EQ(-1, CallInt(kGetC, {r}));
  CallVoid(kClose, {r});

  const u32 a = CallWords(kAppend, {text("a.bin")});
  CallVoid(kPutC, {a, 7});
  CallVoid(kClose, {a});
  EXPECT_EQ(kExpected.size() + 1, Bytes(m_Root + "/a.bin").size());
  const u32 g = CallWords(kOpenRead, {text("a.bin")});
  // Skips 8 + 1 + 2 bytes to stand at the float. Its four bytes end at 15 of the 16, leaving just
  // the appended 7.
  for (int i = 0; i < 11; ++i) CallInt(kGetC, {g});
  EXPECT_EQ(1.5f, iotest::Float(CallWords(kGetF, {g})));
  EXPECT_EQ(0.0f, iotest::Float(CallWords(kGetF, {g}))) << "one byte left";
  EXPECT_EQ(0, CallInt(kGetI, {g}));
  CallVoid(kClose, {g});
}

TEST_F(IoLibFiles, IoLibRefusesPathsOutsideTheFolderAndLinks) {
  ASSERT_EQ(0, ::symlink(m_Outside.c_str(), (m_Base + "/outside-link").c_str()));
  CallVoid(kCreateDir, {text("sub")});  // makes the root too
  ASSERT_EQ(0, ::symlink(m_Outside.c_str(), (m_Root + "/dirlink").c_str()));
  ASSERT_EQ(0, ::symlink((m_Outside + "/target").c_str(), (m_Root + "/filelink").c_str()));
  // A parent step is refused even where it would stay inside: sub\..\x resolves to x in the root.
  // The others are absolute, leave the root, pass through a link, contain a colon, are empty, or
  // name a folder.
  for (const char* path : {"/etc/passwd", "../outside/x", "sub/../../outside/x", "sub\\..\\x", "dirlink/x",
                           "filelink", "C:x", "", "sub/"})
    EXPECT_EQ(0u, CallWords(kOpenWrite, {text(path)})) << path;
  // The link's target never existed, so a write that followed the link would have created it.
  EXPECT_FALSE(std::filesystem::exists(m_Outside + "/target"));
  EXPECT_FALSE(std::filesystem::exists(m_Outside + "/x"));
  EXPECT_EQ(0u, CallWords(kOpenRead, {text("missing")}));
  CallVoid(kCreateDir, {text("../made")});
  EXPECT_FALSE(std::filesystem::exists(m_Base + "/made"));
  // Both separators name sub-folders.
  const u32 f = CallWords(kOpenWrite, {text("sub\\b.bin")});
  ASSERT_NE(0u, f);
  CallVoid(kClose, {f});
  EXPECT_TRUE(std::filesystem::exists(m_Root + "/sub/b.bin"));
  EXPECT_NE(0u, CallWords(kOpenRead, {text("sub/b.bin")}));
}

TEST_F(IoLibFiles, IoLibRefusesHandlesNoOpenGaveOrThatWereClosed) {
  const u32 f = CallWords(kOpenWrite, {text("c.bin")});
  ASSERT_NE(0u, f);
  CallVoid(kClose, {f});
  CallVoid(kClose, {f});  // a second close does nothing
  const u32 g = CallWords(kOpenWrite, {text("d.bin")});
  ASSERT_NE(0u, g);
  EXPECT_NE(f, g) << "a reused slot gives a new handle";
  // The closed handle f is tried while d.bin is open, so a write through it that reached the
  // reused slot would show up in the final check for an empty file.
  for (u32 bad : {0u, f, 12345u, 0xFFFFFFFFu}) {
    CallVoid(kPutC, {bad, 1});
    EXPECT_EQ(-1, CallInt(kGetC, {bad}));
    EXPECT_EQ(0, CallInt(kGetI, {bad}));
  }
  CallVoid(kClose, {g});
  EXPECT_TRUE(Bytes(m_Root + "/d.bin").empty());
}

TEST_F(IoLibFiles, IoLibExePathIsOneBufferEndingInASlash) {
  const u32 first = CallWords(kExePath, {});
  const char* path = static_cast<const char*>(Keel::FromRef32(first));
  ASSERT_NE(nullptr, path);
  const std::string text(path);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ('/', text.back());
  EXPECT_EQ(first, CallWords(kExePath, {}));
}

TEST_F(IoLibFiles, IoLibPackedFileReadsKeepOneStream) {
  FakeBigFiles files;
  // Nine bytes: an integer 0x04030201, a float 0x40200000 (2.5), and one byte too few for another
  // integer.
  files.files[0x100] = {0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x20, 0x40, 0x09};
  files.files[0x200] = {0x05};
  big::Interface* previous = big::GetInterface();
  // The interface is global and the fake lives on this stack frame, so the previous one is put
  // back at the end, after the last stream was released to the fake.
  big::SetInterface(&files);
  EXPECT_EQ(0, CallInt(kBigGetI, {})) << "no stream yet";
  EXPECT_EQ(0u, CallWords(kBigOpenRead, {0x999}));
  EXPECT_EQ(1u, CallWords(kBigOpenRead, {0x100}));
  EXPECT_EQ(0x04030201, CallInt(kBigGetI, {}));
  EXPECT_EQ(2.5f, iotest::Float(CallWords(kBigGetF, {})));
  EXPECT_EQ(0, CallInt(kBigGetI, {})) << "one byte left";
  EXPECT_EQ(1u, CallWords(kBigOpenRead, {0x200}));
  EXPECT_EQ(1, files.released) << "the replaced stream is handed back";
  EXPECT_EQ(0u, CallWords(kBigOpenRead, {0x999}));
  EXPECT_EQ(1, files.released) << "a failed open keeps the current stream";
  iolib::ReleaseIoState();
  EXPECT_EQ(2, files.released);
  EXPECT_EQ(0, CallInt(kBigGetI, {}));
  big::SetInterface(previous);
}

}  // namespace iolibtest
