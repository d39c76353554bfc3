// The sound tour: the sample waves, the switch list and its container, the cluster, the sample
// descriptor, bank and play modes, propagation, the placed sounds and the paused music, and the
// sound areas; the mixes and the sound-bank players are in soundmix.cpp.
#include "app/tour/sound.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "app/tour/report.h"
#include "app/tour/sample.h"
#include "app/tour/soundmix.h"
#include "app/tour/tour.h"
#include "app/tour/world.h"
#include "engine/types/sound/snfglobalrecord.h"
#include "engine/types/sound/snfmodifier.h"
#include "engine/types/sound/snfocclusion.h"
#include "engine/types/sound/soundprefetch.h"
#include "engine/ui/text/textlist.h"
#include "platform/xaudio2/xaudio2control.h"
#include "slib/core/outputdevices.h"
#include "slib/core/settings.h"
#include "slib/data/containerdata.h"
#include "slib/data/groupauxsend.h"
#include "slib/data/insertrecords.h"
#include "slib/data/sounddescriptor.h"
#include "slib/inserts/inserts.h"
#include "slib/mix/auxbus.h"
#include "slib/objects/blanksound.h"
#include "slib/objects/clustersound.h"
#include "slib/objects/containersound.h"
#include "slib/objects/limits.h"
#include "slib/propagation/propagation.h"
#include "slib/services/ai.h"
#include "slib/services/engineinterface.h"
#include "slib/services/soundbank.h"

