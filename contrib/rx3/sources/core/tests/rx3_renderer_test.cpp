/*
 * Checks a whole renderer frame, from queued commands and views to the drawn result. Tests push
 * command records into numbered lists, add views and call RunFrame, which hands both over and
 * draws at once or on the render thread. A recording target logs each executed value with the
 * number of scenes begun so far, which shows the order of the steps. In threaded tests
 * WaitRenderThread must come before results are read. Further tests cover the renderer lock,
 * clocks, overlays, timers and near-camera textures.
 */
#include <gtest/gtest.h>

#include "engine/base/math/color.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_spritebatchregistry.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturesources.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/base/jobs/jobscheduler.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/math/color.h"
#include "engine/base/timer/timer.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_rendererwords.h"
#include "engine/grd/tests/grd_testdevice.h"
#include "platform/d3d9/d3d9control.h"

namespace {

// A render-command record with one 32-bit value.
struct ValueRecord {
  // Has to stay the first member: the queue and the targets see the record through a CommandRecord
  // pointer and cast it back.
  RX3_Renderer::CommandHeader header;
  u32 value;
};

ValueRecord MakeRecord(CommandTarget* target, u32 id, u32 value, u8 kind = RX3_Renderer::kRecordSet) {
  // The header carries the size of the whole record, so the value after the header is stored along
  // with it.
  return {{target, id, kind, 12, sizeof(ValueRecord)}, value};
}

// Logs what it executes as "<name><value>@<scenes begun>" and answers get records with its value.
class Recorder : public CommandTarget {
 public:
  explicit Recorder(std::string name) : m_Name(std::move(name)) {}
  // A get record is answered in place and returns early, so it neither changes the kept value nor
  // shows up in the log or the count.
  u32 Execute(CommandRecord* record) override {
    auto* r = reinterpret_cast<ValueRecord*>(record);
    if (r->header.kind == RX3_Renderer::kRecordGet) {
      r->value = m_Value;
      return 1;
    }
    m_Value = r->value;
    // The log is shared by all recorders and is written from the render thread as well as the
    // test's thread.
    std::lock_guard<std::mutex> guard(s_Lock);
    // With value 40 and no scene begun yet, a recorder named r logs "r40@0"; the same record run
    // inside the first scene would give "r40@1".
    s_Log.push_back(m_Name + std::to_string(r->value) + "@" +
                    std::to_string(pd3d9::control::CallCount("BeginScene")));
    ++executed;
    return 1;
  }
  void Discard(CommandRecord*) override { ++discarded; }

  static std::vector<std::string> TakeLog() {
    std::lock_guard<std::mutex> guard(s_Lock);
    std::vector<std::string> log;
    // Taking the log also empties it, so each check sees just what ran since the one before.
    log.swap(s_Log);
    return log;
  }
  static void Note(const std::string& text) {
    std::lock_guard<std::mutex> guard(s_Lock);
    s_Log.push_back(text);
  }

  std::atomic<u32> executed{0};
  u32 discarded = 0;

 private:
  std::string m_Name;
  u32 m_Value = 0;
  static std::mutex s_Lock;
  static std::vector<std::string> s_Log;
};
std::mutex Recorder::s_Lock;
std::vector<std::string> Recorder::s_Log;

class RX3RendererFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    grdtest::BeginDeviceTest();
    ASSERT_NE(grdtest::CreatePlainDevice(), nullptr);
    RX3_GetRendererSeams() = {};
    // The log is static and would otherwise bring entries from an earlier test into this one.
    Recorder::TakeLog();
  }
  void TearDown() override {
    // Comes first because it joins the render thread, which may still use the jobs and the device
    // that are shut down below.
    RX3_Renderer::Shutdown();
    RX3_GetRendererSeams() = {};
    if (m_Jobs) JobScheduler::Shutdown();
    grdtest::EndDeviceTest();
    // The current list is set outside the renderer and outlives it, so it is put back for the next
    // test.
    RX3_SetCurrentCommandList(RX3_Renderer::kSharedCommandList);
  }
  RX3_Renderer* Start(bool threaded) {
    if (RX3_Renderer::Create(&m_Window, 0, threaded ? 1 : 0) != 1) return nullptr;
    // Drops the calls made during creation; the scene numbers in the recorded texts therefore
    // count from 0 at this point.
    pd3d9::control::ClearCallLog();
    return RX3_Renderer::Get();
  }
  void StartJobs() {
    JobScheduler::SetQuitting(false);
    // Threaded frames and frames marked as engine frames are tested with two workers; m_Jobs tells
    // TearDown to stop them.
    JobScheduler::SetWorkerCount(2);
    ASSERT_TRUE(JobScheduler::Initialize());
    m_Jobs = true;
  }
  static RenderViewRecord View(u32 list, u8 flags = 0) {
    RenderViewRecord v{};
    v.flags = flags;
    v.listIndex = list;
    // One number serves as list and view index, so View(2) is the view that runs command list 2.
    // Flags of 0 make it a main view.
    v.viewIndex = list;
    return v;
  }
  static void Push(RX3_Renderer* r, Recorder* target, u32 list, u32 value) {
    RX3_SetCurrentCommandList(list);
    ValueRecord record = MakeRecord(target, 5, value);
    // The record is a local that ends with this call but is executed in a later frame, so
    // PushCommand has to store its own copy.
    r->PushCommand(reinterpret_cast<CommandRecord*>(&record));
    RX3_SetCurrentCommandList(RX3_Renderer::kSharedCommandList);
  }

  int m_Window = 0;
  bool m_Jobs = false;
};

