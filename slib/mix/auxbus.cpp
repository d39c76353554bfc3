#include "slib/mix/auxbus.h"

#include "slib/core/slibengine.h"

namespace SLib {

AuxBus::~AuxBus() { ReleaseVoice(); }

u32 AuxBus::CreateVoice(EngineBase* engine, s32 busIndex) {
  auto* xaudio2Engine = dynamic_cast<Engine*>(engine);
  if (!xaudio2Engine || !xaudio2Engine->IsStarted()) return 0;
  index = busIndex;
  if (busIndex < 0 || busIndex >= static_cast<s32>(EngineBase::kAuxBusCount)) return 0;
  pxaudio2::IXAudio2* xaudio2 = xaudio2Engine->GetXAudio2();
  pxaudio2::IXAudio2SubmixVoice* submix = nullptr;
  if (!xaudio2 || xaudio2->CreateSubmixVoice(&submix, kChannels, kSampleRate, 0, 0, nullptr, nullptr) != pxaudio2::S_OK) {
    voice = nullptr;
    return 0;
  }
  voice = submix;
  ownsVoice = 1;
  volume = 0;
  return 1;
}

void AuxBus::SetLevel(s32 millibels) {
  // The stand-in submix voice mixes at unity and has no volume of its own: the bus keeps the
  // level, which is what its voice would be sent.
  volume = millibels;
}

void AuxBus::SetMute(bool on) {
  if (static_cast<s32>(on) == muted) return;
  muted = on ? 1 : 0;
  if (on) {
    savedFadeLevel = fadeLevel;
    if (fadeLevel != kMutedLevel) {
      fadeLevel = kMutedLevel;
      dirty |= kDirtyLevel;
    }
  } else if (savedFadeLevel != fadeLevel) {
    fadeLevel = savedFadeLevel;
    dirty |= kDirtyLevel;
  }
  const s32 level = effectLevel + fadeLevel;
  SetLevel(level < -10000 ? -10000 : level > 0 ? 0 : level);
}

void AuxBus::ReleaseVoice() {
  if (voice && ownsVoice) voice->DestroyVoice();
  voice = nullptr;
}

}  // namespace SLib
