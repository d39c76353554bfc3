/*
 * Checks how the symbol search path is put together, which library versions are accepted and what
 * the debug help objects look like when no library can be loaded. The path tests fill a local
 * buffer through the static builder and need no start-up. The last test alone runs a whole start
 * and shutdown and looks at the singletons before and after it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../../core/tests/capture.h"
#include "dbghelp/posix/debughelpfiles.h"
#include "keel/core/initializer.h"
#include "keel/dbghelp/windbghelp.h"

using namespace Keel;

namespace {

std::string Build(const char* working, const char* exe, const char* symbols = nullptr,
                  const char* alternate = nullptr) {
  char out[SymbolPath::kSize];
  SymbolPath::Build(out, sizeof(out), working, exe, symbols, alternate);
  return out;
}

TEST(SymbolPath, BuiltFromFoldersAndEnvironment) {
  EXPECT_EQ(Build("D:\\Work", "D:\\Game\\run.exe"), "D:\\Work;D:\\Game");
  EXPECT_EQ(Build("/work", "/opt/game/run"), "/work;/opt/game");
  // There is no separator here, so the cut falls behind the drive colon and "C:" stays.
  EXPECT_EQ(Build("D:\\Work", "C:run.exe"), "D:\\Work;C:");
  EXPECT_EQ(Build("D:\\Work", "D:\\Game\\run.exe", "srv*sym", "alt"), "D:\\Work;D:\\Game;srv*sym;alt");
  EXPECT_EQ(Build(nullptr, "D:\\Game\\run.exe", nullptr, "alt"), "D:\\Game;alt");
  EXPECT_EQ(Build(nullptr, nullptr), "");
  EXPECT_EQ(Build("w", "\\run.exe"), "w");  // nothing left of the executable's folder
}

TEST(SymbolPath, PiecesThatDoNotFitAreLeftOut) {
  const std::string big(1500, 'x');
  char out[SymbolPath::kSize];
  // The first big piece and its semicolon take 1501 characters and the folder brings that to 1509.
  // The second big piece no longer fits, but a skipped piece does not end the build, so "alt"
  // still goes in.
  SymbolPath::Build(out, sizeof(out), big.c_str(), "D:\\Game\\run.exe", big.c_str(), "alt");
  EXPECT_EQ(std::string(out), big + ";D:\\Game;alt");
  EXPECT_LT(std::strlen(out), sizeof(out));
}

TEST(DbgHelp, VersionComparison) {
  // The cases lie on both sides of 5.1.2600.2181: a greater build passes even with revision 0, and
  // a smaller minor fails whatever follows it.
  struct Case {
    FileVersion v;
    bool ok;
  } cases[] = {
      {{5, 1, 2600, 2181}, true},  {{5, 1, 2600, 2180}, false}, {{5, 1, 2601, 0}, true},
      {{5, 0, 9999, 9999}, false}, {{6, 0, 0, 0}, true},        {{4, 9, 9999, 9999}, false},
      {{5, 2, 0, 0}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsSupportedDbgHelpVersion(c.v), c.ok) << c.v.major << "." << c.v.minor << "." << c.v.build << "."
                                                   << c.v.revision;
}

TEST(DbgHelp, LibraryMissingLeavesEveryEntryEmpty) {
  WinDbgHelp help("dbghelp.dll");
  EXPECT_FALSE(help.IsLoaded());
  for (u32 i = 0; i < WinDbgHelp::kEntryCount; ++i) EXPECT_EQ(help.GetEntry(i), nullptr);
  EXPECT_EQ(help.SymInitialize, nullptr);
  // Entries are found by index, so a name's position in the table matters.
  EXPECT_STREQ(WinDbgHelp::kEntryNames[14], "MiniDumpWriteDump");
}

TEST(DbgHelp, LibraryNamesBecomeExecutableFolderPaths) {
  char path[512];
  ASSERT_TRUE(Platform::ModuleFilePath("dbghelp.dll", path, sizeof(path)));
  EXPECT_EQ(path[0], '/');
  const size_t n = std::strlen(path);
  EXPECT_STREQ(path + n - 11, "/dbghelp.so");
  for (const char* bad : {"../x.dll", "a/b", "", ".dll", "lib name"})
    EXPECT_FALSE(Platform::ModuleFilePath(bad, path, sizeof(path))) << bad;
}

TEST(DbgHelp, StartUpTakesTheMissingPath) {
  KeelTest::AssertCapture capture;
  KeelStartUp();
  EXPECT_FALSE(KEEL_GOBJ(WinDbgHelp)->IsLoaded());
  EXPECT_NE(std::strlen(KEEL_GOBJ(SymbolPath)->GetPath()), 0u);
  KeelShutdown();
  EXPECT_EQ(WinDbgHelp::s_Instance, RetiredPointer<WinDbgHelp>());
  EXPECT_EQ(SymbolPath::s_Instance, RetiredPointer<SymbolPath>());
  EXPECT_TRUE(capture.reports().empty());
}

}  // namespace
