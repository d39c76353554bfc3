/*
 * Runs one auxiliary bus: it picks the effect set the active mixes ask for, moves smoothly to it
 * and drives the XAudio2 voice and effect chain that carry it out. CreateVoice comes first, since
 * the frame methods do nothing without a bus index. In each frame ClearFrame resets the tallies,
 * ContributeMix adds one mix at a time, and FrameUpdate chooses the target, advances the
 * transition and sends what the dirty bits mark. The bus owns the current, next and accumulated
 * sets and a reference to each effect it made.
 */
#include "slib/mix/auxbus.h"

#include <cmath>

#include "engine/base/math/curve.h"
#include "keel/memory/ref32.h"
#include "slib/core/levels.h"
#include "slib/core/slibengine.h"
#include "slib/data/effectparams.h"
#include "slib/data/mixdata.h"
#include "slib/objects/mixsound.h"
#include "slib/mix/mixstate.h"

namespace SLib {
namespace {

const mth::Curve* AuxCurveOf(u32 reference) { return static_cast<const mth::Curve*>(Keel::FromRef32(reference)); }

// Levels are in millibels, so a bus can attenuate down to -10000 but not amplify.
s32 ClampBusLevel(s32 level) { return level < -10000 ? -10000 : level > 0 ? 0 : level; }

// The lower bound keeps a sum of weights above 0, so that FrameUpdate can divide by it.
f32 ClampWeight(f32 weight) { return weight < 0.00001f ? 0.00001f : weight > 1.0f ? 1.0f : weight; }

template <typename T>
T ClampTo(T value, T low, T high) {
  return value < low ? low : value > high ? high : value;
}

// For unsigned fields whose range starts at 0, where a lower bound has nothing to check.
template <typename T>
T AtMost(T value, T high) {
  return value > high ? high : value;
}

}  // namespace

AuxBus::~AuxBus() { ReleaseVoice(); }

// Maps a set's type to an index into effects, with 0 meaning no effect; type 7, for example, is
// kind 4. No type leads to kind 8, the capture effect.
s32 AuxBus::KindOfType(s32 effectType) {
  switch (effectType) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 3;
    case 6: return 6;
    case 7: return 4;
    case 8: return 5;
    case 13: return 7;
    default: return 0;
  }
}

void AuxBus::FreeSets() {
  delete current;
  delete next;
  // The pointers are cleared because the bus can go on after this: FrameUpdate releases and
  // recreates the fifth bus in place.
  current = next = nullptr;
  for (EffectParams*& set : accumulated) {
    delete set;
    set = nullptr;
  }
  transitionCurve = nullptr;
  transition = kIdle;
}

// The old and new kinds decide the edit: both set replaces in place, only the old one removes,
// only the new one inserts at the front, and neither does nothing.
void AuxBus::SetEffectKind(s32 effectType) {
  const s32 kind = KindOfType(effectType);
  const s32 old = effectKind;
  effectKind = kind;
  if (old != 0) {
    if (kind != 0) ReplaceEffect(effectIndex, kind);
    else RemoveEffect(effectIndex);
  } else if (kind != 0) {
    InsertEffect(0, kind);
    // Set after the insert, because InsertEffect itself shifts the places it tracks.
    effectIndex = 0;
  }
}

// Points into the bus's own members, so the block lives as long as the bus and changes with the
// next conversion.
const void* AuxBus::BlockOf(s32 kind, u32* size) const {
  const auto answer = [size](const auto& block) -> const void* {
    *size = static_cast<u32>(sizeof(block));
    return &block;
  };
  switch (kind) {
    case 1: return answer(echoBlock);
    case 2: return answer(reverbBlock);
    case 3: return answer(eqBlock);
    case 4: return answer(distortionBlock);
    case 5: return answer(flangerBlocks[0]);
    case 6: return answer(flangerBlocks[1]);
    case 7: return answer(compressorBlock);
    case 8: return answer(captureBlock);
    default: *size = 0; return nullptr;
  }
}

void AuxBus::SendBlock(s32 at, s32 kind) {
  u32 size = 0;
  const void* block = BlockOf(kind, &size);
  if (!voice || !block || at < 0 || at >= chainCount) return;
  // Counts only blocks the voice accepted.
  if (voice->SetEffectParameters(static_cast<u32>(at), block, size, 0) == pxaudio2::S_OK) ++blocksSent;
}

