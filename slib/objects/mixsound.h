// The two sound objects that shape the mix rather than play samples. A mix (kind 5) fades in and
// out along its curves while it plays and every frame writes its groups' levels, modifiers and
// aux sends and its files' levels into the mix state, weighted by its fade, its volume, its
// distance to the listeners and, for exclusive mixes, the budget they share. A micro
// configuration (kind 6) writes its micros' levels, pans and inserts, weighted by its own fades.
// Both work in their frame update, between the mix state's two halves. Main thread.
#pragma once

#include "keel/core/types.h"
#include "slib/mix/automation.h"
#include "slib/objects/soundobject.h"

namespace mth {
struct Curve;
}

namespace SLib {

class EffectParams;
class MixData;
class MicroConfigData;

// Fade states.
constexpr u32 kFadeIdle = 0;
constexpr u32 kFadingIn = 1;
constexpr u32 kFadeSteady = 2;
constexpr u32 kFadingOut = 3;

// The distance step of a mix: 0 at or inside near, -10000 at or beyond far, the level of the
// linear fall between.
s32 MixDistanceLevel(f32 distance, f32 nearDistance, f32 farDistance);
// A fade curve's level (mB) at t seconds into a fade of the given time (0: the curve's own span);
// ended says whether the fade is over. Without a curve the level is 0 and the fade is over.
s32 FadeCurveLevel(const mth::Curve* curve, f32 fadeTime, f32 t, bool* ended);
// A mix data's effect parameter set for an aux bus: its own set for buses 0 to 3; for the
// fifth bus the set of the first group entry with an effect modifier. Null when it has none.
EffectParams* MixAuxSet(const MixData& data, s32 bus);

class MixSound final : public SoundObject {
 public:
  static constexpr u16 kPriorityFlag = 0x2000;
  // Aux parameter records: buses 0 to 3, then the fifth bus.
  static constexpr u32 kAuxRecords = 5;

  // A bus's record while the mix runs controls on its set: a copy of the data's set without
  // controls, which the controls write, and one run-time control per level-class record.
  struct AuxRecord {
    u32 controlCount = 0;
    ParameterControl* controls = nullptr;
    EffectParams* copy = nullptr;
  };

  MixSound() = default;
  MixSound(const MixSound&) = delete;
  MixSound& operator=(const MixSound&) = delete;
  ~MixSound() override;

  u32 Init(EngineBase* engine, u32 parameter) override;
  void Play(s32 loop) override;
  void Stop() override;
  f32 GetDuration() override;
  u32 GetActivity() override { return fadeState != kFadeIdle ? 1 : 0; }
  void FrameUpdate(EngineBase* engine) override;
  void SeekSeconds(f32) override {}
  s32 GetPlayedSamples(bool) override { return 0; }
  WaveData* GetWaveData() override { return nullptr; }
  void Pause(u32) override {}
  void Resume() override {}
  // Switches the run-time controls of the key on (value not 0) or off.
  void SetParameter(u32 key, f32 value) override;
  // Empties the aux records and deletes the level automation.
  void Release() override;
  MixData* Data() const;
  // The set a bus takes from this mix (0 to 3, 5 the fifth bus): the record's copy while the
  // record runs controls, else the data's set; null when there is none.
  EffectParams* AuxSet(s32 bus) const;
  static u32 RecordOf(s32 bus) { return bus >= 0 && bus < 4 ? static_cast<u32>(bus) : bus == 5 ? 4u : kAuxRecords; }

  u32 fadeState = kFadeIdle;
  f32 fadeTime = 0.0f;
  s32 fadeInLevel = 0;
  s32 fadeOutLevel = 0;
  f32 weight = 0.0f;
  f32 remainingTime = 0.0f;  // seconds; 0 unlimited
  LevelAutomation* automation = nullptr;
  AuxRecord auxRecords[kAuxRecords];

 private:
  f32 FadeInWeight(f32 t) const;
  f32 FadeOutWeight(f32 t) const;
  void FillRecord(AuxRecord& record, const EffectParams* set);
  void EmptyRecords();
  // Event 0 to 3 to every run-time control.
  void SendEvent(u32 event, const EngineBase* engine);
};

class MicroConfigSound final : public SoundObject {
 public:
  u32 Init(EngineBase* engine, u32 parameter) override;
  void Play(s32 loop) override;
  void Stop() override;
  f32 GetDuration() override { return -1.0f; }
  u32 GetActivity() override { return fadeState != kFadeIdle ? 1 : 0; }
  void FrameUpdate(EngineBase* engine) override;
  void SeekSeconds(f32) override {}
  s32 GetPlayedSamples(bool) override { return 0; }
  WaveData* GetWaveData() override { return nullptr; }
  void Pause(u32) override {}
  void Resume() override {}
  MicroConfigData* Data() const;

  u32 fadeState = kFadeIdle;
  f32 fadeTime = 0.0f;
  f32 gain = 1.0f;
};

}  // namespace SLib
