#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/rendering2d/videoplayer/rx3_videorenderer.h"
#include "contrib/vid/sources/common/videoplayer/binkplayer.h"
#include "engine/base/big/interface.h"
#include "engine/base/error/interface.h"
#include "engine/base/error/tests/nullerrorservice.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/thread/thread.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_textures.h"
#include "engine/grd/shaders/grd_shadermanager.h"
#include "engine/grd/shaders/tests/grd_shadercachefixture.h"
#include "engine/grd/tests/grd_testdevice.h"
#include "platform/d3d9/d3d9control.h"
#include "platform/video/bink.h"
#include "platform/video/tests/videotestencode.h"
#include "slib/core/slibengine.h"

namespace binkplayertest {
namespace {

namespace fs = std::filesystem;
namespace control = pd3d9::control;
using bink::BinkMovie;
using bink::BinkPlayer;

constexpr u32 kMovieKey = 0x00B10001;    // 6 frames of 32 x 16 at 30 per second
constexpr u32 kPictureKey = 0x00B10002;  // a TGA picture
constexpr u32 kMissingKey = 0x00B1FFFF;
// The decode threads the pool holds: all eight but the video module's 0 and 2.
constexpr u32 kPoolThreads = 0x5F000000u;

// Time as the movie threads see it: the SDK's pacing clock and the player's clock both
// advance only when a movie thread sleeps, by the sleep's length times the scale. The
// sleeps are counted by length and yield briefly so that the main thread gets the mutex.
std::atomic<u64> g_BinkTestMicroseconds{0};
std::atomic<u32> g_BinkTestScale{1};
std::atomic<u32> g_BinkTestSleeps1{0}, g_BinkTestSleeps16{0}, g_BinkTestSleeps33{0};
std::atomic<s64> g_BinkTestPresentsAtEnd{-1};

void BinkTestSleep(u32 milliseconds) {
  g_BinkTestMicroseconds += u64(milliseconds) * 1000 * g_BinkTestScale.load();
  if (milliseconds == 1) ++g_BinkTestSleeps1;
  // The present count is stored before the sleep is counted: a test waiting for the count
  // reads it at once.
  if (milliseconds == 16) {
    if (g_BinkTestSleeps16.load() == 0) g_BinkTestPresentsAtEnd = static_cast<s64>(control::CallCount("Present"));
    ++g_BinkTestSleeps16;
  }
  if (milliseconds == 33) ++g_BinkTestSleeps33;
  std::this_thread::sleep_for(std::chrono::microseconds(200));
}
u64 BinkTestMicros() { return g_BinkTestMicroseconds.load(); }
f32 BinkTestSeconds() { return static_cast<f32>(g_BinkTestMicroseconds.load()) / 1e6f; }

// The movie pack: encoded movies and pictures served as memory streams by key; every open
// and release is recorded ("open KEY FLAG", "release KEY").
class MoviePack : public big::Interface {
 public:
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return nullptr; }
  bool OpenFile(u32 key, DataStream** stream, u32 flags) override {
    std::lock_guard<std::mutex> guard(lock);
    *stream = nullptr;
    log.push_back("open " + std::to_string(key) + " " + std::to_string(flags));
    auto it = files.find(key);
    if (it == files.end()) return false;
    auto* memory = new MemoryStream(it->second.data(), static_cast<u32>(it->second.size()));
    keys[memory] = key;
    *stream = memory;
    return true;
  }
  bool ReleaseFile(DataStream* stream) override {
    std::lock_guard<std::mutex> guard(lock);
    log.push_back("release " + std::to_string(keys[stream]));
    keys.erase(stream);
    delete stream;
    return true;
  }
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> guard(lock);
    return log;
  }

  std::mutex lock;
  std::map<u32, std::vector<u8>> files;
  std::map<DataStream*, u32> keys;
  std::vector<std::string> log;
};

