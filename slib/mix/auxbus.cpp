/*
 * Gathers the effect sets that mixes ask for on one auxiliary bus into a single target each frame,
 * and moves the bus from the set it plays to that target. The calls depend on their order:
 * ClearFrame empties the per-type accumulators, ContributeMix fills them, and FrameUpdate picks
 * the target, steps the transition and passes on what the dirty bits mark as changed. The bus owns
 * current, next and the accumulators, and copies a target before keeping it, since accumulators
 * are refilled and the scene mix's set belongs to the mix. The output level is the sum of an
 * effect part and a fade part, both in millibels.
 */
#include "slib/mix/auxbus.h"

#include <cmath>

#include "engine/base/math/curve.h"
#include "keel/memory/ref32.h"
#include "slib/core/levels.h"
#include "slib/core/slibengine.h"
#include "slib/data/effectparams.h"
#include "slib/data/mixdata.h"
#include "slib/mix/mixsound.h"
#include "slib/mix/mixstate.h"

namespace SLib {
namespace {

const mth::Curve* AuxCurveOf(u32 reference) { return static_cast<const mth::Curve*>(Keel::FromRef32(reference)); }

s32 ClampBusLevel(s32 level) { return level < -10000 ? -10000 : level > 0 ? 0 : level; }

f32 ClampWeight(f32 weight) { return weight < 0.00001f ? 0.00001f : weight > 1.0f ? 1.0f : weight; }

// A fresh set of the other's type holding its values.
EffectParams* CopyOfSet(const EffectParams& other) {
  // The caller owns the copy; null comes back when no set could be made for the type.
  EffectParams* copy = CreateEffectParams(other.type);
  if (copy) copy->CopyFrom(other);
  return copy;
}

}  // namespace

AuxBus::~AuxBus() { ReleaseVoice(); }

// Kinds don't follow the order of the types (6 gives 6, but 7 gives 4), so the mapping has to stay
// explicit. An unlisted type gives 0, the same value ReleaseVoice leaves behind.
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
  current = next = nullptr;
  for (EffectParams*& set : accumulated) {
    delete set;
    set = nullptr;
  }
  transitionCurve = nullptr;
  transition = kIdle;
}

void AuxBus::SetEffectKind(s32 effectType) { effectKind = KindOfType(effectType); }

void AuxBus::SetEffectParameters(const EffectParams*, const EffectParams*, f32) {}

// The accumulators are cleared but stay allocated, so ContributeMix creates a set only the first
// time a type turns up.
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

void AuxBus::ContributeMix(const MixSound& mix) {
  const MixData* data = mix.Data();
  if (index < 0 || index >= static_cast<s32>(MixData::kAuxBuses) || !data) return;
  // A weight near zero on either side is skipped; a clearly negative one passes and is then raised
  // to 0.00001 by ClampWeight.
  if (!(mix.weight > 0.00001f || mix.weight < -0.00001f)) return;
  const EffectParams* set = data->auxEffects[index];
  if (!set || set->type < 0 || set->type >= static_cast<s32>(kEffectTypes)) return;
  const u32 k = static_cast<u32>(set->type);
  const u32 priority = data->mu_Priority;
  if (priority < bestPriority) return;
  if (!accumulated[k]) accumulated[k] = CreateEffectParams(set->type);
  if (!accumulated[k]) return;
  const f32 w = ClampWeight(mix.weight);
  // A higher priority number discards what was gathered so far. At equal priority the first
  // contributor's type stays chosen, and sets of other types gather in their own slots without
  // being picked.
  if (priority > bestPriority || chosenType < 0) {
    bestPriority = priority;
    chosenType = set->type;
    counts[k] = 1;
    weights[k] = w;
    sources[k] = data->transitionCurve ? data : nullptr;
    accumulated[k]->CopyFrom(*set);
    return;
  }
  // A first contribution of this type at the best priority starts from zero.
  const f32 own = counts[k] == 1 ? weights[k] : counts[k] == 0 ? 0.0f : 1.0f;
  // Builds a weighted sum that FrameUpdate divides by the total weight. The first set was copied
  // unscaled, so its weight is applied only when the second arrives; from the third on the sum is
  // already weighted and counts as 1. Values -600 at weight 0.5 and -300 at 1.0 give -600, and
  // divided by 1.5, -400.
  accumulated[k]->Blend(own, *accumulated[k], w, *set);
  weights[k] += w;
  counts[k] += 1;
  // With several contributors no single mix's curve applies, so TakeCurve falls back to the scene
  // mix.
  sources[k] = nullptr;
}

// A mix qualifies only with both a transition and a fade-in curve. The speed stretches the curve
// over the fade time: a curve ending at 1 with a time of 2 seconds gives 0.5, so its end is
// reached after 2 seconds. Without a curve, RunTransition moves by a fixed step per call, whatever
// the frame time.
void AuxBus::TakeCurve(const MixData* source, const MixData* sceneMix) {
  const auto usable = [](const MixData* mix) {
    return mix && AuxCurveOf(mix->transitionCurve) && AuxCurveOf(mix->fadeInCurve);
  };
  const MixData* from = usable(source) ? source : usable(sceneMix) ? sceneMix : nullptr;
  transitionCurve = from ? AuxCurveOf(from->transitionCurve) : nullptr;
  f32 time = 0.0f;
  if (from) time = from->mf_InTime != 0.0f ? from->mf_InTime : AuxCurveOf(from->fadeInCurve)->maxX;
  curveSpeed = transitionCurve && time != 0.0f ? transitionCurve->maxX / time : 1.0f;
}

