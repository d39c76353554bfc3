#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "contrib/vid/sources/common/videoplayer/binkplayer.h"
#include "engine/app/appshell.h"
#include "engine/app/enginecreation.h"
#include "engine/app/shellrequests.h"
#include "engine/app/services/cameratracker.h"
#include "engine/base/com/classrecord.h"
#include "engine/base/task/requestdispatcher.h"
#include "engine/base/services/qexusermanager.h"
#include "engine/base/timer/timer.h"
#include "engine/types/renderparamblender.h"
#include "engine/ui/text/textlist.h"
#include "engine/ui/uiintegration.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"

namespace {

std::vector<std::string> g_FrameSteps;

// The frame's steps as the recorder saw them, without the "step frame: " prefix.
void RecordFrameStep(const char* text) {
  const std::string prefix = "step frame: ";
  if (std::string(text).rfind(prefix, 0) == 0) g_FrameSteps.push_back(text + prefix.size());
}

u32 CountOf(const char* step) {
  return static_cast<u32>(std::count(g_FrameSteps.begin(), g_FrameSteps.end(), step));
}

bool Before(const char* first, const char* second) {
  auto a = std::find(g_FrameSteps.begin(), g_FrameSteps.end(), first);
  auto b = std::find(g_FrameSteps.begin(), g_FrameSteps.end(), second);
  return a != g_FrameSteps.end() && b != g_FrameSteps.end() && a < b;
}

class EngineFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMainLoopState();
    // The first frame of a fresh clock has a frame time of its own, whatever ran just before.
    FrameTimer::Reset();
    g_FrameSteps.clear();
    SetStartupRecorder(&RecordFrameStep);
    WorldManager& manager = WorldManager::Get();
    ASSERT_TRUE(manager.CreatePools());
    if (!manager.renderParams) {
      manager.renderParams = RenderParamBlender::Create();
      m_OwnHolder = true;
    }
    m_Object = new GameObject;
    manager.ActivateObject(m_Object);
  }
  void TearDown() override {
    WorldManager& manager = WorldManager::Get();
    manager.DeactivateObject(m_Object);
    delete m_Object;
    manager.flags &= ~(WorldManager::kFlagPauseApply0 | WorldManager::kFlagPauseApply1);
    manager.pendingPause = manager.pendingResume = 0;
    if (m_OwnHolder) {
      RenderParamBlender::Destroy(manager.renderParams);
      manager.renderParams = nullptr;
    }
    SetStartupRecorder(nullptr);
    SetFrameWaitTime(0.0f);
  }
  void Frame() {
    g_FrameSteps.clear();
    WorldManager::Get().RunFrame();
  }

  GameObject* m_Object = nullptr;
  bool m_OwnHolder = false;
};

TEST_F(EngineFrame, TheStepsRunInOrderAndTheUiAdvancesOncePerFrame) {
  // The last render wait was short: the UI advance is queued while the engine mutex is free.
  SetFrameWaitTime(0.01f);
  TextListModule::Init();
  TextListModule::State(0x77, true)->cooldown = 10.0f;
  Frame();
  // The media step counts the dialog cooldowns down by the frame time, once.
  EXPECT_GT(FrameTimer::GetDeltaTime(), 0.0f);
  EXPECT_FLOAT_EQ(TextListModule::State(0x77, false)->cooldown, 10.0f - FrameTimer::GetDeltaTime());
  TextListModule::Shutdown();
  const std::vector<std::string> expected = {
      "notifier", "new frame", "boot lock", "timer", "publish jobs", "services", "ui queued", "pause tracker",
      "frame start", "hand over", "save task", "broadphase", "media", "after media", "script channels",
      "callbacks 2", "platform", "moved objects", "apply pass", "streaming", "sound areas", "fixed steps",
      "callbacks 6 3", "old transforms", "physics", "callbacks 1 4", "sound", "navigation", "draw", "render wait",
      "video", "finish objects", "pause requests", "wait jobs", "end", "boot unlock"};
  EXPECT_EQ(g_FrameSteps, expected);

  // A long wait moves the advance inline, after the save task.
  SetFrameWaitTime(0.018f);
  Frame();
  EXPECT_EQ(CountOf("ui queued"), 0u);
  EXPECT_EQ(CountOf("ui inline"), 1u);
  EXPECT_TRUE(Before("save task", "ui inline"));
  EXPECT_TRUE(Before("ui inline", "broadphase"));
}