// The chain goes on the voice before the block is sent, because parameters are addressed to a
// place in the chain that is set.
void AuxBus::ApplyChain(s32 at, s32 kind) {
  if (voice) {
    const pxaudio2::XAUDIO2_EFFECT_CHAIN list = {static_cast<u32>(chainCount), chain};
    voice->SetEffectChain(&list);
    // Restores the stored level: RemoveEffect silences the voice when the chain runs empty, and
    // SetLevel then stores a louder level without passing it on.
    if (ownsVoice) voice->SetVolume(MillibelsToGain(volume), 0);
  }
  WriteDefaults(kind);
  SendBlock(at, kind);
}

void AuxBus::InsertEffect(s32 at, s32 kind) {
  // The voice lets go of its chain before the entries are moved.
  if (voice) voice->SetEffectChain(nullptr);
  if (chainCount > 0) {
    if (chainCount >= static_cast<s32>(kChainLength)) return;
    // A place outside the chain means append.
    if (at < 0 || at > chainCount) at = chainCount;
    // Works from the end so that no entry is overwritten before it has been copied.
    for (s32 i = chainCount; i > at; --i) chain[i] = chain[i - 1];
    ++chainCount;
    // Tracked effects at or behind the new place move back by one: inserting at 0 takes an effect
    // at 0 to 1. An index of -1, meaning none, stays below any valid place.
    if (effectIndex >= at) ++effectIndex;
    if (secondIndex >= at) ++secondIndex;
  } else {
    chainCount = 1;
    at = 0;
  }
  chain[at] = effects[kind];
  ApplyChain(at, kind);
}

void AuxBus::RemoveEffect(s32 at) {
  if (at < 0 || at >= chainCount) return;
  if (voice) voice->SetEffectChain(nullptr);
  for (s32 i = at; i + 1 < chainCount; ++i) chain[i] = chain[i + 1];
  chain[--chainCount] = {};
  if (voice) {
    const pxaudio2::XAUDIO2_EFFECT_CHAIN list = {static_cast<u32>(chainCount), chain};
    // An empty chain needs no call, as the voice's chain was already taken off above.
    if (chainCount) voice->SetEffectChain(&list);
    // Without effects a submix voice would pass its input on unprocessed, so the bus is silenced
    // until an effect is back.
    if (ownsVoice) voice->SetVolume(chainCount ? MillibelsToGain(volume) : 0.0f, 0);
  }
  // The removed effect's index becomes -1, and those behind it close up by one.
  const auto follow = [at](s32& place) { place = place == at ? -1 : place > at ? place - 1 : place; };
  follow(effectIndex);
  follow(secondIndex);
}

// No other effect changes place, so the tracked indices stay valid.
void AuxBus::ReplaceEffect(s32 at, s32 kind) {
  if (at < 0 || at >= chainCount) return;
  if (voice) voice->SetEffectChain(nullptr);
  chain[at] = effects[kind];
  ApplyChain(at, kind);
}

// Gives a newly placed effect a complete block before ConvertParameters fills in the mix's values.
void AuxBus::WriteDefaults(s32 kind) {
  switch (kind) {
    case 1: echoBlock = {1.0f, 0.5f, 500.0f}; break;
    case 2:
      reverbBlock = {100.0f, 5, 5, 5, 6, 6, 27, 27, 8, 8, 8, 4, 8, 4, 5000.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 100.0f, 100.0f};
      break;
    case 3: eqBlock = {{{100.0f, 1.0f, 1.0f}, {800.0f, 1.0f, 1.0f}, {2000.0f, 1.0f, 1.0f}, {10000.0f, 1.0f, 1.0f}}}; break;
    case 4: distortionBlock = {7.39f, 8.1f, 0.55f, 0.03f, 0.5f, 0.575f}; break;
    case 5: flangerBlocks[0] = {0, 5.0f, 0.5f, 0.25f, 0.05f}; break;
    case 6: flangerBlocks[1] = {0, 1.1f, 0.4f, 0.25f, 0.05f}; break;
    case 7: compressorBlock = {{-10.0f, 10.0f, 0.26f, 0.32f, 0.1f, 5.4f}, 0}; break;
    default: break;  // the capture block keeps its contents
  }
}

