// Sound propagation: sounds hidden behind geometry seem to come around corners and sound
// muffled. For each registered emitter the manager casts a ray from the ears to the emitter;
// when the line is blocked it asks the navigation service for two paths to it and derives the
// direction the sound arrives from (the virtual position) and a low-pass cut-off from how much
// the paths bend and which areas they cross. Casts and path queries go through the host.
// Main thread, inside the engine update.
#pragma once

#include "engine/base/containers/inthashmap.h"
#include "engine/base/math/vector.h"
#include "keel/core/types.h"
#include "slib/data/configdata.h"

namespace SLib {

class EngineBase;
class SoundObject;

// The 37 settings in their stored order; whole-number and float words as the configuration
// resource stores them.
struct PropagationSettings {
  u32 words[kPropagationSettingCount];

  PropagationSettings() { DefaultPropagationSettings(words); }
  f32 F(u32 index) const;
  u32 U(u32 index) const { return words[index]; }
  void SetF(u32 index, f32 value);
};

struct PropagationEmitter {
  static constexpr u32 kPathPoints = 16;
  static constexpr u32 kDirect = 3;
  static constexpr u32 kBlocked = 4;

  u32 state = 0;  // 1 to 6; 0 free
  f32 timer = 0.0f;
  void* paths[2] = {nullptr, nullptr};
  mth::Vector3 virtualPosition = {0.0f, 0.0f, 0.0f};
  mth::Vector3 target = {0.0f, 0.0f, 0.0f};
  mth::Vector3 reference = {0.0f, 0.0f, 0.0f};
  mth::Vector3 position = {0.0f, 0.0f, 0.0f};
  mth::Vector3 points[2][kPathPoints] = {};
  u32 pointCount[2] = {0, 0};
  u32 pathCutoff[2] = {20000, 20000};
  u32 cutoff = 20000;
  u32 targetCutoff = 20000;
  f32 distance = 0.0f;
  u32 kind = kDirect;
  bool blocked = false;
  bool valid = false;
  SoundObject* instance = nullptr;
  s32 query = -1;  // the line-of-sight slot in use
};

class PropagationManager {
 public:
  static constexpr u32 kEmitters = 128;
  static constexpr u32 kInstanceEmitters = 64;
  static constexpr u32 kQueries = 16;
  static constexpr u32 kOpenCutoff = 20000;

  PropagationManager();
  ~PropagationManager();
  PropagationManager(const PropagationManager&) = delete;
  PropagationManager& operator=(const PropagationManager&) = delete;

  void Construct();
  // The settings of a propagation configuration resource; null keeps the current ones.
  void LoadSettings(const PropagationConfigData* data);
  // Loads the configuration resource of the key (kind 13) and takes its settings; the invalid
  // key, or a resource that does not load, keeps the defaults. The key already loaded is kept.
  void LoadSettings(EngineBase* engine, u32 key);
  // Gives the configuration resource back (before the engine goes).
  void ReleaseSettings(EngineBase* engine);
  void Enable(bool on) { m_Enabled = on; }
  bool Enabled() const { return m_Enabled; }
  PropagationSettings& Settings() { return m_Settings; }

  // The ears: a fixed position (the reference object, when the host places it, wins).
  void SetReferencePosition(const mth::Vector3& position) { m_Reference = position; }

  // One evaluation step for every emitter, then the casts started in it run together.
  void Update(f32 frameTime);
  // Emitters of instances: a full map (64) ignores further registrations.
  void RegisterInstance(SoundObject* instance);
  void UnregisterInstance(SoundObject* instance);
  // 0 while off or for an unregistered instance; else the current cut-off in hertz.
  u32 GetCutoff(SoundObject* instance) const;
  // Where the instance seems to be heard from; its own position while off or unregistered.
  mth::Vector3 GetVirtualPosition(SoundObject* instance) const;
  void Clear();

  const PropagationEmitter* Emitter(SoundObject* instance) const;
  u32 BusyQueries() const { return kQueries - m_FreeQueryCount; }

  // The parts of one evaluation, each on its own for checking.
  // Builds the path's points from its query's nodes (merge radius r); false without a first node.
  void BuildPathPoints(PropagationEmitter& emitter, u32 path, f32 r) const;
  mth::Vector3 ArrivalDirection(const mth::Vector3* points) const;
  u32 CornerCutoff(const mth::Vector3* points, u32 count, u32 areaCutoff) const;

 private:
  void Step(PropagationEmitter& emitter, const mth::Vector3& ear, f32 frameTime);
  void Direct(PropagationEmitter& emitter);
  void Paths(PropagationEmitter& emitter, const mth::Vector3& ear);
  void Apply(PropagationEmitter& emitter, const mth::Vector3& ear);
  void ReleaseQuery(PropagationEmitter& emitter);
  void FreeRecord(PropagationEmitter& emitter);
  PropagationEmitter* TakeRecord();

  bool m_Enabled = false;
  PropagationSettings m_Settings;
  PropagationConfigData* m_Config = nullptr;
  u32 m_ConfigKey = 0xFFFFFFFFu;
  IntHashMap m_Instances;  // instance (32-bit reference) -> record index
  mth::Vector3 m_Reference = {0.0f, 0.0f, 0.0f};
  u32 m_CastsStarted = 0;
  PropagationEmitter m_Emitters[kEmitters];
  u32 m_Cursor = 0;
  void* m_Casts[kQueries] = {};
  u32 m_FreeQueries[kQueries] = {};
  u32 m_FreeQueryCount = kQueries;
};

}  // namespace SLib