TEST_F(RX3RendererFrame, CreateNeedsAWindowAndAUsableDevice) {
  EXPECT_EQ(RX3_Renderer::Create(nullptr, 0, 1), 0);
  // Spoils one entry beforehand, so the 248 expected below proves that Create filled the table.
  mth::ColorSteepTable[255] = 0;
  RX3_Renderer* renderer = Start(false);
  ASSERT_NE(renderer, nullptr);
  EXPECT_EQ(renderer->GetWindow(), &m_Window);
  EXPECT_FALSE(renderer->IsThreaded());
  // The packed-colour tables are built with the renderer: 255 -> 254 -> 252 -> 248.
  EXPECT_EQ(mth::ColorSteepTable[255], 248u);
  EXPECT_EQ(mth::ColorIdentityTable[7], 7u);
  EXPECT_EQ(renderer->GetCommandBufferIndex(), 0);
  EXPECT_EQ(renderer->GetCommandBuffer(0, 0)->Capacity(), 16u);
  EXPECT_EQ(renderer->GetCommandBuffer(4, 1)->Capacity(), 128u);
  std::vector<int> released;
  // The hook writes to a local vector, so the Shutdown in this test has to run it; the later one
  // in TearDown would come after the vector is gone.
  EXPECT_TRUE(renderer->AddReleaseHook(+[](void* d) { static_cast<std::vector<int>*>(d)->push_back(1); }, &released));
  RX3_Renderer::Shutdown();
  EXPECT_EQ(released.size(), 1u);
  // The renderer that took the device shut the graphics layer down with it.
  EXPECT_EQ(GRD_GetDevice(), nullptr);
  ASSERT_NE(grdtest::CreatePlainDevice(), nullptr);
  // A device that exists but carries this flag is not usable, and Create must answer 0 just as it
  // does without a window.
  GRD_GetDevice()->SetFlags(GRD_Device::kFlagNoHardware, 0);
  EXPECT_EQ(RX3_Renderer::Create(&m_Window, 0, 1), 0);
}

TEST_F(RX3RendererFrame, LockNestsOnOneThreadAndBlocksAnotherUntilReleased) {
  RX3_Renderer* renderer = Start(true);
  ASSERT_NE(renderer, nullptr);
  renderer->LockRenderer();
  renderer->LockRenderer();
  EXPECT_EQ(RX3_Renderer::GetLockDepth(), 2u);
  EXPECT_TRUE(renderer->CanChangeDirectly());
  std::atomic<bool> entered{false};
  // Set after the other thread's TryLockRenderer has failed, so that this thread cannot release
  // the lock too early and spoil that check.
  thr::Event started;
  started.Create("started", true);
  std::thread other([&] {
    EXPECT_FALSE(renderer->CanChangeDirectly());  // threaded, lock not held: changes are queued
    EXPECT_FALSE(renderer->TryLockRenderer());
    started.Set();
    renderer->LockRenderer();  // blocks until the depth above is back to 0
    entered = true;
    // The depth starts again at 1 for the new holder instead of carrying on from the first
    // thread's count.
    EXPECT_EQ(RX3_Renderer::GetLockDepth(), 1u);
    renderer->UnlockRenderer();
  });
  started.Wait(0xFFFFFFFFu);
  // Takes the depth from 2 to 1, which must not let the other thread in; the second unlock does.
  renderer->UnlockRenderer();
  EXPECT_FALSE(entered.load());
  renderer->UnlockRenderer();
  other.join();
  EXPECT_TRUE(entered.load());
  EXPECT_EQ(RX3_Renderer::GetLockDepth(), 0u);
  renderer->UnlockRenderer();  // without a hold: nothing
  EXPECT_TRUE(renderer->TryLockRenderer());
  renderer->UnlockRenderer();
}

TEST_F(RX3RendererFrame, UnthreadedRunFrameDrawsBeforeItReturns) {
  RX3_Renderer* renderer = Start(false);
  ASSERT_NE(renderer, nullptr);
  auto* target = new Recorder("a");
  Push(renderer, target, 4, 1);
  renderer->AddView(View(0));
  renderer->RunFrame(0, 0);
  // Can be read without waiting, as an unthreaded frame runs on the calling thread.
  EXPECT_EQ(target->executed.load(), 1u);
  EXPECT_EQ(renderer->GetDrawnViewCount(), 1u);
  EXPECT_EQ(renderer->GetFrameCount(), 1u);
  EXPECT_FALSE(renderer->HasRenderThread());
  EXPECT_EQ(renderer->WaitRenderThread(), 0.0f);
  EXPECT_EQ(pd3d9::control::CallCount("Present"), 1u);
  delete target;
}

// The frame handed over keeps the zone written for it; the next frame starts with none.
TEST_F(RX3RendererFrame, RunFrameHandsTheGlobalZoneOverAndEmptiesTheRecord) {
  RX3_Renderer* renderer = Start(false);
  ASSERT_NE(renderer, nullptr);
  // A reference to the shared record that the game side fills; RunFrame passes its content to the
  // renderer's own copy.
  RX3_GlobalZones& written = RX3_GlobalZones::Written();
  written.BeginFrame();
  GlobalZoneRecord* zone = written.Take();
  ASSERT_NE(zone, nullptr);
  zone->kind = GlobalZoneRecord::kSphere;
  zone->strength = 0.25f;
  renderer->RunFrame(0, 0);
  EXPECT_EQ(written.Count(), 0u);
  EXPECT_EQ(renderer->GetGlobalZones().Count(), 1u);
  EXPECT_EQ(renderer->GetGlobalZones().Record().strength, 0.25f);
  // Nothing was written since the last hand-over, so the zone kept for drawing must go too instead
  // of staying on screen.
  renderer->RunFrame(0, 0);
  EXPECT_EQ(renderer->GetGlobalZones().Count(), 0u);
}

