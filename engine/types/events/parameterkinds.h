// The parameter tracks (kinds 7, 8 and 9, one class branching on the kind): while a segment is
// current every advance writes a value between the current key's and the next one's (key 0's for
// the last segment) into a parameter of the track's target modifier: a float (kind 7, linear,
// stepped or a cubic through the key's control points), a packed colour (kind 8) or three floats
// (kind 9).
#pragma once

#include "engine/anim/events/eventtrack.h"
#include "engine/base/math/vector.h"

class ParameterKey : public EventKey {
 public:
  static constexpr u32 kFloatKind = 7;
  static constexpr u32 kColourKind = 8;
  static constexpr u32 kVectorKind = 9;
  static constexpr u16 kStep = 0x0010;    // the key's value through the segment
  static constexpr u16 kBezier = 0x0020;  // kind 7: a cubic through the control points' first floats
  // Sets after this version store the two control points.
  static constexpr u32 kControlPointVersion = 32;
  static constexpr u32 kLeastBytes = EventKey::kLeastBytes + 12;

  // Three words of value; from version 33 the two control points; the curve with flag 0x0100.
  bool Load(worldfile::Cursor& stream, const DataFileHeader& header, u32& runningTime, u32 setVersion) override;
  void Release() override { SetCurve(nullptr); }
  mth::Curve* GetCurve() const override { return curve; }
  void SetCurve(mth::Curve* c) override;

  f32 Float(u32 i) const;
  u32 Colour() const { return words[0]; }
  mth::Vector3 Vector() const { return {Float(0), Float(1), Float(2)}; }

  u32 words[3] = {};  // kind 7: a float in word 0; kind 8: a packed colour in word 0; kind 9: three floats
  mth::Vector3 controlPoints[2] = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
  mth::Curve* curve = nullptr;
};

class ParameterTrack : public EventKeyTrack<ParameterKey> {
 public:
  // Writes the segment's value into the state's target modifier (nothing without one).
  void TriggerKey(EventTrackPlayer* player, TrackState* state, f32 dt) override;
  // The progress through the state's segment (0 for a segment of no length; eased by the key's
  // curve, re-ranged in place) and the key the segment moves towards; false past the keys.
  bool Progress(const TrackState& state, const ParameterKey** key, const ParameterKey** next, f32* x) const;
  f32 SegmentFloat(const ParameterKey& key, const ParameterKey& next, f32 x) const;
  u32 SegmentColour(const ParameterKey& key, const ParameterKey& next, f32 x) const;
  mth::Vector3 SegmentVector(const ParameterKey& key, const ParameterKey& next, f32 x) const;
};
