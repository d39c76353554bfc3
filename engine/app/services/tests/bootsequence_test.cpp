#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "contrib/vid/sources/common/videoplayer/videomodule.h"
#include "engine/app/engineoptions.h"
#include "engine/app/services/bootenvironment.h"
#include "engine/app/services/bootsequence.h"
#include "engine/app/services/errorservice.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "keel/memory/ref32.h"
#include "platform/win32/winbase.h"

namespace bootEnvironment {
namespace {

constexpr u32 kVideo1 = 0xD4D00086, kVideo2 = 0x000001C2, kImage = 0xCCC00C00;

// The scripted engine clock: starts at 1 s and moves only when the sequence sleeps (while
// g_Advance is set).
std::atomic<u32> g_Ms{0};
std::atomic<bool> g_Advance{true};
std::atomic<bool> g_Close{false};
std::mutex g_SleepLock;
std::vector<u32> g_Sleeps;

f32 ScriptedNow() { return 1.0f + static_cast<f32>(g_Ms.load()) / 1000.0f; }
void ScriptedSleep(u32 ms) {
  {
    std::lock_guard<std::mutex> guard(g_SleepLock);
    g_Sleeps.push_back(ms);
  }
  if (g_Advance) g_Ms += ms;
  else std::this_thread::yield();
}
bool ScriptedClose() { return g_Close; }

// Records what the sequence asks of the preloader. Its flush gives every image key a
// texture of its own and runs the real loader for the other keys; keys in `missing` do not
// load. Every release is the last use.
class RecordingPreloader : public NullPreloader {
 public:
  struct Request {
    u32 key;
    u32* output;
    loa::Loader loader;
  };
  s32 Request(u32 key, u32* output, loa::Loader loader, u32, u32) override {
    requests.push_back({key, output, loader});
    return 0;
  }
  void Flush() override {
    ++flushes;
    for (const auto& request : requests) {
      void* object = nullptr;
      if (!missing.count(request.key)) {
        if (imageKeys.count(request.key)) {
          auto* texture = new RX3_Texture;
          texture->SetLoaded(request.key, 16);
          object = texture;
        } else {
          loa::RequestSlot slot{request.key, 0, request.output, request.loader};
          object = request.loader(&slot);
        }
      }
      if (request.output) *request.output = Keel::ToRef32(object);
    }
  }
  void* ObjectOf(u32 key) override {
    for (const auto& request : requests)
      if (request.key == key && request.output) return Keel::FromRef32(*request.output);
    return nullptr;
  }
  bool Release(void* object) override {
    std::lock_guard<std::mutex> guard(lock);
    released.push_back(object);
    return true;
  }
  bool WasReleased(const void* object) {
    std::lock_guard<std::mutex> guard(lock);
    return std::find(released.begin(), released.end(), object) != released.end();
  }

  std::vector<struct Request> requests;
  u32 flushes = 0;
  std::set<u32> imageKeys{kImage, 0xA, 0xB};
  std::set<u32> missing;
  std::mutex lock;
  std::vector<void*> released;
};

class BootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Ms = 0;
    g_Advance = true;
    g_Close = false;
    g_Sleeps.clear();
    SetBootTiming({&ScriptedNow, &ScriptedSleep, &ScriptedClose});
    SetBootThreadStarts(false);
    loa::SetInterface(&preloader);
    renderer = RX3_Renderer::CreateSharedData();
    savedWidth = ScreenWidth;
    savedHeight = ScreenHeight;
    ScreenWidth = 1920;
    ScreenHeight = 1080;
  }
  void TearDown() override {
    ScreenWidth = savedWidth;
    ScreenHeight = savedHeight;
    RX3_Renderer::Shutdown();
    loa::SetInterface(nullptr);
    SetBootThreadStarts(true);
    SetBootTiming({});
  }

  static VideoPlayerInstance* Video(const BootSequence& boot, u32 index) {
    return static_cast<VideoPlayerInstance*>(Keel::FromRef32(boot.GetStep(index).video));
  }
  static RX3_Texture* Texture(const BootSequence& boot, u32 index) {
    return static_cast<RX3_Texture*>(Keel::FromRef32(boot.GetStep(index).texture));
  }
  bool HasOverlayOf(const RX3_Texture* texture) {
    for (u32 i = 0; i < renderer->GetScreenOverlayCount(); ++i)
      if (renderer->GetScreenOverlay(i)->texture == texture) return true;
    return false;
  }
  // Passes until the step index changes (at most `limit` passes); the passes run.
  u32 PassUntilStepChanges(BootSequence& boot, u32 limit = 1000) {
    const u32 index = boot.GetStepIndex();
    u32 passes = 0;
    while (boot.GetStepIndex() == index && passes < limit && boot.Pass()) ++passes;
    return passes;
  }