// The recorded order of one frame body: the shared list before the scene, the hooks' begin
// functions, then list i just before view i and each main view's hook call.
TEST_F(RX3RendererFrame, FrameBodyRunsItsStepsInOrder) {
  RX3_Renderer* renderer = Start(false);
  ASSERT_NE(renderer, nullptr);
  auto* target = new Recorder("r");
  // A leading plus turns a lambda without captures into the plain function pointer that
  // AddFrameHook takes.
  auto begin = +[](void*, u32 engineFrame) { Recorder::Note("begin" + std::to_string(engineFrame)); };
  auto view = +[](void*, u32 index) { Recorder::Note("view" + std::to_string(index)); };
  ASSERT_TRUE(renderer->AddFrameHook(begin, view, nullptr, 0));
  // Pushed in the order 11, 40, 10, 30 but run as 40, 10, 11: the list number decides the place in
  // the frame, not the time of the push.
  Push(renderer, target, 1, 11);
  Push(renderer, target, 4, 40);
  Push(renderer, target, 0, 10);
  Push(renderer, target, 3, 30);  // no fourth view: stays queued
  renderer->AddView(View(0));
  renderer->AddView(View(1, RenderViewRecord::kExtraView));  // offscreen: no hook call
  renderer->AddView(View(2, 0x40));                          // secondary output: no hook call
  renderer->RunFrame(0, 0);
  // View 1 adds no note of its own, yet its list still runs: being offscreen skips the hook call,
  // not the commands.
  EXPECT_EQ(Recorder::TakeLog(),
            (std::vector<std::string>{"r40@0", "begin0", "r10@1", "view0", "r11@1"}));
  const auto calls = pd3d9::control::CallLogText();
  std::vector<std::string> frame;
  for (const std::string& c : calls)
    if (c.rfind("BeginScene", 0) == 0 || c.rfind("EndScene", 0) == 0 || c.rfind("Present", 0) == 0) frame.push_back(c.substr(0, c.find('(')));
  // Three views share one scene, and Present comes after it has ended.
  EXPECT_EQ(frame, (std::vector<std::string>{"BeginScene", "EndScene", "Present"}));
  // The list no view executed runs with its buffer's next use.
  renderer->AddView(View(0));
  renderer->AddView(View(1));
  renderer->AddView(View(2));
  renderer->AddView(View(3));
  renderer->RunFrame(0, 0);
  // Record 30 waited in list 3 and runs as soon as a view with that list is drawn, just before it
  // and inside the second scene.
  EXPECT_EQ(Recorder::TakeLog(), (std::vector<std::string>{"begin0", "view0", "view1", "view2", "r30@2", "view3"}));
  delete target;
}

TEST_F(RX3RendererFrame, EngineFramesAdvanceTheParticleClockAndWaitForTheirJobsOnce) {
  StartJobs();
  RX3_Renderer* renderer = Start(false);
  ASSERT_NE(renderer, nullptr);
  RX3_ParticleRegistry* registry = RX3_ParticleRegistry::Get();
  ASSERT_NE(registry, nullptr);
  FrameTimer::SetDeltaTime(0.25f);
  for (int frame = 0; frame < 2; ++frame) {
    JobScheduler::FlushThreadJobs();  // the engine frame publishes its jobs first
    // The mark holds for one RunFrame, so it is set again in each round; IsEngineFrame is false
    // afterwards.
    renderer->MarkEngineFrame();
    renderer->RunFrame(0, 0);
    JobScheduler::WaitThreadJobs();
  }
  // Two frames of 0.25 s give 0.5; both clocks take the same step.
  EXPECT_DOUBLE_EQ(registry->GetClock(), 0.5);
  EXPECT_DOUBLE_EQ(renderer->GetGpuSpriteManager()->GetClock(), 0.5);
  EXPECT_EQ(renderer->GetFrameJobWaitCount(), 2u);
  EXPECT_FALSE(renderer->IsEngineFrame());
  // Not an engine frame: no clock, no job wait.
  renderer->RunFrame(0, 0);
  EXPECT_DOUBLE_EQ(registry->GetClock(), 0.5);
  EXPECT_DOUBLE_EQ(renderer->GetGpuSpriteManager()->GetClock(), 0.5);
  EXPECT_EQ(renderer->GetFrameJobWaitCount(), 2u);
  // While quitting the frame does not wait for its jobs.
  RX3_GetRendererSeams().appQuitting = [] { return true; };
  JobScheduler::FlushThreadJobs();
  renderer->MarkEngineFrame();
  renderer->RunFrame(0, 0);
  EXPECT_EQ(renderer->GetFrameJobWaitCount(), 2u);
  // The clock still moves on by 0.25 while quitting; just the wait for the jobs is left out.
  EXPECT_DOUBLE_EQ(registry->GetClock(), 0.75);
  RX3_GetRendererSeams().appQuitting = nullptr;
  // The frame did not wait for the jobs flushed above, so the test does so before it ends.
  JobScheduler::WaitThreadJobs();
  FrameTimer::Reset();
}

// Counts the frame's calls of a dynamic source.
template <class Kind>
struct FrameCountingSource : Kind {
  u32 Update() override { return ++updates; }
  u32 Finish() override { return ++finishes; }
  u32 updates = 0, finishes = 0;
};

