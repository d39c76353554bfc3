// The per-instance insert objects: one per insert description of a sound descriptor, made when
// the instance is set up and called at the phases of its life whose bits its phase mask holds
// (0 set-up, 1 every frame, 2 stop request, 4 play started, 5 stopped). Each adds to the
// instance's per-frame accumulators: the volume offset, the pitch factor, the filter type and
// cut-offs, the levels and pans of the micro outputs and of the channels. The names follow their
// descriptions (SLib::desc). Main thread.
#pragma once

#include "engine/base/containers/array.h"
#include "engine/base/math/vector.h"
#include "keel/core/types.h"
#include "slib/objects/soundinstance.h"

class GameObject;

namespace mth {
struct Curve;
}

namespace SLib {

struct MicroRecord;

namespace desc {
class RandomPitchInsert;
class DopplerInsert;
class EnvelopeInsert;
class PanInsert;
class DistanceAttenuationInsert;
class VolumeOffsetInsert;
class ParameterLinkInsert;
class FilterInsert;
class Output1LevelInsert;
class ConeInsert;
class SourcesInsert;
class CategoryTagInsert;
}  // namespace desc

// Kind 1: a pitch factor drawn at set-up, never within a small step of the last factor the
// sound drew, applied every frame.
class RandomPitchInsert final : public Insert {
 public:
  explicit RandomPitchInsert(const desc::RandomPitchInsert& description);
  void OnEvent(u32 phase, SoundInstance* instance) override;
  // The next factor after the description's last one (which it becomes).
  static f32 Draw(const desc::RandomPitchInsert& description);

  f32 factor = 1.0f;  // base x the drawn factor
};

// Kind 2: pitch, and optionally volume, by the speed between the sound and each micro.
class DopplerInsert final : public Insert {
 public:
  explicit DopplerInsert(const desc::DopplerInsert& description);
  void OnEvent(u32 phase, SoundInstance* instance) override;
};

// Kinds 3 and 4: a volume curve over the envelope's time; without a curve they do nothing.
class EnvelopeState : public Insert {
 public:
  static constexpr s32 kIdle = 0;
  static constexpr s32 kRunning = 1;
  static constexpr s32 kFinished = 2;

  s32 envelope = kIdle;
  s32 level = 0;  // mB
  f32 time = 0.0f;

 protected:
  const desc::EnvelopeInsert& Description() const;
  // At the curve's start: time t0 and its level.
  void Begin(const mth::Curve& curve);
};

class AttackEnvelopeInsert final : public EnvelopeState {
 public:
  explicit AttackEnvelopeInsert(const desc::EnvelopeInsert& description);
  void OnEvent(u32 phase, SoundInstance* instance) override;
};

// The release envelope holds the children (request 3) until its curve has fallen to its end,
// then stops them.
class ReleaseEnvelopeInsert final : public EnvelopeState {
 public:
  explicit ReleaseEnvelopeInsert(const desc::EnvelopeInsert& description);
  void OnEvent(u32 phase, SoundInstance* instance) override;

 private:
  void Start(SoundInstance& instance, const mth::Curve& curve);
};

// Kind 5: the X and Y pan of every channel for each micro: static, drawn at random, or by the
// direction of the source seen from the micro, blended by distance.
class PanInsert final : public Insert {
 public:
  static constexpr u32 kChannels = 8;

  explicit PanInsert(const desc::PanInsert& description);
  void OnEvent(u32 phase, SoundInstance* instance) override;

  // The pan of a point seen from a micro on axis 0 (horizon) or 1 (sight) before the axis's
  // range: the level -1 ... 1 by the micro's inside and outside cosines (equal cosines step
  // from 0 to +-1).
  static f32 DirectionLevel(f32 cosine, f32 inside, f32 outside);

  f32 panX[kChannels] = {};
  f32 panY[kChannels] = {};
  // The directional pan's axis values, X then Y.
  f32 halfRange[2] = {};
  f32 centre[2] = {};
  f32 strength[2] = {};
  f32 staticX[kChannels] = {};
  f32 staticY[kChannels] = {};

 private:
  struct Direction {
    f32 pan[2];
    f32 weight;
    f32 distance;
  };
  const desc::PanInsert& Description() const;
  void RefreshAxes(const SoundInstance& instance);
  void SetUp(SoundInstance& instance);
  void Frame(SoundInstance& instance);
  Direction DirectionalPan(const MicroRecord& micro, const mth::Vector3& point) const;
  f32 DrawStatic(u32 axis) const;
};

// Kind 6: each micro output's level by distance: spherical, along the sound's box axes, or to
// a segment; it places the sound's point nearest each micro through the position callback.
class DistanceAttenuationInsert final : public Insert {
 public:
  explicit DistanceAttenuationInsert(const desc::DistanceAttenuationInsert& description);
  void OnEvent(u32 phase, SoundInstance* instance) override;

  // The level of a point for a micro at that position (without the micro's own level).
  s32 PointLevel(const SoundInstance& instance, const mth::Vector3& point, const mth::Vector3& micro);
  // The level of a distance on axis 0 to 2.
  s32 DistanceLevel(const SoundInstance& instance, f32 distance, u32 axis);
  // The position callback: the offset of the sound's point (index -1) or channel point toward
  // the micro.
  static void PositionOffset(SoundInstance* instance, u32 micro, s32 index, mth::Vector3& offset, void* data);

