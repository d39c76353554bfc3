// The sound tour at rest, after the world report, one step a frame: the character's bank played
// once more through the sound-bank service, sought into, turned and stopped through the sound
// service; an effects mix played twice (its buses' effects, its mix file, its exclusive budget)
// and a group offset; three sounds of a category that holds two; a streamed sound that does not
// loop, sought near its end and played to it; the sound linker's move that
// waits for its synchronisation point, interrupted, then the linker stopped through its
// service; then the world's sounds released as an unload releases them, in the middle of a
// pause-level fade, which the release ends; last, a critical error from the device, after which
// the engine restarts.
#include <cstdio>

#include "app/tour/report.h"
#include "app/tour/sample.h"
#include "app/tour/sound.h"
#include "app/tour/world.h"
#include "engine/base/loa/interface.h"
#include "engine/base/timer/timer.h"
#include "engine/types/sound/snlmodifier.h"
#include "engine/types/sound/soundbank.h"
#include "engine/types/sound/soundobjecttypes.h"
#include "keel/memory/ref32.h"
#include "platform/xaudio2/xaudio2control.h"
#include "slib/core/instancetable.h"
#include "slib/core/slibengine.h"
#include "slib/data/effectparams.h"
#include "slib/data/sounddata.h"
#include "slib/data/sounddescriptor.h"
#include "slib/mix/auxbus.h"
#include "slib/mix/mixstate.h"
#include "slib/objects/limits.h"
#include "slib/objects/mixsound.h"
#include "slib/objects/soundinstance.h"
#include "slib/services/ai.h"
#include "slib/services/engineinterface.h"
#include "slib/services/soundbank.h"