TEST_F(RX3RendererFrame, DynamicSourcesUpdateAtTheViewsOncePerFrameWhenAsked) {
  // With three views a frame, the first source updates once and finishes three times, while the
  // second updates at each view. After frame 2 that makes 2, 6 and 6.
  RX3_Renderer* renderer = Start(false);
  ASSERT_NE(renderer, nullptr);
  // The renderer made the prototype sources.
  ASSERT_NE(RX3_TextureSourceFactories[RX3_kSourcePhotoDisplayer], nullptr);
  EXPECT_STREQ(RX3_TextureSourceFactories[RX3_kSourcePerlinNoise]->GetName(), "Perlin Noise");
  EXPECT_EQ(RX3_TextureSourceFactories[0], nullptr);
  // Both stand for shared targets: they run without a device texture of their own.
  FrameCountingSource<RX3_WispSource> movie;
  FrameCountingSource<RX3_ViewPointSource> camera;
  RX3_Texture movieTexture, cameraTexture;
  movieTexture.SetSource(&movie);
  cameraTexture.SetSource(&camera);
  RX3_TextureTable::Register(&movieTexture);
  RX3_TextureTable::Register(&cameraTexture);
  for (u32 frame = 1; frame <= 2; ++frame) {
    renderer->AddView(View(0));
    renderer->AddView(View(1));
    renderer->AddView(View(2, RenderViewRecord::kExtraView));
    renderer->RunFrame(0, 0);
    EXPECT_EQ(movie.updates, frame);
    EXPECT_EQ(camera.updates, 3 * frame);
    EXPECT_EQ(movie.finishes, 3 * frame);
  }
  RX3_TextureTable::Unregister(&movieTexture);
  RX3_TextureTable::Unregister(&cameraTexture);
  movieTexture.SetSource(nullptr);
  cameraTexture.SetSource(nullptr);
}

TEST_F(RX3RendererFrame, NearCameraStepIsSkippedWhileTheFirstVideoPlays) {
  RX3_Renderer* renderer = Start(false);
  ASSERT_NE(renderer, nullptr);
  // Static, because a lambda that becomes a plain function pointer cannot capture a local
  // variable.
  static bool playing[2];
  RX3_GetRendererSeams().isVideoPlaying = [](u32 n) { return n < 2 && playing[n]; };
  playing[0] = false;
  // The second video alone does not hold the step back, so the first frame still counts one
  // update.
  playing[1] = true;
  renderer->RunFrame(0, 0);
  EXPECT_EQ(renderer->GetNearCameraUpdateCount(), 1u);
  playing[0] = true;
  renderer->RunFrame(0, 0);
  // Still 1: the frame with the first video playing added nothing.
  EXPECT_EQ(renderer->GetNearCameraUpdateCount(), 1u);
}

TEST_F(RX3RendererFrame, ThreadedHandOverOnTheRenderThread) {
  StartJobs();
  RX3_Renderer* renderer = Start(true);
  ASSERT_NE(renderer, nullptr);
  EXPECT_EQ(renderer->WaitRenderThread(), 0.0f);  // nothing handed over
  EXPECT_FALSE(renderer->HasRenderThread());

  auto* target = new Recorder("t");
  static std::atomic<bool> onRenderThread{false};
  ASSERT_TRUE(renderer->AddFrameHook(+[](void*, u32) { onRenderThread = RX3_Renderer::IsRenderThread(); }, nullptr,
                                     nullptr, 0));
  // A frame takes ten views; the eleventh call, with i = 10, must answer false and leave the first
  // ten as they are.
  for (u32 i = 0; i < 11; ++i) EXPECT_EQ(renderer->AddView(View(i % 4)), i < 10) << i;
  Push(renderer, target, 4, 1);  // frame N
  renderer->RunFrame(0, 0);
  ASSERT_TRUE(renderer->HasRenderThread());
  EXPECT_STREQ(renderer->GetRenderThreadName(), "RX3_Render");
  // The render thread may be drawing at this moment. The record goes into the buffer being filled,
  // not the one being drawn, so the first log holds t1 alone.
  Push(renderer, target, 4, 2);  // after RunFrame N: frame N + 1
  renderer->WaitRenderThread();
  EXPECT_EQ(renderer->WaitRenderThread(), 0.0f);  // the second wait answers at once
  EXPECT_TRUE(onRenderThread.load());
  EXPECT_EQ(Recorder::TakeLog(), (std::vector<std::string>{"t1@0"}));
  ASSERT_EQ(renderer->GetDrawnViewCount(), 10u);
  for (u32 i = 0; i < 10; ++i) EXPECT_EQ(renderer->GetDrawnView(i)->listIndex, i % 4) << i;
  EXPECT_EQ(renderer->GetRenderThreadFrameCount(), 1u);

  renderer->RunFrame(0, 0);
  renderer->WaitRenderThread();
  // The second frame runs it before its own scene, when one scene has been begun: hence t2@1.
  EXPECT_EQ(Recorder::TakeLog(), (std::vector<std::string>{"t2@1"}));
  EXPECT_EQ(renderer->GetDrawnViewCount(), 0u);

  // A list no view executes runs two frames later on the render thread.
  Push(renderer, target, 2, 3);
  renderer->RunFrame(0, 0);
  renderer->WaitRenderThread();
  EXPECT_EQ(Recorder::TakeLog(), std::vector<std::string>{});
  renderer->RunFrame(0, 0);
  renderer->WaitRenderThread();
  renderer->AddView(View(0));
  renderer->AddView(View(1));
  renderer->AddView(View(2));
  renderer->RunFrame(0, 0);
  renderer->WaitRenderThread();
  // The two frames above, the two without a fitting view and this one make five scenes, and the
  // list runs inside the fifth.
  EXPECT_EQ(Recorder::TakeLog(), (std::vector<std::string>{"t3@5"}));

  // A window that cannot be prepared: nothing handed over, the views are dropped.
  RX3_GetRendererSeams().isWindow = [](void*) { return false; };
  renderer->AddView(View(0));
  const u32 drawn = renderer->GetRenderThreadFrameCount();
  renderer->RunFrame(0, 0);
  EXPECT_EQ(renderer->WaitRenderThread(), 0.0f);
  RX3_GetRendererSeams().isWindow = nullptr;
  // The first check reports a lost device, so that frame is skipped; the next reports one that can
  // be reset, so drawing resumes.
  pd3d9::control::ScriptCooperativeLevels({pd3d9::D3DERR_DEVICELOST, pd3d9::D3DERR_DEVICENOTRESET});
  renderer->RunFrame(0, 0);
  EXPECT_EQ(renderer->WaitRenderThread(), 0.0f);
  renderer->RunFrame(0, 0);  // the device is reset: drawn, without the dropped view
  renderer->WaitRenderThread();
  // Of the three RunFrame calls since the count was taken, just the last one reached the render
  // thread.
  EXPECT_EQ(renderer->GetRenderThreadFrameCount(), drawn + 1);
  EXPECT_EQ(renderer->GetDrawnViewCount(), 0u);
  delete target;

  RX3_Renderer::Shutdown();  // joins the render thread
  EXPECT_EQ(RX3_Renderer::Get(), nullptr);
}

