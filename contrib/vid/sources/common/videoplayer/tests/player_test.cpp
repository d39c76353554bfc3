/*
 * Checks the player's pause counting, extract queue and timeline conversions, then the module that
 * adopts loaded videos, and last the object that updates textures showing a video. The player
 * tests drive plain objects on the stack; debug text reaches them through a sink that fills one
 * shared list, which a capture clears when it starts. The module test depends on its order of
 * calls: a loaded instance is not counted until an update adopts it, and a queued release takes
 * effect at the next frame. The instance the module did not adopt stays with the test, which
 * deletes it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/vid/sources/common/videoplayer/player.h"
#include "contrib/vid/sources/common/videoplayer/videomodule.h"
#include "keel/core/debugoutput.h"

namespace {

// Shared at namespace level because the sink is registered as a plain function, which has no
// object to store its lines in.
std::vector<std::string> g_Lines;
void Collect(u32, const char* text) { g_Lines.emplace_back(text); }

struct LogCapture {
  LogCapture() {
    g_Lines.clear();
    Keel::AddDebugSinkFunction(&Collect);
  }
  ~LogCapture() { Keel::RemoveDebugSinkFunction(&Collect); }
  // Matches part of a line, so a prefix or line ending added by the debug output does not matter.
  bool Has(const std::string& line) const {
    for (const std::string& l : g_Lines)
      if (l.find(line) != std::string::npos) return true;
    return false;
  }
};

class RecordingDecoder : public videoplayer::Decoder {
 public:
  void SetPaused(bool paused) override { states.push_back(paused); }
  std::vector<bool> states;
};

TEST(VideoPlayer, PauseCounterNeverBelowZero) {
  videoplayer::Player player;
  RecordingDecoder decoder;
  player.SetDecoder(&decoder);
  player.Play();
  player.Pause(false);
  EXPECT_EQ(player.GetPauseCount(), 0);
  player.Pause(true);
  player.Pause(true);
  EXPECT_TRUE(player.IsPaused());
  EXPECT_FALSE(player.IsPlaying());
  // The count goes from 2 to 1 here, so the player is still paused. The decoder is told the
  // resulting state and not the argument, which is where the third true in the expected list comes
  // from.
  player.Pause(false);
  EXPECT_TRUE(player.IsPaused());
  player.Pause(false);
  player.Pause(false);
  EXPECT_EQ(player.GetPauseCount(), 0);
  EXPECT_TRUE(player.IsPlaying());
  EXPECT_EQ(decoder.states, (std::vector<bool>{false, true, true, true, false, false}));
}

TEST(VideoPlayer, QueueCapacityAndExtracts) {
  LogCapture log;
  videoplayer::Player player;
  // A capacity of zero or less still succeeds: it logs a message and falls back to 8.
  EXPECT_TRUE(player.SetQueueCapacity(0));
  EXPECT_TRUE(log.Has("Invalid queue capacity. Using default."));
  EXPECT_EQ(player.GetQueueCapacity(), 8);
  // Emptied so that the message of the first call cannot satisfy the check on the second.
  g_Lines.clear();
  EXPECT_TRUE(player.SetQueueCapacity(-3));
  EXPECT_TRUE(log.Has("Invalid queue capacity. Using default."));
  EXPECT_TRUE(player.SetQueueCapacity(3));
  EXPECT_EQ(player.GetQueueCapacity(), 3);

  const s32 a = player.QueueExtract(0xA, 1, 2, 3, 4);
  const s32 b = player.QueueExtract(0xB, 0, 0, 0, 0);
  const s32 c = player.QueueExtract(0xC, 0, 0, 0, 0);
  EXPECT_EQ(player.QueueExtract(0xD, 0, 0, 0, 0), -1);  // full
  EXPECT_EQ(player.GetExtractCount(), 3);
  EXPECT_EQ(player.GetExtractHandle(1), b);
  EXPECT_EQ(player.GetExtractHandle(3), -1);
  EXPECT_EQ(player.GetExtractPosition(c), 2);
  EXPECT_EQ(player.GetExtractPosition(12345), -1);
  EXPECT_EQ(player.GetCurrentExtractHandle(), a);

  // Marking does not remove an extract; it moves from the remaining to the finished count, and the
  // current handle steps on to c, the first one still unfinished.
  player.MarkExtractFinished(a, false);
  player.MarkExtractFinished(b, true);
  EXPECT_EQ(player.GetFinishedExtractCount(), 2);
  EXPECT_EQ(player.GetRemainingExtractCount(), 1);
  EXPECT_EQ(player.GetCurrentExtractHandle(), c);
  g_Lines.clear();
  // Finish reports and drops the two marked extracts but answers false because c is still queued.
  // On the emptied queue further down it answers true.
  EXPECT_FALSE(player.Finish());
  EXPECT_TRUE(log.Has("Video finished normaly: 0x0000000A"));
  EXPECT_TRUE(log.Has("Video finished with error: 0x0000000B"));
  EXPECT_EQ(player.GetExtractCount(), 1);
  player.MarkExtractFinished(c, false);
  player.FlushQueue();
  EXPECT_EQ(player.GetExtractCount(), 0);
  EXPECT_TRUE(player.Finish());
  EXPECT_EQ(player.GetCurrentExtractHandle(), -1);

  player.QueueExtract(0xE, 0, 0, 0, 0);
  player.SetQueueCapacity(4);  // empties the queue
  EXPECT_EQ(player.GetExtractCount(), 0);
}

TEST(VideoPlayer, TimelineRulesAndSeek) {
  videoplayer::Player player;
  EXPECT_TRUE(player.IsFinished());  // no timeline
  EXPECT_FALSE(player.Seek(1.0f));
  videoplayer::Timeline timeline;
  timeline.frameCount = 100;
  timeline.frameRate = 25.0f;
  timeline.duration = 4.0f;
  EXPECT_EQ(timeline.CheckFrame(-5), 0);
  EXPECT_EQ(timeline.CheckFrame(150), 99);
  EXPECT_EQ(timeline.CheckTime(5.0f), 4.0f);
  EXPECT_EQ(timeline.ConvertTimeToFrame(1.0f), 25);
  EXPECT_EQ(timeline.ConvertTimeToFrame(4.0f), 99);  // the end clamps to the last frame
  // A frame converts to the middle of its display time, so frame 10 at 25 per second gives 10.5 /
  // 25 = 0.42 s.
  EXPECT_FLOAT_EQ(timeline.ConvertFrameToTime(10), 10.5f / 25.0f);
  // The sign selects the unit: a negative value is a frame number, cut to a whole frame (-12.7
  // gives 12), and a positive one is seconds.
  EXPECT_EQ(timeline.ConvertToFrame(-12.7f), 12);
  EXPECT_EQ(timeline.ConvertToTime(2.5f), 2.5f);
  EXPECT_FLOAT_EQ(timeline.ConvertToTime(-10.0f), 10.5f / 25.0f);
  videoplayer::Timeline still;
  EXPECT_EQ(still.ConvertTimeToFrame(1.0f), 0);
  EXPECT_EQ(still.ConvertFrameToTime(3), 0.0f);

  player.SetTimeline(&timeline);
  EXPECT_TRUE(player.Seek(-50.0f));
  EXPECT_EQ(player.GetCurrentFrame(), 50);
  EXPECT_TRUE(player.Seek(2.0f));
  EXPECT_EQ(player.GetCurrentTime(), 2.0f);
  EXPECT_EQ(player.GetCurrentFrame(), 50);
  EXPECT_TRUE(player.IsFinished());  // empty queue
  player.QueueExtract(1, 0, 0, 0, 0);
  EXPECT_FALSE(player.IsFinished());
}

TEST(VideoModule, LoadVideoQueuesForAdoptionAndFinishesAtOnce) {
  const VideoModule::KeyRecord record = {0x51, 0};
  EXPECT_EQ(VideoModule::LoadVideo(record), nullptr);  // no module
  VideoModule* module = static_cast<VideoModule*>(VideoModule::Create(nullptr));
  ASSERT_EQ(VideoModule::Get(), module);
  VideoPlayerInstance* instance = VideoModule::LoadVideo(record);
  ASSERT_NE(instance, nullptr);
  EXPECT_STREQ(instance->GetKindName(), "VideoPlayer");
  // The second value of the record is 1, so the update below does not adopt this instance: the
  // count stops at one and Play finds no 0x52.
  VideoPlayerInstance* unqueued = VideoModule::LoadVideo({0x52, 1});
  EXPECT_EQ(module->GetInstanceCount(), 0u);

  // The hooks are plain function pointers, so their lambdas cannot capture and the counters have
  // to be static.
  static int locks = 0, builds = 0, unlocks = 0;
  VideoWorldHooks hooks;
  hooks.lockWorld = +[] { ++locks; };
  hooks.unlockWorld = +[] { ++unlocks; };
  hooks.buildViews = +[](u32) { ++builds; };
  module->SetWorldHooks(hooks);
  module->Update();
  EXPECT_EQ(module->GetInstanceCount(), 1u);
  EXPECT_EQ(locks, 1);
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(unlocks, 1);

  EXPECT_TRUE(module->Play(0x51, 0));
  EXPECT_TRUE(instance->IsStarted());
  EXPECT_TRUE(instance->HasFinished());
  EXPECT_FALSE(module->Play(0x52, 0));

  // While video 0 plays, the renderer's frame skips its near-camera step.
  RX3_Renderer* renderer = RX3_Renderer::CreateSharedData();
  EXPECT_TRUE(module->IsPlayerActive(0));
  EXPECT_FALSE(module->IsPlayerActive(1));
  renderer->RunFrame(0, 0);
  EXPECT_EQ(renderer->GetNearCameraUpdateCount(), 0u);
  instance->Stop();
  EXPECT_FALSE(module->IsPlayerActive(0));
  renderer->RunFrame(0, 0);
  EXPECT_EQ(renderer->GetNearCameraUpdateCount(), 1u);
  RX3_Renderer::Shutdown();

  module->QueueRelease(instance);
  module->Frame();
  EXPECT_EQ(module->GetInstanceCount(), 0u);
  delete unqueued;
  delete module;
  EXPECT_EQ(VideoModule::Get(), nullptr);
}

}  // namespace

#include "contrib/vid/sources/common/videoplayer/binkplayer.h"

namespace {

TEST(BinkPlayer, UpdatesTheTexturesThatShowVideos) {
  BinkPlayer player;
  RX3_Texture video, plain;
  VideoPlayerInstance instance(0x77);
  video.SetSource(&instance);
  EXPECT_TRUE(player.AddTexture(&video));
  // Adding a texture twice succeeds without a second entry, so the count is 2 after three calls.
  EXPECT_TRUE(player.AddTexture(&video));
  EXPECT_TRUE(player.AddTexture(&plain));
  EXPECT_EQ(player.GetTextureCount(), 2u);
  EXPECT_EQ(player.UpdateTextures(), 1u);
  player.RemoveTexture(&video);
  EXPECT_EQ(player.UpdateTextures(), 0u);
  // The instance is declared after the texture and so destroyed before it; clearing the source
  // keeps the texture from pointing at a dead object.
  video.SetSource(nullptr);
}

}  // namespace
