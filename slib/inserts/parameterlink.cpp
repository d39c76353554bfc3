// Parameter links: an input read every frame, mapped through a curve into one property of the
// playing sound, with the behaviours at the curve's ends (clamp, wrap, hold, ramp) and on play
// and stop.
#include <cmath>

#include "engine/base/math/curve.h"
#include "slib/core/levels.h"
#include "slib/core/slibengine.h"
#include "slib/data/insertrecords.h"
#include "slib/data/recordfields.h"
#include "slib/inserts/inserts.h"
#include "slib/inserts/insertsupport.h"
#include "slib/mix/mixstate.h"

namespace SLib {

namespace {

// One bit per phase. Bit 1 is the frame phase; OnEvent acts on four phases and returns early for
// the rest.
constexpr u32 kLinkPhaseMask = 0x17;
// Input selectors.
constexpr u32 kInputTime = 1;
constexpr u32 kInputSpeed = 2;
// Selectors 3 to 18 read the instance's variables 0 to 15, and 19 to 50 read global parameters 0
// to 31. ReadInput subtracts the first selector of each range to get the index.
constexpr u32 kFirstVariableInput = 3;
constexpr u32 kFirstGlobalInput = 19;
constexpr u32 kInputMicroDistance = 51;
// Target selectors.
constexpr u32 kTargetVolume = 0x01;
constexpr u32 kTargetPitch = 0x02;
constexpr u32 kTargetPanX = 0x03;
constexpr u32 kTargetPanY = 0x04;
constexpr u32 kTargetFirstSend = 0x05;
constexpr u32 kTargetLastSend = 0x08;
constexpr u32 kTargetHighPass = 0x09;
constexpr u32 kTargetLowPass = 0x11;
constexpr u32 kTargetBalance = 0x12;
// Behaviour bits.
constexpr u32 kRestartOnPlay = 0x10000;
constexpr u32 kStopOnStop = 0x20000;
constexpr u32 kResetOnStop = 0x40000;
constexpr u32 kFreezeOnStop = 0x80000;
constexpr u32 kWrap = 0x100000;
constexpr u32 kHold = 0x200000;
constexpr u32 kRampToEnd = 0x400000;
constexpr u32 kClamp = 0x800000;
constexpr u32 kRestartOnStop = 0x1000000;

// The two constants belong together: 1 / 0.00001 is 100000, so the inverse-distance weight stops
// growing at this distance instead of dividing by zero.
constexpr f32 kLinkNearDistance = 0.00001f;
constexpr f32 kLinkNearWeight = 100000.0f;
constexpr s32 kLinkOpenCutoff = 20000;
constexpr u32 kBalanceLeft = 0;
constexpr u32 kBalanceRight = 2;

// The levels of outputs 0 and 2 for a balance b.
void BalanceLevels(f32 b, s32& left, s32& right) {
  // The balance is split linearly in gain and then converted: b = 0.5 gives gains of 0.75 and
  // 0.25, and b = 0 gives one half to each. From -1 down and from 1 up, one side is silent and the
  // other is at full level.
  if (b <= -1.0f) {
    left = AudibleSound::kSilence;
    right = 0;
  } else if (b >= 1.0f) {
    left = 0;
    right = AudibleSound::kSilence;
  } else {
    left = GainToMillibels((b + 1.0f) / 2.0f);
    right = GainToMillibels((1.0f - b) / 2.0f);
  }
}

bool Heard(const SoundInstance& instance, u32 output) {
  for (u32 k = 0; k < instance.activeMicroCount; ++k)
    if (instance.activeMicros[k] == static_cast<s32>(output)) return true;
  return false;
}

// Targets that Apply can write on a single output. The others change one value of the whole
// instance, so TrackPerMicro must first reduce its outputs to one mean; otherwise pitch, for
// example, would be multiplied once per output.
bool PerOutputTarget(u32 target) {
  return target == kTargetVolume || target == kTargetPanX || target == kTargetPanY || target == kTargetBalance;
}

// A frozen link is left out on purpose of the states to restart from: neither play, stop nor
// Switch(true) sets it tracking again.
bool Restartable(s32 state) {
  return state == ParameterLinkInsert::kIdle || state == ParameterLinkInsert::kRamping ||
         state == ParameterLinkInsert::kHolding;
}

}  // namespace

ParameterLinkInsert::ParameterLinkInsert(const desc::ParameterLinkInsert&) { phaseMask = kLinkPhaseMask; }

const desc::ParameterLinkInsert& ParameterLinkInsert::Description() const {
  return static_cast<const desc::ParameterLinkInsert&>(*record);
}

// Returns false and leaves value untouched for the time and micro-distance inputs, which the
// callers work out themselves, and for unknown selectors. The callers ignore the result, so an
// unknown selector keeps the input it had.
bool ParameterLinkInsert::ReadInput(const SoundInstance& instance, f32& value) const {
  const u32 selector = Description().Input();
  if (selector == kInputSpeed) {
    value = mth::Length(instance.velocity);
  } else if (selector >= kFirstVariableInput && selector < kFirstGlobalInput) {
    value = instance.variables[selector - kFirstVariableInput];
  } else if (selector >= kFirstGlobalInput && selector < kInputMicroDistance) {
    const Engine* engine = GetEngine();
    value = engine ? engine->GetGlobalParameter(selector - kFirstGlobalInput) : 0.0f;
  } else {
    return false;
  }
  return true;
}

// Gives input and output their first values at set-up without touching the state. For the micro
// distance each audible micro overwrites the last, so the final one heard counts, or 0 when there
// is none.
void ParameterLinkInsert::Start(SoundInstance& instance, const mth::Curve& curve) {
  const u32 selector = Description().Input();
  if (selector == kInputTime) {
    input = 0.0f;
  } else if (selector == kInputMicroDistance) {
    input = 0.0f;
    u32 running = 0, index = 0;
    while (const MicroRecord* micro = NextAudibleMicro(GetMixState(), instance, running, index))
      input = mth::Length(instance.worldPosition - MicroPosition(*micro));
  } else {
    ReadInput(instance, input);
  }
  // The first input is brought inside the curve. On a curve over [2, 5] a time input starts at 2,
  // not 0, and Track adds the frame steps from there.
  input = input < curve.minX ? curve.minX : input > curve.maxX ? curve.maxX : input;
  output = curve.Evaluate(input);
}

// kStopOnStop outranks kRestartOnStop, and here the reset and freeze bits count only together with
// it. A reset puts input and output back to the curve's start but applies nothing, since the link
// is then idle or frozen.
void ParameterLinkInsert::StopEvent(const mth::Curve& curve) {
  const u32 flags = Description().flags;
  if (flags & kStopOnStop) {
    state = kIdle;
    if (flags & kResetOnStop) {
      input = curve.minX;
      output = curve.Evaluate(curve.minX);
    }
    if (flags & kFreezeOnStop) state = kFrozen;
  } else if ((flags & kRestartOnStop) && Restartable(state)) {
    state = kTracking;
  }
}

// Switching on changes the state alone; input and output carry on from where they were. Switching
// off obeys the reset and freeze bits even without kStopOnStop, unlike StopEvent.
void ParameterLinkInsert::Switch(bool on) {
  if (on) {
    if (Restartable(state)) state = kTracking;
    return;
  }
  state = kIdle;
  const u32 flags = Description().flags;
  const mth::Curve* curve = CurveOf(Description().curve);
  if ((flags & kResetOnStop) && curve) {
    input = curve->minX;
    output = curve->Evaluate(curve->minX);
  }
  if (flags & kFreezeOnStop) state = kFrozen;
}

// Brings v into the curve's range and sets output from it, or changes the state when v has run off
// an end. v is written back, so the caller keeps the corrected value. When several behaviour bits
// are set the order is clamp, wrap, hold, ramp.
void ParameterLinkInsert::Map(f32& v, const mth::Curve& curve) {
  const u32 flags = Description().flags;
  const f32 t0 = curve.minX, t1 = curve.maxX, range = t1 - t0;
  bool ended = false;
  f32 end = 0.0f;
  if (v > t1) {
    if (flags & kClamp) {
      v = t1;
    } else if (flags & kWrap) {
      // Down by whole ranges until within; an empty range has nothing to wrap in.
      v = range > 0.0f ? v - std::ceil((v - t1) / range) * range : t1;
    } else {
      ended = true;
      end = t1;
    }
  }
  // Tested apart from the upper end, so a wrap that rounds to just under t0 is still brought back.
  // Wrapping goes up by whole ranges: -5 on [0, 4] adds two ranges and gives 3.
  if (!ended && v < t0) {
    if (flags & kClamp) {
      v = t0;
    } else if (flags & kWrap) {
      v = range > 0.0f ? v + std::ceil((t0 - v) / range) * range : t0;
    } else {
      ended = true;
      end = t0;
    }
  }
  if (!ended) {
    output = curve.Evaluate(v);
    return;
  }
  const desc::ParameterLinkInsert& description = Description();
  if (flags & kHold) {
    v = end;
    output = curve.Evaluate(end);
    state = kHolding;
  } else if (flags & kRampToEnd) {
    if (description.rampDuration > 0.0f) {
      // The ramp leaves from the last output, not from the curve's end value, so there is no jump.
      // From 1 to an end of 5 in 2 seconds the rate is 2 per second.
      rate = (description.rampEnd - output) / description.rampDuration;
      state = kRamping;
    } else {
      // No time to ramp in: the end value at once.
      output = description.rampEnd;
      state = kHolding;
    }
  } else {
    // Without any end behaviour the link goes idle with its output unchanged, and Track then
    // applies nothing in this same frame.
    state = kIdle;
  }
}

void ParameterLinkInsert::Track(SoundInstance& instance, const mth::Curve& curve) {
  const desc::ParameterLinkInsert& description = Description();
  if (description.Input() == kInputMicroDistance) {
    TrackPerMicro(instance, curve);
    return;
  }
  if (description.Input() == kInputTime) {
    const Engine* engine = GetEngine();
    input += engine ? engine->GetFrameTimeStep() : 0.0f;
  } else {
    ReadInput(instance, input);
  }
  // Moves a fixed share of the gap each frame: with smoothing 0.25 and an input of 8, a value at 0
  // goes to 2 and then 3.5. A smoothing of 1 follows at once. The share is per frame, so the frame
  // rate changes the speed.
  smoothed += (input - smoothed) * description.smoothing;
  Map(smoothed, curve);
  if (state != kIdle) Apply(instance, output);
}

// Maps each audible micro's distance through the curve and averages the results per output,
// weighted by inverse distance and the micro's level. Smoothing plays no part here.
void ParameterLinkInsert::TrackPerMicro(SoundInstance& instance, const mth::Curve& curve) {
  constexpr u32 kLinkOutputs = AudibleSound::kMicroOutputs;
  constexpr u32 kMaxContributions = 16;
  f32 sums[kLinkOutputs] = {}, weights[kLinkOutputs] = {};
  u32 order[kMaxContributions];
  u32 count = 0;
  u32 running = 0, index = 0;
  while (const MicroRecord* micro = NextAudibleMicro(GetMixState(), instance, running, index)) {
    const f32 d = mth::Length(instance.worldPosition - MicroPosition(*micro));
    input = d;
    f32 v = d;
    Map(v, curve);
    const f32 w = ScaleByMicroLevel(*micro, d < kLinkNearDistance ? kLinkNearWeight : 1.0f / d);
    const s32 output = MicroOutputOf(*micro);
    // A micro without an output has no sum to go in, and order has room for 16 entries; micros
    // past that are still mapped but add nothing.
    if (output < 0 || count == kMaxContributions) continue;
    sums[output] += this->output * w;
    weights[output] += w;
    order[count++] = static_cast<u32>(output);
  }
  const u32 target = Description().Target();
  if (PerOutputTarget(target)) {
    // order has an entry per micro, not per output, so an output shared by two micros is applied
    // twice. Distances 1 and 3 with values -10 and -30 have the mean -15, and a volume target adds
    // -1500 two times.
    for (u32 n = 0; n < count; ++n) {
      const u32 o = order[n];
      if (weights[o] > 0.0f) Apply(instance, sums[o] / weights[o], static_cast<s32>(o));
    }
    return;
  }
  f32 sum = 0.0f, weight = 0.0f;
  for (u32 n = 0; n < count; ++n) {
    sum += sums[order[n]];
    weight += weights[order[n]];
  }
  // Micros all silent weigh nothing: there is no mean to apply.
  if (count && weight > 0.0f) Apply(instance, sum / weight);
}

// Steps the output toward the end value and sets it exactly on crossing, whichever way the ramp
// runs. A rate of 0 passes neither test: the link stays ramping and applies the same output.
void ParameterLinkInsert::Ramp(SoundInstance& instance) {
  const Engine* engine = GetEngine();
  output += rate * (engine ? engine->GetFrameTimeStep() : 0.0f);
  const f32 end = Description().rampEnd;
  if ((rate > 0.0f && output >= end) || (rate < 0.0f && output <= end)) {
    output = end;
    state = kHolding;
  }
  Apply(instance, output);
}

// Writes value into the target. With only at 0 or more just that output is touched, otherwise
// every output in the active list; negative list entries are skipped. Volume, pitch and sends
// accumulate onto what the frame already holds, so those accumulators must be reset between
// frames.
void ParameterLinkInsert::Apply(SoundInstance& instance, f32 value, s32 only) {
  const desc::ParameterLinkInsert& description = Description();
  const u32 target = description.Target();
  const s32 millibels = RoundToInt(value * 100.0f);
  auto outputs = [&](auto step) {
    if (only >= 0) {
      step(static_cast<u32>(only));
      return;
    }
    for (u32 k = 0; k < instance.activeMicroCount; ++k)
      if (instance.activeMicros[k] >= 0) step(static_cast<u32>(instance.activeMicros[k]));
  };
  const u32 mask = description.insertFlags & 0x1FF;
  // On a sound of several channels a mask confines the link to the named channel records, and only
  // volume, pans and balance take effect there; other targets do nothing. A mono sound ignores the
  // mask.
  if (instance.channels > 1 && mask != 0) {
    const s32 lowFrequency = (mask & InsertRecord::kLowFrequencyChannel) ? LowFrequencyChannel(instance) : -1;
    for (u32 i = 0; i < instance.channelRecordCount; ++i) {
      // The test i < 8 keeps record 8 from matching the mask's ninth bit. A low-frequency index of
      // -1 equals no record.
      if (!((i < 8 && (mask & (1u << i))) || static_cast<s32>(i) == lowFrequency)) continue;
      outputs([&](u32 n) {
        if (target == kTargetVolume) {
          instance.AddSendVolume(n, i, millibels);
        } else if (target == kTargetPanX) {
          instance.SetChannelPanX(n, i, value);
        } else if (target == kTargetPanY) {
          instance.SetChannelPanY(n, i, value);
        } else if (target == kTargetBalance && (n == kBalanceLeft || n == kBalanceRight)) {
          s32 left = 0, right = 0;
          BalanceLevels(value, left, right);
          instance.AddSendVolume(n, i, n == kBalanceLeft ? left : right);
        }
      });
    }
    return;
  }
  switch (target) {
    case kTargetVolume:
      if (only >= 0) AddMicroOutputLevel(instance, static_cast<u32>(only), millibels);
      else instance.volumeOffset += millibels;
      break;
    case kTargetPitch: {
      const f32 pitch = instance.pitchFactor * value;
      instance.pitchFactor = pitch < 0.001f ? 0.001f : pitch > 20.0f ? 20.0f : pitch;
      break;
    }
    case kTargetPanX: outputs([&](u32 n) { instance.SetPanX(n, value); }); break;
    case kTargetPanY: outputs([&](u32 n) { instance.SetPanY(n, value); }); break;
    case kTargetHighPass:
      if (instance.filterType == -1) instance.filterType = 1;
      // Compared unsigned, so a negative cut-off counts as huge and becomes the open 20000, like
      // one set too high. The high-pass itself can only be raised here, so among several links the
      // highest wins.
      if (static_cast<u32>(instance.lowPassCutoff) > static_cast<u32>(kLinkOpenCutoff))
        instance.lowPassCutoff = kLinkOpenCutoff;
      if (TruncatedCutoff(value) > static_cast<u32>(instance.highPassCutoff))
        instance.highPassCutoff = static_cast<s32>(TruncatedCutoff(value));
      break;
    case kTargetLowPass:
      // A filter type already chosen is kept. The cut-off can only be lowered, so the lowest value
      // wins; read unsigned, a negative one gives way to any smaller cut-off.
      if (instance.filterType == -1) instance.filterType = 0;
      if (TruncatedCutoff(value) < static_cast<u32>(instance.lowPassCutoff))
        instance.lowPassCutoff = static_cast<s32>(TruncatedCutoff(value));
      break;
    case kTargetBalance: {
      s32 left = 0, right = 0;
      BalanceLevels(value, left, right);
      outputs([&](u32 n) {
        // The Heard test matters when the caller named a single output; the walk over the active
        // list yields listed outputs anyway.
        if (n == kBalanceLeft && Heard(instance, kBalanceLeft)) AddMicroOutputLevel(instance, kBalanceLeft, left);
        if (n == kBalanceRight && Heard(instance, kBalanceRight)) AddMicroOutputLevel(instance, kBalanceRight, right);
      });
      break;
    }
    default:
      if (target >= kTargetFirstSend && target <= kTargetLastSend)
        instance.auxSendAccum[target - kTargetFirstSend] += millibels;
      break;
  }
}

// Set-up, stop, play and frame all run on into the step for the current state, so a link restarted
// by play or stop tracks within that same event. Idle and frozen links do nothing there, and
// without a curve the link ignores every phase.
void ParameterLinkInsert::OnEvent(u32 phase, SoundInstance* instance) {
  const mth::Curve* curve = CurveOf(Description().curve);
  if (!curve) return;
  switch (phase) {
    case Insert::kPhaseSetUp: Start(*instance, *curve); break;
    case Insert::kPhaseStop: StopEvent(*curve); break;
    case Insert::kPhasePlay:
      if ((Description().flags & kRestartOnPlay) && Restartable(state)) state = kTracking;
      break;
    case Insert::kPhaseFrame: break;
    default: return;
  }
  if (state == kTracking) Track(*instance, *curve);
  else if (state == kRamping) Ramp(*instance);
  else if (state == kHolding) Apply(*instance, output);
}

}  // namespace SLib