TEST_F(EngineFrame, ThePauseTrackerPausesApplyAndRenderUntilItsEndEdge) {
  WorldManager& manager = WorldManager::Get();
  CameraTracker::Implementation tracker;
  CameraTracker::Implementation::s_ClassRecord.Register(&tracker, "CameraTracker::Interface");
  tracker.BeginPause();
  SetFrameWaitTime(0.01f);
  Frame();
  EXPECT_TRUE(manager.flags & WorldManager::kFlagPauseApply1);
  EXPECT_TRUE(m_Object->statusFlags & WorldManager::kStPausedB);
  EXPECT_TRUE(m_Object->statusFlags & 0x4000);  // render-paused on channel 0
  EXPECT_EQ(manager.renderParams->GetUseDefaults(), true);
  // Paused: no apply pass and no queued UI advance, but physics, sound and drawing run.
  EXPECT_EQ(CountOf("apply pass"), 0u);
  EXPECT_EQ(CountOf("ui queued"), 0u);
  for (const char* step : {"physics", "sound", "draw"}) EXPECT_EQ(CountOf(step), 1u) << step;

  Frame();  // no second begin edge
  EXPECT_EQ(manager.renderParams->GetUseDefaults(), true);

  tracker.EndPause();
  Frame();
  EXPECT_FALSE(manager.flags & WorldManager::kFlagPauseApply1);
  EXPECT_FALSE(m_Object->statusFlags & (WorldManager::kStPausedB | 0x4000));
  EXPECT_EQ(manager.renderParams->GetUseDefaults(), false);
  EXPECT_EQ(CountOf("apply pass"), 1u);
  CameraTracker::Implementation::s_ClassRecord.singleton = nullptr;
  CameraTracker::Implementation::s_ClassRecord.interfaceName = nullptr;
}

// Makes requests when the frame starts and looks at the world manager at later events.
class RequestListener : public UserListener {
 public:
  void OnFrameStart() override {
    if (onStart) onStart();
  }
  void OnAfterSoundUpdate() override { pausedBeforeDraw = Paused(); }
  void OnFrameEnd() override { pausedAtEnd = Paused(); }
  void OnEngineResetBegin() override {
    events.push_back("reset begin");
    accumulatorAtBegin = WorldManager::Get().fixedStepAccumulator;
  }
  void OnEngineResetEnd() override {
    events.push_back("reset end");
    accumulatorAtEnd = WorldManager::Get().fixedStepAccumulator;
  }
  static bool Paused() { return (WorldManager::Get().flags & WorldManager::kFlagPauseApply0) != 0; }

  void (*onStart)() = nullptr;
  bool pausedBeforeDraw = false;
  bool pausedAtEnd = false;
  std::vector<std::string> events;
  f32 accumulatorAtBegin = -1.0f;
  f32 accumulatorAtEnd = -1.0f;
};

TEST_F(EngineFrame, DeferredRequestsTakeEffectAtTheEndOfTheSameFrame) {
  WorldManager& manager = WorldManager::Get();
  QexUserManagerImplementation users;
  QexUserManagerImplementation::s_ClassRecord.Register(&users, "QexUserManagerInterface");
  RequestListener listener;
  users.AddListener(&listener, (1u << 2) | (1u << 3) | (1u << 4) | (1u << 14) | (1u << 22));

  listener.onStart = [] { WorldManager::Get().PauseApply(0, false); };
  Frame();
  EXPECT_FALSE(listener.pausedBeforeDraw);
  EXPECT_TRUE(listener.pausedAtEnd);
  EXPECT_TRUE(Before("draw", "pause requests"));
  EXPECT_EQ(manager.pendingPause, 0);

  // A pending pause and a pending resume of one channel: the resume comes second.
  listener.onStart = [] {
    WorldManager::Get().pendingPause = 1;
    WorldManager::Get().pendingResume = 1;
  };
  Frame();
  EXPECT_FALSE(RequestListener::Paused());
  EXPECT_FALSE(m_Object->statusFlags & WorldManager::kStPausedA);

  // A re-initialisation request runs between the reset broadcasts and is cleared.
  listener.onStart = [] {
    WorldManager::Get().reinitRequested = 1;
    WorldManager::Get().fixedStepAccumulator = 0.5f;
  };
  Frame();
  EXPECT_EQ(listener.events, (std::vector<std::string>{"reset begin", "reset end"}));
  EXPECT_EQ(listener.accumulatorAtBegin, 0.5f);
  EXPECT_EQ(listener.accumulatorAtEnd, 0.0f);
  EXPECT_EQ(manager.reinitRequested, 0u);
  EXPECT_EQ(CountOf("streaming"), 0u);  // no streaming while a re-initialisation waits
  EXPECT_TRUE(Before("pause requests", "reinitialise"));

  users.RemoveListener(&listener);
  QexUserManagerImplementation::s_ClassRecord.singleton = nullptr;
  QexUserManagerImplementation::s_ClassRecord.interfaceName = nullptr;
}