// A TGA picture stored bottom row first: pixel (x, y) of the rows as stored is (x, y, row
// tag, 0x80) for 32 bits, (x, y, row tag) for 24 and grey x for 8.
std::vector<u8> Targa(u16 width, u16 height, u8 bits) {
  const u8 type = bits == 8 ? 3 : 2;  // 8 bits: grey
  std::vector<u8> b = {0, 0, type, 0, 0, 0, 0, 0, 0, 0, 0, 0, u8(width), u8(width >> 8), u8(height), u8(height >> 8),
                       bits, 0};
  for (u32 y = 0; y < height; ++y)
    for (u32 x = 0; x < width; ++x) {
      b.push_back(u8(x));
      if (bits == 8) continue;
      b.push_back(u8(y));
      b.push_back(u8(0xA0 + y));
      if (bits == 32) b.push_back(0x80);
    }
  return b;
}

// Counts handler registrations and removals made on threads other than the test's.
class MovieThreadErrors : public error::NullErrorService {
 public:
  bool AddHandler(error::ErrorHandler* handler) override {
    if (std::this_thread::get_id() != main) {
      ++added;
      answer = handler->OnError(0, 0);
    }
    return true;
  }
  bool RemoveHandler(error::ErrorHandler*) override {
    if (std::this_thread::get_id() != main) ++removed;
    return true;
  }
  const std::thread::id main = std::this_thread::get_id();
  std::atomic<int> added{0}, removed{0};
  std::atomic<u32> answer{0};
};

