// The engine frame, one per pass of the main loop, on the main thread: service polling (the
// shell's request dispatcher with them),
// the pause tracker, the UI player, the apply pass, streaming, fixed steps, physics,
// sound, the hand-over to the renderer, delayed deletions and the deferred pause, resume
// and re-initialisation requests, in a fixed order. Each step is recorded by name for the
// start-up recorder. The engine mutex is given to the loading thread around the queued UI
// advance and, while a load runs, around the wait for the render thread.
#include "engine/app/engineframe.h"

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/rx3_visibility.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/vid/sources/common/videoplayer/binkplayer.h"
#include "contrib/vid/sources/common/videoplayer/videomodule.h"
#include "engine/app/appshell.h"
#include "engine/app/enginecreation.h"
#include "engine/app/services/award.h"
#include "engine/app/services/bootenvironment.h"
#include "engine/app/services/cameratracker.h"
#include "engine/app/services/engineservices.h"
#include "engine/app/services/navigation/navigationeditor.h"
#include "engine/app/services/playerservice.h"
#include "engine/app/services/presence.h"
#include "engine/app/services/savegame.h"
#include "engine/app/services/steamplatform.h"
#include "engine/app/shellrequests.h"
#include "engine/base/jobs/jobscheduler.h"
#include "engine/base/services/notifier.h"
#include "engine/base/services/qexusermanager.h"
#include "engine/base/services/usermanager.h"
#include "engine/base/timer/timer.h"
#include "engine/grd/grd_debugtext.h"
#include "engine/io/input.h"
#include "engine/online/corvservices.h"
#include "engine/script/album/photo.h"
#include "engine/script/comchannels.h"
#include "engine/types/physicsinterface.h"
#include "engine/types/renderparamblender.h"
#include "engine/types/sound/soundobjecttypes.h"
#include "engine/types/trellis/trellismodule.h"
#include "engine/ui/text/textlist.h"
#include "engine/ui/uiintegration.h"
#include "engine/ui/wispmoduledata.h"
#include "engine/world/gameobject.h"
#include "engine/world/snpbroadphaseset.h"
#include "engine/world/worldmanager.h"
#include "slib/core/slibengine.h"