namespace tour {

namespace {

enum class EndStep { kPlay, kSeek, kStop, kWaitLinker, kWaitEffects, kWaitStream, kRelease, kCriticalError, kDone };

struct EndState {
  EndStep step = EndStep::kPlay;
  u32 calls = 0;     // the steps so far, one a frame
  u32 playCall = 0;  // the step the bank item and the mixes were played in
  // The bank service's answers: the bank's items, the handle its Play gave.
  u32 bankItems = 0;
  u32 bankHandle = 0;
  u32 playedState = 0;
  f32 soughtTo = 0.0f;
  f32 seekTime = 0.0f;
  mth::Vector3 sight = {};
  u32 stoppedState = 0;
  // The linker's status before its service stopped it, and the frames until its stopped
  // segment was let go (status 0).
  u32 linkerStatus = 0;
  bool linkerStopped = false;
  // The moves asked of it first: back to segment 1, which waits for the end of the hum's wave
  // (its state and the time to the synchronisation point), then to segment 2 again while it
  // waits, which interrupts the move (its state after).
  u32 syncState = 0;
  f32 syncTime = 0.0f;
  u32 interruptedState = 0;
  u32 linkerFrames = 0;
  // The engine around the release: live objects, pause reasons, fade flags and level 0's
  // attenuation before and after; live objects once the next frame's table pass ran.
  u32 live[3] = {};
  u32 reasons[2] = {};
  u32 fading[2] = {};
  s32 attenuation[2] = {};
  // The effects mix, played twice: its reference and the two handles; what they made once the
  // buses took their effects (or the wait ran out): their weights, aux buses 2 and 3 (kind,
  // level) with the reverb's decay time, and the group volume of the bank chime in group 0x10
  // by the mix file; and the offset of group 0x10 set through the sound service.
  u32 mix = 0;
  u32 mixHandles[2] = {};
  u32 effectFrames = 0;  // the frames from their play until the buses had their effects
  u32 waited = 0;        // the frames waited for them after the linker
  f32 weights[2] = {-1.0f, -1.0f};
  u32 exclusive = 0;
  s32 busKinds[2] = {};
  s32 busLevels[2] = {};
  bool busesIdle = false;  // both buses done with their transitions
  f32 decayTime = 0.0f;
  s32 group = -1;
  s32 chimeVolume[2] = {};  // the group's volume for the chime, and for a key without a mix file
  s32 groupOffset = 0;
  // The category sound played three times: the handles, the first's urgent fade-out step and the
  // category's list count after the third, and the three state codes two frames later.
  u32 categorySound = 0;
  u32 categoryHandles[3] = {};
  s32 evictionStep = 0;
  u32 listed = 0;
  u32 categoryStates[3] = {};
  // The critical error raised through the device's callbacks, and the engine after its next
  // update: the callbacks called, the restarts, whether it runs, the aux buses with a voice and
  // the frames mixed before and after.
  u32 callbacks = 0;
  u32 restarts[2] = {};
  u32 started = 0;
  u32 busVoices = 0;
  unsigned long long mixed[2] = {};
};
EndState g_End;

// The streamed sound played once, sought near its end: when it was played, sought and ended
// (in calls of the step), its state codes and the time it had played a frame after the seek.
struct StreamEnd {
  u32 data = 0;  // the descriptor's reference
  u32 handle = 0;
  u32 playCall = 0, seekCall = 0, endCall = 0;
  u32 playingState = 0, endedState = 0;
  f32 playedAfterSeek = -1;
  f32 seekTime = 0, endSeconds = 0;  // the frame timer at the seek, and from there to the end
};
StreamEnd g_Stream;

constexpr u32 kBankItem = 1;
constexpr u32 kBankChime = 0x0051000E;
constexpr u32 kBankItemStreamed = 0x0051000D;  // item 0, which no mix file names
constexpr u32 kEffectsMix = 0x00520021;
constexpr u32 kCategorySound = 0x00510012;
constexpr u32 kCategory = 2;  // two at once per owner, an equal priority steals
constexpr u32 kEffectsWaitFrames = 120;
constexpr u32 kSoundGroup = 0x10;  // the scene mix's root group, the chime's
constexpr s32 kGroupOffset = -300;
constexpr u32 kLinkerWaitFrames = 120;
constexpr f32 kSeekSeconds = 0.25f;
constexpr u32 kStreamedOnce = 0x00510013;
constexpr f32 kStreamSeekSeconds = 1.98f;  // of its two seconds: it ends while the effects mix arrives
constexpr f32 kStreamWaitSeconds = 3.0f;  // the longest wait for its end, on the frame timer
// The sight the played sound is turned to: a quarter turn from +y to +x.
constexpr mth::Vector3 kTurnedSight = {1.0f, 0.0f, 0.0f};
constexpr mth::Vector3 kBanking = {0.0f, 0.0f, 1.0f};

u32 FadeFlags(const SLib::EngineBase& engine) {
  return engine.GetStateWord() & (SLib::EngineBase::kFadeInFlag * 7 | SLib::EngineBase::kFadeOutFlag * 7);
}

// The character's first sound-bank modifier: its bank 0, item 1 (the looping chime, in memory),
// played for the character through the sound-bank service, sought a quarter second in and turned
// towards +x through the sound service.
void PlayThroughBankService() {
  slib::ai* sound = slib::ai::Get();
  GameObject* object = FindWorldObject(WorldManager::Get(), kCharacterObject);
  Modifier* snk = object ? object->GetModifier(SnkModifier::kType, 0) : nullptr;
  if (!sound || !snk) return;
  if (const SLib::SoundBankResource* bank = SoundBankService::GetItem(snk, 0)) g_End.bankItems = bank->itemCount;
  g_End.bankHandle = SoundBankService::Play(object, snk, 0, kBankItem, 0);
  if (g_End.bankHandle) sound->InstanceSightSet(g_End.bankHandle, &kTurnedSight, &kBanking);
}

// The effects mix, played twice through the sound service; group 0x10's offset.
void PlayEffectMixes() {
  slib::ai* sound = slib::ai::Get();
  loa::Interface* loading = loa::GetInterface();
  if (!sound || !loading) return;
  SLib::RequestSoundResource(&kEffectsMix, &g_End.mix, 5);
  loading->Flush();
  if (auto* data = static_cast<SLib::SoundData*>(Keel::FromRef32(g_End.mix)); data && data->kind == 5) {
    data->Resolve();
    for (u32& handle : g_End.mixHandles) sound->PlaySound(&handle, data, 0, nullptr, nullptr, nullptr);
  }
  if (const SLib::MixState* mix = SLib::GetMixState()) g_End.group = mix->FindGroup(kSoundGroup);
  if (g_End.group >= 0) sound->GroupOffsetSetMillibels(static_cast<u32>(g_End.group), kGroupOffset);
}

// What the mixes made of the frames since: their weights, the buses, the chime's group volume.
void NoteEffectMixes() {
  for (u32 i = 0; i < 2; ++i)
    if (auto* mix = dynamic_cast<SLib::MixSound*>(SLib::InstanceFromHandle(g_End.mixHandles[i])))
      g_End.weights[i] = mix->weight;
  const SLib::Engine* engine = SLib::GetEngine();
  const SLib::MixState* mix = SLib::GetMixState();
  if (!engine || !mix) return;
  g_End.exclusive = mix->ExclusiveMixCount();
  g_End.busesIdle = true;
  for (u32 b = 0; b < 2; ++b)
    if (const SLib::AuxBus* bus = engine->GetAuxBus(2 + b)) {
      g_End.busKinds[b] = bus->chainCount ? bus->effectKind : 0;
      g_End.busLevels[b] = bus->volume;
      g_End.busesIdle = g_End.busesIdle && bus->transition == SLib::AuxBus::kIdle;
      if (b == 1 && bus->effectKind == 2) g_End.decayTime = bus->reverbBlock.DecayTime;
    }
  if (g_End.group >= 0) {
    g_End.chimeVolume[0] = mix->GroupVolume(static_cast<u32>(g_End.group), kBankChime);
    g_End.chimeVolume[1] = mix->GroupVolume(static_cast<u32>(g_End.group), kBankItemStreamed);
  }
  if (slib::ai* sound = slib::ai::Get(); sound && g_End.group >= 0)
    g_End.groupOffset = sound->GroupOffsetGetMillibels(static_cast<u32>(g_End.group));
}

// The category sound three times through the sound service, for no owner; the engine starts
// them in its next update, where the third finds category 2 full and steals from the oldest of
// the two before it.
void PlayCategorySounds() {
  slib::ai* sound = slib::ai::Get();
  loa::Interface* loading = loa::GetInterface();
  if (!sound || !loading) return;
  SLib::RequestSoundResource(&kCategorySound, &g_End.categorySound, 3);
  loading->Flush();
  auto* data = static_cast<SLib::SoundData*>(Keel::FromRef32(g_End.categorySound));
  if (!data || data->kind != 3) return;
  for (u32& handle : g_End.categoryHandles) sound->PlaySound(&handle, data, 0, nullptr, nullptr, nullptr);
}

// A frame later the engine has started them, in order: the first's urgent fade-out step and the
// category's list after the third.
void NoteCategoryAdmission() {
  if (auto* first = dynamic_cast<SLib::SoundInstance*>(SLib::InstanceFromHandle(g_End.categoryHandles[0])))
    g_End.evictionStep = first->urgentStep;
  if (const SLib::Engine* engine = SLib::GetEngine())
    if (const SLib::SoundCategories* categories = engine->GetCategories())
      g_End.listed = categories->ListedCount(kCategory, nullptr);
}

// Once the buses have the effects mix's effects, frames after their play: their state codes.
void NoteCategorySounds() {
  slib::ai* sound = slib::ai::Get();
  for (u32 i = 0; sound && i < 3; ++i) g_End.categoryStates[i] = sound->InstanceState(g_End.categoryHandles[i]);
}

void ReleaseEffectMixes() {
  if (SLib::Engine* engine = SLib::GetEngine())
    engine->ReleaseResource(static_cast<SLib::SoundData*>(Keel::FromRef32(g_Stream.data)));
  g_Stream.data = 0;
  if (SLib::Engine* engine = SLib::GetEngine())
    engine->ReleaseResource(static_cast<SLib::SoundData*>(Keel::FromRef32(g_End.categorySound)));
  g_End.categorySound = 0;
  if (SLib::Engine* engine = SLib::GetEngine())
    engine->ReleaseResource(static_cast<SLib::SoundData*>(Keel::FromRef32(g_End.mix)));
  g_End.mix = 0;
}

// The buses have faded the effects mix's effects in: a flanger on bus 2, a reverb on bus 3.
bool EffectsArrived() { return g_End.busKinds[0] == 5 && g_End.busKinds[1] == 2 && g_End.busesIdle; }

// The streamed sound played once through the sound service, for no owner.
void PlayStreamOnce() {
  slib::ai* sound = slib::ai::Get();
  loa::Interface* loading = loa::GetInterface();
  if (!sound || !loading) return;
  SLib::RequestSoundResource(&kStreamedOnce, &g_Stream.data, 3);
  loading->Flush();
  auto* data = static_cast<SLib::SoundData*>(Keel::FromRef32(g_Stream.data));
  if (!data || data->kind != 3) return;
  sound->PlaySound(&g_Stream.handle, data, 0, nullptr, nullptr, nullptr);
  g_Stream.playCall = g_End.calls;
}

// Every call after the play: the seek once its voice plays, then its end.
void StepStreamOnce() {
  slib::ai* sound = slib::ai::Get();
  if (!sound || !g_Stream.handle || g_Stream.endCall) return;
  const u32 state = sound->InstanceState(g_Stream.handle);
  if (!g_Stream.seekCall) {
    if (!sound->InstanceHasVoice(g_Stream.handle)) return;
    g_Stream.playingState = state;
    sound->InstanceSeekTimeSet(g_Stream.handle, kStreamSeekSeconds);
    g_Stream.seekCall = g_End.calls;
    g_Stream.seekTime = FrameTimer::GetLastUpdateTime();
    return;
  }
  if (g_Stream.seekCall + 1 == g_End.calls) g_Stream.playedAfterSeek = sound->InstanceSeekTimeGet(g_Stream.handle, 0);
  if (state == 1) {
    g_Stream.endedState = state;
    g_Stream.endCall = g_End.calls;
    g_Stream.endSeconds = FrameTimer::GetLastUpdateTime() - g_Stream.seekTime;
  }
}

// Still waiting for the stream's end: its voice plays in the device's time, which the frame
// timer follows, so the wait is bounded in that time.
bool StreamPlaying() {
  if (!g_Stream.handle || g_Stream.endCall) return false;
  if (!g_Stream.seekCall) return g_End.calls - g_Stream.playCall < kEffectsWaitFrames;
  return FrameTimer::GetLastUpdateTime() - g_Stream.seekTime < kStreamWaitSeconds;
}

// A frame later, once its voice plays: the seek.
void Seek() {
  slib::ai* sound = slib::ai::Get();
  if (!sound || !g_End.bankHandle) return;
  g_End.playedState = sound->InstanceState(g_End.bankHandle);
  sound->InstanceSeekTimeSet(g_End.bankHandle, kSeekSeconds);
  g_End.soughtTo = kSeekSeconds;
}

SnlModifier* SampleLinker() {
  GameObject* object = FindWorldObject(WorldManager::Get(), kLinkerObject);
  return object ? SnlModifier::AsLinker(object->GetModifierUncached(SnlModifier::kType, 0)) : nullptr;
}

// The linker's status: 1 while its current or next slot holds an instance.
u32 LinkerStatus() {
  SnlModifier* linker = SampleLinker();
  const snd::LinkerService* service = snd::GetLinkerService();
  return linker && service ? service->status(linker) : 0;
}

// The linker's move back to segment 1: it waits for the synchronisation point.
void MoveLinkerBack() {
  SnlModifier* linker = SampleLinker();
  const snd::LinkerService* service = snd::GetLinkerService();
  if (!linker || !service) return;
  service->start(linker, 1);
  g_End.syncState = linker->state;
  g_End.syncTime = linker->time;
}

// A frame later, while the move waits: segment 2 asked for again interrupts it.
void InterruptLinkerMove() {
  SnlModifier* linker = SampleLinker();
  const snd::LinkerService* service = snd::GetLinkerService();
  if (!linker || !service) return;
  service->start(linker, 2);
  g_End.interruptedState = linker->state;
}

// Another frame later: what the service answers for it, then its stop; the linker's stop.
void StopThroughServices() {
  if (slib::ai* sound = slib::ai::Get(); sound && g_End.bankHandle) {
    g_End.seekTime = sound->InstanceSeekTimeGet(g_End.bankHandle, 1);
    sound->InstanceSightGet(g_End.bankHandle, &g_End.sight);
    sound->InstanceStop(g_End.bankHandle);
  }
  SnlModifier* linker = SampleLinker();
  const snd::LinkerService* service = snd::GetLinkerService();
  if (!linker || !service) return;
  g_End.linkerStatus = service->status(linker);
  service->stop(linker);
  g_End.linkerStopped = true;
}

void ReportSoundEnd() {
  ReportSection("sound at the end");
  if (g_End.bankHandle) {
    ReportLine(
        "sound-bank service: bank 0 of $k%08X holds %u item(s), item %u played as handle 0x%08X: state code %u "
        "a frame later, %.3f s played a frame after a seek to %.3f s, sight (%.2f, %.2f, %.2f); stopped: state code %u",
        kCharacterObject, g_End.bankItems, kBankItem, g_End.bankHandle, g_End.playedState,
        static_cast<double>(g_End.seekTime), static_cast<double>(g_End.soughtTo), static_cast<double>(g_End.sight.x),
        static_cast<double>(g_End.sight.y), static_cast<double>(g_End.sight.z), g_End.stoppedState);
  } else {
    ReportLine("sound-bank service: nothing played for $k%08X", kCharacterObject);
  }
  static const char* const kKinds[] = {"no effect", "echo",    "reverb",     "equaliser", "distortion",
                                       "flanger",   "flanger", "compressor", "capture"};
  auto kind = [](s32 k) { return k >= 0 && k <= 8 ? kKinds[k] : "unknown effect"; };
  ReportLine(
      "effects mix $k%08X after %u frame(s)%s: aux bus 2 %s at %d mB, aux bus 3 %s at %d mB (from the I3DL2 "
      "form: decay %.2f s); its mix file puts $k%08X at %d mB in group 0x%X (item 0 at %d mB)",
      kEffectsMix, g_End.effectFrames, EffectsArrived() ? "" : " (still waiting)", kind(g_End.busKinds[0]),
      g_End.busLevels[0], kind(g_End.busKinds[1]), g_End.busLevels[1], static_cast<double>(g_End.decayTime), kBankChime,
      g_End.chimeVolume[0], kSoundGroup, g_End.chimeVolume[1]);
  ReportLine("exclusive ducking: %u exclusive mix(es) listed; $k%08X played twice, at weights %.2f and %.2f",
             g_End.exclusive, kEffectsMix, static_cast<double>(g_End.weights[0]),
             static_cast<double>(g_End.weights[1]));
  ReportLine(
      "category limit: 3 sound(s) of $k%08X played in category %u, %u listed once started; the first "
      "evicted by an urgent fade-out of %d mB a frame; state codes %u, %u, %u after %u frame(s)",
      kCategorySound, kCategory, g_End.listed, g_End.evictionStep, g_End.categoryStates[0], g_End.categoryStates[1],
      g_End.categoryStates[2], g_End.effectFrames);
  if (g_Stream.endCall)
    ReportLine("stream's end: $k%08X (its two seconds streamed, not looping) state code %u with a voice, sought to "
               "%.3f s: %.3f s played a frame later; ended %u frame(s) after the seek, %.3f s of the frame timer, "
               "state code %u",
               kStreamedOnce, g_Stream.playingState, static_cast<double>(kStreamSeekSeconds),
               static_cast<double>(g_Stream.playedAfterSeek), g_Stream.endCall - g_Stream.seekCall,
               static_cast<double>(g_Stream.endSeconds), g_Stream.endedState);
  else
    ReportLine("stream's end: $k%08X %s", kStreamedOnce,
               !g_Stream.handle ? "not played" : !g_Stream.seekCall ? "never had a voice" : "did not end");
  ReportLine("group offset of group 0x%X (index %d) set through the sound service: %d mB", kSoundGroup, g_End.group,
             g_End.groupOffset);
  ReportTargetProbes();
  ReportStreamEmulation();
  static const char* const kLinkerStates[] = {"idle", "playing", "waiting", "running", "stopped", "returning"};
  auto linkerState = [](u32 state) { return state < 6 ? kLinkerStates[state] : "unknown"; };
  ReportLine(
      "sound linker of $k%08X: the move back to segment 1 %s, %.3f s to its synchronisation point (the end of the "
      "wave); segment 2 asked for again: %s",
      kLinkerObject, linkerState(g_End.syncState), static_cast<double>(g_End.syncTime),
      linkerState(g_End.interruptedState));
  if (g_End.linkerStopped)
    ReportLine("sound linker of $k%08X stopped through its service: status %u before, 0 after %u frame(s)%s",
               kLinkerObject, g_End.linkerStatus, g_End.linkerFrames, LinkerStatus() ? " (not yet: still 1)" : "");
  ReportLine(
      "the world's sounds released: %u live sound object(s) before, %u after the release and %u once the engine "
      "restarted; "
      "pause reasons 0x%X -> 0x%X, fade flags 0x%08X -> 0x%08X, pause level 0 at %d -> %d mB",
      g_End.live[0], g_End.live[1], g_End.live[2], g_End.reasons[0], g_End.reasons[1], g_End.fading[0], g_End.fading[1],
      g_End.attenuation[0], g_End.attenuation[1]);
  ReportLine(
      "critical error 0x%08X raised through %u device callback(s): restarts %u -> %u in the next update, "
      "the engine %s, %u of %u aux buses with a submix voice again, %llu frame(s) mixed -> %llu",
      static_cast<u32>(pxaudio2::XAUDIO2_E_DEVICE_INVALIDATED), g_End.callbacks, g_End.restarts[0], g_End.restarts[1],
      g_End.started ? "started" : "stopped", g_End.busVoices, SLib::EngineBase::kAuxBusCount, g_End.mixed[0],
      g_End.mixed[1]);
}

}  // namespace

bool StepSoundEnd(bool lastFrame) {
  SLib::Engine* engine = SLib::GetEngine();
  if (!engine || !engine->IsStarted()) {
    ReportSection("sound at the end");
    ReportLine("no sound device");
    return true;
  }
  ++g_End.calls;
  if (g_End.step != EndStep::kPlay) {
    StepStreamOnce();
    StepStreamEmulation();
  }
  switch (g_End.step) {
    case EndStep::kPlay:
      g_End.playCall = g_End.calls;
      PlayStreamOnce();
      PlayThroughBankService();
      PlayEffectMixes();
      PlayCategorySounds();
      MoveLinkerBack();
      MoveSoundRoomIntoDoorway();
      StartStreamEmulation();
      g_End.step = EndStep::kSeek;
      break;
    case EndStep::kSeek:
      NoteCategoryAdmission();
      Seek();
      InterruptLinkerMove();
      g_End.step = EndStep::kStop;
      break;
    case EndStep::kStop:
      NoteTargetProbes();
      StopThroughServices();
      g_End.step = EndStep::kWaitLinker;
      break;
    case EndStep::kWaitLinker:
      if (g_End.linkerFrames == 0)
        if (slib::ai* sound = slib::ai::Get(); sound && g_End.bankHandle)
          g_End.stoppedState = sound->InstanceState(g_End.bankHandle);
      // The world's sounds go once the stopped linker has let its segment go: it holds its
      // instances by pointer and would look at them once more.
      if (LinkerStatus() && g_End.linkerFrames < kLinkerWaitFrames && !lastFrame) {
        ++g_End.linkerFrames;
        break;
      }
      g_End.step = EndStep::kWaitEffects;
      [[fallthrough]];
    case EndStep::kWaitEffects:
      // The buses fade the old effects out and the mix's in over frames.
      NoteEffectMixes();
      g_End.effectFrames = g_End.calls - g_End.playCall;
      if (!EffectsArrived() && g_End.waited < kEffectsWaitFrames && !lastFrame) {
        ++g_End.waited;
        break;
      }
      NoteCategorySounds();
      g_End.step = EndStep::kWaitStream;
      [[fallthrough]];
    case EndStep::kWaitStream:
      if ((StreamPlaying() || StreamEmulationRunning()) && !lastFrame) break;
      // Pause level 0 starts to fade out; a frame into the fade the world's sounds go.
      if (slib::EngineInterface* notify = slib::EngineInterface::Get())
        notify->Notify(slib::EngineInterface::kFadeOutLevel0, nullptr, 0);
      g_End.step = EndStep::kRelease;
      break;
    case EndStep::kRelease:
      g_End.live[0] = engine->GetLiveObjectCount();
      g_End.reasons[0] = engine->GetPauseReasons();
      g_End.fading[0] = FadeFlags(*engine);
      g_End.attenuation[0] = engine->GetPauseAttenuation(0);
      engine->ReleaseWorldSounds();
      g_End.live[1] = engine->GetLiveObjectCount();
      g_End.reasons[1] = engine->GetPauseReasons();
      g_End.fading[1] = FadeFlags(*engine);
      g_End.attenuation[1] = engine->GetPauseAttenuation(0);
      g_End.step = EndStep::kCriticalError;
      break;
    case EndStep::kCriticalError:
      // The device reports it lost itself: the engine restarts in its next update.
      g_End.restarts[0] = engine->GetRestartCount();
      g_End.mixed[0] = pxaudio2::control::MixedFrames();
      g_End.callbacks = pxaudio2::control::RaiseCriticalError(pxaudio2::XAUDIO2_E_DEVICE_INVALIDATED);
      g_End.step = EndStep::kDone;
      break;
    case EndStep::kDone:
      g_End.live[2] = engine->GetLiveObjectCount();
      g_End.restarts[1] = engine->GetRestartCount();
      g_End.started = engine->IsStarted();
      for (u32 k = 0; k < SLib::EngineBase::kAuxBusCount; ++k)
        if (const SLib::AuxBus* bus = engine->GetAuxBus(k); bus && bus->voice) ++g_End.busVoices;
      g_End.mixed[1] = pxaudio2::control::MixedFrames();
      ReleaseEffectMixes();
      ReleaseStreamEmulation();
      ReportSoundEnd();
      return true;
  }
  if (lastFrame) {
    ReportSoundEnd();
    return true;
  }
  return false;
}

}  // namespace tour
