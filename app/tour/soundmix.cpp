// The sound tour's mixes and players: the scene mix and micro configuration, the played mix, the
// voices playing, the script's plays, the zone player and the sound linker.
#include "app/tour/soundmix.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "app/tour/report.h"
#include "app/tour/sample.h"
#include "app/tour/sound.h"
#include "app/tour/world.h"
#include "engine/base/loa/interface.h"
#include "engine/types/sound/snkplayer.h"
#include "engine/types/sound/snlmodifier.h"
#include "engine/types/sound/soundbank.h"
#include "platform/xaudio2/xaudio2control.h"
#include "slib/core/settings.h"
#include "slib/data/effectparams.h"
#include "slib/data/groupauxsend.h"
#include "slib/data/mixdata.h"
#include "slib/data/mixrecords.h"
#include "slib/mix/auxbus.h"
#include "slib/objects/mixsound.h"
#include "slib/objects/soundinstance.h"
#include "slib/objects/xaudio2voice.h"
#include "slib/services/ai.h"

namespace tour {

namespace {

// The mixes' and players' state: what its samples took and hold until the report.
struct MixState {
  u32 sampleMixKeys[2] = {};   // the scene mix's and the micro configuration's keys
  u32 sampleMixes[2] = {};     // their references, written by the loading service
  u32 playedMix = 0;        // its reference
  u32 playedMixHandle = 0;  // the service's handle of its sound object
};
MixState g_Mixes;

// The scene mix and the micro configuration the sample configuration names (SND_SceneMix,
// SND_MicroConfig): read through the sound engine's loading callback at start-up, with the
// sample descriptor, and given back after the report. The engine's mix state holds its own use
// of them and mixes by them; the report shows what the readers took from them.

// The mix the program plays beside the scene mix from start-up on, through the sound service:
// its variable 0 drives its level automation past the curve's end (held there), its variable 1
// its control 7 halfway along (the level of its echo on aux bus 2), which the service switches
// on; its group's compressor set goes to the fifth aux bus.
constexpr u32 kPlayedMixControl = 7;

void PlayMix() {
  auto* data = static_cast<SLib::SoundData*>(Keel::FromRef32(g_Mixes.playedMix));
  slib::ai* service = slib::ai::Get();
  if (!data || data->kind != 5 || !service) return;
  data->Resolve();
  service->PlaySound(&g_Mixes.playedMixHandle, data, 0, nullptr, nullptr, nullptr);
  service->InstanceParamSet(g_Mixes.playedMixHandle, slib::ai::kFirstVariable + 0, 2.0f);
  service->InstanceParamSet(g_Mixes.playedMixHandle, slib::ai::kFirstVariable + 1, 0.5f);
  service->InstanceInsertActivate(g_Mixes.playedMixHandle, kPlayedMixControl, 1);
}

}  // namespace

void RequestSampleMixes() {
  loa::Interface* loading = loa::GetInterface();
  if (!loading || !SLib::GetEngine()) return;
  g_Mixes.sampleMixKeys[0] = SLib::GetSettings().sceneMix;
  g_Mixes.sampleMixKeys[1] = SLib::GetSettings().microConfig;
  for (u32 i = 0; i < 2; ++i)
    if (g_Mixes.sampleMixKeys[i] != SLib::kInvalidKey) SLib::RequestSoundResource(&g_Mixes.sampleMixKeys[i], &g_Mixes.sampleMixes[i], 5 + i);
  SLib::RequestSoundResource(&kPlayedMix, &g_Mixes.playedMix, 5);
  loading->Flush();
  PlayMix();
}

void ReleaseSampleMixes() {
  if (SLib::Engine* sound = SLib::GetEngine()) {
    sound->ReleaseInstance(SLib::InstanceFromHandle(g_Mixes.playedMixHandle));
    sound->ReleaseResource(static_cast<SLib::SoundData*>(Keel::FromRef32(g_Mixes.playedMix)));
  }
  g_Mixes.playedMixHandle = g_Mixes.playedMix = 0;
  for (u32& reference : g_Mixes.sampleMixes) {
    if (SLib::Engine* sound = SLib::GetEngine())
      sound->ReleaseResource(static_cast<SLib::SoundData*>(Keel::FromRef32(reference)));
    reference = 0;
  }
}

namespace {

const char* EffectTypeName(s32 type) {
  switch (type) {
    case 0: return "echo";
    case 1: return "reverb";
    case 2: return "EQ";
    case 3: return "no effect";
    case 6:
    case 8: return "flanger";
    case 7: return "distortion";
    case 13: return "compressor";
    default: return "unknown effect";
  }
}

std::string GroupModifierText(const SLib::GroupModifier& modifier) {
  switch (modifier.kind) {
    case 0: {
      const auto& range = static_cast<const SLib::PanRangeModifier&>(modifier);
      char text[96];
      std::snprintf(text, sizeof(text), "pan range (x %.2f to %.2f, y %.2f to %.2f)", static_cast<double>(range.minimum[0]),
                    static_cast<double>(range.maximum[0]), static_cast<double>(range.minimum[1]),
                    static_cast<double>(range.maximum[1]));
      return text;
    }
    case 1: return "low-pass " + std::to_string(static_cast<const SLib::LowPassModifier&>(modifier).cutoff) + " Hz";
    case 2: {
      char text[64];
      std::snprintf(text, sizeof(text), "distance scaling (roll-off x%.2f)",
                    static_cast<double>(static_cast<const SLib::DistanceScalingModifier&>(modifier).rolloffScale));
      return text;
    }
    default: return "effect";
  }
}

}  // namespace

// The scene mix: its own fields, each group it defines and the effects of its aux buses; the
// micro configuration: each micro and its inserts.
void ReportSampleMixes() {
  constexpr u16 kStoredFlags = 0x3F9C;  // the flag bits a record stores
  auto* data = static_cast<SLib::SoundData*>(Keel::FromRef32(g_Mixes.sampleMixes[0]));
  if (g_Mixes.sampleMixKeys[0] == SLib::kInvalidKey) {
    ReportLine("no scene mix configured");
  } else if (!data || data->kind != 5) {
    ReportLine("scene mix $k%08X not loaded", g_Mixes.sampleMixKeys[0]);
  } else {
    const auto* mix = static_cast<const SLib::MixData*>(data);
    ReportLine("scene mix $k%08X: priority %u, fades in %.2f s and out %.2f s, distances %.1f to %.1f, stored flags "
               "0x%04X, %s",
               data->key, mix->mu_Priority, static_cast<double>(mix->mf_InTime), static_cast<double>(mix->mf_OutTime),
               static_cast<double>(mix->mf_Near), static_cast<double>(mix->mf_Far), data->flags & kStoredFlags,
               mix->ducking ? "ducking" : "no ducking");
    for (u32 i = 0; i < mix->groupCount; ++i) {
      const SLib::GroupDef* group = mix->Group(i);
      if (!group) continue;
      std::string modifiers, sends;
      for (u32 m = 0; m < group->mi_InsertCount; ++m)
        if (group->modifiers[m]) modifiers += (modifiers.empty() ? "" : ", ") + GroupModifierText(*group->modifiers[m]);
      for (u32 slot = 0; slot < SLib::GroupDef::kAuxSlots; ++slot)
        if (const SLib::GroupAuxSend* send = group->auxSends[slot])
          sends += (sends.empty() ? "" : ", ") + std::string("slot ") + std::to_string(slot) + " at " +
                   std::to_string(send->level) + " mB";
      ReportLine("scene mix $k%08X group %u: id 0x%X, output 0x%X, %d mB, state %u, modifiers: %s; aux sends: %s",
                 data->key, i, group->mu_GroupId, group->mu_OutputId, group->mi_GroupLevel, group->state,
                 modifiers.empty() ? "none" : modifiers.c_str(), sends.empty() ? "none" : sends.c_str());
    }
    std::string buses;
    for (u32 bus = 0; bus < SLib::MixData::kAuxBuses; ++bus)
      if (const SLib::EffectParams* effect = mix->auxEffects[bus])
        buses += (buses.empty() ? "" : ", ") + std::to_string(bus) + " " + EffectTypeName(effect->type) + " at " +
                 std::to_string(effect->GetLevel()) + " mB with " + std::to_string(effect->controlCount) + " control(s)";
    ReportLine("scene mix $k%08X aux buses: %s", data->key, buses.empty() ? "none" : buses.c_str());
  }
  data = static_cast<SLib::SoundData*>(Keel::FromRef32(g_Mixes.sampleMixes[1]));
  if (g_Mixes.sampleMixKeys[1] == SLib::kInvalidKey) {
    ReportLine("no micro configuration configured");
    return;
  }
  if (!data || data->kind != 6) {
    ReportLine("micro configuration $k%08X not loaded", g_Mixes.sampleMixKeys[1]);
    return;
  }
  const auto* config = static_cast<const SLib::MicroConfigData*>(data);
  ReportLine("micro configuration $k%08X: %u micro(s), priority %u, stored flags 0x%04X", data->key,
             config->microCount, config->priority, data->flags & kStoredFlags);
  for (u32 i = 0; i < config->microCount; ++i) {
    const SLib::MicroDef& micro = config->micros[i];
    std::string inserts;
    for (u32 n = 0; n < micro.insertCount; ++n)
      inserts += std::string(inserts.empty() ? "" : ", ") + (micro.inserts[n]->kind == 1 ? "directivity" : "pan remap");
    ReportLine("micro configuration $k%08X micro %u: target micro %u, %d mB, flags 0x%X, output %d, inserts: %s", data->key,
               i, micro.targetMicro, micro.m_microLevel, micro.m_microFlags, micro.i32_PhysicalOutput,
               inserts.empty() ? "none" : inserts.c_str());
  }
}

// The played mix: its weight (the level its automation leaves it), its level automation and
// its control (state and value, dB) and the level the control gave its echo set; the fifth aux bus on the main output, with the compressor's
// threshold the mixes gave it.
void ReportPlayedMix(SLib::Engine& sound) {
  static const char* const kAutomationStates[] = {"following", "holding", "ramping"};
  static const char* const kControlStates[] = {"idle", "running", "ramping", "finished", "disabled"};
  auto* mix = dynamic_cast<SLib::MixSound*>(SLib::InstanceFromHandle(g_Mixes.playedMixHandle));
  const SLib::MixSound::AuxRecord* record = mix ? &mix->auxRecords[SLib::MixSound::RecordOf(2)] : nullptr;
  const SLib::EffectParams* echo = mix ? mix->AuxSet(2) : nullptr;
  if (!mix || !mix->automation || !record->controlCount || !echo) {
    ReportLine("played mix $k%08X not playing with its automation and control", kPlayedMix);
  } else {
    const SLib::LevelAutomation& automation = *mix->automation;
    const SLib::ParameterControl& control = record->controls[0];
    ReportLine("played mix $k%08X: state %d, weight %.2f, level automation %s at %.2f dB, control %u %s at %.2f dB, "
               "aux bus 2 %s set at %d mB",
               kPlayedMix, mix->state, static_cast<double>(mix->weight), kAutomationStates[automation.state % 3],
               static_cast<double>(automation.value),
               control.Key(), kControlStates[control.state % 5], static_cast<double>(control.value),
               EffectTypeName(echo->type), echo->GetLevel());
  }
  if (const SLib::AuxBus* fifth = sound.GetAuxBus(SLib::EngineBase::kFifthAuxBus); fifth && fifth->voice)
    ReportLine("fifth aux bus: %s at %d mB on the main output, threshold %.1f dB; %u parameter block(s) sent",
               fifth->effectKind == 7 ? "compressor" : "no compressor", fifth->volume,
               static_cast<double>(fifth->compressorBlock.values[0]), fifth->blocksSent);
  else
    ReportLine("no fifth aux bus");
}

// The sound device the engine opened, the frames its mixer has mixed into it so far, and
// settings it took from the configuration; the sample descriptor.
// The voices the device plays (its performance data), the frames mixed and the stand-in
// meter's peak; a peak of zero (nothing audible reached the device) is "silent".
void ReportVoicesPlaying(SLib::Engine& sound) {
  pxaudio2::XAUDIO2_PERFORMANCE_DATA performance = {};
  if (pxaudio2::IXAudio2* device = sound.GetXAudio2()) device->GetPerformanceData(&performance);
  const float peak = pxaudio2::control::MixPeak();
  char peakText[32] = "silent";
  if (peak > 0.0f) std::snprintf(peakText, sizeof(peakText), "%.1f dBFS", 20.0 * std::log10(static_cast<double>(peak)));
  ReportLine("sound voices playing %u, mixed %llu frames, peak %s", performance.ActiveSourceVoiceCount,
             static_cast<unsigned long long>(pxaudio2::control::MixedFrames()), peakText);
}

// The bank items the scripts played through the SND_ library (the character's sound bank), and
// the voices of the sound banks' own instances: the line above counts every voice of the device,
// this one only those that the SNKs' sounds play through (the script's streamed loop and the
// looping chime the character's second bank starts by itself: two).
void ReportScriptSounds() {
  if (!SndScriptPlayCount()) return;
  slib::ai* service = slib::ai::Get();
  auto* instance = dynamic_cast<SLib::SoundInstance*>(SLib::InstanceFromHandle(SndLastScriptHandle()));
  const auto* voice = instance ? dynamic_cast<const SLib::XAudio2Voice*>(instance->child) : nullptr;
  const SLib::WaveData* wave = voice ? instance->GetWaveData() : nullptr;
  SLib::Engine* engine = SLib::GetEngine();
  SLib::SoundObject* last = SnkPlayer::LastStarted();
  auto* played = engine && engine->IsValidObject(last) ? dynamic_cast<SLib::SoundInstance*>(last) : nullptr;
  const auto* playedVoice = played ? dynamic_cast<const SLib::XAudio2Voice*>(played->child) : nullptr;
  const SLib::WaveData* playedWave = playedVoice && playedVoice->voice ? played->GetWaveData() : nullptr;
  const u32 count = (voice && voice->voice && wave ? 1 : 0) + (playedWave ? 1 : 0);
  char voices[256];
  std::snprintf(voices, sizeof(voices), "voices playing %u", count);
  if (voice && voice->voice && wave)
    std::snprintf(voices, sizeof(voices), "voices playing %u, a %s of wave $k%08X (%s%s), %d sample(s) played", count,
                  ChildKindName(instance->child), wave->key,
                  (wave->Flags() & SLib::WaveData::kStreamed) ? "streamed" : "in memory",
                  instance->child->loop ? ", looping" : "", instance->GetPlayedSamples(true));
  ReportLine("SND_ script plays: %u, the last as instance 0x%08X (state %u): %s", SndScriptPlayCount(),
             SndLastScriptHandle(), service ? service->InstanceState(SndLastScriptHandle()) : 0, voices);
  if (!SnkPlayer::StartedCount()) return;
  char own[160] = "no voice";
  if (playedWave)
    std::snprintf(own, sizeof(own), "a %s of wave $k%08X (%s%s)", ChildKindName(played->child), playedWave->key,
                  (playedWave->Flags() & SLib::WaveData::kStreamed) ? "streamed" : "in memory",
                  played->child->loop ? ", looping" : "");
  ReportLine("sound-bank players: %u sound(s) started by themselves, the last %s: %s", SnkPlayer::StartedCount(),
             played ? (played->state == SLib::SoundObject::kStatePlaying ? "playing" : "not playing") : "gone", own);
}

namespace {

// The zone player: its sound bank's automatic player waits for micro 0 to be inside its
// object's event zone (play kind 1, asked through the zone queries engine creation installs)
// and starts its looping chime once it is.

}  // namespace

void ReportZonePlayer() {
  GameObject* object = FindWorldObject(WorldManager::Get(), kZonePlayerObject);
  SnkModifier* snk = object ? SnkModifier::AsBank(object->GetModifier(SnkModifier::kType, 0)) : nullptr;
  const SnkPlayerData* player = snk ? snk->m_player : nullptr;
  if (!player || player->PlayKind() != SnkPlayerData::kKindZone) return;
  mth::Vector3 listener;
  const bool inside = player->playAnchor.GetPosition(listener) &&
                      GetSnkZoneQueries().containsPoint(object, player->playZoneOrGroup, listener);
  ReportLine("sound-bank zone player: %s its event zone, %u sound(s) started, %u playing",
             inside ? "listener inside" : "listener outside", player->playCount, player->playingCount);
}

namespace {

// The linker object's sound linker, which its script started on segment 1 and moved to segment
// 2 through the SNL_ library: the segment it plays, its state, what SNL_StatusGet answers and the
// voice of the segment's instance.

}  // namespace

void ReportSampleLinker() {
  GameObject* object = FindWorldObject(WorldManager::Get(), kLinkerObject);
  SnlModifier* linker = object ? SnlModifier::AsLinker(object->GetModifierUncached(SnlModifier::kType, 0)) : nullptr;
  const SnlData* data = linker ? linker->Data() : nullptr;
  if (!data) return;
  const snd::LinkerService* service = snd::GetLinkerService();
  const u32 status = service ? service->status(linker) : 0;
  auto* instance = dynamic_cast<SLib::SoundInstance*>(linker->current.a);
  const auto* voice = instance ? dynamic_cast<const SLib::XAudio2Voice*>(instance->child) : nullptr;
  const SLib::WaveData* wave = voice && voice->voice ? instance->GetWaveData() : nullptr;
  char own[160] = "no voice";
  if (wave)
    std::snprintf(own, sizeof(own), "a %s of wave $k%08X (%s%s)", ChildKindName(instance->child), wave->key,
                  (wave->Flags() & SLib::WaveData::kStreamed) ? "streamed" : "in memory",
                  instance->child->loop ? ", looping" : "");
  if (linker->currentEntry >= 0 && static_cast<u32>(linker->currentEntry) < data->entryCount)
    ReportLine("sound linker of $k%08X with data $k%08X: segment %u of %u playing (state %u), status %u: %s",
               kLinkerObject, data->key, data->entries[linker->currentEntry]->id, data->entryCount, linker->state,
               status, own);
  else
    ReportLine("sound linker of $k%08X with data $k%08X: no segment of %u playing (state %u), status %u", kLinkerObject,
               data->key, data->entryCount, linker->state, status);
}

}  // namespace tour
