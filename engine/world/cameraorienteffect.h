// Camera effects: small procedural animations of a camera's game object over the span of an
// event-track key. Orient-to turns the object towards a target (keeping its bank angle) with an
// optional blend-in, rumble adds three sinusoidal rotations with random variation, and shake a
// push along an axis and three rotations with a short attack and decaying envelopes. Each moves
// the object's world transform; a camera modifier on it carries the motion into its view.
// Every kind's constructor sets its parameter defaults (InitParams); the run-time state starts
// cleared. The classes and their fields are declared here, where the world manager's effect list and the
// camera script functions reach them; their operations live with the camera type, which hands
// its factory down through world::Seams (CameraOrientEffect::Create). Main thread.
#pragma once

#include "engine/base/math/vector.h"
#include "engine/world/worldseams.h"
#include "keel/memory/ref32.h"

class GameObject;
class StreamReader;
class EventTrack;
class EventTrackPlayer;
struct TrackState;
namespace mth {
struct Curve;
}

class CameraOrientEffect {
 public:
  static constexpr u32 kOrientTo = 1;
  static constexpr u32 kRumble = 2;
  static constexpr u32 kShake = 3;

  // The effect of that kind with its parameter defaults, made by the installed factory; null
  // for any other kind, when memory runs out or when no factory is installed.
  static CameraOrientEffect* Create(u32 kind) {
    auto create = world::GetSeams().createCameraOrientEffect;
    return create ? create(kind) : nullptr;
  }

  CameraOrientEffect(const CameraOrientEffect&) = delete;
  CameraOrientEffect& operator=(const CameraOrientEffect&) = delete;

  // The operations in their fixed order.
  virtual ~CameraOrientEffect() = default;
  // InitParams when params is not 0, then InitRuntime when runtime is not 0.
  virtual void Reset(u32 params, u32 runtime) {
    if (params) InitParams();
    if (runtime) InitRuntime();
  }
  // Moves the object the track state names, elapsed seconds into a key of duration seconds
  // (the track is not read). Without a player or a track state naming an object nothing
  // happens.
  virtual void Evaluate(EventTrack* track, EventTrackPlayer* player, TrackState* state, f32 elapsed,
                        f32 duration) = 0;
  // Reads the effect's record (words byte-swapped for a big-endian stream; the context is not
  // read). False when the stream ended inside the record or its curve could not be read.
  virtual bool Load(StreamReader& reader, void* context) = 0;
  // Turns loaded object keys into objects.
  virtual void ResolveReferences() = 0;
  // A new effect of the same kind with every field copied; null when memory runs out.
  virtual CameraOrientEffect* Clone() const = 0;
  // The parameter defaults.
  virtual void InitParams() = 0;
  // Clears the run-time state; the next evaluation draws its random variation anew.
  virtual void InitRuntime() = 0;

  u32 kind;

 protected:
  explicit CameraOrientEffect(u32 effectKind) : kind(effectKind) {}
};

// Kind 1: turns the camera towards the aim object, a bone's object of its skeleton, or a point
// placed by an offset.
class CameraOrientToEffect final : public CameraOrientEffect {
 public:
  static constexpr u32 kBoneFlag = 0x80000000u;  // bone word: the low 16 bits name a bone
  // Frame modes.
  static constexpr u32 kAimAtPosition = 0;
  static constexpr u32 kOffsetInTargetFrame = 1;
  static constexpr u32 kOffsetInAimFrame = 2;

  CameraOrientToEffect();
  ~CameraOrientToEffect() override;  // frees the blend curve
  void Evaluate(EventTrack* track, EventTrackPlayer* player, TrackState* state, f32 elapsed,
                f32 duration) override;
  bool Load(StreamReader& reader, void* context) override;
  void ResolveReferences() override;
  CameraOrientEffect* Clone() const override;
  void InitParams() override;
  void InitRuntime() override {}

  GameObject* AimObject() const { return static_cast<GameObject*>(Keel::FromRef32(aim)); }
  void SetAimObject(GameObject* object) { aim = Keel::ToRef32(object); }

  u32 aim = 0;       // the object's key as loaded, its 32-bit reference once resolved
  u32 boneWord = 0;  // kBoneFlag and a bone id
  u32 frameMode = 0;
  mth::Vector3 t_Offset = {0.0f, 0.0f, 0.0f};
  u8 blend = 0;                     // percent of the key's duration spent blending in
  mth::Curve* blendCurve = nullptr;  // owned; null blends linearly
  u32 extraWord = 0;                 // kept and copied, read by nothing
};

// Kind 2: three sinusoidal rotations (about the object's X, Y and Z axes) with a fifth-harmonic
// noise, faded in and out.
class CameraRumbleEffect final : public CameraOrientEffect {
 public:
  CameraRumbleEffect();
  void Evaluate(EventTrack* track, EventTrackPlayer* player, TrackState* state, f32 elapsed,
                f32 duration) override;
  bool Load(StreamReader& reader, void* context) override;
  void ResolveReferences() override {}
  CameraOrientEffect* Clone() const override;
  void InitParams() override;
  void InitRuntime() override;

  // Parameters.
  u32 begin = 0;  // percent of the key's duration fading in
  u32 end = 0;    // percent fading out
  f32 frequencies[3] = {};  // cycles per second
  f32 amplitudes[3] = {};   // degrees
  u32 random = 0;  // percent spread of frequencies and amplitudes
  u32 noise = 0;   // percent weight of the fifth harmonic
  u32 extraWord = 0;
  // Run-time state, drawn on the first evaluation after InitRuntime.
  u32 firstEvaluation = 0;
  f32 cycles[3] = {};
  f32 drawnAmplitudes[3] = {};
  f32 phases[3] = {};  // radians
};

// Kind 3: a push along an axis and rotations about the object's X, Y and Z axes, with a short
// attack and envelopes that decay over the key.
class CameraShakeEffect final : public CameraOrientEffect {
 public:
  // Parts.
  static constexpr u32 kPush = 0x1;
  static constexpr u32 kRotateX = 0x2;
  static constexpr u32 kRotateY = 0x4;
  static constexpr u32 kRotateZ = 0x8;
  static constexpr f32 kAttack = 0.05f;  // seconds

  CameraShakeEffect();
  void Evaluate(EventTrack* track, EventTrackPlayer* player, TrackState* state, f32 elapsed,
                f32 duration) override;
  bool Load(StreamReader& reader, void* context) override;
  void ResolveReferences() override {}
  CameraOrientEffect* Clone() const override;
  void InitParams() override;
  void InitRuntime() override;

  // Parameters.
  u32 parts = 0;
  mth::Vector3 t_Axis = {0.0f, 0.0f, 0.0f};  // in the object's space
  f32 frequencies[4] = {};  // cycles per second
  f32 amplitudes[4] = {};   // the push in world units, then three angles in degrees
  u32 random = 0;           // percent
  // Run-time state, drawn on the first evaluation after InitRuntime.
  u32 firstEvaluation = 0;
  mth::Vector3 axis = {0.0f, 0.0f, 0.0f};
  f32 cycles[4] = {};
  f32 drawnAmplitudes[4] = {};
};