namespace {

bool g_SkipHandOver = false;
FrameHook g_FrameHook = nullptr;

void Mark(const char* step) { RecordStartupStep(step); }

template <class T>
T* Published(com::ClassRecord& record) {
  return static_cast<T*>(record.singleton);
}

QexUserManagerImplementation* FrameNotifier() {
  return static_cast<QexUserManagerImplementation*>(QexUserManager::Get());
}

// The UI advance entry, twice per frame: the first call queues the players' advance on the job
// worker when the last render wait was short, the second advances them here otherwise.
// The steps are recorded where they advance the players.
void AdvanceUiQueued() {
  ui::UiIntegration::TrackMovie();
  if (g_FrameHook) g_FrameHook();
  WispModuleData::AdvanceFrame(FrameTimer::GetDeltaTime(), true);
  if (GetFrameWaitTime() < WispModuleData::kQueuedWaitLimit) Mark("frame: ui queued");
}

void AdvanceUiInline() {
  ui::UiIntegration::TrackMovie();
  WispModuleData::AdvanceFrame(FrameTimer::GetDeltaTime(), false);
  if (GetFrameWaitTime() >= WispModuleData::kQueuedWaitLimit) Mark("frame: ui inline");
}

void PollServices() {
  if (auto* users = Published<user::Manager>(user::Manager::s_ClassRecord)) users->Update();
  if (auto* awards = Published<award::Manager>(award::Manager::s_ClassRecord)) awards->Update();
  using Client = qexutils::CorvServicesImplementation;
  if (auto* client = Published<Client>(Client::s_ClassRecord)) client->Pump();
  if (auto* presence = Published<presence::Manager>(presence::Manager::s_ClassRecord)) presence->Update();
  shellrequests::Update();
  Mark("frame: services");
}

CameraTracker::Implementation* PauseTracker() {
  return Published<CameraTracker::Implementation>(CameraTracker::Implementation::s_ClassRecord);
}

bool TrackerPaused() {
  CameraTracker::Implementation* tracker = PauseTracker();
  return tracker && tracker->IsPaused();
}

void RunPauseTracker(WorldManager& manager) {
  CameraTracker::Implementation* tracker = PauseTracker();
  if (!TrackerPaused()) {
    manager.UnlockEngine();
    AdvanceUiQueued();
    manager.LockEngine();
  } else {
    tracker->PausedTick(nullptr);
  }
  Mark("frame: pause tracker");
  if (!tracker) return;
  if (tracker->TakePauseBeginEdge()) {
    manager.PauseApply(1, true);
    manager.SetObjectsHidden(0, 0);
    if (manager.renderParams) manager.renderParams->SetUseDefaults(true);
  }
  if (tracker->TakePauseEndEdge()) {
    manager.UnPauseApply(1, true);
    manager.ClearObjectsHidden(0, 0);
    if (manager.renderParams) manager.renderParams->SetUseDefaults(false);
  }
}

void UpdateMedia() {
  // Finished full-screen movies and pictures go.
  if (auto* movies = Published<bink::BinkPlayer>(bink::BinkPlayer::s_ClassRecord)) movies->Reap();
  // The dialog cooldowns; the renderer's timed entries are counted by the draw stage.
  TextListModule::Update(FrameTimer::GetDeltaTime());
  if (SLib::Engine* sound = SLib::GetEngine()) sound->BeginFrame(1);
  Mark("frame: media");
}

void RunPlatformFrame() {
  if (platform::SteamPlatform* steam = platform::GetSteamPlatform()) steam->RunFrame();
  if (auto* players = Published<platform::PlayerImplementation>(platform::PlayerImplementation::s_ClassRecord))
    players->Update();
  if (TrellisModule* graphs = TrellisModule::Get()) graphs->RunFrame(FrameTimer::GetDeltaTime());
  io::Update();
  Mark("frame: platform");
}

void StepPhysics() {
  if (physics::g_Interface) physics::g_Interface->Step(true);
  Mark("frame: physics");
}

void UpdateSound(QexUserManagerImplementation* users) {
  if (users) users->NotifyAfterPhysics();
  if (users) users->NotifyBeforeSoundUpdate();
  if (SLib::EngineModule* sound = SLib::GetEngine()) sound->Update(1);
  if (users) users->NotifyAfterSoundUpdate();
  Mark("frame: sound");
}

// Under the renderer lock, so that the render thread never sees these objects change.
void FinishObjects(WorldManager& manager) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (renderer) renderer->LockRenderer();
  manager.ProcessDelayedDeletions();
  for (u32 i = 0; i < manager.renderStateObjects.Count(); ++i)
    if (auto* object = static_cast<GameObject*>(manager.renderStateObjects[i])) object->UpdateRenderState();
  manager.renderStateObjects.Free();
  RX3_VisibilityManager::Current()->ApplyQueuedRequests();
  manager.RunStep();
  if (renderer) renderer->UnlockRenderer();
  Mark("frame: finish objects");
}

void RunRequests(WorldManager& manager, QexUserManagerImplementation* users) {
  if (manager.pendingPause) {
    const u32 channel = static_cast<u32>(manager.pendingPause - 1);
    manager.pendingPause = 0;
    manager.Pause(channel);
  }
  if (manager.pendingResume) {
    const u32 channel = static_cast<u32>(manager.pendingResume - 1);
    manager.pendingResume = 0;
    manager.Resume(channel);
  }
  Mark("frame: pause requests");
  if (manager.reinitRequested) {
    if (users) users->NotifyEngineResetBegin();
    manager.Reinitialise(0);
    if (users) users->NotifyEngineResetEnd();
    manager.reinitRequested = 0;
    Mark("frame: reinitialise");
  }
}

}  // namespace

void SkipNextHandOver() { g_SkipHandOver = true; }
void AdvanceUiPlayer(float seconds) { WispModuleData::AdvanceFrame(seconds, false); }
bool IsHandOverSkipped() { return g_SkipHandOver; }

