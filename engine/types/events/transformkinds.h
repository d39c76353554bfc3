// The transform tracks: position (kind 2), rotation (kind 3), scale and shear (kind 4) and the
// three-angle rotation (kind 14). Their keys are not one-shot: while a segment is current every
// advance recomputes the value between the current key and the next one (key 0's for the last
// segment, so that a looping path closes on itself) from the progress through the segment and
// writes it into the target object, relative to the track's reference matrix (a bone or the
// father, the target's or the owner's initial placement, or the world).
#pragma once

#include "engine/anim/events/eventtrack.h"
#include "engine/base/math/quaternion.h"
#include "engine/base/math/vector.h"

struct PathCurve;

// The key of kinds 2, 3 and 4: an optional control-point path, an optional easing curve and the
// kind's value, which the kind's key class reads after them.
class InterpolatedKey : public EventKey {
 public:
  static constexpr u16 kHold = 0x0010;           // no movement through the segment
  static constexpr u16 kHasPath = 0x0020;        // a control-point path follows
  static constexpr u16 kBoneRelative = 0x8000;   // placed relative to the reference bone or father
  static constexpr u32 kNoBone = 255;            // the owner itself
  // Set versions: up to this one the path type is in legacy flags; up to kSkipVersion a bone
  // relative key carries four more bytes.
  static constexpr u32 kLegacyVersion = 32;
  static constexpr u32 kSkipVersion = 30;
  // The last key of a legacy set with end markers has its header only.
  static constexpr u32 kLeastBytes = EventKey::kLeastBytes;

  // Path type, curve and value by set version; a legacy end-marker key reads its header only.
  bool Load(worldfile::Cursor& stream, const DataFileHeader& header, u32& runningTime, u32 setVersion) override;
  void Release() override;
  mth::Curve* GetCurve() const override { return curve; }
  void SetCurve(mth::Curve* c) override;

  u32 boneId = kNoBone;  // not stored in files
  PathCurve* path = nullptr;  // owned
  mth::Curve* curve = nullptr;
  bool headerOnly = false;  // set by the track before loading the last key of a legacy set

 protected:
  // The kind's value, every word in the stream's byte order.
  virtual void LoadValue(worldfile::Cursor& stream) = 0;
};

class PositionKey : public InterpolatedKey {
 public:
  static constexpr u32 kKind = 2;
  mth::Vector3 point = {0.0f, 0.0f, 0.0f};

 protected:
  void LoadValue(worldfile::Cursor& stream) override;
};

class RotationKey : public InterpolatedKey {
 public:
  static constexpr u32 kKind = 3;
  mth::Quaternion rotation = {0.0f, 0.0f, 0.0f, 1.0f};  // x y z w

 protected:
  void LoadValue(worldfile::Cursor& stream) override;
};

class ScaleKey : public InterpolatedKey {
 public:
  static constexpr u32 kKind = 4;
  f32 scale[3][3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};  // row-major

 protected:
  void LoadValue(worldfile::Cursor& stream) override;
};

// Three angle channels (x, y, z in degrees), each with its own interpolation.
class ChannelKey : public EventKey {
 public:
  static constexpr u32 kKind = 14;
  static constexpr u16 kHold = 0x0010;  // every channel constant
  static constexpr u32 kLinear = 1;
  static constexpr u32 kConstant = 2;
  static constexpr u32 kCubic = 3;
  static constexpr u32 kLeastBytes = EventKey::kLeastBytes + 3 * 16;
  struct Channel {
    f32 value = 0.0f;
    f32 tangentA = 0.0f;
    f32 tangentB = 0.0f;
    u32 interpolation = kLinear;
  };

  // Per channel x, y, z: interpolation, value, tangentA, tangentB.
  bool Load(worldfile::Cursor& stream, const DataFileHeader& header, u32& runningTime, u32 setVersion) override;

  Channel channels[3];
};

// The reference matrix and loading rules the transform tracks share.
class TransformTrack : public EventTrack {
 public:
  // Legacy sets (version 32 and before) with the set flag for end markers read the last key of
  // kinds 2, 3 and 4 as its header only.
  bool Load(worldfile::Cursor& stream, const DataFileHeader& header, EventTrackSet* set) override;
  // Key flag 0x8000: the world matrix of the bone object the key's bone names on the owner's first
  // active skeleton (the owner itself for bone 255), else of the target's father, else the
  // identity; else track flag 0x0400 the target's initial placement, 0x8000 the owner's; else the
  // identity.
  void GetReferenceMatrix(GameObject* owner, TrackState* state, u32 keyIndex, mth::Matrix44* out) const override;

 protected:
  virtual u32 KeyBone(u32) const { return InterpolatedKey::kNoBone; }
  virtual void MarkLastKeyHeaderOnly() {}
};

template <class Key>
class InterpolatedTrack : public EventKeyTrack<Key, TransformTrack> {
 protected:
  u32 KeyBone(u32 i) const override { return i < this->keys.Count() ? this->keys[i].boneId : InterpolatedKey::kNoBone; }
  void MarkLastKeyHeaderOnly() override {
    if (const u32 count = this->keys.Count()) this->keys[count - 1].headerOnly = true;
  }
};

class PositionTrack : public InterpolatedTrack<PositionKey> {
 public:
  void TriggerKey(EventTrackPlayer* player, TrackState* state, f32 dt) override;
  // The point the state's segment gives (before the reference matrix); false when the key moves
  // nothing (end marker, last key).
  bool SegmentPoint(const TrackState& state, mth::Vector3* out) const;
};

class RotationTrack : public InterpolatedTrack<RotationKey> {
 public:
  void TriggerKey(EventTrackPlayer* player, TrackState* state, f32 dt) override;
  // The rotation matrix of the state's segment (before the reference matrix); false as above.
  bool SegmentRotation(const TrackState& state, mth::Matrix44* out) const;
};

class ScaleTrack : public InterpolatedTrack<ScaleKey> {
 public:
  void TriggerKey(EventTrackPlayer* player, TrackState* state, f32 dt) override;
  // The 3x3 scale and shear of the state's segment (in a matrix with zero translation); false as
  // above.
  bool SegmentScale(const TrackState& state, mth::Matrix44* out) const;
};

class ChannelTrack : public EventKeyTrack<ChannelKey, TransformTrack> {
 public:
  void TriggerKey(EventTrackPlayer* player, TrackState* state, f32 dt) override;
  // The three angles (degrees) of the state's segment; false for an end marker or past the keys.
  bool SegmentAngles(const TrackState& state, mth::Vector3* out) const;
};

// Registers the transform, parameter and attach kinds (2, 3, 4, 7, 8, 9, 14, 20) into the kind
// table and the attach kind's object replacer into the player.
void RegisterTransformEventKinds();
