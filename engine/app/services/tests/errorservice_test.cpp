/*
 * Drives the error service frame by frame with a fake presenter and checks its two halves:
 * handlers that Raise asks directly, and records that Post queues and Update presents. The
 * presenter and the callbacks append to one shared log, so the order of show, pause, resume,
 * result and close can be compared as a whole. The fixture publishes the service before a record
 * is made, because a record's Init copies the pause and resume callbacks from the published
 * interface. Update advances a record step by step, so the frame counts in the tests matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/app/services/errorservice.h"
#include "engine/world/worldmanager.h"

namespace error {
namespace {

// Filled in call order by the callbacks and by RecordingService. The callbacks are plain functions
// with no context argument, so what they record and what they answer lives in globals that SetUp
// resets.
std::vector<std::string> g_Log;
u32 g_Sleeps = 0;
Implementation* g_StopAfter3 = nullptr;
bool g_BootDone = true;
bool g_Valid = true;
// Zero means no answer yet and keeps the service waiting; the tests set another value to end the
// wait.
u32 g_Answer = 0;

// Replaces the real sleep, so a Raise that retries costs no time. On the third sleep it can call
// Stop from inside Raise, which ends a raise whose handler keeps answering 1.
void CountSleep(u32 ms) {
  EXPECT_EQ(ms, 10u);
  ++g_Sleeps;
  if (g_StopAfter3 && g_Sleeps == 3) g_StopAfter3->Stop();
}
void Pause() { g_Log.push_back("pause"); }
void Resume() { g_Log.push_back("resume"); }
void Result(u32 answer, u32 user) { g_Log.push_back("result " + std::to_string(answer) + " " + std::to_string(user)); }
bool StillValid(u32) { return g_Valid; }
bool Invalid(u32) { return false; }
bool BootDone() { return g_BootDone; }

// A handler answering from a script of answers (the last one repeats).
class ScriptedHandler : public ErrorHandler {
 public:
  explicit ScriptedHandler(std::vector<u32> answers) : m_Answers(std::move(answers)) {}
  u32 OnError(u32 code, u32 argument) override {
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(argument, 8u);
    // The script must hold at least one answer, since size() - 1 is the fallback index. With {1,
    // 1, 2} the calls give 1, 1, 2 and then 2 again.
    const u32 answer = m_Answers[calls < m_Answers.size() ? calls : m_Answers.size() - 1];
    ++calls;
    return answer;
  }
  u32 calls = 0;

 private:
  std::vector<u32> m_Answers;
};

// Presents records by logging; answers what g_Answer holds.
class RecordingService : public Implementation {
 public:
  // Records are taken and presented only while the service is enabled; Disable undoes this.
  RecordingService() { SetEnabled(true); }
  bool Show(const ErrorRecord& record) override {
    g_Log.push_back("show " + std::to_string(record.code));
    return true;
  }
  void Close() override { g_Log.push_back("close"); }
  u32 PollAnswer() override { return g_Answer; }
  void Disable() { SetEnabled(false); }
};

class ErrorServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Log.clear();
    g_Sleeps = 0;
    g_StopAfter3 = nullptr;
    g_BootDone = true;
    g_Valid = true;
    g_Answer = 0;
    service.SetSleepFunction(&CountSleep);
    service.SetPauseCallback(&Pause);
    service.SetResumeCallback(&Resume);
    // Record() runs Init, which reads the published service. Without this line the records would
    // carry null pause and resume callbacks.
    SetInterface(&service);
  }
  void TearDown() override {
    SetInterface(nullptr);
    // The boot query is static, shared by all service objects, so one left set would reach the
    // tests that follow.
    Implementation::SetBootFinishedQuery(nullptr);
  }
  ErrorRecord Record(u32 code, u32 user = 0) {
    ErrorRecord record;
    record.Init();
    record.code = code;
    record.userData = user;
    record.resultCallback = &Result;
    record.stillValidCallback = &StillValid;
    return record;
  }
  void Frames(u32 n) {
    for (u32 i = 0; i < n; ++i) service.Update();
  }

  RecordingService service;
};

// Init overwrites what the record held before, including the code and title set here. With no
// published interface both callbacks become null instead of keeping their earlier values.
TEST_F(ErrorServiceTest, RecordInitTakesThePublishedCallbacks) {
  ErrorRecord record;
  record.code = 4;
  record.title[0] = u'x';
  record.Init();
  EXPECT_EQ(record.code, 0u);
  EXPECT_EQ(record.second, 1u);
  EXPECT_EQ(record.kind, 2u);
  EXPECT_EQ(record.title[0], 0);
  EXPECT_EQ(record.pauseCallback, &Pause);
  EXPECT_EQ(record.resumeCallback, &Resume);
  SetInterface(nullptr);
  record.Init();
  EXPECT_EQ(record.pauseCallback, nullptr);
  EXPECT_EQ(record.resumeCallback, nullptr);
  EXPECT_EQ(service.GetInterfaceVersion(), 2u);
  EXPECT_STREQ(service.GetClassRecord()->className, "error::Implementation");
}

// Adding a handler twice on one thread is refused, yet b, added on a second thread, can be added
// here as well. The closing Raise is answered by b through this thread's list, since a has been
// removed.
TEST_F(ErrorServiceTest, HandlerRegistration) {
  ScriptedHandler a({2});
  EXPECT_FALSE(service.RemoveHandler(&a));  // never registered
  EXPECT_TRUE(service.AddHandler(&a));
  EXPECT_FALSE(service.AddHandler(&a));
  EXPECT_NE(a.threadId, ErrorHandler::kNoThread);
  EXPECT_TRUE(service.RemoveHandler(&a));
  EXPECT_FALSE(service.RemoveHandler(&a));  // no longer in its list
  // Another thread's handlers are kept in their own list.
  ScriptedHandler b({2});
  std::thread([&] { EXPECT_TRUE(service.AddHandler(&b)); }).join();
  EXPECT_NE(b.threadId, a.threadId);
  EXPECT_TRUE(service.AddHandler(&b));  // now on this thread too
  EXPECT_EQ(service.Raise(7, 8), Interface::kHandled);
}

// Answer 0 drops a handler for the rest of the raise, 1 asks for another call, and 2 ends the
// raise as handled. Walk one calls all three (0, 1, 1), walk two calls again and after (1, 1), and
// walk three stops at the 2 from again. That makes 1, 3 and 2 calls, with a sleep after each of
// the first two walks.
TEST_F(ErrorServiceTest, RaiseCallsAgainEvery10msUntilOneDealsWithIt) {
  ScriptedHandler again({1, 1, 2});
  ScriptedHandler givesUp({0});
  ScriptedHandler after({1});
  service.AddHandler(&givesUp);
  service.AddHandler(&again);
  service.AddHandler(&after);
  EXPECT_EQ(service.Raise(7, 8), Interface::kHandled);
  EXPECT_EQ(givesUp.calls, 1u);
  EXPECT_EQ(again.calls, 3u);
  EXPECT_EQ(after.calls, 2u);  // the third walk ended at the handler before it
  EXPECT_EQ(g_Sleeps, 2u);
  // A new raise calls every handler again.
  again.calls = givesUp.calls = 0;
  // Clearing again.calls also restarts its script, so this raise runs through 1, 1, 2 once more.
  // The 0 from givesUp counted only for the previous raise.
  EXPECT_EQ(service.Raise(7, 8), Interface::kHandled);
  EXPECT_EQ(givesUp.calls, 1u);
}

// An empty list still costs one sleep before Raise returns 0. With forever answering 1, Stop ends
// the raise after three walks and three sleeps, and givesUp is asked in the first walk alone.
TEST_F(ErrorServiceTest, RaiseWithoutAnAnswerGivesZero) {
  EXPECT_EQ(service.Raise(7, 8), 0u);  // no handler
  EXPECT_EQ(g_Sleeps, 1u);
  ScriptedHandler forever({1});
  ScriptedHandler givesUp({0});
  service.AddHandler(&forever);
  service.AddHandler(&givesUp);
  g_Sleeps = 0;
  g_StopAfter3 = &service;
  EXPECT_EQ(service.Raise(7, 8), 0u);
  EXPECT_EQ(forever.calls, 3u);
  EXPECT_EQ(givesUp.calls, 1u);
}

// The inner handler is destroyed while still registered, so its destructor has to take it out of
// the list. The survivor answers 2 on the first walk, hence one call and no sleep.
TEST_F(ErrorServiceTest, HandlerDestructorLeavesTheService) {
  ScriptedHandler survivor({2});
  service.AddHandler(&survivor);
  {
    ScriptedHandler gone({1});
    service.AddHandler(&gone);
  }
  EXPECT_EQ(service.Raise(7, 8), Interface::kHandled);
  EXPECT_EQ(survivor.calls, 1u);
  EXPECT_EQ(g_Sleeps, 0u);
}

// A higher code is more urgent. Post only queues, so the current code stays kNoCode until an
// Update; the first frame takes 9 and the second shows it, leaving 5 in the queue.
TEST_F(ErrorServiceTest, MostUrgentRecordIsPresentedFirst) {
  EXPECT_TRUE(service.Post(Record(5)));
  EXPECT_TRUE(service.Post(Record(9)));
  EXPECT_EQ(service.GetCurrentCode(), Interface::kNoCode);
  Frames(2);
  EXPECT_EQ(service.GetCurrentCode(), 9u);
  EXPECT_EQ(g_Log, (std::vector<std::string>{"show 9"}));
  EXPECT_EQ(service.QueuedCount(), 1u);
}

TEST_F(ErrorServiceTest, AnsweredRecordRunsItsWholeCycle) {
  service.Post(Record(5, 77));
  Frames(4);  // take, show, pause, wait
  EXPECT_EQ(service.GetState(), Implementation::kWaiting);
  Frames(3);
  EXPECT_EQ(service.GetState(), Implementation::kWaiting);  // no answer yet
  g_Answer = 3;
  // These four frames read the answer, resume, report the result and close. The result callback
  // receives the answer and the record's own userData, 3 and 77.
  Frames(4);
  EXPECT_EQ(g_Log, (std::vector<std::string>{"show 5", "pause", "resume", "result 3 77", "close"}));
  EXPECT_EQ(service.GetResult(), 3u);
  EXPECT_EQ(service.GetState(), Implementation::kIdle);
  EXPECT_EQ(service.GetCurrentCode(), Interface::kNoCode);
}

// Losing validity ends the wait as an answer of 0 would be reported: the result callback still
// runs, between resume and close, with the record's userData of 1.
TEST_F(ErrorServiceTest, RecordThatStopsBeingValidWhileWaitingIsAnsweredZero) {
  service.Post(Record(5, 1));
  Frames(4);
  g_Valid = false;
  Frames(4);
  EXPECT_EQ(g_Log, (std::vector<std::string>{"show 5", "pause", "resume", "result 0 1", "close"}));
}

TEST_F(ErrorServiceTest, MoreUrgentPostWithdrawsTheWaitingRecord) {
  service.Post(Record(5));
  Frames(4);
  service.Post(Record(9));
  // This frame puts 5 back beside 9, hence a count of 2, and the next two undo the pause and
  // close. No result is logged, because the withdrawn record was not answered and will be shown
  // again.
  service.Update();
  EXPECT_EQ(service.GetState(), Implementation::kWithdrawing);
  EXPECT_EQ(service.QueuedCount(), 2u);
  Frames(2);  // resume, close
  EXPECT_EQ(service.GetState(), Implementation::kIdle);
  Frames(3);  // take 9, show, pause
  EXPECT_EQ(g_Log, (std::vector<std::string>{"show 5", "pause", "resume", "close", "show 9", "pause"}));
  // After 9 is answered, 5 comes back.
  g_Answer = 1;
  // Four frames finish 9 (answer, resume, result, close) and the fifth takes 5 again. g_Answer
  // must return to 0 before 5 reaches its wait, or the old answer would end it at once.
  Frames(5);
  g_Answer = 0;
  Frames(1);
  EXPECT_EQ(g_Log.back(), "show 5");
  // A less urgent post does not withdraw the waiting record.
  Frames(1);
  service.Post(Record(4));
  Frames(3);
  EXPECT_EQ(service.GetState(), Implementation::kWaiting);
}

// Validity is checked before Show, so no show, pause or result is logged. Resume and close run all
// the same, so both must cope with having no pause or show before them.
TEST_F(ErrorServiceTest, InvalidRecordIsNeverShown) {
  ErrorRecord record = Record(5);
  record.stillValidCallback = &Invalid;
  service.Post(record);
  Frames(3);
  EXPECT_EQ(g_Log, (std::vector<std::string>{"resume", "close"}));
  EXPECT_EQ(service.GetState(), Implementation::kIdle);
}

// Requeueing a shown record calls its resume callback at once and goes straight to idle, without a
// call to Close or a result. On an idle service it changes nothing.
TEST_F(ErrorServiceTest, RequeueCurrentPutsTheRecordBack) {
  service.RequeueCurrent();  // idle: nothing
  EXPECT_EQ(service.QueuedCount(), 0u);
  service.Post(Record(5));
  Frames(2);
  service.RequeueCurrent();
  EXPECT_EQ(service.GetState(), Implementation::kIdle);
  EXPECT_EQ(service.QueuedCount(), 1u);
  EXPECT_EQ(g_Log, (std::vector<std::string>{"show 5", "resume"}));
}

// Neither gate drops records: what was posted while the service was held back stays queued. Once
// the boot query answers true, a single Update takes the record.
TEST_F(ErrorServiceTest, DisabledOrBootingServiceDoesNothing) {
  service.Post(Record(5));
  service.Disable();
  Frames(3);
  EXPECT_EQ(service.GetState(), Implementation::kIdle);
  EXPECT_EQ(service.QueuedCount(), 1u);
  RecordingService enabled;
  enabled.Post(Record(6));
  Implementation::SetBootFinishedQuery(&BootDone);
  g_BootDone = false;
  enabled.Update();
  EXPECT_EQ(enabled.GetState(), Implementation::kIdle);
  g_BootDone = true;
  enabled.Update();
  EXPECT_EQ(enabled.GetCurrentCode(), 6u);
}

// The codes run from 0 to 49, 100 to 149, 200 to 249 and 300 to 349, so the most urgent is 3 * 100
// + 49 = 349. The count is read before Update, which takes one record out.
TEST_F(ErrorServiceTest, PostsFromManyThreadsAreAllQueued) {
  std::vector<std::thread> threads;
  for (u32 t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (u32 i = 0; i < 50; ++i) service.Post(Record(t * 100 + i));
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(service.QueuedCount(), 200u);
  service.Update();
  EXPECT_EQ(service.GetCurrentCode(), 349u);
}

// Works without the fixture on a service whose callbacks were not set, so the ones called here are
// its defaults.
TEST(ErrorServiceDefaults, APresentedErrorPausesAndResumesTheWorldsSecondChannel) {
  Implementation service;
  WorldManager& world = WorldManager::Get();
  const u32 saved = world.flags;
  // Clearing both bits first lets the check show that the callback sets the second and leaves the
  // first alone. The world object is shared, so its flags are put back at the end.
  world.flags &= ~(WorldManager::kFlagPauseApply0 | WorldManager::kFlagPauseApply1);
  ASSERT_NE(service.GetPauseCallback(), nullptr);
  ASSERT_NE(service.GetResumeCallback(), nullptr);
  service.GetPauseCallback()();
  EXPECT_EQ(world.flags & (WorldManager::kFlagPauseApply0 | WorldManager::kFlagPauseApply1),
            WorldManager::kFlagPauseApply1);
  EXPECT_EQ(world.pendingPause, 0) << "at once, not at the end of the frame";
  service.GetResumeCallback()();
  EXPECT_EQ(world.flags & WorldManager::kFlagPauseApply1, 0u);
  world.flags = saved;
}

}  // namespace
}  // namespace error
