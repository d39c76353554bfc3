/*
 * Turns a segment's current position into a value and writes it to a modifier parameter.
 * TriggerKey asks Progress for the two keys and the blend factor, then the track's kind picks the
 * Segment function and the property setter. The three value words are stored untyped, and each
 * kind reads them its own way.
 */
#include "engine/types/events/parameterkinds.h"

#include <cstring>

#include "engine/base/math/color.h"
#include "engine/base/math/curve.h"
#include "engine/world/modifier.h"
#include "engine/world/worldfilecursor.h"

bool ParameterKey::Load(worldfile::Cursor& stream, const DataFileHeader& header, u32& runningTime, u32 setVersion) {
  if (!EventKey::Load(stream, header, runningTime, setVersion)) return false;
  for (u32& w : words) w = stream.U32();
  // Sets up to version 32 have no control points in the stream; reading them there would misplace
  // the curve that follows.
  if (setVersion > kControlPointVersion) {
    for (mth::Vector3& p : controlPoints) {
      p.x = stream.F32();
      p.y = stream.F32();
      p.z = stream.F32();
    }
  }
  if (!LoadCurve(stream)) return false;
  return stream.Ok();
}

void ParameterKey::SetCurve(mth::Curve* c) { ReplaceCurve(curve, c); }

f32 ParameterKey::Float(u32 i) const {
  f32 f;
  // Copies the bits instead of converting the number: the word 0x3F800000 reads as 1.0.
  std::memcpy(&f, &words[i], 4);
  return f;
}

bool ParameterTrack::Progress(const TrackState& state, const ParameterKey** key, const ParameterKey** next,
                              f32* x) const {
  const u32 count = keys.Count();
  const u32 i = state.keyIndex;
  if (i >= count) return false;
  *key = &keys[i];
  *next = &keys[i + 2 >= count ? 0 : i + 1];
  *x = 0.0f;
  // A segment of no length stays at factor 0, which avoids dividing by zero.
  if (state.end == 0.0f) return true;
  *x = state.time / state.end;
  // The curve is set to run from 0 to 1 on both axes before each evaluation, so this const method
  // does change the key's curve.
  if (mth::Curve* curve = (*key)->curve) {
    curve->minX = 0.0f;
    curve->maxX = 1.0f;
    curve->minY = 0.0f;
    curve->maxY = 1.0f;
    *x = curve->Evaluate(*x);
  }
  return true;
}

f32 ParameterTrack::SegmentFloat(const ParameterKey& key, const ParameterKey& next, f32 x) const {
  const f32 p0 = key.Float(0);
  if (key.flags & ParameterKey::kStep) return p0;
  const f32 p3 = next.Float(0);
  // Without the cubic flag the blend is linear and x is not clamped: from 2 to 6 at 0.25 gives 3.
  if (!(key.flags & ParameterKey::kBezier)) return p0 + (p3 - p0) * x;
  const f32 p1 = key.controlPoints[0].x, p2 = key.controlPoints[1].x, a = 1.0f - x;
  // Cubic Bernstein weights: at x = 0.5 they are 1/8, 3/8, 3/8 and 1/8, so the values 0, 1, 1, 0
  // give 0.75.
  return a * a * a * p0 + 3.0f * x * a * a * p1 + 3.0f * x * x * a * p2 + x * x * x * p3;
}

u32 ParameterTrack::SegmentColour(const ParameterKey& key, const ParameterKey& next, f32 x) const {
  if (key.flags & ParameterKey::kStep) return key.Colour();
  return mth::ColorBlendPacked(key.Colour(), next.Colour(), x);
}

mth::Vector3 ParameterTrack::SegmentVector(const ParameterKey& key, const ParameterKey& next, f32 x) const {
  const mth::Vector3 from = key.Vector();
  if (key.flags & ParameterKey::kStep) return from;
  // Unlike the float case, a curve that overshoots cannot carry the vector past either key.
  x = x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x;
  return from + (next.Vector() - from) * x;
}

void ParameterTrack::TriggerKey(EventTrackPlayer*, TrackState* state, f32) {
  Modifier* target = state ? state->targetModifier.Get() : nullptr;
  const ParameterKey* key;
  const ParameterKey* next;
  f32 x;
  // Progress fills key, next and x only when it returns true, so nothing below may run otherwise.
  if (!target || !Progress(*state, &key, &next, &x)) return;
  switch (kind) {
    case ParameterKey::kFloatKind:
      target->SetFloatProperty(paramId, SegmentFloat(*key, *next, x));
      break;
    case ParameterKey::kColourKind:
      // The colour is unsigned before widening, so 0xFF000000 arrives as 4278190080, not as a
      // negative number.
      target->SetIntProperty(paramId, static_cast<s64>(SegmentColour(*key, *next, x)), 0);
      break;
    case ParameterKey::kVectorKind: {
      const mth::Vector3 v = SegmentVector(*key, *next, x);
      target->SetVectorProperty(paramId, &v);
      break;
    }
    default:
      break;
  }
}