f32 AuxBus::EqGain(s32 millibels) {
  // From 600 millibels up the gain is computed here, with 600 giving 10^0.3, about 2.0. The clamp
  // allows roughly 18 dB either way.
  const f32 gain = millibels >= 600 ? std::pow(10.0f, static_cast<f32>(millibels) * 0.0005f) : MillibelsToGain(millibels);
  return ClampTo(gain, 0.126f, 7.94f);
}

bool AuxBus::ConvertParameters(const EffectParams& set) {
  const void* from = set.GetBlock();
  // Only a set matching the effect now in the chain is converted; otherwise the block stays as it
  // was.
  if (!from || KindOfType(set.type) != effectKind) return false;
  switch (effectKind) {
    case 1: {
      const auto& echo = *static_cast<const EchoBlock*>(from);
      // The delay is turned from seconds into milliseconds, so 0.25 becomes 250, and is then held
      // between 1 and 2000.
      echoBlock = {1.0f, ClampTo(echo.feedback, 0.0f, 1.0f), ClampTo(echo.delay * 1000.0f, 1.0f, 2000.0f)};
      return true;
    }
    case 2: {
      const auto& in = *static_cast<const ReverbBlock*>(from);
      ReverbParameters& out = reverbBlock;
      // Always fully wet, whatever the source set holds.
      out.WetDryMix = 100.0f;
      out.ReflectionsDelay = AtMost<pxaudio2::UINT32>(in.reflectionsDelay, 300);
      out.ReverbDelay = AtMost<pxaudio2::BYTE>(in.reverbDelay, 85);
      out.RearDelay = AtMost<pxaudio2::BYTE>(in.rearDelay, 5);
      out.PositionLeft = AtMost<pxaudio2::BYTE>(in.positionLeft, 30);
      out.PositionRight = AtMost<pxaudio2::BYTE>(in.positionRight, 30);
      out.PositionMatrixLeft = AtMost<pxaudio2::BYTE>(in.positionMatrixLeft, 30);
      out.PositionMatrixRight = AtMost<pxaudio2::BYTE>(in.positionMatrixRight, 30);
      out.EarlyDiffusion = AtMost<pxaudio2::BYTE>(in.earlyDiffusion, 15);
      out.LateDiffusion = AtMost<pxaudio2::BYTE>(in.lateDiffusion, 15);
      out.LowEQGain = AtMost<pxaudio2::BYTE>(in.lowEQGain, 12);
      out.LowEQCutoff = AtMost<pxaudio2::BYTE>(in.lowEQCutoff, 9);
      out.HighEQGain = AtMost<pxaudio2::BYTE>(in.highEQGain, 8);
      out.HighEQCutoff = AtMost<pxaudio2::BYTE>(in.highEQCutoff, 14);
      out.RoomFilterFreq = ClampTo(in.roomFilterFreq, 20.0f, 20000.0f);
      out.RoomFilterMain = ClampTo(in.roomFilterMain, -100.0f, 0.0f);
      out.RoomFilterHF = ClampTo(in.roomFilterHF, -100.0f, 0.0f);
      out.ReflectionsGain = ClampTo(in.reflectionsGain, -100.0f, 20.0f);
      out.ReverbGain = ClampTo(in.reverbGain, -100.0f, 20.0f);
      out.DecayTime = ClampTo(in.decayTime, 0.1f, 10.0f);
      out.Density = ClampTo(in.density, 0.0f, 100.0f);
      out.RoomSize = ClampTo(in.roomSize, 0.0f, 100.0f);
      return true;
    }
    case 3: {
      const auto& eq = *static_cast<const EqBlock*>(from);
      for (u32 b = 0; b < 4; ++b)
        eqBlock.bands[b] = {ClampTo(eq.bands[b].centre, 20.0f, 20000.0f), EqGain(eq.bands[b].gain),
                            ClampTo(eq.bands[b].bandwidth, 0.1f, 2.0f)};
      return true;
    }
    case 4: {
      const auto& in = *static_cast<const DistortionBlock*>(from);
      distortionBlock = {in.linearGain, in.quadraticGain, in.ceiling, in.floor, in.wetGain, in.dryGain};
      return true;
    }
    case 5:
    case 6: {
      const auto& in = *static_cast<const FlangerBlock*>(from);
      // Kinds 5 and 6 use the same block layout but keep separate blocks, at index 0 and 1.
      flangerBlocks[effectKind - 5] = {in.waveform, in.rate, in.mix, in.feedback, in.maxDelay};
      return true;
    }
    case 7: {
      const auto& in = *static_cast<const CompressorBlock*>(from);
      compressorBlock = {{in.threshold, in.outputGain, in.riseTime, in.fallTime, in.slope, in.detectorTime}, 0};
      return true;
    }
    default: return false;
  }
}