  vip::Manager videos;
  RecordingPreloader preloader;
  RX3_Renderer* renderer = nullptr;
  s32 savedWidth = 0, savedHeight = 0;
};

TEST_F(BootTest, ServiceWithoutSequenceAnswersFinishedAndShown) {
  Implementation boot;
  EXPECT_TRUE(boot.IsBootSequenceFinished());
  EXPECT_TRUE(boot.IsBootImageShown());
  EXPECT_EQ(8u, boot.GetInterfaceVersion());
  EXPECT_EQ(std::u16string(u"Sep 21 2015 13:41:26"), boot.GetBuildStamp());
  EXPECT_EQ(3u, boot.GetPlatformKind());
  // No mutex yet: the lock operations do nothing.
  boot.LockBoot();
  boot.UnlockBoot();
  EXPECT_EQ(nullptr, boot.GetBootMutex());
  boot.DeleteBootSequence();
  EXPECT_TRUE(boot.IsBootSequenceFinished());
}

TEST_F(BootTest, BootLockIsARecursiveMutexOfTheMainThread) {
  Implementation boot;
  boot.StartBootSequence();
  ASSERT_NE(nullptr, boot.GetBootMutex());
  ASSERT_NE(nullptr, boot.GetBootSequence());
  EXPECT_FALSE(boot.IsBootSequenceFinished());
  auto otherThreadTakes = [&] {
    bool taken = false;
    std::thread([&] {
      taken = pwin32::WaitForSingleObject(boot.GetBootMutex(), 0) == pwin32::WAIT_OBJECT_0;
      if (taken) pwin32::ReleaseMutex(boot.GetBootMutex());
    }).join();
    return taken;
  };
  EXPECT_TRUE(otherThreadTakes());  // created unowned
  boot.LockBoot();
  boot.LockBoot();
  EXPECT_FALSE(otherThreadTakes());
  boot.UnlockBoot();
  EXPECT_FALSE(otherThreadTakes());
  boot.UnlockBoot();
  EXPECT_TRUE(otherThreadTakes());
  boot.UnlockBoot();  // not owned: refused, harmless
  EXPECT_TRUE(otherThreadTakes());
  // A second start keeps the running sequence.
  BootSequence* first = boot.GetBootSequence();
  boot.StartBootSequence();
  EXPECT_EQ(first, boot.GetBootSequence());
}

TEST_F(BootTest, ConstructionRequestsEveryKeyFlushesOnceAndRegistersTheImage) {
  BootSequence boot(false);
  ASSERT_EQ(3u, preloader.requests.size());
  EXPECT_EQ(kVideo1, preloader.requests[0].key);
  EXPECT_EQ(kVideo2, preloader.requests[1].key);
  EXPECT_EQ(kImage, preloader.requests[2].key);
  EXPECT_EQ(&boot.GetStep(1).video, preloader.requests[0].output);
  EXPECT_EQ(&boot.GetStep(3).texture, preloader.requests[2].output);
  EXPECT_EQ(1u, preloader.flushes);
  // The video loader makes a video instance of the key; the texture loader reads the file
  // (there is no file service here, so nothing loads).
  // The loaders every other reader of videos and textures names: a key is one kind for all of them.
  EXPECT_EQ(&vip::Manager::CreateInstanceForSlot, preloader.requests[0].loader);
  EXPECT_EQ(&vip::Manager::CreateInstanceForSlot, preloader.requests[1].loader);
  EXPECT_EQ(&RX3_TextureLoader, preloader.requests[2].loader);
  loa::RequestSlot slot{kImage, 0, nullptr, preloader.requests[2].loader};
  EXPECT_EQ(nullptr, preloader.requests[2].loader(&slot));
  ASSERT_NE(nullptr, Video(boot, 1));
  EXPECT_EQ(kVideo1, Video(boot, 1)->GetKey());
  EXPECT_EQ(kVideo2, Video(boot, 2)->GetKey());

  RX3_Texture* texture = Texture(boot, 3);
  ASSERT_NE(nullptr, texture);
  ASSERT_GE(texture->GetTableSlot(), 0);
  EXPECT_EQ(texture, RX3_TextureTable::GetAt(static_cast<u32>(texture->GetTableSlot())));
  EXPECT_TRUE(texture->IsRequested());
  EXPECT_EQ(nullptr, boot.GetThread());
}

