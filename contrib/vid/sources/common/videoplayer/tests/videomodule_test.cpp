/*
 * Runs the video module against a recording graphics device, a test pack that serves encoded
 * videos from memory, and a loader that counts uses. In most tests an instance is created, listed
 * by a tick, started, perhaps attached to a screen slot, and then stepped by updates or draws,
 * while the frame clock shows how often it was stepped. Releases are queued and carried out by a
 * later tick, once the loader reports the last use gone. Separate tests cover the file and its
 * reader for the video SDK, and the two kinds of clock. Hooks are captureless functions, so what
 * they share with a test is static.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_viewrecord.h"
#include "contrib/rx3/sources/rendering2d/videoplayer/rx3_videorenderer.h"
#include "contrib/vid/sources/common/videoplayer/videocontroller.h"
#include "contrib/vid/sources/common/videoplayer/videomodule.h"
#include "contrib/vid/sources/videoplayer/bink/videoplayer_decoder_bink_base.h"
#include "engine/base/big/interface.h"
#include "engine/base/error/interface.h"
#include "engine/base/error/tests/nullerrorservice.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/str/strutil.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/timer/timer.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_textures.h"
#include "engine/grd/shaders/grd_shadermanager.h"
#include "engine/grd/shaders/tests/grd_shadercachefixture.h"
#include "engine/grd/tests/grd_testdevice.h"
#include "platform/video/bink.h"
#include "platform/video/tests/videotestencode.h"
#include "slib/core/slibengine.h"
#include "slib/data/sounddata.h"
#include "slib/objects/soundobject.h"
#include "slib/services/ai.h"

namespace vipmoduletest {
namespace {

namespace fs = std::filesystem;
using vip::Manager;
using vip::VideoPlayerInstance;

constexpr u32 kVideoKey = 0x00E00001;   // 6 frames at 30 per second
constexpr u32 kOtherKey = 0x00E00002;   // 3 frames
constexpr u32 kMissingKey = 0x00E0FFFF;  // in no pack

// The test Video pack: encoded videos served as memory streams by key. Every open and
// release is recorded in order ("open KEY FLAG", "release KEY").
class VideoPack : public big::Interface {
 public:
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return nullptr; }
  bool OpenFile(u32 key, DataStream** stream, u32 flags) override {
    *stream = nullptr;
    // Logged before the lookup, so an open of a key the pack lacks shows up as well.
    log.push_back("open " + std::to_string(key) + " " + std::to_string(flags));
    auto it = files.find(key);
    if (it == files.end()) return false;
    auto* memory = new MemoryStream(it->second.data(), static_cast<u32>(it->second.size()));
    // A release passes the stream alone, so the key is remembered here for the log entry.
    keys[memory] = key;
    *stream = memory;
    return true;
  }
  bool ReleaseFile(DataStream* stream) override {
    // The key has to be read before the entry is erased and the stream deleted.
    log.push_back("release " + std::to_string(keys[stream]));
    keys.erase(stream);
    delete stream;
    return true;
  }
  char** GetFileName(u32 key, char** name) override {
    char text[32];
    std::snprintf(text, sizeof(text), "video_%08X.mkv", key);
    StrAssign(name, text);
    return name;
  }

  std::map<u32, std::vector<u8>> files;
  std::map<DataStream*, u32> keys;
  std::vector<std::string> log;
};

// Counts loader uses: an object the test registers holds `uses` uses.
class CountingLoader : public NullPreloader {
 public:
  void* ObjectOf(u32 key) override {
    auto it = objects.find(key);
    return it == objects.end() ? nullptr : it->second;
  }
  // Answers whether the last use is gone. With two uses, the first call leaves 1 and answers
  // false, the second reaches 0 and answers true. An object that was not registered counts as
  // unused at once.
  bool Release(void* object) override {
    ++releases;
    auto it = uses.find(object);
    if (it == uses.end()) return true;
    return --it->second <= 0;
  }
  std::map<u32, void*> objects;
  std::map<void*, int> uses;
  int releases = 0;
};

// Records handler registrations per thread; everything else does nothing.
class RecordingErrors : public error::NullErrorService {
 public:
  bool AddHandler(error::ErrorHandler* handler) override {
    // Handlers can be registered from reader threads, so the list is guarded; the thread id lets a
    // test tell who registered.
    std::lock_guard<std::mutex> guard(lock);
    added.push_back({handler, std::this_thread::get_id()});
    return true;
  }
  bool RemoveHandler(error::ErrorHandler* handler) override {
    std::lock_guard<std::mutex> guard(lock);
    ++removed;
    return handler != nullptr;
  }

  std::mutex lock;
  std::vector<std::pair<error::ErrorHandler*, std::thread::id>> added;
  int removed = 0;
};

// The recording device with the player techniques, the renderer, the test Video pack, a
// counting loader and the module; frames last 1/30 s.
class VipModule : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    // The process id separates test programs running side by side, and the counter separates the
    // tests within one of them.
    m_Root = fs::temp_directory_path() / ("vipmodule_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::remove_all(m_Root);
    // Six techniques are added to the common program source, all with the same simple pass: the
    // tests need the names to exist and do not look at the colours drawn.
    std::string techniques = grdcachetest::kProgramSource;
    for (const char* name : {"tech_YCrCb_To_RGB", "tech_YCrCbA_To_RGBA", "tech_L8UV8_To_RGB", "tech_YCrCb_To_RGB_flip",
                             "tech_YCrCbA_To_RGBA_flip", "tech_L8UV8_To_RGB_flip"})
      techniques += std::string("technique ") + name +
                    " { pass p { VertexShader = compile vs_3_0 MainVS(); PixelShader = compile ps_3_0 MainPS(); } }\n";
    grdcachetest::WriteText(m_Root / "Shaders" / "core" / "VideoPlayer.fx", techniques);
    fs::create_directories(m_Root / "Cache");
    RX3_GetRendererSeams() = {};
    grdtest::BeginDeviceTest();
    const GRD_DeviceSettings settings = {320, 240, 16, 8, 1, 0, 0, GRD_DeviceSettings::kWindowed,
                                         reinterpret_cast<void*>(0x5150)};
    ASSERT_EQ(1, GRD_Create(settings));
    const std::string shaders = (m_Root / "Shaders").string(), cache = (m_Root / "Cache").string();
    GRD_ShaderManagerSettings manager = {};
    // The settings hold pointers into the two local strings, so the strings have to stay alive and
    // unchanged through the Create call.
    manager.shadersFolder = shaders.c_str();
    manager.cacheFolder = cache.c_str();
    GRD_ShaderManager* shaderManager = GRD_ShaderManager::Create(manager);
    ASSERT_NE(shaderManager, nullptr);
    shaderManager->Start();
    ASSERT_NE(RX3_CreateRenderer(), nullptr);
    ASSERT_EQ(1, RX3_CreateDisplaySurface(&m_Window, 0, 0));
    pack.files[kVideoKey] = Encode(6);
    pack.files[kOtherKey] = Encode(3);
    big::SetInterface(&pack);
    loa::SetInterface(&loader);
    error::SetInterface(&errors);
    FrameTimer::SetDeltaTime(1.0f / 30.0f);
    // Made last, when the device, renderer, pack, loader and error service are all in place.
    module = new Manager;
  }
  void TearDown() override {
    // The module goes first, while the services its instances use are still installed; the rest is
    // then taken down in roughly the reverse order of SetUp. A test that has already deleted the
    // module leaves null here, which delete ignores.
    delete module;
    error::SetInterface(nullptr);
    loa::SetInterface(nullptr);
    big::SetInterface(nullptr);
    RX3_DestroyRenderer();
    RX3_GetRendererSeams() = {};
    GRD_ShaderManager::Destroy();
    grdtest::EndDeviceTest();
    fs::remove_all(m_Root);
  }
  std::vector<u8> Encode(int frames) {
    std::vector<videotest::SolidColour> colours;
    // Each frame gets its own value: 40, 60, 80 and so on, up to 140 for six frames. More than
    // eleven frames would overflow the byte.
    for (int i = 0; i < frames; ++i) colours.push_back({static_cast<u8>(40 + 20 * i), 128, 128, 255});
    const fs::path path = m_Root / ("video" + std::to_string(frames) + ".mkv");
    // A failed write gives an empty video, which then shows up as a failed open in the test that
    // uses it.
    if (!videotest::WriteSolidVideo(path.string(), 32, 16, colours, false)) return {};
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // An instance of the key made the loader's way and adopted; the loader holds `uses`.
  VideoPlayerInstance* Adopted(u32 key, int uses = 1) {
    VideoPlayerInstance* instance = Manager::CreateInstance({key, 0});
    loader.objects[key] = instance;
    loader.uses[instance] = uses;
    // The instance is not on the module's list until this tick, so a test can rely on it being
    // listed when the helper returns.
    module->Tick();
    return instance;
  }
  static s32 Thread(VideoPlayerInstance* instance) {
    // The cast is not checked at run time, so this may be called only for an instance that already
    // has a decoder of this type.
    return static_cast<videoplayer::Decoder_Bink_Base*>(instance->GetDecoder())->GetThread();
  }
  // Runs frames (tick, then the slot's screen draw) until the instance finishes.
  int PlayInSlot0(VideoPlayerInstance* instance, int limit = 400) {
    RenderViewRecord view{};
    view.viewport.width = 320;
    view.viewport.height = 240;
    int frames = 0;
    // The limit ends the loop if the video never finishes. A caller that needs a real end must
    // also check that the returned count is below it.
    while (!instance->IsFinished() && frames < limit) {
      module->Tick();
      // For an attached instance the draw is what steps the clock; ticks alone would leave the
      // video where it is.
      module->RenderSlot(0, &view);
      ++frames;
    }
    return frames;
  }

  fs::path m_Root;
  int m_Window = 0;
  VideoPack pack;
  CountingLoader loader;
  RecordingErrors errors;
  Manager* module = nullptr;
};

TEST_F(VipModule, CreationListsModes0And2AtTheNextTickFromAnyThreadAndMode1Never) {
  Manager* saved = module;
  EXPECT_EQ(Manager::Get(), saved);
  VideoPlayerInstance* kept = Manager::CreateInstance({kVideoKey, 1});
  VideoPlayerInstance* plain = Manager::CreateInstance({kVideoKey, 0});
  VideoPlayerInstance* streaming = nullptr;
  // Joined at once, so the creation from the other thread comes after the one above and the list
  // order checked below is fixed.
  std::thread([&] { streaming = Manager::CreateInstance({kOtherKey, 2}); }).join();
  ASSERT_TRUE(kept && plain && streaming);
  EXPECT_EQ(plain->GetKey(), kVideoKey);
  EXPECT_EQ(streaming->GetFlags(), VideoPlayerInstance::kStreamingPack);
  EXPECT_EQ(plain->GetFlags(), 0u);
  EXPECT_EQ(module->GetInstanceCount(), 0u);
  module->Tick();
  ASSERT_EQ(module->GetInstanceCount(), 2u);
  EXPECT_EQ(module->GetInstance(0), plain);
  EXPECT_EQ(module->GetInstance(1), streaming);
  // The streaming pack opens its keys with flag 0, the others with 1.
  streaming->Start();
  plain->Start();
  EXPECT_EQ(pack.log, (std::vector<std::string>{"open " + std::to_string(kOtherKey) + " 0",
                                                 "open " + std::to_string(kVideoKey) + " 1"}));
  EXPECT_EQ(module->GetReleaseQueueCapacity(), 4u);
  delete kept;  // its owner's
  // Without a module the callback answers null.
  delete module;
  // Keeps TearDown from deleting the module a second time.
  module = nullptr;
  EXPECT_EQ(Manager::CreateInstance({kVideoKey, 0}), nullptr);
  EXPECT_EQ(Manager::Get(), nullptr);
}

TEST_F(VipModule, StartQueuesTheWholeVideoOpenWithTheClockResetOrNothingForKey0) {
  VideoPlayerInstance* instance = Adopted(kVideoKey);
  instance->Start();
  videoplayer::Player* player = instance->GetPlayer();
  ASSERT_NE(player, nullptr);
  // Start queues and opens the video but does not play it: the clock stands at 0 until Play is
  // requested.
  EXPECT_EQ(player->GetExtractNb(), 1);
  ASSERT_TRUE(instance->IsOpen());
  EXPECT_TRUE(player->IsCurrentOpen());
  EXPECT_EQ(instance->GetFrameNb(), 6);
  EXPECT_DOUBLE_EQ(instance->GetFrameRate(), 30.0);
  EXPECT_FALSE(player->GetClock()->IsRunning());
  EXPECT_EQ(player->GetClock()->GetTime(), 0.0);
  EXPECT_FALSE(player->IsPlaying());
  EXPECT_EQ(Thread(instance), vip::kDetachedDecodeThread);
  EXPECT_STREQ(instance->GetFile()->GetName(), "video_00E00001.mkv");
  // The frame sink is the renderer's player video renderer: it got the frame layout.
  ASSERT_NE(instance->GetVideoRenderer(), nullptr);
  EXPECT_TRUE(instance->GetVideoRenderer()->IsReady());

  // Starting with key 0 still clears what was there: the extract of the earlier start is gone and
  // the video is closed.
  instance->SetKey(0);
  instance->Start();
  EXPECT_EQ(player->GetExtractNb(), 0);
  EXPECT_FALSE(instance->IsOpen());
  EXPECT_FALSE(player->IsPlaying());
}

TEST_F(VipModule, AnAttachedVideoPlaysToItsEndOnTheFrameClockAndIsReleasedAtTheLastUse) {
  VideoPlayerInstance* instance = Adopted(kVideoKey);
  instance->Start();
  // Attaching moves the decoding from the detached thread to the attached one, so the thread
  // number shows which state the decoder is in.
  ASSERT_EQ(module->AttachByKey(&kVideoKey, 0), instance);
  EXPECT_EQ(Thread(instance), vip::kAttachedDecodeThread);
  instance->Play();
  EXPECT_TRUE(module->IsPlayerActive(0));
  const int frames = PlayInSlot0(instance);
  EXPECT_TRUE(instance->IsFinished());
  EXPECT_LT(frames, 400);
  // One of the six frames may be skipped to keep up with the clock, so five are enough.
  EXPECT_GE(instance->GetPlayer()->GetFramesShown(), 5);
  // The flag records that the instance was attached when Play was carried out, and it is still set
  // after the end.
  EXPECT_TRUE(instance->GetFlags() & VideoPlayerInstance::kAttachedAtPlay);
  // The release: the slot is freed with the instance.
  module->QueueRelease(instance);
  module->Tick();
  EXPECT_EQ(module->GetInstanceCount(), 0u);
  EXPECT_EQ(module->GetSlot(0), nullptr);
  EXPECT_FALSE(module->IsPlayerActive(0));
}

TEST_F(VipModule, ReleasingAnInstanceAnotherUserHoldsOnlyDropsAUse) {
  VideoPlayerInstance* instance = Adopted(kVideoKey, 2);
  instance->Start();
  instance->Play();
  module->QueueRelease(instance);
  // A null entry is accepted and passed over: the loader below sees one release, not two.
  module->QueueRelease(nullptr);
  module->Tick();
  ASSERT_EQ(module->GetInstanceCount(), 1u);
  EXPECT_EQ(loader.releases, 1);
  // The instance still has one use, so it must go on working: this update carries out the Play
  // requested before the release.
  instance->Update();
  EXPECT_TRUE(instance->GetPlayer()->IsPlaying());
  module->QueueRelease(instance);
  module->Tick();
  EXPECT_EQ(module->GetInstanceCount(), 0u);
  EXPECT_EQ(loader.releases, 2);
}

TEST_F(VipModule, UpdateAppliesTheFramesRequests) {
  VideoPlayerInstance* instance = Adopted(kVideoKey);
  instance->Start();
  videoplayer::Player* player = instance->GetPlayer();
  // Play and stop in one frame: the stop wins.
  instance->Play();
  instance->Stop();
  instance->Update();
  EXPECT_FALSE(player->IsPlaying());
  EXPECT_FALSE(instance->IsStopRequested());
  // A seek reaches the player with its quick flag.
  instance->Start();
  instance->Play();
  // At 30 frames per second 0.1 s is frame 3, hence the lower bound below. The request sets both
  // bits of 0x00C, and the update that applies it clears both.
  instance->Seek(0.1f, true);
  EXPECT_EQ(instance->GetFlags() & 0x00C, 0x00Cu);
  instance->Update();
  EXPECT_EQ(instance->GetFlags() & 0x00C, 0u);
  EXPECT_GE(player->GetCurrentFrame(), 3);
  // A stop while attached detaches first (decoder back on thread 2) and stops next time.
  ASSERT_EQ(module->Attach(instance, 0), instance);
  instance->Stop();
  instance->Update();
  EXPECT_FALSE(instance->IsAttached());
  EXPECT_EQ(module->GetSlot(0), nullptr);
  EXPECT_EQ(Thread(instance), vip::kDetachedDecodeThread);
  EXPECT_TRUE(instance->IsStopRequested());
  EXPECT_TRUE(player->IsPlaying());
  instance->Update();
  EXPECT_FALSE(instance->IsStopRequested());
  EXPECT_FALSE(player->IsPlaying());
}

TEST_F(VipModule, TheFrameClockGainsTheFrameTimeAlsoPausedButNotWhileTheApplyPassIsPaused) {
  VideoPlayerInstance* instance = Adopted(kVideoKey);
  instance->Start();
  instance->Play();
  static bool s_ApplyPaused = false;
  vip::ManagerHooks hooks;
  hooks.isApplyPaused = [] { return s_ApplyPaused; };
  module->SetHooks(hooks);
  vip::Clock_FrameTime& clock = instance->GetFrameClock();
  instance->Update();
  const double first = clock.GetTime();
  EXPECT_NEAR(first, 1.0 / 30.0, 1e-4);
  // Pausing stops the player but not this clock: the second update takes it from 1/30 to 2/30 s.
  // The third, with the apply pass paused, leaves it at 2/30.
  instance->Pause(true);
  instance->Update();
  EXPECT_NEAR(clock.GetTime(), first + 1.0 / 30.0, 1e-4);
  s_ApplyPaused = true;
  instance->Update();
  EXPECT_NEAR(clock.GetTime(), first + 1.0 / 30.0, 1e-4);
  // The variable is static and would otherwise still be true if the test ran again in the same
  // process.
  s_ApplyPaused = false;
}

TEST_F(VipModule, AnAttachedControllerGivesTheTimelineItsTime) {
  // A controller answering a fixed time.
  class FixedController final : public vip::VideoController {
   public:
    void Start(bool, s32, double) override {}
    void Play(bool) override {}
    void Reset() override {}
    void Step(bool) override {}
    void SetFrame(s32) override {}
    void SetTime(double seconds) override { time = seconds; }
    double GetTime() const override { return time; }
    bool IsPlaying() const override { return true; }
    bool HasFrame() const override { return false; }
    double time = 0.0;
  } controller;
  VideoPlayerInstance* instance = Adopted(kVideoKey);
  instance->Start();
  instance->Play();
  instance->SetController(&controller);
  // Far beyond the end of the video, which lasts 6 / 30 = 0.2 s: the clock takes the controller's
  // time as it is, without limiting it to the length.
  controller.SetTime(2.5);
  vip::Clock_FrameTime& clock = instance->GetFrameClock();
  instance->Update();
  EXPECT_NEAR(clock.GetTime(), 2.5, 1e-4);
  instance->Update();
  EXPECT_NEAR(clock.GetTime(), 2.5, 1e-4);  // no frame time gained
  // Detached, the clock gains the frame time again.
  instance->SetController(nullptr);
  instance->Update();
  EXPECT_NEAR(clock.GetTime(), 2.5 + 1.0 / 30.0, 1e-4);
}

TEST_F(VipModule, DrawsUpdateOncePerFrameAndOnlyWhereTheInstanceBelongs) {
  VideoPlayerInstance* instance = Adopted(kVideoKey);
  instance->Start();
  instance->Play();
  vip::Clock_FrameTime& clock = instance->GetFrameClock();
  RX3_Texture target;
  GRD_TextureDesc desc = {GRD_kTexRenderTarget | GRD_kTexSampled, 64, 32, GRD_TexFormatWord(1, 1, 1, 0), 0};
  target.SetDeviceTexture(GRD_CreateTexture(&desc));
  // The first draw steps the instance and marks it updated, so the second draws without stepping.
  // The tick further down opens a new frame, and the next draw brings the clock to 2/30 s.
  module->RenderToTarget(instance, &target);
  module->RenderToTarget(instance, &target);
  EXPECT_NEAR(clock.GetTime(), 1.0 / 30.0, 1e-4);  // one update this frame
  module->RenderToTarget(instance, nullptr);        // not attached: no screen-side draw
  RenderViewRecord view{};
  instance->RenderToScreen(&view);                  // not attached: nothing
  EXPECT_NEAR(clock.GetTime(), 1.0 / 30.0, 1e-4);
  module->Tick();
  module->RenderToTarget(instance, &target);
  EXPECT_NEAR(clock.GetTime(), 2.0 / 30.0, 1e-4);
}

TEST_F(VipModule, TheTickStepsADrivenInstanceUnlessASlotHoldsIt) {
  VideoPlayerInstance* instance = Adopted(kVideoKey);
  instance->Start();
  instance->Play();
  vip::Clock_FrameTime& clock = instance->GetFrameClock();
  module->Tick();
  EXPECT_NEAR(clock.GetTime(), 0.0, 1e-6) << "not driven: only its draws step it";
  module->SetDriven(instance, true);
  module->Tick();
  module->Tick();
  EXPECT_NEAR(clock.GetTime(), 2.0 / 30.0, 1e-4) << "one step a tick";
  EXPECT_EQ(instance->GetFlags() & VideoPlayerInstance::kUpdated, 0u) << "and free to update again";
  ASSERT_EQ(module->Attach(instance, 0), instance);
  // No slot is drawn in this test, so the clock must stand still here. If the tick stepped
  // attached instances too, a drawn one would advance twice a frame.
  module->Tick();
  EXPECT_NEAR(clock.GetTime(), 2.0 / 30.0, 1e-4) << "the slot's draw steps it";
  module->Detach(instance);
  module->SetDriven(instance, false);
  module->Tick();
  EXPECT_NEAR(clock.GetTime(), 2.0 / 30.0, 1e-4);
  // An operation under the instance lock.
  u32 key = 0;
  // The operation is a plain function with a user pointer, so the key comes back through that
  // pointer and not through a capture.
  module->WithInstance(instance, [](VideoPlayerInstance& i, void* user) { *static_cast<u32*>(user) = i.GetKey(); },
                       &key);
  EXPECT_EQ(key, kVideoKey);
}

TEST_F(VipModule, ScreenSlotsAttachDetachAndTheViewFlagsOfSlot1) {
  VideoPlayerInstance* first = Adopted(kVideoKey);
  VideoPlayerInstance* second = Adopted(kOtherKey);
  static u32 s_Views[4];
  s_Views[0] = s_Views[1] = s_Views[3] = 0;
  s_Views[2] = 0x80;
  vip::ManagerHooks hooks;
  hooks.getViewFlags = [](u32 view) { return s_Views[view]; };
  // Bits are cleared before the new ones are set, so a bit named in both arguments ends up set.
  hooks.setViewFlags = [](u32 view, u32 set, u32 clear) { s_Views[view] = set | (s_Views[view] & ~clear); };
  module->SetHooks(hooks);

  second->Start();  // a start detaches: first, then attached
  second->Play();
  EXPECT_EQ(module->AttachByKey(&kMissingKey, 0), nullptr);
  EXPECT_EQ(module->Attach(nullptr, 0), nullptr);
  ASSERT_EQ(module->Attach(first, 0), first);
  EXPECT_EQ(module->Attach(second, 0), nullptr);  // taken
  ASSERT_EQ(module->AttachByKey(&kOtherKey, 1), second);
  // Attaching to slot 1 swaps flags on view 2: 0x80 is cleared and 0x800 set. The detach further
  // down swaps them back.
  EXPECT_EQ(s_Views[2], 0x800u);
  EXPECT_TRUE(module->IsSlotAttached(1));
  EXPECT_TRUE(second->IsPlaying());
  // Slot 1 is attached and its instance is playing, yet the answer is no: being held by a slot is
  // not enough for a player to count as active.
  EXPECT_FALSE(module->IsPlayerActive(1));
  // Detaching slot 0 empties slot 1 too; its flag and its instance's attachment stay.
  EXPECT_TRUE(module->Detach(first));
  EXPECT_FALSE(first->IsAttached());
  EXPECT_EQ(module->GetSlot(1), nullptr);
  EXPECT_TRUE(module->IsSlotAttached(1));
  EXPECT_TRUE(second->IsAttached());
  EXPECT_EQ(s_Views[2], 0x80u);  // the detach undid the view flags
  // Drawing the slot that holds no instance draws nothing.
  RenderViewRecord view{};
  view.flags = 64;
  module->RenderSlot(1, &view);
  RX3_DrawFullScreenVideo(view);
  // Both calls answer false because nothing is left to detach: the first instance is already free
  // and slot 1 holds no instance.
  EXPECT_FALSE(module->Detach(first));
  EXPECT_FALSE(module->DetachSlot(1));

  // A view that already had 0x800 keeps it at the detach.
  s_Views[0] = 0x800;
  // Detaching the first instance emptied slot 1 but left this one marked as attached. The mark has
  // to be cleared before it can be attached again.
  second->SetAttached(false);
  ASSERT_EQ(module->Attach(second, 1), second);
  // With 0x800 already on view 0, the attach changes nothing on view 2, which keeps its 0x80. The
  // detach in turn must not take away a bit that the attach did not set.
  EXPECT_EQ(s_Views[2], 0x80u);
  EXPECT_TRUE(module->DetachSlot(1));
  EXPECT_EQ(s_Views[0], 0x800u);
}

TEST_F(VipModule, StandAloneFrameRunsItsStepsInOrder) {
  static std::vector<std::string> s_Steps;
  static Manager* s_Module;
  s_Steps.clear();
  s_Module = module;
  // Left unlisted on purpose: the hooks read the instance count to tell whether the tick has run,
  // 0 in the UI step and 1 in the view step.
  Manager::CreateInstance({kVideoKey, 0});
  vip::ManagerHooks hooks;
  hooks.lockWorld = [] { s_Steps.push_back("lock"); };
  hooks.advanceUi = [](f32 seconds) {
    // The frame timer ran first: the step is its own, not the one set below.
    s_Steps.push_back(seconds > 0.0f && seconds < 1.0f && s_Module->GetInstanceCount() == 0 ? "ui" : "ui?");
  };
  hooks.viewStep = [] { s_Steps.push_back(s_Module->GetInstanceCount() == 1 ? "view after tick" : "view?"); };
  hooks.unlockWorld = [] { s_Steps.push_back("unlock"); };
  module->SetHooks(hooks);
  RX3_Renderer* renderer = RX3_Renderer::Get();
  // The two counters are added so that the check holds whichever of them the frame advances.
  const u32 framesBefore = renderer->GetRenderThreadFrameCount() + renderer->GetPresentCount();
  // An impossible frame time. If Update did not run the frame timer before the UI step, that step
  // would receive 100 s and record "ui?".
  FrameTimer::SetDeltaTime(100.0f);
  module->Update();
  EXPECT_EQ(s_Steps, (std::vector<std::string>{"lock", "ui", "view after tick", "unlock"}));
  EXPECT_GT(renderer->GetRenderThreadFrameCount() + renderer->GetPresentCount(), framesBefore);
}

TEST_F(VipModule, TheSdkSoundOutputIsSetUpOnlyWhenTheSoundEngineHasItsObject) {
  pvideo::BinkStandInRecordCalls(true);
  // The sound output is set up while a module is constructed, so each case needs a new one; the
  // module from SetUp was made before the calls were recorded.
  delete module;
  module = new Manager;  // no sound engine
  SLib::SetFlags(SLib::kFlagNoEngine);
  ASSERT_NE(SLib::CreateEngine(6), nullptr);
  delete module;
  module = new Manager;  // an engine without its object (sound off)
  EXPECT_EQ(pvideo::BinkStandInTakeCalls().find("BinkSetSoundSystem"), std::string::npos);
  // Without the flag the new engine gets its XAudio2 object. SDL's dummy driver, chosen before the
  // engine is created, makes this work on machines without a sound device.
  SLib::ClearFlags();
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  SLib::Engine* sound = SLib::CreateEngine(6);
  ASSERT_NE(sound->GetXAudio2(), nullptr);
  delete module;
  module = new Manager;
  EXPECT_NE(pvideo::BinkStandInTakeCalls().find("BinkSetSoundSystem"), std::string::npos);
  pvideo::BinkStandInRecordCalls(false);
  SLib::DestroyEngine();
}

TEST_F(VipModule, BigFileSwitchesStreamsReusesThemAndReadsThroughTheSdkReader) {
  vip::File_BigFile* file = vip::File_BigFile::Create(false);
  ASSERT_NE(file, nullptr);
  file->ChangeKey(kVideoKey);
  DataStream* stream = file->GetStream();
  ASSERT_NE(stream, nullptr);
  // Moved off the start so that the rewind done by RawOpen can be seen: the position goes from 100
  // back to 0, with no second open in the log.
  stream->Seek(100);
  u64 size = 0;
  EXPECT_TRUE(file->RawOpen(&size));  // the open stream again, from its start
  EXPECT_EQ(file->GetStream(), stream);
  EXPECT_EQ(stream->Tell(), 0u);
  EXPECT_EQ(size, pack.files[kVideoKey].size());
  // The old stream is released before the new one is opened, so the file holds one stream at a
  // time.
  file->ChangeKey(kOtherKey);
  const std::string a = std::to_string(kVideoKey), b = std::to_string(kOtherKey);
  EXPECT_EQ(pack.log, (std::vector<std::string>{"open " + a + " 1", "release " + a, "open " + b + " 1"}));
  // A refused seek leaves the stream usable: the read that follows still gets its four bytes.
  EXPECT_FALSE(file->RawSeek(~0ull));
  s32 read = 0;
  u8 bytes[4];
  EXPECT_TRUE(file->RawRead(bytes, 4, &read));
  EXPECT_EQ(read, 4);

  ASSERT_TRUE(file->Open());
  videoplayer::BufferDescription buffer;
  ASSERT_TRUE(file->CreateBuffer(&buffer));
  EXPECT_EQ(buffer.size, 65536u);
  EXPECT_EQ(buffer.alignment, 64u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.buffer) % 64, 0u);
  file->FreeBuffer(&buffer);
  videoplayer::BinkIODescriptor descriptor;
  file->GetBinkIO(&descriptor);
  EXPECT_EQ(descriptor.kind, 2);
  EXPECT_EQ(descriptor.ioOpen, reinterpret_cast<void*>(&vip::BinkStreamIO::Open));

  // The SDK's reader: a frame read registers its thread's handler once; a read that ends
  // short before the end of the stream sets the read-error word, after which frames read
  // nothing (reads that run into the end are only short).
  pvideo::BINKIO io{};
  // The name argument does not carry a path: the file's handle is passed in its place, cast to the
  // type the SDK expects.
  ASSERT_EQ(vip::BinkStreamIO::Open(&io, static_cast<const char*>(file->GetHandle()), 0), 1);
  EXPECT_EQ(io.ReadFrame, &vip::BinkStreamIO::ReadFrame);
  // Both reads share one new thread, so a single handler must be added, and under an id other than
  // the test's own. The join makes it possible to look at the list afterwards without its lock.
  std::thread([&] {
    EXPECT_EQ(io.ReadFrame(&io, 1, 0, bytes, 4), 4u);
    EXPECT_EQ(io.ReadFrame(&io, 1, -1, bytes, 4), 4u);
  }).join();
  ASSERT_EQ(errors.added.size(), 1u);
  EXPECT_NE(errors.added[0].second, std::this_thread::get_id());
  EXPECT_EQ(errors.added[0].first->OnError(1, 0), error::Interface::kHandled);
  // Eight bytes more than the stream holds, so the read runs into the end: it returns the real
  // size and must not count as an error.
  std::vector<u8> all(pack.files[kOtherKey].size() + 8);
  EXPECT_EQ(io.ReadHeader(&io, 0, all.data(), static_cast<u32>(all.size())), pack.files[kOtherKey].size());
  EXPECT_EQ(io.ReadError, 0u);
  io.Close(&io);
  EXPECT_EQ(errors.removed, 1);
  class HalfReads : public MemoryStream {
   public:
    using MemoryStream::MemoryStream;
    // Asked for 4 bytes it delivers 2 although more remain, which is the case the reader has to
    // tell apart from the end of the stream.
    u32 Read(void* destination, u32 n) override { return MemoryStream::Read(destination, n / 2); }
  } failing(all.data(), static_cast<u32>(all.size()));
  pvideo::BINKIO shortIo{};
  // Cast to DataStream first: the reader turns the name back into that type, and a pointer to the
  // derived class need not have the same address.
  ASSERT_EQ(vip::BinkStreamIO::Open(&shortIo, reinterpret_cast<const char*>(static_cast<DataStream*>(&failing)), 0), 1);
  EXPECT_EQ(shortIo.ReadHeader(&shortIo, 0, bytes, 4), 2u);
  EXPECT_NE(shortIo.ReadError, 0u);
  // The error stays set, so this read returns nothing, although the stream itself could still have
  // delivered two bytes.
  EXPECT_EQ(shortIo.ReadFrame(&shortIo, 1, 0, bytes, 4), 0u);
  shortIo.Close(&shortIo);
  // Releasing the file also gives back the stream it still holds, which is the last entry in the
  // pack's log.
  videoplayer::ReleaseObject(file);
  EXPECT_EQ(pack.log.back(), "release " + b);
}

// A sound whose played samples the test sets, over a 1000 Hz wave.
class ClockSound final : public SLib::SoundObject {
 public:
  ClockSound() { wave.sampleRate = 1000; }
  void SeekSeconds(f32) override {}
  s32 GetPlayedSamples(bool) override { return played; }
  SLib::WaveData* GetWaveData() override { return &wave; }
  u32 GetActivity() override { return 1; }
  void Pause(u32) override {}
  void Resume() override {}
  u32 Init(SLib::EngineBase*, u32) override { return 1; }
  // Static because the engine makes the object through the registered function and the test never
  // holds a pointer to it. At 1000 samples per second, 1500 played samples are 1.5 s.
  static inline s32 played = 0;
  SLib::WaveData wave;
};

TEST(VipClocks, SoundClockFollowsThePlayPositionWhileRunningAndFrameClockOnlyItsSetTime) {
  SLib::SetFlags(SLib::kFlagNoEngine);
  SLib::Engine* sound = SLib::CreateEngine(6);
  ASSERT_NE(sound, nullptr);
  slib::ai_Implementation service;
  slib::ai_Implementation::s_ClassRecord.Register(&service, "slib::ai");
  // From here on sounds of class 4 are made as ClockSound. The registration outlives the engine
  // and is therefore undone at the end, as is that of the service.
  SLib::SetSoundObjectClass(4, [](SLib::SoundData*) -> SLib::SoundObject* { return new ClockSound(); });
  SLib::BlankData data;
  u32 handle = 0;
  service.PlaySound(&handle, &data, 1, nullptr, nullptr, nullptr);
  ASSERT_NE(handle, 0u);
  vip::Clock_SoundInstance clock;
  // The clock is given the handle, not the object, and finds the play position through it.
  clock.SetSoundInstance(handle);
  ClockSound::played = 1500;
  EXPECT_EQ(clock.GetTime(), 0.0);  // not running
  clock.Run();
  EXPECT_EQ(clock.GetTime(), 1.5);
  ClockSound::played = 2000;
  EXPECT_EQ(clock.GetTime(), 2.0);
  // Overwritten by the next read, which takes the position from the sound again: 2000 / 1000 = 2.0
  // s.
  clock.SetTime(9.0);
  EXPECT_EQ(clock.GetTime(), 2.0);  // the sound decides
  clock.Pause(true);
  ClockSound::played = 3000;
  EXPECT_EQ(clock.GetTime(), 2.0);  // paused: it keeps its time
  // A negative count is raised to 0, which also ends the pause, so the clock jumps to the sound's
  // 3.0 s.
  clock.SetPauseCount(-4);
  EXPECT_EQ(clock.GetPauseCount(), 0);
  EXPECT_FALSE(clock.IsPaused());
  EXPECT_EQ(clock.GetTime(), 3.0);
  clock.Reset();
  EXPECT_FALSE(clock.IsRunning());
  SLib::DestroyEngine();
  SLib::SetSoundObjectClass(4, nullptr);
  slib::ai_Implementation::s_ClassRecord.Unregister();
  SLib::ClearFlags();
  // The sound is gone together with the engine; a clock that has been reset answers 0 without
  // needing it.
  EXPECT_EQ(clock.GetTime(), 0.0);

  vip::Clock_FrameTime frame;
  // Dropped, because the clock is not running. Once it runs the same call is accepted, even while
  // it is paused.
  frame.SetTime(1.0);
  EXPECT_EQ(frame.GetTime(), 0.0);  // not running
  frame.Run();
  frame.Pause(true);
  frame.SetTime(1.0);
  EXPECT_EQ(frame.GetTime(), 1.0);
  frame.SetPauseCount(-1);
  EXPECT_EQ(frame.GetPauseCount(), 0);
  // Sets running state, pause count and time in one call: the clock is running and paused at once,
  // and stands at 4.0 s.
  frame.Sync(true, 2, 4.0);
  EXPECT_TRUE(frame.IsRunning());
  EXPECT_TRUE(frame.IsPaused());
  EXPECT_EQ(frame.GetTime(), 4.0);
}

}  // namespace
}  // namespace vipmoduletest
