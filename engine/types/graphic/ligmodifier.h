// Engine type 9 ("LIG"): a renderer light on a world object. The modifier embeds the light,
// keeps it in step with its owner (transform, bounds, the owner's sectors), loads it from a
// ".lig" file with the light's own reader and offers the LIG_ script functions and a
// parameter interface. Colour, mask, float and vector changes travel to the renderer as
// deferred property commands; only the flags word and the sun's cascade count are written
// at once. Main thread.
#pragma once

#include "contrib/rx3/sources/core/rx3_light.h"
#include "engine/base/loa/interface.h"
#include "engine/world/modifier.h"

class alignas(16) LigModifier final : public Modifier {
 public:
  static constexpr u32 kType = 9;
  static constexpr u32 kTypeFlags = 2;
  // Integer parameter ids.
  static constexpr u64 kParamColor = 1, kParamFlagsSet = 2, kParamFlagsClear = 3, kParamSunCascades = 504,
                       kParamShadowBlur = 700;
  // The renderer property of a light's shadow blur byte.
  static constexpr u32 kPropShadowBlur = 176;
  // The property that recomputes an environment light.
  static constexpr u32 kPropEnvRecompute = 211;
  // The pass bit that files a light into the deferred lighting's light list.
  static constexpr u32 kPassDeferredLight = 0x4000;
  // Render-object refreshes after a flag change and after a float change.
  static constexpr u32 kRefreshFlags = 0x1;
  static constexpr u32 kRefreshFloat = 0x14;

  // The light takes the deferred lighting's pass bit.
  LigModifier();
  static Modifier* CreatePrototype(u32 index);

  // At the last use: leaves every visibility volume, then the base teardown.
  void Destroy(u32 flag) override;
  u32 TypeFlags() override { return kTypeFlags; }
  void RegisterScriptLibrary() override;
  // Mask bit 0x1: hidden (0x1000) unless the light is switched on (flags bit 0) and either a
  // probe volume (type 12) or drawable (no flag 0x4, usage not 1). Then the light follows
  // the owner: bounds (0x4), transform (0x2), registration in the owner's sectors (0x1).
  void SyncRender(u32 mask) override;
  void* GetCullingData() override;
  void SetViewportVisibility(u32 value, u32 mask) override;
  Modifier* Create(void* owner, Modifier* existing) override;
  // The light copied (it takes its own texture uses), the source owner refreshed with 0x14,
  // the base copied.
  Modifier* Duplicate(void* newOwner, u32 flags, Modifier* existing) override;
  void SetIntProperty(u64 code, s64 value, u32 extra) override;
  void SetFloatProperty(u64 code, f32 value) override;
  void SetVectorProperty(u64 code, const mth::Vector3* value) override;
  s64 GetIntProperty(u64 code) override;
  f32 GetFloatProperty(u64 code) override;
  const mth::Vector3* GetVectorProperty(u64 code) override;
  bool GetLocalBoundingVolume(mth::Bounds& out) override;
  // False under a matrix or without a volume; else the volume under the light's matrix.
  bool GetGlobalBoundingBox(mth::Bounds& out, u32 flag) override;
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;
  // The saved render mask joins the light's render mask; its textures are registered.
  void PostLoadResolve() override;

  RX3_Light& Light() { return m_Light; }
  const RX3_Light& Light() const { return m_Light; }
  // Queues a set of a light property with a 4-byte or 12-byte value; false when nothing
  // was queued.
  bool PostProperty(u32 id, const void* value, u32 bytes);

 private:
  // Reads a light property now (4 or 12 bytes into out); false when the light's type
  // does not hold it.
  bool ReadProperty(u32 id, void* out, u32 bytes);
  void RefreshOwner(u32 mask);

  RX3_Light m_Light;
  mth::Vector3 m_VectorAnswer = {0.0f, 0.0f, 0.0f};
};

void* LoadLigObject(loa::RequestSlot* slot);

struct ScriptFunctionRecord;
// The LIG_ functions (ids (n << 16) | 9) on the calling script's light modifier (none or
// another type: getters answer 0, the others do nothing).
void RegisterLigLibrary();
const ScriptFunctionRecord* LigLibraryFunctions(u32* count);
s64 LIG_ColorGet(Modifier* me);
void LIG_ColorSet(Modifier* me, s64 color);
s64 LIG_TypeGet(Modifier* me);
s64 LIG_MaskGet(Modifier* me);
void LIG_MaskSet(Modifier* me, s64 setBits, s64 clearBits);
void LIG_RecomputeEnv(Modifier* me);
void LIG_SetViewportVisibility(Modifier* me, s64 value, s64 mask);
