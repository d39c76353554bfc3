// A handle with a loaded movie: the settings a movie fixes, the viewport of the movie's own
// size, a failed first tick, and the loaded movie's call convention (argument errors before
// the depth, the pending result of the host side, deferred releases).
#include "wisp/api/loadedmovie.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "wisp/api/elementhandle.h"
#include "wisp/api/hostwrapper.h"
#include "wisp/api/movieloadjob.h"
#include "wisp/api/playerhandle.h"
#include "wisp/api/playerhandleimpl.h"
#include "wisp/api/tests/moviefixture.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/moviewriter.h"
#include "wisp/core/scriptobject.h"
#include "wisp/player/coreplayer.h"
#include "wisp/port/hostapi.h"
#include "wisp/port/moviehost.h"
#include "wisp/port/system.h"
#include "wisp/runtime/fixedpool.h"
#include "wisp/runtime/heap.h"
#include "wisp/runtime/tests/hostfixture.h"
#include "wisp/wisprenderhost.h"

namespace Wisp {
namespace {

// 550 x 400 pixels at 12 fps, two frames.
std::vector<u8> TwoFrameMovie() {
  MovieWriter w;
  // The bounds are in twentieths of a pixel: 11000 / 20 = 550 and 8000 / 20 = 400. The rate is 8.8
  // fixed point, so 0x0C00 is 12.0. The frame count has to match the number of tags the loop
  // writes.
  w.Begin(Rect{0, 11000, 0, 8000}, 0x0C00, 2);
  for (u32 frame = 0; frame < 2; ++frame) {
    // Tag 1 shows a frame and has no body, so each pass adds one empty frame.
    w.OpenTag(1, false);
    w.CloseTag();
  }
  return w.Finish();
}

// The handle fixture over a two-frame movie of its own.
class LoadedMovieTest : public Testing::HandleTest {
 protected:
  void SetUp() override {
    // The base runs first because it starts the player system and also fills m_Bytes with its menu
    // movie; in the other order that movie would overwrite this one.
    HandleTest::SetUp();
    m_Bytes = TwoFrameMovie();
  }
};

// A handle that records the movie sizes it is told.
class SizeHandle : public PlayerHandle {
 public:
  // The size arrives packed in one word, width in the low 16 bits and height in the high 16.
  void OnMovieSize(u32 size) override { sizes.push_back(size); }
  std::vector<u32> sizes;
};

TEST_F(LoadedMovieTest, SettingsThatShapeAMovieWaitWhileOneIsLoaded) {
  SizeHandle handle;
  ResultCode r;
  ASSERT_EQ(Load(handle), kResultOk);
  // Comparing the whole vector also proves that the handle is told exactly once during the load.
  EXPECT_EQ(handle.sizes, std::vector<u32>{550u | 400u << 16}) << "from the header, before the core reads it";
  EXPECT_EQ(handle.GetPlaybackControl()->Pause(r), kResultOk);
  EXPECT_EQ(handle.GetPlaybackControl()->Play(r), kResultWaitingForFrame) << "the zero-time tick's answer";
  ASSERT_NE(handle.Impl()->movie, nullptr);
  u16 w = 0, h = 0;
  EXPECT_EQ(handle.GetViewportSize(r, w, h), kResultOk);
  EXPECT_EQ(w, 550) << "a viewport of 0, 0 is the movie's own size";
  EXPECT_EQ(h, 400);
  // These three calls are repeated with the same arguments after the unload and then succeed, so
  // it is the loaded movie that refuses them and not their values.
  EXPECT_EQ(handle.SetViewportSize(r, 640, 480), kResultMovieLoaded);
  EXPECT_EQ(handle.SetBufferSize(r, 0, 5), kResultMovieLoaded);
  EXPECT_EQ(handle.SetLocaleName(r, "English"), kResultMovieLoaded);
  // This call advances the loaded movie by a time in microseconds. At 12 fps a frame lasts about
  // 83333 us, so 100000 us makes one due and the answer is kResultOk instead of
  // kResultWaitingForFrame.
  EXPECT_EQ(handle.LoadMovieFromSource(r, 100000, 0, 0, 0), kResultOk) << "a frame was due and ran";
  EXPECT_EQ(handle.Impl()->movie->Clock(), 100000u) << "the two zero-time ticks of the load and this one";
  EXPECT_EQ(handle.Update(r), kResultOk);
  u8 colour[4] = {};
  EXPECT_EQ(handle.GetBackgroundColor(r, colour), kResultOk);
  EXPECT_EQ(colour[3], 255);
  EXPECT_EQ(handle.UnloadMovie(r), kResultOk);
  EXPECT_EQ(handle.Impl()->movie, nullptr);
  EXPECT_EQ(handle.SetViewportSize(r, 640, 480), kResultOk);
  EXPECT_EQ(handle.SetBufferSize(r, 0, 5), kResultOk);
  EXPECT_EQ(handle.SetLocaleName(r, "English"), kResultOk);
  EXPECT_EQ(handle.GetViewportSize(r, w, h), kResultOk);
  // With the movie gone, the size is the one just set, no longer the movie's 550.
  EXPECT_EQ(w, 640);
}

TEST_F(LoadedMovieTest, TextLookupsReachTheHandleThroughAHostTextSink) {
  PlayerHandle handle;
  ASSERT_EQ(Load(handle), kResultOk);
  LoadedMovie& movie = *handle.Impl()->movie;
  const char16_t* args[] = {u"one"};
  std::u16string text;
  // The default answer wraps the key alone; the argument "one" does not appear in it.
  ASSERT_TRUE(movie.LookupText(u"menu.title", 1, args, text));
  EXPECT_EQ(text, u"{WISPLOC:menu.title}") << "the default localization's answer";
}

// A handle whose movie interval callback stores a failure for the running call.
class FailingHandle : public PlayerHandle {
 public:
  // The callback runs inside a tick, so the stored -5 becomes the result of whichever call is
  // running that tick. The checks cover an interval that comes while the handle has no movie.
  void OnFrameInterval(u64) override {
    if (Impl() && Impl()->movie) Impl()->movie->SetPendingResult(-5);
  }
};

TEST_F(LoadedMovieTest, AMovieWhoseFirstTickFailsIsNotLeftLoaded) {
  FailingHandle handle;
  // The load runs the first tick itself: OnFrameInterval stores -5, the load returns it, and the
  // movie is dropped before the caller sees the handle again.
  EXPECT_EQ(Load(handle), -5);
  EXPECT_EQ(handle.Impl()->movie, nullptr);
  ResultCode r;
  EXPECT_EQ(handle.Update(r), kResultNoMovie);
  std::vector<u8> broken = m_Bytes;
  // Byte 3 of the header holds the version. The change is made in a copy, so m_Bytes stays
  // loadable.
  broken[3] = 7;
  EXPECT_EQ(handle.LoadMovie(r, broken.data(), static_cast<u32>(broken.size()), 0), -37)
      << "another container version: the core's error 10 as the host maps it";
  EXPECT_EQ(handle.Impl()->movie, nullptr);
}

TEST_F(LoadedMovieTest, ArgumentErrorsComeBeforeTheDepthAndTheViewportBoundsMouseEvents) {
  PlayerHandle handle;
  ASSERT_EQ(Load(handle), kResultOk);
  LoadedMovie& movie = *handle.Impl()->movie;
  // The value serves as a marker: a counted call would clear it, so finding -7 afterwards shows
  // that the rejected key events returned before any call was counted.
  movie.SetPendingResult(-7);
  EXPECT_EQ(movie.KeyEvent(0, 1, 0), kResultBadArgument);
  EXPECT_EQ(movie.KeyEvent(256, 1, 0), kResultBadArgument);
  EXPECT_EQ(movie.PendingResult(), -7) << "no call was counted, so nothing cleared it";
  EXPECT_EQ(movie.CallDepth(), 0);
  movie.SetPendingResult(0);
  // 64 valid entries, so both counts below stay inside the array: 63 arguments are accepted and 64
  // are refused.
  const char16_t* many[64];
  for (auto& a : many) a = u"x";
  EXPECT_NE(movie.CallFunction(u"f", 63, many), kResultBadArgument);
  EXPECT_EQ(movie.CallFunction(u"f", 64, many), kResultBadArgument);
  struct Case {
    s16 x, y;
    bool inside;
  };
  // The viewport is the movie's own 550 x 400, so the last inside point is 549, 399. Both upper
  // edges are exclusive, and a negative coordinate is outside.
  const Case cases[] = {{0, 0, true}, {549, 399, true}, {550, 10, false}, {10, 400, false}, {-1, 10, false}};
  for (const Case& c : cases) {
    const ResultCode got = movie.MouseEvent(c.x, c.y, 2, 0, 0, 0);
    // For inside points only the viewport error is ruled out, because the result otherwise depends
    // on the tick that the event runs.
    if (c.inside) EXPECT_NE(got, kResultOutsideViewport) << c.x << ", " << c.y;
    else EXPECT_EQ(got, kResultOutsideViewport) << c.x << ", " << c.y;
  }
  // The point lies inside the viewport; it is the 4 in the fifth argument that is refused, where
  // the cases above pass 0.
  EXPECT_EQ(movie.MouseEvent(0, 0, 2, 0, 4, 0), kResultBadArgument);
  ResultCode r;
  EXPECT_EQ(handle.SendKeyEvent(r, 65, true, 0), kResultWaitingForFrame) << "the key ran a zero-time tick";
}

// A render host that counts released ranges and lets the test act inside BeginMovie.
class ReleaseHost : public RenderHost {
 public:
  void ReleaseResource(s32& result, Resource*) override {
    ++released;
    result = kOk;
  }
  void BeginMovie(s32& result, PlayerHandle*) override {
    // The hook is empty until a test sets it, so updates before that only report success.
    if (inside) inside();
    result = kOk;
  }
  u32 released = 0;
  std::function<void()> inside;
};

TEST_F(LoadedMovieTest, ReleasesWaitForTheFrameUpdateUnlessRequestedInsideIt) {
  ReleaseHost host;
  PlayerHandle handle;
  ResultCode r;
  ASSERT_EQ(handle.SetRenderHost(r, &host), kResultOk);
  ASSERT_EQ(Load(handle), kResultOk);
  LoadedMovie& movie = *handle.Impl()->movie;
  // A deferred release keeps the pointer until a later update, so both resources must live past
  // the Update call below.
  Resource a, b;
  ASSERT_EQ(handle.SendKeyEvent(r, 65, true, 0), kResultWaitingForFrame);
  // No frame update is running here, so the request is queued and the render host hears nothing
  // yet.
  movie.Host().ReleaseResource(&a, 64);
  EXPECT_EQ(host.released, 0u) << "given up between frames: kept";
  handle.LoadMovieFromSource(r, 1000, 0, 0, 0);
  EXPECT_EQ(host.released, 0u) << "a tick is no frame update";
  u32 atBegin = 0;
  const MatrixStacks* stacks = nullptr;
  // The hook runs in the middle of Update. It measures the difference around its own request, so
  // the result is 1 whether or not the queued release of a has already been carried out by then.
  host.inside = [&] {
    stacks = host.GetMatrixStacks();
    atBegin = host.released;
    movie.Host().ReleaseResource(&b, 64);
    atBegin = host.released - atBegin;
  };
  handle.Update(r);
  EXPECT_EQ(atBegin, 1u) << "given up inside the update: released at once";
  EXPECT_EQ(stacks, &movie.Stacks()) << "the render host reads the movie's matrix stacks while it draws";
  // One release from the queue for a and one immediate release for b; nothing is left waiting.
  EXPECT_EQ(host.released, 2u);
  EXPECT_EQ(movie.Host().DeferredCount(), 0u);
}

TEST_F(LoadedMovieTest, AGlobalNameGoesWithItsObjectsLastReferenceAtTheNextFrameUpdate) {
  PlayerHandle handle;
  ASSERT_EQ(Load(handle), kResultOk);
  LoadedMovie& movie = *handle.Impl()->movie;
  CorePlayer& player = *movie.Player();
  ScriptObject* global = player.GetGlobalObject(true);
  ASSERT_NE(global, nullptr);
  // Creates an object, stores it as a member of owner and drops the local references. From then on
  // the member keeps the object alive, so the returned pointer is good only while that member
  // exists.
  auto hold = [&](ScriptObject* owner, const char* name) {
    ScriptObject* object = ScriptObject::Create(&player);
    Value value;
    value.SetObject(player.GetContext(), object);
    owner->SetMemberByName(name, value, false, 0, 0);
    value.Release(player.GetContext());
    object->Release();
    return object;
  };
  ScriptObject* ui = hold(global, "ui");
  hold(ui, "menu");
  hold(ui, "list");
  struct Probe : CountedObject {};
  auto named = [](const char* text) {
    SharedString name;
    name.Assign(text, static_cast<u32>(std::strlen(text)));
    return name;
  };
  auto* kept = NewCounted<Probe>();
  ASSERT_NE(kept, nullptr);
  // A new counted object starts at 0, so kept now goes to 2 and last to 1. Each ReleaseGlobalName
  // gives up one reference, which leaves 1 for kept and 0 for last.
  kept->AddRef();
  kept->AddRef();  // someone else still holds it
  auto* last = NewCounted<Probe>();
  ASSERT_NE(last, nullptr);
  last->AddRef();
  // The name is a dotted path from the global object: "ui.list" is the member list of the global
  // ui. Both the reference and the removal of the name are queued.
  movie.ReleaseGlobalName(kept, nullptr, named("ui.list"));
  movie.ReleaseGlobalName(last, nullptr, named("ui.menu"));
  EXPECT_EQ(movie.DeferredGlobalNames(), 2u);
  EXPECT_NE(ui->FindMemberByText("menu"), nullptr) << "waits for the frame update";
  ResultCode r;
  handle.Update(r);
  EXPECT_EQ(movie.DeferredGlobalNames(), 0u);
  EXPECT_EQ(ui->FindMemberByText("menu"), nullptr) << "the last reference took its name along";
  EXPECT_NE(ui->FindMemberByText("list"), nullptr) << "still held elsewhere: the name stays";
  // The remaining reference belongs to the test, which must release it itself.
  EXPECT_EQ(kept->RefCount(), 1);
  kept->Release();
}

// A movie whose host side disables playback while its first tick runs.
class DisablingMovie : public LoadedMovie {
 public:
  using LoadedMovie::LoadedMovie;
  // The base runs first, and the failure is stored afterwards while the tick is still in progress,
  // so the call that runs the tick picks it up.
  void FrameInterval(u32 milliseconds) override {
    LoadedMovie::FrameInterval(milliseconds);
    SetPendingResult(kResultHostDisabled);
  }
};

TEST_F(LoadedMovieTest, APendingMinus30DisablesTheHandle) {
  PlayerHandle handle;
  PlayerHandleImpl* impl = handle.Impl();
  // The handle's own load would create a plain LoadedMovie, so the steps are done by hand: create
  // the movie, create its core, load the root, set the surface, and attach it to the handle before
  // the first tick.
  DisablingMovie* movie = LoadedMovie::Create<DisablingMovie>(impl);
  ASSERT_NE(movie, nullptr);
  ASSERT_EQ(movie->CreateCore(), kResultOk);
  ASSERT_EQ(movie->LoadRoot(m_Bytes.data(), static_cast<u32>(m_Bytes.size()), 1), kResultOk);
  ASSERT_EQ(movie->SetRenderSurface(0, 0, 54, true, true), kResultOk);
  impl->movie = movie;
  // The tick calls FrameInterval, which stores the code. When the call ends it returns the code,
  // clears it and switches off playbackEnabled on the handle.
  EXPECT_EQ(movie->TimedTick(0, false, 1), kResultHostDisabled);
  EXPECT_EQ(movie->PendingResult(), 0) << "cleared when the call ended";
  EXPECT_FALSE(impl->playbackEnabled);
  ResultCode r;
  // The movie is still attached, but key events, mouse events and time are now all refused with
  // the same code.
  EXPECT_EQ(handle.SendKeyEvent(r, 65, true, 0), kResultPlaybackDisabled);
  EXPECT_EQ(handle.SendMouseEvent(r, 1, 1, 0, 0, 0, 0), kResultPlaybackDisabled);
  EXPECT_EQ(handle.LoadMovieFromSource(r, 1000, 0, 0, 0), kResultPlaybackDisabled);
}

}  // namespace
}  // namespace Wisp

