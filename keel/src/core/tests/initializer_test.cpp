/*
 * Checks the counted start and stop of the library, the events it sends, and the reports for use
 * at the wrong time. Start-up and shutdown calls must balance, because the state is process-wide
 * and the first test insists on a stopped library. The Error instance pointer carries that state:
 * null before the first start, a live object while running, and a retired mark after the last
 * shutdown.
 */
#include <gtest/gtest.h>

#include "capture.h"
#include "keel/core/config.h"
#include "keel/core/error.h"
#include "keel/core/initializer.h"

using namespace Keel;

namespace {

s32 g_Events[2];
// The event number is used directly as an index, so the two lifecycle events must be 0 and 1.
s32 CountLifecycle(u32 event, uptr, uptr) {
  ++g_Events[event];
  return 0;
}

TEST(Initializer, CountedStartAndStop) {
  KeelTest::AssertCapture capture;
  ASSERT_FALSE(IsStarted());
  EXPECT_EQ(GetStartedStamp(), 0u);
  g_Events[0] = g_Events[1] = 0;
  GetLifecycleNotifier().AddSink(LIFECYCLE_STARTED, &CountLifecycle);
  GetLifecycleNotifier().AddSink(LIFECYCLE_SHUTTING_DOWN, &CountLifecycle);

  KeelStartUp();
  // A second start only raises the count, so the started event is still sent once.
  KeelStartUp();
  EXPECT_TRUE(IsStarted());
  EXPECT_EQ(GetStartedStamp(), 0x32B9u);
  // One start is still open, so the library stays up and the shutdown event is not sent until the
  // next call.
  KeelShutdown();
  EXPECT_TRUE(IsStarted());
  EXPECT_EQ(Error::s_Instance, KEEL_GOBJ(Error));
  EXPECT_TRUE(KEEL_IS_LIVE(Error));
  EXPECT_EQ(g_Events[0], 1);
  EXPECT_EQ(g_Events[1], 0);
  KeelShutdown();
  EXPECT_FALSE(IsStarted());
  EXPECT_EQ(GetStartedStamp(), 0u);
  EXPECT_EQ(GetMemoryAtStartUp(), 0u);
  EXPECT_EQ(g_Events[1], 1);
  // The notifier outlives this test; sinks left in it would go on counting the starts and stops of
  // later tests.
  GetLifecycleNotifier().RemoveSink(LIFECYCLE_STARTED, &CountLifecycle);
  GetLifecycleNotifier().RemoveSink(LIFECYCLE_SHUTTING_DOWN, &CountLifecycle);
  EXPECT_TRUE(capture.reports().empty());
}

TEST(Initializer, AccessorReportsBeforeAndAfter) {
  KeelTest::AssertCapture capture;
  Error* saved = Error::s_Instance;
  // Null brings back the state before the first start, whatever ran earlier in this process.
  Error::s_Instance = nullptr;
  EXPECT_EQ(KEEL_GOBJ(Error), nullptr);
  ASSERT_EQ(capture.reports().size(), 1u);
  EXPECT_EQ(capture.reports()[0].condition, "pRef != 0");
  EXPECT_EQ(capture.reports()[0].message, "Keel called before it is initialized");
  EXPECT_EQ(capture.reports()[0].file, "inc\\keel/core/error");

  KeelStartUp();
  KeelShutdown();
  // The accessor reports the misuse but still returns the stored pointer, here the retired mark of
  // all ones and above null. That difference selects the message.
  EXPECT_EQ(KEEL_GOBJ(Error), RetiredPointer<Error>());
  ASSERT_EQ(capture.reports().size(), 2u);
  EXPECT_EQ(capture.reports()[1].condition, "pRef != (Error*)-1");
  EXPECT_EQ(capture.reports()[1].message, "Keel called after it was shutdown");
  Error::s_Instance = saved;
}

TEST(Initializer, ConfigurationChangeAfterStartIsReportedAndWritten) {
  KeelTest::AssertCapture capture;
  SetConfig(&ConfigBlock::ThreadNamingMode, 1u);
  EXPECT_TRUE(capture.reports().empty());
  KeelStartUp();
  // The change is reported and written all the same, as the check of the value below shows.
  SetConfig(&ConfigBlock::ThreadNamingMode, 0u);
  ASSERT_EQ(capture.reports().size(), 1u);
  EXPECT_EQ(capture.reports()[0].message, "Keel: Configuration modified after Keel is started");
  EXPECT_EQ(capture.reports()[0].condition, "");
  EXPECT_EQ(capture.reports()[0].file, "src\\core\\initializer");
  EXPECT_EQ(Config().ThreadNamingMode, 0u);
  KeelShutdown();
  // Once the library is stopped, changes are allowed again, so the number of reports stays at 1.
  SetConfig(&ConfigBlock::ThreadNamingMode, 2u);
  EXPECT_EQ(capture.reports().size(), 1u);
  ResetConfig();
}

}  // namespace