  // Per axis, the inputs of the exact power last computed and its results.
  struct AxisCache {
    f32 rolloff;
    f32 nearDistance;
    f32 cutoff;
    f32 farDistance;
    f32 slope;
    f32 levelAtFar;
  };
  AxisCache cache[3] = {};
  u32 powerEvaluations = 0;  // how often the cache was recomputed

 private:
  const desc::DistanceAttenuationInsert& Description() const;
};

// Kind 7: a fixed volume offset.
class VolumeOffsetInsert final : public Insert {
 public:
  explicit VolumeOffsetInsert(const desc::VolumeOffsetInsert& description);
  void OnEvent(u32 phase, SoundInstance* instance) override;
};

// Kinds 8 to 23: an input (time, speed, a variable, a global parameter, the distance to the
// micros) mapped through a curve into one property of the sound.
class ParameterLinkInsert final : public Insert {
 public:
  static constexpr s32 kIdle = 0;
  static constexpr s32 kTracking = 1;
  static constexpr s32 kRamping = 2;
  static constexpr s32 kHolding = 3;
  static constexpr s32 kFrozen = 4;

  explicit ParameterLinkInsert(const desc::ParameterLinkInsert& description);
  void OnEvent(u32 phase, SoundInstance* instance) override;
  void Switch(bool on) override;

  f32 input = 0.0f;
  f32 smoothed = 0.0f;
  f32 output = 0.0f;
  f32 rate = 0.0f;  // the ramp's change per second

 private:
  const desc::ParameterLinkInsert& Description() const;
  void Start(SoundInstance& instance, const mth::Curve& curve);
  void StopEvent(const mth::Curve& curve);
  void Track(SoundInstance& instance, const mth::Curve& curve);
  void TrackPerMicro(SoundInstance& instance, const mth::Curve& curve);
  // Maps v (which it may change) to the output, or changes the state at the range's end.
  void Map(f32& v, const mth::Curve& curve);
  void Ramp(SoundInstance& instance);
  // Writes value into the target: on every heard output, or on output alone (0 to 5).
  void Apply(SoundInstance& instance, f32 value, s32 output = -1);
  // The input of selectors 1 to 50 (time kept as it is); false for a selector that reads none.
  bool ReadInput(const SoundInstance& instance, f32& value) const;
};

// Kind 24: low-pass and high-pass cut-offs, by distance through curves, lowered by the
// occlusion hook and the group's low-pass modifier.
class FilterInsert final : public Insert {
 public:
  explicit FilterInsert(const desc::FilterInsert& description);
  void OnEvent(u32 phase, SoundInstance* instance) override;

  // mB: silence from set-up for a propagated sound, a quarter of it each frame with a cut-off.
  s32 levelOffset = 0;

 private:
  const desc::FilterInsert& Description() const;
};

// Kind 25: the level of micro output 1.
class Output1LevelInsert final : public Insert {
 public:
  explicit Output1LevelInsert(const desc::Output1LevelInsert& description);
  void OnEvent(u32 phase, SoundInstance* instance) override;
};

// Kind 26: level and low-pass cut-off by the angle between the sound's cone axis and each micro.
class ConeInsert final : public Insert {
 public:
  explicit ConeInsert(const desc::ConeInsert& description);
  void OnEvent(u32 phase, SoundInstance* instance) override;
  // The level (mB) and cut-off (Hz) at the cosine between the cone axis and a micro.
  static void Evaluate(const desc::ConeInsert& description, f32 cosine, s32& level, s32& cutoff);

  mth::Vector3 orientation = {0.0f, 0.0f, 0.0f};  // the cone axis in the world

 private:
  const desc::ConeInsert& Description() const;
};

// Kind 27: the directivity of the micros that have one (micro insert kind 1).
class MicroDirectivityInsert final : public Insert {
 public:
  MicroDirectivityInsert();
  void OnEvent(u32 phase, SoundInstance* instance) override;
};

// Kind 28: the extra emitters of the sound: game objects (counted in the engine's object
// reference registry while listed) and fixed positions. Each frame it places the sound at the
// point that stands for them all, as the micros the sound is routed to hear them.
class SourcesInsert final : public Insert {
 public:
  explicit SourcesInsert(const desc::SourcesInsert& description);
  ~SourcesInsert() override;
  void OnEvent(u32 phase, SoundInstance* instance) override;

  // 0 for null or an object already listed, else 1.
  u32 Add(GameObject* object);
  u32 AddPosition(const mth::Vector3& position);
  // The first equal entry, order kept; 0 when absent.
  u32 Remove(GameObject* object);
  // The first position within 0.0001 on every axis; always 1.
  u32 RemovePosition(const mth::Vector3& position);
  void Clear();
  // Index or -1; positions compare within 1e-7 on every axis.
  s32 Find(GameObject* object) const;
  s32 FindPosition(const mth::Vector3& position) const;

  Array<GameObject*> objects;
  Array<mth::Vector3> positions;
};

// Kind 29: the instance is counted under the description's key in the categories of its mask
// (the engine's active-insert registry) from its play to its stop.
class CategoryTagInsert final : public Insert {
 public:
  explicit CategoryTagInsert(const desc::CategoryTagInsert& description);
  ~CategoryTagInsert() override;
  void OnEvent(u32 phase, SoundInstance* instance) override;

  bool registered = false;
};

}  // namespace SLib
