// An aux bus: one of the engine's four effect outputs, a one-channel submix voice at 48000 Hz
// that every source voice sends to (at the voice's aux-send level of that bus) and that mixes
// into the main output voice. The bus lives from the engine's start to its stop; its voice is
// made again after a device restart. Main thread.
#pragma once

#include "keel/core/types.h"
#include "platform/xaudio2/xaudio2.h"

namespace SLib {

class EngineBase;

class AuxBus {
 public:
  static constexpr u32 kChannels = 1;
  static constexpr u32 kSampleRate = 48000;

  AuxBus() = default;
  AuxBus(const AuxBus&) = delete;
  AuxBus& operator=(const AuxBus&) = delete;
  // Releases the voice.
  virtual ~AuxBus();

  // 1 when the bus has its voice: buses 0 to 3 make a submix voice of their own; fails while
  // the engine is not started or has no device, and for any other index (the fifth bus, on the
  // main output voice, needs the engine's own effects).
  virtual u32 CreateVoice(EngineBase* engine, s32 busIndex);
  // Destroys an owned voice; the bus keeps its index.
  virtual void ReleaseVoice();
  // The submix voice's level in millibels.
  virtual void SetLevel(s32 millibels);

  // The output mute of the interface service: on, the bus's fade level is saved and goes to
  // -20000 mB; off, the saved level comes back. Either way the bus then applies its effect
  // and fade levels, clamped to -10000 ... 0 mB. Nothing when the state does not change.
  void SetMute(bool on);

  static constexpr u32 kDirtyLevel = 0x4;
  static constexpr s32 kMutedLevel = -20000;

  s32 index = -1;
  u32 dirty = 0;
  s32 fadeLevel = -10000;
  s32 effectLevel = -10000;
  s32 muted = 0;
  s32 savedFadeLevel = -10000;
  s32 volume = 0;  // the submix voice's volume, mB
  s32 ownsVoice = 1;
  pxaudio2::IXAudio2Voice* voice = nullptr;
};

}  // namespace SLib
