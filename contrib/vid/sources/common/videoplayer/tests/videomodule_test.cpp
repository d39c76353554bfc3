#include <gtest/gtest.h>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/vid/sources/common/videoplayer/videomodule.h"
#include "engine/base/loa/interface.h"

namespace {

TEST(VideoModule, LoadVideoQueuesForAdoptionAndFinishesAtOnce) {
  const VideoModule::KeyRecord record = {0x51, 0};
  EXPECT_EQ(VideoModule::LoadVideo(record), nullptr);  // no module
  VideoModule* module = static_cast<VideoModule*>(VideoModule::Create(nullptr));
  ASSERT_EQ(VideoModule::Get(), module);
  VideoPlayerInstance* instance = VideoModule::LoadVideo(record);
  ASSERT_NE(instance, nullptr);
  EXPECT_STREQ(instance->GetKindName(), "VideoPlayer");
  VideoPlayerInstance* unqueued = VideoModule::LoadVideo({0x52, 1});
  EXPECT_EQ(module->GetInstanceCount(), 0u);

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
  // The whole video was queued and, with nothing to decode it yet, passed over.
  videoplayer::Player& player = instance->GetPlayer();
  EXPECT_EQ(player.GetExtractNb(), 1);
  ASSERT_NE(player.GetCurrentExtract(), nullptr);
  EXPECT_TRUE(player.GetCurrentExtract()->finished);
  EXPECT_TRUE(player.GetCurrentExtract()->failed);
  EXPECT_STREQ(player.GetCurrentExtract()->request.file->GetName(), "0x00000051");
  EXPECT_EQ(instance->Queue(0x53, 0, 0, 0, 0), 1);
  EXPECT_FALSE(instance->HasFinished());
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
  EXPECT_TRUE(player.AddTexture(&video));
  EXPECT_TRUE(player.AddTexture(&plain));
  EXPECT_EQ(player.GetTextureCount(), 2u);
  EXPECT_EQ(player.UpdateTextures(), 1u);
  player.RemoveTexture(&video);
  EXPECT_EQ(player.UpdateTextures(), 0u);
  video.SetSource(nullptr);
}

}  // namespace

namespace {

struct RecordingVideoRenderer : VideoInstanceRenderer {
  void DrawToTexture(RX3_Texture* texture) override { textures.push_back(texture); }
  void DrawToScreen(const void* view) override { views.push_back(view); }
  bool IsFullScreen() const override { return fullScreen; }
  std::vector<RX3_Texture*> textures;
  std::vector<const void*> views;
  bool fullScreen = true;
};

TEST(VideoModule, InstancesDrawOnlyThroughTheirRendererAndReleaseAtTheNextUpdate) {
  VideoModule* module = static_cast<VideoModule*>(VideoModule::Create(nullptr));
  EXPECT_FALSE(module->IsPlayerActive(0));  // no instance
  EXPECT_FALSE(module->IsInstanceFullScreen(0));
  module->DrawInstance(0, nullptr);

  loa::RequestSlot slot = {0x61, 0, nullptr, nullptr};
  auto* instance = static_cast<VideoPlayerInstance*>(VideoModule::LoadVideoReference(&slot));
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->GetKey(), 0x61u);
  EXPECT_FALSE(instance->IsStarted());
  int texture = 0;
  auto* target = reinterpret_cast<RX3_Texture*>(&texture);
  instance->DrawToTexture(target);  // no renderer: nothing
  module->Update();
  ASSERT_EQ(module->GetInstanceCount(), 1u);

  RecordingVideoRenderer renderer;
  instance->SetRenderer(&renderer);
  instance->DrawToTexture(target);
  EXPECT_EQ(renderer.textures, std::vector<RX3_Texture*>{target});
  instance->Start();
  EXPECT_TRUE(instance->IsStarted());
  // Full screen while it plays and its renderer draws over the whole screen.
  EXPECT_TRUE(module->IsInstanceFullScreen(0));
  EXPECT_FALSE(module->IsInstanceFullScreen(1));
  renderer.fullScreen = false;
  EXPECT_FALSE(module->IsInstanceFullScreen(0));
  renderer.fullScreen = true;
  instance->Stop();
  EXPECT_FALSE(module->IsInstanceFullScreen(0));
  module->DrawInstance(0, &texture);
  EXPECT_EQ(renderer.views.size(), 1u);

  module->QueueRelease(instance);
  EXPECT_EQ(module->GetInstanceCount(), 1u);
  module->Update();
  EXPECT_EQ(module->GetInstanceCount(), 0u);
  EXPECT_FALSE(module->IsPlayerActive(0));
  delete module;
}

}  // namespace
