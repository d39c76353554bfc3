/*
 * Tests threads, their registry and events against the real scheduler. Small Thread subclasses
 * record what happened in atomics, which the test reads after BlockUntilStopped or polls through
 * Eventually. AssertCapture collects assertion reports, so a test can demand either none or a
 * particular one. Short sleeps give a wrong wake-up time to show itself before a test checks that
 * nothing moved.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "../../core/tests/capture.h"
#include "keel/core/error.h"
#include "keel/core/initializer.h"
#include "keel/core/system.h"
#include "keel/thread/event.h"
#include "keel/thread/threadbase.h"
#include "keel/thread/threadid.h"
#include "keel/thread/threadregistry.h"

using namespace Keel;

namespace {

// Starts and shuts down the library around each test. The test body's locals are destroyed before
// TearDown, so its threads are closed while the library is still up.
struct Library : ::testing::Test {
  void SetUp() override { KeelStartUp(); }
  void TearDown() override { KeelShutdown(); }
};

// Waits (bounded) until the condition holds.
template <class F>
bool Eventually(F&& condition, int milliseconds = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  // The condition is tested before the deadline, so one that already holds succeeds whatever the
  // limit.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Counts as fast as it can until asked to quit.
class CounterThread : public Thread {
 public:
  std::atomic<u64> count{0};
  std::atomic<bool> quit{false};
  void Run() override {
    while (!quit.load(std::memory_order_relaxed)) count.fetch_add(1, std::memory_order_relaxed);
  }
  // Waits here rather than in the base class: Run uses count and quit, which are destroyed as soon
  // as this destructor ends.
  ~CounterThread() override {
    quit = true;
    BlockUntilStopped(KEEL_INFINITE);
  }
};

// Runs once and returns.
class OnceThread : public Thread {
 public:
  std::atomic<int> runs{0};
  std::atomic<ThreadBase*> seenObject{nullptr};
  std::atomic<u32> seenError{0};
  void Run() override {
    // The thread registers before Run is called, so the lookup should find this very object.
    seenObject = KEEL_GOBJ(ThreadRegistry)->GetCurrentThreadObject();
    SetLastError(ERR_TIME_OUT);
    seenError = GetLastError();
    runs.fetch_add(1);
  }
};

// Meant for use after Pause, which returns once the thread is parked; a counter still running
// would move on within the 20 ms.
bool Stands(CounterThread& t) {
  const u64 before = t.count.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return t.count.load() == before;
}

TEST_F(Library, PauseAndResumeCount) {
  KeelTest::AssertCapture capture;
  CounterThread t;
  ASSERT_TRUE(t.Start());
  ASSERT_TRUE(t.WaitUntilStarted(5000));
  // A count above 1000 proves that the body is in its loop, so the pauses below stop it there and
  // not at the start gate.
  ASSERT_TRUE(Eventually([&] { return t.count.load() > 1000; }));
  EXPECT_FALSE(t.Resume(false));  // running: nothing to resume
  EXPECT_FALSE(t.Start());        // already running

  // The suspend count goes 0, 1, 2, and only the first step sends the signal. The first
  // Resume(false) takes it to 1 and returns false; the second takes it to 0, wakes the thread and
  // returns true.
  t.Pause();
  t.Pause();
  EXPECT_EQ(t.GetState(), ThreadBase::STATE_PAUSED);
  EXPECT_TRUE(Stands(t));
  EXPECT_FALSE(t.Resume(false));  // one of two pauses undone: still suspended
  EXPECT_EQ(t.GetState(), ThreadBase::STATE_PAUSED);
  EXPECT_TRUE(Stands(t));
  EXPECT_TRUE(t.Resume(false));
  EXPECT_EQ(t.GetState(), ThreadBase::STATE_RUNNING);
  const u64 resumedAt = t.count.load();
  EXPECT_TRUE(Eventually([&] { return t.count.load() > resumedAt + 1000; }));

  t.Pause();
  t.Pause();
  t.Pause();
  EXPECT_TRUE(Stands(t));
  // Counts down from 3 to 0 in one call, where Resume(false) would need three.
  EXPECT_TRUE(t.Resume(true));  // every pause undone at once
  const u64 again = t.count.load();
  EXPECT_TRUE(Eventually([&] { return t.count.load() > again + 1000; }));

  t.quit = true;
  EXPECT_TRUE(t.BlockUntilStopped(5000));
  EXPECT_EQ(t.GetState(), ThreadBase::STATE_STOPPED);
  EXPECT_FALSE(t.Resume(true));  // stopped
  EXPECT_TRUE(capture.reports().empty());
}

TEST_F(Library, RestartAfterTheBodyReturned) {
  KeelTest::AssertCapture capture;
  OnceThread t;
  ASSERT_TRUE(t.Start());
  ASSERT_TRUE(t.BlockUntilStopped(5000));
  EXPECT_EQ(t.seenObject.load(), &t);
  EXPECT_EQ(t.seenError.load(), u32(ERR_TIME_OUT));
  EXPECT_TRUE(t.StopEvent.Wait(0));
  // Unregistering comes before the exit event that BlockUntilStopped waits for, so the storage is
  // already unlinked here.
  EXPECT_FALSE(t.GetStorage()->IsLinked());
  ASSERT_TRUE(Eventually([&] { return t.IsStopped(); }));
  // Start accepts only a stopped thread. It first joins the old one and destroys its record,
  // because the new record is built in the same storage.
  ASSERT_TRUE(t.Start());
  ASSERT_TRUE(t.BlockUntilStopped(5000));
  EXPECT_EQ(t.runs.load(), 2);
  EXPECT_NE(t.GetThreadId(), 0u);
  EXPECT_EQ(GetLastError(), 0u);  // the thread's error number was its own
  EXPECT_TRUE(capture.reports().empty());
}

TEST_F(Library, NamesAreKeptWholeUpTo63Characters) {
  OnceThread t;
  const std::string longName(80, 'n');
  t.SetName((std::string("Worker_") + longName).c_str());
  // The full name has 7 + 80 = 87 characters, of which 63 are kept.
  EXPECT_EQ(std::strlen(t.GetName()), 63u);
  EXPECT_EQ(std::string(t.GetName()).substr(0, 8), "Worker_n");

  CounterThread c;
  c.SetName("KeelTestCounterThreadWithALongName");
  ASSERT_TRUE(c.Start());
  char platformName[32] = {};
  // No wait is needed, since Start applies the name itself before returning. The check relies on
  // ThreadNamingMode being 2; otherwise ApplyName does nothing.
  ASSERT_TRUE(c.GetPlatformName(platformName, sizeof(platformName)));
  // The first 15 characters, all that the system keeps.
  EXPECT_STREQ(platformName, "KeelTestCounter");
  EXPECT_STREQ(c.GetName(), "KeelTestCounterThreadWithALongName");
  // The new thread also applies its name on its own; the name lock keeps that from putting the old
  // name back over this one.
  c.SetName("Renamed");  // applied at once to a live thread
  ASSERT_TRUE(c.GetPlatformName(platformName, sizeof(platformName)));
  EXPECT_STREQ(platformName, "Renamed");
}

class SelfPauser : public Thread {
 public:
  void Run() override { Pause(); }
};

TEST_F(Library, AThreadCannotPauseItself) {
  KeelTest::AssertCapture capture;
  SelfPauser t;
  ASSERT_TRUE(t.Start());
  // Pause reports and returns, so the body ends; a thread that really parked itself would run into
  // this time limit.
  ASSERT_TRUE(t.BlockUntilStopped(5000));
  ASSERT_EQ(capture.reports().size(), 1u);
  EXPECT_EQ(capture.reports()[0].message, "A thread cannot pause itself");
}

TEST_F(Library, SettingsBeforeAndAfterStart) {
  KeelTest::AssertCapture capture;
  CounterThread t;
  EXPECT_FALSE(t.ApplyAffinity());  // never set
  const u32 all = t.GetProcessorMask();
  EXPECT_NE(all, 0u);
  if (all != 0xFFFFFFFFu) {
    // With a processor mask of 0xFF, ~all is 0xFFFFFF00. When all 32 bits are in use no such mask
    // exists, hence the test above.
    t.SetAffinity(~all);  // names no processor of this machine: ignored
    EXPECT_EQ(t.GetAffinity(), ThreadBase::kNoAffinity);
  }
  t.SetAffinity(1);
  EXPECT_EQ(t.GetAffinity(), 1u);
  EXPECT_TRUE(t.ApplyAffinity());  // no thread yet
  t.SetPriority(-2);
  t.SetPriorityBoost(false);
  // Below the 256 KB floor, so Start asks for 256 KB instead.
  t.SetStackSize(128 * 1024);
  ASSERT_TRUE(t.Start());
  EXPECT_EQ(t.GetPriority(), -2);
  // Priority 2 maps to niceness -10, and ApplyPriority passes on only values of 0 or more.
  t.SetPriority(2);  // raising is kept, not applied
  EXPECT_EQ(t.GetPriority(), 2);
  EXPECT_TRUE(t.ApplyAffinity());
  EXPECT_TRUE(capture.reports().empty());
}

TEST_F(Library, RegistryTracksLibraryThreads) {
  KeelTest::AssertCapture capture;
  // Static so that the sink can reach them without a capture; they outlive the test and are
  // therefore set to zero on each run.
  static std::atomic<int> registered, unregistered;
  registered = unregistered = 0;
  // Only this test's thread counts: the library's own threads may start at any time.
  CounterThread t;
  auto sink = [](u32 event, uptr thread, uptr watched) -> s32 {
    if (thread == watched) ++(event == ThreadRegistry::EVENT_THREAD_REGISTERED ? registered : unregistered);
    return 0;
  };
  ThreadRegistry* registry = KEEL_GOBJ(ThreadRegistry);
  // Added before Start, or the registration could pass unseen. The address of t comes back to the
  // sink as watched.
  registry->GetNotifier().AddSink(ThreadRegistry::EVENT_THREAD_REGISTERED, sink, reinterpret_cast<uptr>(&t));
  registry->GetNotifier().AddSink(ThreadRegistry::EVENT_THREAD_UNREGISTERED, sink, reinterpret_cast<uptr>(&t));
  ASSERT_TRUE(t.Start());
  // The started event is set after registration, so the id must be in the list read below.
  ASSERT_TRUE(t.WaitUntilStarted(5000));
  std::vector<u32> ids;
  registry->ForEachThread([](u32 id, void* ctx) { static_cast<std::vector<u32>*>(ctx)->push_back(id); }, &ids);
  EXPECT_NE(std::find(ids.begin(), ids.end(), t.GetThreadId()), ids.end());
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(registry->GetCurrentThreadObject(), nullptr);  // the test thread never registered
  t.quit = true;
  ASSERT_TRUE(t.BlockUntilStopped(5000));
  EXPECT_EQ(registered.load(), 1);
  EXPECT_EQ(unregistered.load(), 1);
  EXPECT_TRUE(capture.reports().empty());
}

TEST_F(Library, LeechThreadAdoptsARunningThread) {
  KeelTest::AssertCapture capture;
  // Runs on a thread of its own because LeechThread can pin its caller to the first processor,
  // which would otherwise stay in force for the test thread.
  std::thread outside([] {
    const u32 self = CurrentThreadId();
    {
      LeechThread leech;
      EXPECT_EQ(leech.GetThreadId(), self);
      EXPECT_EQ(leech.GetState(), ThreadBase::STATE_RUNNING);
      EXPECT_STREQ(leech.GetName(), "Keel::LeechThread");
      EXPECT_EQ(leech.GetAffinity(), 1u);
      EXPECT_EQ(KEEL_GOBJ(ThreadRegistry)->GetCurrentThreadObject(), &leech);
    }
    EXPECT_EQ(KEEL_GOBJ(ThreadRegistry)->GetCurrentThreadObject(), nullptr);
  });
  outside.join();
  EXPECT_TRUE(capture.reports().empty());
}

class PlainThread : public Thread {
 public:
  std::atomic<int> runs{0};
  void Run() override { ++runs; }
};

class CountingSink : public EventSinkObject {
 public:
  s32 OnEvent(u32, uptr) override { return 0; }
};

TEST_F(Library, SinksChangeWhileThreadsStart) {
  KeelTest::AssertCapture capture;
  ThreadRegistry* registry = KEEL_GOBJ(ThreadRegistry);
  std::atomic<bool> done{false};
  // Adding many sinks grows (reallocates) the array that each start walks.
  std::thread changer([&] {
    // Declared outside the loop, so the sinks outlive every round in which the registry holds
    // pointers to them.
    CountingSink sinks[40];
    while (!done.load()) {
      for (CountingSink& s : sinks) registry->GetNotifier().AddSinkObject(ThreadRegistry::EVENT_THREAD_REGISTERED, &s);
      for (CountingSink& s : sinks) registry->GetNotifier().RemoveSinkObject(ThreadRegistry::EVENT_THREAD_REGISTERED, &s);
    }
  });
  for (int i = 0; i < 100; ++i) {
    PlainThread t;
    ASSERT_TRUE(t.Start());
    ASSERT_TRUE(t.BlockUntilStopped(5000));
  }
  // The flag is read only between rounds, so the last round still removes all it added and the
  // count ends at 0.
  done = true;
  changer.join();
  EXPECT_EQ(registry->GetNotifier().GetSinkCount(ThreadRegistry::EVENT_THREAD_REGISTERED), 0u);
  EXPECT_TRUE(capture.reports().empty());
}

TEST(Thread, RunsUnregisteredWithoutTheLibrary) {
  KeelTest::AssertCapture capture;
  // Before any start-up, whatever other tests of this process did before.
  struct NoRegistry {
    // Restored by the destructor even when an ASSERT leaves the test early. Declared before the
    // thread, it is destroyed after it, so the thread's whole life passes without a registry.
    ThreadRegistry* saved = ThreadRegistry::s_Instance;
    NoRegistry() { ThreadRegistry::s_Instance = nullptr; }
    ~NoRegistry() { ThreadRegistry::s_Instance = saved; }
  } noRegistry;
  PlainThread t;
  ASSERT_TRUE(t.Start());
  ASSERT_TRUE(t.BlockUntilStopped(5000));
  EXPECT_EQ(t.runs.load(), 1);
  ASSERT_GE(capture.reports().size(), 1u);
  EXPECT_EQ(capture.reports()[0].message, "Keel called before it is initialized");
}

class WaitingThread : public Thread {
 public:
  Event go{false, false};
  std::atomic<bool> woke{false};
  void Run() override {
    go.Wait();
    woke = true;
  }
};

TEST_F(Library, PausingAThreadThatWaitsKeepsItsWait) {
#if defined(QEX_TSAN)
  // ThreadSanitizer delivers the pause signal inside its wait interceptor, before the
  // event's lock is let go: the paused thread keeps that lock and Set waits for it.
  GTEST_SKIP() << "pausing a thread that waits on an event cannot be run under ThreadSanitizer";
#endif
  KeelTest::AssertCapture capture;
  WaitingThread t;
  t.SetWaitOnDestroy(true);
  ASSERT_TRUE(t.Start());
  ASSERT_TRUE(t.WaitUntilStarted(5000));
  t.Pause();
  // The event is manual, so a Set made during the pause stays up until the resumed thread looks at
  // it.
  t.go.Set();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(t.woke.load());
  EXPECT_TRUE(t.Resume(false));
  EXPECT_TRUE(t.BlockUntilStopped(5000));
  EXPECT_TRUE(t.woke.load());
  EXPECT_TRUE(capture.reports().empty());
}

TEST(Event, TimeLimitedWaits) {
  // The arguments are the initial signal and auto-reset, in that order.
  Event manual(true, false), automatic(true, true), off(false, false);
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.TryWait());  // a manual event stays signalled
  EXPECT_TRUE(automatic.Wait(0));
  EXPECT_FALSE(automatic.TryWait());  // an auto event resets on release
  EXPECT_FALSE(off.Wait(0));
  EXPECT_FALSE(off.Wait(10));
  manual.Reset();
  EXPECT_FALSE(manual.Wait(1));
  manual.Pulse();  // nobody waits: stays unsignalled
  EXPECT_FALSE(manual.TryWait());
  off.Set();
  off.Wait();
  EXPECT_TRUE(off.TryWait());
}

TEST(Event, ReleasesWaitersAcrossThreads) {
  Event manual(false, false), automatic(false, true);
  std::atomic<int> released{0};
  std::thread a([&] { released += manual.Wait(5000); });
  std::thread b([&] { released += manual.Wait(5000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A manual event stays set, so both threads get through even if one starts waiting only after
  // this.
  manual.Set();
  a.join();
  b.join();
  EXPECT_EQ(released.load(), 2);

  // An auto-reset event releases one waiter per Set.
  released = 0;
  std::thread c([&] { released += automatic.Wait(KEEL_INFINITE); });
  std::thread d([&] { released += automatic.Wait(KEEL_INFINITE); });
  automatic.Set();
  ASSERT_TRUE(Eventually([&] { return released.load() == 1; }));
  // Time for the second waiter to slip through if one Set released both.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(released.load(), 1);
  automatic.Set();
  c.join();
  d.join();
  EXPECT_EQ(released.load(), 2);
}

TEST(Event, PulseReleasesOnlyCurrentWaiters) {
  Event manual(false, false), automatic(false, true);
  std::atomic<int> waiting{0}, released{0};
  std::thread a([&] {
    ++waiting;
    released += manual.Wait(5000);
  });
  std::thread b([&] {
    ++waiting;
    released += manual.Wait(5000);
  });
  // The counter only says a thread is about to wait: give both time to block.
  ASSERT_TRUE(Eventually([&] { return waiting.load() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Unlike Set, this leaves nothing behind: a thread not yet blocked would time out and add 0 to
  // released.
  manual.Pulse();
  a.join();
  b.join();
  EXPECT_EQ(released.load(), 2);
  EXPECT_FALSE(manual.TryWait());

  waiting = 0;
  released = 0;
  std::thread c([&] {
    ++waiting;
    released += automatic.Wait(KEEL_INFINITE);
  });
  std::thread d([&] {
    ++waiting;
    released += automatic.Wait(KEEL_INFINITE);
  });
  ASSERT_TRUE(Eventually([&] { return waiting.load() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  automatic.Pulse();
  ASSERT_TRUE(Eventually([&] { return released.load() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(released.load(), 1);  // an auto-reset pulse releases one waiter
  EXPECT_FALSE(automatic.TryWait());
  // Frees the waiter the pulse left behind, which waits without limit and would block the joins.
  automatic.Set();
  c.join();
  d.join();
  EXPECT_EQ(released.load(), 2);
}

}  // namespace
