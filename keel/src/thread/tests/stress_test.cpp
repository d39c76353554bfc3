// Events and threads under load: ping-pong over auto-reset events, a manual
// event as a gate, pauses and resumes from another thread, per-thread error
// numbers. Also meant for valgrind's race detectors (scripts run it there).
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "../../core/tests/capture.h"
#include "keel/core/error.h"
#include "keel/core/initializer.h"
#include "keel/thread/event.h"
#include "keel/thread/threadbase.h"

using namespace Keel;

namespace {

constexpr int kRounds = 300;

class Player : public Thread {
 public:
  Player(Event& mine, Event& theirs, Event& gate, u32 error) : m_Mine(mine), m_Theirs(theirs), m_Gate(gate), m_Error(error) {}
  void Run() override {
    m_Gate.Wait();
    for (int i = 0; i < kRounds; ++i) {
      m_Mine.Wait();
      SetLastError(m_Error);
      if (GetLastError() != m_Error) ++mismatches;
      ++hits;
      m_Theirs.Set();
    }
  }
  std::atomic<int> hits{0};
  std::atomic<int> mismatches{0};

 private:
  Event& m_Mine;
  Event& m_Theirs;
  Event& m_Gate;
  u32 m_Error;
};

TEST(ThreadStress, PingPongWithPausesAndResumes) {
#if defined(QEX_TSAN)
  // ThreadSanitizer delivers the pause signal inside its wait interceptor, before the
  // event's lock is let go: the paused thread keeps that lock and Set waits for it.
  GTEST_SKIP() << "pausing a thread that waits on an event cannot be run under ThreadSanitizer";
#endif
  KeelTest::AssertCapture capture;
  KeelStartUp();
  {
    Event ping(true, true), pong(false, true), gate(false, false);
    Player a(ping, pong, gate, ERR_NOT_FOUND), b(pong, ping, gate, ERR_TIME_OUT);
    a.SetName("StressPing");
    b.SetName("StressPong");
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    gate.Set();
    // Pause and resume both while they play; counts stay balanced.
    for (int i = 0; i < 50 && !(a.BlockUntilStopped(0) && b.BlockUntilStopped(0)); ++i) {
      a.Pause();
      b.Pause();
      b.Resume(true);
      a.Resume(true);
    }
    ASSERT_TRUE(a.BlockUntilStopped(20000));
    ASSERT_TRUE(b.BlockUntilStopped(20000));
    EXPECT_EQ(a.hits.load(), kRounds);
    EXPECT_EQ(b.hits.load(), kRounds);
    EXPECT_EQ(a.mismatches.load() + b.mismatches.load(), 0);
  }
  KeelShutdown();
  EXPECT_TRUE(capture.reports().empty());
}

}  // namespace
