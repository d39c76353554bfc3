// XAudio2 2.7's own reverb, created through COM (CoCreateInstance of CLSID_AudioReverb,
// in-process, for IID_IUnknown), and its parameter block with the limits XAudio2 checks.
// Names, class id, record and values are XAudio2's. Served by FAudio's reverb.
#pragma once

#include <cstdint>

#include "platform/xaudio2/xaudio2.h"

namespace pxaudio2 {

extern const CLSID CLSID_AudioReverb;
extern const IID IID_IUnknown;

#pragma pack(push, 1)
struct XAUDIO2FX_REVERB_PARAMETERS {
  float WetDryMix;
  UINT32 ReflectionsDelay;
  BYTE ReverbDelay;
  BYTE RearDelay;
  BYTE PositionLeft;
  BYTE PositionRight;
  BYTE PositionMatrixLeft;
  BYTE PositionMatrixRight;
  BYTE EarlyDiffusion;
  BYTE LateDiffusion;
  BYTE LowEQGain;
  BYTE LowEQCutoff;
  BYTE HighEQGain;
  BYTE HighEQCutoff;
  float RoomFilterFreq;
  float RoomFilterMain;
  float RoomFilterHF;
  float ReflectionsGain;
  float ReverbGain;
  float DecayTime;
  float Density;
  float RoomSize;
};
#pragma pack(pop)
static_assert(sizeof(XAUDIO2FX_REVERB_PARAMETERS) == 52, "the reverb's block");

// The reverb described by the I3DL2 listener properties: levels in millibels, times in
// seconds, diffusion and density in percent, the high-frequency reference in hertz.
#pragma pack(push, 1)
struct XAUDIO2FX_REVERB_I3DL2_PARAMETERS {
  float WetDryMix;
  std::int32_t Room;
  std::int32_t RoomHF;
  float RoomRolloffFactor;
  float DecayTime;
  float DecayHFRatio;
  std::int32_t Reflections;
  float ReflectionsDelay;
  std::int32_t Reverb;
  float ReverbDelay;
  float Diffusion;
  float Density;
  float HFReference;
};
#pragma pack(pop)
static_assert(sizeof(XAUDIO2FX_REVERB_I3DL2_PARAMETERS) == 52, "the I3DL2 record");

// Fills every field of native from the I3DL2 form, as XAudio2's own helper does: the fields
// without an I3DL2 counterpart take the reverb's defaults (the high EQ cut-off 6), the room
// roll-off factor is ignored, the decay ratio picks the EQ gains, the delays are clamped to the
// reverb's ranges (the reflections delay to at least 1 ms).
void ReverbConvertI3DL2ToNative(const XAUDIO2FX_REVERB_I3DL2_PARAMETERS* i3dl2, XAUDIO2FX_REVERB_PARAMETERS* native);

constexpr UINT32 XAUDIO2FX_REVERB_MAX_REFLECTIONS_DELAY = 300;
constexpr BYTE XAUDIO2FX_REVERB_MAX_REVERB_DELAY = 85;
constexpr BYTE XAUDIO2FX_REVERB_MAX_REAR_DELAY = 5;
constexpr BYTE XAUDIO2FX_REVERB_MAX_POSITION = 30;
constexpr BYTE XAUDIO2FX_REVERB_MAX_DIFFUSION = 15;
constexpr BYTE XAUDIO2FX_REVERB_MAX_LOW_EQ_GAIN = 12;
constexpr BYTE XAUDIO2FX_REVERB_MAX_LOW_EQ_CUTOFF = 9;
constexpr BYTE XAUDIO2FX_REVERB_MAX_HIGH_EQ_GAIN = 8;
constexpr BYTE XAUDIO2FX_REVERB_MAX_HIGH_EQ_CUTOFF = 14;
constexpr float XAUDIO2FX_REVERB_MIN_ROOM_FILTER_FREQ = 20.0f;
constexpr float XAUDIO2FX_REVERB_MAX_ROOM_FILTER_FREQ = 20000.0f;
constexpr float XAUDIO2FX_REVERB_MIN_ROOM_FILTER_MAIN = -100.0f;
constexpr float XAUDIO2FX_REVERB_MAX_ROOM_FILTER_MAIN = 0.0f;
constexpr float XAUDIO2FX_REVERB_MIN_ROOM_FILTER_HF = -100.0f;
constexpr float XAUDIO2FX_REVERB_MAX_ROOM_FILTER_HF = 0.0f;
constexpr float XAUDIO2FX_REVERB_MIN_REFLECTIONS_GAIN = -100.0f;
constexpr float XAUDIO2FX_REVERB_MAX_REFLECTIONS_GAIN = 20.0f;
constexpr float XAUDIO2FX_REVERB_MIN_REVERB_GAIN = -100.0f;
constexpr float XAUDIO2FX_REVERB_MAX_REVERB_GAIN = 20.0f;
constexpr float XAUDIO2FX_REVERB_MIN_DECAY_TIME = 0.1f;
constexpr float XAUDIO2FX_REVERB_MIN_DENSITY = 0.0f;
constexpr float XAUDIO2FX_REVERB_MAX_DENSITY = 100.0f;
constexpr float XAUDIO2FX_REVERB_MIN_ROOM_SIZE = 0.0f;
constexpr float XAUDIO2FX_REVERB_MAX_ROOM_SIZE = 100.0f;

}  // namespace pxaudio2