namespace Wisp {
namespace {

TEST_F(LoadedMovieTest, TweenTargetsReachTheClipsColourTransformAndItsVariables) {
  PlayerHandle handle;
  ASSERT_EQ(Load(handle), kResultOk);
  LoadedMovie& movie = *handle.Impl()->movie;
  CorePlayer* player = movie.Player();
  ASSERT_NE(player, nullptr);
  ElementHandle level0(&handle, u"_level0");
  ASSERT_TRUE(level0.IsValid());
  HostObjectWrapper* root = level0.Wrapper();
  MovieTweenTargets targets(&movie);
  // Colour: API channel 4 is alpha; multipliers read as fractions, add terms in 1/255.
  ASSERT_TRUE(targets.SetColor(root, 4, false, 128));
  // An add term is given in 1/255 units, so 51 reads back as 51 / 255 = 0.2.
  ASSERT_TRUE(targets.SetColor(root, 1, true, 51));
  double value = 0;
  ASSERT_TRUE(targets.GetColor(root, 4, false, value));
  EXPECT_DOUBLE_EQ(value, 0.5);
  ASSERT_TRUE(targets.GetColor(root, 1, true, value));
  EXPECT_DOUBLE_EQ(value, 0.2);
  // The stored multiplier uses 256 for full strength, so the raw 128 is the 0.5 read above.
  EXPECT_EQ(player->Level0().Object()->transform.color.channels[ColorTransform::kAlpha].multiplier, 128);
  // Channels run from 1 to 4, so 0 here and 5 below are refused, as is a null wrapper.
  EXPECT_FALSE(targets.GetColor(root, 0, false, value)) << "channels count from 1";
  EXPECT_FALSE(targets.SetColor(root, 5, false, 1));
  EXPECT_FALSE(targets.GetColor(nullptr, 1, false, value));
  // Variables: a write is queued and lands with the next tick; a missing one is no number.
  EXPECT_FALSE(targets.GetVariable(root, u"tweened", value));
  ASSERT_TRUE(targets.SetVariable(root, u"tweened", 7.5));
  ResultCode r;
  // This tick carries out the queued write; before it the variable could not be read as a number.
  handle.LoadMovieFromSource(r, 1000, 0, 0, 0);
  ASSERT_TRUE(targets.GetVariable(root, u"tweened", value));
  EXPECT_DOUBLE_EQ(value, 7.5);
  // A tween holds a use of its target's wrapper until it ends.
  const u32 id = movie.Tweens().Add(TweenManager::FromTweenEx(root, {0.5f, 0.0f, 0, 0}, {0, 10, 0, 0, 1, nullptr}, nullptr));
  ASSERT_NE(id, 0u);
  // One use belongs to the element handle level0 and the other to the tween.
  EXPECT_EQ(root->UseCount(), 2u);
  // 600000 us is 0.6 s, longer than the tween's 0.5, so the tween ends in this tick and gives its
  // use back.
  handle.LoadMovieFromSource(r, 600000, 0, 0, 0);
  EXPECT_EQ(root->UseCount(), 1u);
}

}  // namespace
}  // namespace Wisp

