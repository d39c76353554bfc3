/*
 * Runs two kinds of sound object as small fade state machines: Play starts the fade-in, Stop
 * starts the fade-out or ends at once without a curve, and FrameUpdate turns the state into a
 * level for the mix state. A mix adds its fades, volume and distance in millibels, then converts
 * the sum to one gain for its groups, files and modifiers. Init gives aux sets with level controls
 * a private copy, which SendEvent lets the controls write and AuxSet hands out. Modifier amounts
 * and the exclusive sum are written into the mix data itself, not into the sound object.
 */
#include "slib/objects/mixsound.h"

#include <cmath>
#include <new>

#include "engine/base/math/curve.h"
#include "keel/memory/ref32.h"
#include "slib/core/levels.h"
#include "slib/core/slibengine.h"
#include "slib/data/effectparams.h"
#include "slib/data/mixdata.h"
#include "slib/data/mixrecords.h"
#include "slib/data/sounddata.h"
#include "slib/mix/auxbus.h"
#include "slib/mix/mixstate.h"

namespace SLib {
namespace {

const mth::Curve* CurveOf(u32 reference) { return static_cast<const mth::Curve*>(Keel::FromRef32(reference)); }

// Rounds to the nearest integer, halves away from zero (-602.5 gives -603); a plain cast would cut
// towards zero.
s32 RoundToMillibels(f32 value) { return static_cast<s32>(std::lround(value)); }

// u for t seconds into a fade of time T over the curve's span, clamped to the span.
f32 SpanTime(const mth::Curve& curve, f32 fadeTime, f32 t, bool exactZero) {
  // With a fade time of zero, t is used directly as the curve's x. Otherwise the fade time is
  // stretched over the curve: a span of 0 to 2, a fade of 4 s and t = 1 give u = 0.5.
  const bool own = exactZero ? fadeTime == 0.0f : std::fabs(fadeTime) <= 1e-7f;
  f32 u = own ? t : curve.minX + (curve.maxX - curve.minX) * t / fadeTime;
  return u < curve.minX ? curve.minX : u > curve.maxX ? curve.maxX : u;
}

f32 Clamp01(f32 value) { return value < 0.0f ? 0.0f : value > 1.0f ? 1.0f : value; }

// The gain of a curve's level (in dB) at t.
f32 CurveGain(const mth::Curve& curve, f32 t) { return MillibelsToGain(RoundToMillibels(curve.Evaluate(t) * 100.0f)); }

}  // namespace

// The two early returns leave only near < distance < far, so the division never sees a zero range,
// even when near equals far. With near 10 and far 30, a distance of 20 gives a gain of 0.5, which
// is then converted to millibels.
s32 MixDistanceLevel(f32 distance, f32 nearDistance, f32 farDistance) {
  if (distance <= nearDistance) return 0;
  if (distance >= farDistance) return MixState::kSilence;
  return GainToMillibels((farDistance - distance) / (farDistance - nearDistance));
}

s32 FadeCurveLevel(const mth::Curve* curve, f32 fadeTime, f32 t, bool* ended) {
  if (!curve) {
    *ended = true;
    return 0;
  }
  // The unclamped position decides whether the fade is over, while the level is read at the
  // clamped one, so a late frame still gets the curve's end value. Curves hold decibels: -6
  // becomes -600.
  const f32 raw = std::fabs(fadeTime) <= 1e-7f ? t : curve->minX + (curve->maxX - curve->minX) * t / fadeTime;
  *ended = raw >= curve->maxX;
  return RoundToMillibels(curve->Evaluate(SpanTime(*curve, fadeTime, t, false)) * 100.0f);
}

// The fifth bus has the number 5 here, although its record sits at index 4; bus number 4 matches
// nothing and gives null.
EffectParams* MixAuxSet(const MixData& data, s32 bus) {
  if (bus >= 0 && bus < static_cast<s32>(MixData::kAuxBuses)) return data.auxEffects[bus];
  if (bus != 5) return nullptr;
  for (u32 i = 0; i < data.groupCount; ++i) {
    const GroupDef* entry = data.Group(i);
    for (u32 m = 0; entry && entry->modifiers && m < entry->mi_InsertCount; ++m)
      if (const auto* effect = dynamic_cast<const EffectModifier*>(entry->modifiers[m]); effect && effect->effect)
        return effect->effect;
  }
  return nullptr;
}

// ---- Mixes.

MixData* MixSound::Data() const { return data && data->kind == 5 ? static_cast<MixData*>(data) : nullptr; }

MixSound::~MixSound() {
  EmptyRecords();
  delete automation;
}

EffectParams* MixSound::AuxSet(s32 bus) const {
  const u32 at = RecordOf(bus);
  if (at >= kAuxRecords) return nullptr;
  // A record left empty, because its set has no level controls or memory ran out, falls through to
  // the data's own set.
  if (auxRecords[at].controlCount && auxRecords[at].copy) return auxRecords[at].copy;
  const MixData* mix = Data();
  return mix ? MixAuxSet(*mix, bus) : nullptr;
}

// The record must be empty on entry, since controlCount is counted up from its present value.
// Controls are counted first because they are built in place in one raw block of exactly that
// size. On a failed allocation the record stays untouched.
void MixSound::FillRecord(AuxRecord& record, const EffectParams* set) {
  if (!set) return;
  u32 levels = 0;
  for (u32 c = 0; c < set->controlCount; ++c)
    if (set->controls[c] && ParameterControl::IsLevel(*set->controls[c])) ++levels;
  if (!levels) return;
  // The copy carries the block only: its controls are the run-time ones.
  EffectParams* copy = CreateEffectParams(set->type);
  void* room = copy ? ::operator new(sizeof(ParameterControl) * levels, std::nothrow) : nullptr;
  if (!room) {
    delete copy;
    return;
  }
  // Both sources are the same set, with weights 1 and 0, so the blend acts as a plain copy.
  copy->Blend(1.0f, *set, 0.0f, *set);
  record.copy = copy;
  record.controls = static_cast<ParameterControl*>(room);
  for (u32 c = 0; c < set->controlCount; ++c)
    if (set->controls[c] && ParameterControl::IsLevel(*set->controls[c]))
      new (&record.controls[record.controlCount++]) ParameterControl(*set->controls[c]);
}

// The controls came from raw operator new and are freed the same way, without destructor calls, so
// a control must not own anything that needs destroying. Clearing the record makes a second call
// harmless.
void MixSound::EmptyRecords() {
  for (AuxRecord& record : auxRecords) {
    ::operator delete(record.controls);
    delete record.copy;
    record = {};
  }
}

// Events are 0 from Init, 1 from Play, 2 from Stop and 3 on each active frame. Play and Stop pass
// a null engine.
void MixSound::SendEvent(u32 event, const EngineBase* engine) {
  for (AuxRecord& record : auxRecords)
    for (u32 c = 0; c < record.controlCount; ++c) record.controls[c].OnEvent(event, *this, record.copy, engine);
}

u32 MixSound::Init(EngineBase* engine, u32) {
  MixData* mix = Data();
  if (!mix) return 0;
  const s32 wanted = static_cast<s32>(mix->mu_Priority);
  // The priority is clamped to 0 to 255 before the flag is added, so the flag bit stays separate:
  // 300 becomes 255, stored as 0x20FF.
  priority = static_cast<u16>((wanted < 0 ? 0 : wanted > 255 ? 255 : wanted) | kPriorityFlag);
  pendingPriority = -1;
  remainingTime = mix->mf_Time;
  // Init can run again on the same object, so the former automation and records are dropped before
  // new ones are made.
  delete automation;
  automation = mix->ducking ? new (std::nothrow) LevelAutomation(*mix->ducking) : nullptr;
  EmptyRecords();
  for (u32 k = 0; k < MixData::kAuxBuses; ++k) FillRecord(auxRecords[k], mix->auxEffects[k]);
  if (engine && engine->GetAuxBus(EngineBase::kFifthAuxBus)) FillRecord(auxRecords[4], MixAuxSet(*mix, 5));
  SendEvent(0, engine);
  fadeState = kFadeIdle;
  return 1;
}

void MixSound::Play(s32 playLoop) {
  SoundObject::Play(playLoop);
  SendEvent(1, nullptr);
  fadeState = kFadingIn;
}

// Several controls may share a key, so the search goes on after a match.
void MixSound::SetParameter(u32 key, f32 value) {
  for (AuxRecord& record : auxRecords)
    for (u32 c = 0; c < record.controlCount; ++c)
      if (record.controls[c].Key() == key) record.controls[c].Activate(value != 0.0f);
}

void MixSound::Release() {
  EmptyRecords();
  delete automation;
  automation = nullptr;
  SoundObject::Release();
}

void MixSound::Stop() {
  // A stop during the fade-out is ignored; otherwise it would set fadeTime back to 0 and restart
  // the fade.
  if (state == kStateStopped || state == kStateStopping) return;
  SendEvent(2, nullptr);
  const MixData* mix = Data();
  if (mix && CurveOf(mix->fadeOutCurve)) {
    fadeState = kFadingOut;
    state = kStateStopping;
  } else {
    SoundObject::Stop();
    fadeState = kFadeIdle;
  }
  fadeTime = 0.0f;
  remainingTime = mix ? mix->mf_Time : 0.0f;
}

f32 MixSound::GetDuration() {
  const MixData* mix = Data();
  return mix && mix->mf_Time != 0.0f ? mix->mf_Time : -1.0f;
}

f32 MixSound::FadeInWeight(f32 t) const {
  const MixData* mix = Data();
  const mth::Curve* transition = mix ? CurveOf(mix->transitionCurve) : nullptr;
  if (!mix || !CurveOf(mix->fadeInCurve) || !transition) return 1.0f;
  return Clamp01(transition->Evaluate(SpanTime(*transition, mix->mf_InTime, t, true)));
}

f32 MixSound::FadeOutWeight(f32 t) const {
  const MixData* mix = Data();
  const mth::Curve* transition = mix ? CurveOf(mix->transitionCurve) : nullptr;
  if (!mix || !CurveOf(mix->fadeOutCurve) || !transition) return 0.0f;
  return Clamp01(1.0f - transition->Evaluate(SpanTime(*transition, mix->mf_OutTime, t, true)));
}

void MixSound::FrameUpdate(EngineBase* engine) {
  SoundObject::FrameUpdate(engine);
  if (state != kStatePlaying && state != kStateStopping) return;
  MixData* mix = Data();
  if (!mix) return;
  const f32 dt = engine ? engine->GetFrameTimeStep() : 0.0f;
  if (remainingTime != 0.0f) {
    remainingTime -= dt;
    if (remainingTime <= 0.0f) {
      // Zero also means unlimited, so landing exactly on it ends the countdown and the stop is
      // requested once; a negative rest would request it again every frame.
      remainingTime = 0.0f;
      Request(kRequestStop);
    }
  }
  bool ended = false;
  switch (fadeState) {
    case kFadeIdle:
      fadeTime = 0.0f;
      fadeOutLevel = 0;
      fadeInLevel = FadeCurveLevel(CurveOf(mix->fadeInCurve), mix->mf_InTime, 0.0f, &ended);
      weight = 0.0f;
      break;
    case kFadingIn:
      // The level is taken before the time advances, so a fade starting at time 0 plays its first
      // frame at the curve's start.
      fadeInLevel = FadeCurveLevel(CurveOf(mix->fadeInCurve), mix->mf_InTime, fadeTime, &ended);
      weight = FadeInWeight(fadeTime);
      fadeTime += dt;
      if (ended) fadeState = kFadeSteady;
      break;
    case kFadeSteady:
      fadeTime = 0.0f;
      fadeInLevel = fadeOutLevel = 0;
      weight = 1.0f;
      break;
    default:
      // fadeInLevel is not touched here: a mix stopped halfway through its fade-in keeps that
      // level, and the fade-out's level is added to it.
      fadeOutLevel = FadeCurveLevel(CurveOf(mix->fadeOutCurve), mix->mf_OutTime, fadeTime, &ended);
      weight = FadeOutWeight(fadeTime);
      fadeTime += dt;
      if (ended) {
        // The base Stop is called directly because MixSound::Stop returns early while the state is
        // stopping.
        SoundObject::Stop();
        fadeState = kFadeIdle;
      }
      break;
  }
  if (automation) automation->Update(*this, engine);
  const f32 g = MillibelsToGain(volumeOffset + baseVolume);
  volumeOffset += fadeInLevel + fadeOutLevel;
  weight *= g;

  MixState* mixState = engine ? engine->GetMixState() : GetMixState();
  if (mix->distanceFlag && mixState) {
    // The listener that hears the mix loudest decides. The first one is taken whatever its value,
    // so a sum below silence, such as -10000 plus -600, is kept. Without listeners the mix gets
    // the silence level.
    s32 loudest = MixState::kSilence;
    bool any = false;
    for (u32 n = 0; n < mixState->ListedMicroCount(); ++n) {
      const MicroRecord& micro = mixState->Micro(mixState->ListedMicro(n));
      f32 squared = 0.0f;
      const f32 here[3] = {worldPosition.x, worldPosition.y, worldPosition.z};
      for (u32 c = 0; c < 3; ++c) squared += (here[c] - micro.current.position[c]) * (here[c] - micro.current.position[c]);
      const s32 contribution = MixDistanceLevel(std::sqrt(squared), mix->mf_Near, mix->mf_Far) + micro.level;
      if (!any || contribution > loudest) loudest = contribution;
      any = true;
    }
    volumeOffset += loudest;
  }
  f32 level = MillibelsToGain(volumeOffset + baseVolume);
  if (mix->autoExclusiveDuckingOn) {
    // Exclusive mixes share a total gain of 1. With 0.7 already taken, a level of 0.5 is cut to
    // 0.3 and the sum becomes 1.
    if (level + mix->exclusiveLevel >= 1.0f) level = 1.0f - mix->exclusiveLevel;
    mix->exclusiveLevel += level;
  }
  weight = level;
  if (mixState) {
    for (u32 i = 0; i < mix->groupCount; ++i) {
      const GroupDef* entry = mix->Group(i);
      if (!entry) continue;
      for (u32 m = 0; m < entry->mi_InsertCount; ++m)
        if (entry->modifiers && entry->modifiers[m]) entry->modifiers[m]->amount = level;
      mixState->ApplyGroupEntry(*entry, mix->mu_Priority, level, mix);
    }
    if (mix->mu_MixFileCount) mixState->ApplyMixFiles(*mix, level);
  }
  // The controls write their sets, then the buses take them.
  SendEvent(3, engine);
  if (!engine) return;
  for (u32 k = 0; k < MixData::kAuxBuses; ++k)
    if (AuxBus* bus = mix->auxEffects[k] ? engine->GetAuxBus(k) : nullptr) bus->ContributeMix(*this);
  // The fifth bus has no slot in auxEffects, so its set has to be looked up through the groups.
  if (AuxBus* fifth = engine->GetAuxBus(EngineBase::kFifthAuxBus); fifth && MixAuxSet(*mix, 5))
    fifth->ContributeMix(*this);
}

// ---- Micro configurations.

MicroConfigData* MicroConfigSound::Data() const {
  return data && data->kind == 6 ? static_cast<MicroConfigData*>(data) : nullptr;
}

u32 MicroConfigSound::Init(EngineBase* engine, u32) {
  MicroConfigData* config = Data();
  if (!config) return 0;
  // The configuration the settings name is applied by the mix state and never started.
  const MixState* mixState = engine ? engine->GetMixState() : GetMixState();
  if (mixState && mixState->MicroConfig() && mixState->MicroConfig()->key == config->key) return 0;
  const s32 wanted = static_cast<s32>(config->priority);
  // Clamped like a mix's priority, but without the flag.
  priority = static_cast<u16>(wanted < 0 ? 0 : wanted > 255 ? 255 : wanted);
  pendingPriority = -1;
  fadeState = kFadeIdle;
  return 1;
}

void MicroConfigSound::Play(s32 playLoop) {
  SoundObject::Play(playLoop);
  fadeState = kFadingIn;
}

void MicroConfigSound::Stop() {
  if (state == kStateStopped || state == kStateStopping) return;
  const MicroConfigData* config = Data();
  if (config && CurveOf(config->fadeOutCurve)) {
    fadeState = kFadingOut;
    state = kStateStopping;
  } else {
    SoundObject::Stop();
    fadeState = kFadeIdle;
  }
  fadeTime = 0.0f;
}

void MicroConfigSound::FrameUpdate(EngineBase* engine) {
  SoundObject::FrameUpdate(engine);
  MicroConfigData* config = Data();
  if (!config) return;
  const f32 dt = engine ? engine->GetFrameTimeStep() : 0.0f;
  const mth::Curve* fadeIn = CurveOf(config->fadeInCurve);
  const mth::Curve* fadeOut = CurveOf(config->fadeOutCurve);
  switch (fadeState) {
    case kFadingIn:
      if (fadeIn) {
        // Time advances before the curve is read, and seconds are the curve's x directly; there is
        // no separate fade time as for a mix.
        fadeTime += dt;
        if (fadeTime >= fadeIn->maxX) {
          fadeTime = fadeIn->maxX;
          fadeState = kFadeSteady;
        }
        gain = CurveGain(*fadeIn, fadeTime);
      } else {
        fadeState = kFadeSteady;
        gain = 1.0f;
      }
      break;
    case kFadeSteady:
      fadeTime = 0.0f;
      // The steady gain is the fade-out curve's value at 0, so a fade-out starts from the level
      // already playing.
      gain = fadeOut ? CurveGain(*fadeOut, 0.0f) : 1.0f;
      break;
    case kFadeIdle:
      fadeTime = 0.0f;
      gain = fadeIn ? CurveGain(*fadeIn, 0.0f) : 1.0f;
      break;
    default:
      if (fadeOut) {
        Request(kRequestStopRecorded);
        fadeTime += dt;
        if (fadeTime >= fadeOut->maxX) {
          SoundObject::Stop();
          fadeTime = 0.0f;
          fadeState = kFadeIdle;
        }
        gain = CurveGain(*fadeOut, fadeTime);
      } else {
        Request(kRequestStop);
        gain = 0.0f;
      }
      break;
  }
  volumeOffset = GainToMillibels(gain);
  MixState* mixState = engine ? engine->GetMixState() : GetMixState();
  // An inactive configuration still updates its gain but leaves the micros alone.
  if (!mixState || ActivityState() == 0) return;
  for (u32 i = 0; i < config->microCount; ++i) mixState->ApplyMicroDefinition(config->micros[i], gain, config->priority);
}

}  // namespace SLib
