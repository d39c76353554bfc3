// An aux bus: one of the engine's four effect outputs, a one-channel submix voice at 48000 Hz
// that every source voice sends to (at the voice's aux-send level of that bus) and that mixes
// into the main output voice, with at most one effect in its chain; or the fifth bus, which
// puts the engine's compressor on the main output voice itself. The bus lives from the engine's
// start to its stop; its voice is made again after a device restart. Main thread.
#pragma once

#include "keel/core/types.h"
#include "platform/xaudio2/xapofx.h"
#include "platform/xaudio2/xaudio2.h"
#include "platform/xaudio2/xaudio2fx.h"
#include "slib/effects/xapoeffect.h"

namespace mth {
struct Curve;
}

namespace SLib {

class Engine;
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

  // 1 when the bus has its voice: buses 0 to 3 make a one-channel submix voice of their own
  // and the effects of kinds 1 to 8 (each disabled until its parameters are first sent); the
  // fifth bus (index 5) takes the main output voice and makes the compressor and the capture
  // tap at the device's channel count, failing when either cannot be made or was made for
  // another channel count. Fails while the engine is not started and for any other index.
  virtual u32 CreateVoice(EngineBase* engine, s32 busIndex);
  // Destroys an owned voice (the main output voice is the engine's) and gives back the effects;
  // the bus keeps its index.
  virtual void ReleaseVoice();
  // The submix voice's level in millibels. While the chain is empty the voice only takes a
  // silencing level; an audible one waits until an effect is inserted.
  virtual void SetLevel(s32 millibels);
  // The transition and parameter step of the frame: picks this frame's target set (the best
  // mixes' blend, else the scene mix's set), moves the fade-in, fade-out, switch or crossfade
  // on by the engine's frame time and applies what changed (level, effect kind, parameters).
  virtual void FrameUpdate(EngineBase* engine);
  // The effect kind of a parameter set's type (0 none): the chain gains, changes or loses the
  // kind's effect, which starts from the kind's default block.
  virtual void SetEffectKind(s32 effectType);
  // The blend of two sets (weights 1 - x and x), converted into the active effect's block,
  // sent to the effect and the effect enabled.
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
  using EchoParameters = pxaudio2::FXECHO_PARAMETERS;
  using ReverbParameters = pxaudio2::XAUDIO2FX_REVERB_PARAMETERS;
  // FXEQ_PARAMETERS as four bands.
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
  static_assert(sizeof(EqParameters) == sizeof(pxaudio2::FXEQ_PARAMETERS) &&
                    sizeof(DistortionParameters) == DistortionEffect::kBlockSize &&
                    sizeof(FlangerParameters) == FlangerEffect::kBlockSize &&
                    sizeof(CompressorParameters) == CompressorEffect::kBlockSize,
                "the blocks are the effects' own sizes");
  static constexpr s32 kMutedLevel = -20000;
  static constexpr u32 kEffectKinds = 9;  // 0 (none) to 8
  static constexpr u32 kChainLength = 2;
  static constexpr s32 kFifthBus = 5;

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
  s32 effectIndex = -1;  // the active effect's place in the chain
  s32 secondIndex = -1;  // a second place, kept in step when the chain changes
  s32 chainCount = 0;
  pxaudio2::XAUDIO2_EFFECT_DESCRIPTOR chain[kChainLength] = {};
  pxaudio2::XAUDIO2_EFFECT_DESCRIPTOR effects[kEffectKinds] = {};  // one per kind, made once
  u32 blocksSent = 0;  // parameter blocks the voice took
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
  // The block of a kind and its size; null for kind 0.
  const void* BlockOf(s32 kind, u32* size) const;
  // The effect object of a kind for the channel count; false when it cannot be made.
  bool MakeEffect(s32 kind, u32 channels);
  // The fifth bus on the engine's main output voice.
  u32 AttachMainOutput(Engine& engine);
  // Chain changes: each takes the chain off the voice first, then puts the changed one back.
  void InsertEffect(s32 at, s32 kind);
  void RemoveEffect(s32 at);
  void ReplaceEffect(s32 at, s32 kind);
  // The chain back on the voice, the voice's level with it and the kind's defaults sent.
  void ApplyChain(s32 at, s32 kind);
  void SendBlock(s32 at, s32 kind);
  // A set of the active kind's type into the kind's block; false for any other set.
  bool ConvertParameters(const EffectParams& set);
  void FreeSets();
  // The transition curve of a mix data (that has a fade-in curve too), else of the scene mix.
  void TakeCurve(const MixData* source, const MixData* sceneMix);
  void RunTransition(f32 dt);

  u32 m_RestartCount = 0;  // the fifth bus: the engine's restarts when it took the main output voice
};

}  // namespace SLib
