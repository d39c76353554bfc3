/*
 * Reads micros, sounds and group modifiers for the per-instance inserts and writes their levels
 * back into the sound. An insert walks the micros with a cursor it owns, reads position, axis or
 * velocity from each record's previous snapshot, and adds its result to the micro output that
 * record feeds. Where several micros may share an output, levels pass through InsertLevelByOutput:
 * Start, then Raise per micro, then Apply. Conversions to integers clamp first, since an
 * out-of-range float cast is undefined in C++.
 */
#include "slib/inserts/insertsupport.h"

#include <cmath>

#include "engine/base/math/curve.h"
#include "slib/core/levels.h"
#include "slib/data/mixrecords.h"
#include "slib/data/sounddescriptor.h"
#include "slib/mix/mixstate.h"
#include "slib/objects/audiblesound.h"
#include "slib/objects/soundinstance.h"

namespace SLib {

namespace {

constexpr f32 kSmallestMicroWeight = 1e-7f;
constexpr f32 kLargestMicroWeight = 1000000.0f;

mth::Vector3 VectorOf(const f32* v) { return {v[0], v[1], v[2]}; }

}  // namespace

// The caller keeps running between calls; it moves past skipped entries too, so a walk ends after
// at most ListedMicroCount steps. On null, micro keeps its earlier value.
const MicroRecord* NextActiveMicro(const MixState* mix, u32& running, u32& micro) {
  if (!mix) return nullptr;
  while (running < mix->ListedMicroCount()) {
    const u32 index = mix->ListedMicro(running++);
    if (index >= MixState::kMicros) continue;
    micro = index;
    return &mix->Micro(index);
  }
  return nullptr;
}

// Unheard micros also overwrite micro on the way, so its value counts only when the result is not
// null.
const MicroRecord* NextAudibleMicro(const MixState* mix, const SoundInstance& instance, u32& running, u32& micro) {
  while (const MicroRecord* record = NextActiveMicro(mix, running, micro))
    if (instance.HearsMicro(micro)) return record;
  return nullptr;
}

mth::Vector3 MicroPosition(const MicroRecord& micro) { return VectorOf(micro.previous.position); }

mth::Vector3 MicroAxis(const MicroRecord& micro, u32 row) { return VectorOf(micro.previous.rows[row < 3 ? row : 0]); }

mth::Vector3 MicroVelocity(const MicroRecord& micro) { return VectorOf(micro.previous.velocity); }

// Checks the range here so callers can index the sound's outputs with any result but -1.
s32 MicroOutputOf(const MicroRecord& micro) {
  return micro.physicalOutput >= 0 && micro.physicalOutput < static_cast<s32>(AudibleSound::kMicroOutputs)
             ? micro.physicalOutput
             : -1;
}

const MicroInsert* FindMicroInsert(const MicroRecord& micro, u32 kind) {
  for (u32 i = 0; i < micro.inserts.Count(); ++i)
    if (micro.inserts[i] && micro.inserts[i]->kind == kind) return micro.inserts[i];
  return nullptr;
}

f32 ScaleByMicroLevel(const MicroRecord& micro, f32 weight) {
  const f32 scaled = weight * MillibelsToGain(micro.level);
  if (scaled < kSmallestMicroWeight) return 0.0f;
  return scaled > kLargestMicroWeight ? kLargestMicroWeight : scaled;
}

// The level is added to what other inserts left there, so two calls with -300 give -600; the heard
// bit is simply set again.
void AddMicroOutputLevel(AudibleSound& sound, u32 output, s32 millibels) {
  if (output >= AudibleSound::kMicroOutputs) return;
  sound.microFlags |= AudibleSound::kMicroHeard << output;
  sound.microOutputs[output].level += millibels;
}

bool HasChannelPoint(const AudibleSound& sound, u32 channel) {
  return channel < sound.channelRecordCount && (sound.channelRecords[channel].flags & ChannelRecord::kOwnPosition);
}

mth::Vector3 ChannelPoint(const AudibleSound& sound, u32 channel) {
  return HasChannelPoint(sound, channel) ? VectorOf(sound.channelRecords[channel].position) : sound.worldPosition;
}

bool HasAnyChannelPoint(const AudibleSound& sound) {
  for (u32 c = 0; c < sound.channelRecordCount; ++c)
    if (sound.channelRecords[c].flags & ChannelRecord::kOwnPosition) return true;
  return false;
}

s32 LowFrequencyChannel(SoundObject& sound) { return sound.GetSurroundMode(); }

mth::Vector3 SoundAxis(const SoundObject& sound, u32 row) {
  const f32* r = sound.worldOrientation + 3 * (row < 3 ? row : 0);
  return {r[0], r[1], r[2]};
}

const GroupModifier* InstanceGroupModifier(const SoundInstance& instance, u32 kind) {
  const SoundDescriptor* descriptor = instance.Descriptor();
  const MixState* mix = GetMixState();
  if (!descriptor || !mix || descriptor->mu_Group >= MixState::kGroups) return nullptr;
  const GroupModifier* modifier = mix->EffectiveModifier(descriptor->mu_Group, kind);
  return modifier && modifier->kind == kind ? modifier : nullptr;
}

s32 RoundToInt(f32 value) { return TruncateToInt(std::round(value)); }

s32 TruncateToInt(f32 value) {
  // Curve and record values come from data: out of range they stop at the ends.
  if (!(value == value)) return 0;
  // 2147483520 is the largest float below 2^31; the next one up no longer fits an s32.
  if (value >= 2147483520.0f) return 0x7FFFFF80;
  if (value <= -2147483648.0f) return static_cast<s32>(0x80000000u);
  return static_cast<s32>(value);
}

// Orders the ends first because a curve may run backwards: with minX 10 and maxX 0, a t of 12 is
// evaluated at 10.
f32 ClampedCurve(const mth::Curve& curve, f32 t) {
  const f32 low = curve.minX < curve.maxX ? curve.minX : curve.maxX;
  const f32 high = curve.minX < curve.maxX ? curve.maxX : curve.minX;
  return curve.Evaluate(t < low ? low : t > high ? high : t);
}

u32 TruncatedCutoff(f32 hertz) {
  if (!(hertz > 0.0f)) return 0;
  if (hertz >= 4294967040.0f) return 0xFFFFFF00u;
  return static_cast<u32>(hertz);
}

void InsertLevelByOutput::Start() {
  for (s32& level : m_Levels) level = AudibleSound::kSilence;
  m_Count = 0;
}

// Micros at -600 and -300 on one output leave its entry at -300 and list it twice, so Apply adds
// -600 in total.
void InsertLevelByOutput::Raise(s32 output, s32 level) {
  if (output < 0 || output >= static_cast<s32>(kOutputs)) return;
  if (level > m_Levels[output]) m_Levels[output] = level;
  // Past 16 contributions a micro can still raise the entry but adds no further turn in Apply.
  if (m_Count < kMaxContributions) m_Order[m_Count++] = static_cast<u32>(output);
}

void InsertLevelByOutput::Apply(AudibleSound& sound) const {
  for (u32 n = 0; n < m_Count; ++n) AddMicroOutputLevel(sound, m_Order[n], m_Levels[m_Order[n]]);
}

}  // namespace SLib
