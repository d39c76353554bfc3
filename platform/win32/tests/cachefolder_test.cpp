/*
 * Checks the choice of a user's cache folder and the copying of files into place, against real
 * folders, links and a FIFO. The fixture builds a fresh tree for each test and points TMPDIR and
 * XDG_CACHE_HOME into it, so the expected paths are known. The folder tests look at the path
 * returned and the permissions on disk; the copy tests look at the destination's content and at
 * what is left beside it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/win32/cachefolder.h"
#include "platform/win32/tests/testfolders.h"

using namespace pwin32;

namespace {

struct CacheFolder : ::testing::Test {
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's trees.
    root = std::filesystem::temp_directory_path() / ("cachefolder_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "tmp");
    std::filesystem::create_directories(root / "cache");
    tmpEnv = std::make_unique<test::ScopedEnv>("TMPDIR", (root / "tmp").c_str());
    cacheEnv = std::make_unique<test::ScopedEnv>("XDG_CACHE_HOME", (root / "cache").c_str());
  }
  void TearDown() override {
    cacheEnv.reset();
    tmpEnv.reset();
    std::filesystem::remove_all(root);
  }
  // Turns a failed call into an empty string, so comparing with "" checks for refusal.
  std::string Folder(const char* name = "Tarro") {
    char buffer[1024];
    return GetUserCacheFolder(name, buffer, sizeof buffer) ? std::string(buffer) : std::string();
  }
  static unsigned Mode(const std::filesystem::path& path) {
    struct stat st;
    // lstat reports on a link itself, not on its target. The failure value 0xFFFF lies outside the
    // 0777 mask, so it cannot equal a real mode.
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0xFFFF;
  }
  std::filesystem::path root;
  std::unique_ptr<test::ScopedEnv> tmpEnv, cacheEnv;
};

TEST_F(CacheFolder, PrivateFolderUnderTheTemporaryFolder) {
  EXPECT_EQ(Folder(), (root / "tmp" / "Tarro" / "Cache").string());
  EXPECT_EQ(Mode(root / "tmp" / "Tarro"), 0700u);
  EXPECT_EQ(Mode(root / "tmp" / "Tarro" / "Cache"), 0700u);
  // An owned folder left open to others is closed again.
  ::chmod((root / "tmp" / "Tarro" / "Cache").c_str(), 0777);
  EXPECT_EQ(Folder(), (root / "tmp" / "Tarro" / "Cache").string());
  EXPECT_EQ(Mode(root / "tmp" / "Tarro" / "Cache"), 0700u);
  for (const char* bad : {"", ".", "..", "a/b", "x y"}) EXPECT_EQ(Folder(bad), "") << bad;
  // Eight bytes cannot hold the path, and the refused call must still leave an empty string
  // behind.
  char small[8];
  EXPECT_FALSE(GetUserCacheFolder("Tarro", small, sizeof small));
  EXPECT_EQ(small[0], 0);
}

TEST_F(CacheFolder, ALinkOrAForeignFolderSendsTheCacheHome) {
  std::filesystem::create_directories(root / "elsewhere");
  // The link occupies the name that the first choice needs, so the folder under XDG_CACHE_HOME is
  // expected instead.
  std::filesystem::create_directory_symlink(root / "elsewhere", root / "tmp" / "Tarro");
  EXPECT_EQ(Folder(), (root / "cache" / "Tarro" / "Cache").string());
  EXPECT_FALSE(std::filesystem::exists(root / "elsewhere" / "Cache")) << "nothing is made through the link";
  // Only root can give a folder to another owner, so this half runs for root alone.
  if (::geteuid() == 0) {
    std::filesystem::remove(root / "tmp" / "Tarro");
    std::filesystem::create_directories(root / "tmp" / "Tarro");
    ASSERT_EQ(::chown((root / "tmp" / "Tarro").c_str(), 65534, 65534), 0);
    EXPECT_EQ(Folder(), (root / "cache" / "Tarro" / "Cache").string());
  }
}

TEST_F(CacheFolder, CopyReplacesTheDestinationAndNeverWritesThroughALink) {
  const auto source = root / "source.bin";
  const auto destination = root / "destination.bin";
  const auto target = root / "target.bin";
  std::string bytes(200000, '\0');
  // The values step by 7 and wrap at 256 (i = 37 gives 259 - 256 = 3), so neighbouring bytes
  // differ and a shifted or dropped piece shows in the comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  test::WriteWholeFile(source, bytes);
  test::WriteWholeFile(target, "keep");
  // The destination starts as a link to target. The copy must replace the link itself, which the
  // unchanged "keep" in target proves.
  std::filesystem::create_symlink(target, destination);
  ASSERT_TRUE(ReplaceFileWithCopy(source.c_str(), destination.c_str()));
  EXPECT_FALSE(std::filesystem::is_symlink(destination));
  EXPECT_EQ(test::ReadWholeFile(destination), bytes);
  EXPECT_EQ(test::ReadWholeFile(target), "keep");
  // A missing source leaves the destination as it was, and no stray file beside it.
  EXPECT_FALSE(ReplaceFileWithCopy((root / "missing").c_str(), destination.c_str()));
  EXPECT_EQ(test::ReadWholeFile(destination), bytes);
  EXPECT_FALSE(ReplaceFileWithCopy(root.c_str(), destination.c_str())) << "a folder is not copied";
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root)) entries += entry.is_regular_file() ? 1 : 0;
  // Source, target and destination; a leftover temporary file would make it four.
  EXPECT_EQ(entries, 3u);
}

TEST_F(CacheFolder, CopyRefusesAFifoWithoutWaitingForAWriter) {
  const auto fifo = root / "keyList_PC.kl";
  const auto destination = root / "copy.kl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  test::WriteWholeFile(destination, "keep");
  // Should the copy block on the FIFO, a writer appears after a while to release it, and the
  // test fails instead of hanging.
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false, released = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (done.wait_for(lock, std::chrono::seconds(5), [&] { return finished; })) return;
    released = true;
    // With O_NONBLOCK, opening a FIFO for writing fails at once when nobody is reading, so the
    // watchdog cannot hang itself.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  });
  const bool copied = ReplaceFileWithCopy(fifo.c_str(), destination.c_str());
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Set under the mutex, so the watchdog cannot miss the change between testing the flag and
    // going to sleep.
    finished = true;
  }
  done.notify_all();
  // The join has to come before released is read, since the watchdog writes it without the lock
  // being taken here.
  watchdog.join();
  EXPECT_FALSE(released) << "the open waited for a writer";
  EXPECT_FALSE(copied);
  EXPECT_EQ(test::ReadWholeFile(destination), "keep");
}

}  // namespace