void SetFrameHook(FrameHook hook) { g_FrameHook = hook; }

void WorldManager::RunFrame() {
  if (auto* notifier = static_cast<NOT::Notifier*>(NOT::Notifier::s_ClassRecord.singleton)) notifier->Deliver();
  Mark("frame: notifier");
  if (AppIsQuitting()) return;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (renderer) renderer->MarkEngineFrame();
  Mark("frame: new frame");
  bootEnvironment::Implementation* boot = bootEnvironment::Get();
  if (boot && !boot->IsBootSequenceFinished()) boot->LockBoot();
  Mark("frame: boot lock");
  const bool threaded = renderer && renderer->IsThreaded();
  FrameTimer::Update();
  Mark("frame: timer");
  inFrame = 1;
  JobScheduler::FlushThreadJobs();
  Mark("frame: publish jobs");
  PollServices();
  RunPauseTracker(*this);
  QexUserManagerImplementation* users = FrameNotifier();
  if (users) users->NotifyFrameStart();
  Mark("frame: frame start");
  if (threaded) {
    if (!g_SkipHandOver) DrawFrame(0, 1);
    g_SkipHandOver = false;
  }
  Mark("frame: hand over");
  if (savegame::SaveInterface* saves = savegame::GetInterface()) saves->Update();
  Mark("frame: save task");
  AdvanceUiInline();
  if (SnpBroadphaseSet* broadphases = SnpBroadphaseSet::Get()) broadphases->Update();
  Mark("frame: broadphase");
  UpdateMedia();
  if (users) users->NotifyAfterMediaUpdate();
  Mark("frame: after media");
  ComChannels::Run();
  // The photo album takes a finished capture; a viewpoint capture asks for its picture.
  PhotoScript::Frame();
  Mark("frame: script channels");
  BroadcastCallback(2, nullptr);
  Mark("frame: callbacks 2");
  RunPlatformFrame();
  ProcessMovedObjects();
  Mark("frame: moved objects");
  if (!TrackerPaused()) {
    ApplyPass();
    Mark("frame: apply pass");
  }
  if (GetLoadState() == 0 && !cancelRequested && !reinitRequested) {
    StreamStep();
    Mark("frame: streaming");
  }
  SoundAreas::Update();
  Mark("frame: sound areas");
  RunFixedSteps(fixedStepModifiers);
  Mark("frame: fixed steps");
  BroadcastCallback(6, nullptr);
  BroadcastCallback(3, nullptr);
  Mark("frame: callbacks 6 3");
  RefreshOldTransforms();
  Mark("frame: old transforms");
  StepPhysics();
  BroadcastCallback(1, nullptr);
  BroadcastCallback(4, nullptr);
  Mark("frame: callbacks 1 4");
  UpdateSound(users);
  if (auto* editor = Published<navigation::EditorImplementation>(navigation::EditorImplementation::s_ClassRecord))
    editor->QueueFrameJob();
  Mark("frame: navigation");
  if (!AppIsQuitting()) {
    if (threaded)
      UpdatePass();
    else
      DrawFrame(0, 1);
    Mark("frame: draw");
  }
  // While a load runs the loading thread has the engine mutex during the render wait.
  const bool loading = GetLoadState() != 0;
  if (loading) UnlockEngine();
  SetFrameWaitTime(renderer ? renderer->WaitRenderThread() : 0.0f);
  if (loading && !TryLockEngine()) LockEngine();
  Mark("frame: render wait");
  if (vip::Manager* videos = vip::Manager::Get()) videos->Tick();
  if (GRD_DebugText* overlay = GRD_GetDebugText()) overlay->Clear();
  Mark("frame: video");
  FinishObjects(*this);
  RunRequests(*this, users);
  JobScheduler::WaitThreadJobs();
  Mark("frame: wait jobs");
  if (users) users->NotifyFrameEnd();
  inFrame = 0;
  activators.Free();
  Mark("frame: end");
  if (boot) {
    if (boot->IsBootSequenceFinished()) boot->DeleteBootSequence();
    else boot->UnlockBoot();
  }
  Mark("frame: boot unlock");
}
