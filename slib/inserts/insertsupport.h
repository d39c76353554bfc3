// What the per-instance inserts share: the walk over the mix state's active micros, the
// weighting of a micro by its level, the sound's per-output and per-channel records, the table
// that keeps the loudest level per micro output, and curve and rounding helpers. Levels are
// millibels (-10000 silence); curve values are decibels. Main thread.
#pragma once

#include "engine/base/math/vector.h"
#include "keel/core/types.h"

namespace mth {
struct Curve;
}

namespace SLib {

class AudibleSound;
class GroupModifier;
class MicroInsert;
class MixState;
class SoundInstance;
class SoundObject;
struct MicroRecord;

// The next active micro of the mix state (the micros its configuration lists this frame) from
// the running index, which starts at 0; its index goes to micro. Null when none is left or
// without a mix state.
const MicroRecord* NextActiveMicro(const MixState* mix, u32& running, u32& micro);
// The next active micro that the instance hears (its bit in the descriptor's micro mask).
const MicroRecord* NextAudibleMicro(const MixState* mix, const SoundInstance& instance, u32& running, u32& micro);

// Where a micro is, looks and moves for the inserts: the transform snapshot taken at the frame
// start. The horizon axis is row 0, the sight axis row 1.
mth::Vector3 MicroPosition(const MicroRecord& micro);
mth::Vector3 MicroAxis(const MicroRecord& micro, u32 row);
mth::Vector3 MicroVelocity(const MicroRecord& micro);
// The micro output (0 to 5) the micro feeds, or -1 for none.
s32 MicroOutputOf(const MicroRecord& micro);
// The first insert of the kind among the micro's inserts (1 directivity, 2 pan remap), or null.
const MicroInsert* FindMicroInsert(const MicroRecord& micro, u32 kind);

// weight x the micro's level as a gain; below 1e-7 it is 0, above 1000000 it is 1000000.
f32 ScaleByMicroLevel(const MicroRecord& micro, f32 weight);

// Marks micro output 0 to 5 heard and adds the level to its record.
void AddMicroOutputLevel(AudibleSound& sound, u32 output, s32 millibels);
// Whether channel record c exists with a position of its own; that position (the sound's
// position otherwise); whether any channel record has one.
bool HasChannelPoint(const AudibleSound& sound, u32 channel);
mth::Vector3 ChannelPoint(const AudibleSound& sound, u32 channel);
bool HasAnyChannelPoint(const AudibleSound& sound);
// The source's low-frequency channel: 3 with a centre channel, 2 without, -1 for none.
s32 LowFrequencyChannel(SoundObject& sound);
// The orientation row a (0 to 2) of the sound's world orientation.
mth::Vector3 SoundAxis(const SoundObject& sound, u32 row);

// The group modifier of the kind (0 pan range, 1 low-pass, 2 distance scaling, 3 effect) that
// applies to the instance's group this frame, or null (a group index of 64 or more has none).
const GroupModifier* InstanceGroupModifier(const SoundInstance& instance, u32 kind);

// Rounded half away from zero; truncated toward zero. Both stop at the ends of the range.
s32 RoundToInt(f32 value);
s32 TruncateToInt(f32 value);
// A curve value in decibels as millibels.
inline s32 CurveMillibels(f32 decibels) { return RoundToInt(decibels * 100.0f); }
// The curve at t, t first clamped to the curve's time range.
f32 ClampedCurve(const mth::Curve& curve, f32 t);
// An unsigned cut-off from a value in Hz: truncated; a negative or not-a-number value is 0 and
// one past the range the largest cut-off.
u32 TruncatedCutoff(f32 hertz);

// The loudest level per micro output over the micros of an update: every entry starts at
// -10000, each micro raises its output's entry, and Apply adds the entry to the output once per
// contributing micro, in the order they came (a shared output counts once per micro).
class InsertLevelByOutput {
 public:
  static constexpr u32 kOutputs = 6;
  static constexpr u32 kMaxContributions = 16;

  InsertLevelByOutput() { Start(); }
  void Start();
  // Raises output's entry to the level; an output outside 0 to 5 is ignored.
  void Raise(s32 output, s32 level);
  void Apply(AudibleSound& sound) const;

  u32 Count() const { return m_Count; }
  u32 OutputAt(u32 n) const { return m_Order[n]; }
  s32 Level(u32 output) const { return m_Levels[output]; }

 private:
  s32 m_Levels[kOutputs];
  u32 m_Order[kMaxContributions];
  u32 m_Count = 0;
};

}  // namespace SLib
