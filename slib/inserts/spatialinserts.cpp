// The pan and distance-attenuation inserts: where a sound sits for each micro that hears it.
#include <cmath>

#include "engine/base/math/curve.h"
#include "engine/base/math/tables.h"
#include "slib/core/levels.h"
#include "slib/core/slibengine.h"
#include "slib/data/insertrecords.h"
#include "slib/data/mixrecords.h"
#include "slib/data/recordfields.h"
#include "slib/inserts/inserts.h"
#include "slib/inserts/insertsupport.h"
#include "slib/mix/mixstate.h"

namespace SLib {

namespace {

constexpr u32 kSpatialPhaseMask = 0xB;
constexpr u32 kPanRangeKind = 0;
// The two kinds numbered 2 do not clash: this one is looked up among a micro's inserts,
// kDistanceScalingKind among the modifiers of the instance's group.
constexpr u32 kPanRemapKind = 2;
constexpr u32 kDistanceScalingKind = 2;
constexpr f32 kPanNearWeight = 100000.0f;
constexpr f32 kPanPointDistance = 1e-5f;
// Directional pans: a point closer than this (squared) is at the micro, one farther is out of
// reach.
constexpr f32 kPanAtMicroSquared = 9.9999994e-11f;
// The square of kPanOutOfReachDistance, so the distance reported stops growing just where the
// weight drops to 0.
constexpr f32 kPanOutOfReachSquared = 1e10f;
constexpr f32 kPanOutOfReachDistance = 100000.0f;
// These three are compared with bits 16 and 17 of a mode word after shifting; the invert and
// random flags below are tested on the unshifted word.
constexpr u32 kModeDirectional = 1;
constexpr u32 kModeStatic = 2;
constexpr u32 kModeBlend = 3;
constexpr u32 kModeInvertBlend = 1u << 19;
constexpr u32 kModeRandom = 1u << 20;
constexpr u32 kOutputs = AudibleSound::kMicroOutputs;
// Distance attenuation: flag bits and the tolerance of the power cache.
constexpr u32 kDistanceSphere = 0x1;
constexpr u32 kAttenuatedChannels = 8;
constexpr f32 kCacheTolerance = 1e-7f;

f32 ClampUnit(f32 v) { return v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v; }

bool Differs(f32 a, f32 b) { return std::fabs(a - b) > kCacheTolerance; }

}  // namespace

// ---- Kind 5.

PanInsert::PanInsert(const desc::PanInsert&) { phaseMask = kSpatialPhaseMask; }

const desc::PanInsert& PanInsert::Description() const { return static_cast<const desc::PanInsert&>(*record); }

// Turns the cosine between a micro's axis and the sound into a pan from -1 to 1, with a dead zone
// around 0. For 0.4 inside and 0.8 outside, 0.6 gives 0.5 and -0.6 gives -0.5. The dead zone is
// tested first, so with both cosines at 0.5 a value of exactly 0.5 still gives 0.
f32 PanInsert::DirectionLevel(f32 h, f32 inside, f32 outside) {
  if (std::fabs(h) <= inside) return 0.0f;
  if (h >= outside) return 1.0f;
  if (h <= -outside) return -1.0f;
  // Between the cosines; equal (or crossed) cosines leave no range between them: a step.
  const f32 range = outside - inside;
  if (!(range > 0.0f)) return h > 0.0f ? 1.0f : -1.0f;
  return h > 0.0f ? (h - inside) / range : (h + inside) / range;
}

// Works out each axis's strength and range, blended toward the group's modifier by its amount: 0
// keeps the record's values, 1 takes the modifier's. It starts from the record each time, so
// repeated calls do not pile up. DirectionalPan reads the results, so this must run before it.
void PanInsert::RefreshAxes(const SoundInstance& instance) {
  const desc::PanInsert& description = Description();
  const auto* modifier = (description.flags & desc::PanInsert::kFlag3D)
                             ? static_cast<const PanRangeModifier*>(InstanceGroupModifier(instance, kPanRangeKind))
                             : nullptr;
  for (u32 a = 0; a < 2; ++a) {
    f32 s = description.strength[a], low = description.minimum[a], high = description.maximum[a];
    if (modifier) {
      const f32 m = modifier->amount;
      s += (modifier->strength[a] - s) * m;
      low += (modifier->minimum[a] - low) * m;
      high += (modifier->maximum[a] - high) * m;
    }
    strength[a] = s;
    // Half range and centre map a pan of -1 to 1 onto the limits: a minimum of -0.5 and a maximum
    // of 1 give 0.75 and 0.25.
    halfRange[a] = (high - low) / 2.0f;
    centre[a] = (high + low) / 2.0f;
  }
}

f32 PanInsert::DrawStatic(u32 axis) const {
  const desc::PanInsert& description = Description();
  return description.randomMin[axis] +
         (description.randomMax[axis] - description.randomMin[axis]) * mth::QuickRandom::TableNext();
}

// Puts output 0 in the middle and fixes the static pans. Random ones are drawn here and not in
// Frame, so they hold still while the sound plays. A mono sound takes its random flag from the
// description, a wider one from each channel's mode word.
void PanInsert::SetUp(SoundInstance& instance) {
  const desc::PanInsert& description = Description();
  for (u32 c = 0; c < kChannels; ++c) panX[c] = panY[c] = 0.0f;
  instance.SetPanX(0, 0.0f);
  instance.SetPanY(0, 0.0f);
  if (description.flags & desc::PanInsert::kFlag3D) RefreshAxes(instance);
  if (instance.channels <= 1) {
    const bool random = description.flags & desc::PanInsert::kFlagRandomMono;
    staticX[0] = random ? DrawStatic(0) : description.staticPan[0][0];
    staticY[0] = random ? DrawStatic(1) : description.staticPan[1][0];
    return;
  }
  for (u32 c = 0; c < kChannels && c < instance.channels; ++c) {
    const bool random = description.modes[c] & kModeRandom;
    staticX[c] = random ? DrawStatic(0) : description.staticPan[0][c];
    staticY[c] = random ? DrawStatic(1) : description.staticPan[1][c];
    instance.SetChannelPanX(0, c, 0.0f);
    instance.SetChannelPanY(0, c, 0.0f);
  }
}

// Gives the pan of one point as one micro hears it, with its distance and an inverse-square weight
// for Frame's mean. A point at the micro has no direction: it gets pan 0, distance 0 and the near
// weight.
PanInsert::Direction PanInsert::DirectionalPan(const MicroRecord& micro, const mth::Vector3& point) const {
  Direction result = {{0.0f, 0.0f}, kPanNearWeight, 0.0f};
  const mth::Vector3 toPoint = point - MicroPosition(micro);
  const f32 squared = mth::LengthSquared(toPoint);
  if (squared < kPanAtMicroSquared) return result;
  result.distance = std::sqrt(squared);
  result.weight = 1.0f / squared;
  if (squared > kPanOutOfReachSquared) {
    result.weight = 0.0f;
    result.distance = kPanOutOfReachDistance;
  }
  // Uses the true length again because result.distance may just have been replaced by the
  // out-of-reach value, which would leave u longer than one unit.
  const mth::Vector3 u = toPoint * (1.0f / std::sqrt(squared));
  const Engine* engine = GetEngine();
  const f32 surround = engine ? engine->GetSurroundFactor() : 1.0f;
  for (u32 a = 0; a < 2; ++a) {
    const f32 h = mth::Dot(mth::Normalize(MicroAxis(micro, a)), u);
    const f32 l = DirectionLevel(h, micro.panCosInside[a], micro.panCosOutside[a]);
    // The clamp comes before the range mapping, so a large strength saturates at the limits: a
    // level of 0.5 with strength 4 becomes 1, which lands on the maximum.
    result.pan[a] = halfRange[a] * ClampUnit(surround * l * strength[a]) + centre[a];
  }
  return result;
}

// For each output and channel, averages the pans of the micros heard there, weighted by distance
// and micro level, then writes them to the instance. Outputs to which no micro contributed keep
// their pans.
void PanInsert::Frame(SoundInstance& instance) {
  const desc::PanInsert& description = Description();
  const bool directional = description.flags & desc::PanInsert::kFlag3D;
  if (directional) RefreshAxes(instance);
  const u32 channels = instance.channels <= 1 ? 1 : (instance.channels < kChannels ? instance.channels : kChannels);
  f32 sumX[kOutputs][kChannels] = {}, sumY[kOutputs][kChannels] = {}, sumW[kOutputs][kChannels] = {};
  bool contributed[kOutputs] = {};
  const bool anyPoint = HasAnyChannelPoint(instance);
  u32 running = 0, index = 0;
  while (const MicroRecord* micro = NextAudibleMicro(GetMixState(), instance, running, index)) {
    const s32 output = MicroOutputOf(*micro);
    if (output < 0) continue;
    // Looked up even when the description turns remapping off: further down, the mere presence of
    // the insert decides whether a pan without direction is weighted by distance.
    const MicroInsert* remapInsert = FindMicroInsert(*micro, kPanRemapKind);
    const auto* remap = (description.flags & desc::PanInsert::kFlagNoMicroRemap)
                            ? nullptr
                            : static_cast<const MicroPanRemapRecord*>(remapInsert);
    Direction shared = {};
    // Computed once per micro for the channels sharing the sound's position; a channel with its
    // own point and the 3D flag in its mode gets its own pan below.
    if (directional) shared = DirectionalPan(*micro, instance.worldPosition + instance.GetPositionOffset(index, -1));
    for (u32 c = 0; c < channels; ++c) {
      const u32 mode = description.modes[c];
      f32 x = 0.0f, y = 0.0f, weight = kPanNearWeight;
      if (!directional) {
        if (remapInsert) {
          const f32 d = mth::Length(MicroPosition(*micro) -
                                    (instance.worldPosition + instance.GetPositionOffset(index, static_cast<s32>(c))));
          weight = d < kPanPointDistance ? kPanNearWeight : 1.0f / d;
        }
        if (mode & desc::PanInsert::kFlagStatic) {
          x = staticX[c];
          y = staticY[c];
        }
      } else {
        Direction own = shared;
        if (anyPoint && HasChannelPoint(instance, c) && (mode & desc::PanInsert::kFlag3D))
          own = DirectionalPan(*micro, instance.worldPosition + instance.GetPositionOffset(index, static_cast<s32>(c)));
        weight = own.weight;
        const f32 fixed[2] = {staticX[c], staticY[c]};
        f32 values[2] = {};
        for (u32 a = 0; a < 2; ++a) {
          const f32 dir = own.pan[a];
          switch ((mode >> 16) & 0x3) {
            case kModeDirectional: values[a] = dir; break;
            case kModeStatic: values[a] = fixed[a]; break;
            case kModeBlend: {
              // f is the share of the static pan: 1 up to the near distance, 0 beyond the far one.
              // Near 10, far 50 and a distance of 20 give 0.75. The division is reached only with
              // the distance between the two, so equal distances cannot divide by zero.
              f32 f = 0.0f;
              if (own.distance <= description.nearDistance) f = 1.0f;
              else if (own.distance > description.farDistance) f = 0.0f;
              else f = 1.0f - (own.distance - description.nearDistance) / (description.farDistance - description.nearDistance);
              if (mode & kModeInvertBlend) f = 1.0f - f;
              f32 v = dir + (fixed[a] - dir) * f;
              // The axis's blend scales the whole shift away from the directional pan. With dir
              // 0.2, static 1 and f 0.75 the line above gives 0.8, and a blend of 0.5 brings it
              // back to 0.5.
              v = dir + (v - dir) * description.blend[a];
              values[a] = ClampUnit(v);
              break;
            }
            default: values[a] = 0.0f; break;
          }
        }
        x = values[0];
        y = values[1];
      }
      // The micro's remap comes last and sees every kind of pan, static and zero ones included, so
      // it has the final say before averaging.
      if (remap) remap->Remap(&x, &y);
      const f32 w = ScaleByMicroLevel(*micro, weight);
      sumX[output][c] += x * w;
      sumY[output][c] += y * w;
      sumW[output][c] += w;
    }
    // Set even if the weights came to 0, so an output whose micros are all silent is moved to the
    // middle instead of keeping its old pan.
    contributed[output] = true;
  }
  for (u32 output = 0; output < kOutputs; ++output) {
    if (!contributed[output]) continue;
    for (u32 c = 0; c < channels; ++c) {
      // A channel that no micro weighs sits in the middle.
      const f32 w = sumW[output][c];
      panX[c] = w > 0.0f ? sumX[output][c] / w : 0.0f;
      panY[c] = w > 0.0f ? sumY[output][c] / w : 0.0f;
      if (instance.channels <= 1) {
        instance.SetPanX(output, panX[c]);
        instance.SetPanY(output, panY[c]);
      } else {
        instance.SetChannelPanX(output, c, panX[c]);
        instance.SetChannelPanY(output, c, panY[c]);
      }
    }
  }
}

void PanInsert::OnEvent(u32 phase, SoundInstance* instance) {
  if (phase == Insert::kPhaseSetUp) SetUp(*instance);
  else if (phase == Insert::kPhaseFrame) Frame(*instance);
}

// ---- Kind 6.

DistanceAttenuationInsert::DistanceAttenuationInsert(const desc::DistanceAttenuationInsert&) {
  phaseMask = kSpatialPhaseMask;
}

const desc::DistanceAttenuationInsert& DistanceAttenuationInsert::Description() const {
  return static_cast<const desc::DistanceAttenuationInsert&>(*record);
}

// The callback installed at set-up; data is the insert's record. It adds to offset the step from
// the sound, or from a channel's point when index is 0 or more, to the part of the box or segment
// nearest the micro. With something missing or a micro out of range, offset stays as it came.
void DistanceAttenuationInsert::PositionOffset(SoundInstance* instance, u32 micro, s32 index, mth::Vector3& offset,
                                               void* data) {
  const auto* description = static_cast<const desc::DistanceAttenuationInsert*>(data);
  const MixState* mix = GetMixState();
  if (!instance || !description || !mix || micro >= MixState::kMicros) return;
  const mth::Vector3 base = index < 0 ? instance->worldPosition : ChannelPoint(*instance, static_cast<u32>(index));
  const mth::Vector3 toMicro = MicroPosition(mix->Micro(micro)) - base;
  const u32 flags = description->flags;
  if (!(flags & kDistanceSphere)) {
    // A box: the point moves toward the micro inside the near distance of each other axis.
    for (u32 a = 0; a < 3; ++a) {
      // Bits 1 to 3 of the flags stand for axes 0 to 2. Flagged axes get no shift here, as
      // PointLevel attenuates along them. On another axis with reach 5, a micro 8 along moves the
      // point 5, one 4 along moves it 4.
      if (flags & (2u << a)) continue;
      const mth::Vector3 axis = SoundAxis(*instance, a);
      const f32 reach = description->nearDistance[a];
      f32 along = mth::Dot(axis, toMicro);
      along = along < -reach ? -reach : along > reach ? reach : along;
      offset = offset + axis * along;
    }
    return;
  }
  // A segment along the first axis flagged: the point nearest the micro on it.
  for (u32 a = 0; a < 3; ++a) {
    if (!(flags & (2u << a))) continue;
    const mth::Vector3 axis = SoundAxis(*instance, a);
    // The segment is centred on the point: a length of 10 reaches 5 each way. With no axis flagged
    // the offset is unchanged and the sphere surrounds a single point.
    const f32 reach = description->segmentLength / 2.0f;
    f32 along = mth::Dot(axis, toMicro);
    along = along < -reach ? -reach : along > reach ? reach : along;
    offset = offset + axis * along;
    return;
  }
}

// The attenuation in millibels at distance x with the settings of axis a. A level curve replaces
// everything else, group scaling and roll-off included. Otherwise the level is 0 up to near,
// follows the roll-off to far, then falls toward the cut-off.
s32 DistanceAttenuationInsert::DistanceLevel(const SoundInstance& instance, f32 x, u32 a) {
  const desc::DistanceAttenuationInsert& description = Description();
  if (const mth::Curve* curve = CurveOf(description.levelCurve[a])) return CurveMillibels(ClampedCurve(*curve, x));
  f32 nearDistance = description.nearDistance[a], farDistance = description.farDistance[a];
  f32 cutoff = description.cutoffDistance[a], g = 1.0f;
  if (const auto* modifier =
          static_cast<const DistanceScalingModifier*>(InstanceGroupModifier(instance, kDistanceScalingKind))) {
    // The modifier works on copies, so distances it puts out of order can be dropped as a set. Its
    // roll-off factor g is written directly and stays in use even then.
    f32 n = nearDistance, f = farDistance, c = cutoff;
    modifier->Apply(&n, &f, &c, &g);
    // Scaled distances out of order leave the record's in use.
    if (!(f < n) && !(c >= 0.0f && c < f)) {
      nearDistance = n;
      farDistance = f;
      cutoff = c;
    }
  }
  if (x <= nearDistance) return 0;
  const Engine* engine = GetEngine();
  const f32 scale = engine ? engine->GetRolloffFactor() : 1.0f;
  // Equals a gain of (near / x) to the power of half the roll-off, the same power the cache takes
  // at far, so the two stretches meet. Near 20, x 40 and roll-off 2.82 give about -849.
  if (x <= farDistance)
    return RoundToInt(scale * Log10Amplitude(nearDistance / x) * 1000.0f * description.rolloff[a] * g);
  // A cut-off of 0 or less means there is none: the level at far holds at any greater distance.
  if (cutoff <= 0.0f) return GainToMillibels(description.levelAtFar[a]);
  // With nothing scaling the roll-off, the level and slope stored in the record serve and no power
  // is needed. The fall is linear in gain: far 168 and cut-off 500 leave half the gain at 334.
  if (std::fabs(scale * g - 1.0f) <= kCacheTolerance)
    return GainToMillibels(description.levelAtFar[a] + (farDistance - x) * description.slope[a]);
  // Past the far distance the level falls linearly in gain to the cut-off; a cut-off not beyond
  // the far distance leaves no range to fall in: silence.
  if (cutoff <= farDistance) return AudibleSound::kSilence;
  const f32 r = description.rolloff[a] * scale * g;
  AxisCache& axis = cache[a];
  // The power is taken again only when one of its four inputs has moved by more than the
  // tolerance; anything new that feeds the level or slope must join this test, or stale values
  // stay in use. The cut-off is known to lie beyond far here, so the slope's division has a range.
  if (Differs(r, axis.rolloff) || Differs(nearDistance, axis.nearDistance) || Differs(cutoff, axis.cutoff) ||
      Differs(farDistance, axis.farDistance)) {
    axis.rolloff = r;
    axis.nearDistance = nearDistance;
    axis.cutoff = cutoff;
    axis.farDistance = farDistance;
    axis.levelAtFar = std::pow(nearDistance / farDistance, r / 2.0f);
    axis.slope = axis.levelAtFar / (cutoff - farDistance);
    ++powerEvaluations;
  }
  return GainToMillibels(axis.levelAtFar + (farDistance - x) * axis.slope);
}

// A sphere uses the straight distance with the settings of axis 0. Otherwise each flagged axis is
// measured by itself and the millibels add up: -300 and -500 give -800. With no axis flagged the
// level is 0.
s32 DistanceAttenuationInsert::PointLevel(const SoundInstance& instance, const mth::Vector3& point,
                                          const mth::Vector3& micro) {
  const u32 flags = Description().flags;
  const mth::Vector3 toMicro = micro - point;
  if (flags & kDistanceSphere) return DistanceLevel(instance, mth::Length(toMicro), 0);
  s32 level = 0;
  for (u32 a = 0; a < 3; ++a)
    if (flags & (2u << a)) level += DistanceLevel(instance, std::fabs(mth::Dot(SoundAxis(instance, a), toMicro)), a);
  return level;
}

// Set-up installs the position callback. Each frame then works out a level per output, and for
// channels with their own point a separate one, and adds them to the instance.
void DistanceAttenuationInsert::OnEvent(u32 phase, SoundInstance* instance) {
  if (phase == Insert::kPhaseSetUp) {
    // The callback keeps this pointer, so the record has to outlive its use. PositionOffset only
    // reads it; the const is dropped to fit the untyped argument.
    instance->SetPositionCallback(&DistanceAttenuationInsert::PositionOffset, const_cast<InsertRecord*>(record));
    return;
  }
  if (phase != Insert::kPhaseFrame) return;
  InsertLevelByOutput levels;
  s32 channelLevels[kOutputs][kAttenuatedChannels];
  // Starting from silence lets the comparison below keep the loudest micro for each output and
  // channel.
  for (auto& row : channelLevels)
    for (s32& level : row) level = AudibleSound::kSilence;
  const u32 channels = instance->channelRecordCount < kAttenuatedChannels ? instance->channelRecordCount : kAttenuatedChannels;
  const bool anyPoint = HasAnyChannelPoint(*instance);
  u32 running = 0, index = 0;
  while (const MicroRecord* micro = NextAudibleMicro(GetMixState(), *instance, running, index)) {
    const mth::Vector3 at = MicroPosition(*micro);
    const s32 output = MicroOutputOf(*micro);
    const s32 level = PointLevel(*instance, instance->worldPosition + instance->GetPositionOffset(index, -1), at) + micro->level;
    levels.Raise(output, level);
    // A negative output cannot index the channel table, and without channel points there is
    // nothing to store in it.
    if (!anyPoint || output < 0) continue;
    for (u32 c = 0; c < channels; ++c) {
      if (!HasChannelPoint(*instance, c)) continue;
      const s32 own =
          PointLevel(*instance, ChannelPoint(*instance, c) + instance->GetPositionOffset(index, static_cast<s32>(c)), at) +
          micro->level;
      if (own > channelLevels[output][c]) channelLevels[output][c] = own;
    }
  }
  const u32 mask = Description().insertFlags & 0x1FF;
  for (u32 n = 0; n < levels.Count(); ++n) {
    const u32 output = levels.OutputAt(n);
    const s32 level = levels.Level(output);
    AddMicroOutputLevel(*instance, output, level);
    if (instance->channels <= 1 || mask == 0) continue;
    // The output's level reaches all its channels, so it is corrected per channel. At -1200 a
    // channel outside the mask gets 1200 back and is not attenuated; one in the mask whose own
    // point gives -700 gets 500. A masked channel without a point keeps the sound's level.
    for (u32 c = 0; c < channels; ++c) {
      if (!(mask & (1u << c)))
        instance->AddSendVolume(output, c, -level);
      else if (HasChannelPoint(*instance, c))
        instance->AddSendVolume(output, c, channelLevels[output][c] - level);
    }
  }
}

}  // namespace SLib