// Sends a mix of two sets of one type, with x as the share of b. FrameUpdate passes the same set
// twice with x = 0 to send it unchanged.
void AuxBus::SetEffectParameters(const EffectParams* a, const EffectParams* b, f32 x) {
  if (!a || !b || a->type != b->type) return;
  EffectParams* blended = CreateEffectParams(a->type);
  if (!blended) return;
  // Blended into a temporary set, so neither a nor b is altered by a crossfade in progress.
  blended->Blend(1.0f - x, *a, x, *b);
  const bool converted = ConvertParameters(*blended);
  delete blended;
  if (!converted || !voice || effectIndex < 0) return;
  SendBlock(effectIndex, effectKind);
  voice->EnableEffect(static_cast<u32>(effectIndex), 0);
}

// Has to run before the frame's first ContributeMix. The accumulated sets are cleared but kept, so
// later frames reuse them.
void AuxBus::ClearFrame() {
  if (muted || index < 0) return;
  bestPriority = 0;
  chosenType = -1;
  for (u32 k = 0; k < kEffectTypes; ++k) {
    counts[k] = 0;
    weights[k] = 0.0f;
    sources[k] = nullptr;
    if (accumulated[k]) accumulated[k]->Clear();
  }
}

// The highest priority wins outright, and sets of one type at the same priority are blended by
// weight.
void AuxBus::ContributeMix(const MixSound& mix) {
  const MixData* data = mix.Data();
  if (index < 0 || !data) return;
  // A weight this close to 0, on either side, contributes nothing.
  if (!(mix.weight > 0.00001f || mix.weight < -0.00001f)) return;
  const EffectParams* set = mix.AuxSet(index);
  if (!set || set->type < 0 || set->type >= static_cast<s32>(kEffectTypes)) return;
  const u32 k = static_cast<u32>(set->type);
  const u32 priority = data->mu_Priority;
  if (priority < bestPriority) return;
  if (!accumulated[k]) accumulated[k] = CreateEffectParams(set->type);
  if (!accumulated[k]) return;
  const f32 w = ClampWeight(mix.weight);
  // A higher priority, or the first contribution of the frame, starts over with this set. An equal
  // priority never changes chosenType, so among types that tie, the first to arrive is used.
  if (priority > bestPriority || chosenType < 0) {
    bestPriority = priority;
    chosenType = set->type;
    counts[k] = 1;
    weights[k] = w;
    // A mix lends its transition curve only while it is the sole contributor; blending a second
    // one clears the source.
    sources[k] = data->transitionCurve ? data : nullptr;
    accumulated[k]->CopyFrom(*set);
    return;
  }
  // A first contribution of this type at the best priority starts from zero.
  const f32 own = counts[k] == 1 ? weights[k] : counts[k] == 0 ? 0.0f : 1.0f;
  // The first set was copied unscaled, so it gets its weight now; after that the sum is already
  // weighted and is kept at 1. Weights 0.5 and 0.25 give 0.5 * A + 0.25 * B with a total of 0.75,
  // which FrameUpdate divides out.
  accumulated[k]->Blend(own, *accumulated[k], w, *set);
  weights[k] += w;
  counts[k] += 1;
  sources[k] = nullptr;
}

void AuxBus::TakeCurve(const MixData* source, const MixData* sceneMix) {
  const auto usable = [](const MixData* mix) {
    return mix && AuxCurveOf(mix->transitionCurve) && AuxCurveOf(mix->fadeInCurve);
  };
  // The contributing mix comes first, then the scene mix, and each needs both curves to qualify.
  // With neither, RunTransition moves in fixed steps.
  const MixData* from = usable(source) ? source : usable(sceneMix) ? sceneMix : nullptr;
  transitionCurve = from ? AuxCurveOf(from->transitionCurve) : nullptr;
  f32 time = 0.0f;
  if (from) time = from->mf_InTime != 0.0f ? from->mf_InTime : AuxCurveOf(from->fadeInCurve)->maxX;
  // Scales seconds to the curve's own range: a curve ending at 1 and a time of 2 s give a speed of
  // 0.5, so the end is reached after 2 s.
  curveSpeed = transitionCurve && time != 0.0f ? transitionCurve->maxX / time : 1.0f;
}

