/*
 * Checks how a logger splits its buffer into two halves, how a manager tracks loggers, and what
 * the writer puts into files. The GenericLogger tests install a Recorder in place of the writer,
 * so each hand-over can be inspected in memory. The writer tests keep the library's own callbacks
 * and read back what reached the disk. A logger registers with the library's manager when it is
 * constructed, and unregistering it writes out what it still holds, so the tests unregister before
 * they read a file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../../core/tests/capture.h"
#include "keel/core/error.h"
#include "keel/device/devicealias.h"
#include "keel/device/devicemanager.h"
#include "keel/logging/genericloggermanager.h"
#include "keel/logging/genericloggerwriter.h"

using namespace Keel;

namespace {

// Keeps the pointer and not a copy of the bytes, so the contents must be checked before the logger
// fills that half again.
struct Handed {
  u8* buffer;
  u32 size;
};

// Stands in for the writer: records the halves handed over.
struct Recorder {
  std::vector<Handed> handed;
  void Ready(const LoggerFlushRequest& r) { handed.push_back({r.buffer, r.size}); }
  void Before(GenericLogger*) {}
  // Both callbacks hold a pointer to this recorder, so it has to stay in place for as long as the
  // logger may call it.
  void Install(GenericLogger& logger) {
    logger.SetCallbacks(GenericLogger::FlushCallback::FromMethod<Recorder, &Recorder::Ready>(this),
                        GenericLogger::LoggerCallback::FromMethod<Recorder, &Recorder::Before>(this),
                        GenericLogger::LoggerCallback());
  }
};

GenericLoggerManager& Manager() { return *KEEL_GOBJ(GenericLoggerManager); }

TEST(GenericLogger, HalvesAreHandedOverFullOrOnSync) {
  // Buffer and recorder are declared before the logger and so are destroyed after it; the logger
  // refers to both.
  std::vector<u8> memory(4096);
  Recorder recorder;
  GenericLogger logger(memory.data(), 4096);
  EXPECT_TRUE(logger.IsRegistered());
  EXPECT_EQ(logger.GetHalfSize(), 2048u);
  recorder.Install(logger);

  LoggerWriteGuard guard(logger);
  std::vector<u8> bytes(2048, 'a');
  EXPECT_EQ(logger.WriteBytes(bytes.data(), 2048), 2048u);
  ASSERT_EQ(recorder.handed.size(), 1u);  // a full half goes at once
  EXPECT_EQ(recorder.handed[0].buffer, memory.data());
  EXPECT_EQ(recorder.handed[0].size, 2048u);

  logger.Sync();  // nothing written since: nothing handed over
  EXPECT_EQ(recorder.handed.size(), 1u);
  EXPECT_EQ(logger.WriteString("hello"), 5u);
  logger.Sync();
  ASSERT_EQ(recorder.handed.size(), 2u);
  // The first half ended exactly full, so the next write starts at offset 2048. The size of 5
  // leaves out the terminator.
  EXPECT_EQ(recorder.handed[1].buffer, memory.data() + 2048);
  EXPECT_EQ(recorder.handed[1].size, 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(memory.data()) + 2048, 5), "hello");
  // Writing on fills the first half again.
  logger.WriteString("x");
  logger.Sync();
  ASSERT_EQ(recorder.handed.size(), 3u);
  EXPECT_EQ(recorder.handed[2].buffer, memory.data());
}

TEST(GenericLogger, WriteTableAndMissingBuffer) {
  std::vector<u8> memory(64);
  Recorder recorder;
  GenericLogger logger(memory.data(), 64);
  recorder.Install(logger);
  {
    LoggerWriteGuard guard(logger);
    const void* none[1] = {nullptr};
    const u32 noSizes[1] = {0};
    // A table of no entries succeeds and hands nothing over: the later count of one hand-over
    // depends on that.
    EXPECT_TRUE(logger.WriteTable(none, noSizes, 0));
    const void* pieces[] = {"abc", "defgh"};
    const u32 sizes[] = {3, 5};
    EXPECT_TRUE(logger.WriteTable(pieces, sizes, 2));
    // Eight bytes do not fill a half, so without the sync nothing would have been handed over yet.
    logger.Sync();
    ASSERT_EQ(recorder.handed.size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(recorder.handed[0].buffer), recorder.handed[0].size), "abcdefgh");
  }

  KeelTest::AssertCapture capture;
  Recorder nothing;
  GenericLogger bare;
  nothing.Install(bare);
  LoggerWriteGuard guard(bare);
  const void* pieces[] = {"x"};
  const u32 sizes[] = {1};
  // Reset first, so that ERR_OVERFLOW below can only come from the failed write.
  SetLastError(ERR_OK);
  EXPECT_FALSE(bare.WriteTable(pieces, sizes, 1));
  EXPECT_EQ(GetLastError(), ERR_OVERFLOW);
  ASSERT_FALSE(capture.reports().empty());
  EXPECT_EQ(capture.reports()[0].condition, "m_Buffers[0] != 0");
  EXPECT_EQ(capture.reports()[0].message, "Please use a buffer in the constructor or call SetBuffer afterwards.");
  EXPECT_TRUE(nothing.handed.empty());
}

TEST(GenericLoggerManager, RegistrationAndCallbacks) {
  GenericLogger first, second;
  // Taken from the library's manager into one of the test's own.
  Manager().UnregisterLogger(&first);
  Manager().UnregisterLogger(&second);
  EXPECT_FALSE(first.IsRegistered());
  // Declared after the loggers, so it is destroyed while both still exist.
  GenericLoggerManager manager;
  EXPECT_TRUE(manager.RegisterLogger(&first));
  EXPECT_TRUE(manager.RegisterLogger(&second));
  std::vector<GenericLogger*> seen;
  struct Sink {
    std::vector<GenericLogger*>* seen;
    void On(GenericLogger* l) { seen->push_back(l); }
  } sink{&seen};
  manager.SetRegisterCallback(GenericLoggerManager::Callback::FromMethod<Sink, &Sink::On>(&sink));
  // Setting the callback reports the loggers that are already registered, in order of
  // registration.
  EXPECT_EQ(seen, (std::vector<GenericLogger*>{&first, &second}));
  EXPECT_FALSE(manager.RegisterLogger(&first));  // already registered: nothing called
  EXPECT_EQ(seen.size(), 2u);
  seen.clear();
  // Installing this callback must report nothing by itself: the list was just emptied and has to
  // hold exactly two entries after UnregisterAll.
  manager.SetUnregisterCallback(GenericLoggerManager::Callback::FromMethod<Sink, &Sink::On>(&sink));
  manager.UnregisterAll();
  EXPECT_EQ(seen, (std::vector<GenericLogger*>{&first, &second}));
  EXPECT_FALSE(first.IsLinked());
  EXPECT_FALSE(second.IsRegistered());
}

// ---- The real writer thread.

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // Process id and test name keep parallel runs and tests apart. It must be built inside a
    // running test, because current_test_info() is null elsewhere.
    path = std::filesystem::temp_directory_path() /
           ("keel_logging_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A directory left by an earlier process with the same id would otherwise add old files to the
    // test.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string File(const char* name) const { return (path / name).string(); }
};

// Reads in binary so that sizes match byte for byte. A file that cannot be opened gives an empty
// string, not an error.
std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(GenericLoggerWriter, UnregisteringWritesOutWhatTheLoggerHeld) {
  TempDir dir;
  const std::string file = dir.File("out.log");
  std::vector<u8> memory(256);
  GenericLogger logger(memory.data(), 256);
  EXPECT_NE(logger.GetWriterRecord(), nullptr);  // attached at registration
  logger.SetFileName(file.c_str());
  std::string expected;
  {
    LoggerWriteGuard guard(logger);
    // Ten lines of 7 bytes and thirty of 8 make 310 bytes, more than the 256-byte buffer. Part is
    // therefore handed over inside the loop and the rest when the logger is unregistered.
    for (int i = 0; i < 40; ++i) {
      const std::string line = "line " + std::to_string(i) + "\n";
      expected += line;
      logger.WriteString(line.c_str());
    }
  }
  Manager().UnregisterLogger(&logger);
  EXPECT_EQ(logger.GetWriterRecord(), nullptr);
  EXPECT_EQ(ReadAll(file), expected);
}

TEST(GenericLoggerWriter, EmptyFileNameNeverBlocksWriters) {
  std::vector<u8> memory(64);
  GenericLogger logger(memory.data(), 64);
  {
    LoggerWriteGuard guard(logger);
    std::vector<u8> bytes(1000, 'z');
    // With halves of 32 bytes this is 31 full halves and 8 bytes over, so the write would hang if
    // a half without a file were never given back.
    EXPECT_EQ(logger.WriteBytes(bytes.data(), 1000), 1000u);  // many hand-overs, none written
    logger.Sync();
  }
  Manager().UnregisterLogger(&logger);
}

TEST(GenericLoggerWriter, DeviceAddedAfterAFailedOpenOpensTheFile) {
  TempDir dir;
  std::vector<u8> memory(64);
  GenericLogger logger(memory.data(), 64);
  logger.SetFileName("xlogs:late.log");  // no such alias yet
  {
    LoggerWriteGuard guard(logger);
    logger.WriteString("lost ");
    // Forces the attempt to open the file while the alias is unknown. The text of this hand-over
    // is dropped, as the final comparison with "kept" shows.
    logger.Sync();
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("late.log")));
  DeviceAlias alias;
  const std::string text = "xlogs:=" + dir.path.string() + "/";
  alias.Set(text.c_str());
  // The alias event opens the file at once, without a new write.
  EXPECT_TRUE(std::filesystem::exists(dir.File("late.log")));
  {
    LoggerWriteGuard guard(logger);
    logger.WriteString("kept");
  }
  Manager().UnregisterLogger(&logger);
  EXPECT_EQ(ReadAll(dir.File("late.log")), "kept");
  // The alias is a local object, so it is taken out of the manager before it goes out of scope.
  KEEL_GOBJ(DeviceManager)->UnregisterAlias(&alias);
}

TEST(GenericLoggerWriter, ManyThreadsShareOneLogger) {
  TempDir dir;
  const std::string file = dir.File("threads.log");
  std::vector<u8> memory(128);
  GenericLogger logger(memory.data(), 128);
  logger.SetFileName(file.c_str());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < 200; ++i) {
        // Taken for each piece, so the threads can interleave between pieces but not within one.
        LoggerWriteGuard guard(logger);
        const char c = static_cast<char>('a' + t);
        const char piece[8] = {c, c, c, c, c, c, c, '\n'};
        logger.WriteBytes(piece, 8);
      }
    });
  for (auto& th : threads) th.join();
  Manager().UnregisterLogger(&logger);
  const std::string content = ReadAll(file);
  // The loop below steps by 8, so the exact size of 6400 bytes is settled first. The order of the
  // pieces is left open; each must be unbroken.
  ASSERT_EQ(content.size(), 4u * 200u * 8u);
  for (size_t i = 0; i < content.size(); i += 8)
    EXPECT_EQ(content.substr(i, 8), std::string(7, content[i]) + "\n") << i;
}

}  // namespace
