/*
 * Fills one process-wide record from the host's configuration lookups and keeps an atomic ready
 * flag beside it. Small helpers call the host and choose between its answer and a default, so the
 * host table must be set before the read. Filling the record does not raise the flag: the caller
 * does that afterwards, and the release ordering makes the finished writes visible to a thread
 * that sees it raised.
 */
#include "slib/core/settings.h"

#include <atomic>
#include <cstdio>

#include "slib/core/host.h"

namespace SLib {

namespace {
Settings s_Settings;
std::atomic<u32> s_SettingsReady{0};

s32 ConfigInt(const char* name, s32 fallback) {
  const Host& host = GetHost();
  bool found = false;
  const s32 value = host.getInt ? host.getInt(name, &found) : 0;
  // The found flag decides, not the value, so a configured 0 is kept and does not turn into the
  // fallback.
  return found ? value : fallback;
}

// The configured integer taken as unsigned, times 0.01.
f32 ConfigPercent(const char* name, f32 fallback) {
  const Host& host = GetHost();
  bool found = false;
  const s32 value = host.getInt ? host.getInt(name, &found) : 0;
  // The fallback is already a factor and is not scaled: a configured 150 gives 1.5, while a
  // missing key gives the fallback as it stands.
  return found ? static_cast<f32>(static_cast<u32>(value)) * 0.01f : fallback;
}

u32 ConfigKey(const char* name) {
  const Host& host = GetHost();
  bool found = false;
  const u32 key = host.getKeyValue ? host.getKeyValue(name, &found) : kInvalidKey;
  return found ? key : kInvalidKey;
}

// The format must hold exactly one %s: "SND_MaxStream[%s]" with "PC" looks up "SND_MaxStream[PC]".
// A name past 127 characters would be cut and another key looked up.
s32 ConfigPlatformInt(const char* format, const char* platform, s32 fallback) {
  char name[128];
  std::snprintf(name, sizeof(name), format, platform);
  return ConfigInt(name, fallback);
}

}  // namespace

const char* PlatformName(s32 index) {
  static const char* const kNames[] = {"PC", "DURANGO", "ORBIS", "EDITOR", "WII", "CAFE", "3DS"};
  return index >= 0 && index < 7 ? kNames[index] : "UNKNOWN";
}

// No code leads to index 3, 4 or 6; an unlisted code gives -1, whose platform name is "UNKNOWN",
// and that name then goes into the per-platform keys.
s32 PlatformIndexOfTargetCode(u32 code) {
  switch (code) {
    case 0: return 0;
    case 3: return 5;
    case 4: return 1;
    case 5: return 2;
    default: return -1;
  }
}

s32 CurrentPlatformIndex() {
  const Host& host = GetHost();
  return PlatformIndexOfTargetCode(host.targetCode ? host.targetCode() : 0);
}

void ReadSoundSettings(Settings& s, s32 platformIndex) {
  const char* platform = PlatformName(platformIndex);
  s.rolloff = ConfigPercent("SND_Rolloff", 1.0f);
  s.doppler = ConfigPercent("SND_Doppler", 1.0f);
  s.surround = ConfigPercent("SND_Surround", 1.0f);
  s.projectOptions = ConfigInt("SND_ProjectOptions", 0);
  s.occlusionInitFreq = ConfigInt("SND_OcclusionInitFreq", 800);
  s.occlusionInitUpdatePeriod = ConfigInt("SND_OcclusionInitUpdatePeriod", 20);
  s.micAccMax = ConfigPercent("SND_MicAccMax", 10.0f);
  s.virtualizationTime = ConfigPercent("SND_VirtualizationTime", 1.0f);
  s.emulationThreshold = ConfigInt("SND_EmulationThreshold", -9000);
  s.urgentFadeOutFrames = ConfigInt("SND_UrgentFadeOutFrames", 4);
  f32 resonance = ConfigPercent("SND_FilterResonanceFactor", 1.0f);
  // Held to the range after scaling, so a configured 50 becomes 0.7 and 2000 becomes 10; a
  // negative integer, read as unsigned, also ends at 10.
  if (resonance < 0.7f) resonance = 0.7f;
  if (resonance > 10.0f) resonance = 10.0f;
  s.filterResonanceFactor = resonance;
  s.sceneMix = ConfigKey("SND_SceneMix");
  s.microConfig = ConfigKey("SND_MicroConfig");
  s.soundVariablesFile = ConfigKey("SND_SoundVariablesFile");
  s.category = ConfigKey("SND_Category");
  // The brackets here are part of the literal key name; only the keys read through
  // ConfigPlatformInt are formatted.
  s.fadeInCurves[0] = ConfigKey("SND_FadeInCurve[Pauselevel0]");
  s.fadeOutCurves[0] = ConfigKey("SND_FadeOutCurve[Pauselevel0]");
  s.fadeInCurves[1] = ConfigKey("SND_FadeInCurve[Pauselevel1]");
  s.fadeOutCurves[1] = ConfigKey("SND_FadeOutCurve[Pauselevel1]");
  s.fadeInCurves[2] = ConfigKey("SND_FadeInCurve[Pauselevel2]");
  s.fadeOutCurves[2] = ConfigKey("SND_FadeOutCurve[Pauselevel2]");
  s.maxStream = ConfigPlatformInt("SND_MaxStream[%s]", platform, 8);
  s.memoryTotal = ConfigPlatformInt("SND_MemorySize[Total][%s]", platform, 0xA00000);
  s.memoryPrefetch = ConfigPlatformInt("SND_MemorySize[Prefetch][%s]", platform, 0x400000);
  s.clusteringMinimumLifetime = static_cast<u32>(ConfigInt("SND_Clustering_MinimumLifetime", 0));
  // The narrowing casts keep only the low bits, so values belong within 0 to 65535 here and 0 to
  // 255 for the proportion below, where 300 would be stored as 44.
  s.clusteringMaxWeightForGroupingSource =
      static_cast<u16>(ConfigInt("SND_Clustering_MaxWeightForGroupingSource", 25));
  s.clusteringMaxDistanceToCamera = static_cast<u16>(ConfigInt("SND_Clustering_MaxDistanceToCamera", 400));
  s.clusteringAngleDistanceProportion = static_cast<u8>(ConfigInt("SND_Clustering_AngleDistanceProportion", 75));
  // The extra 0.1 makes the configured integer count thousandths: 1250 gives 12.5, then 1.25, the
  // same as the default.
  s.clusteringGainPerElement = ConfigPercent("SND_Clustering_GainPerElement", 12.5f) * 0.1f;
  s.propagationConfigFile = ConfigKey("SND_PropagationConfigFile");
  s.polyphonyThreshold = ConfigPlatformInt("SND_PolyphonyThreshold[%s]", platform, 96);
  s.autoSwitchCurveKey = ConfigKey("SND_AutoSwitchCurveKey");
}

Settings& GetSettings() { return s_Settings; }

bool IsSettingsReady() { return s_SettingsReady.load(std::memory_order_acquire) != 0; }

void RaiseSettingsReady() {
  u32 lowered = 0;
  // Only a lowered flag changes, so raising it again has no effect.
  s_SettingsReady.compare_exchange_strong(lowered, 1, std::memory_order_acq_rel);
}

// Only the flag changes; the record keeps the values last read.
void LowerSettingsReady() { s_SettingsReady.store(0, std::memory_order_release); }

}  // namespace SLib
