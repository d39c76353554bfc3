// The camera kind (12): a key either places the camera on a point (position, three angle
// channels in degrees and the field of view, interpolated towards the next key, relative to the
// key's reference object or bone) or runs a camera effect over its segment. The track's target
// is the camera object; its camera modifier takes the field of view. Keys are read from every
// set version the format has had; a key naming a newer record than known refuses the set, since
// nothing after it could be read. Main thread.
#pragma once

#include <vector>

#include "engine/anim/events/eventtrack.h"
#include "engine/base/math/vector.h"

class CameraOrientEffect;
struct PathCurve;

// One angle channel: value (degrees), the two cubic tangents and the interpolation.
struct CameraChannel {
  static constexpr u32 kLinear = 1;
  static constexpr u32 kConstant = 2;
  static constexpr u32 kCubic = 3;
  f32 value = 0.0f;
  f32 tangentA = 0.0f;
  f32 tangentB = 0.0f;
  u32 interpolation = kLinear;
};

// The interpolation record of a point key.
struct CameraPoint {
  static constexpr u8 kFromCamera = 0x01;  // start from the camera's own placement at segment entry
  static constexpr u8 kNoPosition = 0x02;
  static constexpr u8 kNoRotation = 0x04;
  static constexpr u8 kNoFocal = 0x08;
  static constexpr u8 kLegacyCurved = 0x10;  // older records: the translation interpolates along a curve
  static constexpr u32 kBoneFlag = 0x80000000u;

  u8 pointFlags = 0;
  CameraChannel angles[3];
  mth::Vector3 translation = {0.0f, 0.0f, 0.0f};
  f32 focal = 0.0f;  // radians
  u32 words[2] = {0, 0};
  u32 translationInterpolation = 1;
  u32 reference = 0;  // the reference object's key as loaded, its 32-bit reference once resolved
  u32 boneWord = 0;   // kBoneFlag and a bone id in the low 16 bits
  PathCurve* controlPoints = nullptr;  // owned
};

class CameraKey : public EventKey {
 public:
  static constexpr u32 kKind = 12;
  static constexpr u32 kPoint = 1;
  static constexpr u32 kEffect = 2;
  static constexpr u16 kHold = 0x0010;        // position, angles and focal stay at the start
  static constexpr u16 kHasPath = 0x0020;     // control points follow
  static constexpr u16 kReferenced = 0x8000;  // placed relative to the reference object or bone
  static constexpr u16 kExtendedMode = 0xFFFF;
  // Newest key version, point record version and effect version the reader knows.
  static constexpr u32 kKeyVersion = 1;
  static constexpr u32 kPointVersion = 2;
  static constexpr u32 kEffectVersions = 2;
  // Set versions: from kFlagsInPointVersion the point flags sit in the point record, from
  // kChannelVersion the angles are channels rather than a quaternion.
  static constexpr u32 kFlagsInPointVersion = 33;
  static constexpr u32 kChannelVersion = 34;
  static constexpr u32 kLeastBytes = EventKey::kLeastBytes + 3;

  bool Load(worldfile::Cursor& stream, const DataFileHeader& header, u32& runningTime, u32 setVersion) override;
  // Mode 1 frees the control points, the curve and the record; mode 2 deletes the effect.
  void Release() override;
  mth::Curve* GetCurve() const override { return curve; }
  void SetCurve(mth::Curve* c) override;

  u32 mode = 0;
  CameraPoint* point = nullptr;          // owned, mode 1
  CameraOrientEffect* effect = nullptr;  // owned, mode 2
  mth::Curve* curve = nullptr;           // owned

 private:
  bool LoadPoint(worldfile::Cursor& stream, u32 setVersion, u8 legacyFlags);
};

class CameraTrack : public EventKeyTrack<CameraKey> {
 public:
  // Reference objects of point keys and the effects' references.
  void Resolve() override;
  void TriggerKey(EventTrackPlayer* player, TrackState* state, f32 dt) override;
  // Ends the state's run and forgets the placement captured for it.
  void OnEnd(TrackState* state) override;
  // Point keys only: key flag 0x8000 the reference bone's object (bone word with its sign bit,
  // of the reference object's first active skeleton) or the reference object, its world matrix
  // (the identity without one); else track flag 0x8000 the owner's initial placement; else the
  // identity.
  void GetReferenceMatrix(GameObject* owner, TrackState* state, u32 keyIndex, mth::Matrix44* out) const override;

 private:
  // The camera's placement captured at a segment's entry for keys starting from the camera.
  struct Start {
    const TrackState* state;
    mth::Vector3 position;
    mth::Vector3 angles;  // degrees
    f32 focal;
  };
  Start* StartOf(const TrackState* state, bool create);
  void TriggerPoint(EventTrackPlayer* player, TrackState* state);

  std::vector<Start> m_Starts;
};

// Registers the camera kind into the kind table.
void RegisterCameraEventKind();