TEST_F(BootTest, ThreadRunsTheTableToItsEnd) {
  SetBootThreadStarts(true);
  Implementation boot;
  boot.StartBootSequence();
  BootSequence* sequence = boot.GetBootSequence();
  ASSERT_NE(nullptr, sequence);
  ASSERT_NE(nullptr, sequence->GetThread());
  EXPECT_STREQ("BootSequence", sequence->GetThread()->GetName());
  EXPECT_EQ(0u, sequence->GetThread()->GetIdealProcessor());
  EXPECT_EQ(thr::PriorityForKind(3), sequence->GetThread()->GetPriority());
  RX3_Texture* texture = Texture(*sequence, 3);
  // The scripted clock runs as fast as the thread sleeps; the limit only guards a hang.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(boot.IsBootSequenceFinished() && sequence->IsImageShown()) && std::chrono::steady_clock::now() < limit)
    std::this_thread::yield();
  EXPECT_TRUE(boot.IsBootSequenceFinished());
  EXPECT_TRUE(boot.IsBootImageShown());
  boot.DeleteBootSequence();
  EXPECT_EQ(nullptr, boot.GetBootSequence());
  EXPECT_TRUE(preloader.WasReleased(texture));
  EXPECT_EQ(0u, renderer->GetScreenOverlayCount());
}

TEST_F(BootTest, StepsVideosThenFadesTheImageInHoldsAndOut) {
  BootSequence boot(false);
  // Step 0 ends at once; the first video starts and is played through the module.
  ASSERT_TRUE(boot.Pass());
  ASSERT_EQ(1u, boot.GetStepIndex());
  VideoPlayerInstance* video = Video(boot, 1);
  ASSERT_NE(nullptr, video);
  EXPECT_TRUE(video->IsStarted());
  EXPECT_TRUE(video->IsPlaying());
  // Played in screen slot 0.
  EXPECT_EQ(video, videos.GetSlot(0));
  EXPECT_TRUE(video->IsAttached());
  EXPECT_EQ(std::vector<u32>{33}, g_Sleeps);

  // A video still playing holds its step: a second extract keeps the player unfinished.
  video->QueueExtract(&kVideo1, 0, 0, 0, 0);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(boot.Pass());
  EXPECT_EQ(1u, boot.GetStepIndex());
  videos.Tick();
  EXPECT_FALSE(preloader.WasReleased(video));
  EXPECT_TRUE(video->GetPlayer()->Finish());
  ASSERT_TRUE(boot.Pass());
  EXPECT_EQ(2u, boot.GetStepIndex());
  // Stopped, out of its slot (the second video took it) and queued for release: the
  // module's next tick hands it back to the preloader and frees it.
  EXPECT_EQ(0u, boot.GetStep(1).video);
  EXPECT_FALSE(video->IsPlaying());
  EXPECT_EQ(Video(boot, 2), videos.GetSlot(0));
  EXPECT_FALSE(preloader.WasReleased(video));
  videos.Tick();
  EXPECT_TRUE(preloader.WasReleased(video));

  // The second video reports finished at once.
  ASSERT_TRUE(boot.Pass());
  ASSERT_EQ(3u, boot.GetStepIndex());
  RX3_Texture* texture = Texture(boot, 3);
  ASSERT_TRUE(texture != nullptr && HasOverlayOf(texture));

  // The image: colour taken before the step is added; +15 per frame to 255, hold, then
  // -15 per frame from one second before its 5 seconds end.
  const u32 imageStart = g_Ms - 33;  // the first frame slept once already
  s32 expected = 15;
  bool sawHold = false, sawFadeOut = false;
  u32 lastColor = 0;
  for (u32 frame = 1; boot.GetStepIndex() == 3; ++frame) {
    ASSERT_LT(frame, 1000u);
    for (u32 i = 0; i < renderer->GetScreenOverlayCount(); ++i)
      if (renderer->GetScreenOverlay(i)->texture == texture) lastColor = renderer->GetScreenOverlay(i)->color;
    EXPECT_EQ(boot.GetAlpha() == 255, boot.IsImageShown());
    EXPECT_EQ(expected, boot.GetAlpha()) << "frame " << frame;
    const f32 elapsed = static_cast<f32>(g_Ms - imageStart) / 1000.0f;
    if (boot.GetAlphaStep() > 0) {
      expected = std::min(255, expected + 15);
    } else if (boot.GetAlphaStep() < 0) {
      EXPECT_GT(elapsed, 4.0f);
      sawFadeOut = true;
      expected = std::max(0, expected - 15);
    } else if (boot.GetAlpha() == 255) {
      sawHold = true;
    }
    const s32 before = boot.GetAlpha();
    ASSERT_TRUE(boot.Pass());
    if (boot.GetStepIndex() == 3) {
      for (u32 i = 0; i < renderer->GetScreenOverlayCount(); ++i)
        if (renderer->GetScreenOverlay(i)->texture == texture) lastColor = renderer->GetScreenOverlay(i)->color;
      EXPECT_EQ(static_cast<u32>(before) << 24 | 0xFFFFFFu, lastColor);
    }
  }
  EXPECT_TRUE(sawHold);
  EXPECT_TRUE(sawFadeOut);
  EXPECT_EQ(0, boot.GetAlpha());
  EXPECT_FALSE(boot.IsImageShown());
  // The end step cleared every overlay; the loop is over.
  EXPECT_TRUE(boot.IsFinished());
  EXPECT_EQ(0u, renderer->GetScreenOverlayCount());
  EXPECT_FALSE(boot.Pass());
  boot.Run();
  EXPECT_TRUE(boot.IsImageShown());
}

