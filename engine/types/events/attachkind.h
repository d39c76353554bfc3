// The attach track (kind 20): while a segment is current every advance copies the position,
// rotation and scale its key selects from another object, or from a bone of that object's
// skeleton, into the target (after the key's offset), or, with mode 0x20, interpolates each of
// them between the keys that carry it. The key's object is stored as an object key and turned
// into the object when the set is resolved.
#pragma once

#include "engine/anim/events/eventtrack.h"
#include "engine/base/math/transform.h"

class AttachKey : public EventKey {
 public:
  static constexpr u32 kKind = 20;
  // Mode flags.
  static constexpr u32 kOffset = 0x01;       // offset is applied to the source first
  static constexpr u32 kPosition = 0x04;
  static constexpr u32 kRotation = 0x08;
  static constexpr u32 kScale = 0x10;
  static constexpr u32 kInterpolate = 0x20;  // each channel between the keys that carry it
  static constexpr u32 kDefaultMode = kPosition | kRotation;
  static constexpr u32 kNoBone = 255;        // the object itself
  // Sets after this version store the bone id in a full word; older ones in 16 bits and 2 spare.
  static constexpr u32 kShortBoneVersion = 30;
  static constexpr u32 kLeastBytes = EventKey::kLeastBytes + 12;

  AttachKey();
  // Object key, bone id, mode, and the offset ("m_offset") when mode has 0x01.
  bool Load(worldfile::Cursor& stream, const DataFileHeader& header, u32& runningTime, u32 setVersion) override;

  u32 object = 0;  // the object key in a file; once the track is resolved the object's 32-bit reference
  u32 boneId = kNoBone;
  u32 mode = kDefaultMode;
  ObjectTransform offset;
};

class AttachTrack : public EventKeyTrack<AttachKey> {
 public:
  // Every key's object key becomes the object (keys without one keep none).
  void Resolve() override;
  void TriggerKey(EventTrackPlayer* player, TrackState* state, f32 dt) override;
  // The state's target goes back to its initial placement.
  void ResetTarget(EventTrackPlayer* player, TrackState* state) override;

  // The key's object once the track is resolved, else null.
  GameObject* KeyObject(const AttachKey& key) const;
  // The key's source placement: its object's world placement or its bone's, after the offset with
  // mode 0x01; false without object or when its skeleton lacks the bone.
  bool Source(const AttachKey& key, ObjectTransform* out) const;
  // The target's placement for the state's segment from its current one; false when the key
  // does nothing.
  bool Placement(const TrackState& state, f32 tick, ObjectTransform* inOut) const;

  bool resolved = false;
};

// The player's replacer for kind 20: a key naming from names to.
void ReplaceAttachKeyObject(EventTrack* track, EventKey* key, GameObject* from, GameObject* to);
