// The effect library XAudio2 2.7 programs create echo and equaliser effects from: CreateFX
// with the class of the effect, and the parameter blocks those effects take. Names, class ids,
// records and limits are the library's; only what the sound engine calls is declared. Served
// by FAudio's effect library: the object handed out goes in a voice's effect chain
// (XAUDIO2_EFFECT_DESCRIPTOR::pEffect) and takes its block through SetEffectParameters.
#pragma once

#include "platform/xaudio2/xaudio2.h"

namespace pxaudio2 {

extern const CLSID CLSID_FXEcho;
extern const CLSID CLSID_FXEQ;

#pragma pack(push, 1)
struct FXECHO_PARAMETERS {
  float WetDryMix;  // 0 ... 1
  float Feedback;   // 0 ... 1
  float Delay;      // ms, 1 ... 2000
};

struct FXEQ_PARAMETERS {
  float FrequencyCenter0, Gain0, Bandwidth0;
  float FrequencyCenter1, Gain1, Bandwidth1;
  float FrequencyCenter2, Gain2, Bandwidth2;
  float FrequencyCenter3, Gain3, Bandwidth3;
};
#pragma pack(pop)
static_assert(sizeof(FXECHO_PARAMETERS) == 12 && sizeof(FXEQ_PARAMETERS) == 48, "the blocks the effects take");

constexpr float FXEQ_MIN_FREQUENCY_CENTER = 20.0f;
constexpr float FXEQ_MAX_FREQUENCY_CENTER = 20000.0f;
constexpr float FXEQ_MIN_GAIN = 0.126f;
constexpr float FXEQ_MAX_GAIN = 7.94f;
constexpr float FXEQ_MIN_BANDWIDTH = 0.1f;
constexpr float FXEQ_MAX_BANDWIDTH = 2.0f;
constexpr float FXECHO_MIN_DELAY = 1.0f;
constexpr float FXECHO_MAX_DELAY = 2000.0f;

// The effect of the class, with one reference the caller releases; REGDB_E_CLASSNOTREG for a
// class the library does not have, E_FAIL when the effect cannot be made.
HRESULT CreateFX(REFCLSID clsid, IUnknown** effect);

}  // namespace pxaudio2