void AuxBus::RunTransition(f32 dt) {
  switch (transition) {
    case kIdle:
      break;
    case kFadeIn:
      // The curve is read before elapsed advances, so a fade begins at the curve's value for 0.
      // Without a curve the step is per frame and does not depend on dt.
      fadeGain = transitionCurve ? transitionCurve->Evaluate(curveSpeed * elapsed) : fadeGain + kStepWithoutCurve;
      dirty |= kDirtyLevel;
      elapsed += dt;
      if (fadeGain >= 1.0f) {
        fadeGain = 1.0f;
        transition = kIdle;
      }
      break;
    case kFadeOut:
      fadeGain = transitionCurve ? 1.0f - transitionCurve->Evaluate(elapsed * curveSpeed) : fadeGain - kStepWithoutCurve;
      dirty |= kDirtyLevel;
      elapsed += dt;
      if (fadeGain <= 0.0f) {
        fadeGain = 0.0f;
        // An elapsed time of 0 is how kSwitch recognises its first frame.
        elapsed = 0.0f;
        transition = kSwitch;
      }
      break;
    case kSwitch:
      dirty |= kDirtyLevel;
      fadeGain = 0.0f;
      // The switch takes two silent frames: the first swaps the sets and marks the kind as dirty
      // so that the chain is exchanged, the second starts the fade-in.
      if (elapsed < 1e-7f) {
        delete current;
        current = next;
        next = nullptr;
        dirty |= kDirtyKind;
        elapsed += dt;
      } else {
        elapsed = dt;
        transition = kFadeIn;
      }
      break;
    case kCrossfade:
      crossfade = transitionCurve ? transitionCurve->Evaluate(elapsed * curveSpeed) : crossfade + kStepWithoutCurve;
      dirty |= kDirtyParameters;
      elapsed += dt;
      if (crossfade >= 1.0f) {
        // Back to 0 once next has become current, because from here on current alone is the whole
        // result.
        crossfade = 0.0f;
        delete current;
        current = next;
        next = nullptr;
        transition = kIdle;
      }
      break;
  }
}

