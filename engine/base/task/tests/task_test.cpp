#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/task/requestdispatcher.h"
#include "engine/base/task/scheduler.h"

namespace {

std::mutex g_LogMutex;
std::vector<std::string> g_Log;
void Log(const std::string& s) {
  std::lock_guard<std::mutex> lock(g_LogMutex);
  g_Log.push_back(s);
}

class LoggingTask : public task::Task {
 public:
  LoggingTask(const char* tag, thr::Event* hold = nullptr) : Task("test::LoggingTask"), m_Tag(tag), m_Hold(hold) {}
  void Execute() override {
    Log(std::string("begin ") + m_Tag);
    if (m_Hold) m_Hold->Wait(0xFFFFFFFFu);
    Log(std::string("end ") + m_Tag);
  }
  void Cancel() override { Log(std::string("cancel ") + m_Tag); }

 private:
  const char* m_Tag;
  thr::Event* m_Hold;
};

bool WaitState(task::Task& t, u32 state) {
  for (int i = 0; i < 5000 && t.GetState() != state; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return t.GetState() == state;
}

TEST(TaskScheduler, RunsTasksInOrderOneAtATime) {
  g_Log.clear();
  task::Scheduler scheduler;
  EXPECT_TRUE(scheduler.IsStopped());
  ASSERT_TRUE(scheduler.Start());
  EXPECT_FALSE(scheduler.Start());  // a thread already exists
  LoggingTask a("A"), b("B");
  EXPECT_STREQ(a.GetName(), "test::LoggingTask");
  scheduler.Post(&a);
  scheduler.Post(&b);
  ASSERT_TRUE(WaitState(b, task::Task::STATE_DONE));
  EXPECT_EQ(a.GetState(), u32(task::Task::STATE_DONE));
  EXPECT_TRUE(scheduler.Shutdown());
  EXPECT_TRUE(scheduler.IsStopped());
  const std::vector<std::string> expected = {"begin A", "end A", "begin B", "end B"};
  EXPECT_EQ(g_Log, expected);
}

TEST(TaskScheduler, StopCancelsQueuedTasksAndRunsOnlyThoseKept) {
  g_Log.clear();
  task::Scheduler scheduler;
  ASSERT_TRUE(scheduler.Start());
  thr::Event hold;
  hold.Create("hold", true);
  LoggingTask blocker("blocker", &hold), x("X"), kept("K"), y("Y");
  kept.SetKeepAtShutdown(true);
  scheduler.Post(&blocker);
  ASSERT_TRUE(WaitState(blocker, task::Task::STATE_RUNNING));
  scheduler.Post(&x);
  scheduler.Post(&kept);
  scheduler.Post(&y);
  std::thread stopper([&] { EXPECT_TRUE(scheduler.Shutdown()); });
  while (!scheduler.IsStopRequested()) std::this_thread::yield();
  hold.Set();
  stopper.join();
  const std::vector<std::string> expected = {"begin blocker", "cancel blocker", "cancel X", "cancel K", "cancel Y",
                                             "end blocker", "begin K", "end K"};
  EXPECT_EQ(g_Log, expected);
  EXPECT_EQ(x.GetState(), u32(task::Task::STATE_QUEUED));
  EXPECT_EQ(y.GetState(), u32(task::Task::STATE_QUEUED));
  EXPECT_EQ(kept.GetState(), u32(task::Task::STATE_DONE));
}

TEST(TaskScheduler, RemoveTaskTakesOnlyQueuedTasks) {
  g_Log.clear();
  task::Scheduler scheduler;
  ASSERT_TRUE(scheduler.Start());
  thr::Event hold;
  hold.Create("hold", true);
  LoggingTask blocker("blocker", &hold), x("X"), y("Y"), never("never");
  scheduler.Post(&blocker);
  ASSERT_TRUE(WaitState(blocker, task::Task::STATE_RUNNING));
  scheduler.Post(&x);
  scheduler.Post(&y);
  EXPECT_FALSE(scheduler.RemoveTask(&blocker));  // running
  EXPECT_FALSE(scheduler.RemoveTask(&never));    // never posted
  EXPECT_TRUE(scheduler.RemoveTask(&x));
  EXPECT_FALSE(scheduler.RemoveTask(&x));
  hold.Set();
  scheduler.RunOnce();
  ASSERT_TRUE(WaitState(y, task::Task::STATE_DONE));
  EXPECT_TRUE(scheduler.Shutdown());
  const std::vector<std::string> expected = {"begin blocker", "end blocker", "begin Y", "end Y"};
  EXPECT_EQ(g_Log, expected);
  EXPECT_EQ(x.GetState(), u32(task::Task::STATE_QUEUED));
}

TEST(TaskScheduler, WithdrawingWaitsForARunningTaskAndSubmitRunsInlineWithoutAScheduler) {
  g_Log.clear();
  task::Scheduler scheduler;
  task::SetScheduler(&scheduler);
  ASSERT_TRUE(scheduler.Start());
  thr::Event hold;
  hold.Create("hold", true);
  LoggingTask blocker("blocker", &hold), queued("queued"), never("never");
  task::Submit(&blocker);
  ASSERT_TRUE(WaitState(blocker, task::Task::STATE_RUNNING));
  task::Submit(&queued);
  EXPECT_FALSE(task::TryWithdraw(&blocker));
  EXPECT_TRUE(task::TryWithdraw(&queued));
  EXPECT_TRUE(task::TryWithdraw(&never));
  hold.Set();
  ASSERT_TRUE(WaitState(blocker, task::Task::STATE_DONE));
  EXPECT_TRUE(task::TryWithdraw(&blocker));
  EXPECT_TRUE(scheduler.Shutdown());
  task::SetScheduler(nullptr);

  LoggingTask inline_("inline");
  task::Submit(&inline_);
  EXPECT_EQ(inline_.GetState(), u32(task::Task::STATE_DONE));
  const std::vector<std::string> expected = {"begin blocker", "end blocker", "begin inline", "end inline"};
  EXPECT_EQ(g_Log, expected);
}

// --- request dispatcher ---

class TestChannel : public RequestChannel {
 public:
  int capacity = 100;
  std::vector<u32> victimCalls;  // failure count / 4 of each call
  std::vector<AsyncRequest*> victims;
  int released = 0;
  void* Acquire(u32, f32) override { return capacity > 0 ? (--capacity, this) : nullptr; }
  void Release(void*) override {
    ++released;
    ++capacity;
  }
  void FindVictims(u32, f32, u32 count, RequestDispatcher* dispatcher) override {
    victimCalls.push_back(count);
    for (AsyncRequest* v : victims) dispatcher->AddVictim(v);
  }
};

class TestProvider : public RequestProvider {
 public:
  std::vector<RequestDescriptor> started;
  int releasedData = 0;
  bool withdrawOk = true;
  bool Start(const RequestDescriptor& d, const void*) override {
    started.push_back(d);
    return true;
  }
  void ReleaseData(const void*) override { ++releasedData; }
  bool Withdraw(const void*) override { return withdrawOk; }
};

class TestResolver : public ProviderResolver {
 public:
  TestProvider provider;
  bool Resolve(u32 key, RequestProvider** p, void** info) override {
    if (key != 1) return false;
    *p = &provider;
    *info = this;
    return true;
  }
};

class TestRequest : public AsyncRequest {
 public:
  TestRequest(TestChannel* channel, f32 p, const char* tag) : m_Channel(channel), m_Tag(tag) {
    priority = p;
    providerKey = 1;
  }
  RequestChannel* GetChannel() override { return m_Channel; }
  u32 GetChannelKey() override { return 7; }
  void GetData(const void** data, u32* size) override {
    *data = m_Tag;
    *size = 4;
  }
  void OnComplete() override { ++completed; }
  void OnCancel() override { ++cancelled; }
  u32 GetDependencyCount() override { return dependency ? 1 : 0; }
  AsyncRequest* GetDependency(u32) override { return dependency; }
  AsyncRequest* dependency = nullptr;
  int completed = 0, cancelled = 0;

 private:
  TestChannel* m_Channel;
  const char* m_Tag;
};

TEST(RequestDispatcher, ChildPrioritySortsAndIssueOrder) {
  TestResolver resolver;
  TestChannel channel;
  RequestDispatcher dispatcher(&resolver);
  TestRequest parent(&channel, 1.0f, "par"), child(&channel, 5.0f, "chi"), other(&channel, 3.0f, "oth");
  parent.children.Append(&child);
  EXPECT_EQ(RequestDispatcher::EffectivePriority(&parent), 5.0f);
  dispatcher.Add(&other);
  dispatcher.Add(&parent);
  channel.capacity = 1;
  dispatcher.Update();
  ASSERT_EQ(resolver.provider.started.size(), 1u);
  EXPECT_EQ(parent.state, u32(AsyncRequest::STATE_IN_FLIGHT));
  EXPECT_EQ(other.state, u32(AsyncRequest::STATE_QUEUED));
  const RequestDescriptor& d = resolver.provider.started[0];
  EXPECT_EQ(d.timeOut, 10.0);
  EXPECT_EQ(d.dataSize, 4u);
  EXPECT_EQ(d.option, -1);
  EXPECT_EQ(d.providerInfo, &resolver);
}

TEST(RequestDispatcher, CompletionFromAnotherThreadIsCollectedAtTheNextUpdate) {
  TestResolver resolver;
  TestChannel channel;
  RequestDispatcher dispatcher(&resolver);
  TestRequest r(&channel, 2.0f, "req");
  dispatcher.Add(&r);
  const u32 blocksBefore = CompletionSlotBlockCount();
  dispatcher.Update();
  ASSERT_EQ(resolver.provider.started.size(), 1u);
  EXPECT_GE(CompletionSlotBlockCount(), 1u);
  const RequestDescriptor d = resolver.provider.started[0];
  std::thread provider([&] { d.complete(d.completionSlot); });
  provider.join();
  EXPECT_EQ(r.completed, 0);
  dispatcher.Update();
  EXPECT_EQ(r.completed, 1);
  EXPECT_EQ(r.state, u32(AsyncRequest::STATE_DONE));
  EXPECT_EQ(resolver.provider.releasedData, 1);
  EXPECT_EQ(CompletionSlotBlockCount(), blocksBefore);  // a block emptied by the completion went back
  dispatcher.Update();
  EXPECT_EQ(resolver.provider.started.size(), 1u);  // done requests are not issued again
}

TEST(RequestDispatcher, VictimsOnlyAtFailureCountsZeroEightSixteen) {
  TestResolver resolver;
  TestChannel channel;
  RequestDispatcher dispatcher(&resolver);
  TestRequest r(&channel, 2.0f, "req");
  dispatcher.Add(&r);
  channel.capacity = 0;
  for (int frame = 0; frame < 20; ++frame) dispatcher.Update();
  const std::vector<u32> expected = {0, 2, 4};  // counts 0, 8, 16 divided by 4
  EXPECT_EQ(channel.victimCalls, expected);
  // A frame without an attempt breaks the run: the count starts again at 0.
  r.enabled = 0;
  dispatcher.Update();
  r.enabled = 1;
  dispatcher.Update();
  EXPECT_EQ(channel.victimCalls.size(), 4u);
  EXPECT_EQ(r.failureCount, 0u);
}

TEST(RequestDispatcher, EvictionCancelsVictimsAndStopsTheQueue) {
  TestResolver resolver;
  TestChannel channel;
  RequestDispatcher dispatcher(&resolver);
  TestRequest high(&channel, 9.0f, "hig"), low(&channel, 1.0f, "low"), starved(&channel, 5.0f, "sta");
  dispatcher.Add(&low);
  channel.capacity = 1;
  dispatcher.Update();  // low is in flight
  ASSERT_EQ(low.state, u32(AsyncRequest::STATE_IN_FLIGHT));
  dispatcher.Add(&high);
  dispatcher.Add(&starved);
  channel.victims = {&low};
  dispatcher.Update();  // high fails at count 0 and evicts low; starved is not tried this frame
  EXPECT_EQ(low.state, u32(AsyncRequest::STATE_CANCELLED));
  EXPECT_EQ(low.cancelled, 1);
  EXPECT_EQ(starved.lastFailureFrame, 0u);
  // A request whose withdrawal fails is left alone.
  TestRequest stuck(&channel, 0.5f, "stu");
  stuck.state = AsyncRequest::STATE_IN_FLIGHT;
  resolver.provider.withdrawOk = false;
  EXPECT_FALSE(dispatcher.Remove(&stuck));
  EXPECT_EQ(stuck.state, u32(AsyncRequest::STATE_IN_FLIGHT));
  // A queued request is simply taken out.
  EXPECT_TRUE(dispatcher.Remove(&starved));
}

TEST(RequestDispatcher, DependenciesAndDisabledRequestsWait) {
  TestResolver resolver;
  TestChannel channel;
  RequestDispatcher dispatcher(&resolver);
  TestRequest first(&channel, 1.0f, "fir"), second(&channel, 2.0f, "sec"), zero(&channel, 0.0f, "zer");
  second.dependency = &first;
  dispatcher.Add(&second);
  dispatcher.Add(&first);
  dispatcher.Add(&zero);
  dispatcher.Update();
  EXPECT_EQ(first.state, u32(AsyncRequest::STATE_IN_FLIGHT));
  EXPECT_EQ(second.state, u32(AsyncRequest::STATE_QUEUED));  // dependency in flight
  EXPECT_EQ(zero.state, u32(AsyncRequest::STATE_QUEUED));    // priority 0 is never issued
  const RequestDescriptor d = resolver.provider.started[0];
  d.complete(d.completionSlot);
  dispatcher.Update();
  EXPECT_EQ(first.state, u32(AsyncRequest::STATE_DONE));
  EXPECT_EQ(second.state, u32(AsyncRequest::STATE_IN_FLIGHT));
  // A provider that cannot be resolved: not started, the capacity goes back.
  TestRequest orphan(&channel, 1.0f, "orp");
  orphan.providerKey = 99;
  const int releasedBefore = channel.released;
  dispatcher.Add(&orphan);
  dispatcher.Update();
  EXPECT_EQ(orphan.state, u32(AsyncRequest::STATE_QUEUED));
  EXPECT_EQ(channel.released, releasedBefore + 1);
}

}  // namespace
