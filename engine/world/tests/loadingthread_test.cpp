#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/preloader/preloader.h"
#include "engine/base/error/interface.h"
#include "engine/base/error/tests/nullerrorservice.h"
#include "engine/base/loa/notifyscope.h"
#include "engine/base/thread/thread.h"
#include "engine/world/loadingthread.h"
#include "engine/world/worldmanager.h"
#include "keel/thread/threadid.h"
#include "platform/win32/winbase.h"

namespace {

// What the test steps saw, written by the loading thread and read by the main thread.
struct StepLog {
  std::mutex lock;
  std::vector<std::string> events;
  std::atomic<bool> mainHolding{false};
  std::atomic<int> steps{0};
  std::atomic<bool> inScope{false};
  std::atomic<bool> mainTookIt{false};
  std::atomic<bool> useScope{false};
  std::atomic<int> secondCallbackResult{-1};
  std::atomic<bool> onLoadingThread{false};

  void Add(const std::string& event) {
    std::lock_guard<std::mutex> guard(lock);
    events.push_back(event);
  }
};
StepLog* g_StepLog = nullptr;

// Polls until the condition holds; false after ten seconds (a hang guard, not a timing check).
template <class F>
bool WaitFor(F condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void RecordingStep() {
  StepLog& log = *g_StepLog;
  log.onLoadingThread = Keel::CurrentThreadId() == LoadingThread::ThreadId();
  log.Add(log.mainHolding ? "step while main holds" : "step");
  log.secondCallbackResult = LoadingThread::EngineLockCallback(1);
  if (log.useScope) {
    loa::NotifyScope blockingInput;
    log.inScope = true;
    WaitFor([&] { return log.mainTookIt.load(); });
  }
  ++log.steps;
}

// True when another thread cannot take the mutex at once (someone else holds it).
bool HeldElsewhere(void* mutex) {
  bool held = false;
  std::thread probe([&] {
    const pwin32::DWORD r = pwin32::WaitForSingleObject(mutex, 0);
    held = r != pwin32::WAIT_OBJECT_0;
    if (!held) pwin32::ReleaseMutex(mutex);
  });
  probe.join();
  return held;
}

class LoadingThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_StepLog = &m_Log;
    loa::SetInterface(&m_Preloader);
    WorldManager::Get().loadStep = &RecordingStep;
  }
  void TearDown() override {
    LoadingThread::Stop();
    WorldManager& manager = WorldManager::Get();
    manager.loadStep = nullptr;
    loa::SetInterface(nullptr);
    g_StepLog = nullptr;
  }
  // The main thread's frame release point: the loading thread may run one step.
  void LetOneStepRun(int expected) {
    WorldManager& manager = WorldManager::Get();
    m_Log.mainHolding = false;
    manager.UnlockEngine();
    EXPECT_TRUE(WaitFor([&] { return m_Log.steps.load() >= expected; }));
    // Polled rather than waited for: a step that took the mutex twice would hang here.
    EXPECT_TRUE(WaitFor([&] { return manager.TryLockEngine(); }));
    m_Log.mainHolding = true;
  }
  void StartOrWake() {
    m_Log.mainHolding = false;
    LoadingThread::StartOrWake();
    m_Log.mainHolding = true;
  }

  StepLog m_Log;
  loa::Implementation m_Preloader;
};

TEST_F(LoadingThreadTest, LockCallbackOnTheMainThreadDoesNothing) {
  EXPECT_EQ(LoadingThread::EngineLockCallback(1), 0);
  EXPECT_FALSE(LoadingThread::LockFlag());
  StartOrWake();
  EXPECT_EQ(LoadingThread::EngineLockCallback(0), 0);
  EXPECT_EQ(LoadingThread::EngineLockCallback(1), 0);
  EXPECT_TRUE(HeldElsewhere(WorldManager::Get().engineMutex));  // still the main thread's
  LetOneStepRun(1);
}

TEST_F(LoadingThreadTest, StopBeforeAnyLoadDoesNothing) {
  WorldManager& manager = WorldManager::Get();
  EngineMutexRecord record{};
  record.mutex = pwin32::CreateMutexA(nullptr, pwin32::FALSE, nullptr);
  LoadingThread::Record() = &record;
  LoadingThread::Stop();
  EXPECT_EQ(manager.loadingThread, nullptr);
  EXPECT_EQ(manager.engineMutex, nullptr);
  EXPECT_NE(record.mutex, nullptr);
  LoadingThread::Record() = nullptr;
  pwin32::CloseHandle(record.mutex);
}

