// Sound propagation: sounds hidden behind geometry seem to come around corners and sound
// muffled. For each registered emitter the manager casts a ray from the ears to the emitter;
// when the line is blocked it asks the navigation service for two paths to it and derives the
// direction the sound arrives from (the virtual position) and a low-pass cut-off from how much
// the paths bend and which areas they cross. Casts and path queries go through the host.
// Main thread, inside the engine update.
#pragma once

#include "engine/base/containers/inthashmap.h"
#include "engine/base/containers/pairkeyhashmap.h"
#include "engine/base/math/vector.h"
#include "keel/core/types.h"
#include "slib/data/configdata.h"

class GameObject;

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
  // Sharing: the record whose paths this one copies (-1 none), how long it has followed.
  s32 leader = -1;
  f32 followTime = 0.0f;
  bool isLeader = false;
  // The sound of an instance emitter, null for an object emitter.
  SoundObject* instance = nullptr;
  // An object emitter's object and locator (255: the object's origin); for an instance
  // emitter, the object emitter it follows (linked), none otherwise.
  GameObject* object = nullptr;
  u32 locator = 255;
  bool linked = false;
  s32 users = 0;  // of an object emitter
  s32 query = -1;  // the line-of-sight slot in use
};

class PropagationManager {
 public:
  static constexpr u32 kEmitters = 128;
  static constexpr u32 kInstanceEmitters = 64;
  static constexpr u32 kObjectEmitters = 64;
  static constexpr u32 kOrigin = 255;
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

  // The ears: a fixed position, or an object whose world position is read each update. The
  // engine's reference moves from the old object to the new one.
  void SetReferencePosition(const mth::Vector3& position) { m_Reference = position; }
  void SetReferenceObject(GameObject* object);
  GameObject* ReferenceObject() const { return m_ReferenceObject; }

  // One evaluation step for every emitter, then the casts started in it run together.
  void Update(f32 frameTime);
  // Emitters of instances: a full map (64) ignores further registrations.
  void RegisterInstance(SoundObject* instance);
  void UnregisterInstance(SoundObject* instance);
  // The registered instance's position source changed (no object: detached). The emitter
  // follows the object emitter of the new source, or runs on its own again.
  void SetInstanceSource(SoundObject* instance, GameObject* object, u32 locator);
  // Object emitters, shared by every sound placed by one object and locator. Acquire adds a
  // user (making the emitter, and room for it, when needed): false when there is no room.
  // Release drops one: without users it lingers (setting 35 seconds, at most setting 36 of
  // them) and then goes. Register makes one without users, lingering.
  bool AcquireObjectEmitter(GameObject* object, u32 locator);
  void ReleaseObjectEmitter(GameObject* object, u32 locator);
  void RegisterObjectEmitter(GameObject* object, u32 locator);
  // Destroys it; the instance emitters that followed it run on their own again.
  void DestroyObjectEmitter(GameObject* object, u32 locator);
  // The object goes: it is no longer the reference and its emitters are destroyed.
  void OnObjectDestroyed(GameObject* object);
  // 0 while off or for an unregistered instance; else the current cut-off in hertz.
  u32 GetCutoff(SoundObject* instance) const;
  // Where the instance seems to be heard from; its own position while off or unregistered.
  mth::Vector3 GetVirtualPosition(SoundObject* instance) const;
  void Clear();

  const PropagationEmitter* Emitter(SoundObject* instance) const;
  const PropagationEmitter* ObjectEmitter(GameObject* object, u32 locator) const;
  u32 ObjectEmitterCount() const { return m_Objects.Count(); }
  u32 LingeringCount() const { return m_LingeringCount; }
  u32 BusyQueries() const { return kQueries - m_FreeQueryCount; }
  u32 CastsStartedTotal() const { return m_CastsTotal; }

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
  void CancelWork(PropagationEmitter& emitter);
  void FreeRecord(PropagationEmitter& emitter);
  PropagationEmitter* TakeRecord();
  // The instance's own position: its source's locator position, else its local position.
  static mth::Vector3 InstancePosition(const SoundObject* instance);
  s32 ObjectIndex(GameObject* object, u32 locator) const;
  // Room for one more object emitter: the lingering one closest to expiry goes when 64 exist.
  bool MakeObjectRoom();
  PropagationEmitter* NewObjectEmitter(GameObject* object, u32 locator, s32 users);
  void DestroyObjectEmitter(u32 index);
  void Linger(GameObject* object, u32 locator);
  void Unlinger(GameObject* object, u32 locator);
  void Share(PropagationEmitter& emitter);
  void Follow(PropagationEmitter& emitter, const mth::Vector3& ear, f32 frameTime);
  void TakeObjectState(PropagationEmitter& emitter, const PropagationEmitter& source);

  bool m_Enabled = false;
  PropagationSettings m_Settings;
  PropagationConfigData* m_Config = nullptr;
  u32 m_ConfigKey = 0xFFFFFFFFu;
  IntHashMap m_Instances;  // instance (32-bit reference) -> record index
  PairKeyHashMap<u32> m_Objects;  // {object, locator} -> record index
  struct Lingering {
    GameObject* object;
    u32 locator;
    f32 remaining;
  };
  Lingering m_Lingering[kObjectEmitters] = {};
  u32 m_LingeringCount = 0;
  GameObject* m_ReferenceObject = nullptr;
  mth::Vector3 m_Reference = {0.0f, 0.0f, 0.0f};
  f32 m_LeaderCountdown = 0.0f;
  u32 m_CastsStarted = 0;
  u32 m_CastsTotal = 0;
  PropagationEmitter m_Emitters[kEmitters];
  u32 m_Cursor = 0;
  void* m_Casts[kQueries] = {};
  u32 m_FreeQueries[kQueries] = {};
  u32 m_FreeQueryCount = kQueries;
};

}  // namespace SLib
