// The video kind read from sets the pack tool's writer makes and played on the video module
// with recording instances: the frame controller, one instance per video across key changes,
// the track's time in the controller, the end and the video-object binding.
#include <gtest/gtest.h>

#include <vector>

#include "contrib/vid/sources/common/videoplayer/videomodule.h"
#include "engine/anim/eventtrackplayer.h"
#include "engine/anim/eventtrackset.h"
#include "engine/base/preloader/preloader.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/types/events/videokind.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "tools/pack/eventtrackwriter.h"

namespace {

constexpr u32 kVideoSetKey = 0x00900041;
constexpr u32 kVideoObjectKey = 0x00900042;

int g_VideoInstancesAlive = 0;

class RecordingInstance final : public vip::VideoPlayerInstance {
 public:
  RecordingInstance() { ++g_VideoInstancesAlive; }
  ~RecordingInstance() override { --g_VideoInstancesAlive; }
  void Play() override { playing = true; }
  bool IsPlaying() const override { return playing; }
  bool playing = false;
};

// A loader whose requests make recording instances of the key.
class VideoService : public loa::Implementation {
 public:
  s32 Request(u32 key, u32* output, loa::Loader, u32, u32) override {
    auto* instance = new RecordingInstance;
    instance->SetKey(key);
    *output = Keel::ToRef32(instance);
    requested.push_back(key);
    return 1;
  }
  void Flush() override { ++flushes; }
  std::vector<u32> requested;
  int flushes = 0;
};

vip::VideoPlayerInstance* g_Element = nullptr;

class VideoKindTest : public WorldObjectsFixture {
 protected:
  void SetUp() override {
    WorldObjectsFixture::SetUp();
    ASSERT_TRUE(loa::Init());
    RegisterVideoEventKind();
    big::SetInterface(&files);
    loa::SetInterface(&service);
    module = new vip::Manager;
    g_VideoInstancesAlive = 0;
  }
  void TearDown() override {
    player.Release();
    VideoTrack::s_FindVideoPlayerElement = nullptr;
    delete module;
    loa::SetInterface(nullptr);
    big::SetInterface(nullptr);
    loa::Shutdown();
    EventTrackKinds::Register(VideoKey::kKind, nullptr);
    WorldObjectsFixture::TearDown();
  }
  // A looping video track of keys (video resource key, delta), its block; bound to a new
  // object's player (the player takes the set over).
  VideoTrack* Play(std::vector<std::pair<u32, u16>> keys, u32 videoObject, u32 loadOnDemand, u32 channel) {
    pack::EventTrackSetWriter writer;
    writer.tick = 0.1f;
    pack::EventTrackSource track;
    track.kind = VideoKey::kKind;
    track.flags = 0x0100;
    for (auto [video, delta] : keys) {
      pack::EventKeySource key;
      key.delta = delta;
      key.payload = [video](pack::OrderedBytes& p) {
        p.U32(video);
        p.U32(0);
      };
      track.keys.push_back(key);
    }
    track.block = [=](pack::OrderedBytes& p) {
      p.U32(videoObject);
      p.U32(loadOnDemand);
      p.U32(channel);
    };
    writer.tracks = {track};
    files.files[kVideoSetKey] = writer.Write();
    loa::RequestSlot slot = {kVideoSetKey, 0, nullptr, &LoadEventTrackSet};
    auto* set = static_cast<EventTrackSet*>(LoadEventTrackSet(&slot));
    if (!set) return nullptr;
    set->ResolveOnce();
    EXPECT_TRUE(player.Bind(MakeObject(), set, 1, nullptr));
    return static_cast<VideoTrack*>(set->tracks[0]);
  }