// The recording device with the video techniques, the renderer and its pipeline (which owns
// the video renderer), the movie pack and the player's seams.
class BinkPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    m_Root = fs::temp_directory_path() / ("binkplayer_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::remove_all(m_Root);
    std::string techniques = grdcachetest::kProgramSource;
    for (const char* name : {"YCrCbToRGBNoPixelAlpha", "YCrCbAToRGBA", "Copy"})
      techniques += std::string("technique ") + name +
                    " { pass p { VertexShader = compile vs_3_0 MainVS(); PixelShader = compile ps_3_0 MainPS(); } }\n";
    grdcachetest::WriteText(m_Root / "Shaders" / "core" / "bink.fx", techniques);
    fs::create_directories(m_Root / "Cache");
    RX3_GetRendererSeams() = {};
    grdtest::BeginDeviceTest();
    const GRD_DeviceSettings settings = {320, 240, 16, 8, 1, 0, 0, GRD_DeviceSettings::kWindowed,
                                         reinterpret_cast<void*>(0x5150)};
    ASSERT_EQ(1, GRD_Create(settings));
    const std::string shaders = (m_Root / "Shaders").string(), cache = (m_Root / "Cache").string();
    GRD_ShaderManagerSettings manager = {};
    manager.shadersFolder = shaders.c_str();
    manager.cacheFolder = cache.c_str();
    GRD_ShaderManager* shaderManager = GRD_ShaderManager::Create(manager);
    ASSERT_NE(shaderManager, nullptr);
    shaderManager->Start();
    ASSERT_NE(RX3_CreateRenderer(), nullptr);
    ASSERT_EQ(1, RX3_CreateDisplaySurface(&m_Window, 0, 0));
    ASSERT_NE(Video(), nullptr);
    pack.files[kMovieKey] = Encode(6);
    big::SetInterface(&pack);
    error::SetInterface(&errors);
    g_BinkTestMicroseconds = 0;
    g_BinkTestScale = 1;
    g_BinkTestSleeps1 = g_BinkTestSleeps16 = g_BinkTestSleeps33 = 0;
    g_BinkTestPresentsAtEnd = -1;
    pvideo::BinkStandInSetClock(&BinkTestMicros);
    pvideo::BinkStandInRecordCalls(true);
    bink::SetSleepFunction(&BinkTestSleep);
    bink::SetClockFunction(&BinkTestSeconds);
    bink::SetFullScreenMovieFlag(&m_DrawSuspended);
    player = new BinkPlayer;
  }
  void TearDown() override {
    delete player;  // null when a test deleted it
    EXPECT_EQ(bink::GetFreeDecodeThreads(), kPoolThreads);
    bink::SetFullScreenMovieFlag(nullptr);
    bink::SetSleepFunction(nullptr);
    bink::SetClockFunction(nullptr);
    pvideo::BinkStandInRecordCalls(false);
    pvideo::BinkStandInSetClock(nullptr);
    error::SetInterface(nullptr);
    big::SetInterface(nullptr);
    RX3_DestroyRenderer();
    RX3_GetRendererSeams() = {};
    GRD_ShaderManager::Destroy();
    grdtest::EndDeviceTest();
    fs::remove_all(m_Root);
  }
  std::vector<u8> Encode(int frames) {
    std::vector<videotest::SolidColour> colours;
    for (int i = 0; i < frames; ++i) colours.push_back({static_cast<u8>(40 + 20 * i), 128, 128, 255});
    const fs::path path = MoviePath(frames);
    if (!videotest::WriteSolidVideo(path.string(), 32, 16, colours, false)) return {};
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  fs::path MoviePath(int frames) const { return m_Root / ("movie" + std::to_string(frames) + ".mkv"); }
  static RX3_VideoRenderer* Video() {
    RX3_DeferredPipeline* pipeline = RX3_GetDeferredPipeline();
    return pipeline ? pipeline->GetVideoRenderer() : nullptr;
  }
  // Polls (at most 20 s) until the condition holds.
  static bool WaitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 20000; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
  }
  // The SDK calls recorded so far, kept across takes.
  std::string Calls() {
    m_Calls += pvideo::BinkStandInTakeCalls();
    return m_Calls;
  }
  bool Called(const std::string& line) { return Calls().find(line + "\n") != std::string::npos; }
  // Read under the renderer's mutex: movie threads attach and detach it.
  static bool Attached() {
    std::lock_guard<std::mutex> guard(Video()->GetMutex());
    return Video()->IsAttached();
  }
  u32 Flag() const { return std::atomic_ref<u32>(const_cast<u32&>(m_DrawSuspended)).load(); }
  // Stops (when needed) and reaps the movie; true when the player let it go.
  bool Remove(BinkMovie* movie) {
    player->Stop(movie);
    player->Reap();
    for (u32 i = 0; i < player->GetMovieCount(); ++i)
      if (player->GetMovie(i) == movie) return false;
    return true;
  }

  fs::path m_Root;
  int m_Window = 0;
  u32 m_DrawSuspended = 0;
  std::string m_Calls;
  MoviePack pack;
  MovieThreadErrors errors;
  BinkPlayer* player = nullptr;
};

// ---- movies