TEST_F(RX3RendererFrame, CommandRecordsFrameCounterPurgeVisitAndGet) {
  // Shared data alone comes without command lists, which Start creates later; a push before that
  // answers null.
  RX3_Renderer* renderer = RX3_Renderer::CreateSharedData();
  auto* target = new Recorder("x");
  // Before the lists exist nothing is queued and a purge does nothing.
  ValueRecord early = MakeRecord(target, 5, 1);
  EXPECT_EQ(renderer->PushCommand(reinterpret_cast<CommandRecord*>(&early)), nullptr);
  renderer->PurgeObjectCommands(target);
  ASSERT_NE(Start(false), nullptr);

  // The counter is global, so its value is kept and put back once the wrap has been tested.
  const u32 saved = RX3_FrameCounter;
  RX3_FrameCounter = 0xFFFFFFFFu;
  renderer->PushFrameCounterCommand();
  renderer->RunFrame(0, 0);
  // From 0xFFFFFFFF the counter goes to 1 and not to 0; the next command makes it 2.
  EXPECT_EQ(RX3_FrameCounter, 1u);
  renderer->PushFrameCounterCommand();
  renderer->RunFrame(0, 0);
  EXPECT_EQ(RX3_FrameCounter, 2u);
  ValueRecord other = MakeRecord(renderer, 2, 0);
  // The answer 0 means that the renderer did not handle a record with this id.
  EXPECT_EQ(renderer->HandleCommand(reinterpret_cast<CommandRecord*>(&other)), 0u);
  RX3_FrameCounter = saved;

  // A purged target's records are skipped; the pending count follows.
  ValueRecord record = MakeRecord(target, 5, 7);
  std::atomic<s32>* pending = renderer->PushCommand(reinterpret_cast<CommandRecord*>(&record));
  ASSERT_EQ(pending, target->PendingCountWord());
  // The push answers with the target's own counter, so a caller can follow how many records are
  // still waiting.
  EXPECT_EQ(pending->load(), 1);
  renderer->PurgeObjectCommands(target);
  EXPECT_EQ(pending->load(), 0);
  renderer->RunFrame(0, 0);
  EXPECT_EQ(target->executed.load(), 0u);

  // The visitor cancels what it answers non-zero for and leaves the count alone.
  struct OddValues : CommandRecordVisitor {
    bool Matches(CommandRecord* r, void*) override { return reinterpret_cast<ValueRecord*>(r)->value % 2 != 0; }
  } odd;
  // Odd values go to list 4 and even ones to list 1, so the visitor has to look through more than
  // one list.
  for (u32 v = 1; v <= 4; ++v) Push(renderer, target, v % 2 ? 4 : 1, v);
  renderer->VisitObjectCommands(&odd, nullptr);
  EXPECT_EQ(target->PendingCount(), 4);
  renderer->AddView(View(1));
  // A second view on the same list finds it already run, so 2 and 4 are logged once each. This is
  // the fourth frame since Start, hence @4.
  renderer->AddView(View(1));
  renderer->RunFrame(0, 0);
  EXPECT_EQ(Recorder::TakeLog(), (std::vector<std::string>{"x2@4", "x4@4"}));

  // A get record built on the stack comes back with the value.
  ValueRecord get = MakeRecord(target, 5, 0, RX3_Renderer::kRecordGet);
  // The caller runs a get record directly instead of queueing it, and reads the answer from its
  // own copy: 4 is the last value set.
  EXPECT_EQ(target->Execute(reinterpret_cast<CommandRecord*>(&get)), 1u);
  EXPECT_EQ(get.value, 4u);
  *target->PendingCountWord() = 0;
  delete target;
}