TEST_F(EngineFrame, TheMediaStepReapsTheFinishedMovies) {
  // Without a device the picture cannot be made: its thread ends and it stays playing until
  // it is stopped; the next frame removes it.
  auto* movies = new bink::BinkPlayer;
  com::Interface* published = bink::BinkPlayer::s_ClassRecord.singleton;
  bink::BinkPlayer::s_ClassRecord.singleton = movies;
  const u32 key = 0x00B10003;
  bink::BinkMovie* kept = movies->PlayImage(&key, 0.0f);
  bink::BinkMovie* stopped = movies->PlayImage(&key, 0.0f);
  ASSERT_TRUE(kept && stopped);
  movies->Stop(stopped);
  Frame();
  EXPECT_EQ(1u, CountOf("media"));
  ASSERT_EQ(1u, movies->GetMovieCount());
  EXPECT_EQ(kept, movies->GetMovie(0));
  movies->Stop(kept);
  Frame();
  EXPECT_EQ(0u, movies->GetMovieCount());
  bink::BinkPlayer::s_ClassRecord.singleton = published;
  delete movies;
}

// A channel that always grants capacity, a provider that starts what it is given and
// withdraws all but the data it is told to keep, and requests that count their deletion.
struct GrantingChannel : RequestChannel {
  void* Acquire(u32, f32) override { return this; }
  void Release(void*) override { ++released; }
  void FindVictims(u32, f32, u32, RequestDispatcher*) override {}
  u32 released = 0;
};

struct KeepingProvider : RequestProvider {
  bool Start(const RequestDescriptor& descriptor, const void*) override {
    slots.push_back(descriptor);
    return true;
  }
  void ReleaseData(const void*) override { ++releasedData; }
  bool Withdraw(const void* data) override { return data != kept; }
  std::vector<RequestDescriptor> slots;
  u32 releasedData = 0;
  const void* kept = nullptr;
};

u32 g_RequestsDeleted = 0;

struct ShellRequest : AsyncRequest {
  ShellRequest(GrantingChannel* c, u32 provider, u32 on = 1) : channel(c) {
    providerKey = provider;
    priority = 1.0f;
    enabled = on;
  }
  ~ShellRequest() override { ++g_RequestsDeleted; }
  RequestChannel* GetChannel() override { return channel; }
  u32 GetChannelKey() override { return 1; }
  void GetData(const void** data, u32* size) override {
    *data = &payload;
    *size = sizeof(payload);
  }
  void OnComplete() override { ++completed; }
  void OnCancel() override { ++cancelled; }
  GrantingChannel* channel;
  u32 payload = 0;
  u32 completed = 0;
  u32 cancelled = 0;
};

TEST_F(EngineFrame, TheShellDispatcherRunsWithTheServicesEachFrameAndIsDrainedAtShutdown) {
  Frame();  // no dispatcher yet: nothing to update
  EXPECT_EQ(0u, shellrequests::UpdatedFrames());
  shellrequests::Create();
  GrantingChannel channel;
  KeepingProvider provider;
  shellrequests::SetProvider(7, &provider, &provider);
  g_RequestsDeleted = 0;
  auto* done = new ShellRequest(&channel, 7);
  auto* withdrawn = new ShellRequest(&channel, 7);
  auto* held = new ShellRequest(&channel, 7);
  auto* unresolved = new ShellRequest(&channel, 99);  // no provider: given back, stays queued
  auto* disabled = new ShellRequest(&channel, 7, 0);
  provider.kept = &held->payload;
  for (ShellRequest* request : {done, withdrawn, held, unresolved, disabled}) shellrequests::Add(request);

  Frame();
  EXPECT_EQ(1u, shellrequests::UpdatedFrames());
  EXPECT_EQ(1u, CountOf("services"));
  ASSERT_EQ(3u, provider.slots.size());
  EXPECT_EQ(&provider, provider.slots[0].providerInfo);
  EXPECT_EQ(1u, channel.released);
  EXPECT_EQ(2u, shellrequests::QueuedCount());

  // A completion reported between frames is collected by the next frame, not before.
  const RequestDescriptor first = provider.slots[0];
  first.complete(first.completionSlot);
  EXPECT_EQ(0u, done->completed);
  Frame();
  EXPECT_EQ(2u, shellrequests::UpdatedFrames());
  EXPECT_EQ(1u, done->completed);
  EXPECT_EQ(1u, provider.releasedData);
  EXPECT_EQ(3u, provider.slots.size());  // nothing is issued twice

  const shellrequests::DrainCounts counts = shellrequests::Drain();
  EXPECT_EQ(2u, counts.removed);    // the unresolved and the disabled request
  EXPECT_EQ(2u, counts.cancelled);  // the done one and the withdrawn one
  EXPECT_EQ(1u, counts.kept);       // its provider still holds it
  EXPECT_EQ(4u, g_RequestsDeleted);
  EXPECT_EQ(AsyncRequest::STATE_IN_FLIGHT, held->state);
  EXPECT_EQ(nullptr, shellrequests::Get());
  Frame();  // drained: the frame no longer reaches it
  EXPECT_EQ(0u, shellrequests::UpdatedFrames());
  // A request offered with no dispatcher is not kept.
  shellrequests::Add(new ShellRequest(&channel, 7));
  EXPECT_EQ(5u, g_RequestsDeleted);
}

}  // namespace
