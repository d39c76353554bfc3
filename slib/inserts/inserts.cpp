/*
 * Builds a sound's inserts from their records and runs them in the phases of the sound.
 * CreateInsert picks the class by the record's kind, and OnEvent then works from that record.
 * Frame handlers add to, multiply, narrow or replace fields of the SoundInstance, so several
 * inserts can shape one sound. The spatial ones walk the micros that hear the sound and blend a
 * result per micro, nearer micros counting more. Random pitch, the envelopes and the filter
 * prepare in the set-up phase what their later frames use.
 */
#include "slib/inserts/inserts.h"

#include <cmath>
#include <new>

#include "engine/base/math/curve.h"
#include "engine/base/math/tables.h"
#include "slib/core/activeinserts.h"
#include "slib/core/host.h"
#include "slib/core/levels.h"
#include "slib/core/slibengine.h"
#include "slib/data/insertrecords.h"
#include "slib/data/mixrecords.h"
#include "slib/data/recordfields.h"
#include "slib/inserts/insertsupport.h"
#include "slib/mix/mixstate.h"
#include "slib/propagation/propagation.h"

namespace SLib {

namespace {

// Phase masks by kind.
constexpr u32 kMaskSetUpAndFrame = 0x3;
constexpr u32 kMaskFrame = 0x2;
constexpr u32 kMaskRelease = 0x7;
// One bit more than set-up and frame. ConeInsert, which uses this mask, returns without acting on
// any phase but those two.
constexpr u32 kMaskSpatial = 0xB;
constexpr u32 kMaskPlayAndStopped = 0x30;

constexpr f32 kMinPitch = 0.001f;
constexpr f32 kMaxPitch = 20.0f;
// The largest step a drawn pitch factor keeps from the last one.
constexpr f32 kPitchStep = 0.03f;
// Weights of micros at (almost) the sound's point.
constexpr f32 kNearWeight = 100000.0f;
// Also the least sum of weights FilterInsert accepts before it divides by it.
constexpr f32 kPointDistance = 1e-7f;
constexpr f32 kFilterDistance = 1e-5f;
// Doppler: the speed of sound the ratio assumes, and the distance below which no shift is heard.
constexpr f32 kSoundSpeed = 300.0f;
constexpr f32 kDopplerDistance = 1e-5f;
constexpr s32 kOpenCutoff = 20000;
constexpr s32 kClosedCutoff = 50;
constexpr f32 kDegreesPerRadian = 57.29578f;
constexpr u32 kDirectivityKind = 1;
constexpr u32 kLowPassModifierKind = 1;
// Positions of the sources insert: equal within these on every axis.
constexpr f32 kRemoveTolerance = 0.0001f;
constexpr f32 kFindTolerance = 1e-7f;

// Keeps the factor above zero, so that inserts multiplying it one after another can neither stop
// nor reverse the sound.
f32 ClampPitch(f32 pitch) { return pitch < kMinPitch ? kMinPitch : pitch > kMaxPitch ? kMaxPitch : pitch; }

// Without an engine the step is 0, so a running envelope stays where it is.
f32 FrameTime() {
  const Engine* engine = GetEngine();
  return engine ? engine->GetFrameTimeStep() : 0.0f;
}

// The instance's low-pass cut-off lowered to c (compared unsigned).
void LowerLowPass(SoundObject& sound, u32 cutoff) {
  // A negative stored cut-off reads as a huge unsigned number, so -1 gives way to any ordinary
  // cut-off. The value can only go down here, which lets several inserts call this in any order
  // and leaves the lowest.
  if (cutoff < static_cast<u32>(sound.lowPassCutoff)) sound.lowPassCutoff = static_cast<s32>(cutoff);
}

void RaiseHighPass(SoundObject& sound, u32 cutoff) {
  // The mirror of LowerLowPass: the highest request stays. A negative stored value would read as
  // huge and never be replaced.
  if (cutoff > static_cast<u32>(sound.highPassCutoff)) sound.highPassCutoff = static_cast<s32>(cutoff);
}

// Request 3 to the single child or to every child of the list: they hold their stop.
void HoldChildren(SoundInstance& instance) {
  // The list goes before the single child, which is asked only when there is no list. Entries of
  // the list may be null.
  if (instance.children) {
    for (u32 i = 0; i < instance.childCount; ++i)
      if (instance.children[i]) instance.children[i]->Request(SoundObject::kRequestStopRecorded);
  } else if (instance.child) {
    instance.child->Request(SoundObject::kRequestStopRecorded);
  }
}

// 1/d, or the near weight at the sound's point.
f32 InverseDistanceWeight(f32 distance, f32 smallest) { return distance <= smallest ? kNearWeight : 1.0f / distance; }

bool Near(const mth::Vector3& a, const mth::Vector3& b, f32 tolerance) {
  // The tolerance holds on each axis separately, so the match is a box around b and not a sphere.
  // A difference equal to the tolerance still matches.
  return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

}  // namespace

// Gives null for a null description, an unknown kind or a failed allocation, so the caller has to
// check. The casts trust the kind: a record must really be of the type its kind stands for.
Insert* CreateInsert(const InsertRecord* description, SoundInstance*) {
  if (!description) return nullptr;
  Insert* insert = nullptr;
  switch (description->kind) {
    case 1: insert = new (std::nothrow) RandomPitchInsert(static_cast<const desc::RandomPitchInsert&>(*description)); break;
    case 2: insert = new (std::nothrow) DopplerInsert(static_cast<const desc::DopplerInsert&>(*description)); break;
    case 3:
      insert = new (std::nothrow) AttackEnvelopeInsert(static_cast<const desc::EnvelopeInsert&>(*description));
      break;
    case 4:
      insert = new (std::nothrow) ReleaseEnvelopeInsert(static_cast<const desc::EnvelopeInsert&>(*description));
      break;
    case 5: insert = new (std::nothrow) PanInsert(static_cast<const desc::PanInsert&>(*description)); break;
    case 6:
      insert = new (std::nothrow)
          DistanceAttenuationInsert(static_cast<const desc::DistanceAttenuationInsert&>(*description));
      break;
    case 7: insert = new (std::nothrow) VolumeOffsetInsert(static_cast<const desc::VolumeOffsetInsert&>(*description)); break;
    case 24: insert = new (std::nothrow) FilterInsert(static_cast<const desc::FilterInsert&>(*description)); break;
    case 25:
      insert = new (std::nothrow) Output1LevelInsert(static_cast<const desc::Output1LevelInsert&>(*description));
      break;
    case 26: insert = new (std::nothrow) ConeInsert(static_cast<const desc::ConeInsert&>(*description)); break;
    case 27: insert = new (std::nothrow) MicroDirectivityInsert(); break;
    case 28: insert = new (std::nothrow) SourcesInsert(static_cast<const desc::SourcesInsert&>(*description)); break;
    case 29:
      insert = new (std::nothrow) CategoryTagInsert(static_cast<const desc::CategoryTagInsert&>(*description));
      break;
    default:
      // Sixteen kinds share one class, which can tell them apart by the kind stored below.
      if (description->kind >= 8 && description->kind <= 23)
        insert = new (std::nothrow)
            ParameterLinkInsert(static_cast<const desc::ParameterLinkInsert&>(*description));
      break;
  }
  if (insert) {
    // Both fields are set after the constructor has run, so a constructor must not use record or
    // Description(). The pointer is kept and not copied deeply: the record has to outlive the
    // insert, since OnEvent reads it in later phases.
    insert->kind = description->kind;
    insert->record = description;
  }
  return insert;
}

// ---- Kind 1.

RandomPitchInsert::RandomPitchInsert(const desc::RandomPitchInsert&) { phaseMask = kMaskSetUpAndFrame; }

// Draws a factor between minimum and maximum that differs audibly from the last one. With 0.9 to
// 1.1 the range is 0.2 and half is the smaller of 0.1 and 0.03, so 0.03. After a last factor of
// 1.0, a draw of 1.01 is too close and is drawn once more.
f32 RandomPitchInsert::Draw(const desc::RandomPitchInsert& description) {
  const f32 low = description.minFactor, high = description.maxFactor;
  const f32 range = high - low;
  const f32 half = range / 2.0f < kPitchStep ? range / 2.0f : kPitchStep;
  const f32 last = description.lastFactor;
  f32 f = low + range * mth::QuickRandom::TableNext();
  if (std::fabs(last - f) <= half) {
    f = low + range * mth::QuickRandom::TableNext();
    // Two close draws end the search, and the factor is set exactly half away from the last one.
    // With a maximum of 1.1 and half 0.03, a last factor of 1.0 gives 1.03, while 1.08 would give
    // 1.11 and so goes down to 1.05. As half is at most half the range, one of the two sides fits
    // whenever the last factor was in range.
    if (std::fabs(last - f) <= half) f = last + half > high ? last - half : last + half;
  }
  // The last factor is kept in the record and not in the insert, so sounds that share a record
  // also keep away from each other's factors.
  description.lastFactor = f;
  return f;
}

void RandomPitchInsert::OnEvent(u32 phase, SoundInstance* instance) {
  const auto& description = static_cast<const desc::RandomPitchInsert&>(*record);
  if (phase == Insert::kPhaseSetUp) {
    // Drawn once at set-up and reused by each frame, so the pitch does not waver while the sound
    // plays.
    factor = description.baseFactor * Draw(description);
  } else if (phase == Insert::kPhaseFrame) {
    instance->pitchFactor = ClampPitch(instance->pitchFactor * factor);
  }
}

// ---- Kind 2.

DopplerInsert::DopplerInsert(const desc::DopplerInsert&) { phaseMask = kMaskFrame; }

// Works out a pitch factor for each micro that hears the sound and multiplies the sound's pitch by
// their weighted average. The volume curve, when there is one, gives a level per micro that goes
// to that micro's output. If no micro hears the sound, the pitch stays as it was.
void DopplerInsert::OnEvent(u32 phase, SoundInstance* instance) {
  if (phase != Insert::kPhaseFrame) return;
  const auto& description = static_cast<const desc::DopplerInsert&>(*record);
  const mth::Curve* pitchCurve = CurveOf(description.pitchCurve);
  const mth::Curve* volumeCurve = CurveOf(description.volumeCurve);
  const Engine* engine = GetEngine();
  const f32 scale = engine ? engine->GetDopplerFactor() : 1.0f;
  const MixState* mix = GetMixState();
  InsertLevelByOutput levels;
  f32 sumPitch = 0.0f, sumWeight = 0.0f;
  u32 running = 0, index = 0;
  // running and index carry the walk from one call to the next and must start at 0. After each
  // call index belongs to the micro returned and selects the position offset used for it.
  while (const MicroRecord* micro = NextAudibleMicro(mix, *instance, running, index)) {
    const mth::Vector3 source = instance->worldPosition + instance->GetPositionOffset(index, -1);
    const mth::Vector3 delta = source - MicroPosition(*micro);
    const f32 d = mth::Length(delta);
    f32 p = 1.0f, signedSpeed = 0.0f;
    if (d >= kDopplerDistance) {
      const mth::Vector3 microVelocity = MicroVelocity(*micro);
      const mth::Vector3 relative = microVelocity - instance->velocity;
      const f32 speed = mth::Length(relative);
      // delta points from the micro to the sound and relative is the micro's velocity less the
      // sound's, so a positive product means that the two are closing in.
      const f32 approach = mth::Dot(relative, delta);
      // This is the whole relative speed with only its sign taken from the approach. The pitch
      // curve gets approach / d instead, the part of the speed along the line between them.
      signedSpeed = approach < 0.0f ? -speed : speed;
      if (pitchCurve) {
        p = pitchCurve->Evaluate(approach / d);
      } else {
        // Both terms carry the factor d, which cancels in the ratio. A micro at rest and a sound
        // coming straight at it with speed 30 from distance 10 give 300 / 3000 = 0.1, so with
        // strength and scale 1 the factor is 1.1 before the limits. Moving away at that speed
        // gives 0.9.
        const f32 denominator = kSoundSpeed * d - mth::Dot(microVelocity, delta);
        const f32 ratio = denominator == 0.0f ? 1.0f : approach / denominator;
        p = description.strength * ratio * scale + 1.0f;
        p = p < description.minPitch ? description.minPitch : p > description.maxPitch ? description.maxPitch : p;
      }
    }
    const f32 weight = ScaleByMicroLevel(*micro, InverseDistanceWeight(d, kPointDistance));
    sumPitch += p * weight;
    sumWeight += weight;
    if (volumeCurve) levels.Raise(MicroOutputOf(*micro), CurveMillibels(volumeCurve->Evaluate(signedSpeed)) + micro->level);
  }
  // The sum of weights is 0 when no micro counted, and dividing by it would spoil the pitch.
  if (sumWeight > 0.0f) instance->pitchFactor = ClampPitch(instance->pitchFactor * (sumPitch / sumWeight));
  levels.Apply(*instance);
}

// ---- Kinds 3 and 4.

const desc::EnvelopeInsert& EnvelopeState::Description() const {
  return static_cast<const desc::EnvelopeInsert&>(*record);
}

// time runs along the curve's own x axis, not from 0, so an envelope starts at minX wherever the
// curve begins.
void EnvelopeState::Begin(const mth::Curve& curve) {
  time = curve.minX;
  level = CurveMillibels(curve.Evaluate(time));
}

AttackEnvelopeInsert::AttackEnvelopeInsert(const desc::EnvelopeInsert&) { phaseMask = kMaskSetUpAndFrame; }

// Fades a sound in along a curve. The first frame in the playing state starts the curve without
// advancing it, later frames advance it, and once finished the last level goes on being added.
// Leaving the playing state resets to idle, so the next play fades in from the start.
void AttackEnvelopeInsert::OnEvent(u32 phase, SoundInstance* instance) {
  const mth::Curve* curve = CurveOf(Description().volumeCurve);
  if (!curve) return;
  if (phase == Insert::kPhaseSetUp) {
    envelope = kIdle;
    Begin(*curve);
    // The start level counts from set-up on, so the sound does not begin at full volume before its
    // first frame.
    instance->volumeOffset += level;
    return;
  }
  if (phase != Insert::kPhaseFrame) return;
  if (instance->state != SoundObject::kStatePlaying) {
    envelope = kIdle;
  } else if (envelope == kIdle) {
    envelope = kRunning;
    Begin(*curve);
  } else if (envelope == kRunning) {
    const f32 duration = Description().duration;
    // A duration above the limit stretches the curve over that many seconds; otherwise x advances
    // by the frame time itself. For a curve from 0 to 2 stretched over 4 seconds, a frame of 0.02
    // moves x by 2 / 4 * 0.02 = 0.01, so the end comes after 200 frames.
    const f32 step = duration > desc::EnvelopeInsert::kCurveTimeDuration
                         ? (curve->maxX - curve->minX) / duration * FrameTime()
                         : FrameTime();
    time += step;
    if (time >= curve->maxX) {
      time = curve->maxX;
      envelope = kFinished;
    }
    level = CurveMillibels(curve->Evaluate(time));
  }
  instance->volumeOffset += level;
}

ReleaseEnvelopeInsert::ReleaseEnvelopeInsert(const desc::EnvelopeInsert&) { phaseMask = kMaskRelease; }

// The children have to be held as the fade starts, or they would end with the stop and leave
// nothing to fade out.
void ReleaseEnvelopeInsert::Start(SoundInstance& instance, const mth::Curve& curve) {
  envelope = kRunning;
  Begin(curve);
  HoldChildren(instance);
}

// Fades a sound out after its stop. The children are held while the curve runs and stopped when it
// ends. The fade can start from the stop phase or from the first frame that finds the sound
// stopping; the idle check keeps the second from restarting the first.
void ReleaseEnvelopeInsert::OnEvent(u32 phase, SoundInstance* instance) {
  const mth::Curve* curve = CurveOf(Description().volumeCurve);
  if (!curve) return;
  if (phase == Insert::kPhaseSetUp) {
    envelope = kIdle;
    Begin(*curve);
    instance->volumeOffset += level;
    return;
  }
  if (phase == Insert::kPhaseStop) {
    if (envelope == kIdle) Start(*instance, *curve);
    return;
  }
  if (phase != Insert::kPhaseFrame) return;
  if (instance->state != SoundObject::kStateStopping) {
    envelope = kIdle;
  } else if (envelope == kIdle) {
    Start(*instance, *curve);
  } else if (envelope == kRunning) {
    const f32 duration = Description().duration;
    // A duration of 0 means that the curve's x axis is already in frame time, and testing for it
    // also avoids a division by zero.
    time += duration == 0.0f ? FrameTime() : (curve->maxX - curve->minX) / duration * FrameTime();
    level = CurveMillibels(curve->Evaluate(time));
    // The fade goes on only while the end of the curve is still below the present level. A curve
    // that reaches its end level early and then stays flat finishes there, and one that does not
    // fall finishes on its first advance, so the children are not kept for nothing.
    if (time < curve->maxX && CurveMillibels(curve->Evaluate(curve->maxX)) < level) {
      HoldChildren(*instance);
    } else {
      time = curve->maxX;
      level = CurveMillibels(curve->Evaluate(time));
      envelope = kFinished;
      // Comes after the last hold: the children were kept only for the fade and are let go now.
      instance->StopChildren();
    }
  }
  instance->volumeOffset += level;
}

// ---- Kind 7.

VolumeOffsetInsert::VolumeOffsetInsert(const desc::VolumeOffsetInsert&) { phaseMask = kMaskFrame; }

void VolumeOffsetInsert::OnEvent(u32 phase, SoundInstance* instance) {
  if (phase == Insert::kPhaseFrame) instance->volumeOffset += static_cast<const desc::VolumeOffsetInsert&>(*record).volumeOffset;
}

// ---- Kind 24.

FilterInsert::FilterInsert(const desc::FilterInsert&) { phaseMask = kMaskSetUpAndFrame; }

const desc::FilterInsert& FilterInsert::Description() const { return static_cast<const desc::FilterInsert&>(*record); }

// Gathers one low-pass and one high-pass cut-off for the frame: first the record's values, then
// the curves by distance, then occlusion and propagation, which can only lower the low-pass. The
// group's modifier comes last because it blends from the result.
void FilterInsert::OnEvent(u32 phase, SoundInstance* instance) {
  const desc::FilterInsert& description = Description();
  if (phase == Insert::kPhaseSetUp) {
    // A sound heard around corners starts silent and fades in as the manager's cut-offs come.
    if (description.insertFlags & desc::FilterInsert::kFlagPropagation) {
      Engine* engine = GetEngine();
      if (PropagationManager* propagation = engine ? engine->GetPropagation() : nullptr)
        propagation->RegisterInstance(instance);
      levelOffset = AudibleSound::kSilence;
    }
    return;
  }
  if (phase != Insert::kPhaseFrame) return;
  // -1 means that no filter type has been chosen yet, so the first insert to set one wins.
  if (instance->filterType == -1) instance->filterType = static_cast<s32>(description.filterType);
  // Applied before the curves are read, so the record's cut-offs are limits the curves can only
  // tighten. With a record value of 8000, a low-pass curve giving 12000 still leaves the sound at
  // 8000 or less.
  LowerLowPass(*instance, description.lowPassCutoff);
  RaiseHighPass(*instance, description.highPassCutoff);
  u32 lowPass = description.lowPassCutoff, highPass = description.highPassCutoff;

  // Cut-offs by distance, averaged over the micros that hear the sound.
  const mth::Curve* lowCurve = CurveOf(description.lowPassCurve);
  const mth::Curve* highCurve = CurveOf(description.highPassCurve);
  if (lowCurve || highCurve) {
    // Types 0 and 2 use the low-pass and types 1 and 2 the high-pass. A side in use without a
    // curve averages the record's constant, which gives that constant again.
    const bool lowByType = description.filterType == 0 || description.filterType == 2;
    const bool highByType = description.filterType == 1 || description.filterType == 2;
    f32 lowSum = 0.0f, lowWeight = 0.0f, highSum = 0.0f, highWeight = 0.0f;
    u32 running = 0, index = 0;
    while (const MicroRecord* micro = NextAudibleMicro(GetMixState(), *instance, running, index)) {
      const mth::Vector3 source = instance->worldPosition + instance->GetPositionOffset(index, -1);
      f32 d = mth::Length(MicroPosition(*micro) - source);
      // Keeps the weight finite: 1 / 0.00001 is 100000, the same as the near weight used
      // elsewhere.
      if (d < kFilterDistance) d = kFilterDistance;
      const f32 weight = ScaleByMicroLevel(*micro, InverseDistanceWeight(d, 0.0f));
      if (lowCurve || lowByType) {
        lowSum += (lowCurve ? ClampedCurve(*lowCurve, d) : static_cast<f32>(description.lowPassCutoff)) * weight;
        lowWeight += weight;
      }
      if (highCurve || highByType) {
        highSum += (highCurve ? ClampedCurve(*highCurve, d) : static_cast<f32>(description.highPassCutoff)) * weight;
        highWeight += weight;
      }
    }
    // For two micros of equal level at distances 10 and 40, with curve values 6000 and 2000, the
    // weights are 0.1 and 0.025 and the result is 650 / 0.125 = 5200. Without enough weight the
    // record's cut-off stays.
    if (lowWeight > kPointDistance) lowPass = TruncatedCutoff(std::round(lowSum / lowWeight));
    if (highWeight > kPointDistance) highPass = TruncatedCutoff(std::round(highSum / highWeight));
  }

  // What the occlusion service hears between the sound and the listener; never below the floor.
  if ((description.insertFlags & desc::FilterInsert::kFlagOcclusion) && OcclusionHook) {
    u32 cutoff = OcclusionHook(instance);
    // 0 means that the hook has no cut-off to give. The upper limit is applied after the floor, so
    // a floor above 20000 still ends at 20000.
    if (cutoff != 0) {
      if (cutoff < description.occlusionFloor) cutoff = description.occlusionFloor;
      if (cutoff > static_cast<u32>(kOpenCutoff)) cutoff = kOpenCutoff;
      if (cutoff < lowPass) lowPass = cutoff;
    }
  }

  // Sound heard around corners: the propagation manager gives the registered sound's cut-off
  // (0 while propagation is off), held between the occlusion floor and open; while it gives one
  // the level offset closes on 0 by three quarters each frame. While propagation is off the
  // sound keeps its own level rather than staying silent.
  if (instance->flags & SoundObject::kFlagPropagated) {
    Engine* engine = GetEngine();
    PropagationManager* propagation = engine ? engine->GetPropagation() : nullptr;
    u32 cutoff = propagation ? propagation->GetCutoff(instance) : 0;
    if (cutoff != 0) {
      if (cutoff < description.occlusionFloor) cutoff = description.occlusionFloor;
      if (cutoff > static_cast<u32>(kOpenCutoff)) cutoff = kOpenCutoff;
      if (cutoff < lowPass) lowPass = cutoff;
      // The shift rounds down: -400 goes to -100, -25, -7, -2 and then rests at -1. It happens
      // before the offset is added, so the first frame with a cut-off already uses a quarter of
      // the starting offset.
      if (levelOffset != 0) levelOffset >>= 2;
      instance->volumeOffset += levelOffset;
    }
  }

  LowerLowPass(*instance, lowPass);
  RaiseHighPass(*instance, highPass);
  if (const auto* modifier = static_cast<const LowPassModifier*>(InstanceGroupModifier(*instance, kLowPassModifierKind))) {
    const f32 current = static_cast<f32>(instance->lowPassCutoff);
    // Moves the cut-off part of the way to the modifier's: from 20000 towards 1000 with amount 0.5
    // it becomes 10500. It writes the field directly because, unlike LowerLowPass, it may also
    // raise it.
    instance->lowPassCutoff = TruncateToInt((static_cast<f32>(modifier->cutoff) - current) * modifier->amount + current);
  }
}

// ---- Kind 25.

Output1LevelInsert::Output1LevelInsert(const desc::Output1LevelInsert&) { phaseMask = kMaskSetUpAndFrame; }

void Output1LevelInsert::OnEvent(u32 phase, SoundInstance* instance) {
  const auto& description = static_cast<const desc::Output1LevelInsert&>(*record);
  if (phase == Insert::kPhaseSetUp) {
    AddMicroOutputLevel(*instance, 1, description.level);
  } else if (phase == Insert::kPhaseFrame) {
    if (description.flags & desc::Output1LevelInsert::kUseCurve) {
      const mth::Curve* curve = CurveOf(description.levelCurve);
      // Only the curve's last point counts, so the level is constant here too. With the flag set
      // but no curve the level is 0, not the record's.
      AddMicroOutputLevel(*instance, 1, curve ? CurveMillibels(curve->Evaluate(curve->maxX)) : 0);
    } else {
      AddMicroOutputLevel(*instance, 1, description.level);
    }
  }
}

// ---- Kind 26.

ConeInsert::ConeInsert(const desc::ConeInsert&) { phaseMask = kMaskSpatial; }

const desc::ConeInsert& ConeInsert::Description() const { return static_cast<const desc::ConeInsert&>(*record); }

// Gives level and cut-off for the cosine between the cone's axis and a micro. Cosines fall as
// angles grow, so inner is expected to be the larger one. Inside the inner cone the curves are
// read at their start, outside the outer one at their end.
void ConeInsert::Evaluate(const desc::ConeInsert& description, f32 cosine, s32& level, s32& cutoff) {
  const mth::Curve* levelCurve = CurveOf(description.levelCurve);
  const mth::Curve* cutoffCurve = CurveOf(description.cutoffCurve);
  const f32 inner = description.innerCosine, outer = description.outerCosine;
  if (cosine >= inner) {
    level = levelCurve ? CurveMillibels(levelCurve->Evaluate(levelCurve->minX)) : 0;
    cutoff = cutoffCurve ? TruncateToInt(cutoffCurve->Evaluate(cutoffCurve->minX)) : kOpenCutoff;
  } else if (cosine >= outer) {
    // q goes from 0 at the inner edge to 1 at the outer, evenly in cosine and not in angle. With
    // inner 0.8, outer 0.2 and cosine 0.5 it is 0.5, which without curves gives -5000 and 10000.
    // Equal edges never get here, so the divisor is not 0.
    const f32 q = (cosine - inner) / (outer - inner);
    level = levelCurve ? CurveMillibels(ClampedCurve(*levelCurve, q)) : RoundToInt(-10000.0f * q);
    cutoff = cutoffCurve ? TruncateToInt(ClampedCurve(*cutoffCurve, q))
                         : TruncateToInt((1.0f - q) * static_cast<f32>(kOpenCutoff));
  } else {
    level = levelCurve ? CurveMillibels(levelCurve->Evaluate(levelCurve->maxX)) : AudibleSound::kSilence;
    cutoff = cutoffCurve ? TruncateToInt(cutoffCurve->Evaluate(cutoffCurve->maxX)) : kClosedCutoff;
  }
}

void ConeInsert::OnEvent(u32 phase, SoundInstance* instance) {
  const desc::ConeInsert& description = Description();
  const bool byCurve = CurveOf(description.cutoffCurve) != nullptr;
  if (phase == Insert::kPhaseSetUp) {
    if (byCurve && (instance->filterType == -1 || instance->filterType == 0)) instance->filterType = 0;
    return;
  }
  if (phase != Insert::kPhaseFrame) return;
  const mth::Vector3& local = description.orientation;
  // Turns the record's direction from the sound's own axes into the world, each frame anew so that
  // the cone follows a turning sound. It must have length 1, because the cosine below divides only
  // by the distance.
  orientation = mth::Normalize(SoundAxis(*instance, 0) * local.x + SoundAxis(*instance, 1) * local.y +
                               SoundAxis(*instance, 2) * local.z);
  InsertLevelByOutput levels;
  f32 cutoffSum = 0.0f, weightSum = 0.0f;
  u32 running = 0, index = 0;
  while (const MicroRecord* micro = NextAudibleMicro(GetMixState(), *instance, running, index)) {
    const mth::Vector3 v = MicroPosition(*micro) - (instance->worldPosition + instance->GetPositionOffset(index, -1));
    const f32 d = mth::Length(v);
    // A micro at the sound's own point has no direction and counts as straight in front.
    const f32 cosine = d <= kPointDistance ? 1.0f : mth::Dot(orientation, v) / d;
    s32 level = 0, cutoff = 0;
    Evaluate(description, cosine, level, cutoff);
    levels.Raise(MicroOutputOf(*micro), level);
    const f32 weight = ScaleByMicroLevel(*micro, InverseDistanceWeight(d, kPointDistance));
    cutoffSum += static_cast<f32>(cutoff) * weight;
    weightSum += weight;
  }
  // The cut-offs Evaluate gives without a curve are dropped here: only a cut-off curve makes the
  // cone filter.
  if (byCurve && weightSum != 0.0f) {
    if (instance->filterType == -1) instance->filterType = 0;
    LowerLowPass(*instance, TruncatedCutoff(cutoffSum / weightSum));
  }
  // The cone shapes the channels of the mask: the others keep their level.
  const u32 mask = description.insertFlags & 0x1FF;
  // -1 equals no channel number, so without the flag the test below never matches by it.
  const s32 lowFrequency = mask & InsertRecord::kLowFrequencyChannel ? LowFrequencyChannel(*instance) : -1;
  for (u32 n = 0; n < levels.Count(); ++n) {
    const u32 output = levels.OutputAt(n);
    const s32 level = levels.Level(output);
    AddMicroOutputLevel(*instance, output, level);
    if (instance->channels <= 1 || mask == 0) continue;
    for (u32 c = 0; c < instance->channels; ++c) {
      const bool inMask = (c < 8 && (mask & (1u << c))) || static_cast<s32>(c) == lowFrequency;
      // The level was added to the whole output, so channels outside the mask get it back. With
      // level -600, two channels and mask 1, channel 1 gets +600 and ends unchanged. Mono sounds
      // and an empty mask skip this, and the cone then shapes the whole sound.
      if (!inMask) instance->AddSendVolume(output, c, -level);
    }
  }
}

// ---- Kind 27.

MicroDirectivityInsert::MicroDirectivityInsert() { phaseMask = kMaskFrame; }

// Shapes the sound by how each micro listens, not by how the sound radiates, so the curves come
// from the micro's own record and this insert needs none. Micros without such a record count
// neither in the levels nor in the average cut-off.
void MicroDirectivityInsert::OnEvent(u32 phase, SoundInstance* instance) {
  if (phase != Insert::kPhaseFrame) return;
  InsertLevelByOutput levels;
  f32 cutoffSum = 0.0f, cutoffWeight = 0.0f;
  bool any = false;
  u32 running = 0, index = 0;
  while (const MicroRecord* micro = NextAudibleMicro(GetMixState(), *instance, running, index)) {
    const auto* directivity = static_cast<const MicroDirectivityRecord*>(FindMicroInsert(*micro, kDirectivityKind));
    if (!directivity) continue;
    any = true;
    const mth::Vector3 delta = instance->worldPosition + instance->GetPositionOffset(index, -1) - MicroPosition(*micro);
    const mth::Vector3 sight = MicroAxis(*micro, 1);
    const f32 d = mth::Length(delta);
    const f32 lengths = mth::Length(sight) * d;
    // Stands when the micro has no axis or the sound is at its very point, where no angle can be
    // worked out.
    f32 angle = 90.0f;
    if (lengths != 0.0f) {
      const f32 cosine = mth::Dot(sight, delta) / lengths;
      // Rounding can push the cosine just past 1 or -1, where acos gives no number, so the ends
      // are set directly.
      angle = cosine >= 1.0f ? 0.0f : cosine <= -1.0f ? 180.0f : std::acos(cosine) * kDegreesPerRadian;
    }
    const mth::Curve* levelByAngle = CurveOf(directivity->levelByAngle);
    const mth::Curve* levelByDistance = CurveOf(directivity->levelByDistance);
    const s32 level = (levelByAngle ? CurveMillibels(ClampedCurve(*levelByAngle, angle)) : 0) +
                      (levelByDistance ? CurveMillibels(ClampedCurve(*levelByDistance, d)) : 0);
    levels.Raise(MicroOutputOf(*micro), level);
    const mth::Curve* cutoffByAngle = CurveOf(directivity->cutoffByAngle);
    const mth::Curve* cutoffByDistance = CurveOf(directivity->cutoffByDistance);
    if (cutoffByAngle || cutoffByDistance) {
      // The lower of the two cut-offs wins, while the two levels above add up. An angle value of
      // 12000 and a distance value of 5000 give 5000; without an angle curve the limit is 20000.
      f32 cutoff = cutoffByAngle ? ClampedCurve(*cutoffByAngle, angle) : static_cast<f32>(kOpenCutoff);
      if (cutoffByDistance) cutoff = std::fmin(cutoff, ClampedCurve(*cutoffByDistance, d));
      const f32 weight = ScaleByMicroLevel(*micro, InverseDistanceWeight(d, kPointDistance));
      cutoffSum += cutoff * weight;
      cutoffWeight += weight;
    }
  }
  // Leaves the filter type alone too when no micro has directivity.
  if (!any) return;
  if (instance->filterType == -1) instance->filterType = 0;
  if (cutoffWeight > 0.0f) LowerLowPass(*instance, TruncatedCutoff(cutoffSum / cutoffWeight));
  levels.Apply(*instance);
}

// ---- Kind 28.

SourcesInsert::SourcesInsert(const desc::SourcesInsert&) { phaseMask = kMaskFrame; }

SourcesInsert::~SourcesInsert() { Clear(); }

// Places the sound at one point standing for all its emitters, as the micros it is routed to
// hear them: per micro the inverse-square weighted centre of the emitters, and those centres
// averaged by each micro's closeness and level. Nothing found silences the frame.
void SourcesInsert::OnEvent(u32, SoundInstance* instance) {
  if (!instance) return;
  const Host& host = GetHost();
  mth::Vector3 sum = {0.0f, 0.0f, 0.0f};
  f32 total = 0.0f;
  bool found = false;
  u32 running = 0, index = 0;
  while (const MicroRecord* micro = NextAudibleMicro(GetMixState(), *instance, running, index)) {
    const mth::Vector3 m = MicroPosition(*micro);
    mth::Vector3 centre = {0.0f, 0.0f, 0.0f};
    f32 weights = 0.0f;
    bool any = false;
    auto add = [&](const mth::Vector3& p) {
      const f32 d = mth::Length(p - m);
      f32 w = d < kFilterDistance ? kNearWeight : 1.0f / d;
      // Squaring makes the nearest emitter dominate. For a micro at x = 0 and emitters at 1 and 2
      // the weights are 1 and 0.25, so the centre is 1.5 / 1.25 = 1.2.
      w *= w;
      centre = centre + p * w;
      weights += w;
      any = true;
    };
    for (u32 i = 0; i < objects.Count(); ++i) {
      f32 matrix[12];
      // The last three of the twelve values are the object's position. An object whose matrix
      // cannot be had is left out of this frame but stays listed.
      if (host.objectMatrix && host.objectMatrix(objects[i], matrix)) add({matrix[9], matrix[10], matrix[11]});
    }
    for (u32 i = 0; i < positions.Count(); ++i) add(positions[i]);
    if (!any) continue;
    if (weights > 0.0f) centre = centre * (1.0f / weights);
    const f32 d = mth::Length(centre - m);
    const f32 weight = ScaleByMicroLevel(*micro, d < kFilterDistance ? kNearWeight : 1.0f / d);
    found = true;
    sum = sum + centre * weight;
    total += weight;
  }
  if (found && total != 0.0f) {
    instance->SetPosition(sum * (1.0f / total));
    return;
  }
  instance->SetPosition(sum);
  // With nothing found the sum is still zero, so the sound stands at the origin and has to be made
  // inaudible there.
  if (!found) instance->volumeOffset -= 10000;
}

// Gives 1 only when the object was newly listed. A null, a duplicate or a failed append gives 0
// and takes no use, so each listed object holds one use, which Remove or Clear gives back.
u32 SourcesInsert::Add(GameObject* object) {
  if (!object || Find(object) >= 0 || !objects.Append(object)) return 0;
  if (Engine* engine = GetEngine()) engine->EngineObjectRefCount(object);
  return 1;
}

// Unlike objects, positions are not checked for duplicates, and each copy adds its weight to the
// centre.
u32 SourcesInsert::AddPosition(const mth::Vector3& position) { return positions.Append(position) ? 1 : 0; }

u32 SourcesInsert::Remove(GameObject* object) {
  const s32 at = Find(object);
  if (at < 0) return 0;
  objects.RemoveN(static_cast<u32>(at), 1);
  if (objects.Count() == 0) objects.Free();
  if (Engine* engine = GetEngine()) engine->EngineObjectUnref(object);
  return 1;
}

// Takes out the first match only and gives 1 even when nothing matched. Its tolerance is wider
// than FindPosition's: a point off by 0.00005 is removed here but not found there.
u32 SourcesInsert::RemovePosition(const mth::Vector3& position) {
  for (u32 i = 0; i < positions.Count(); ++i)
    if (Near(positions[i], position, kRemoveTolerance)) {
      positions.RemoveN(i, 1);
      break;
    }
  return 1;
}

void SourcesInsert::Clear() {
  // The listed objects give back the uses they took.
  if (Engine* engine = GetEngine())
    for (u32 i = 0; i < objects.Count(); ++i) engine->EngineObjectUnref(objects[i]);
  // Freed only after the loop, which needs the list to give the uses back.
  objects.Free();
  positions.Free();
}

s32 SourcesInsert::Find(GameObject* object) const { return object ? objects.Find(object) : -1; }

s32 SourcesInsert::FindPosition(const mth::Vector3& position) const {
  for (u32 i = 0; i < positions.Count(); ++i)
    if (Near(positions[i], position, kFindTolerance)) return static_cast<s32>(i);
  return -1;
}

// ---- Kind 29.

CategoryTagInsert::CategoryTagInsert(const desc::CategoryTagInsert&) { phaseMask = kMaskPlayAndStopped; }

CategoryTagInsert::~CategoryTagInsert() {
  // A sound released without its stop leaves no count behind.
  if (!registered) return;
  if (Engine* engine = GetEngine(); engine && engine->GetActiveInserts()) engine->GetActiveInserts()->Remove(this);
}

// Lists the insert with the engine's registry from play until stopped. The registry is given this
// pointer, so registered records that the destructor still has to take it out.
void CategoryTagInsert::OnEvent(u32 phase, SoundInstance*) {
  Engine* engine = GetEngine();
  ActiveInsertRegistry* registry = engine ? engine->GetActiveInserts() : nullptr;
  if (!registry) return;
  const auto& description = static_cast<const desc::CategoryTagInsert&>(*record);
  if (phase == Insert::kPhasePlay) {
    registry->Add(this, description.categoryMask & 0xFFFF, description.key);
    registered = true;
  } else if (phase == Insert::kPhaseStopped) {
    registry->Remove(this);
    registered = false;
  }
}

}  // namespace SLib
