// Engine types 82, 83 and 86: the static lighting probe ("SLP"), the lens flare ("LNS") and
// the shape-sprite generator ("SSG"). Each owns one scene object whose visual is its own
// special visual (a spherical-harmonics probe, a lens flare, a shape-sprite generator). The
// flare and the generator are animated: while their owner is applied their object sits in
// the renderer's simulated-object list. Loaded from ".slp", ".lns" and ".ssg" files.
// Main thread; the loaders run before the modifier is shared; parameter writes travel as
// renderer commands.
#pragma once

#include <vector>

#include "engine/base/loa/interface.h"
#include "engine/world/modifier.h"
#include "engine/world/modifierrenderobject.h"

class RX3_LensFlare;
class RX3_MultiMaterial;
class RX3_SHProbe;
class RX3_ShapeSpriteGen;

// The scene object of these types: a refresh rebuilds it.
class GfxSceneObject final : public ModifierRenderObject {
 public:
  GfxSceneObject() : ModifierRenderObject(kVisual) {}
  void Refresh() override { Rebuild(); }
};

// What the three types share: the owned scene object, its teardown and its bounds.
class alignas(16) GfxObjectModifier : public Modifier {
 public:
  static constexpr u32 kTypeFlags = 2;

  ~GfxObjectModifier() override;
  u32 TypeFlags() override { return kTypeFlags; }
  void* GetCullingData() override;

  GfxSceneObject* SceneObject() const { return m_SceneObject; }
  // Puts the scene object into the renderer's simulated-object list, or takes it out.
  void SetSimulated(bool on);
  bool IsSimulated() const;

 protected:
  // A new scene object with the visual, an axis-aligned box of half size h, the default
  // render mask and the identity; false when memory ran out.
  bool BuildSceneObject(RX3_Visual* visual, f32 h);
  // Unfiles (visibility volumes when asked, simulated list when asked), detaches and frees
  // the scene object.
  void FreeSceneObject(bool unfile, bool unsimulate);
  // The volume's box, and under the owner's up-to-date world matrix.
  bool LocalBox(mth::Bounds& out);
  bool WorldBox(mth::Bounds& out, u32 flag);

  GfxSceneObject* m_SceneObject = nullptr;
};

class alignas(16) SlpModifier final : public GfxObjectModifier {
 public:
  static constexpr u32 kType = 82;

  SlpModifier() { typeIndex = kType; }
  static Modifier* CreatePrototype(u32 index);

  void Destroy(u32 flag) override;
  void SyncRender(u32 mask) override { SyncRenderObject(mask, m_SceneObject); }
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, u32 flags, Modifier* existing) override;
  void* GetGom() override;
  bool GetLocalBoundingVolume(mth::Bounds& out) override { return LocalBox(out); }
  bool GetGlobalBoundingBox(mth::Bounds& out, u32 flag) override { return WorldBox(out, flag); }
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;

  RX3_SHProbe* Probe() const;
};

class alignas(16) LnsModifier final : public GfxObjectModifier {
 public:
  static constexpr u32 kType = 83;
  static constexpr f32 kViewDistanceScale = 1000.0f;
  static constexpr u32 kParamIntensity = 1;

  LnsModifier() { typeIndex = kType; }
  ~LnsModifier() override;
  static Modifier* CreatePrototype(u32 index);

  void Destroy(u32 flag) override;
  // The simulated list by the owner's applied state, the scene object refreshed (deferred
  // to the locked step while the renderer runs threaded), then the flare restarted.
  void Reinit() override;
  void SyncRender(u32 mask) override { SyncRenderObject(mask, m_SceneObject); }
  ModifierRenderObject* GetRenderObject() override { return m_SceneObject; }
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, u32 flags, Modifier* existing) override;
  // Id 1: the flare's intensity (a renderer command); other ids do nothing.
  void SetFloatProperty(u64 code, f32 value) override;
  void OnApplyStateChanged(bool active, bool) override;
  void* GetGom() override;
  bool GetLocalBoundingVolume(mth::Bounds& out) override { return LocalBox(out); }
  bool GetGlobalBoundingBox(mth::Bounds& out, u32 flag) override { return WorldBox(out, flag); }
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;
  // Moves what the loader's requests delivered into the flare, then registers its textures.
  void PostLoadResolve() override;

  RX3_LensFlare* Flare() const;
  // Where the loader's requests deliver: the curve, and two texture words per element.
  u32* CurveSlot() { return &m_CurveSlot; }
  std::vector<u32>& Deliveries() { return m_Deliveries; }

 private:
  void ReleaseDeliveries();
  u32 m_CurveSlot = 0;
  std::vector<u32> m_Deliveries;
};

class alignas(16) SsgModifier final : public GfxObjectModifier {
 public:
  static constexpr u32 kType = 86;
  static constexpr u32 kDrawMaskKept = 0xCFCFFB3Fu;
  // Parameter codes (low 16 bits; the element index is in the next 32).
  static constexpr u32 kParamRate = 1;
  static constexpr u32 kParamActive = 2;
  static constexpr u32 kParamCount = 3;
  static constexpr u32 kParamUserWord = 4;
  static constexpr u32 kParamBaseRate = 5;
  static constexpr u32 kParamRateScale = 6;

  SsgModifier() { typeIndex = kType; }
  static Modifier* CreatePrototype(u32 index);

  void Destroy(u32 flag) override;
  void Reinit() override;
  // With a scene object: nothing of its own to draw (0x1000), then the object's sync; a
  // registration puts the scene object into the visual-update list as Reinit does.
  void SyncRender(u32 mask) override;
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, u32 flags, Modifier* existing) override;
  void SetIntProperty(u64 code, s64 value, u32 extra) override;
  void SetFloatProperty(u64 code, f32 value) override;
  s64 GetIntProperty(u64 code) override;
  f32 GetFloatProperty(u64 code) override;
  // No box of its own: false.
  bool GetLocalBoundingVolume(mth::Bounds&) override { return false; }
  bool GetGlobalBoundingBox(mth::Bounds&, u32) override { return false; }
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;
  void PostLoadResolve() override;

  // The scene object and its visual, made when missing; false when memory ran out.
  bool EnsureRenderObject();
  RX3_ShapeSpriteGen* Generator() const;
  // Index 0: the scene object's own multi-material, else its visual's; null otherwise.
  RX3_MultiMaterial* GetMultiMaterial(u32 index) const;
};

void* LoadSlpObject(loa::RequestSlot* slot);
void* LoadLnsObject(loa::RequestSlot* slot);
void* LoadSsgObject(loa::RequestSlot* slot);
