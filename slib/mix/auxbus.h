// An aux bus: one of the engine's four effect outputs, a one-channel submix voice at 48000 Hz
// that every source voice sends to (at the voice's aux-send level of that bus) and that mixes
// into the main output voice. The bus lives from the engine's start to its stop; its voice is
// made again after a device restart. Main thread.
#pragma once

#include "keel/core/types.h"
#include "platform/xaudio2/xaudio2.h"
#include "slib/effects/xapoeffect.h"

namespace mth {
struct Curve;
}

namespace SLib {

class EngineBase;
class EffectParams;
class MixData;
class MixSound;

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
  // The transition and parameter step of the frame: picks this frame's target set (the best
  // mixes' blend, else the scene mix's set), moves the fade-in, fade-out, switch or crossfade
  // on by the engine's frame time and applies what changed (level, effect kind, parameters).
  virtual void FrameUpdate(EngineBase* engine);
  // The effect kind of a parameter set's type (0 none).
  virtual void SetEffectKind(s32 effectType);
  // The blend of two sets (weights 1 - x and x) for the active effect.
  virtual void SetEffectParameters(const EffectParams* a, const EffectParams* b, f32 x);

  // Forgets the mix contributions of the last frame. Nothing while muted or without index.
  void ClearFrame();
  // A playing mix offers its set for this bus: the highest priority wins, equal priorities
  // blend by their weights. Nothing without index or for a weight of about 0.
  void ContributeMix(const MixSound& mix);

  // The output mute of the interface service: on, the bus's fade level is saved and goes to
  // -20000 mB; off, the saved level comes back. Either way the bus then applies its effect
  // and fade levels, clamped to -10000 ... 0 mB. Nothing when the state does not change.
  void SetMute(bool on);

  static constexpr u32 kDirtyKind = 0x1;
  static constexpr u32 kDirtyParameters = 0x2;
  static constexpr u32 kDirtyLevel = 0x4;
  static constexpr u32 kEffectTypes = 14;
  // A transition without a curve moves this much a frame.
  static constexpr f32 kStepWithoutCurve = 0.1f;

  enum Transition : u8 { kIdle, kFadeIn, kFadeOut, kSwitch, kCrossfade };

  // The effect kind (1 to 7) of an effect type, 0 for none.
  static s32 KindOfType(s32 effectType);
  // An equaliser band's gain for its level: 10^(mB x 0.0005) from 600 mB up (where the level
  // table stops), clamped to the equaliser's 0.126 ... 7.94.
  static f32 EqGain(s32 millibels);

  // The blocks the effects of kinds 1 to 8 take.
  struct EchoParameters {
    f32 wetDryMix, feedback, delay;  // delay in ms
  };
  struct ReverbParameters {
    f32 wetDryMix;
    u32 reflectionsDelay;
    u8 reverbDelay, rearDelay, positionLeft, positionRight, positionMatrixLeft, positionMatrixRight, earlyDiffusion,
        lateDiffusion, lowEQGain, lowEQCutoff, highEQGain, highEQCutoff;
    f32 roomFilterFreq, roomFilterMain, roomFilterHF, reflectionsGain, reverbGain, decayTime, density, roomSize;
  };
  struct EqParameters {
    struct Band {
      f32 frequencyCenter, gain, bandwidth;
    } bands[4];
  };
  struct DistortionParameters {
    f32 linearGain, quadraticGain, ceiling, floor, wetGain, dryGain;
  };
  struct FlangerParameters {
    u32 waveform;
    f32 rate, mix, feedback, maxDelay;
  };
  struct CompressorParameters {
    f32 values[6];
    u32 bypass;
  };
  static_assert(sizeof(EchoParameters) == 12 && sizeof(ReverbParameters) == 52 && sizeof(EqParameters) == 48 &&
                    sizeof(DistortionParameters) == DistortionEffect::kBlockSize &&
                    sizeof(FlangerParameters) == FlangerEffect::kBlockSize &&
                    sizeof(CompressorParameters) == CompressorEffect::kBlockSize,
                "the blocks are the effects' own sizes");
  static constexpr s32 kMutedLevel = -20000;

  s32 index = -1;
  u32 dirty = 0;
  s32 fadeLevel = -10000;
  s32 effectLevel = -10000;
  const mth::Curve* transitionCurve = nullptr;
  f32 curveSpeed = 0.0f;
  f32 crossfade = 1.0f;
  f32 fadeGain = 0.0f;
  f32 elapsed = 0.0f;
  EffectParams* current = nullptr;
  EffectParams* next = nullptr;
  s32 muted = 0;
  s32 savedFadeLevel = -10000;
  u32 bestPriority = 0;
  s32 chosenType = -1;
  u32 counts[kEffectTypes] = {};
  f32 weights[kEffectTypes] = {};
  const MixData* sources[kEffectTypes] = {};
  EffectParams* accumulated[kEffectTypes] = {};
  Transition transition = kIdle;
  s32 volume = 0;  // the submix voice's volume, mB
  s32 ownsVoice = 1;
  pxaudio2::IXAudio2Voice* voice = nullptr;
  s32 effectKind = 0;
  EchoParameters echoBlock = {};
  ReverbParameters reverbBlock = {};
  EqParameters eqBlock = {};
  DistortionParameters distortionBlock = {};
  FlangerParameters flangerBlocks[2] = {};
  CompressorParameters compressorBlock = {};
  CaptureEffect::Parameters captureBlock = {};

 private:
  // The block of a kind when the kind is selected.
  void WriteDefaults(s32 kind);
  // A set of the active kind's type into the kind's block; false for any other set.
  bool ConvertParameters(const EffectParams& set);
  // The accumulating sets, one per effect type that has a set class.
  void MakeAccumulators();
  void FreeSets();
  // The transition curve of a mix data (that has a fade-in curve too), else of the scene mix.
  void TakeCurve(const MixData* source, const MixData* sceneMix);
  void RunTransition(f32 dt);
};

}  // namespace SLib
