// Engine type 40 ("RDP"): carries a render-parameter set into the world manager's blender.
// A global instance (modifier flag 0x40) enters its set in the frame list on every update
// while it is active; a volume instance enters it once in the volume list and weighs it by
// the viewer's position against two boxes around its owner: weight 1 inside the near box,
// 0 outside the far box, linear between. With flag 0x10000 the set as loaded stays in
// InitialParams and Reinit restores it. Loaded from ".rdp" files (LoadRdpObject); scripts
// reach the set's members through the MDF_ parameter ids of the table in the .cpp.
// Main thread (the loader runs before the modifier is shared).
#pragma once

#include "engine/base/loa/interface.h"
#include "engine/types/renderparamblender.h"
#include "engine/world/modifier.h"

class RdpModifier : public Modifier, public RenderParamOwner {
 public:
  static constexpr u32 kType = 40;
  static constexpr u32 kTypeFlags = 0x10400001;  // updated every frame
  static constexpr u32 kFlagGlobal = 0x40;
  static constexpr u32 kFlagKeepInitial = 0x10000;
  static constexpr u8 kCreatedPriority = 16;
  static constexpr mth::Vector3 kDefaultNear = {1.0f, 1.0f, 0.67f};
  static constexpr mth::Vector3 kDefaultFar = {3.0f, 3.0f, 2.0f};

  RdpModifier();
  ~RdpModifier() override;

  // The engine-type table's prototype.
  static Modifier* CreatePrototype(u32 index);

  void Destroy(u32 flag) override;
  void Reinit() override;
  u32 TypeFlags() override { return kTypeFlags; }
  void RegisterScriptLibrary() override;
  void Update() override;
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, u32 flags, Modifier* existing) override;
  void SetIntProperty(u64 id, s64 value, u32 extra) override;
  void SetFloatProperty(u64 id, f32 value) override;
  void SetVectorProperty(u64 id, const mth::Vector3* value) override;
  s64 GetIntProperty(u64 id) override;
  f32 GetFloatProperty(u64 id) override;
  const mth::Vector3* GetVectorProperty(u64 id) override;
  void OnApplyStateChanged(bool active, bool) override;
  // Reads the ".rdp" file of key at once (LoadRdpObject) and writes the modifier to the
  // slot; false, with a null slot, when the file is missing or refused.
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;
  // Registers the textures the blocks name.
  void PostLoadResolve() override;

  f32 VolumeWeight(const mth::Vector3& point) override;
  bool IsGlobalSet() const override { return (flags & kFlagGlobal) != 0; }

  // Sets or clears a feature bit; a change of state restarts the switch's group in all
  // four views.
  void SetFeature(u32 feature, u32 group, bool on);

  RX3_RenderParams* Params() const { return m_Params; }
  RX3_RenderParams* InitialParams() const { return m_InitialParams; }
  // A new default InitialParams (kept flag), replacing any; null when memory ran out.
  RX3_RenderParams* MakeInitialParams();
  mth::Vector3 boxNear = kDefaultNear;
  mth::Vector3 boxFar = kDefaultFar;
  u8 registered = 0;

 private:
  bool EnsureParams();

  RX3_RenderParams* m_Params = nullptr;
  RX3_RenderParams* m_InitialParams = nullptr;
  mth::Vector3 m_VectorValue = {};  // what GetVectorProperty answers the address of
};

// The parameter ids: kind and, for a switch, its feature bit and group.
struct RdpParamInfo {
  enum Kind : u8 { kByte, kInt, kFloat, kVector, kSwitch, kBloomOn, kCurveScalar };
  u16 id;
  Kind kind;
  u8 group;
  u32 feature;
};
const RdpParamInfo* RdpParamTable(u32* count);

// The loader: a new modifier for the slot's owner (its arena reference in userValue) read
// from the ".rdp" file of the slot's key, or null when the file is missing or refused.
void* LoadRdpObject(loa::RequestSlot* slot);

// The RDP_ script library: "RDP_DisplayDebugInfo" (one argument, does nothing).
void RegisterRdpLibrary();
