/*
 * Drives a Player with fake decoders, files, renderer and clock, and checks its state together
 * with the calls the fakes record. A test queues extracts, starts playback and calls Update(),
 * which opens the current extract, works out the wanted frame, has it decoded and passes it to the
 * renderer. PlaybackTest covers timing and frame delivery; EndActionTest adds three short extracts
 * to cover what follows the last frame, failures, seeking and changes of queue or renderer.
 * Without a clock each unpaused update moves on one frame, otherwise the clock's time decides.
 */
#include <gtest/gtest.h>

#include "contrib/vid/sources/videoplayer/tests/videoplayer_fakes.h"

namespace vptest {
namespace {

// A player with a renderer and, optionally, a clock, over one decoder per extract.
class PlaybackTest : public HookedTest {
 protected:
  // The clock time at which frame n of a 1:1 extract from clock time 0 is due.
  static double TimeOf(s32 frame) { return (frame + 0.5) / 25.0; }
};

TEST_F(PlaybackTest, ClockTimeMapsToFramesAndJumpsPickDecodeOrSeek) {
  FakeDecoder decoder;
  FakeFile file;
  FakeRenderer renderer;
  FakeClock clock;
  Player player;
  player.SetRenderer(&renderer);
  player.SetClock(&clock);
  player.QueueExtract(Request(decoder, file));
  player.Play();
  player.Update();
  ASSERT_TRUE(player.IsCurrentOpen());
  // One update does all of the opening work, in this order: the buffers need an open video, and
  // decoding needs the buffers.
  EXPECT_EQ(decoder.calls, (std::vector<std::string>{"Open", "SetupFrameBuffers", "DecodeTo 0"}));
  EXPECT_EQ(renderer.shown, (std::vector<s32>{0}));
  EXPECT_EQ(player.GetFramesShown(), 1);
  EXPECT_TRUE(clock.running);

  clock.time = 0.5;
  player.Update();
  EXPECT_DOUBLE_EQ(player.GetCurrentTime(), 0.5);
  // 0.5 s at 25 frames per second is 12.5, which falls in frame 12.
  EXPECT_EQ(player.GetCurrentFrame(), 12);
  EXPECT_EQ(decoder.calls.back(), "DecodeTo 12");
  // The list holds buffer numbers, not frame numbers: frame 12 lies in buffer 0, as frame 0 did.
  EXPECT_EQ(renderer.shown.back(), 0);
  EXPECT_EQ(player.GetFramesShown(), 2);

  struct Jump {
    s32 from, to;
    const char* decoderCall;  // null: the decoder is left alone
    const char* message;      // logged at level 0, or null
  };
  // The pairs sit on both sides of the limit: 16 frames ahead are decoded through, 17 cause a
  // seek; 16 frames back leave the decoder alone, 17 cause a seek.
  const Jump jumps[] = {
      {10, 26, "DecodeTo 26", nullptr},           {10, 27, "Goto 27 quick", "Seek forward."},
      {40, 24, nullptr, nullptr},                 {40, 23, "Goto 23 quick", "Seek backward."},
      {30, 30, "DecodeTo 30", nullptr},
  };
  for (const Jump& jump : jumps) {
    clock.time = TimeOf(jump.from);
    player.Update();
    ASSERT_EQ(player.GetCurrentFrame(), jump.from);
    // Cleared after the move to the starting frame, so that only the calls and messages of the
    // jump itself are compared.
    decoder.calls.clear();
    logger.messages.clear();
    clock.time = TimeOf(jump.to);
    player.Update();
    // The player's frame follows the clock even when the decoder was not asked for anything.
    EXPECT_EQ(player.GetCurrentFrame(), jump.to);
    if (jump.decoderCall) EXPECT_EQ(decoder.calls, (std::vector<std::string>{jump.decoderCall})) << jump.to;
    else EXPECT_TRUE(decoder.calls.empty()) << jump.to;
    if (jump.message) EXPECT_TRUE(logger.Has(jump.message, 0)) << jump.to;
    else EXPECT_TRUE(logger.messages.empty()) << jump.to;
  }
  // A short step back leaves the decoder on the later frame: nothing is shown for it.
  clock.time = TimeOf(40);
  player.Update();
  const size_t shown = renderer.shown.size();
  clock.time = TimeOf(35);
  player.Update();
  EXPECT_EQ(renderer.shown.size(), shown);
}

TEST_F(PlaybackTest, FramesReachTheRendererOnlyWhenDecodedAndWanted) {
  FakeDecoder decoder;
  FakeFile file;
  FakeRenderer renderer;
  FakeClock clock;
  Player player;
  player.SetRenderer(&renderer);
  player.SetClock(&clock);
  player.QueueExtract(Request(decoder, file));
  player.Play();
  player.Update();
  ASSERT_EQ(renderer.shown.size(), 1u);

  // Busy renderer, decoder still decoding: nothing is asked of either.
  renderer.busy = true;
  decoder.busy = true;
  clock.time = TimeOf(3);
  player.Update();
  EXPECT_EQ(renderer.shown.size(), 1u);
  EXPECT_EQ(decoder.current, 0);

  // A decoded frame other than the wanted one is taken but not shown.
  decoder.busy = false;
  // The decoder now delivers frame 3 when frame 4 is wanted; current becomes 3 because the frame
  // is acknowledged, but the renderer does not get it.
  decoder.lag = 1;
  clock.time = TimeOf(4);
  player.Update();
  EXPECT_EQ(decoder.current, 3);
  EXPECT_EQ(renderer.shown.size(), 1u);

  // The wanted frame is shown from its buffer even while the renderer is busy.
  decoder.lag = 0;
  clock.time = TimeOf(5);
  player.Update();
  // Frame 5 lies in buffer 1; the renderer has been busy since the second update.
  EXPECT_EQ(renderer.shown, (std::vector<s32>{0, 1}));
  EXPECT_EQ(player.GetFramesShown(), 2);
  EXPECT_FALSE(player.GetCurrentExtract()->failed);
}

TEST_F(PlaybackTest, WithoutAClockEachUnpausedUpdateAdvancesOneFrame) {
  FakeDecoder decoder;
  FakeFile file;
  FakeRenderer renderer;
  Player player;
  player.SetRenderer(&renderer);
  player.QueueExtract(Request(decoder, file));
  player.Update();  // not playing: nothing
  EXPECT_TRUE(decoder.calls.empty());
  player.Play();
  player.Update();
  EXPECT_EQ(player.GetCurrentFrame(), 0);
  player.Update();
  EXPECT_EQ(player.GetCurrentFrame(), 1);
  // The time given is the middle of frame 1, half a frame past its start.
  EXPECT_DOUBLE_EQ(player.GetCurrentTime(), 1.5 / 25.0);
  player.Pause(true);
  player.Update();
  player.Update();
  EXPECT_EQ(player.GetCurrentFrame(), 1);
  EXPECT_TRUE(decoder.paused);
  player.Pause(false);
  player.Update();
  EXPECT_EQ(player.GetCurrentFrame(), 2);
  EXPECT_FALSE(decoder.paused);
  // By buffer: frame 0, frame 1, the two paused updates repeating frame 1, then frame 2 back in
  // buffer 0.
  EXPECT_EQ(renderer.shown, (std::vector<s32>{0, 1, 1, 1, 0}));  // the paused frame is shown again
}

TEST_F(PlaybackTest, WithoutARendererTheExtractIsAborted) {
  FakeDecoder decoder;
  FakeFile file;
  Player player;
  player.QueueExtract(Request(decoder, file));
  player.Play();
  player.Update();
  // The extract is marked as failed but stays the current one, so its state can still be read.
  EXPECT_TRUE(player.GetCurrentExtract()->failed);
  EXPECT_FALSE(player.IsCurrentOpen());
}

// Extracts of 3 frames each, played without a clock.
class EndActionTest : public PlaybackTest {
 protected:
  void SetUp() override {
    PlaybackTest::SetUp();
    // At 25 frames per second, 3 frames last 0.12 s, so a clock time of 1.0 is well past the end.
    for (FakeDecoder& d : decoders) d.info.frameCount = 3;
    player = new Player();
    player->SetRenderer(&renderer);
  }
  void TearDown() override {
    // Deleted here because the decoders, files and renderer it points to are fixture members,
    // which outlive TearDown().
    delete player;
    PlaybackTest::TearDown();
  }
  void Queue(int index, s32 endAction, bool pauseAtStart = false) {
    ExtractRequest request = Request(decoders[index], files[index], endAction);
    request.pauseAtStart = pauseAtStart ? 1 : 0;
    // In a helper a failed ASSERT leaves only the helper, not the test that called it.
    ASSERT_GE(player->QueueExtract(request), 0);
  }
  // Updates until the player has seen the extract's last frame.
  void PlayThrough() {
    // The three updates show frames 0, 1 and 2. The end is then reached, but the end action waits
    // for the following update.
    for (int i = 0; i < 3; ++i) player->Update();
    ASSERT_TRUE(player->IsEndReached());
  }
  FakeDecoder decoders[3];
  FakeFile files[3] = {FakeFile("a.bik"), FakeFile("b.bik"), FakeFile("c.bik")};
  FakeRenderer renderer;
  FakeClock clock;
  Player* player = nullptr;
};

TEST_F(EndActionTest, NextMovesOnAndTheLastKeepsItsFrame) {
  Queue(0, kEndNext);
  Queue(1, kEndNext);
  player->Play();
  PlayThrough();
  // Remembered because earlier setup may already have reset the renderer; only the difference
  // counts.
  const int resets = renderer.resets;
  player->Update();
  EXPECT_TRUE(logger.Has("Video finished normaly: a.bik", 0));
  EXPECT_EQ(decoders[0].Count("Close"), 1);
  EXPECT_EQ(decoders[0].m_Extract, nullptr);
  EXPECT_EQ(renderer.resets, resets + 1);
  EXPECT_EQ(player->GetRemainingExtractNb(), 1);
  EXPECT_EQ(player->GetFinishedExtractNb(), 1);
  EXPECT_EQ(player->GetCurrentIndex(), 1);
  EXPECT_TRUE(decoders[1].opened);
  // The update that closes the first extract also opens the second and shows its frame 0, which is
  // why two more updates reach its end.
  EXPECT_EQ(player->GetCurrentFrame(), 0);
  EXPECT_FALSE(player->IsFinished());

  for (int i = 0; i < 2; ++i) player->Update();
  ASSERT_TRUE(player->IsEndReached());
  // The last extract stays open on its final frame; further updates and Finish() calls must
  // neither log again nor touch the renderer.
  const std::vector<std::string> rendererCalls = renderer.calls;
  for (int i = 0; i < 3; ++i) {
    player->Update();
    EXPECT_TRUE(player->Finish());
  }
  EXPECT_EQ(logger.Count("Video finished normaly: b.bik", 0), 1);
  EXPECT_TRUE(player->IsFinished());
  EXPECT_TRUE(player->IsCurrentOpen());
  EXPECT_EQ(player->GetCurrentFrame(), 2);
  EXPECT_EQ(renderer.calls, rendererCalls);
}

TEST_F(EndActionTest, StopRewindsHoldPausesAndLoopReturnsToTheStart) {
  Queue(0, kEndStop);
  player->Play();
  PlayThrough();
  player->Update();
  EXPECT_FALSE(player->IsPlaying());
  EXPECT_FALSE(player->IsCurrentOpen());
  // Stopping closes the extract but keeps it current and unfinished, so it remains in the queue to
  // be played again.
  EXPECT_EQ(player->GetCurrentIndex(), 0);
  EXPECT_EQ(player->GetRemainingExtractNb(), 1);
  EXPECT_FALSE(player->GetCurrentExtract()->finished);
  player->ClearQueue();

  player->SetClock(&clock);
  clock.calls.clear();
  Queue(1, kEndHold);
  player->Play();
  player->Update();
  clock.time = 1.0;  // past the 0.12 s extract
  // The clock asks for a frame far past the end, and the player settles on the last one, frame 2.
  player->Update();
  ASSERT_TRUE(player->IsEndReached());
  player->Update();
  EXPECT_EQ(player->GetPauseCount(), 1);
  EXPECT_EQ(clock.calls.back(), "Pause 1");
  EXPECT_EQ(player->GetCurrentFrame(), 2);
  player->Update();
  // The hold adds its pause once; repeating it at each update would raise the count beyond what
  // one unpause can undo.
  EXPECT_EQ(player->GetPauseCount(), 1);
  EXPECT_EQ(player->GetCurrentFrame(), 2);
  player->ClearQueue();
  player->SetPauseCount(0);

  // The loop seeks back to the resolved start (frame 1) and moves the clock there.
  ExtractRequest loop = Request(decoders[2], files[2], kEndLoop);
  // Negative starts are negated frame numbers, so -1.0 means frame 1, which is due at clock time
  // 10.0.
  loop.start = -1.0;
  loop.timelineStart = 10.0;
  player->QueueExtract(loop);
  clock.time = 10.0;
  player->Update();
  EXPECT_EQ(player->GetCurrentFrame(), 1);
  clock.time = 11.0;
  // One second is 25 frames, but only frame 2 follows frame 1, so the end is reached at once.
  player->Update();
  EXPECT_EQ(player->GetCurrentFrame(), 2);
  ASSERT_TRUE(player->IsEndReached());
  decoders[2].calls.clear();
  player->Update();
  EXPECT_EQ(decoders[2].calls.front(), "Goto 1");
  // The clock has to go back along with the decoder, or the next update would find the end again.
  EXPECT_DOUBLE_EQ(clock.time, 10.0);
  EXPECT_EQ(player->GetCurrentFrame(), 1);
  EXPECT_FALSE(player->IsEndReached());
  EXPECT_FALSE(player->GetCurrentExtract()->finished);
}

TEST_F(EndActionTest, AVideoWithoutFrameRateEndsAsSoonAsTheClockReachesItsStart) {
  player->SetClock(&clock);
  // Decoder_Bink_Base reports this rate when the file's divisor is zero; the duration then becomes
  // 0 and the end is reached on the opening update.
  decoders[0].info.frameRate = 0.0;
  Queue(0, kEndNext);
  Queue(1, kEndNext);
  clock.time = 2.0;
  player->Play();
  player->Update();
  EXPECT_EQ(player->GetCurrentExtract()->duration, 0.0);
  EXPECT_TRUE(player->IsEndReached());
  player->Update();
  EXPECT_TRUE(logger.Has("Video finished normaly: a.bik", 0));
  EXPECT_EQ(player->GetCurrentIndex(), 1);
}

TEST_F(EndActionTest, PauseAtStartPausesWhenItsExtractStarts) {
  player->SetClock(&clock);
  Queue(0, kEndNext);
  Queue(1, kEndNext, true);
  player->Play();
  player->Update();
  EXPECT_EQ(player->GetPauseCount(), 0);
  clock.time = 1.0;
  // The first update reaches the end of extract 0; the second moves on to extract 1 and applies
  // its pause to player, clock and decoder.
  player->Update();
  player->Update();
  EXPECT_EQ(player->GetCurrentIndex(), 1);
  EXPECT_EQ(player->GetPauseCount(), 1);
  EXPECT_EQ(clock.pauseCount, 1);
  EXPECT_TRUE(decoders[1].paused);

  // Pause at start of the very first extract.
  player->ClearQueue();
  player->SetPauseCount(0);
  Queue(2, kEndNext, true);
  // No new Play() is needed, as clearing the queue leaves the player playing.
  player->Update();
  EXPECT_EQ(player->GetPauseCount(), 1);
  EXPECT_TRUE(player->IsCurrentOpen());
}

TEST_F(EndActionTest, AnExtractThatCannotOpenIsReportedOnceAndPassedOver) {
  decoders[0].failOpen = true;
  Queue(0, kEndNext);
  Queue(1, kEndNext);
  player->Play();
  player->Update();
  EXPECT_EQ(logger.Count("Cannot open video a.bik.", 1), 1);
  EXPECT_EQ(logger.Count("Video finished with error: a.bik", 1), 1);
  // Failing, reporting and moving on to a working extract all happen within one update, which also
  // shows that extract's first frame.
  EXPECT_EQ(player->GetCurrentIndex(), 1);
  EXPECT_TRUE(player->IsCurrentOpen());
  EXPECT_EQ(renderer.shown.size(), 1u);
  player->ClearQueue();

  // The last extract failing: every update tries again, but it is reported once.
  decoders[2].failOpen = true;
  Queue(2, kEndNext);
  for (int i = 0; i < 3; ++i) player->Update();
  // Three attempts but one report: with no extract to move on to, the failed one stays current.
  EXPECT_EQ(decoders[2].Count("Open"), 3);
  EXPECT_EQ(logger.Count("Cannot open video c.bik.", 1), 1);
  EXPECT_EQ(logger.Count("Video finished with error: c.bik", 1), 1);
  EXPECT_TRUE(player->IsFinished());
}

TEST_F(EndActionTest, SeekMovesTheClockAndAFailedJumpAbortsTheExtract) {
  player->SetClock(&clock);
  Queue(0, kEndNext);
  Queue(1, kEndNext);
  // Changed after queueing, yet in time, because the decoder is not opened before the first
  // update.
  decoders[0].info.frameCount = 100;
  player->Play();
  player->Update();
  ASSERT_TRUE(player->IsCurrentOpen());
  EXPECT_TRUE(player->Seek(2.0, true));
  // 2.0 s times 25 is frame 50.
  EXPECT_EQ(decoders[0].calls.back(), "Goto 50 quick");
  EXPECT_DOUBLE_EQ(clock.time, 2.0);
  EXPECT_TRUE(player->Seek(-10.0, false));  // a negated frame number
  EXPECT_EQ(player->GetCurrentFrame(), 10);
  // Seeking by frame number puts the clock in the middle of the frame, here 0.42 s, while seeking
  // by time keeps the exact time given.
  EXPECT_DOUBLE_EQ(clock.time, 10.5 / 25.0);

  decoders[0].failGoto = true;
  const int resets = renderer.resets;
  // A failed jump closes the extract and resets the renderer, but does not move on; that is left
  // to Finish().
  EXPECT_FALSE(player->Seek(-75.0, false));
  EXPECT_TRUE(logger.Has("Cannot seek from frame 10 to frame 75.", 1));
  EXPECT_TRUE(player->GetCurrentExtract()->failed);
  EXPECT_FALSE(player->IsCurrentOpen());
  EXPECT_EQ(decoders[0].calls.back(), "Close");
  EXPECT_EQ(renderer.resets, resets + 1);

  // IsFinished: false while two remain; then the current one's flag; true without one.
  EXPECT_FALSE(player->IsFinished());
  player->Finish();
  EXPECT_TRUE(logger.Has("Video finished with error: a.bik", 1));
  // The second extract is now current and its finished flag is not set; the next Finish() sets it,
  // and with none left to follow the queue counts as finished.
  EXPECT_FALSE(player->IsFinished());
  EXPECT_TRUE(player->Finish());
  EXPECT_TRUE(player->IsFinished());
  player->Rewind();
  EXPECT_EQ(player->GetCurrentIndex(), 0);
  EXPECT_EQ(player->GetRemainingExtractNb(), 2);
  // Rewinding clears the flag on both extracts, not just on the one made current.
  EXPECT_FALSE(player->GetCurrentExtract()->finished);
  EXPECT_FALSE(player->GetExtract(1)->finished);
  EXPECT_FALSE(player->IsFinished());
  player->ClearQueue();
  EXPECT_TRUE(player->IsFinished());
}

TEST_F(EndActionTest, DestroyingTheQueueClosesTheOpenExtractAndDetachesItsLentDecoder) {
  Queue(0, kEndNext);
  Queue(1, kEndNext);
  player->Play();
  player->Update();
  ASSERT_TRUE(player->IsCurrentOpen());
  ASSERT_NE(decoders[0].m_Extract, nullptr);
  player->DestroyQueue();
  EXPECT_EQ(decoders[0].m_Extract, nullptr) << "the slots are freed; the decoder is the caller's";
  EXPECT_EQ(decoders[0].calls.back(), "Close");
  // This extract was never opened, but its decoder must not point into the freed slots either.
  EXPECT_EQ(decoders[1].m_Extract, nullptr);
  EXPECT_EQ(player->GetCurrentExtract(), nullptr);
}

TEST_F(EndActionTest, SetRendererResetsTheOldOneAndSetsUpTheNewOne) {
  FakeRenderer other;
  Queue(0, kEndNext);
  player->SetRenderer(&other);  // nothing open yet
  EXPECT_EQ(renderer.resets, 1);
  EXPECT_EQ(decoders[0].Count("SetupFrameBuffers"), 0);
  player->Play();
  player->Update();
  EXPECT_EQ(decoders[0].setupRenderer, &other);
  // Switching back with an extract open sets up the buffers a second time. It also takes the
  // player off other, a local that is gone before TearDown() deletes the player.
  player->SetRenderer(&renderer);
  EXPECT_EQ(other.resets, 1);
  EXPECT_EQ(decoders[0].Count("SetupFrameBuffers"), 2);
  EXPECT_EQ(decoders[0].setupRenderer, &renderer);
}

}  // namespace
}  // namespace vptest