void AuxBus::FrameUpdate(EngineBase* engine) {
  if (muted || index < 0) return;
  // A device restart destroyed the main output voice the fifth bus ran on: it takes the new one.
  if (index == kFifthBus && !ownsVoice) {
    auto* xaudio2Engine = dynamic_cast<Engine*>(engine);
    if (xaudio2Engine && xaudio2Engine->GetRestartCount() != m_RestartCount) {
      // The pointer is dropped first, so that the release cannot call the destroyed voice.
      voice = nullptr;
      ReleaseVoice();
      CreateVoice(engine, kFifthBus);
    }
  }
  dirty = 0;
  const MixState* mixState = engine ? engine->GetMixState() : nullptr;
  const MixData* sceneMix = mixState ? mixState->SceneMix() : nullptr;
  EffectParams* target = nullptr;
  const MixData* source = nullptr;
  // With no contribution in this frame the scene mix's own set is the target. Without a scene mix
  // there is no target, and the current set stays.
  if (chosenType < 0) {
    if (sceneMix) target = MixAuxSet(*sceneMix, index);
    source = sceneMix;
  } else {
    target = accumulated[chosenType];
    // Turns the weighted sum into an average. A single contribution was copied unscaled and needs
    // no division.
    if (target && counts[chosenType] > 1 && weights[chosenType] > 0.0f)
      target->Blend(1.0f / weights[chosenType], *target, 0.0f, *target);
    source = sources[chosenType];
  }
  if (target) {
    // The first set has nothing to fade from, so it starts silent and fades in with the kind,
    // parameters and level all marked for sending.
    if (!current) {
      current = CloneEffectParams(target);
      dirty = kDirtyKind | kDirtyParameters | kDirtyLevel;
      transition = kFadeIn;
      TakeCurve(source, sceneMix);
      crossfade = fadeGain = elapsed = 0.0f;
    } else if (!current->Equals(*target) && !(next && next->Equals(*target))) {
      if (next) {
        // A crossfade cut short is folded into current: at 0.3 it becomes 0.7 of current plus 0.3
        // of next, so the new transition starts from what is being heard.
        if (transition == kCrossfade)
          current->Blend(1.0f - crossfade, *current, crossfade, *next);
        else
          current->Blend(crossfade, *current, 0.0f, *current);
        dirty |= kDirtyParameters;
        // A set can only take over the contents of another of its own type; for a different type a
        // new clone is made below.
        if (next->type != target->type) {
          delete next;
          next = nullptr;
        }
      }
      if (next)
        next->CopyFrom(*target);
      else
        next = CloneEffectParams(target);
      elapsed = crossfade = 0.0f;
      fadeGain = 1.0f;
      // Two sets of one type can be blended inside the running effect. Different types need a
      // different effect in the chain, so the bus fades out, switches and fades in again.
      transition = next && next->type == current->type ? kCrossfade : kFadeOut;
      TakeCurve(source, sceneMix);
    }
  }
  RunTransition(engine ? engine->GetFrameTimeStep() : 0.0f);

  if (!current) {
    // The level is sent once when the bus falls silent, not again in each idle frame.
    if (effectLevel != -10000 || fadeLevel != -10000) dirty |= kDirtyLevel;
    effectLevel = fadeLevel = -10000;
    if (dirty & kDirtyLevel) SetLevel(-10000);
    return;
  }
  s32 level = current->GetLevel();
  // The level moves with the crossfade: from -1000 towards -2000, a crossfade of 0.25 gives -1250.
  if (transition == kCrossfade && next)
    level = static_cast<s32>(std::lround(level + static_cast<f32>(next->GetLevel() - level) * crossfade));
  level = ClampBusLevel(level);
  if (level != effectLevel) dirty |= kDirtyLevel;
  effectLevel = level;
  const s32 fade = GainToMillibels(fadeGain);
  if (fade != fadeLevel) dirty |= kDirtyLevel;
  fadeLevel = fade;
  // The level goes before the kind, because ApplyChain sets the voice from the stored volume;
  // during a switch that has to be the silent one.
  if (dirty & kDirtyLevel) SetLevel(ClampBusLevel(effectLevel + fadeLevel));
  if (dirty & kDirtyKind) SetEffectKind(current->type);
  // A new kind also needs its parameters sent, as placing the effect has just filled its block
  // with defaults.
  if (dirty & (kDirtyKind | kDirtyParameters)) {
    if (transition == kCrossfade && next)
      SetEffectParameters(current, next, crossfade);
    else
      SetEffectParameters(current, current, 0.0f);
  }
}

bool AuxBus::MakeEffect(s32 kind, u32 channels) {
  pxaudio2::XAUDIO2_EFFECT_DESCRIPTOR& descriptor = effects[kind];
  // An effect already made is kept, and the answer tells whether it fits the channel count asked
  // for.
  if (descriptor.pEffect) return descriptor.OutputChannels == channels;
  pxaudio2::IUnknown* made = nullptr;
  const auto own = [&made](XapoEffect* effect) {
    if (effect) effect->Initialize(nullptr, 0);
    made = static_cast<pxaudio2::IXAPO*>(effect);
  };
  switch (kind) {
    case 1: pxaudio2::CreateFX(pxaudio2::CLSID_FXEcho, &made); break;
    case 2: {
      // The main thread has not initialised COM for itself: the creation does, for its call.
      const pxaudio2::HRESULT com = pxaudio2::CoInitializeEx(nullptr, pxaudio2::COINIT_MULTITHREADED);
      void* reverb = nullptr;
      if (pxaudio2::CoCreateInstance(pxaudio2::CLSID_AudioReverb, nullptr, pxaudio2::CLSCTX_INPROC_SERVER,
                                     pxaudio2::IID_IUnknown, &reverb) == pxaudio2::S_OK)
        made = static_cast<pxaudio2::IUnknown*>(reverb);
      // Only a successful initialisation is balanced. If the thread already runs in another COM
      // mode the call fails, and uninitialising would take away a reference this code does not
      // hold.
      if (com == pxaudio2::S_OK || com == pxaudio2::S_FALSE) pxaudio2::CoUninitialize();
      break;
    }
    case 3: pxaudio2::CreateFX(pxaudio2::CLSID_FXEQ, &made); break;
    case 4: own(DistortionEffect::Create()); break;
    case 5:
    case 6: own(FlangerEffect::Create()); break;
    case 7: own(CompressorEffect::Create()); break;
    case 8: own(CaptureEffect::Create()); break;
    default: return false;
  }
  // Disabled until its parameters are first sent.
  descriptor = {made, 0, made ? channels : 0};
  return made != nullptr;
}

