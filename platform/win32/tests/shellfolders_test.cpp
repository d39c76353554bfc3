/*
 * Checks the folder lookups and the recursive folder creation against a scratch HOME in the
 * temporary folder. The fixture saves three environment variables and points HOME at the scratch
 * folder before a test, then puts the variables back and deletes the folder after it. The tests
 * change the XDG variables without cleaning up and rely on that restoring.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include "platform/win32/shellfolders.h"

using namespace pwin32;

namespace {

// Keeps the low byte of each UTF-16 unit, so the result is right for ASCII paths only.
std::string Narrow(const char16_t* wide) {
  std::string text;
  for (; *wide; ++wide) text += static_cast<char>(*wide);
  return text;
}

struct ShellFolders : ::testing::Test {
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's folder.
    root = std::filesystem::temp_directory_path() / ("shellfolders_" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    Save("XDG_DATA_HOME", savedData);
    Save("XDG_CONFIG_HOME", savedConfig);
    Save("HOME", savedHome);
    ::setenv("HOME", root.c_str(), 1);
  }
  void TearDown() override {
    Restore("XDG_DATA_HOME", savedData);
    Restore("XDG_CONFIG_HOME", savedConfig);
    Restore("HOME", savedHome);
    std::filesystem::remove_all(root);
  }
  static void Save(const char* name, std::string& saved) {
    const char* value = std::getenv(name);
    // A lone byte 1 marks a variable that was not set, so that Restore unsets it again instead of
    // setting it to an empty text.
    saved = value ? value : std::string("\x01");
  }
  static void Restore(const char* name, const std::string& saved) {
    if (saved == "\x01")
      ::unsetenv(name);
    else
      ::setenv(name, saved.c_str(), 1);
  }
  std::filesystem::path root;
  std::string savedData, savedConfig, savedHome;
};

TEST_F(ShellFolders, SavedGamesFollowsTheDataFolder) {
  ::setenv("XDG_DATA_HOME", "/tmp/data", 1);
  char16_t* path = nullptr;
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_SavedGames, 0, nullptr, &path), pinput::S_OK);
  EXPECT_EQ(Narrow(path), "/tmp/data/Saved Games");
  CoTaskMemFree(path);
  // A relative value is ignored as the XDG rules ask.
  ::setenv("XDG_DATA_HOME", "relative", 1);
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_SavedGames, 0, nullptr, &path), pinput::S_OK);
  EXPECT_EQ(Narrow(path), root.string() + "/.local/share/Saved Games");
  CoTaskMemFree(path);
  const GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // path still holds the pointer freed above, so the null check below proves that the failing call
  // cleared it.
  EXPECT_EQ(SHGetKnownFolderPath(other, 0, nullptr, &path), pinput::E_INVALIDARG);
  EXPECT_EQ(path, nullptr);
}

TEST_F(ShellFolders, DocumentsFromTheUserDirsFileElseHome) {
  ::unsetenv("XDG_CONFIG_HOME");
  char path[260];
  ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, path), pinput::S_OK);
  EXPECT_EQ(std::string(path), root.string() + "/Documents");
  std::filesystem::create_directories(root / ".config");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next lookup. The reader has to pass over the comment line and expand $HOME.
  std::ofstream(root / ".config" / "user-dirs.dirs") << "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n";
  ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, path), pinput::S_OK);
  EXPECT_EQ(std::string(path), root.string() + "/Docs");
  EXPECT_EQ(SHGetFolderPathA(nullptr, 0x1A, nullptr, 0, path), pinput::E_INVALIDARG);
}

TEST_F(ShellFolders, CreatesEveryMissingFolderPrivately) {
  // Mixes both separators and ends in one: the backslash must split too, giving a, b and c and not
  // a folder named "b\c".
  const std::string deep = root.string() + "/a/b\\c/";
  EXPECT_EQ(SHCreateDirectoryExA(nullptr, deep.c_str(), nullptr), int(ERROR_SUCCESS));
  struct stat st {};
  ASSERT_EQ(::stat((root / "a" / "b" / "c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(SHCreateDirectoryExA(nullptr, deep.c_str(), nullptr), int(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(SHCreateDirectoryExA(nullptr, "relative/x", nullptr), int(ERROR_BAD_PATHNAME));
  // One slash and 300 letters make a path of 301 characters.
  EXPECT_EQ(SHCreateDirectoryExA(nullptr, ("/" + std::string(300, 'x')).c_str(), nullptr),
            int(ERROR_FILENAME_EXCED_RANGE));
  std::ofstream(root / "file") << "x";
  EXPECT_EQ(SHCreateDirectoryExA(nullptr, (root.string() + "/file/sub").c_str(), nullptr), int(ERROR_PATH_NOT_FOUND));
}

}  // namespace
