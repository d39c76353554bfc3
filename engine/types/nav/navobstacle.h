// Engine type 81 ("NMOB"): a game object that carves itself out of the navigation meshes
// while it stands in the way. The modifier registers its object with the navigation service
// as an obstacle (under a 16-bit id) and reports the object's transform only when it has
// really moved, at most once per check period, and once more after it came to rest. Main
// thread.
#pragma once

#include "engine/base/containers/array.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/matrix.h"
#include "engine/base/math/vector.h"
#include "engine/world/modifier.h"

class GameObject;
class NavObstacleModifier;

// What the navigation service asks of an obstacle.
class NavObstacle {
 public:
  explicit NavObstacle(NavObstacleModifier* owner) : m_Owner(owner) {}
  virtual ~NavObstacle() = default;
  // Enabled, the modifier's active-apply bit set and the owner object applied.
  virtual bool IsActive();
  virtual mth::Vector3 GetPosition();
  // The owner object's world matrix (identity without an owner).
  virtual mth::Matrix44 GetMatrix();
  virtual void GetBounds(mth::Vector3* min, mth::Vector3* max);
  // While the service reported patches, sends the owner's world matrix when it changed.
  virtual void Refresh();
  virtual u16 GetId();
  virtual u32 IsEnabled();

  NavObstacleModifier* Owner() const { return m_Owner; }
  // The game object the obstacle stands for.
  GameObject* Object() const;

 private:
  NavObstacleModifier* m_Owner;
};

class alignas(16) NavObstacleModifier : public Modifier {
 public:
  static constexpr u32 kType = 81;
  static constexpr f32 kDefaultHalfSize = 0.2f;  // the box of an object without a visual
  static constexpr u32 kVisualType = 3;

  using Clock = f32 (*)();

  NavObstacleModifier();
  ~NavObstacleModifier() override;
  static Modifier* CreatePrototype(u32 index);
  // The clock the motion check reads (null: the engine's high-resolution timer).
  static void SetClock(Clock clock);
  static f32 Now();

  // Unregisters (with flag, the patch meshes leave the world's NAV modifier too); then, on
  // the loading service's last use, the base destroy and the deletion when flag asks.
  void Destroy(u32 flag) override;
  void Reinit() override;
  u32 TypeFlags() override { return 1; }
  void Apply() override;
  // A new modifier (or existing) for the owner, with a fresh random obstacle id.
  Modifier* Create(void* owner, Modifier* existing) override;
  // Create, the base and the settings copied; neither registered nor active.
  Modifier* Duplicate(void* newOwner, u32 flags, Modifier* existing) override;
  void OnApplyStateChanged(bool on, bool check) override;
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;
  void PostLoadResolve() override;

  // Box from the owner's first visual (else the 0.4-unit cube), position from the owner.
  void RefreshShape(bool position, bool box);
  // Registers with the service when not registered and sends the first transform.
  void Register();
  // Sends m when one of its compared elements differs from the last transform sent.
  void SendIfChanged(const mth::Matrix44& m);
  // The rate-limited motion check (see the file comment).
  void CheckMotion(const mth::Matrix44& m);
  GameObject* Object() const { return static_cast<GameObject*>(owner); }

  NavObstacle obstacle{this};
  u16 obstacleId = 0;
  u32 patched = 0;
  Array<u64> patchMeshIds;
  mth::Matrix44 lastSent;
  mth::Matrix44 lastSample;
  f32 lastChangeTime = 0.0f;
  f32 lastCheckTime = 0.0f;
  f32 checkPeriod = 0.1f;
  f32 tolerance = 0.5f;
  f32 restDelay = 1.0f;
  u32 handle = 0;
  u32 active = 0;
  mth::Vector3 position = {0.0f, 0.0f, 0.0f};
  mth::Vector3 boxMin = {0.0f, 0.0f, 0.0f};
  mth::Vector3 boxMax = {0.0f, 0.0f, 0.0f};
  u32 enabled = 1;

 private:
  void Send(const mth::Matrix44& m);
};

// The loader of ".nmo" files (the slot's user value is the owner's 32-bit reference): the
// modifier with its id and settings, or null when the file does not open or ends inside them.
void* LoadNmobObject(loa::RequestSlot* slot);
// Reads the body after the common modifier header; false when it ends inside the fields.
bool ReadNmobBody(NavObstacleModifier* mob, class StreamReader& reader, u64 end);
