/*
 * Checks how the player service starts, replaces and collects its profile read and write tasks,
 * for four players with one slot of each sort. Requests put tasks on the fixture's scheduler, and
 * repeated Update calls clear the slots once the tasks are finished. Tests that need to see a task
 * still queued shut the scheduler down first. Profile events reach the service through a notifier
 * that it joins when it is made and leaves when it is destroyed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "engine/app/services/playerservice.h"

namespace {

using platform::PlayerImplementation;

// The scheduler is published before it starts. Some tests shut it down themselves, so the Shutdown
// in TearDown can be the second one.
struct Players : ::testing::Test {
  void SetUp() override {
    task::SetScheduler(&scheduler);
    ASSERT_TRUE(scheduler.Start());
  }
  void TearDown() override {
    scheduler.Shutdown();
    task::SetScheduler(nullptr);
  }
  // Runs frames until no slot holds a task.
  void Settle(PlayerImplementation& players) {
    // Update has to run in the loop, since a slot is emptied there and not by the task alone. With
    // a sleep of at least 1 ms a round, the test fails after roughly five seconds or more.
    for (int i = 0; i < 5000; ++i) {
      players.Update();
      bool busy = false;
      for (u32 p = 0; p < 4; ++p) busy = busy || players.HasReadTask(p) || players.HasWriteTask(p);
      if (!busy) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "tasks did not finish";
  }
  void Post(NOT::Notifier& notifier, u32 event) {
    // Post takes the record over: the test keeps no pointer to it and does not free it.
    auto* record = static_cast<platform::ProfileNotification*>(::operator new(sizeof(platform::ProfileNotification)));
    *record = platform::ProfileNotification{1, 0, event, 0};
    notifier.Post(reinterpret_cast<NOT::Notification*>(record));
  }
  task::Scheduler scheduler;
};

TEST_F(Players, ReadingStartsATaskThatLeavesTheDestinationAlone) {
  PlayerImplementation* players = static_cast<PlayerImplementation*>(PlayerImplementation::Create(nullptr));
  ASSERT_NE(players, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(players) % 4, 0u);
  EXPECT_EQ(players->GetInterfaceVersion(), 7u);
  EXPECT_EQ(players->Mask(), 3u);
  // The 0xAB fill and the size of 77 are markers: any byte or size written by the read task would
  // show.
  u8 destination[16];
  std::memset(destination, 0xAB, sizeof(destination));
  u32 size = 77;
  EXPECT_TRUE(players->ReadProfile(2, destination, sizeof(destination), &size));
  EXPECT_TRUE(players->HasReadTask(2));
  Settle(*players);
  EXPECT_FALSE(players->HasReadTask(2));
  for (u8 byte : destination) EXPECT_EQ(byte, 0xAB);
  EXPECT_EQ(size, 77u);
  EXPECT_EQ(players->GetReadState(2), 0u);
  // Players are numbered 0 to 3, so 4 is the first index refused.
  EXPECT_FALSE(players->ReadProfile(4, destination, sizeof(destination), &size));  // no such player
  delete players;
}

// The write state turns to 1 within WriteProfile itself, with no task run and no Update, and only
// for the player concerned.
TEST_F(Players, AWriteMarksThePlayerWritingAtOnce) {
  scheduler.Shutdown();  // tasks stay queued
  PlayerImplementation players;
  EXPECT_EQ(players.GetWriteState(1), 0u);
  const u8 profile[4] = {1, 2, 3, 4};
  EXPECT_TRUE(players.WriteProfile(1, profile, sizeof(profile)));
  EXPECT_EQ(players.GetWriteState(1), 1u);
  EXPECT_EQ(players.GetWriteState(0), 0u);
  // A second write replaces the queued one, which is taken back and deleted.
  EXPECT_TRUE(players.WriteProfile(1, profile, sizeof(profile)));
  EXPECT_TRUE(players.HasWriteTask(1));
  EXPECT_EQ(players.GetWriteState(1), 1u);
}

// Post only queues; the listener hears an event at Deliver. Event 3 starts nothing, while event 2
// starts a read for each of the four idle players.
TEST_F(Players, TheProfileNotificationStartsReadsForIdlePlayers) {
  NOT::Notifier notifier;
  PlayerImplementation players(&notifier);
  EXPECT_EQ(notifier.ListenerCount(), 1u);
  Post(notifier, 3);
  notifier.Deliver();
  for (u32 p = 0; p < 4; ++p) EXPECT_FALSE(players.HasReadTask(p));
  scheduler.Shutdown();  // keep the reads queued to see them
  Post(notifier, 2);
  notifier.Deliver();
  for (u32 p = 0; p < 4; ++p) EXPECT_TRUE(players.HasReadTask(p));
  // A player whose slot is busy is skipped; a new request replaces the queued read.
  u32 size = 0;
  EXPECT_TRUE(players.ReadProfile(0, nullptr, 0, &size));
  EXPECT_TRUE(players.HasReadTask(0));
}

TEST_F(Players, TheServiceMadeByItsFactoryListensToThePublishedNotifier) {
  NOT::Notifier notifier;
  com::Interface* published = NOT::Notifier::s_ClassRecord.singleton;
  NOT::Notifier::s_ClassRecord.singleton = &notifier;
  auto* players = static_cast<PlayerImplementation*>(PlayerImplementation::Create(nullptr));
  // Restored before any check, so the shared record does not keep pointing at a local notifier.
  // The service still leaves that notifier when deleted, so it remembers the one it joined.
  NOT::Notifier::s_ClassRecord.singleton = published;
  EXPECT_EQ(notifier.ListenerCount(), 1u);
  delete players;
  EXPECT_EQ(notifier.ListenerCount(), 0u);
}

// The word count follows the constructor used, and a word past the end reads as 0, as GetWord(3)
// does on a handle of three words.
TEST(OperationHandles, WordsAndDone) {
  platform::OperationHandle none;
  platform::OperationHandle one(7);
  platform::OperationHandle three(1, 2, 3);
  EXPECT_EQ(none.GetWordCount(), 0u);
  EXPECT_EQ(one.GetWord(0), 7u);
  EXPECT_EQ(three.GetWord(2), 3u);
  EXPECT_EQ(three.GetWord(3), 0u);
  EXPECT_EQ(three.GetDone(), 0u);
  platform::OperationHandle* handle = new platform::OperationHandle(9);
  handle->MarkDone();
  EXPECT_EQ(handle->GetDone(), 1u);
  delete handle;
}

}  // namespace