TEST_F(BinkPlayerTest, FullScreenMovieOfAStreamingKeyPresentsEveryFrameThenItsLastUntilDestroyed) {
  SLib::Engine* sound = SLib::GetEngine();
  ASSERT_EQ(sound, nullptr);  // no sound engine: no sound system is set
  GRD_GetDevice()->SetBlackFrames(0);
  control::ClearCallLog();
  const u32 key = kMovieKey;
  BinkMovie* movie = player->PlayMovie(&key, BinkMovie::kFullScreen | BinkMovie::kStreamingPack, -1);
  ASSERT_NE(movie, nullptr);
  EXPECT_EQ(player->GetCurrentMovie(), movie);
  EXPECT_EQ(Flag(), 1u);
  ASSERT_NE(movie->GetThread(), nullptr);
  EXPECT_STREQ(movie->GetThread()->GetName(), "BinkQex");
  EXPECT_EQ(movie->GetThread()->GetPriority(), thr::PriorityForKind(3));

  ASSERT_TRUE(WaitFor([&] { return g_BinkTestSleeps16 >= 3; }));
  EXPECT_TRUE(player->IsFinished(movie));
  // Six frames drawn alone and presented, then the last one again every 16 ms (the count is
  // taken at the first of those sleeps).
  EXPECT_EQ(g_BinkTestPresentsAtEnd.load(), 7);
  EXPECT_GT(control::CallCount("Present"), 7u);
  EXPECT_EQ(Flag(), 1u);
  EXPECT_TRUE(Attached());
  EXPECT_EQ(Calls().find("BinkSetSoundSystem"), std::string::npos);
  EXPECT_TRUE(Called("BinkSetSoundTrack 4: 0 1 2 3"));
  EXPECT_TRUE(Called("BinkOpen 0x02004400"));
  EXPECT_TRUE(Called("BinkSetSpeakerVolumes 0: 0 1"));
  EXPECT_TRUE(Called("BinkSetSpeakerVolumes 1: 2"));
  EXPECT_TRUE(Called("BinkSetSpeakerVolumes 2: 3"));
  EXPECT_TRUE(Called("BinkSetSpeakerVolumes 3: 4 5"));
  EXPECT_FALSE(Called("BinkClose"));
  EXPECT_EQ(pack.Log(), (std::vector<std::string>{"open " + std::to_string(kMovieKey) + " 0"}));

  // Reaping destroys it: the thread stops presenting, detaches, clears the flag and asks
  // for two black frames; the stream goes back when the SDK closes.
  EXPECT_TRUE(Remove(movie));
  EXPECT_EQ(control::CallCount("BeginScene"), control::CallCount("Present"));
  EXPECT_EQ(player->GetCurrentMovie(), nullptr);
  EXPECT_EQ(Flag(), 0u);
  EXPECT_FALSE(Attached());
  EXPECT_EQ(GRD_GetDevice()->GetBlackFrames(), 2u);
  EXPECT_TRUE(Called("BinkClose"));
  EXPECT_EQ(pack.Log().back(), "release " + std::to_string(kMovieKey));
}

TEST_F(BinkPlayerTest, OpenFlagsAndTheSoundSystemFollowTheWayTheMovieIsNamed) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  SLib::Engine* sound = SLib::CreateEngine(6);
  ASSERT_NE(sound, nullptr);
  ASSERT_NE(sound->GetXAudio2(), nullptr);
  const u32 key = kMovieKey;
  BinkMovie* sized = player->PlayMovie(&key, 0, 0x8000);
  ASSERT_TRUE(WaitFor([&] { return player->IsFinished(sized); }));
  EXPECT_TRUE(Called("BinkSetSoundSystem " + std::to_string(reinterpret_cast<Keel::uptr>(sound->GetXAudio2()))));
  EXPECT_TRUE(Called("BinkSetIOSize 32768"));
  EXPECT_TRUE(Called("BinkOpen 0x03004400"));
  EXPECT_EQ(pack.Log().front(), "open " + std::to_string(kMovieKey) + " 1");
  EXPECT_TRUE(Remove(sized));
  SLib::DestroyEngine();

  // By name: the file itself; a movie that is not full screen never sets the flag, is
  // drawn by the engine's frame and finishes by itself.
  const std::string name = MoviePath(6).string();
  m_Calls.clear();
  pvideo::BinkStandInTakeCalls();
  BinkMovie* named = player->PlayMovieFile(name.c_str(), 0, -1);
  ASSERT_NE(named, nullptr);
  ASSERT_TRUE(WaitFor([&] { return Called("BinkClose"); }));
  EXPECT_TRUE(player->IsFinished(named));
  EXPECT_EQ(named->GetKey(), 0u);
  EXPECT_TRUE(Called("BinkOpen 0x00004400"));
  EXPECT_FALSE(Called("BinkSetSoundSystem 4660"));
  EXPECT_EQ(Flag(), 0u);
  EXPECT_FALSE(Attached());
  EXPECT_EQ(g_BinkTestSleeps16.load(), 0u);
  EXPECT_TRUE(Remove(named));
}

