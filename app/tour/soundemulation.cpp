// Stream emulation, for the sound tour at rest: a streamed loop is played through the sound
// service far out of hearing with the engine's emulation option switched on (the sample's
// configuration gives the virtualisation time and the threshold; its project options leave
// emulation off until then). Once it has been inaudible for the virtualisation time its stream
// voice is given up for an emulated sound that keeps its place in the wave without any voice;
// a few frames later, brought back within hearing, it gets a stream voice again, playing on
// from where the emulated sound had come to.
#include "app/tour/report.h"
#include "app/tour/sound.h"
#include "engine/base/loa/interface.h"
#include "engine/base/timer/timer.h"
#include "keel/memory/ref32.h"
#include "slib/core/instancetable.h"
#include "slib/core/settings.h"
#include "slib/core/slibengine.h"
#include "slib/data/sounddata.h"
#include "slib/objects/blanksound.h"
#include "slib/objects/soundinstance.h"
#include "slib/objects/xaudio2voice.h"
#include "slib/services/ai.h"

namespace tour {

namespace {

constexpr u32 kStreamedLoop = 0x00510014;  // the streamed loop with a distance attenuation
// Far beyond the scene mix's largest distance from micro 0, and back beside it.
constexpr mth::Vector3 kOutOfHearing = {0.0f, 5000.0f, 0.0f};
constexpr mth::Vector3 kWithinHearing = {0.0f, 2.0f, 0.0f};
constexpr u32 kEmulatedFrames = 6;       // frames it plays emulated before it is brought back
constexpr f32 kEmulationWaitSeconds = 3.0f;  // the longest wait, on the frame timer

enum class Phase { kIdle, kVoice, kEmulated, kAdvance, kBack, kStop, kDone };

struct StreamEmulation {
  Phase phase = Phase::kIdle;
  u32 data = 0;
  u32 handle = 0;
  u32 calls = 0;
  f32 startTime = 0.0f;
  // The engine's settings as the option was switched on.
  f32 virtualizationTime = 0.0f;
  s32 threshold = 0;
  // Out of hearing: its level once its stream voice played; the frames and seconds of the frame
  // timer from then until its emulation, the emulated sound's position then and after
  // kEmulatedFrames frames, the wave's rate.
  s32 farLevel = 0;
  u32 voiceCall = 0, emulatedCall = 0, backCall = 0, voiceAgainCall = 0;
  f32 voiceTime = 0.0f, emulatedTime = 0.0f;
  s32 emulatedAt = -1, advancedTo = -1;
  u32 rate = 0;
  // Back within hearing: its level, what its child is, and where the new stream voice starts.
  s32 nearLevel = 0;
  bool streamAgain = false;
  s32 resumedAt = -1;
  u32 stoppedState = 0;
};
StreamEmulation g_Emulation;

SLib::SoundInstance* Instance() {
  return dynamic_cast<SLib::SoundInstance*>(SLib::InstanceFromHandle(g_Emulation.handle));
}

f32 Now() { return FrameTimer::GetLastUpdateTime(); }

}  // namespace

void StartStreamEmulation() {
  slib::ai* sound = slib::ai::Get();
  loa::Interface* loading = loa::GetInterface();
  SLib::Engine* engine = SLib::GetEngine();
  if (!sound || !loading || !engine) return;
  SLib::RequestSoundResource(&kStreamedLoop, &g_Emulation.data, 3);
  loading->Flush();
  auto* data = static_cast<SLib::SoundData*>(Keel::FromRef32(g_Emulation.data));
  if (!data || data->kind != 3) return;
  g_Emulation.virtualizationTime = engine->GetVirtualizationTime();
  g_Emulation.threshold = engine->GetEmulationThreshold();
  // Emulation is an option of the configuration, switched on here for the sounds at rest
  // alone: at the start of a run any sound still silent for the short virtualisation time
  // would be emulated.
  SLib::GetSettings().projectOptions |= static_cast<s32>(SLib::SoundInstance::kProjectEmulation);
  engine->SyncProjectOptions();
  sound->PlaySound(&g_Emulation.handle, data, 0, nullptr, nullptr, nullptr);
  sound->InstancePosSet(g_Emulation.handle, &kOutOfHearing);
  g_Emulation.startTime = Now();
  g_Emulation.phase = Phase::kVoice;
}

void StepStreamEmulation() {
  StreamEmulation& e = g_Emulation;
  if (e.phase == Phase::kIdle || e.phase == Phase::kDone) return;
  ++e.calls;
  slib::ai* sound = slib::ai::Get();
  SLib::SoundInstance* instance = Instance();
  if (sound && e.phase == Phase::kStop) {
    e.stoppedState = sound->InstanceState(e.handle);
    e.phase = Phase::kDone;
    return;
  }
  if (!sound || !instance) {
    e.phase = Phase::kDone;
    return;
  }
  SLib::SoundObject* child = instance->child;
  switch (e.phase) {
    case Phase::kVoice:
      if (!dynamic_cast<SLib::StreamVoice*>(child)) break;
      e.farLevel = instance->MaxAudibleLevel();
      e.voiceCall = e.calls;
      e.voiceTime = Now();
      e.phase = Phase::kEmulated;
      break;
    case Phase::kEmulated:
      if (!instance->emulated || !dynamic_cast<SLib::EmulatedSound*>(child)) break;
      e.emulatedCall = e.calls;
      e.emulatedTime = Now();
      e.emulatedAt = child->GetPlayedSamples(false);
      if (const SLib::WaveData* wave = static_cast<SLib::EmulatedSound*>(child)->wave) e.rate = wave->sampleRate;
      e.phase = Phase::kAdvance;
      break;
    case Phase::kAdvance:
      if (e.calls - e.emulatedCall < kEmulatedFrames) break;
      e.advancedTo = child ? child->GetPlayedSamples(false) : -1;
      sound->InstancePosSet(e.handle, &kWithinHearing);
      e.backCall = e.calls;
      e.phase = Phase::kBack;
      break;
    case Phase::kBack:
      if (instance->emulated || !dynamic_cast<SLib::StreamVoice*>(child)) break;
      e.voiceAgainCall = e.calls;
      e.nearLevel = instance->MaxAudibleLevel();
      e.streamAgain = true;
      e.resumedAt = child->GetPlayedSamples(false);
      sound->InstanceStop(e.handle);
      e.phase = Phase::kStop;
      break;
    default:
      break;
  }
  if (e.phase != Phase::kDone && Now() - e.startTime >= kEmulationWaitSeconds) e.phase = Phase::kDone;
}

bool StreamEmulationRunning() {
  return g_Emulation.phase != Phase::kIdle && g_Emulation.phase != Phase::kDone;
}

void ReleaseStreamEmulation() {
  if (SLib::Engine* engine = SLib::GetEngine())
    engine->ReleaseResource(static_cast<SLib::SoundData*>(Keel::FromRef32(g_Emulation.data)));
  g_Emulation.data = 0;
}

void ReportStreamEmulation() {
  const StreamEmulation& e = g_Emulation;
  if (!e.handle) {
    ReportLine("stream emulation: $k%08X not played", kStreamedLoop);
    return;
  }
  if (!e.emulatedCall) {
    ReportLine("stream emulation: $k%08X %s", kStreamedLoop,
               e.voiceCall ? "was never emulated" : "never had a stream voice");
    return;
  }
  const double seconds = e.rate ? 1.0 / e.rate : 0.0;
  ReportLine("stream emulation: $k%08X (streamed, looping) played %.0f away with emulation on (virtualisation time "
             "%.2f s, threshold %d mB): a stream voice at %d mB, emulated %u frame(s) later, %.3f s of the frame "
             "timer; no voice, its place in the wave %.3f s, then %.3f s %u frame(s) later",
             kStreamedLoop, static_cast<double>(kOutOfHearing.y), static_cast<double>(e.virtualizationTime),
             e.threshold, e.farLevel, e.emulatedCall - e.voiceCall, static_cast<double>(e.emulatedTime - e.voiceTime),
             e.emulatedAt * seconds, e.advancedTo * seconds, kEmulatedFrames);
  if (e.streamAgain)
    ReportLine("stream emulation: $k%08X brought back %.0f away: a stream voice again %u frame(s) later at %d mB, "
               "playing on from %.3f s; stopped: state code %u a frame later",
               kStreamedLoop, static_cast<double>(kWithinHearing.y), e.voiceAgainCall - e.backCall, e.nearLevel,
               e.resumedAt * seconds, e.stoppedState);
  else
    ReportLine("stream emulation: $k%08X brought back %.0f away: no stream voice again", kStreamedLoop,
               static_cast<double>(kWithinHearing.y));
}

}  // namespace tour