  FakeBigFiles files;
  VideoService service;
  vip::Manager* module = nullptr;
  EventTrackPlayer player;
};

TEST(VideoFrameController, FramesNeverGoBelowZero) {
  VideoFrameController c;
  c.Step(false);
  EXPECT_EQ(c.Frame(), 0);
  EXPECT_FALSE(c.HasFrame());
  c.SetFrame(-4);
  EXPECT_EQ(c.Frame(), 0);
  c.Step(true);
  EXPECT_TRUE(c.HasFrame());
  c.Start(true, 5, 2.5);
  EXPECT_EQ(c.Frame(), 5);
  EXPECT_EQ(c.GetTime(), 2.5);
  EXPECT_TRUE(c.IsPlaying());
  c.Reset();
  EXPECT_EQ(c.Frame(), 0);
  EXPECT_EQ(c.GetTime(), 0.0);
}

TEST_F(VideoKindTest, OneInstancePerVideoAcrossKeysAndTheControllerFollowsTheTime) {
  VideoTrack* track = Play({{0x00A00070, 10}, {0x00A00070, 10}, {0x00A00071, 10}, {0, 0}}, 0, 1, 0);
  ASSERT_NE(track, nullptr);
  player.Advance(0.25f);
  vip::VideoPlayerInstance* first = track->Instance();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(module->GetSlot(0), first);
  EXPECT_EQ(first->GetController(), track->Controller());
  EXPECT_NEAR(track->Controller()->GetTime(), 0.25, 1e-6);
  EXPECT_TRUE(first->IsPlaying());
  // The second key names the same video: the instance stays.
  player.Advance(1.0f);
  EXPECT_EQ(track->Instance(), first);
  EXPECT_NEAR(track->Controller()->GetTime(), 0.25, 1e-6);
  EXPECT_EQ(service.requested, std::vector<u32>{0x00A00070});
  EXPECT_GE(service.flushes, 1);
  // Another video: the old instance is released with its controller, the new one takes the slot.
  player.Advance(1.0f);
  ASSERT_NE(track->Instance(), nullptr);
  EXPECT_NE(track->Instance(), first);
  EXPECT_EQ(track->Instance()->GetKey(), 0x00A00071u);
  EXPECT_EQ(module->GetSlot(0), track->Instance());
  module->Tick();
  EXPECT_EQ(g_VideoInstancesAlive, 1);
  // The end stops the instance and, loading on demand, frees the channel.
  player.Advance(1.0f);
  EXPECT_EQ(track->Instance(), nullptr);
  EXPECT_EQ(track->Controller(), nullptr);
  EXPECT_EQ(module->GetSlot(0), nullptr);
  module->Tick();
  EXPECT_EQ(g_VideoInstancesAlive, 0);
}

TEST_F(VideoKindTest, AChannelOutsideTheSlotsPlaysWithoutASlot) {
  VideoTrack* track = Play({{0x00A00070, 10}, {0, 0}}, 0, 1, 7);
  ASSERT_NE(track, nullptr);
  player.Advance(0.5f);
  ASSERT_NE(track->Instance(), nullptr);
  EXPECT_EQ(module->GetSlot(0), nullptr);
  EXPECT_EQ(module->GetSlot(1), nullptr);
}

TEST_F(VideoKindTest, AVideoObjectBindsOnlyThroughItsVideoPlayerElement) {
  GameObject* object = MakeObject();
  service.Register(kVideoObjectKey, object);
  // No element: the track stays unbound and forgets its object key; without load-on-demand
  // the keys do nothing.
  VideoTrack* track = Play({{0x00A00070, 10}, {0, 0}}, kVideoObjectKey, 0, 0);
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->videoObject, 0u);
  player.Advance(0.5f);
  EXPECT_EQ(track->Instance(), nullptr);
  player.Release();

  // With the element: its instance is borrowed, never released.
  auto* element = new RecordingInstance;
  g_Element = element;
  VideoTrack::s_FindVideoPlayerElement = [](void*, bool*) { return g_Element; };
  track = Play({{0x00A00070, 10}, {0, 0}}, kVideoObjectKey, 0, 0);
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->videoObject, kVideoObjectKey);
  player.Advance(0.5f);
  EXPECT_EQ(track->Instance(), element);
  EXPECT_EQ(element->GetController(), track->Controller());
  player.Release();
  module->Tick();
  EXPECT_EQ(g_VideoInstancesAlive, 1);
  delete element;
}

// A movie makes its video player element only once it runs, after the set resolved: a key
// that names nothing loaded yet, or an object whose element the finder says is still to come,
// stays, and a key triggered later binds the element; an object that can make none empties it.
TEST_F(VideoKindTest, AVideoObjectWithoutItsElementYetBindsAtALaterKey) {
  static bool s_Later;
  g_Element = nullptr;
  VideoTrack::s_FindVideoPlayerElement = [](void*, bool* later) {
    *later = s_Later;
    return g_Element;
  };
  // Nothing under the key at the resolve: the key stays.
  VideoTrack* track = Play({{0x00A00070, 10}, {0, 0}}, kVideoObjectKey, 0, 2);
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->videoObject, kVideoObjectKey);
  // Loaded, its element still to come: the key stays through the keys triggered meanwhile.
  service.Register(kVideoObjectKey, MakeObject());
  s_Later = true;
  player.Advance(0.1f);
  EXPECT_EQ(track->Instance(), nullptr);
  EXPECT_EQ(track->videoObject, kVideoObjectKey);
  // The element is made: the next key binds it, with a controller holding the track's time.
  auto* element = new RecordingInstance;
  g_Element = element;
  player.Advance(0.1f);
  EXPECT_EQ(track->Instance(), element);
  ASSERT_NE(track->Controller(), nullptr);
  EXPECT_EQ(element->GetController(), track->Controller());
  EXPECT_NEAR(track->Controller()->GetTime(), 0.2, 1e-6);
  EXPECT_TRUE(element->playing);
  EXPECT_TRUE(service.requested.empty()) << "the element's video, not the key's";
  player.Release();
  module->Tick();
  EXPECT_EQ(g_VideoInstancesAlive, 1) << "the element's instance is borrowed";
  delete element;

  // An object that can make no element empties the key at once.
  g_Element = nullptr;
  s_Later = false;
  track = Play({{0x00A00070, 10}, {0, 0}}, kVideoObjectKey, 0, 2);
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->videoObject, 0u);
}

}  // namespace