void AuxBus::RunTransition(f32 dt) {
  switch (transition) {
    case kIdle:
      break;
    case kFadeIn:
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
        elapsed = 0.0f;
        transition = kSwitch;
      }
      break;
    case kSwitch:
      dirty |= kDirtyLevel;
      fadeGain = 0.0f;
      // The swap takes its own frame at zero gain: elapsed is still zero on the first pass, which
      // replaces the set, and the following pass starts the fade in.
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
  dirty = 0;
  const MixState* mixState = engine ? engine->GetMixState() : nullptr;
  const MixData* sceneMix = mixState ? mixState->SceneMix() : nullptr;
  EffectParams* target = nullptr;
  const MixData* source = nullptr;
  if (chosenType < 0) {
    if (sceneMix && index < static_cast<s32>(MixData::kAuxBuses)) target = sceneMix->auxEffects[index];
    source = sceneMix;
  } else {
    target = accumulated[chosenType];
    // A lone contribution is an unscaled copy, so only sums of two or more are divided.
    if (target && counts[chosenType] > 1 && weights[chosenType] > 0.0f)
      target->Blend(1.0f / weights[chosenType], *target, 0.0f, *target);
    source = sources[chosenType];
  }
  if (target) {
    if (!current) {
      current = CopyOfSet(*target);
      dirty = kDirtyKind | kDirtyParameters | kDirtyLevel;
      transition = kFadeIn;
      TakeCurve(source, sceneMix);
      crossfade = fadeGain = elapsed = 0.0f;
    } else if (!current->Equals(*target) && !(next && next->Equals(*target))) {
      if (next) {
        // An interrupted crossfade is folded into current at its present fraction, so the new one
        // starts from the blend reached so far.
        if (transition == kCrossfade)
          current->Blend(1.0f - crossfade, *current, crossfade, *next);
        else
          current->Blend(crossfade, *current, 0.0f, *current);
        dirty |= kDirtyParameters;
        if (next->type != target->type) {
          delete next;
          next = nullptr;
        }
      }
      if (next)
        next->CopyFrom(*target);
      else
        next = CopyOfSet(*target);
      elapsed = crossfade = 0.0f;
      fadeGain = 1.0f;
      // Only sets of one type can be blended field by field; a change of type goes through fade
      // out, switch and fade in.
      transition = next && next->type == current->type ? kCrossfade : kFadeOut;
      TakeCurve(source, sceneMix);
    }
  }
  // Runs after the target is chosen, so a transition begun above takes its first step, at elapsed
  // zero, in this same frame.
  RunTransition(engine ? engine->GetFrameTimeStep() : 0.0f);

  if (!current) {
    if (effectLevel != -10000 || fadeLevel != -10000) dirty |= kDirtyLevel;
    effectLevel = fadeLevel = -10000;
    if (dirty & kDirtyLevel) SetLevel(-10000);
    return;
  }
  s32 level = current->GetLevel();
  // From -1000 to -400 at a fraction of 0.25 the level is -850.
  if (transition == kCrossfade && next)
    level = static_cast<s32>(std::lround(level + static_cast<f32>(next->GetLevel() - level) * crossfade));
  level = ClampBusLevel(level);
  if (level != effectLevel) dirty |= kDirtyLevel;
  effectLevel = level;
  const s32 fade = GainToMillibels(fadeGain);
  if (fade != fadeLevel) dirty |= kDirtyLevel;
  fadeLevel = fade;
  if (dirty & kDirtyLevel) SetLevel(ClampBusLevel(effectLevel + fadeLevel));
  if (dirty & kDirtyKind) SetEffectKind(current->type);
  if (dirty & (kDirtyKind | kDirtyParameters)) {
    if (transition == kCrossfade && next)
      SetEffectParameters(current, next, crossfade);
    else
      SetEffectParameters(current, current, 0.0f);
  }
}

u32 AuxBus::CreateVoice(EngineBase* engine, s32 busIndex) {
  auto* xaudio2Engine = dynamic_cast<Engine*>(engine);
  if (!xaudio2Engine || !xaudio2Engine->IsStarted()) return 0;
  // Stored before the range check, so a negative index stays and makes the frame calls return at
  // once.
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
  // Besides saving work, this keeps a repeated mute from overwriting the saved fade level with the
  // muted one.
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
  SetLevel(ClampBusLevel(effectLevel + fadeLevel));
}

// Pointers are nulled as they are freed, so the destructor can run this again after an explicit
// release.
void AuxBus::ReleaseVoice() {
  if (fadeLevel != -10000) dirty |= kDirtyLevel;
  fadeLevel = -10000;
  FreeSets();
  if (voice && ownsVoice) voice->DestroyVoice();
  voice = nullptr;
  effectKind = 0;
}

}  // namespace SLib