TEST_F(BootTest, ImageRectangleFitsTheScreenAtSixteenByNine) {
  struct Case {
    u32 w, h;
    f32 width, height;
  };
  const Case cases[] = {
      {1920, 1200, 1920.0f, 1080.0f},  // 16:10: as wide as the screen
      {1680, 1050, 1680.0f, 945.0f},
      {2560, 1080, 1920.0f, 1080.0f},  // 21:9: as high as the screen
      {3440, 1440, 2560.0f, 1440.0f},
      {1280, 720, 1280.0f, 720.0f},
  };
  for (const Case& c : cases) {
    f32 width = 0.0f, height = 0.0f;
    BootSequence::ImageRectangle(c.w, c.h, &width, &height);
    EXPECT_NEAR(c.width, width, 0.01f) << c.w << "x" << c.h;
    EXPECT_NEAR(c.height, height, 0.01f) << c.w << "x" << c.h;
  }
}

TEST_F(BootTest, ImageFrameSetsTwoOverlaysOnLayerOne) {
  const BootStep table[] = {{kStepImage, kImage, 0, 0, 5.0f}, {kStepEnd, 0, 0, 0, 0.0f}};
  ScreenWidth = 1920;
  ScreenHeight = 1200;
  BootSequence boot(false, table, 2);
  ASSERT_TRUE(boot.Pass());
  ASSERT_TRUE(boot.Pass());
  ASSERT_EQ(2u, renderer->GetScreenOverlayCount());
  const RX3_Renderer::ScreenOverlay* plain = renderer->GetScreenOverlay(0);
  const RX3_Renderer::ScreenOverlay* image = renderer->GetScreenOverlay(1);
  EXPECT_EQ(renderer->GetDefaultTexture(), plain->texture);
  EXPECT_EQ(0xFFFFFFFFu, plain->color);
  EXPECT_EQ(Texture(boot, 0), image->texture);
  // Alpha step 0 at the start of a table: the image holds at alpha 0 until a step is set.
  EXPECT_EQ(0x00FFFFFFu, image->color);
  for (const auto* overlay : {plain, image}) {
    EXPECT_EQ(1u, overlay->layer);
    EXPECT_EQ(0.0f, overlay->left);
    EXPECT_EQ(0.0f, overlay->top);
    EXPECT_NEAR(1920.0f, overlay->right, 0.01f);
    EXPECT_NEAR(1080.0f, overlay->bottom, 0.01f);
  }
}

TEST_F(BootTest, CloseDuringAVideoEndsTheSequenceAndReleasesTheVideo) {
  BootSequence boot(false);
  ASSERT_TRUE(boot.Pass());
  VideoPlayerInstance* video = Video(boot, 1);
  ASSERT_TRUE(video && video->IsPlaying());
  // Keep it unfinished, so only the close stops it.
  video->QueueExtract(&kVideo1, 0, 0, 0, 0);
  g_Close = true;
  boot.Run();
  EXPECT_EQ(1u, boot.GetStepIndex());
  EXPECT_FALSE(video->IsPlaying());
  EXPECT_EQ(nullptr, videos.GetSlot(0));
  EXPECT_EQ(0u, boot.GetStep(1).video);
  videos.Tick();
  EXPECT_TRUE(preloader.WasReleased(video));
  EXPECT_TRUE(boot.IsImageShown());
  EXPECT_FALSE(boot.Pass());
}

