// The sound settings record: the engine's tuning from the SND_ configuration keys, with
// their defaults until the configuration is read, and the settings-ready flag that lets the
// streaming thread serve streamed voices and the data cache. The flag is read by the
// streaming thread (atomic); everything else is main-thread only.
#pragma once

#include "keel/core/types.h"

namespace SLib {

// The key that means no resource.
constexpr u32 kInvalidKey = 0;

struct Settings {
  u32 microConfig = kInvalidKey;
  u32 sceneMix = kInvalidKey;
  u32 soundVariablesFile = kInvalidKey;
  u32 fadeInCurves[3] = {kInvalidKey, kInvalidKey, kInvalidKey};   // pause levels 0, 1, 2
  u32 fadeOutCurves[3] = {kInvalidKey, kInvalidKey, kInvalidKey};  // pause levels 0, 1, 2
  u32 category = kInvalidKey;
  f32 rolloff = 1.0f;
  f32 doppler = 1.0f;
  f32 surround = 1.0f;
  s32 projectOptions = 0;
  s32 maxStream = 8;
  s32 memoryTotal = 0xA00000;
  s32 memoryPrefetch = 0x400000;
  s32 occlusionInitFreq = 800;
  s32 occlusionInitUpdatePeriod = 20;
  f32 micAccMax = 10.0f;
  f32 virtualizationTime = 1.0f;
  s32 emulationThreshold = -9000;  // millibels
  s32 urgentFadeOutFrames = 4;
  f32 filterResonanceFactor = 1.0f;
  u32 clusteringMinimumLifetime = 0;
  u16 clusteringMaxWeightForGroupingSource = 25;
  u16 clusteringMaxDistanceToCamera = 400;
  u8 clusteringAngleDistanceProportion = 75;
  f32 clusteringGainPerElement = 1.25f;
  u32 propagationConfigFile = kInvalidKey;
  s32 polyphonyThreshold = 96;
  u32 autoSwitchCurveKey = kInvalidKey;
};

// The platform names by index: 0 "PC", 1 "DURANGO", 2 "ORBIS", 3 "EDITOR", 4 "WII", 5 "CAFE",
// 6 "3DS", any other index "UNKNOWN".
const char* PlatformName(s32 index);
// The platform index of the configuration's target code (through the host): 0 -> 0, 3 -> 5,
// 4 -> 1, 5 -> 2, any other code -1.
s32 PlatformIndexOfTargetCode(u32 code);
s32 CurrentPlatformIndex();

// Fills every field from the SND_ configuration keys through the host's lookups, each missing
// key giving its default; the keys with "[%s]" take the platform's name. Percent values are the
// integer taken as unsigned, times 0.01; the filter resonance factor is held to [0.7, 10]; the
// clustering gain per element is the percent value times 0.1 (default 1.25).
void ReadSoundSettings(Settings& settings, s32 platformIndex);

// The process's settings record.
Settings& GetSettings();

// Raised once the settings were read; lowered when the engine stops for good (not by a
// restart of the device).
bool IsSettingsReady();
void RaiseSettingsReady();
void LowerSettingsReady();

}  // namespace SLib
