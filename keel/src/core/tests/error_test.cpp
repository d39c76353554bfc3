/*
 * Checks how the last error number is stored, turned into text and shared between threads. While
 * the library runs each thread has its own number; with no Error instance one number serves the
 * whole process and its use is reported. Tests pair KeelStartUp with KeelShutdown and set the
 * number back to 0, so that nothing carries over.
 */
#include <gtest/gtest.h>

#include <thread>

#include "capture.h"
#include "keel/core/error.h"
#include "keel/core/initializer.h"

using namespace Keel;

namespace {

TEST(ErrorNumbers, StoredCutAndNamed) {
  KeelTest::AssertCapture capture;
  KeelStartUp();
  // Numbers past the end of the list are cut to 32, whose text is "Unknown".
  SetLastError(40);
  EXPECT_EQ(GetLastError(), 32u);
  EXPECT_STREQ(GetErrorText(ERR_CURRENT), "Unknown");
  SetLastError(ERR_END_OF_FILE);
  EXPECT_STREQ(GetErrorText(33), "EndOfFile");
  EXPECT_STREQ(GetErrorText(31), "EndOfFile");
  EXPECT_STREQ(GetErrorText(0), "Ok");
  EXPECT_STREQ(GetErrorText(17), "DeviceNotReady");
  EXPECT_STREQ(GetErrorText(1000), "Unknown");
  SetLastError(0);
  KeelShutdown();
  EXPECT_TRUE(capture.reports().empty());
}

TEST(ErrorNumbers, PerThreadWhileTheRegistryRuns) {
  KeelTest::AssertCapture capture;
  KeelStartUp();
  SetLastError(ERR_NOT_FOUND);
  // 99 is a value the thread has to overwrite, so a 0 afterwards proves that a new thread starts
  // without an error.
  u32 seenInThread = 99, afterSet = 0;
  std::thread other([&] {
    seenInThread = GetLastError();
    SetLastError(ERR_TIME_OUT);
    afterSet = GetLastError();
  });
  other.join();
  EXPECT_EQ(seenInThread, 0u);
  EXPECT_EQ(afterSet, u32(ERR_TIME_OUT));
  // The other thread stored ERR_TIME_OUT in the meantime, and this thread's number must not have
  // moved.
  EXPECT_EQ(GetLastError(), u32(ERR_NOT_FOUND));
  SetLastError(0);
  KeelShutdown();
  EXPECT_EQ(GetErrorAccessor(), &ProcessErrorAccessor);
  EXPECT_TRUE(capture.reports().empty());
}

TEST(ErrorNumbers, ProcessWideBeforeStartUpAndReported) {
  KeelTest::AssertCapture capture;
  Error* saved = Error::s_Instance;
  // A null instance stands for the state before start-up, even if an earlier test has already
  // started and stopped the library. The saved pointer goes back at the end.
  Error::s_Instance = nullptr;
  SetLastError(ERR_CONFLICT);
  u32 seenInThread = 0;
  std::thread other([&] { seenInThread = GetLastError(); });
  other.join();
  EXPECT_EQ(seenInThread, u32(ERR_CONFLICT));
  ASSERT_GE(capture.reports().size(), 1u);
  EXPECT_EQ(capture.reports()[0].message, "Keel called before it is initialized");
  SetLastError(0);
  Error::s_Instance = saved;
}

}  // namespace