TEST_F(RX3RendererFrame, ResetFrameDiscardsEveryBufferAndKeepsTheIndex) {
  RX3_Renderer* renderer = Start(true);
  ASSERT_NE(renderer, nullptr);
  auto* target = new Recorder("d");
  for (u32 list = 0; list < 5; ++list) Push(renderer, target, list, list);
  // Changes to the other buffer, so that records wait in both when the reset comes.
  renderer->SwapCommandBuffers();
  for (u32 list = 0; list < 5; ++list) Push(renderer, target, list, list);
  static u32 destroyed;
  // A static is initialised just once in the program, so it is zeroed here for repeated runs of
  // the test.
  destroyed = 0;
  RX3_ParticleRegistry* registry = RX3_ParticleRegistry::Get();
  const u32 group = registry->AddGroup();
  registry->AddMember(group, target, [](void*) { ++destroyed; });
  registry->AddMember(group, target, [](void*) { ++destroyed; });
  const u32 counter = RX3_FrameCounter;
  renderer->ResetFrame();
  // Five lists with two buffers each held one record apiece. They must be discarded, not executed.
  EXPECT_EQ(target->discarded, 10u);
  EXPECT_EQ(renderer->GetCommandBufferIndex(), 1);
  EXPECT_EQ(RX3_FrameCounter, counter + 1);
  for (u32 list = 0; list < 5; ++list)
    for (u32 b = 0; b < 2; ++b) EXPECT_EQ(renderer->GetCommandBuffer(list, b)->Used(), 0u);
  // The reset also ends the particle groups and calls the function given with each member, here
  // twice.
  EXPECT_EQ(destroyed, 2u);
  EXPECT_EQ(registry->GetGroupCount(), 0u);
  *target->PendingCountWord() = 0;  // discarding leaves the counts to the targets
  delete target;
}

// Each frame body takes the frame timer's time and adds it to the shader time that animates
// transform slots, which wraps to stay below 256 s.
TEST_F(RX3RendererFrame, FramesAdvanceTheShaderTimeByTheFrameTime) {
  RX3_Renderer* renderer = Start(false);
  ASSERT_NE(renderer, nullptr);
  // The delta time belongs to the timer and not to the renderer, so it is saved here and put back
  // below.
  const f32 saved = FrameTimer::GetDeltaTime();
  EXPECT_EQ(RX3_Renderer::GetShaderTime(), 0.0f);
  FrameTimer::SetDeltaTime(0.25f);
  renderer->RunFrame(0, 0);
  renderer->RunFrame(0, 0);
  EXPECT_EQ(renderer->GetFrameTime(), 0.25f);
  EXPECT_EQ(RX3_Renderer::GetShaderTime(), 0.5f);
  FrameTimer::SetDeltaTime(255.75f);
  renderer->RunFrame(0, 0);
  // 0.5 + 255.75 is 256.25, and taking 256 away leaves 0.25.
  EXPECT_EQ(RX3_Renderer::GetShaderTime(), 0.25f);
  FrameTimer::SetDeltaTime(saved);
  RX3_Renderer::AdvanceShaderTime(-1.0f);  // a clock gone negative restarts
  EXPECT_EQ(RX3_Renderer::GetShaderTime(), 0.0f);
}

TEST_F(RX3RendererFrame, ActiveAndNearestViewsSkipOffscreenAndSecondaryViews) {
  RX3_Renderer* renderer = Start(false);
  ASSERT_NE(renderer, nullptr);
  // Views 0, 3 and 4 count, at x = 5, -3 and 1. Views 1 and 2 are left out by their flags,
  // whatever their distance.
  const f32 xs[] = {5.0f, 1.0f, 3.0f, -3.0f, 1.0f};
  const u8 flags[] = {0, RenderViewRecord::kExtraView, 0x40, 0, 0};
  for (u32 i = 0; i < 5; ++i) {
    RenderViewRecord v = View(i, flags[i]);
    mth::Matrix44 m;
    m.SetIdentity();
    m.SetRow(3, {xs[i], 0, 0}, 1);
    v.viewport.camera.SetMatrix(m);
    renderer->AddView(v);
  }
  struct Probe {
    u32 count = 0;
    RX3_View* active[4] = {};
    RX3_View* nearest[3] = {};
  };
  // Static so that the hook can fill it without a capture. The queries have to run inside a hook,
  // because the frame's views can be searched just while it is drawn.
  static Probe probe;
  probe = {};
  ASSERT_TRUE(renderer->AddFrameHook(
      +[](void* r, u32) {
        auto* renderer = static_cast<RX3_Renderer*>(r);
        renderer->GetActiveViews(probe.active, &probe.count, 4);
        // The views that count are 3, 5 and 1 away from x = 2, so the one at x = 1 is the answer.
        probe.nearest[0] = renderer->FindNearestView({2.0f, 0, 0});  // x 1 (offscreen) and 3 (secondary) skipped
        probe.nearest[1] = renderer->FindNearestView({1.0f, 0, 0});  // -3 and 5 are 4 away: the first wins
      },
      nullptr, renderer, 0));
  renderer->RunFrame(0, 0);
  ASSERT_EQ(probe.count, 3u);
  EXPECT_EQ(probe.active[0]->GetMatrix().GetRow(3).x, 5.0f);
  EXPECT_EQ(probe.active[1]->GetMatrix().GetRow(3).x, -3.0f);
  EXPECT_EQ(probe.active[2]->GetMatrix().GetRow(3).x, 1.0f);
  EXPECT_EQ(probe.nearest[0]->GetMatrix().GetRow(3).x, 1.0f);
  EXPECT_EQ(probe.nearest[1]->GetMatrix().GetRow(3).x, 1.0f);
  EXPECT_EQ(renderer->FindNearestView({0, 0, 0}), renderer->GetDefaultView());  // no frame being drawn
}

