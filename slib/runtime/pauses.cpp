// The engine side of pausing: the global pause reasons that every object of the tables takes
// and lifts, and the three pause levels, each fading its sounds out along a curve before it
// pauses them and back in along another after it resumes them. Curve values are decibels; the
// levels' attenuations are millibels. Main thread.
#include <cmath>

#include "engine/base/loa/interface.h"
#include "engine/base/math/curve.h"
#include "keel/memory/ref32.h"
#include "slib/core/settings.h"
#include "slib/core/slibengine.h"
#include "slib/data/sounddata.h"
#include "slib/objects/soundobject.h"

namespace SLib {

namespace {

// Curve steps the start of a fade searches in.
constexpr f32 kFadeSearchStep = 0.016f;
constexpr s32 kFadeSilence = -10000;
// The reasons EndFades lifts: 2 and those of pause levels 0 and 1.
constexpr u32 kWorldPauseReasons = 0xE;

// Millibels of a curve value in decibels, rounded half away from zero.
s32 CurveMillibels(const mth::Curve* curve, f32 time) {
  return static_cast<s32>(std::lround(curve->Evaluate(time) * 100.0f));
}

// The objects of the four tables in the order the pause walks use.
template <class Visit>
void ForEachPausable(EngineBase& engine, Visit visit) {
  for (u32 capacity : {512u, 32u, 64u, 128u}) {
    InstanceTable& table = engine.Table(capacity);
    for (u32 i = 0; i < table.Count(); ++i) visit(table.Item(i));
  }
}

// The time on the curve where a fade that has reached the attenuation carries on: the first
// 16 ms step whose value is at or below it (a fade-out) or at or above it (a fade-in), or the
// step past the curve's end.
f32 FadeStartTime(const mth::Curve* curve, s32 attenuation, bool rising) {
  f32 timer = 0.0f;
  if (!curve) return timer;
  for (;;) {
    const s32 value = CurveMillibels(curve, timer);
    if (rising ? value >= attenuation : attenuation >= value) break;
    timer += kFadeSearchStep;
    if (timer > curve->maxX) break;
  }
  return timer;
}

}  // namespace

InstanceTable& EngineBase::Table(u32 capacity) {
  switch (capacity) {
    case 128: return m_Table128;
    case 64: return m_Table64;
    case 32: return m_Table32;
    default: return m_Table512;
  }
}

void EngineBase::PauseAll(u32 reasons, u32 objectFilter) {
  m_PauseReasons |= reasons;
  ForEachPausable(*this, [&](SoundObject* object) {
    if (object->flags & SoundObject::kFlagParentUpdates) return;
    if (objectFilter && !(object->flags & objectFilter)) return;
    if (reasons == SoundObject::kGeneralPause && object->parentKind == SoundObject::kLinkDirect && object->parent &&
        object->parent == m_FocusObject)
      return;
    object->AddPauseMask(reasons);
  });
}

void EngineBase::ResumeAll(u32 reasons, u32 objectFilter) {
  m_PauseReasons &= ~reasons;
  ForEachPausable(*this, [&](SoundObject* object) {
    if (object->flags & SoundObject::kFlagParentUpdates) return;
    if (objectFilter && !(object->flags & objectFilter)) return;
    object->RemovePauseMask(reasons);
  });
}

void EngineBase::StartFadeOut(u32 level) {
  if (level >= kPauseLevels) return;
  m_FadeTimers[level] = FadeStartTime(m_FadeCurves[kPauseLevels + level], m_PauseAttenuations[level], false);
  m_StateWord = (m_StateWord | kFadeOutFlag << level) & ~(kFadeInFlag << level);
  const u32 levelFlag = SoundObject::kFlagPauseLevel0 << level;
  ForEachPausable(*this, [&](SoundObject* object) {
    if (!(object->flags & SoundObject::kFlagParentUpdates) && object->FilterPauseMask(levelFlag) != 0)
      object->flags |= levelFlag;
  });
}

void EngineBase::StartFadeIn(u32 level) {
  if (level >= kPauseLevels) return;
  m_FadeTimers[level] = FadeStartTime(m_FadeCurves[level], m_PauseAttenuations[level], true);
  m_StateWord = (m_StateWord | kFadeInFlag << level) & ~(kFadeOutFlag << level);
  ResumeAll(SoundObject::kPauseLevel0Reason << level, 0);
}

void EngineBase::AdvanceFades() {
  const f32 step = m_FrameTimeStep;
  for (u32 level = 0; level < kPauseLevels; ++level) {
    f32& timer = m_FadeTimers[level];
    s32& attenuation = m_PauseAttenuations[level];
    if (m_StateWord & kFadeOutFlag << level) {
      const mth::Curve* curve = m_FadeCurves[kPauseLevels + level];
      timer += step;
      if (curve && timer < curve->maxX) {
        attenuation = CurveMillibels(curve, timer);
        continue;
      }
      timer = curve ? curve->maxX : 1.0f;
      PauseAll(SoundObject::kPauseLevel0Reason << level, 0);
      m_StateWord &= ~(kFadeOutFlag << level);
      attenuation = curve ? CurveMillibels(curve, timer) : kFadeSilence;
    } else if (m_StateWord & kFadeInFlag << level) {
      const mth::Curve* curve = m_FadeCurves[level];
      timer += step;
      if (!curve || timer >= curve->maxX) {
        timer = curve ? curve->maxX : 0.0f;
        const u32 levelFlag = SoundObject::kFlagPauseLevel0 << level;
        ForEachPausable(*this, [&](SoundObject* object) { object->flags &= ~levelFlag; });
        m_StateWord &= ~(kFadeInFlag << level);
      }
      attenuation = curve ? CurveMillibels(curve, timer) : 0;
    }
  }
}

void EngineBase::EndFades() {
  for (u32 level = 0; level < kPauseLevels; ++level) {
    if (!(m_StateWord & kFadeInFlag << level)) continue;
    const u32 levelFlag = SoundObject::kFlagPauseLevel0 << level;
    ForEachPausable(*this, [&](SoundObject* object) { object->flags &= ~levelFlag; });
  }
  for (u32 level = 0; level < kPauseLevels; ++level) {
    m_StateWord &= ~(kFadeInFlag << level | kFadeOutFlag << level);
    m_PauseAttenuations[level] = 0;
  }
  const u32 lifted = m_PauseReasons & kWorldPauseReasons;
  if (!lifted) return;
  m_PauseReasons &= ~lifted;
  ForEachPausable(*this, [&](SoundObject* object) { object->RemovePauseMask(lifted); });
}

void EngineBase::SetFadeCurve(u32 index, u32 key) {
  if (index >= kFadeCurveCount) return;
  if (m_FadeCurves[index]) mth::Curve::Release(m_FadeCurves[index]);
  m_FadeCurves[index] = nullptr;
  m_FadeCurveKeys[index] = key;
  if (key == kInvalidKey) return;
  u32 reference = 0;
  RequestCurveResource(key, &reference);
  if (loa::Interface* loading = loa::GetInterface()) loading->Flush();
  m_FadeCurves[index] = static_cast<mth::Curve*>(Keel::FromRef32(reference));
}

}  // namespace SLib