TEST_F(LoadingThreadTest, StepsRunOnlyWhileTheMainThreadReleasedTheEngineMutex) {
  WorldManager& manager = WorldManager::Get();
  EngineMutexRecord record{};
  record.mutex = pwin32::CreateMutexA(nullptr, pwin32::FALSE, nullptr);
  void* recordMutex = record.mutex;
  LoadingThread::Record() = &record;

  StartOrWake();
  ASSERT_NE(manager.loadingThread, nullptr);
  EXPECT_EQ(manager.engineMutex, recordMutex);  // the record's mutex, not a second one
  EXPECT_STREQ(manager.loadingThread->GetName(), "loading thread");
  EXPECT_EQ(manager.loadingThread->GetIdealProcessor(), LoadingThread::kIdealProcessor);
  EXPECT_EQ(manager.loadingThread->GetPriority(), thr::PriorityForKind(3));
  EXPECT_TRUE(HeldElsewhere(manager.engineMutex));  // the caller returns holding it
  LetOneStepRun(1);
  for (int k = 2; k <= 3; ++k) {
    StartOrWake();
    EXPECT_TRUE(HeldElsewhere(manager.engineMutex));
    LetOneStepRun(k);
  }
  EXPECT_TRUE(m_Log.onLoadingThread);
  // The second "on" inside a step changes nothing: the mutex was taken once, which the
  // main thread's polled TryLockEngine after each step shows.
  EXPECT_EQ(m_Log.secondCallbackResult, 0);
  EXPECT_EQ(m_Log.events, (std::vector<std::string>{"step", "step", "step"}));

  LoadingThread::Stop();
  EXPECT_EQ(manager.loadingThread, nullptr);
  EXPECT_EQ(manager.engineMutex, nullptr);
  EXPECT_EQ(manager.loaderMutex, nullptr);
  EXPECT_FALSE(manager.loadingSynchro.IsCreated());
  EXPECT_EQ(record.mutex, nullptr);
  EXPECT_EQ(LoadingThread::ThreadId(), LoadingThread::kNoThread);
  EXPECT_EQ(pwin32::CloseHandle(recordMutex), pwin32::FALSE);  // already closed
  LoadingThread::Record() = nullptr;
}

TEST_F(LoadingThreadTest, BlockingInputInsideAStepReleasesTheEngineMutex) {
  WorldManager& manager = WorldManager::Get();
  m_Log.useScope = true;
  StartOrWake();
  m_Log.mainHolding = false;
  manager.UnlockEngine();
  ASSERT_TRUE(WaitFor([&] { return m_Log.inScope.load(); }));
  // The step is still running, inside its input scope: the engine mutex is free.
  EXPECT_TRUE(WaitFor([&] { return manager.TryLockEngine(); }));
  EXPECT_EQ(m_Log.steps.load(), 0);
  manager.UnlockEngine();
  m_Log.mainTookIt = true;
  EXPECT_TRUE(WaitFor([&] { return m_Log.steps.load() == 1; }));
  EXPECT_TRUE(WaitFor([&] { return manager.TryLockEngine(); }));
  // The preloader's own callback is back in place after the step.
  EXPECT_EQ(m_Preloader.GetNotifyCallback(), nullptr);
}

// An error service that keeps its handlers per thread and raises as the real one does:
// the raising thread's handlers are called again and again until one answers kHandled
// (here: until the test lets the raise end).
class RaisingErrors : public error::NullErrorService {
 public:
  bool AddHandler(error::ErrorHandler* handler) override {
    std::lock_guard<std::mutex> guard(lock);
    handler->threadId = Keel::CurrentThreadId();
    handlers.push_back(handler);
    ++added;
    return true;
  }
  bool RemoveHandler(error::ErrorHandler* handler) override {
    std::lock_guard<std::mutex> guard(lock);
    for (size_t i = 0; i < handlers.size(); ++i) {
      if (handlers[i] != handler) continue;
      handlers.erase(handlers.begin() + static_cast<long>(i));
      ++removed;
      return true;
    }
    return false;
  }
  u32 Raise(u32 code, u32 argument) override {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!endRaise.load() && std::chrono::steady_clock::now() < end) {
      std::vector<error::ErrorHandler*> mine;
      {
        std::lock_guard<std::mutex> guard(lock);
        for (error::ErrorHandler* h : handlers)
          if (h->threadId == Keel::CurrentThreadId()) mine.push_back(h);
      }
      if (mine.empty()) return 0;
      for (error::ErrorHandler* h : mine) {
        ++calls;
        if (h->OnError(code, argument) == kHandled) return kHandled;
      }
    }
    return kHandled;
  }
  std::mutex lock;
  std::vector<error::ErrorHandler*> handlers;
  std::atomic<int> added{0};
  std::atomic<int> removed{0};
  std::atomic<int> calls{0};
  std::atomic<bool> endRaise{false};
  std::atomic<bool> raising{false};
};
RaisingErrors* g_Errors = nullptr;

void RaisingStep() {
  g_Errors->raising = true;
  g_Errors->Raise(0x77, 1);
  ++g_StepLog->steps;
}

TEST_F(LoadingThreadTest, AnErrorRaisedInAStepLetsTheMainThreadTakeTheEngineMutex) {
  RaisingErrors errors;
  g_Errors = &errors;
  error::Interface* previous = error::GetInterface();
  error::SetInterface(&errors);
  WorldManager& manager = WorldManager::Get();
  manager.loadStep = &RaisingStep;
  StartOrWake();
  manager.UnlockEngine();
  ASSERT_TRUE(WaitFor([&] { return errors.raising.load(); }));
  // The step's error handler yields the engine mutex each time the raise calls it: the
  // main thread gets it while the step is still raising.
  manager.LockEngine();
  EXPECT_EQ(0, m_Log.steps.load()) << "the step is still raising";
  EXPECT_EQ(1, errors.added.load());
  EXPECT_GE(errors.calls.load(), 1);
  errors.endRaise = true;
  manager.UnlockEngine();
  EXPECT_TRUE(WaitFor([&] { return m_Log.steps.load() == 1; }));
  EXPECT_TRUE(WaitFor([&] { return manager.TryLockEngine(); }));
  // The handler leaves the service with the step.
  EXPECT_EQ(1, errors.removed.load());
  EXPECT_TRUE(errors.handlers.empty());
  error::SetInterface(previous);
  g_Errors = nullptr;
}

}  // namespace