TEST_F(BinkPlayerTest, PlaneTexturesFollowTheSdkBuffersAndAFailedOneEndsTheThreadQuietly) {
  const u32 key = kMovieKey;
  BinkMovie* movie = player->PlayMovie(&key, BinkMovie::kLoop, -1);
  ASSERT_TRUE(WaitFor([&] { return Called("BinkRegisterFrameBuffers"); }));
  for (u32 b = 0; b < BinkMovie::kBuffers; ++b) {
    const GRD_Texture* y = movie->GetPlaneTexture(b, 0);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->GetWidth(), 32u);
    EXPECT_EQ(y->GetHeight(), 16u);
    EXPECT_EQ(y->m_Desc.flags & 0xFF, 26u);
    EXPECT_EQ(y->m_Desc.format, 0x02202021u);
    for (u32 chroma : {1u, 2u}) {
      ASSERT_NE(movie->GetPlaneTexture(b, chroma), nullptr);
      EXPECT_EQ(movie->GetPlaneTexture(b, chroma)->GetWidth(), 16u);
      EXPECT_EQ(movie->GetPlaneTexture(b, chroma)->GetHeight(), 8u);
    }
    EXPECT_EQ(movie->GetPlaneTexture(b, 3), nullptr);  // no alpha plane asked for
  }
  EXPECT_TRUE(Remove(movie));

  // The fourth texture cannot be made: everything is freed, the thread ends, the movie
  // stays playing until it is stopped.
  m_Calls.clear();
  const size_t live = control::LiveObjectCount();
  control::ScriptFailure("CreateTexture", pd3d9::D3DERR_OUTOFVIDEOMEMORY, 1, 3);
  BinkMovie* failed = player->PlayMovie(&key, BinkMovie::kFullScreen, -1);
  ASSERT_TRUE(WaitFor([&] { return Called("BinkClose"); }));
  EXPECT_FALSE(Called("BinkRegisterFrameBuffers"));
  for (u32 b = 0; b < BinkMovie::kBuffers; ++b)
    for (u32 p = 0; p < BinkMovie::kPlanes; ++p) EXPECT_EQ(failed->GetPlaneTexture(b, p), nullptr);
  EXPECT_EQ(control::LiveObjectCount(), live);
  EXPECT_EQ(failed->GetState(), u32(BinkMovie::kPlaying));
  EXPECT_FALSE(player->IsFinished(failed));
  player->Reap();
  EXPECT_EQ(player->GetMovieCount(), 1u);
  GRD_GetDevice()->SetBlackFrames(0);
  EXPECT_TRUE(Remove(failed));
  EXPECT_EQ(GRD_GetDevice()->GetBlackFrames(), 2u);
  EXPECT_EQ(Flag(), 0u);
}

TEST_F(BinkPlayerTest, DecodeThreadsComeFromThePoolAndGoBackAtClose) {
  // Threads 0 and 2 are the video module's: movies take 1, 3, 4, 5, ...
  EXPECT_EQ(bink::GetFreeDecodeThreads(), 0x5F000000u);
  const u32 key = kMovieKey;
  BinkMovie* first = player->PlayMovie(&key, BinkMovie::kAsyncDecode | BinkMovie::kSecondThread | BinkMovie::kLoop, -1);
  ASSERT_TRUE(WaitFor([&] { return Called("BinkDoFrameAsync 1 3"); }));
  EXPECT_EQ(first->GetDecodeThread(0), 1);
  EXPECT_EQ(first->GetDecodeThread(1), 3);
  BinkMovie* second = player->PlayMovie(&key, BinkMovie::kAsyncDecode | BinkMovie::kSecondThread | BinkMovie::kLoop, -1);
  ASSERT_TRUE(WaitFor([&] { return Called("BinkDoFrameAsync 4 5"); }));
  EXPECT_EQ(second->GetDecodeThread(0), 4);
  EXPECT_EQ(second->GetDecodeThread(1), 5);
  EXPECT_EQ(bink::GetFreeDecodeThreads(), 0x03000000u);
  // Looping: the frames go on past the movie's six.
  ASSERT_TRUE(WaitFor([&] { return Called("BinkSetWillLoop 1") && g_BinkTestSleeps1 > 400; }));
  EXPECT_FALSE(player->IsFinished(first));
  EXPECT_FALSE(player->IsFinished(second));
  EXPECT_TRUE(Remove(first));
  EXPECT_EQ(bink::GetFreeDecodeThreads(), 0x53000000u);
  EXPECT_TRUE(Called("BinkRequestStopAsyncThread 1"));
  EXPECT_TRUE(Called("BinkWaitStopAsyncThread 3"));
  EXPECT_FALSE(Called("BinkRequestStopAsyncThread 0")) << "a thread of the video module's is never stopped";
  EXPECT_TRUE(Remove(second));
  EXPECT_EQ(bink::GetFreeDecodeThreads(), 0x5F000000u);
}