// Four game threads push while the render thread executes and the main thread hands frames
// over: every record runs exactly once.
TEST_F(RX3RendererFrame, RecordsFromFourThreadsRunExactlyOnce) {
  StartJobs();
  RX3_Renderer* renderer = Start(true);
  ASSERT_NE(renderer, nullptr);
  constexpr u32 kPerThread = 2000;
  struct Counter : CommandTarget {
    // One counter for each record number: a lost record would leave 0 and one run twice would show
    // 2. They are atomic because they are raised on the render thread.
    std::atomic<u32> seen[4 * kPerThread] = {};
    u32 Execute(CommandRecord* record) override {
      seen[reinterpret_cast<ValueRecord*>(record)->value].fetch_add(1);
      return 1;
    }
  };
  auto* counter = new Counter;
  std::atomic<u32> finished{0};
  std::vector<std::thread> pushers;
  for (u32 t = 0; t < 4; ++t) {
    pushers.emplace_back([&, t] {
      for (u32 i = 0; i < kPerThread; ++i) {
        // Gives each thread its own block of numbers, such as 2000 to 3999 for the second, so no
        // value is used twice.
        ValueRecord record = MakeRecord(counter, 5, t * kPerThread + i);
        renderer->PushCommand(reinterpret_cast<CommandRecord*>(&record));
      }
      finished.fetch_add(1);
    });
  }
  // Keeps handing frames over while the pushes go on, so that buffers are swapped in the middle of
  // them.
  while (finished.load() < 4) {
    renderer->MarkEngineFrame();
    renderer->RunFrame(0, 0);
    renderer->WaitRenderThread();
  }
  for (std::thread& t : pushers) t.join();
  // Records pushed after the last hand-over still wait in a buffer; these frames run them before
  // the counts are checked.
  for (int i = 0; i < 2; ++i) {
    renderer->RunFrame(0, 0);
    renderer->WaitRenderThread();
  }
  for (u32 i = 0; i < 4 * kPerThread; ++i) ASSERT_EQ(counter->seen[i].load(), 1u) << i;
  EXPECT_EQ(counter->PendingCount(), 0);
  // Joins the render thread before the target that its records point to is deleted.
  RX3_Renderer::Shutdown();
  delete counter;
}

TEST(RX3RendererState, ScreenOverlays) {
  // Overlays and timers are plain state of the renderer, so an object on the stack is enough and
  // no device is started.
  RX3_Renderer renderer;
  RX3_Texture textures[11];
  // Five textures on two layers: entry i has texture i % 5, colour i and layer i / 5, so texture 2
  // is found at entry 2 on layer 0 and at entry 7 on layer 1.
  for (u32 i = 0; i < 10; ++i) EXPECT_TRUE(renderer.SetScreenOverlay(0, 0, 1, 1, &textures[i % 5], i, i / 5));
  EXPECT_EQ(renderer.GetScreenOverlayCount(), 10u);
  EXPECT_FALSE(renderer.SetScreenOverlay(0, 0, 1, 1, &textures[10], 99, 0));  // an 11th is ignored
  EXPECT_EQ(renderer.GetScreenOverlayCount(), 10u);
  // same texture and layer: only the colour changes, even with 10 present
  EXPECT_TRUE(renderer.SetScreenOverlay(5, 5, 6, 6, &textures[2], 0xABCDEF, 1));
  const RX3_Renderer::ScreenOverlay* overlay = renderer.GetScreenOverlay(7);
  EXPECT_EQ(overlay->texture, &textures[2]);
  EXPECT_EQ(overlay->color, 0xABCDEFu);
  // The new corners were ignored along with the match: the left edge stays at 0 and does not
  // become 5.
  EXPECT_EQ(overlay->left, 0.0f);
  // The same texture on the other layer keeps its first colour, as a match needs both.
  EXPECT_EQ(renderer.GetScreenOverlay(2)->color, 2u);

  renderer.RemoveScreenOverlays(&textures[2]);  // both layers go
  // Two of the ten entries went, and the rest close up so that indices 0 to 7 are valid.
  EXPECT_EQ(renderer.GetScreenOverlayCount(), 8u);
  for (u32 i = 0; i < 8; ++i) EXPECT_NE(renderer.GetScreenOverlay(i)->texture, &textures[2]);
  renderer.ClearScreenOverlays();
  EXPECT_EQ(renderer.GetScreenOverlayCount(), 0u);
}

TEST(RX3RendererState, CountDownTimers) {
  RX3_Renderer renderer;
  auto set = [&](u32 table, u32 index, u32 flags, f32 time) {
    renderer.GetTimedEntry(table, index) = {flags, time};
  };
  set(0, 0, RX3_Renderer::kTimedActive, 1.0f);
  set(0, 1, RX3_Renderer::kTimedActive, 0.1f);
  set(1, 0, RX3_Renderer::kTimedActive | RX3_Renderer::kTimedExpired, 0.5f);
  set(1, 1, 0, 0.5f);                               // not active
  set(1, 2, RX3_Renderer::kTimedActive, -1.0f);     // already negative: left alone
  set(1, 3, RX3_Renderer::kTimedExpired, 0.0f);

  // A step of zero or less is ignored completely; it does not even clear an expired bit that is
  // already set.
  renderer.CountDownTimers(0.0f);
  renderer.CountDownTimers(-1.0f);
  EXPECT_EQ(renderer.GetTimedEntry(0, 0).remaining, 1.0f);
  EXPECT_EQ(renderer.GetTimedEntry(1, 3).flags, RX3_Renderer::kTimedExpired);

  renderer.CountDownTimers(0.25f);
  EXPECT_EQ(renderer.GetTimedEntry(0, 0).flags, RX3_Renderer::kTimedActive);
  EXPECT_FLOAT_EQ(renderer.GetTimedEntry(0, 0).remaining, 0.75f);
  // 0.1 - 0.25 falls below zero, so the active bit is replaced by the expired one.
  EXPECT_EQ(renderer.GetTimedEntry(0, 1).flags, RX3_Renderer::kTimedExpired);
  // An entry that is still running loses an old expired bit at the next count and goes on from 0.5
  // to 0.25.
  EXPECT_EQ(renderer.GetTimedEntry(1, 0).flags, RX3_Renderer::kTimedActive);
  EXPECT_FLOAT_EQ(renderer.GetTimedEntry(1, 0).remaining, 0.25f);
  EXPECT_EQ(renderer.GetTimedEntry(1, 1).remaining, 0.5f);
  EXPECT_EQ(renderer.GetTimedEntry(1, 2).remaining, -1.0f);
  EXPECT_EQ(renderer.GetTimedEntry(1, 2).flags, RX3_Renderer::kTimedActive);
  EXPECT_EQ(renderer.GetTimedEntry(1, 3).flags, 0u);

  renderer.CountDownTimers(0.25f);  // the expired bit lasts one count
  EXPECT_EQ(renderer.GetTimedEntry(0, 1).flags, 0u);
  // 0.25 - 0.25 is 0, and an entry expires just below zero.
  EXPECT_EQ(renderer.GetTimedEntry(1, 0).flags, RX3_Renderer::kTimedActive);  // exactly 0: still active
  EXPECT_EQ(renderer.GetTimedEntry(1, 0).remaining, 0.0f);
}

