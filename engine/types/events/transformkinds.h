// The position track (kind 2): keys hold a point, an optional control-point path and an optional
// easing curve; while a segment is current every advance moves the target between the current
// key's point and the next one's (key 0's for the last segment, so that a looping path closes on
// itself), relative to the track's reference matrix.
#pragma once

#include "engine/anim/events/eventtrack.h"
#include "engine/base/math/vector.h"

struct PathCurve;

class PositionKey : public EventKey {
 public:
  static constexpr u32 kKind = 2;
  static constexpr u16 kHold = 0x0010;           // no movement through the segment
  static constexpr u16 kHasPath = 0x0020;        // a control-point path follows
  static constexpr u16 kBoneRelative = 0x8000;   // placed relative to the reference bone or father
  static constexpr u32 kNoBone = 255;
  // Set versions: up to this one the path type is in legacy flags; up to kSkipVersion a bone
  // relative key carries four more bytes.
  static constexpr u32 kLegacyVersion = 32;
  static constexpr u32 kSkipVersion = 30;
  // The last key of a legacy set with end markers has its header only.
  static constexpr u32 kLeastBytes = EventKey::kLeastBytes;

  // Path type, curve and point by set version; a legacy end-marker key reads its header only.
  bool Load(worldfile::Cursor& stream, const DataFileHeader& header, u32& runningTime, u32 setVersion) override;
  void Release() override;
  mth::Curve* GetCurve() const override { return curve; }
  void SetCurve(mth::Curve* c) override;

  u32 boneId = kNoBone;
  PathCurve* path = nullptr;  // owned
  mth::Curve* curve = nullptr;
  mth::Vector3 point = {0.0f, 0.0f, 0.0f};
  bool headerOnly = false;  // set by the track before loading the last key of a legacy set
};

class PositionTrack : public EventKeyTrack<PositionKey> {
 public:
  bool Load(worldfile::Cursor& stream, const DataFileHeader& header, EventTrackSet* set) override;
  void TriggerKey(EventTrackPlayer* player, TrackState* state, f32 dt) override;
  // Key flag 0x8000: the target's father's world matrix; else track flag 0x0400 the target's
  // initial placement, 0x8000 the owner's; else the identity.
  void GetReferenceMatrix(GameObject* owner, TrackState* state, u32 keyIndex, mth::Matrix44* out) const override;
  // The point the state's segment gives (before the reference matrix); false when the key moves
  // nothing (end marker, last key).
  bool SegmentPoint(const TrackState& state, mth::Vector3* out) const;
};

// Registers the transform kinds into the kind table.
void RegisterTransformEventKinds();
