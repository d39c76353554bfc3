#include "platform/xaudio2/xaudio2fx.h"

#include <cmath>

namespace pxaudio2 {

namespace {

constexpr BYTE kDefaultRearDelay = 5;
constexpr BYTE kDefaultPosition = 6;
constexpr BYTE kDefaultPositionMatrix = 27;
constexpr float kDefaultRoomSize = 100.0f;
constexpr BYTE kEqGainNeutral = 8;

// The EQ gain step of a decay ratio: 8 (flat) less four steps per decade of the ratio, at most
// eight steps down (a ratio of 0 or below, or not a number, is the most).
BYTE EqGainOf(double decades) {
  std::int32_t index = decades > -2.0 ? static_cast<std::int32_t>(4.0 * decades) : -8;
  if (index < -8) index = -8;
  return static_cast<BYTE>(index < 0 ? index + 8 : kEqGainNeutral);
}

// A byte field from a value of the file: what lies outside 0 to 255 (or is not a number) is
// held at the nearer end instead of being converted out of range.
BYTE ByteOf(float value) {
  if (!(value > 0.0f)) return 0;
  return value >= 255.0f ? BYTE{255} : static_cast<BYTE>(value);
}

}  // namespace

void ReverbConvertI3DL2ToNative(const XAUDIO2FX_REVERB_I3DL2_PARAMETERS* i3dl2, XAUDIO2FX_REVERB_PARAMETERS* native) {
  native->RearDelay = kDefaultRearDelay;
  native->PositionLeft = native->PositionRight = kDefaultPosition;
  native->PositionMatrixLeft = native->PositionMatrixRight = kDefaultPositionMatrix;
  native->RoomSize = kDefaultRoomSize;
  native->LowEQCutoff = 4;
  native->HighEQCutoff = 6;

  native->RoomFilterMain = static_cast<float>(i3dl2->Room) / 100.0f;
  native->RoomFilterHF = static_cast<float>(i3dl2->RoomHF) / 100.0f;
  if (i3dl2->DecayHFRatio >= 1.0f) {
    // High frequencies last longer: the low end is cut and the decay stretched.
    native->LowEQGain = EqGainOf(-std::log10(i3dl2->DecayHFRatio));
    native->HighEQGain = kEqGainNeutral;
    native->DecayTime = i3dl2->DecayTime * i3dl2->DecayHFRatio;
  } else {
    native->LowEQGain = kEqGainNeutral;
    native->HighEQGain = EqGainOf(std::log10(i3dl2->DecayHFRatio));
    native->DecayTime = i3dl2->DecayTime;
  }

  float reflectionsDelay = i3dl2->ReflectionsDelay * 1000.0f;
  if (reflectionsDelay >= static_cast<float>(XAUDIO2FX_REVERB_MAX_REFLECTIONS_DELAY))
    reflectionsDelay = static_cast<float>(XAUDIO2FX_REVERB_MAX_REFLECTIONS_DELAY - 1);
  else if (!(reflectionsDelay > 1.0f))
    reflectionsDelay = 1.0f;
  native->ReflectionsDelay = static_cast<UINT32>(reflectionsDelay);

  float reverbDelay = i3dl2->ReverbDelay * 1000.0f;
  if (reverbDelay >= static_cast<float>(XAUDIO2FX_REVERB_MAX_REVERB_DELAY))
    reverbDelay = static_cast<float>(XAUDIO2FX_REVERB_MAX_REVERB_DELAY - 1);
  native->ReverbDelay = ByteOf(reverbDelay);

  native->ReflectionsGain = static_cast<float>(i3dl2->Reflections) / 100.0f;
  native->ReverbGain = static_cast<float>(i3dl2->Reverb) / 100.0f;
  native->EarlyDiffusion = ByteOf(15.0f * i3dl2->Diffusion / 100.0f);
  native->LateDiffusion = native->EarlyDiffusion;
  native->Density = i3dl2->Density;
  native->RoomFilterFreq = i3dl2->HFReference;
  native->WetDryMix = i3dl2->WetDryMix;
}

}  // namespace pxaudio2