TEST_F(BinkPlayerTest, LateFramesAreSkippedAndALoopingMovieOnlyEndsWhenStopped) {
  // Every sleep lets 100 ms pass: each frame is late.
  g_BinkTestScale = 100;
  const u32 key = kMovieKey;
  BinkMovie* late = player->PlayMovie(&key, BinkMovie::kFullScreen, -1);
  ASSERT_TRUE(WaitFor([&] { return g_BinkTestSleeps16 >= 1; }));
  EXPECT_LT(g_BinkTestPresentsAtEnd.load(), 7);
  EXPECT_GE(g_BinkTestPresentsAtEnd.load(), 2);
  EXPECT_TRUE(Remove(late));

  g_BinkTestScale = 1;
  g_BinkTestSleeps16 = 0;
  BinkMovie* looping = player->PlayMovie(&key, BinkMovie::kFullScreen | BinkMovie::kLoop, -1);
  ASSERT_TRUE(WaitFor([&] { return control::CallCount("Present") > 20; }));
  EXPECT_FALSE(player->IsFinished(looping));
  EXPECT_EQ(g_BinkTestSleeps16.load(), 0u);
  // Stop: state 2 once, detached, flag cleared, two black frames.
  player->Stop(looping);
  EXPECT_TRUE(player->IsFinished(looping));
  EXPECT_FALSE(Attached());
  EXPECT_EQ(Flag(), 0u);
  EXPECT_EQ(GRD_GetDevice()->GetBlackFrames(), 2u);
  GRD_GetDevice()->SetBlackFrames(0);
  player->Stop(looping);
  EXPECT_EQ(GRD_GetDevice()->GetBlackFrames(), 0u);
  player->SetLoop(looping, false);
  EXPECT_FALSE(looping->GetFlags() & BinkMovie::kLoop);
  player->SetLoop(looping, true);
  EXPECT_TRUE(looping->GetFlags() & BinkMovie::kLoop);
  EXPECT_TRUE(Remove(looping));
}

TEST_F(BinkPlayerTest, TheRendererReleasesItsDeviceResourcesBetweenAMoviesDeviceSteps) {
  ASSERT_NE(RX3_GetRendererSeams().deviceRelease, nullptr) << "the player holds the release off";
  const u32 key = kMovieKey;
  BinkMovie* looping = player->PlayMovie(&key, BinkMovie::kFullScreen | BinkMovie::kLoop, -1);
  ASSERT_TRUE(WaitFor([&] { return control::CallCount("Present") > 5; }));
  // The video renderer goes with the pipeline while the movie's thread draws with it: the
  // thread finds it gone at its next step.
  RX3_Renderer::Get()->ReleaseDeviceResources();
  EXPECT_EQ(Video(), nullptr);
  EXPECT_TRUE(Remove(looping));
  delete player;
  player = nullptr;
  EXPECT_EQ(RX3_GetRendererSeams().deviceRelease, nullptr);
}