namespace tour {

namespace {

// One frame of a pause-level fade: the level's attenuation and the time into its curve.
struct FadeStep {
  s32 level;
  f32 time;
};

enum class MusicPause { kNotStarted, kFadingOut, kPaused, kFadingIn, kDone };

// The sound tour's state: what its samples took and hold until the report.
struct SoundState {
  u32 sampleWaveRefs[std::size(kSampleWaves)] = {};
  SLib::SoundObject* sampleVoices[std::size(kSampleWaves)] = {};
  SLib::SoundObject* sampleBlank = nullptr;
  u32 sampleSwitchListRef = 0;
  SLib::ContainerSound* sampleSwitch = nullptr;
  std::string sampleSwitchChildren;
  u32 sampleRandomListRef = 0;
  SLib::ContainerSound* sampleRandom = nullptr;  // the last of its draws, kept for the report
  std::string sampleRandomDraws;
  u32 sampleClusterRef = 0;
  SLib::ClusterSound* sampleClusterSound = nullptr;
  u32 sampleClusterEmitters = 0;
  // The sample sound descriptor: requested through the sound engine's loading callback just
  // before the world load, so that the new world's work resolves it (with its parent) as it
  // resolves every sound data object loaded by then. Given back after the report.
  u32 sampleSound = 0;  // the descriptor's reference, written by the loading service
  u32 modeSounds[std::size(kModeSounds)] = {};
  SLib::SoundInstance* modeInstances[std::size(kModeSounds)] = {};
  // The sample sound bank, loaded with the descriptor: its one item is the descriptor.
  u32 sampleBank = 0;  // the bank's reference
  SLib::SoundInstance* sampleInstance = nullptr;
  u32 sampleHandle = 0;
  u32 propagationSound = 0;  // the descriptor's reference
  u32 propagationHandle = 0;
  u32 placedSounds[3] = {};  // the descriptors' references: music, sources, occluded
  u32 placedHandles[3] = {};
  MusicPause musicPause = MusicPause::kNotStarted;
  std::vector<FadeStep> fadeOutSteps;
  std::vector<FadeStep> fadeInSteps;
  u32 pausedFrames = 0;
  u32 pausedReasons = 0;     // the music's pause reasons while it was paused
  s32 pausedPlayed[2] = {};  // its samples played when the pause was seen and a frame later
};
SoundState g_Sound;

// The sample's waves, written by the pack tool from their wave sources (ADPCM and Vorbis),
// requested as sound data of kind 10 through the loading service in the frame the load ends.
// Both are held in memory, so each is decoded whole as it loads. The program holds them as a
// sound bank would and gives them back after the report. Each plays once through a voice of
// its own from the load on; the voices are kept when they stop, since the report reads them and
// the release after it gives them back, however slow the run was.

// A blank of the engine's default blank data, 0.05 s long, started with the sample waves: it
// keeps time without a voice and has ended by the report.
constexpr f32 kSampleBlankSeconds = 0.05f;

void LoadSampleWaves() {
  loa::Interface* loading = loa::GetInterface();
  if (!loading || !SLib::GetEngine()) return;
  if (auto* blank = static_cast<SLib::BlankData*>(SLib::GetBlankData())) {
    blank->duration = kSampleBlankSeconds;
    g_Sound.sampleBlank = SLib::GetEngine()->CreateInstance(blank, SLib::EngineBase::kCreateKeepWhenStopped, 128, nullptr,
                                                      nullptr, nullptr);
  }
  for (size_t i = 0; i < std::size(kSampleWaves); ++i)
    SLib::RequestSoundResource(&kSampleWaves[i], &g_Sound.sampleWaveRefs[i], 10);
  loading->Flush();
  SLib::EngineBase* engine = SLib::GetEngine();
  for (size_t i = 0; i < std::size(kSampleWaves); ++i)
    if (auto* data = static_cast<SLib::SoundData*>(Keel::FromRef32(g_Sound.sampleWaveRefs[i])))
      g_Sound.sampleVoices[i] = engine->CreateInstance(data, SLib::EngineBase::kCreateKeepWhenStopped, 128, nullptr,
                                                 nullptr, nullptr);
}

void ReleaseSampleWaves() {
  if (g_Sound.sampleBlank)
    if (SLib::EngineBase* engine = SLib::GetEngine()) engine->ReleaseInstance(g_Sound.sampleBlank);
  g_Sound.sampleBlank = nullptr;
  for (SLib::SoundObject*& voice : g_Sound.sampleVoices) {
    if (voice)
      if (SLib::EngineBase* engine = SLib::GetEngine()) engine->ReleaseInstance(voice);
    voice = nullptr;
  }
  for (u32& reference : g_Sound.sampleWaveRefs) {
    auto* data = static_cast<SLib::SoundData*>(Keel::FromRef32(reference));
    reference = 0;
    if (data)
      if (SLib::EngineBase* engine = SLib::GetEngine()) engine->ReleaseResource(data);
  }
}

// The sample's switch container list, loaded as sound data after the world like the waves
// (its children are theirs), and two owners' values of its variable in the engine's sound
// variables: owner A's surface is set to 2, owner B keeps the default. A container sound of the
// list plays for owner A and follows the variable: set to 0 and back to 2, it changes its child
// each time (the children it played are kept for the report).
const int g_VariableOwners[2] = {};

void NoteSwitchChild() {
  const SLib::SoundObject* child = g_Sound.sampleSwitch ? g_Sound.sampleSwitch->Slot(0) : nullptr;
  char entry[24];
  std::snprintf(entry, sizeof(entry), "%s$k%08X", g_Sound.sampleSwitchChildren.empty() ? "" : " -> ",
                child && child->data ? child->data->key : 0u);
  g_Sound.sampleSwitchChildren += entry;
}

void LoadSampleSwitchList() {
  SLib::EngineBase* engine = SLib::GetEngine();
  loa::Interface* loading = loa::GetInterface();
  if (!engine || !loading) return;
  SLib::RequestSoundResource(&kSampleSwitchList, &g_Sound.sampleSwitchListRef, 7);
  loading->Flush();
  SLib::SoundVariables* variables = engine->GetSoundVariables();
  if (!variables) return;
  variables->SetValue(&g_VariableOwners[0], 1, 2);
  auto* list = static_cast<SLib::SoundData*>(Keel::FromRef32(g_Sound.sampleSwitchListRef));
  if (!list) return;
  g_Sound.sampleSwitch = dynamic_cast<SLib::ContainerSound*>(engine->CreateInstance(
      list, SLib::EngineBase::kCreateKeepWhenStopped, 128, nullptr, nullptr, const_cast<int*>(&g_VariableOwners[0])));
  if (!g_Sound.sampleSwitch) return;
  NoteSwitchChild();
  variables->SetValue(&g_VariableOwners[0], 1, 0);
  NoteSwitchChild();
  variables->SetValue(&g_VariableOwners[0], 1, 2);
  NoteSwitchChild();
}

void ReportSoundVariables(const SLib::EngineBase& engine) {
  const SLib::SoundVariables* variables = engine.GetSoundVariables();
  const auto* file = static_cast<const SLib::SoundVariablesData*>(variables ? variables->Data() : nullptr);
  if (!file) return;
  ReportLine("sound variables $k%08X: %u variable(s), %u binding(s); variable 1 reads %u for owner A, %u for owner B",
             file->key, file->count, variables->BindingCount(), variables->GetValue(&g_VariableOwners[0], 1),
             variables->GetValue(&g_VariableOwners[1], 1));
  const auto* list = static_cast<const SLib::ContainerData*>(Keel::FromRef32(g_Sound.sampleSwitchListRef));
  if (!list) {
    ReportLine("switch list $k%08X: not loaded", kSampleSwitchList);
    return;
  }
  std::string children;
  // A list of another play mode has no switch values: the report says so rather than read them.
  if (!list->switchValues) children = "no switch values";
  for (u32 i = 0; list->switchValues && i < list->childCount; ++i) {
    const SLib::SoundData* child = list->Child(i);
    char entry[48];
    std::snprintf(entry, sizeof(entry), "%s%u -> %s", i ? ", " : "", list->switchValues[i],
                  child ? "" : "empty");
    children += entry;
    if (child) {
      std::snprintf(entry, sizeof(entry), "$k%08X", child->key);
      children += entry;
    }
  }
  ReportLine("switch list $k%08X: mode %u by variable %u%s, %u child(ren): %s", list->key, list->playMode,
             list->GetSwitchId(), list->followFlag ? " (followed)" : "", list->childCount, children.c_str());
}

// The sample's cluster definition played as a cluster sound (the configuration switches
// clustering on): three emitters of variant 0 close together, registered through the sound
// service by the sound's handle, seen from micro 0, form one cluster whose row climbs to the
// level that plays one voice at the centre.

void LoadSampleCluster() {
  SLib::EngineBase* engine = SLib::GetEngine();
  loa::Interface* loading = loa::GetInterface();
  slib::ai* service = slib::ai::Get();
  if (!engine || !loading || !service) return;
  SLib::RequestSoundResource(&kSampleCluster, &g_Sound.sampleClusterRef, 11);
  loading->Flush();
  auto* data = static_cast<SLib::SoundData*>(Keel::FromRef32(g_Sound.sampleClusterRef));
  if (!data) return;
  g_Sound.sampleClusterSound = dynamic_cast<SLib::ClusterSound*>(
      engine->CreateInstance(data, SLib::EngineBase::kCreateKeepWhenStopped, 128, nullptr, nullptr, nullptr));
  const u32 handle = g_Sound.sampleClusterSound ? SLib::AssignHandle(g_Sound.sampleClusterSound) : 0;
  service->ClusteringSetReferenceMicro(0);
  const mth::Vector3 torches[] = {{-2.0f, 20.0f, 0.0f}, {-1.5f, 20.0f, 0.0f}, {-1.0f, 20.5f, 0.0f}};
  for (const mth::Vector3& torch : torches)
    if (service->ClusteringRegisterElement(handle, &torch, 0) < 0x80000000u) ++g_Sound.sampleClusterEmitters;
}

void ReleaseSampleCluster() {
  if (g_Sound.sampleClusterSound)
    if (SLib::EngineBase* engine = SLib::GetEngine()) engine->ReleaseInstance(g_Sound.sampleClusterSound);
  g_Sound.sampleClusterSound = nullptr;
  g_Sound.sampleClusterEmitters = 0;
  auto* data = static_cast<SLib::SoundData*>(Keel::FromRef32(g_Sound.sampleClusterRef));
  g_Sound.sampleClusterRef = 0;
  if (data)
    if (SLib::EngineBase* engine = SLib::GetEngine()) engine->ReleaseResource(data);
}

void ReleaseSampleSwitchList() {
  if (g_Sound.sampleSwitch)
    if (SLib::EngineBase* engine = SLib::GetEngine()) engine->ReleaseInstance(g_Sound.sampleSwitch);
  g_Sound.sampleSwitch = nullptr;
  g_Sound.sampleSwitchChildren.clear();
  auto* data = static_cast<SLib::SoundData*>(Keel::FromRef32(g_Sound.sampleSwitchListRef));
  g_Sound.sampleSwitchListRef = 0;
  if (data)
    if (SLib::EngineBase* engine = SLib::GetEngine()) engine->ReleaseResource(data);
}

// The sample's random container list, loaded after the world like the switch list: three
// container sounds of it are made one after the other, each drawing its child as it plays; the
// list's rule lets no draw repeat the one before, so the waves alternate. The first two go
// at once, the last plays on until the release after the report.
constexpr u32 kRandomDraws = 3;

void LoadSampleRandomList() {
  SLib::EngineBase* engine = SLib::GetEngine();
  loa::Interface* loading = loa::GetInterface();
  if (!engine || !loading) return;
  SLib::RequestSoundResource(&kSampleRandomList, &g_Sound.sampleRandomListRef, 7);
  loading->Flush();
  auto* list = static_cast<SLib::SoundData*>(Keel::FromRef32(g_Sound.sampleRandomListRef));
  if (!list) return;
  for (u32 draw = 0; draw < kRandomDraws; ++draw) {
    auto* sound = dynamic_cast<SLib::ContainerSound*>(
        engine->CreateInstance(list, SLib::EngineBase::kCreateKeepWhenStopped, 128, nullptr, nullptr, nullptr));
    if (!sound) break;
    const SLib::SoundObject* child = sound->Slot(0);
    char entry[24];
    std::snprintf(entry, sizeof(entry), "%s$k%08X", draw ? " -> " : "", child && child->data ? child->data->key : 0u);
    g_Sound.sampleRandomDraws += entry;
    if (draw + 1 < kRandomDraws) engine->ReleaseInstance(sound);
    else g_Sound.sampleRandom = sound;
  }
}

void ReleaseSampleRandomList() {
  if (g_Sound.sampleRandom)
    if (SLib::EngineBase* engine = SLib::GetEngine()) engine->ReleaseInstance(g_Sound.sampleRandom);
  g_Sound.sampleRandom = nullptr;
  g_Sound.sampleRandomDraws.clear();
  auto* data = static_cast<SLib::SoundData*>(Keel::FromRef32(g_Sound.sampleRandomListRef));
  g_Sound.sampleRandomListRef = 0;
  if (data)
    if (SLib::EngineBase* engine = SLib::GetEngine()) engine->ReleaseResource(data);
}

const char* WaveFormatName(u32 tag) {
  switch (tag) {
    case 1: return "PCM";
    case 0x5050: return "ADPCM";
    case 0x3157: return "Vorbis";
    default: return "unknown format";
  }
}

// Each sample wave: its format, what the decoder produced and each channel's peak.
void ReportSampleWaves() {
  for (size_t i = 0; i < std::size(kSampleWaves); ++i) {
    const auto* data = static_cast<const SLib::WaveFileData*>(Keel::FromRef32(g_Sound.sampleWaveRefs[i]));
    const SLib::WaveData* wave = data ? data->data : nullptr;
    if (!wave) {
      ReportLine("wave $k%08X not loaded", kSampleWaves[i]);
      continue;
    }
    std::string peaks;
    if (wave->loadState == SLib::WaveData::kLoaded && wave->buffer && wave->channels <= 8) {
      s32 peak[8] = {};
      const auto* samples = reinterpret_cast<const s16*>(wave->buffer);
      for (u32 j = 0; j < data->loadedSize / 2; ++j)
        peak[j % wave->channels] = std::max<s32>(peak[j % wave->channels], std::abs(static_cast<s32>(samples[j])));
      for (u32 c = 0; c < wave->channels; ++c) peaks += (c ? ", " : "") + std::to_string(peak[c]);
    }
    ReportLine("wave $k%08X: %s, %u channel(s) at %u Hz, %u sample(s), %s: %u byte(s) decoded, channel peaks %s",
               kSampleWaves[i], WaveFormatName(wave->formatTag), wave->channels, wave->sampleRate,
               wave->mu32_SampleCount, wave->loadState == SLib::WaveData::kLoaded ? "held in memory" : "not decoded",
               data->loadedSize, peaks.empty() ? "none" : peaks.c_str());
    if (SLib::SoundObject* voice = g_Sound.sampleVoices[i]) {
      const auto* xaudio2Voice = dynamic_cast<const SLib::XAudio2Voice*>(voice);
      ReportLine("wave $k%08X playing through a %s: %d sample(s) played, activity %u, sending to %u aux bus(es) and "
                 "the main output",
                 kSampleWaves[i], dynamic_cast<SLib::StreamVoice*>(voice) ? "stream voice" : "memory voice",
                 voice->GetPlayedSamples(true), voice->GetActivity(), xaudio2Voice ? xaudio2Voice->auxSendCount : 0);
      // The levels its last frame sent: channel 0 on the front pair, and the frequency ratio.
      if (xaudio2Voice && xaudio2Voice->format.Format.nChannels)
        ReportLine("wave $k%08X levels sent: channel 0 at %d and %d mB on the front pair, aux sends at %d mB, ratio %.3f",
                   kSampleWaves[i], xaudio2Voice->matrixLevels[0],
                   xaudio2Voice->matrixLevels[xaudio2Voice->format.Format.nChannels], xaudio2Voice->auxSendLevels[0],
                   static_cast<double>(xaudio2Voice->lastFrequencyRatio));
    }
    else
      ReportLine("wave $k%08X has no voice", kSampleWaves[i]);
  }
}

// The sample sounds of the play modes that choose their files themselves (2 to 7 and 9), loaded
// and played as the sample sound is: each plays the sample waves its own way (mode 7 the file of
// the current audio language).

void RequestSampleSound() {
  loa::Interface* loading = loa::GetInterface();
  if (!loading || !SLib::GetEngine()) return;
  SLib::RequestSoundResource(&kSampleSound, &g_Sound.sampleSound, 3);
  for (size_t i = 0; i < std::size(kModeSounds); ++i) SLib::RequestSoundResource(&kModeSounds[i], &g_Sound.modeSounds[i], 3);
  loading->Request(kSampleBank, &g_Sound.sampleBank, &SLib::LoadSoundBankResource, 0, 1);
  loading->Flush();
}

// The bank's item 0, the sample descriptor, plays through a sound instance from the load on,
// started by the sound service (slib::ai::PlaySound) and named by its handle: its random mode
// draws its one file, which plays through the instance's child voice. Kept when stopped for
// the report, released before the bank and the descriptor are given back.

void PlaySampleSound() {
  slib::ai* sound = slib::ai::Get();
  if (SLib::SoundData* item = nullptr; sound) {
    sound->GetBankItem(&item, static_cast<SLib::SoundBankResource*>(Keel::FromRef32(g_Sound.sampleBank)), 0);
    if (item && item->kind == 3) {
      sound->PlaySound(&g_Sound.sampleHandle, item, 0, nullptr, nullptr, nullptr);
      g_Sound.sampleInstance = dynamic_cast<SLib::SoundInstance*>(SLib::InstanceFromHandle(g_Sound.sampleHandle));
      // Micro 0 at the origin looking along +y; the sound ahead of it and a little to its
      // right, where its distance attenuation and directional pan place it.
      const mth::Vector3 origin = {0.0f, 0.0f, 0.0f}, horizon = {1.0f, 0.0f, 0.0f}, sight = {0.0f, 1.0f, 0.0f};
      sound->MicroPosSet(0, &origin);
      sound->MicroHorizonSet(0, &horizon, nullptr);
      sound->MicroSightSet(0, &sight, nullptr);
      if (g_Sound.sampleInstance) g_Sound.sampleInstance->SetPosition({10.0f, 30.0f, 0.0f});
    }
  }
  SLib::EngineBase* engine = SLib::GetEngine();
  if (!engine) return;
  for (size_t i = 0; i < std::size(kModeSounds); ++i) {
    auto* data = static_cast<SLib::SoundData*>(Keel::FromRef32(g_Sound.modeSounds[i]));
    if (!data || data->kind != 3) continue;
    g_Sound.modeInstances[i] = dynamic_cast<SLib::SoundInstance*>(
        engine->CreateInstance(data, SLib::EngineBase::kCreateKeepWhenStopped, 128, nullptr, nullptr, nullptr));
  }
}

// A sound heard around corners ($k005100C0): requested with the sample sound and played after
// the load behind the sample crate, seen from the propagation reference on the crate's other
// side, with propagation switched on through the sound service (its settings come from
// SND_PropagationConfigFile). The report gives the manager's emitter for it.
constexpr mth::Vector3 kPropagationEars = {95.0f, 0.0f, 0.0f};
constexpr mth::Vector3 kPropagationEmitter = {105.0f, 0.0f, 0.0f};

void RequestPropagationSound() {
  if (SLib::GetEngine()) SLib::RequestSoundResource(&kPropagationSound, &g_Sound.propagationSound, 3);
}

void PlayPropagationSound() {
  slib::ai* sound = slib::ai::Get();
  auto* data = static_cast<SLib::SoundData*>(Keel::FromRef32(g_Sound.propagationSound));
  if (!sound || !data || data->kind != 3) return;
  sound->PropagationEnable(1);
  sound->PropagationSetReferencePosition(&kPropagationEars);
  sound->PlaySound(&g_Sound.propagationHandle, data, 0, nullptr, nullptr, nullptr);
  sound->InstancePosSet(g_Sound.propagationHandle, &kPropagationEmitter);
}

void ReportPropagation(SLib::Engine& sound) {
  SLib::PropagationManager* manager = sound.GetPropagation();
  SLib::SoundObject* instance = SLib::InstanceFromHandle(g_Sound.propagationHandle);
  const SLib::PropagationEmitter* emitter = manager && instance ? manager->Emitter(instance) : nullptr;
  if (!emitter) {
    ReportLine("sound propagation: no emitter for $k%08X", kPropagationSound);
    return;
  }
  const SLib::PropagationSettings& settings = manager->Settings();
  ReportLine("sound propagation settings: ear height %.2f, update interval %.2f s, maximum distance %.0f, occluded "
             "cut-off cap %u Hz",
             static_cast<double>(settings.F(1)), static_cast<double>(settings.F(2)), static_cast<double>(settings.F(3)),
             settings.U(31));
  static const char* const kKinds[] = {"path 0", "path 1", "both paths blended", "direct", "no path"};
  const mth::Vector3& v = emitter->virtualPosition;
  ReportLine("sound propagation of $k%08X at (%.2f, %.2f, %.2f) from (%.2f, %.2f, %.2f): line of sight %s, %s: target "
             "cut-off %u Hz; after %u cast(s) cut-off %u Hz, heard from (%.2f, %.2f, %.2f)",
             kPropagationSound, static_cast<double>(emitter->position.x), static_cast<double>(emitter->position.y),
             static_cast<double>(emitter->position.z), static_cast<double>(kPropagationEars.x),
             static_cast<double>(kPropagationEars.y), static_cast<double>(kPropagationEars.z),
             emitter->blocked ? "blocked" : "clear", emitter->kind <= 4 ? kKinds[emitter->kind] : "none",
             emitter->targetCutoff, manager->CastsStartedTotal(), emitter->cutoff, static_cast<double>(v.x),
             static_cast<double>(v.y), static_cast<double>(v.z));
  // The paths round the crate that the navigation service found, as the manager kept them
  // (points closer than the smoothing radius merged): their corners, their length against the
  // straight line and the cut-off their turns give against the open 20000 Hz of a clear line.
  const f32 direct = mth::Length(emitter->position - kPropagationEars);
  for (u32 p = 0; p < 2; ++p) {
    const u32 count = emitter->pointCount[p];
    if (count < 2) continue;
    std::string points;
    f32 length = 0.0f;
    for (u32 i = 0; i < count; ++i) {
      const mth::Vector3& at = emitter->points[p][i];
      char text[48];
      std::snprintf(text, sizeof(text), "%s(%.2f, %.2f)", i ? " " : "", static_cast<double>(at.x),
                    static_cast<double>(at.y));
      points += text;
      if (i) length += mth::Length(at - emitter->points[p][i - 1]);
    }
    ReportLine("sound propagation path %u of $k%08X: %u point(s) %s; %.2f long against %.2f straight, %u corner(s) "
               "giving a cut-off of %u Hz against %u Hz",
               p, kPropagationSound, count, points.c_str(), static_cast<double>(length), static_cast<double>(direct),
               count - 2, manager->CornerCutoff(emitter->points[p], count, emitter->pathCutoff[p]),
               SLib::PropagationManager::kOpenCutoff);
  }
}

void ReleasePropagationSound() {
  SLib::Engine* sound = SLib::GetEngine();
  if (!sound) return;
  if (auto* instance = dynamic_cast<SLib::SoundInstance*>(SLib::InstanceFromHandle(g_Sound.propagationHandle)))
    sound->ReleaseInstance(instance);
  g_Sound.propagationHandle = 0;
  sound->ReleaseResource(static_cast<SLib::SoundData*>(Keel::FromRef32(g_Sound.propagationSound)));
  g_Sound.propagationSound = 0;
  if (slib::ai* service = slib::ai::Get()) service->PropagationEnable(0);
}

// ---- the sample music's pause, the sources sound and the occluded sound ----
//
// Three sounds requested with the sample sound and played from the load on through the sound
// service. The sample music ($k005100F2) is paused and resumed through pause level 0 of the sound
// engine interface: in the frame the load ends the level starts to fade out along the curve
// SND_FadeOutCurve[Pauselevel0] names, at whose end every sound pauses (reason 4); the pause is
// held for a frame, then the level fades back in along SND_FadeInCurve[Pauselevel0], done before
// the report (two frames out, one paused, one in). Every frame after the load notes the level's
// attenuation and fade time while it fades. The sources sound ($k005100F0) stands for two fixed
// places and the grandchild; the occluded sound ($k005100F1) stands over floor area 0 of the
// sound room's area, whose channel 0 hears from area 1.
constexpr mth::Vector3 kSourcePositions[] = {{10.0f, 0.0f, 0.0f}, {0.0f, 20.0f, 0.0f}};
constexpr mth::Vector3 kOccludedPosition = {-30.0f, 27.0f, 1.0f};
constexpr u32 kPlacedKeys[3] = {kSampleMusic, kSourcesSound, kOccludedSound};

SLib::SoundInstance* PlacedInstance(u32 index) {
  return dynamic_cast<SLib::SoundInstance*>(SLib::InstanceFromHandle(g_Sound.placedHandles[index]));
}

void RequestPlacedSounds() {
  if (!SLib::GetEngine()) return;
  for (u32 i = 0; i < std::size(kPlacedKeys); ++i) SLib::RequestSoundResource(&kPlacedKeys[i], &g_Sound.placedSounds[i], 3);
}

void PlayPlacedSounds(WorldManager& manager) {
  slib::ai* sound = slib::ai::Get();
  if (!sound) return;
  for (u32 i = 0; i < std::size(kPlacedKeys); ++i)
    if (auto* data = static_cast<SLib::SoundData*>(Keel::FromRef32(g_Sound.placedSounds[i])); data && data->kind == 3)
      sound->PlaySound(&g_Sound.placedHandles[i], data, 0, nullptr, nullptr, nullptr);
  for (const mth::Vector3& position : kSourcePositions) sound->InstanceAddSourceVec(g_Sound.placedHandles[1], &position);
  if (GameObject* grandchild = FindWorldObject(manager, kReportedChild))
    sound->InstanceAddSource(g_Sound.placedHandles[1], grandchild);
  sound->InstancePosSet(g_Sound.placedHandles[2], &kOccludedPosition);
  if (PlacedInstance(0))
    if (slib::EngineInterface* engine = slib::EngineInterface::Get()) {
      engine->Notify(slib::EngineInterface::kFadeOutLevel0, nullptr, 0);
      g_Sound.musicPause = MusicPause::kFadingOut;
    }
}

// After every frame from the load on: the fade's progress, and the next step once a fade has
// ended (the pause seen; the pause held one frame).
void StepMusicPause() {
  SLib::Engine* engine = SLib::GetEngine();
  SLib::SoundInstance* music = PlacedInstance(0);
  slib::EngineInterface* notify = slib::EngineInterface::Get();
  if (!engine || !music || !notify) return;
  const u32 state = engine->GetStateWord();
  const FadeStep step = {engine->GetPauseAttenuation(0), engine->GetFadeTimer(0)};
  switch (g_Sound.musicPause) {
    case MusicPause::kFadingOut:
      g_Sound.fadeOutSteps.push_back(step);
      if (state & SLib::EngineBase::kFadeOutFlag) break;
      g_Sound.musicPause = MusicPause::kPaused;
      g_Sound.pausedReasons = music->pauseMask;
      g_Sound.pausedPlayed[0] = music->GetPlayedSamples(true);
      break;
    case MusicPause::kPaused:
      ++g_Sound.pausedFrames;
      g_Sound.pausedPlayed[1] = music->GetPlayedSamples(true);
      notify->Notify(slib::EngineInterface::kFadeInLevel0, nullptr, 0);
      g_Sound.musicPause = MusicPause::kFadingIn;
      break;
    case MusicPause::kFadingIn:
      g_Sound.fadeInSteps.push_back(step);
      if (!(state & SLib::EngineBase::kFadeInFlag)) g_Sound.musicPause = MusicPause::kDone;
      break;
    default:
      break;
  }
}

std::string FadeStepsText(const std::vector<FadeStep>& steps) {
  std::string text;
  char one[48];
  for (const FadeStep& step : steps) {
    std::snprintf(one, sizeof(one), "%s%d mB at %.4f s", text.empty() ? "" : ", ", step.level,
                  static_cast<double>(step.time));
    text += one;
  }
  return text.empty() ? "none" : text;
}

// The music's pause: the fade-out's levels frame by frame, the pause (its reasons, and its
// samples played, which stay while it is paused), the fade-in's levels, and where it stands now.
void ReportMusicPause() {
  SLib::SoundInstance* music = PlacedInstance(0);
  if (!music) {
    ReportLine("sample music $k%08X not started", kSampleMusic);
    return;
  }
  static const char* const kPhases[] = {"not started", "fading out", "paused", "fading in", "done"};
  ReportLine("sample music $k%08X through pause level 0 (%s): faded out over %zu frame(s): %s; paused %u frame(s) "
             "by reasons 0x%X, %d then %d sample(s) played; faded in over %zu frame(s): %s; now state %d, "
             "reasons 0x%X, %d sample(s) played",
             kSampleMusic, kPhases[static_cast<int>(g_Sound.musicPause)], g_Sound.fadeOutSteps.size(),
             FadeStepsText(g_Sound.fadeOutSteps).c_str(), g_Sound.pausedFrames, g_Sound.pausedReasons, g_Sound.pausedPlayed[0],
             g_Sound.pausedPlayed[1], g_Sound.fadeInSteps.size(), FadeStepsText(g_Sound.fadeInSteps).c_str(), music->state,
             music->pauseMask, music->GetPlayedSamples(true));
}

// The sources sound: its places (the grandchild's as it stands now) and where its sources
// insert put it in the last frame, for micro 0.
void ReportSourcesSound() {
  SLib::SoundInstance* instance = PlacedInstance(1);
  const SLib::SourcesInsert* sources = instance ? instance->Sources() : nullptr;
  if (!sources) {
    ReportLine("sources sound $k%08X not started or without its sources insert", kSourcesSound);
    return;
  }
  std::string places;
  char one[96];
  for (u32 i = 0; i < sources->positions.Count(); ++i) {
    const mth::Vector3& p = sources->positions[i];
    std::snprintf(one, sizeof(one), "%s(%.2f, %.2f, %.2f)", places.empty() ? "" : ", ", static_cast<double>(p.x),
                  static_cast<double>(p.y), static_cast<double>(p.z));
    places += one;
  }
  for (u32 i = 0; i < sources->objects.Count(); ++i) {
    GameObject* object = sources->objects[i];
    const mth::Vector3& p = object->GetWorldTransform()->position;
    std::snprintf(one, sizeof(one), "%s$k%08X at (%.2f, %.2f, %.2f)", places.empty() ? "" : ", ", object->key,
                  static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z));
    places += one;
  }
  mth::Vector3 at;
  instance->GetWorldPosition(at);
  ReportLine("sources sound $k%08X: insert 0 of kind %u with %u position(s) and %u object(s): %s; placed at "
             "(%.2f, %.2f, %.2f) for micro 0, volume offset %d mB",
             kSourcesSound, sources->kind, sources->positions.Count(), sources->objects.Count(), places.c_str(),
             static_cast<double>(at.x), static_cast<double>(at.y), static_cast<double>(at.z), instance->volumeOffset);
}

// The occluded sound: the floor area the occlusion service found under it, the area the room's
// channel hears from, the service's answer and the low-pass its filter insert kept last frame.
void ReportOccludedSound() {
  SLib::SoundInstance* instance = PlacedInstance(2);
  const SnfOcclusion* occlusion = SnfOcclusion::Get();
  const SnfOcclusion::CacheEntry* entry = occlusion && instance ? occlusion->Cached(instance) : nullptr;
  if (!entry) {
    ReportLine("occluded sound $k%08X: no occlusion result", kOccludedSound);
    return;
  }
  auto* area = static_cast<SnfModifier*>(Keel::FromRef32(entry->area));
  const GameObject* owner = area ? area->OwnerObject() : nullptr;
  const SnfChannel* channel = area ? &area->channels[entry->channel & 1] : nullptr;
  ReportLine("occluded sound $k%08X at (%.2f, %.2f, %.2f): over floor area %d of the sound area on $k%08X, whose "
             "channel %d is in mode %d, area %d: occlusion at %u Hz, low-pass %d Hz in its last frame",
             kOccludedSound, static_cast<double>(kOccludedPosition.x), static_cast<double>(kOccludedPosition.y),
             static_cast<double>(kOccludedPosition.z), entry->floorArea, owner ? owner->key : 0u, entry->channel,
             channel ? channel->mode : -1, channel ? channel->areaId : -1, occlusion->GetFrequency(),
             instance->lowPassCutoff);
}

void ReportPlacedSounds() {
  ReportMusicPause();
  ReportSourcesSound();
  ReportOccludedSound();
}

void ReleasePlacedSounds() {
  SLib::Engine* sound = SLib::GetEngine();
  if (!sound) return;
  for (u32 i = 0; i < std::size(kPlacedKeys); ++i) {
    if (SLib::SoundInstance* instance = PlacedInstance(i)) sound->ReleaseInstance(instance);
    g_Sound.placedHandles[i] = 0;
    sound->ReleaseResource(static_cast<SLib::SoundData*>(Keel::FromRef32(g_Sound.placedSounds[i])));
    g_Sound.placedSounds[i] = 0;
  }
}

}  // namespace

