/*
 * Exercises the player's extract queue, the time and frame arithmetic of a single extract, and the
 * pause count and clock hand-over. The fixture installs recording allocator and logger hooks and
 * fails a test that leaves a block live after its body has ended. The queue tests drive
 * QueueExtract, Finish and FlushQueue, then compare slot handles with positions counted from the
 * head. The conversion tests need no player: they fill an Extract through Resolve and call its
 * methods directly.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "contrib/vid/sources/videoplayer/tests/videoplayer_fakes.h"

namespace vptest {
namespace {

using QueueTest = HookedTest;

// A new player makes exactly one block, because the slot array waits until a capacity is set or an
// extract is queued. The tag strings and the line number are compared literally, so a change to
// them in operator new has to be repeated here.
TEST_F(QueueTest, PlayerObjectGoesThroughTheAllocatorHookWithItsTag) {
  Player* player = new Player();
  ASSERT_NE(player, nullptr);
  ASSERT_EQ(allocator.blocks.size(), 1u);
  EXPECT_EQ(allocator.blocks[0].file, "Sources\\VideoPlayer_Player");
  EXPECT_EQ(allocator.blocks[0].function, "videoplayer::Player::operator new");
  EXPECT_EQ(allocator.blocks[0].line, 17);
  EXPECT_EQ(player->GetQueueCapacity(), 0);
  EXPECT_FALSE(player->IsPlaying());
  EXPECT_TRUE(player->IsFinished());
  delete player;
  allocator.refuse = true;
  // A refused block makes the new expression yield null instead of throwing, so callers have to
  // test the pointer.
  EXPECT_EQ(new Player(), nullptr);
}

// The player lives on the stack, so its operator new plays no part and the slot array is the block
// it lacks. QueueExtract then answers -1.
TEST_F(QueueTest, WithoutHooksNothingIsAllocatedOrLogged) {
  SetAllocatorHook(nullptr);
  SetLoggerHook(nullptr);
  EXPECT_EQ(Allocate(16, 0), nullptr);
  Free(nullptr);
  Log("Queue is full.");
  FakeDecoder decoder;
  FakeFile file;
  Player player;
  ExtractRequest request = Request(decoder, file);
  EXPECT_EQ(player.QueueExtract(request), -1);
  EXPECT_TRUE(logger.messages.empty());
  SetAllocatorHook(&allocator);
  SetLoggerHook(&logger);
}

// Handles are slot indexes, given out here from 0 to 7. The stack player takes no block of its
// own, so the single allocation counted is the slot array.
TEST_F(QueueTest, FirstQueueMakesEightSlotsAndTheNinthIsRefused) {
  FakeDecoder decoder;
  FakeFile file;
  Player player;
  for (s32 i = 0; i < 8; ++i) EXPECT_EQ(player.QueueExtract(Request(decoder, file)), i);
  EXPECT_EQ(player.GetQueueCapacity(), 8);
  EXPECT_EQ(allocator.allocations, 1);
  EXPECT_EQ(player.QueueExtract(Request(decoder, file)), -1);
  EXPECT_EQ(logger.Count("Queue is full.", 1), 1);
  EXPECT_EQ(player.GetExtractNb(), 8);
  EXPECT_EQ(player.GetRemainingExtractNb(), 8);
  EXPECT_EQ(player.GetCurrentExtract(), player.GetExtract(0));
}

TEST_F(QueueTest, InvalidCapacityUsesTheDefault) {
  for (s32 capacity : {0, -5}) {
    Player player;
    // Cleared on each pass so that the count of 1 belongs to this capacity alone.
    logger.messages.clear();
    EXPECT_TRUE(player.SetQueueCapacity(capacity));
    EXPECT_EQ(player.GetQueueCapacity(), 8);
    EXPECT_EQ(logger.Count("Invalid queue capacity. Using default.", 1), 1) << capacity;
  }
  Player player;
  logger.messages.clear();
  EXPECT_TRUE(player.SetQueueCapacity(3));
  EXPECT_EQ(player.GetQueueCapacity(), 3);
  EXPECT_TRUE(logger.messages.empty());
}

// Setting a capacity rebuilds the queue even when the number is unchanged. The old array is no
// fallback: 4 slots holding one extract become 0 slots holding none when the new array is refused.
TEST_F(QueueTest, CapacityWithoutMemoryAnswersFalseAndQueueingFails) {
  FakeDecoder decoder;
  FakeFile file;
  Player player;
  ASSERT_TRUE(player.SetQueueCapacity(4));
  ASSERT_EQ(player.QueueExtract(Request(decoder, file)), 0);
  allocator.refuse = true;
  EXPECT_FALSE(player.SetQueueCapacity(4));
  EXPECT_EQ(player.GetQueueCapacity(), 0);
  EXPECT_EQ(player.GetExtractNb(), 0);
  EXPECT_EQ(player.QueueExtract(Request(decoder, file)), -1);
  EXPECT_EQ(player.GetExtractHandle(0), -1);
  EXPECT_EQ(player.GetExtractPosition(0), -1);
  EXPECT_EQ(player.GetCurrentExtract(), nullptr);
  allocator.refuse = false;
  // Queueing makes the slots again after the earlier failure, and handles restart at 0.
  EXPECT_EQ(player.QueueExtract(Request(decoder, file)), 0);
}

// The slots form a ring. With 8 slots and the head at 3, a position is (handle - 3) modulo 8, so
// handle 7 is at 4, handle 0 at 5 and handle 2 at 7. A flushed handle is given out again, so one
// kept past the flush can come to name another extract.
TEST_F(QueueTest, FlushedSlotsAreReusedAndPositionsCountFromTheHead) {
  FakeDecoder decoder;
  FakeFile file;
  FakeRenderer renderer;
  Player player;
  player.SetRenderer(&renderer);
  for (s32 i = 0; i < 8; ++i) player.QueueExtract(Request(decoder, file));
  // Three extracts end and move on; the finished ones wait at the head until flushed.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(player.Finish());
  EXPECT_EQ(player.GetFinishedExtractNb(), 3);
  EXPECT_EQ(player.GetCurrentIndex(), 3);
  // Finish advances the current index but not the head, so handle 3 still counts from slot 0.
  EXPECT_EQ(player.GetExtractPosition(3), 3);
  // Moves the head from slot 0 to slot 3, leaving 8 - 3 = 5 extracts.
  player.FlushQueue();
  EXPECT_EQ(player.GetExtractNb(), 5);
  EXPECT_EQ(player.GetFinishedExtractNb(), 0);
  EXPECT_EQ(player.GetRemainingExtractNb(), 5);
  player.FlushQueue();  // nothing more to flush: the playing extracts stay
  EXPECT_EQ(player.GetExtractNb(), 5);
  EXPECT_EQ(player.GetExtractPosition(3), 0);
  EXPECT_EQ(player.GetExtractPosition(0), -1);  // flushed
  EXPECT_EQ(player.GetCurrentExtract(), player.GetExtract(3));

  // The new handles wrap onto the freed slots.
  EXPECT_EQ(player.QueueExtract(Request(decoder, file)), 0);
  EXPECT_EQ(player.QueueExtract(Request(decoder, file)), 1);
  EXPECT_EQ(player.QueueExtract(Request(decoder, file)), 2);
  EXPECT_EQ(player.QueueExtract(Request(decoder, file)), -1);
  struct Case {
    s32 handle, position;
  };
  for (const Case& c : {Case{3, 0}, Case{7, 4}, Case{0, 5}, Case{2, 7}, Case{-1, -1}, Case{8, -1}})
    EXPECT_EQ(player.GetExtractPosition(c.handle), c.position) << c.handle;
  // The same table read backwards. Its last pair asks for position 8, one past the end, and
  // expects handle -1.
  for (const Case& c : {Case{3, 0}, Case{7, 4}, Case{0, 5}, Case{2, 7}, Case{-1, -1}, Case{-1, 8}})
    EXPECT_EQ(player.GetExtractHandle(c.position), c.handle) << c.position;
}

TEST_F(QueueTest, FlushReleasesOwnedDecodersAndFilesOnceAndLeavesBorrowedOnes) {
  FakeDecoder owned, borrowed;
  FakeFileReleased ownedFile, borrowedFile;
  Player player;
  ExtractRequest first = Request(owned, ownedFile);
  // Ownership is flagged separately for decoder and file. The two later requests leave both flags
  // alone and share one decoder and one file, which must stay unreleased.
  first.ownsDecoder = first.ownsFile = 1;
  player.QueueExtract(first);
  player.QueueExtract(Request(borrowed, borrowedFile));
  player.QueueExtract(Request(borrowed, borrowedFile));
  EXPECT_FALSE(player.Finish());  // the first is passed over
  player.FlushQueue();
  // Finds no finished extract left. A count of 2 below would mean that a flushed slot had been
  // released again.
  player.FlushQueue();
  EXPECT_EQ(owned.released, 1);
  EXPECT_EQ(ownedFile.released, 1);
  player.ClearQueue();
  EXPECT_EQ(player.GetExtractNb(), 0);
  EXPECT_EQ(player.GetCurrentExtract(), nullptr);
  EXPECT_EQ(owned.released, 1);
  EXPECT_EQ(borrowed.released, 0);
  EXPECT_EQ(borrowedFile.released, 0);

  // Clearing and destroying release every owned extract, finished or not.
  FakeDecoder second;
  FakeFileReleased secondFile;
  ExtractRequest again = Request(second, secondFile);
  again.ownsDecoder = again.ownsFile = 1;
  player.QueueExtract(again);
  // The second decoder and file are declared after the player and so are destroyed before it. The
  // queue has to let go of them here, while they still exist.
  player.DestroyQueue();
  EXPECT_EQ(second.released, 1);
  EXPECT_EQ(secondFile.released, 1);
  EXPECT_EQ(player.GetQueueCapacity(), 0);
}

// One video at 25 frames per second, 100 frames (4 s).
Extract OpenedExtract(double rate, s32 frames, const ExtractRequest& request = ExtractRequest()) {
  Extract extract;
  extract.request = request;
  VideoInfo info;
  info.frameCount = frames;
  info.frameRate = rate;
  extract.Resolve(info, nullptr);
  return extract;
}

// A negative argument to ConvertToFrame or ConvertToTime is a negated frame number; otherwise it
// is seconds. A frame converts to the time of its middle, (30 + 0.5) / 25 = 1.22, so truncating
// 1.22 * 25 = 30.5 gives frame 30 back without rounding error slipping to 29.
TEST_F(QueueTest, ConversionsAt25FramesPerSecond) {
  const Extract e = OpenedExtract(25.0, 100);
  EXPECT_DOUBLE_EQ(e.duration, 4.0);
  EXPECT_DOUBLE_EQ(e.ConvertFrameToTime(30), 1.22);
  EXPECT_DOUBLE_EQ(e.ConvertFrameToTime(500), 99.5 / 25.0);
  EXPECT_EQ(e.ConvertToFrame(-12.7), 12);
  EXPECT_EQ(e.ConvertToFrame(-1e12), 0x7FFFFFFF);  // beyond the frame range, held at its end
  EXPECT_EQ(e.ConvertToFrame(1.0), 25);
  EXPECT_EQ(e.ConvertToFrame(9.0), 99);
  EXPECT_DOUBLE_EQ(e.ConvertToTime(2.5), 2.5);
  EXPECT_DOUBLE_EQ(e.ConvertToTime(-10.0), 0.42);
  EXPECT_EQ(e.CheckFrame(100), 99);
  EXPECT_EQ(e.CheckFrame(-3), 0);
  EXPECT_DOUBLE_EQ(e.CheckTime(5.0), 4.0);
  EXPECT_DOUBLE_EQ(e.CheckTime(-1.0), 0.0);
  // 4.0 * 25 is 100, one past the last frame, so the result is held at 99.
  EXPECT_EQ(e.ConvertTimeToFrame(4.0), 99);
  EXPECT_DOUBLE_EQ(e.ClockToVideoTime(2.0), 2.0);
  EXPECT_DOUBLE_EQ(e.ClockToVideoTime(9.0), 4.0);
  EXPECT_DOUBLE_EQ(e.VideoTimeToClock(1.5), 1.5);
  EXPECT_DOUBLE_EQ(e.GetTimelineProgress(1.0), 0.25);
  EXPECT_EQ(logger.messages.size(), 1u);  // the description line only
}

// No division by the rate may happen here: times and frames come out as 0 rather than infinity or
// NaN.
TEST_F(QueueTest, ARateOfZeroMakesEveryConversionZero) {
  const Extract e = OpenedExtract(0.0, 100);
  EXPECT_EQ(e.duration, 0.0);
  EXPECT_EQ(e.timelineLength, 0.0);
  EXPECT_EQ(e.ConvertFrameToTime(30), 0.0);
  EXPECT_EQ(e.ConvertTimeToFrame(2.0), 0);
  EXPECT_EQ(e.ConvertToFrame(3.0), 0);
  EXPECT_EQ(e.ConvertToTime(-30.0), 0.0);
  EXPECT_EQ(e.CheckTime(2.0), 0.0);
  // With a timeline of length 0, progress is no ratio: before the start it is -1, at the start
  // already 1.
  EXPECT_EQ(e.GetTimelineProgress(-0.5), -1.0);
  EXPECT_EQ(e.GetTimelineProgress(0.0), 1.0);
}

TEST_F(QueueTest, ResolveConvertsFramesAndDefaultsAndLogsTheDescription) {
  FakeClock clock;
  clock.time = 7.5;
  ExtractRequest request;
  request.start = -30.0;
  request.length = -50.0;
  request.timelineStart = -1.0;
  request.timelineLength = 4.0;
  Extract e;
  e.request = request;
  VideoInfo info{320, 240, 100, 25.0, 44100.0, 2};
  e.Resolve(info, &clock);
  EXPECT_DOUBLE_EQ(e.start, 30.5 / 25.0);
  EXPECT_EQ(e.startFrame, 30);
  EXPECT_DOUBLE_EQ(e.length, 50.5 / 25.0);
  // The length of 2.02 s times 25 is 50.5, which truncates to the 50 frames asked for.
  EXPECT_EQ(e.frameCount, 50);
  // A negative timeline start stands for the clock's present time, not for a frame number.
  EXPECT_DOUBLE_EQ(e.timelineStart, 7.5);
  EXPECT_DOUBLE_EQ(e.timelineLength, 4.0);
  EXPECT_TRUE(logger.Has("Width=320; Height=240; Frame nb=100; FPS=25.000000; Freq=44100.000000; Channel nb=2", 0));

  // Length 0 and timeline length 0: the whole file at 1:1 from the given clock time.
  ExtractRequest whole;
  whole.timelineStart = 3.0;
  const Extract all = OpenedExtract(25.0, 100, whole);
  EXPECT_EQ(all.start, 0.0);
  EXPECT_EQ(all.startFrame, 0);
  EXPECT_DOUBLE_EQ(all.length, 4.0);
  EXPECT_DOUBLE_EQ(all.timelineLength, 4.0);
  EXPECT_EQ(all.frameCount, 100);
  // Clock time 5 lies 2 s after the timeline start of 3, and at 1:1 that is video time 2.
  EXPECT_DOUBLE_EQ(all.ClockToVideoTime(5.0), 2.0);
  EXPECT_DOUBLE_EQ(all.VideoTimeToClock(1.0), 4.0);

  // A negative timeline start without a clock is 0; a negated timeline frame count converts.
  ExtractRequest fromNow;
  fromNow.timelineStart = -0.5;
  fromNow.timelineLength = -20.0;
  const Extract now = OpenedExtract(25.0, 100, fromNow);
  EXPECT_EQ(now.timelineStart, 0.0);
  EXPECT_DOUBLE_EQ(now.timelineLength, 20.5 / 25.0);

  // ResetState keeps the request only; Reset clears the slot.
  Extract kept = e;
  kept.open = kept.finished = 1;
  kept.ResetState();
  EXPECT_EQ(kept.request.start, -30.0);
  EXPECT_EQ(kept.open + kept.finished, 0);
  EXPECT_EQ(kept.info.frameCount, 0);
  kept.Reset();
  EXPECT_EQ(kept.request.start, 0.0);
}

// Pauses nest: two calls with true need two with false before the player runs again, and surplus
// calls with false are dropped.
TEST_F(QueueTest, PauseCounterNeverBelowZero) {
  FakeClock clock;
  Player player;
  player.SetClock(&clock);
  player.Pause(false);
  EXPECT_EQ(player.GetPauseCount(), 0);
  player.Pause(true);
  player.Pause(true);
  EXPECT_TRUE(player.IsPaused());
  player.Pause(false);
  EXPECT_TRUE(player.IsPaused());
  player.Pause(false);
  player.Pause(false);
  EXPECT_EQ(player.GetPauseCount(), 0);
  EXPECT_FALSE(player.IsPaused());
  EXPECT_EQ(clock.pauseCount, 0);
  player.SetPauseCount(3);
  // A negative count is ignored and not passed on, so the clock's last call remains the one with
  // 3.
  player.SetPauseCount(-1);
  EXPECT_EQ(player.GetPauseCount(), 3);
  EXPECT_EQ(clock.pauseCount, 3);
  EXPECT_EQ(clock.calls.back(), "SetPauseCount 3");
}

// Play and Pause come before there is a clock, so SetClock has to hand over both states. The exact
// call list demands a single Sync rather than separate Run and Pause calls.
TEST_F(QueueTest, SetClockSyncsItAndReadsItsTime) {
  FakeClock clock;
  Player player;
  clock.time = 12.0;
  player.Play();
  player.Pause(true);
  player.SetClock(&clock);
  EXPECT_EQ(player.GetClockTime(), 12.0);
  EXPECT_EQ(clock.calls, (std::vector<std::string>{"Sync"}));
  EXPECT_TRUE(clock.running);
  EXPECT_EQ(clock.pauseCount, 1);
  player.SetClock(nullptr);
  EXPECT_EQ(player.GetClockTime(), 0.0);
}

}  // namespace
}  // namespace vptest
