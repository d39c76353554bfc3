// Engine type 53 ("GBV"): an invisible renderer object with a bounding volume placed at its
// object. It draws nothing; the renderer's visibility system stamps the time it was last
// seen, and scripts (the GBV_ library) read how long it has been off screen, how large it
// appears in a viewport and how far it is from that viewport's camera. Loaded from ".gbv"
// files (LoadGbvObject). Main thread; the loader runs before the modifier is shared.
#pragma once

#include "engine/base/loa/interface.h"
#include "engine/world/modifier.h"
#include "engine/world/modifierrenderobject.h"

class BoundingVolume;

// The embedded object: filed by the visibility system like a visual's object, but only in
// the pass that stores the frame time into its last-drawn time; no pass draws it.
class GbvObject final : public ModifierRenderObject {
 public:
  GbvObject();
  // The pass mask stays the drawn-time bit alone.
  void UpdatePassMask() override;
};

class alignas(16) GbvModifier : public Modifier {
 public:
  static constexpr u32 kType = 53;
  static constexpr u32 kTypeFlags = 2;
  static constexpr f32 kDefaultTimeThreshold = 0.1f;
  // Volume kinds of the file: any other keeps the default box.
  static constexpr u32 kFileSphere = 0;
  static constexpr u32 kFileOrientedBox = 1;

  GbvModifier();
  ~GbvModifier() override;
  static Modifier* CreatePrototype(u32 index);

  void Destroy(u32 flag) override;
  u32 TypeFlags() override { return kTypeFlags; }
  // RegisterGbvLibrary.
  void RegisterScriptLibrary() override;
  void SyncRender(u32 mask) override;
  // The object's bounding volume.
  void* GetCullingData() override;
  ModifierRenderObject* GetRenderObject() override { return &m_Object; }
  // A new instance (or existing) for the owner, its object given the default box.
  Modifier* Create(void* owner, Modifier* existing) override;
  // Create, the base copied, then the copy's object gets a clone of this volume (the
  // copy's threshold is the default one).
  Modifier* Duplicate(void* newOwner, u32 flags, Modifier* existing) override;
  // The volume's local box; false without a volume.
  bool GetLocalBoundingVolume(mth::Bounds& out) override;
  // False when a matrix is asked for (flag not 0); otherwise the volume's box under the
  // owner's up-to-date world matrix.
  bool GetGlobalBoundingBox(mth::Bounds& out, u32 flag) override;
  // Reads the ".gbv" file of key at once (LoadGbvObject) and writes the modifier to the
  // slot; false, with a null slot, when the file is missing or refused.
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;

  GbvObject& Object() { return m_Object; }
  BoundingVolume* Volume() const;
  // The volume's local axis-aligned box (zero without a volume), and the form that writes
  // a changed box back into the volume.
  mth::Bounds Box() const;
  void SetBox(const mth::Bounds& box);
  // Gives the object the default box from (-1, -1, -1) to (1, 1, 1); false when the pool
  // gives none.
  bool SetDefaultBox();

  f32 m_TimeThreshold = kDefaultTimeThreshold;

 private:
  GbvObject m_Object;
};

// The loader of ".gbv" files (the slot's user value is the owner's 32-bit reference).
void* LoadGbvObject(loa::RequestSlot* slot);