TEST_F(BinkPlayerTest, OperationsOnAMovieThePlayerDoesNotHoldDoNothing) {
  BinkMovie stranger;
  player->Stop(&stranger);
  player->SetLoop(&stranger, true);
  player->Pause(&stranger, true);
  EXPECT_TRUE(player->IsFinished(&stranger));
  EXPECT_TRUE(player->IsFinished(nullptr));
  EXPECT_FALSE(player->IsPaused(&stranger));
  EXPECT_EQ(stranger.GetFlags(), 0u);
  EXPECT_EQ(stranger.GetState(), u32(BinkMovie::kNew));

  // Pause reaches the SDK handle of a held movie.
  const u32 key = kMovieKey;
  BinkMovie* movie = player->PlayMovie(&key, BinkMovie::kLoop, -1);
  ASSERT_TRUE(WaitFor([&] { return Called("BinkRegisterFrameBuffers"); }));
  player->Pause(movie, true);
  EXPECT_TRUE(player->IsPaused(movie));
  EXPECT_TRUE(Called("BinkPause 1"));
  player->Pause(movie, false);
  EXPECT_FALSE(player->IsPaused(movie));
  EXPECT_TRUE(Remove(movie));
}

TEST_F(BinkPlayerTest, AKeyThatDoesNotOpenEndsTheThreadQuietlyUnderItsErrorHandler) {
  const u32 key = kMissingKey;
  BinkMovie* movie = player->PlayMovie(&key, BinkMovie::kFullScreen, -1);
  // The thread registered a handler that answers file errors at once, and took it away
  // when it ended.
  ASSERT_TRUE(WaitFor([&] { return errors.removed == 1; }));
  EXPECT_EQ(errors.added, 1);
  EXPECT_EQ(errors.answer, error::Interface::kHandled);
  EXPECT_EQ(pack.Log(), (std::vector<std::string>{"open " + std::to_string(kMissingKey) + " 1"}));
  EXPECT_TRUE(Called("BinkOpen 0x02004400"));
  EXPECT_FALSE(Called("BinkRegisterFrameBuffers"));
  EXPECT_FALSE(player->IsFinished(movie));
  EXPECT_EQ(g_BinkTestSleeps1.load(), 0u);
  EXPECT_TRUE(Remove(movie));
  EXPECT_EQ(Flag(), 0u);
}

// ---- pictures

TEST_F(BinkPlayerTest, PictureFillsA1280x720TextureBottomRowFirstAndStaysUntilStopped) {
  pack.files[kPictureKey] = Targa(1300, 3, 24);  // wider than the texture: clipped
  const u32 key = kPictureKey;
  BinkMovie* picture = player->PlayImage(&key, 0.0f);
  ASSERT_NE(picture, nullptr);
  EXPECT_STREQ(picture->GetThread()->GetName(), "BinkQexImage");
  EXPECT_EQ(picture->GetFlags(), u32(BinkMovie::kFullScreen));
  EXPECT_EQ(Flag(), 1u);
  ASSERT_TRUE(WaitFor([&] { return g_BinkTestSleeps33 >= 40; }));  // over a second
  EXPECT_FALSE(player->IsFinished(picture));
  EXPECT_EQ(pack.Log(), (std::vector<std::string>{"open " + std::to_string(kPictureKey) + " 0",
                                                   "release " + std::to_string(kPictureKey)}));
  GRD_Texture* texture = picture->GetPictureTexture();
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->GetWidth(), 1280u);
  EXPECT_EQ(texture->GetHeight(), 720u);
  GRD_TextureLock lock = {};
  ASSERT_TRUE(texture->Lock(&lock));
  const auto* texels = static_cast<const u8*>(lock.data);
  auto pixel = [&](u32 x, u32 y) {
    const u8* p = texels + size_t(y) * lock.rowPitch + 4 * x;
    return std::vector<u8>(p, p + 4);
  };
  EXPECT_EQ(pixel(5, 719), (std::vector<u8>{5, 0, 0xA0, 0xFF}));
  EXPECT_EQ(pixel(7, 717), (std::vector<u8>{7, 2, 0xA2, 0xFF}));
  EXPECT_EQ(pixel(1279, 718), (std::vector<u8>{0xFF, 1, 0xA1, 0xFF}));
  EXPECT_EQ(pixel(5, 716), (std::vector<u8>{0, 0, 0, 0}));
  texture->Unlock(&lock);
  EXPECT_TRUE(Attached());
  EXPECT_TRUE(Remove(picture));
  EXPECT_EQ(Flag(), 0u);
  EXPECT_FALSE(Attached());
}

