// Mix definitions (sound data kind 5) and micro configurations (kind 6): the records that
// configure the mixer rather than one sound. A mix names the groups it touches (output, level,
// modifiers, aux sends), the effect parameters of the four aux buses, its fade curves and times,
// priority, duration, distance range, the files it excludes or levels, and its ducking. A micro
// configuration names the micros (listeners and outputs): level, pan cones, flags, physical
// output and inserts, with its own fades and priority. Both are read once in the sound engine's
// loading callbacks and unloaded with what they hold.
#pragma once

#include "keel/core/types.h"
#include "slib/data/sounddata.h"

namespace SLib {

class EffectParams;
class MicroInsert;
struct DuckingDef;
struct GroupDef;

// Kind 5.
class MixData final : public SoundData {
 public:
  static constexpr u32 kNewestVersion = 0x100B;
  static constexpr u32 kEndTag = 0xFFFFFFFF;
  static constexpr u32 kAuxBuses = 4;

  MixData() : SoundData(5) {}
  ~MixData() override { FreeOwned(); }
  // Destroys the groups, effect sets and ducking, releases the curves, frees the key arrays.
  void Unload() override;
  // Marks the mix resolved; an exclusive one joins the mix state's list (and leaves it when
  // unloaded).
  void Resolve() override;
  s32 GetPriority() override { return static_cast<s32>(mu_Priority); }
  WaveData* GetFirstWave() override { return nullptr; }
  // u16 group count, u16 version (up to 0x100B), tags until 0xFFFFFFFF. 0 for a newer version,
  // tag 2, an aux effect type without a parameter set, an index past its table, a count past
  // the bytes left, or a record cut short.
  u32 Read(StreamReader& reader, DataFileHeader& file) override;
  GroupDef* Group(u32 index) const { return index < groupCount && groups ? groups[index] : nullptr; }

  u32 groupCount = 0;
  GroupDef** groups = nullptr;
  u32 fadeInCurve = 0;
  u32 fadeOutCurve = 0;
  u32 transitionCurve = 0;
  u32 mu_Priority = 128;
  f32 mf_Time = 0.0f;
  f32 mf_InTime = 0.0f;
  f32 mf_OutTime = 0.0f;
  EffectParams* auxEffects[kAuxBuses] = {};
  u32 distanceFlag = 0;
  f32 mf_Near = 5.0f;
  f32 mf_Far = 10.0f;
  u32 mu_ExcludedFileCount = 0;
  u32* excludedKeys = nullptr;
  u32 mu_MixFileCount = 0;
  u32* mixFileKeys = nullptr;
  s32* mixFileLevels = nullptr;
  u32 mb_MixIsOverriding = 0;
  DuckingDef* ducking = nullptr;
  u32 autoExclusiveDuckingOn = 0;  // m_autoExclusiveDucking.on
  f32 exclusiveLevel = 0.0f;       // the level the exclusive mixes share

 private:
  void FreeOwned();
  u32 Refuse(const char* field) const;
};

// One micro of a micro configuration.
struct MicroDef {
  MicroDef() = default;
  MicroDef(const MicroDef&) = delete;
  MicroDef& operator=(const MicroDef&) = delete;
  ~MicroDef();

  u32 targetMicro = 0;  // 0..15
  u32 m_microFlags = 0;
  s32 m_microLevel = 0;
  f32 m_panCosInside[2] = {0.04362f, 0.04362f};
  f32 m_panCosOutside[2] = {0.9962f, 0.9962f};
  MicroInsert** inserts = nullptr;
  u32 insertCount = 0;
  s32 i32_PhysicalOutput = 0;
};

// Appends the record to the micro's inserts; false without memory (the record stays the
// caller's).
bool AppendMicroInsert(MicroDef& micro, MicroInsert* record);

// Kind 6.
class MicroConfigData final : public SoundData {
 public:
  static constexpr u32 kNewestVersion = 0x1008;
  static constexpr u32 kEndTag = 0x10005;
  static constexpr u32 kMicros = 16;

  MicroConfigData() : SoundData(6) {}
  ~MicroConfigData() override { FreeOwned(); }
  void Unload() override;
  s32 GetPriority() override { return static_cast<s32>(priority); }
  WaveData* GetFirstWave() override { return nullptr; }
  // u32 head (version above, micro count below), tags until 0x10005. 0 for a newer version, a
  // micro index past the table, or a record cut short.
  u32 Read(StreamReader& reader, DataFileHeader& file) override;

  u32 microCount = 0;
  MicroDef* micros = nullptr;
  u32 priority = 128;
  u32 fadeInCurve = 0;
  u32 fadeOutCurve = 0;

 private:
  void FreeOwned();
  u32 Refuse(const char* field) const;
};

}  // namespace SLib