namespace Wisp {
namespace {

// The native handler is a plain function with no place for a context pointer, so it records here.
// A test must clear the list before it relies on the contents.
std::vector<std::string> g_DataCalls;

void RecordOnData(ScriptCore* core, ScriptObject*, ScriptObject*, Value* arguments, u32 count, Value&) {
  // The text is allocated for the caller and has to be freed after it is copied into the list. A
  // call without arguments is recorded as "(none)", which keeps it apart from a call with
  // undefined.
  char* text = count ? static_cast<Player*>(core)->ValueToString(arguments[0]) : nullptr;
  g_DataCalls.push_back(text ? text : "(none)");
  MemFree(text);
}

// Data sources that open asynchronously and never finish.
class LateSource : public ResourceSource {
 public:
  // The open reports neither success nor failure and IsFailed stays false, so the load remains in
  // flight until something ends it from outside.
  void Open(s32& result, const char16_t*) override { result = 7; }
  void Read(s32& result, void*, u32, u32& read) override { result = -1, read = 0; }
  void GetSize(s32& result, u32& size) override { result = 0, size = 0; }
  bool IsFailed() override { return false; }
};
// Counts sources made and given back. The platform allocates them and is also the one to delete
// them.
class LatePlatform : public PlatformObject {
 public:
  AsyncSource* CreateDataSource() override {
    ++made;
    return new LateSource();
  }
  void ReleaseDataSource(AsyncSource* source) override {
    ++released;
    delete source;
  }
  u32 made = 0;
  u32 released = 0;
};

TEST_F(LoadedMovieTest, UnloadingReportsTheLoadsInFlightAsFailedBeforeTheCoreGoes) {
  LatePlatform platform;
  ResultCode r;
  // The fixture has already started the system, so it is shut down first and started again with
  // this platform in place.
  System::Shutdown();
  ASSERT_EQ(System::SetPlatformObject(&platform, r), kResultOk);
  ASSERT_EQ(System::Initialize(r), kResultOk);
  g_DataCalls.clear();
  {
    // The inner scope destroys the handle before the platform's counts are checked and the system
    // is shut down.
    PlayerHandle handle;
    ASSERT_EQ(Load(handle), kResultOk);
    LoadedMovie* movie = handle.Impl()->movie;
    CorePlayer* player = movie->Player();
    ASSERT_NE(player, nullptr);
    player->SetAutomaticCollection(false);
    ScriptObject* target = player->CreateObject();
    ScriptObject* onData = player->CreateObject();
    // The native handler makes the object callable, so the core can call the target's onData
    // member as it would a script function.
    onData->SetNativeHandler(&RecordOnData);
    Value v;
    v.InitObject(player->GetContext(), onData);
    target->SetMemberByName("onData", v, false, 0, 1);
    v.Release(player->GetContext());
    onData->Release();
    UrlRequestRecord load;
    load.url = "late.txt";
    load.flags = UrlRequestRecord::kDataLoad;
    load.targetObject = target;
    ASSERT_TRUE(player->QueueUrlRequest(load));
    // The test gives up its own reference while the load is still queued; the onData call at the
    // unload shows that the target lives on.
    target->Release();
    // Queuing alone opens nothing; the tick starts the request, hence one source, one started load
    // and one waiting job.
    movie->TimedTick(0, false, 1);
    EXPECT_EQ(platform.made, 1u);
    EXPECT_EQ(player->LoadsStarted(), 1u);
    EXPECT_EQ(movie->Loads().PendingCount(), 1u);
    EXPECT_EQ(movie->PendingLoadJobs(), 1u) << "the started job waits with its target";
    // Without a URL the job can be created but not started, so it has to be destroyed by hand.
    MovieLoadJob* job = MovieLoadJob::Create(handle.Impl()->Owner(), nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(job, nullptr);
    EXPECT_FALSE(job->Start()) << "no URL";
    MovieLoadJob::Destroy(job);
    {
      // A job pool that can get no page: no job, and the host hears status 14.
      const HostHooks saved = g_HostHooks;
      g_HostHooks.pageAllocate = [](HeapOwner*) -> void* { return nullptr; };
      HeapOwner owner;
      HandlePoolSet pools(&owner);
      static const char* const kName = "jobs";
      // Creating the pool succeeds without a page; the failure appears only when a job is taken
      // from it.
      FixedPool* exhausted = pools.CreatePool(kName, 32, 8);
      ASSERT_NE(exhausted, nullptr);
      MovieHost* host = movie->RenderTarget();
      host->resultCode = 0;
      EXPECT_EQ(MovieLoadJob::Create(&owner, exhausted, host, nullptr, u"a.swf"), nullptr);
      EXPECT_EQ(host->resultCode, HostApi::ResultCodeForStatus(14, 0));
      EXPECT_NE(host->resultCode, 0);
      host->resultCode = 0;
      g_HostHooks = saved;
    }
    EXPECT_TRUE(g_DataCalls.empty());
    handle.UnloadMovie(r);
    // A failed data load is reported as onData(undefined), which the handler records as the text
    // "undefined". The list was still empty just before the unload, so the unload causes the
    // report.
    EXPECT_EQ(g_DataCalls, (std::vector<std::string>{"undefined"})) << "the core heard of the failure";
  }
  EXPECT_EQ(platform.released, 1u);
  System::Shutdown();
  // The platform is a local object, so the system must drop its pointer before the function
  // returns.
  System::SetPlatformObject(nullptr, r);
}

}  // namespace
}  // namespace Wisp

namespace Wisp {
namespace {

// A video player that records its calls and can leave the list while it stops.
class RecordingVideo : public VideoPlayer {
 public:
  void Stop() override {
    ++stops;
    // Leaving the list from inside Stop changes it while the unload is going through it, and that
    // walk has to cope with this.
    if (list) list->Remove(this);
  }
  void Update(double seconds) override { updates.push_back(seconds); }
  HostObjectWrapper* Wrapper() const override { return wrapper; }
  u32 stops = 0;
  std::vector<double> updates;
  HostObjectWrapper* wrapper = nullptr;
  VideoPlayerList* list = nullptr;
};

TEST_F(LoadedMovieTest, TheMoviesAdvanceUpdatesTheVideoPlayersAndAnUnloadStopsThem) {
  PlayerHandle handle;
  ASSERT_EQ(Load(handle), kResultOk);
  VideoPlayerList& videos = handle.Impl()->videoPlayers;
  RecordingVideo a, b;
  auto* tag = reinterpret_cast<HostObjectWrapper*>(&b);  // only compared
  b.wrapper = tag;
  b.list = &videos;
  // Adding a again after b does not list it twice. Its wrapper is null, which is why the search
  // for a null container finds it.
  videos.Add(&a);
  videos.Add(&b);
  videos.Add(&a);
  EXPECT_EQ(videos.Count(), 2u) << "listed once";
  EXPECT_EQ(videos.FindByContainer(tag), &b);
  EXPECT_EQ(videos.FindByContainer(nullptr), &a);

  ResultCode r;
  // 250000 us is 0.25 s. The second call passes no time and gives no update. The third sets the
  // high word to 1, which is 2^32 us or 4294.967296 s.
  handle.LoadMovieFromSource(r, 250000, 0, 0, 0);
  handle.LoadMovieFromSource(r, 0, 0, 0, 0);
  handle.LoadMovieFromSource(r, 0, 1, 0, 0);
  const std::vector<double> expected = {0.25, 4294.967296};
  EXPECT_EQ(a.updates, expected) << "no update for no time; the high word counts 2^32 us";
  EXPECT_EQ(b.updates, expected);

  handle.UnloadMovie(r);
  // Each player is stopped exactly once, although b takes itself out during the walk. The unload
  // itself removes nobody, so a is still listed.
  EXPECT_EQ(a.stops, 1u);
  EXPECT_EQ(b.stops, 1u);
  EXPECT_EQ(videos.Count(), 1u) << "b left the list while it stopped";
  // The players are destroyed before the handle, so a must leave the list first. The second
  // removal shows that removing an absent player does nothing.
  videos.Remove(&a);
  videos.Remove(&a);
  EXPECT_EQ(videos.Count(), 0u);
}

}  // namespace
}  // namespace Wisp

namespace Wisp {
namespace {

// A frame action that calls the host through FSCommand2 "send" and asks the Localizer for a
// text: the call reaches the handle's script host as ("clicked", "12", "20"), the text comes
// from its localisation handler.
TEST_F(LoadedMovieTest, FrameActionsCallTheHostAndAskItsTexts) {
  struct Calls : ScriptHost {
    // The arguments are copied into strings of the test's own, so they can be compared after the
    // call has returned.
    void OnCall(s32& result, PlayerHandle* from, u32 count, const char16_t* const* arguments,
                const CallContext&) override {
      std::vector<std::u16string> call;
      for (u32 i = 0; i < count; ++i) call.push_back(arguments[i]);
      calls.push_back(call);
      handle = from;
      result = 0;
    }
    std::vector<std::vector<std::u16string>> calls;
    PlayerHandle* handle = nullptr;
  } host;
  struct Texts : LocalizationHandler {
    void Lookup(s32& result, const char16_t* key, u32 count, const char16_t* const* arguments,
                TextSink& sink) override {
      // The answer is the key, a colon and the first argument, or nothing after the colon when
      // there are none. The joined string is a temporary that lives only until Receive returns.
      sink.Receive((std::u16string(key) + u":" + (count ? arguments[0] : u"")).c_str());
      result = 0;
    }
  } texts;
  std::vector<u8> code;
  std::string error;
  // Operands go on the stack in reverse. The first call reads count 4, then Send, clicked, 12 and
  // 20, and Pop drops its result. In the second, "out" is pushed first and stays at the bottom
  // while getText takes 2 arguments, KEY and 7; SetVariable then stores the returned text under
  // that name.
  ASSERT_TRUE(AssembleActions(
      "Push b:0 s:20 b:0 s:12 b:0 s:clicked b:0 s:Send b:7 i:4\nFSCommand2\nPop\n"
      "Push b:0 s:out b:0 s:7 b:0 s:KEY b:7 i:2 b:0 s:wisp\nGetVariable\nPush b:0 s:utils\nGetMember\n"
      "Push b:0 s:Localizer\nGetMember\nPush b:0 s:getText\nCallMethod\nSetVariable\nStop\n",
      code, &error))
      << error;
  // A zero byte ends the action list.
  code.push_back(0);
  MovieWriter w;
  w.Begin(Rect{0, 2000, 0, 2000}, 0x0C00, 1);
  // The action tag must come before the tag that shows the frame, or the script would not belong
  // to frame 1.
  Testing::MovieTag(w, 12, code);
  Testing::MovieTag(w, 1);
  const std::vector<u8> bytes = w.Finish();
  PlayerHandle handle;
  ResultCode r;
  // Both handlers are set before the load, because the load already runs ticks and the script must
  // find them in place.
  handle.SetScriptHost(r, &host);
  handle.SetLocalizationHandler(r, &texts);
  ASSERT_EQ(handle.LoadMovie(r, bytes.data(), static_cast<u32>(bytes.size()), 0), kResultOk);
  handle.LoadMovieFromSource(r, 100000, 0, 0, 0);
  // Exactly one call: the frame's script ran once over the load and the tick together.
  ASSERT_EQ(host.calls.size(), 1u);
  // The command name is not passed on; only the three arguments after it arrive, in call order.
  EXPECT_EQ(host.calls[0], (std::vector<std::u16string>{u"clicked", u"12", u"20"}));
  EXPECT_EQ(host.handle, &handle);
  CorePlayer* player = handle.Impl()->movie->Player();
  // The text is allocated for the caller, who frees it with MemFree.
  char* out = player->GetVariableText(&player->Level0(), "out");
  EXPECT_STREQ(out, "KEY:7");
  MemFree(out);
}

}  // namespace
}  // namespace Wisp