const char* ChildKindName(SLib::SoundObject* child) {
  if (!child) return "no child";
  if (dynamic_cast<SLib::StreamVoice*>(child)) return "stream voice";
  if (dynamic_cast<SLib::MemoryVoice*>(child)) return "memory voice";
  if (dynamic_cast<SLib::BlankSound*>(child)) return "blank sound";
  if (dynamic_cast<SLib::EmulatedSound*>(child)) return "emulated sound";
  return "sound object";
}

namespace {

// The switch container of the sample list: the children it played as its variable changed, and
// what it plays now.
void ReportSampleSwitch() {
  if (!g_Sound.sampleSwitch) return;
  SLib::SoundObject* child = g_Sound.sampleSwitch->Slot(0);
  ReportLine("switch container $k%08X for owner A: children %s as variable 1 went 2, 0, 2; state %d, a %s of $k%08X",
             g_Sound.sampleSwitch->data ? g_Sound.sampleSwitch->data->key : 0u, g_Sound.sampleSwitchChildren.c_str(),
             g_Sound.sampleSwitch->state, ChildKindName(child), child && child->data ? child->data->key : 0u);
}

// The random list: its mode, children and repeat rule, the draws of its three sounds and the
// voice of the last.
void ReportSampleRandom() {
  const auto* list = static_cast<const SLib::ContainerData*>(Keel::FromRef32(g_Sound.sampleRandomListRef));
  if (!list) {
    ReportLine("random list $k%08X: not loaded", kSampleRandomList);
    return;
  }
  SLib::SoundObject* child = g_Sound.sampleRandom ? g_Sound.sampleRandom->Slot(0) : nullptr;
  ReportLine("random container $k%08X: mode %u, %u child(ren), repeat rule %u; %u sound(s) drew %s; the last in state "
             "%d, a %s of $k%08X",
             list->key, list->playMode, list->childCount, list->repeatRule, kRandomDraws,
             g_Sound.sampleRandomDraws.empty() ? "nothing" : g_Sound.sampleRandomDraws.c_str(),
             g_Sound.sampleRandom ? g_Sound.sampleRandom->state : -1, ChildKindName(child),
             child && child->data ? child->data->key : 0u);
}

// The sample cluster sound: its emitters, clusters and the voice its row plays.
void ReportSampleCluster() {
  const SLib::ClusterSound* sound = g_Sound.sampleClusterSound;
  if (!sound) return;
  const SLib::SoundCluster* cluster = nullptr;
  for (u32 slot = 0; slot < sound->Maximum() && !cluster; ++slot) cluster = sound->Cluster(slot);
  const SLib::SoundCluster::RowState* row = cluster ? cluster->Row(0) : nullptr;
  u32 ownVoices = 0;
  for (u32 i = 0; i < sound->Maximum(); ++i) ownVoices += sound->Emitter(i)->voice ? 1 : 0;
  SLib::SoundObject* voice = row ? row->voice : nullptr;
  const f32 none[3] = {};
  const f32* centre = cluster ? cluster->centre : none;
  ReportLine("cluster sound $k%08X: %u emitter(s) registered in %u cluster(s), row 0 at level %u, a %s of $k%08X at "
             "the centre (%.2f, %.2f, %.2f), %u own voice(s)",
             sound->data->key, g_Sound.sampleClusterEmitters, sound->ClusterCount(), row ? row->level : 0u,
             ChildKindName(voice), voice && voice->data ? voice->data->key : 0u, static_cast<double>(centre[0]),
             static_cast<double>(centre[1]), static_cast<double>(centre[2]), ownVoices);
}

void ReleaseSampleSound() {
  SLib::Engine* sound = SLib::GetEngine();
  auto release = [sound](SLib::SoundInstance*& instance, u32& reference) {
    if (instance && sound) sound->ReleaseInstance(instance);
    instance = nullptr;
    if (sound) sound->ReleaseResource(static_cast<SLib::SoundData*>(Keel::FromRef32(reference)));
    reference = 0;
  };
  if (g_Sound.sampleInstance && sound) sound->ReleaseInstance(g_Sound.sampleInstance);
  g_Sound.sampleInstance = nullptr;
  g_Sound.sampleHandle = 0;
  if (sound) sound->ReleaseResourceList(static_cast<SLib::SoundBankResource*>(Keel::FromRef32(g_Sound.sampleBank)));
  g_Sound.sampleBank = 0;
  SLib::SoundInstance* none = nullptr;
  release(none, g_Sound.sampleSound);
  for (size_t i = 0; i < std::size(kModeSounds); ++i) release(g_Sound.modeInstances[i], g_Sound.modeSounds[i]);
}

// The sample descriptor as resolved: its own fields and those it took from its parent, its
// inserts and aux sends, and its wave file.
void ReportSampleSound() {
  auto* data = static_cast<SLib::SoundData*>(Keel::FromRef32(g_Sound.sampleSound));
  if (!data || data->kind != 3) {
    ReportLine("sound descriptor $k%08X not loaded", kSampleSound);
    return;
  }
  const auto* sound = static_cast<const SLib::SoundDescriptor*>(data);
  const SLib::SoundDescriptor* parent = sound->Parent();
  ReportLine("sound descriptor $k%08X%s, parent $k%08X: play mode %u, volume %d mB, priority %d, playing "
             "limitation %u of %u",
             data->key, (data->flags & SLib::SoundData::kResolved) ? " resolved" : " unresolved",
             parent ? parent->key : 0u, sound->me_PlayMode, sound->mi_Volume, static_cast<int>(sound->ms_Priority),
             sound->me_PlayingLimitation, sound->mu_PlayingMaxCount);
  // Each file entry: its wave and the bytes loaded, or the blank it plays without one.
  for (u32 i = 0; i < sound->mu_FileCount && sound->ma_FileDesc; ++i) {
    if (const auto* file = static_cast<const SLib::WaveFileData*>(sound->File(i)))
      ReportLine("sound descriptor $k%08X file %u: wave $k%08X, %u byte(s) loaded", data->key, i, sound->FileKey(i),
                 file->loadedSize);
    else
      ReportLine("sound descriptor $k%08X file %u: wave $k%08X not loaded, a %.2f s blank", data->key, i,
                 sound->FileKey(i), static_cast<double>(sound->ma_FileDesc[i].f_BlankDuration));
  }
  std::string kinds;
  for (u32 i = 0; i < sound->InsertCount(); ++i)
    kinds += (i ? ", " : "") + std::to_string(sound->inserts[i]->kind);
  std::string sends;
  for (u32 slot = 0; slot < SLib::SoundDescriptor::kAuxSlots; ++slot)
    if (const SLib::GroupAuxSend* send = sound->auxSends[slot])
      sends += (sends.empty() ? "" : ", ") + std::string("slot ") + std::to_string(slot) + " at " +
               std::to_string(send->level) + " mB";
  ReportLine("sound descriptor $k%08X: %u insert(s) (kinds %s), aux sends: %s", data->key, sound->InsertCount(),
             kinds.empty() ? "none" : kinds.c_str(), sends.empty() ? "none" : sends.c_str());
  // The instance started at the load: the file it drew and the child that plays it.
  if (SLib::SoundInstance* instance = g_Sound.sampleInstance)
    ReportLine("sound instance of $k%08X: state %d, file %d playing through a %s: %d sample(s) played, base volume "
               "%d mB, priority %u, activity %u",
               data->key, instance->state, instance->currentFile, ChildKindName(instance->child),
               instance->GetPlayedSamples(true), instance->baseVolume, static_cast<unsigned>(instance->priority),
               instance->GetActivity());
  else
    ReportLine("sound instance of $k%08X not started", data->key);
  // Its insert objects and what they made of its last frame: the levels, pitch and filter they
  // added up, where the distance attenuation and the pan put it for micro 0 (output 0; the pan
  // of its first channel), and the parameter link's state and output.
  if (SLib::SoundInstance* instance = g_Sound.sampleInstance) {
    std::string made;
    const SLib::ParameterLinkInsert* link = nullptr;
    for (const SLib::Insert* insert : instance->inserts) {
      if (!insert) break;
      made += (made.empty() ? "" : ", ") + std::to_string(insert->kind);
      if (!link) link = dynamic_cast<const SLib::ParameterLinkInsert*>(insert);
    }
    ReportLine("sound instance of $k%08X inserts made: kinds %s; last frame: volume offset %d mB, pitch factor %.3f, "
               "low-pass %d Hz, output 0 at %d mB, pan %.2f, %.2f",
               data->key, made.empty() ? "none" : made.c_str(), instance->volumeOffset,
               static_cast<double>(instance->pitchFactor), instance->lowPassCutoff, instance->microOutputs[0].level,
               static_cast<double>(instance->Pan(0, 0)), static_cast<double>(instance->Depth(0, 0)));
    if (link)
      ReportLine("sound instance of $k%08X parameter link of kind %u: state %d, input %.3f, output %.2f dB", data->key,
                 link->kind, link->state, static_cast<double>(link->input), static_cast<double>(link->output));
  }
  // What the mix lets through: the level its voice's last frame sent to the front pair (scene
  // mix group, micro 0, volume and pan), and where that puts the wave's peak against full scale.
  if (g_Sound.sampleInstance) {
    const auto* voice = dynamic_cast<const SLib::XAudio2Voice*>(g_Sound.sampleInstance->child);
    const SLib::WaveData* wave = voice ? g_Sound.sampleInstance->GetWaveData() : nullptr;
    if (voice && wave && voice->format.Format.nChannels) {
      const s32 level = voice->matrixLevels[0];
      s32 peak = 0;
      const bool decoded = wave->loadState == SLib::WaveData::kLoaded && wave->buffer;
      const auto* samples = decoded ? reinterpret_cast<const s16*>(wave->buffer) : nullptr;
      for (u32 j = 0; samples && j < wave->mu32_SampleCount * wave->channels; ++j)
        peak = std::max<s32>(peak, std::abs(static_cast<s32>(samples[j])));
      if (level > -10000 && peak > 0)
        ReportLine("sound instance of $k%08X heard at %d mB on the front pair: peak at %.1f dBFS", data->key, level,
                   20.0 * std::log10(static_cast<double>(peak) / 32768.0) + level / 100.0);
      else
        ReportLine("sound instance of $k%08X silent in the mix", data->key);
    }
  }
  // The bank it was played from, and what the sound service answers for its handle.
  if (const auto* bank = static_cast<const SLib::SoundBankResource*>(Keel::FromRef32(g_Sound.sampleBank))) {
    const SLib::SoundData* item = bank->Item(0);
    ReportLine("sound bank $k%08X: %u item(s), item 0 $k%08X", kSampleBank, bank->itemCount, item ? item->key : 0u);
  } else {
    ReportLine("sound bank $k%08X not loaded", kSampleBank);
  }
  if (slib::ai* sound = slib::ai::Get(); sound && g_Sound.sampleHandle)
    ReportLine("sound service: item 0 played by slib::ai::PlaySound, handle 0x%08X: state code %u, %.3f s played, "
               "priority %d",
               g_Sound.sampleHandle, sound->InstanceState(g_Sound.sampleHandle),
               static_cast<double>(sound->InstanceSeekTimeGet(g_Sound.sampleHandle, 1)),
               g_Sound.sampleInstance ? static_cast<int>(g_Sound.sampleInstance->priority) : -1);
  else
    ReportLine("sound service: nothing played through slib::ai");
}

// Each play-mode sample sound: its instance's state, the children it made, the file playing
// (for the stitched modes the one their markers find at the played samples; with a child per
// file, the first child's) and the child playing it, the samples played, for the stitched
// modes the lists of its voice and for the language mode the audio language.
void ReportModeSounds() {
  for (size_t i = 0; i < std::size(kModeSounds); ++i) {
    const auto* sound = static_cast<const SLib::SoundDescriptor*>(Keel::FromRef32(g_Sound.modeSounds[i]));
    SLib::SoundInstance* instance = g_Sound.modeInstances[i];
    if (!sound || sound->kind != 3 || !instance) {
      ReportLine("sound descriptor $k%08X not loaded or not started", kModeSounds[i]);
      continue;
    }
    u32 children = 0;
    SLib::SoundObject* first = nullptr;
    s32 file = instance->currentFile;
    for (u32 slot = 0; slot < (instance->children ? instance->childCount : 1); ++slot) {
      SLib::SoundObject* child = instance->children ? instance->children[slot] : instance->child;
      if (child && !first) {
        first = child;
        if (sound->me_PlayMode == 4) file = static_cast<s32>(slot);
      }
      children += child ? 1 : 0;
    }
    std::string lists;
    if (const auto* voice = dynamic_cast<const SLib::VoiceSound*>(first); voice && voice->segmented) {
      file = instance->stitchedFile == 0xFFFF ? -1 : instance->stitchedFile;
      lists = ", segment lists of " + std::to_string(voice->segmentCounts[0]) + " and " +
              std::to_string(voice->segmentCounts[1]) + " entries";
    }
    // The language mode plays the file of the current audio language, the only one requested.
    if (sound->me_PlayMode == SLib::SoundDescriptor::kLanguageMode)
      if (const SLib::Engine* engine = SLib::GetEngine())
      {
        u32 loaded = 0;
        for (u32 f = 0; f < sound->mu_FileCount; ++f) loaded += sound->File(f) ? 1 : 0;
        lists = ", audio language " + std::to_string(engine->GetAudioLanguage()) + ", " + std::to_string(loaded) +
                " of " + std::to_string(sound->mu_FileCount) + " file(s) loaded";
      }
    ReportLine("play mode %u, $k%08X: state %d, %u child(ren), file %d playing through a %s: %d sample(s) played%s",
               sound->me_PlayMode, sound->key, instance->state, children, file, ChildKindName(first),
               instance->GetPlayedSamples(true), lists.c_str());
  }
}

void ReportSoundSection() {
  ReportSection("sound");
  SLib::Engine* sound = SLib::GetEngine();
  if (!sound || !sound->IsStarted()) {
    ReportLine("no sound device");
  } else {
    ReportLine("sound device of %u channel(s), %llu frame(s) mixed", sound->GetDeviceChannelCount(),
               static_cast<unsigned long long>(pxaudio2::control::MixedFrames()));
    u32 busVoices = 0;
    for (u32 k = 0; k < SLib::EngineBase::kAuxBusCount; ++k)
      if (const SLib::AuxBus* bus = sound->GetAuxBus(k); bus && bus->voice) ++busVoices;
    ReportLine("aux buses: %u of %u with a submix voice", busVoices, SLib::EngineBase::kAuxBusCount);
    // The effects the mixes' sets put on the buses: kind, the voice's level, blocks sent.
    static const char* const kKinds[] = {"none", "echo", "reverb", "equaliser", "distortion",
                                         "flanger", "flanger", "compressor", "capture"};
    std::string busEffects;
    u32 blocks = 0;
    for (u32 k = 0; k < SLib::EngineBase::kAuxBusCount; ++k)
      if (const SLib::AuxBus* bus = sound->GetAuxBus(k); bus && bus->chainCount) {
        busEffects += (busEffects.empty() ? "" : ", ") + std::to_string(k) + " " + kKinds[bus->effectKind] + " at " +
                      std::to_string(bus->volume) + " mB";
        blocks += bus->blocksSent;
      }
    if (!busEffects.empty()) ReportLine("aux bus effects: %s; %u parameter block(s) sent", busEffects.c_str(), blocks);
    // The speaker layout chosen for the device, and the input devices' outputs.
    if (const SLib::OutputDeviceSet* devices = sound->GetOutputDevices()) {
      std::string outputs;
      for (u32 r = 2; r < SLib::OutputDeviceSet::kRecords; ++r)
        if (const SLib::OutputDevice* record = devices->Record(r))
          outputs += (outputs.empty() ? "" : ", ") + std::to_string(record->level);
      ReportLine("speaker layout %u, low-frequency output %s, input-device outputs at %s mB",
                 devices->Record(SLib::OutputDeviceSet::kMain)->mode,
                 devices->IsMuted(SLib::OutputDeviceSet::kLowFrequency) ? "muted" : "on", outputs.c_str());
    }
    ReportLine("settings for %s from the configuration: %u stream(s), rolloff factor %.2f",
               SLib::PlatformName(SLib::CurrentPlatformIndex()), sound->GetMaxStreamCount(),
               static_cast<double>(sound->GetRolloffFactor()));
    // The sound-object tables, and the voice-channel limit past which new voices steal.
    if (const SLib::PolyphonyCounter* polyphony = sound->GetPolyphony())
      ReportLine("sound objects: %u live in the tables, polyphony limit %d channel(s)", sound->GetLiveObjectCount(),
                 polyphony->Limit());
    // The category table SND_Category names, and the data cache of streamed heads.
    if (const SLib::SoundCategories* categories = sound->GetCategories())
      ReportLine("sound categories $k%08X: %u categor(ies) in the table", categories->CurrentCategoryKey(),
                 categories->EntryCount());
    ReportSoundVariables(*sound);
    ReportSampleSwitch();
    ReportSampleRandom();
    ReportSampleCluster();
    if (const SLib::DataCache* cache = sound->GetDataCache())
      ReportLine("data cache: %u head(s), %u of %u byte(s) in use", cache->EntryCount(), cache->Used(), cache->Budget());
    ReportLine("sound prefetch: %u bank prefetch(es) by sound-prefetch modifiers", SdpModifier::TotalPrefetches());
    ReportSampleWaves();
    ReportVoicesPlaying(*sound);
    ReportScriptSounds();
    ReportZonePlayer();
    ReportSampleLinker();
    if (g_Sound.sampleBlank)
      ReportLine("blank sound of %.2f s: %d sample(s) of 48000 Hz kept, activity %u, no voice",
                 static_cast<double>(g_Sound.sampleBlank->GetDuration()), g_Sound.sampleBlank->GetPlayedSamples(true),
                 g_Sound.sampleBlank->GetActivity());
  }
  if (sound) ReportSampleSound();
  if (sound) ReportPropagation(*sound);
  if (sound) ReportPlacedSounds();
  if (sound) ReportModeSounds();
  if (sound) ReportMovingSound();
  if (sound) ReportSampleMixes();
  if (sound) ReportPlayedMix(*sound);
}

// The sound areas on the worlds' objects: channel 0's binds (by kind) and areas, its bank and
// position source, and the bind that holds the owner now, with the progression there.
void ReportSoundAreas(WorldManager& manager) {
  ForEachWorldModifier(manager, SnfModifier::kType, [](Modifier* modifier) {
    SnfModifier* area = SnfModifier::AsArea(modifier);
    GameObject* owner = area ? area->OwnerObject() : nullptr;
    if (!area || !area->data || !owner) return;
    const SnfChannelList& list = area->data->channels[0];
    std::string kinds;
    for (u32 i = 0; i < list.bindCount; ++i)
      kinds += (kinds.empty() ? "" : ", ") + std::to_string(list.binds[i].bind ? list.binds[i].bind->kind : -1);
    const SLib::SoundBankResource* bank = area->Bank(0);
    ReportLine("sound area on $k%08X: channel 0 with %u bind(s) of kind %s and %u area(s), bank $k%08X %s, "
               "listener %d as its position source",
               owner->key, list.bindCount, kinds.c_str(), list.areaCount, area->bankKeys[0],
               bank ? "loaded" : "not loaded", area->anchor.mode == SoundAnchor::kModeListener ? area->anchor.listenerId : -1);
    // What the frame behaviour made of it: the channel's mode (0 none, 1 floor area, 2 bind)
    // and its floor area or bind.
    ReportLine("sound area $k%08X channel 0 in mode %d, area %d", owner->key, area->channels[0].mode,
               area->channels[0].areaId);
    // The apertures of the channel's binds (a script may narrow them through the SNF_ library).
    for (u32 i = 0; i < list.bindCount; ++i)
      ReportLine("sound area $k%08X channel 0 bind %u aperture %.2f", owner->key, list.binds[i].id,
                 static_cast<double>(area->BindApertureGet(0, list.binds[i].id)));
    // The sound the channel's first slot plays: its area's number in the channel's bank.
    const SnfChannel& channel = area->channels[0];
    if (const SLib::SoundObject* sound = channel.instances[0]; sound && sound->data && channel.slots[0].area)
      ReportLine("sound area $k%08X channel 0 slot 0 plays its bank's sound %u, $k%08X", owner->key,
                 *channel.slots[0].area, sound->data->key);
    ObjectTransform toData;
    ObjectTransform::Invert(toData, area->data->placement);
    mth::Vector3 at;
    toData.TransformPoint(at, owner->GetWorldTransform()->position);
    for (u32 k = 0; k < area->channels[0].orderCount; ++k) {
      const SnfBindEntry& entry = list.binds[area->channels[0].order[k]];
      if (!entry.bind || !entry.bind->BoxHolds(at) || !entry.bind->Contains(at)) continue;
      SnfEvaluation evaluation;
      entry.bind->Evaluate(evaluation, at, area->listenerMatrix, area->data);
      ReportLine("sound area's owner at (%.2f, %.2f) of its data: in bind %u, progression %.2f", static_cast<double>(at.x),
                 static_cast<double>(at.y), entry.id, static_cast<double>(evaluation.progression));
      return;
    }
    ReportLine("sound area's owner at (%.2f, %.2f) of its data: in no bind", static_cast<double>(at.x),
               static_cast<double>(at.y));
  });
}

// The global sound areas' record after the areas' last step: the areas it collected (the
// character's is global) and, per layer, the area selected and its first hit (a bind, the
// area's own surface, or none).
void ReportGlobalSoundAreas() {
  const SnfGlobalRecord* record = SnfGlobalRecord::Get();
  if (!record) {
    ReportLine("global sound areas: no record");
    return;
  }
  static const char* const kHitKinds[] = {"no hit", "its surface", "a bind"};
  std::string layers;
  for (u32 layer = 0; layer < SnfGlobalRecord::kLayers; ++layer) {
    const SnfHit& hit = record->Hit(layer, 0);
    SnfModifier* area = SnfModifier::AsArea(record->Selected(layer));
    GameObject* owner = area ? area->OwnerObject() : nullptr;
    char text[128];
    if (owner)
      std::snprintf(text, sizeof(text), "%slayer %u selects the area on $k%08X (%s, id %d)", layer ? "; " : "", layer,
                    owner->key, kHitKinds[hit.kind <= SnfHit::kBind ? hit.kind : 0], hit.id);
    else
      std::snprintf(text, sizeof(text), "%slayer %u selects none (%s)", layer ? "; " : "", layer,
                    kHitKinds[hit.kind <= SnfHit::kBind ? hit.kind : 0]);
    layers += text;
  }
  ReportLine("global sound areas: %u collected by the areas' last step; %s", record->CollectedCount(), layers.c_str());
}

class SoundTour final : public Tour {
 public:
  void Request() override {
    RequestPropagationSound();
    RequestPlacedSounds();
    RequestSampleSound();
    RequestMovingSound();
    RequestSampleMixes();
  }
  void OnLoad(WorldManager& manager, s32) override {
    LoadSampleWaves();
    LoadSampleSwitchList();
    LoadSampleRandomList();
    LoadSampleCluster();
    PlaySampleSound();
    PlayPropagationSound();
    PlayPlacedSounds(manager);
    PlayMovingSound();
  }
  void Frame(WorldManager&, s32 frame) override {
    if (frame <= LoadedFrame()) return;
    StepMusicPause();
    MoveMovingSound();
  }
  void Report(WorldManager& manager) override {
    ReportSoundSection();
    ReportSoundAreas(manager);
    ReportGlobalSoundAreas();
  }
  void Release() override {
    ReleaseSampleWaves();
    ReleaseSampleSwitchList();
    ReleaseSampleRandomList();
    ReleaseSampleCluster();
    ReleaseSampleSound();
    ReleasePropagationSound();
    ReleasePlacedSounds();
    ReleaseMovingSound();
    ReleaseSampleMixes();
  }
  bool ReportAtRest(s32, bool lastFrame) override { return StepSoundEnd(lastFrame); }
};

}  // namespace

Tour& SoundTour() {
  static class SoundTour tour;
  return tour;
}

}  // namespace tour