// Returns 1 when the bus is ready and 0 otherwise. The fifth bus borrows the main output voice,
// while the others get a submix voice of their own.
u32 AuxBus::CreateVoice(EngineBase* engine, s32 busIndex) {
  auto* xaudio2Engine = dynamic_cast<Engine*>(engine);
  if (!xaudio2Engine || !xaudio2Engine->IsStarted()) return 0;
  index = busIndex;
  if (busIndex == kFifthBus) return AttachMainOutput(*xaudio2Engine);
  if (busIndex < 0 || busIndex >= static_cast<s32>(EngineBase::kAuxBusCount)) return 0;
  pxaudio2::IXAudio2* xaudio2 = xaudio2Engine->GetXAudio2();
  pxaudio2::IXAudio2SubmixVoice* submix = nullptr;
  if (!xaudio2 || xaudio2->CreateSubmixVoice(&submix, kChannels, kSampleRate, 0, 0, nullptr, nullptr) != pxaudio2::S_OK) {
    voice = nullptr;
    return 0;
  }
  voice = submix;
  ownsVoice = 1;
  f32 gain = 1.0f;
  voice->GetVolume(&gain);
  // Taken from the voice itself, so that SetLevel's test for an unchanged level starts from the
  // real one.
  volume = GainToMillibels(gain);
  // An effect that cannot be made leaves its descriptor empty.
  for (s32 kind = 1; kind < static_cast<s32>(kEffectKinds); ++kind) MakeEffect(kind, kChannels);
  return 1;
}

u32 AuxBus::AttachMainOutput(Engine& engine) {
  voice = engine.GetMasteringVoice();
  ownsVoice = 0;
  // Remembered so that FrameUpdate can tell when the engine has restarted and this borrowed voice
  // is gone.
  m_RestartCount = engine.GetRestartCount();
  const u32 channels = engine.GetDeviceChannelCount();
  // The effects have to match the device's channel count here, not the fixed count of the submix
  // buses.
  const bool compressor = MakeEffect(7, channels);
  const bool capture = MakeEffect(8, channels);
  return voice && compressor && capture ? 1 : 0;
}

void AuxBus::SetLevel(s32 millibels) {
  if (ownsVoice && voice && millibels != volume) {
    const f32 gain = MillibelsToGain(millibels);
    // With an empty chain only a practically silent gain reaches the voice; a louder one is just
    // stored until ApplyChain uses it.
    if (gain <= 0.0001f || chainCount != 0) voice->SetVolume(gain, 0);
  }
  volume = millibels;
}

void AuxBus::SetMute(bool on) {
  if (static_cast<s32>(on) == muted) return;
  muted = on ? 1 : 0;
  if (on) {
    // Kept for unmuting. ClearFrame and FrameUpdate skip a muted bus, so the transition stands
    // still meanwhile.
    savedFadeLevel = fadeLevel;
    if (fadeLevel != kMutedLevel) {
      fadeLevel = kMutedLevel;
      dirty |= kDirtyLevel;
    }
  } else if (savedFadeLevel != fadeLevel) {
    fadeLevel = savedFadeLevel;
    dirty |= kDirtyLevel;
  }
  // Sent from here because FrameUpdate does not run while the bus is muted.
  SetLevel(ClampBusLevel(effectLevel + fadeLevel));
}

void AuxBus::ReleaseVoice() {
  if (fadeLevel != -10000) dirty |= kDirtyLevel;
  fadeLevel = -10000;
  FreeSets();
  // The voice goes before the effects are released below. A borrowed main output voice is only
  // forgotten, since the engine owns it.
  if (voice && ownsVoice) voice->DestroyVoice();
  voice = nullptr;
  // The bus's reference to each effect goes; a voice still running one keeps its own.
  for (pxaudio2::XAUDIO2_EFFECT_DESCRIPTOR& descriptor : effects) {
    if (descriptor.pEffect) descriptor.pEffect->Release();
    descriptor = {};
  }
  // The chain holds plain copies of the descriptors without references of their own, so clearing
  // them is enough.
  for (pxaudio2::XAUDIO2_EFFECT_DESCRIPTOR& place : chain) place = {};
  effectKind = 0;
  chainCount = 0;
  effectIndex = secondIndex = -1;
}

}  // namespace SLib
