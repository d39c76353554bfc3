// Engine types 84 ("PRJ") and 85 ("LML"). The projector projects a texture along its owner's
// world matrix through the renderer's projector service while the owner is drawn. The
// lightmap layer holds lightmap textures for other objects' visuals and attaches them as
// lightmap slots of those objects' scene objects once they are loaded, spending at most
// a time budget per frame. Loaded from ".prj" and ".lml" files. Main thread.
#pragma once

#include <set>
#include <vector>

#include "contrib/rx3/sources/visuals/rx3_projector.h"
#include "engine/base/loa/interface.h"
#include "engine/world/modifier.h"

class RX3_Texture;

class alignas(16) PrjModifier final : public Modifier {
 public:
  static constexpr u32 kType = 84;
  static constexpr u32 kTypeFlags = 2;

  PrjModifier() { typeIndex = kType; }
  // Gives the texture back.
  ~PrjModifier() override;
  static Modifier* CreatePrototype(u32 index);

  void Destroy(u32 flag) override;
  u32 TypeFlags() override { return kTypeFlags; }
  // Live (owner drawn, render bit set, not hidden, a texture): adds or updates the
  // projection with the owner's world matrix and the texture's key; otherwise removes it.
  void SyncRender(u32 mask) override;
  Modifier* Create(void* owner, Modifier* existing) override;
  // The description, and the texture with one more use (so the copy projects too).
  Modifier* Duplicate(void* newOwner, u32 flags, Modifier* existing) override;
  // No box of its own: false.
  bool GetLocalBoundingVolume(mth::Bounds&) override { return false; }
  bool GetGlobalBoundingBox(mth::Bounds&, u32) override { return false; }
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;

  RX3_Texture* Texture() const;
  // The loader's request delivers here (a 32-bit reference; the use it counts is held).
  u32* TextureSlot() { return &m_Texture; }
  void SetTexture(RX3_Texture* texture);

  RX3_ProjDesc m_projDesc;
  s32 Handle = -1;

 private:
  void RemoveProjection();
  u32 m_Texture = 0;
};

// One object's lightmap layers: at most three.
struct LightmapEntry {
  static constexpr u32 kMaxLayers = 3;
  u32 ObjectKey = 0;
  u32 LayerTexture[kMaxLayers] = {0, 0, 0};  // 32-bit references of the textures
  u16 LayerValue[kMaxLayers] = {0, 0, 0};
  u16 LayerCount = 0;
  u16 LayerA = 0;
  u16 LayerB = 0;
};

class alignas(16) LmlModifier final : public Modifier {
 public:
  static constexpr u32 kType = 85;
  static constexpr u32 kDefaultTypeFlags = 0x400000;
  static constexpr f32 kDefaultTimeBudget = 0.003f;
  using TimerFn = f32 (*)();

  LmlModifier() { typeIndex = kType; }
  ~LmlModifier() override;
  static Modifier* CreatePrototype(u32 index);

  void Destroy(u32 flag) override;
  u32 TypeFlags() override { return TypeFlagsWord; }
  void Update() override;
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, u32 flags, Modifier* existing) override;
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;
  void PostLoadResolve() override;

  // The object's scene object gets the entry's layers; its key joins Applied.
  void ApplyEntry(const LightmapEntry& entry, Modifier* object);
  // Applies the pending entries whose object is loaded (budgeted: stops once the budget is
  // spent).
  void ApplyPending(bool budgeted);
  // Rebuilds the draw items of each applied object whose lightmaps are all uploaded.
  void FinishApplied(bool budgeted);
  // Releases every texture, invalidates the loaded objects' draw items, empties the lists.
  void Clear();

  // The timer read by Update and the budget checks (null: TimerElapsedSeconds).
  static void SetTimer(TimerFn timer);

  std::vector<LightmapEntry> Entries;
  std::vector<LightmapEntry> Pending;
  std::set<u32> Applied;
  u32 TypeFlagsWord = kDefaultTypeFlags;
  f32 StartTime = 0.0f;
  f32 TimeBudget = kDefaultTimeBudget;

 private:
  bool BudgetSpent() const;
};

void* LoadPrjObject(loa::RequestSlot* slot);
void* LoadLmlObject(loa::RequestSlot* slot);