TEST_F(BinkPlayerTest, PictureWithADurationEndsAfterItAndOthersShowBlack) {
  const struct {
    u32 key;
    std::vector<u8> file;
  } cases[] = {{kMissingKey, {}}, {kPictureKey, Targa(4, 2, 8)}, {kPictureKey, Targa(2, 800, 32)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.size());
    if (!c.file.empty()) pack.files[c.key] = c.file;
    g_BinkTestSleeps33 = 0;
    const u32 key = c.key;
    BinkMovie* picture = player->PlayImage(&key, 0.5f);
    // 33 ms a refresh (and 1 ms between): finished after about 15 refreshes.
    ASSERT_TRUE(WaitFor([&] { return player->IsFinished(picture); }));
    EXPECT_GE(g_BinkTestSleeps33.load(), 14u);
    EXPECT_LE(g_BinkTestSleeps33.load(), 16u);
    GRD_Texture* texture = picture->GetPictureTexture();
    ASSERT_NE(texture, nullptr);
    GRD_TextureLock lock = {};
    ASSERT_TRUE(texture->Lock(&lock));
    const auto* texels = static_cast<const u8*>(lock.data);
    const u8* top = texels + size_t(719) * lock.rowPitch;
    if (c.file.size() > 100) {
      // 32-bit rows copied as they are; rows past 720 are dropped.
      EXPECT_EQ(std::vector<u8>(top, top + 8), (std::vector<u8>{0, 0, 0xA0, 0x80, 1, 0, 0xA0, 0x80}));
      EXPECT_EQ(texels[4], 1);
    } else {
      EXPECT_EQ(std::vector<u8>(top, top + 8), std::vector<u8>(8, 0));
    }
    texture->Unlock(&lock);
    EXPECT_TRUE(Remove(picture));
  }
}

// ---- reaping

TEST_F(BinkPlayerTest, ReapRemovesFinishedMoviesFromTheLastAndDestructionStopsEveryOne) {
  pack.files[kPictureKey] = Targa(2, 2, 32);
  const u32 key = kPictureKey, movieKey = kMovieKey;
  BinkMovie* a = player->PlayImage(&key, 0.0f);
  BinkMovie* b = player->PlayImage(&key, 0.0f);
  BinkMovie* c = player->PlayMovie(&movieKey, BinkMovie::kAsyncDecode | BinkMovie::kLoop | BinkMovie::kFullScreen, -1);
  ASSERT_TRUE(WaitFor([&] { return g_BinkTestSleeps33 >= 4 && Called("BinkRegisterFrameBuffers"); }));
  // Nothing finished: nothing changes.
  player->Reap();
  EXPECT_EQ(player->GetMovieCount(), 3u);
  EXPECT_EQ(player->GetCurrentMovie(), c);
  EXPECT_EQ(Flag(), 1u);
  // The last one finished: the current movie goes with it.
  player->Stop(c);
  player->Stop(a);
  player->Reap();
  ASSERT_EQ(player->GetMovieCount(), 1u);
  EXPECT_EQ(player->GetMovie(0), b);
  EXPECT_EQ(player->GetCurrentMovie(), nullptr);
  // Destroying the service stops and reaps the rest; TearDown checks the pool.
  delete player;
  player = nullptr;
  EXPECT_EQ(Flag(), 0u);
  EXPECT_FALSE(Attached());
}

}  // namespace
}  // namespace binkplayertest