TEST(RX3RendererState, SettingsFlagsAndCommandList) {
  RX3_Renderer renderer;
  // The first argument holds the bits to set and the second the bits to clear; clearing the one
  // flag below leaves 0x1 behind.
  renderer.SetSettingsFlags(RX3_Renderer::kSettingsNoExtraViews | 0x1, 0);
  EXPECT_TRUE(renderer.RefusesExtraViews());
  renderer.SetSettingsFlags(0, RX3_Renderer::kSettingsNoExtraViews);
  EXPECT_EQ(renderer.GetSettingsFlags(), 0x1u);
  renderer.SetClearUncoveredScreen(1, 0xFF000000u);
  EXPECT_EQ(renderer.GetClearUncoveredScreen(), 1u);
  EXPECT_EQ(renderer.GetClearUncoveredValue(), 0xFF000000u);
  RX3_SetCurrentCommandList(4);
  EXPECT_EQ(RX3_GetCurrentCommandList(), 4u);
  RX3_SetCurrentCommandList(5);
  // The lists are numbered 0 to 4, so 5 is ignored and the current list stays as it was.
  EXPECT_EQ(RX3_GetCurrentCommandList(), 4u);
  RX3_SetCurrentCommandList(0);
}

}  // namespace

TEST_F(RX3RendererFrame, NearCameraTexturesFollowTheFirstViewsCamera) {
  RX3_Renderer* renderer = Start(false);
  ASSERT_NE(renderer, nullptr);
  ASSERT_NE(renderer->GetNearCameraTracker(), nullptr);
  RX3_VisibilityManager* manager = renderer->GetVisibilityManager();
  ASSERT_NE(manager, nullptr);
  // The scene has to exist before the object below can be placed in one of its volumes.
  manager->InitVolumes(0, 1);
  manager->RebuildScene(0);
  RX3_Texture texture;
  texture.DeferLevel(0, 256, 256, 100, 200, 9);
  ASSERT_GE(RX3_TextureTable::Register(&texture), 0);
  {
    RX3_SceneObject object;
    object.SetRenderMask(0x1);
    Sphere* sphere = NewPooledVolume<Sphere>(mth::Vector3{0, 0, 0}, 0.5f);
    object.SetBoundingVolume(sphere);
    // The object holds the sphere from here on, so the test gives up its own reference.
    sphere->Release();
    RX3_Texture* slots[1] = {&texture};
    ASSERT_TRUE(object.SetExtraTextures(slots, 1));
    mth::Matrix44 at;
    at.SetIdentity();
    // Puts the object at x = 100; the camera positions below are measured against this.
    at.SetRow(3, {100.0f, 0.0f, 0.0f}, 1.0f);
    object.SetMatrix(at);
    u16 root = 0;
    manager->SetObjectVolumes(&object, &root, 1);
    // Placing an object is just queued; without this step the first frame would not find it in the
    // scene.
    manager->ApplyQueuedRequests();

    // The first view's camera decides; a second view near the object does not count.
    const f32 cameras[][2] = {{0.0f, 98.0f}, {96.0f, 0.0f}, {0.0f, 0.0f}};
    const u32 needs[] = {0, 1, 0};
    for (u32 frame = 0; frame < 3; ++frame) {
      for (u32 v = 0; v < 2; ++v) {
        RenderViewRecord view = View(v);
        // The tracker goes by this matrix, which is separate from the viewport's camera used for
        // finding the nearest view.
        view.mainCameraMatrix.SetIdentity();
        view.mainCameraMatrix.SetRow(3, {cameras[frame][v], 0.0f, 0.0f}, 1.0f);
        renderer->AddView(view);
      }
      renderer->RunFrame(0, 0);
      // In frame 0 the second camera is 2 away, but the first is 100 away, so the need is 0. In
      // frame 1 the first is 4 away and asks for the texture; in frame 2 it has left and the need
      // is withdrawn.
      EXPECT_EQ(texture.GetNeedCount(), needs[frame]) << "frame " << frame;
    }
    // Takes the object out of its volume and applies the request at once, so that the scene does
    // not refer to it after the block ends.
    manager->SetObjectVolumes(&object, nullptr, 0);
    manager->ApplyQueuedRequests();
  }
  RX3_TextureTable::Unregister(&texture);
}
