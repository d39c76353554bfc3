// The sound tour at rest, after the world report: the character's bank played once more through
// the sound-bank service, sought into, turned and stopped through the sound service; the sound
// linker stopped through its service; then the world's sounds released as an unload releases
// them, in the middle of a pause-level fade, which the release ends.
#include <cstdio>

#include "app/tour/report.h"
#include "app/tour/sample.h"
#include "app/tour/sound.h"
#include "app/tour/world.h"
#include "engine/types/sound/snlmodifier.h"
#include "engine/types/sound/soundbank.h"
#include "engine/types/sound/soundobjecttypes.h"
#include "slib/core/slibengine.h"
#include "slib/services/ai.h"
#include "slib/services/engineinterface.h"
#include "slib/services/soundbank.h"

namespace tour {

namespace {

enum class EndStep { kPlay, kSeek, kStop, kWaitLinker, kRelease, kDone };

struct EndState {
  EndStep step = EndStep::kPlay;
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
  u32 linkerFrames = 0;
  // The engine around the release: live objects, pause reasons, fade flags and level 0's
  // attenuation before and after; live objects once the next frame's table pass ran.
  u32 live[3] = {};
  u32 reasons[2] = {};
  u32 fading[2] = {};
  s32 attenuation[2] = {};
};
EndState g_End;

constexpr u32 kBankItem = 1;
constexpr u32 kLinkerWaitFrames = 120;
constexpr f32 kSeekSeconds = 0.25f;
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
    ReportLine("sound-bank service: bank 0 of $k%08X holds %u item(s), item %u played as handle 0x%08X: state code %u "
               "a frame later, %.3f s played a frame after a seek to %.3f s, sight (%.2f, %.2f, %.2f); stopped: state code %u",
               kCharacterObject, g_End.bankItems, kBankItem, g_End.bankHandle, g_End.playedState,
               static_cast<double>(g_End.seekTime), static_cast<double>(g_End.soughtTo),
               static_cast<double>(g_End.sight.x), static_cast<double>(g_End.sight.y),
               static_cast<double>(g_End.sight.z), g_End.stoppedState);
  } else {
    ReportLine("sound-bank service: nothing played for $k%08X", kCharacterObject);
  }
  if (g_End.linkerStopped)
    ReportLine("sound linker of $k%08X stopped through its service: status %u before, 0 after %u frame(s)%s",
               kLinkerObject, g_End.linkerStatus, g_End.linkerFrames,
               LinkerStatus() ? " (not yet: still 1)" : "");
  ReportLine("the world's sounds released: %u live sound object(s) before, %u after the release and %u a frame later; "
             "pause reasons 0x%X -> 0x%X, fade flags 0x%08X -> 0x%08X, pause level 0 at %d -> %d mB",
             g_End.live[0], g_End.live[1], g_End.live[2], g_End.reasons[0], g_End.reasons[1], g_End.fading[0],
             g_End.fading[1], g_End.attenuation[0], g_End.attenuation[1]);
}

}  // namespace

bool StepSoundEnd(bool lastFrame) {
  SLib::Engine* engine = SLib::GetEngine();
  if (!engine || !engine->IsStarted()) {
    ReportSection("sound at the end");
    ReportLine("no sound device");
    return true;
  }
  switch (g_End.step) {
    case EndStep::kPlay:
      PlayThroughBankService();
      g_End.step = EndStep::kSeek;
      break;
    case EndStep::kSeek:
      Seek();
      g_End.step = EndStep::kStop;
      break;
    case EndStep::kStop:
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
      g_End.step = EndStep::kDone;
      break;
    case EndStep::kDone:
      g_End.live[2] = engine->GetLiveObjectCount();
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