TEST_F(BootTest, KeysThatDoNotLoadLeaveStepsThatStillEnd) {
  preloader.missing = {kVideo1, kVideo2, kImage};
  BootSequence boot(false);
  EXPECT_EQ(0u, boot.GetStep(1).video);
  EXPECT_EQ(0u, boot.GetStep(3).texture);
  // Video steps end at once; the image step after its 5 seconds, drawing nothing.
  boot.Run();
  EXPECT_TRUE(boot.IsFinished());
  EXPECT_TRUE(boot.IsImageShown());
  EXPECT_EQ(0u, renderer->GetScreenOverlayCount());
  EXPECT_GE(g_Ms.load(), 5000u);
}

TEST_F(BootTest, ImageTextureIsReleasedTwoStepsLater) {
  const BootStep table[] = {{kStepNothing, 0, 0, 0, 0.0f},
                            {kStepImage, 0xA, 0, 0, 0.1f},
                            {kStepNothing, 0, 0, 0, 0.0f},
                            {kStepNothing, 0, 0, 0, 0.0f},
                            {kStepEnd, 0, 0, 0, 0.0f}};
  BootSequence boot(false, table, 5);
  RX3_Texture* texture = Texture(boot, 1);
  ASSERT_NE(nullptr, texture);
  ASSERT_TRUE(boot.Pass());
  ASSERT_EQ(1u, boot.GetStepIndex());
  EXPECT_TRUE(HasOverlayOf(texture));
  PassUntilStepChanges(boot);
  ASSERT_EQ(2u, boot.GetStepIndex());
  EXPECT_TRUE(HasOverlayOf(texture));  // one step later it still shows
  EXPECT_NE(0u, boot.GetStep(1).texture);
  PassUntilStepChanges(boot);
  ASSERT_EQ(3u, boot.GetStepIndex());
  EXPECT_FALSE(HasOverlayOf(texture));
  EXPECT_EQ(0u, boot.GetStep(1).texture);
  EXPECT_TRUE(preloader.WasReleased(texture));
}

TEST_F(BootTest, DestructionReleasesEveryTextureAndStopsTheThread) {
  const BootStep table[] = {{kStepImage, 0xA, 0, 0, 5.0f}, {kStepImage, 0xB, 0, 0, 5.0f}, {kStepEnd, 0, 0, 0, 0.0f}};
  g_Advance = false;  // the clock stands: the thread draws the first image until it stops
  auto* boot = new BootSequence(true, table, 3);
  RX3_Texture* first = Texture(*boot, 0);
  RX3_Texture* second = Texture(*boot, 1);
  ASSERT_TRUE(first && second);
  ASSERT_NE(nullptr, boot->GetThread());
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    renderer->LockRenderer();
    const bool drawn = HasOverlayOf(first);
    renderer->UnlockRenderer();
    if (drawn || std::chrono::steady_clock::now() > limit) break;
    std::this_thread::yield();
  }
  delete boot;
  EXPECT_TRUE(preloader.WasReleased(first));
  EXPECT_TRUE(preloader.WasReleased(second));
  EXPECT_FALSE(HasOverlayOf(first));
  EXPECT_FALSE(HasOverlayOf(second));
}

TEST_F(BootTest, ErrorServiceWaitsForTheBootSequence) {
  class Service : public error::Implementation {
   public:
    Service() { SetEnabled(true); }
  };
  Implementation boot;
  Implementation::s_ClassRecord.Register(&boot, "bootEnvironment::Interface");
  boot.StartBootSequence();
  Service errors;
  error::ErrorRecord record{};
  record.code = 7;
  errors.Post(record);
  errors.Update();
  EXPECT_EQ(1u, errors.QueuedCount());
  boot.DeleteBootSequence();
  errors.Update();
  EXPECT_EQ(0u, errors.QueuedCount());
  Implementation::s_ClassRecord.singleton = nullptr;
  Implementation::s_ClassRecord.interfaceName = nullptr;
}

}  // namespace
}  // namespace bootEnvironment
