// The base of the graphic types whose embedded renderer visual is advanced every frame
// through the renderer's visual-update list (trail generators, effects): the one rule by
// which their scene object joins and leaves that list, the multi-material request of
// their loaders and the material-set choice by index. Main thread; the list itself is
// changed under the renderer lock.
#pragma once

#include "engine/base/loa/interface.h"
#include "engine/world/modifier.h"

class RX3_MaterialSet;
class RX3_MultiMaterial;
class RX3_SceneObject;

class GfxListedModifier : public Modifier {
 public:
  // The apply-state rule of both types: with check set nothing happens while the owner is
  // out of the world (control flag 0x400 clear); with check clear nothing happens while
  // the owner is suspended (status flag 0x10000); otherwise the scene object joins the
  // visual-update list for a non-zero state and leaves it for 0.
  void OnApplyStateChanged(bool state, bool check) override;

  // The scene object the list holds for this modifier.
  virtual RX3_SceneObject* ListedObject() = 0;
  // Joins the list while the owner is in the world and the modifier's apply is active,
  // leaves it otherwise (the last step of both types' Reinit).
  void UpdateListMembership();
  // Leaves every visibility volume and the list (both types' Destroy at the last use).
  void LeaveRenderer();

  static void SetListed(RX3_SceneObject* object, bool listed);
  static bool IsListed(const RX3_SceneObject* object);
  // Requests a multi-material key into a 32-bit slot (at once without a loading service);
  // nothing for the null key.
  static void RequestMultiMaterial(u32 key, u32* slot);
  // The set for a material index: the last set past the end, none for 0xFFFF or without
  // a multi-material.
  static RX3_MaterialSet* SetForIndex(RX3_MultiMaterial* multiMaterial, u16 index);
  // The scene object draws in the passes of the set (its batch word); nothing without one.
  static void TakeSetPasses(RX3_SceneObject& object, const RX3_MaterialSet* set);

  // Where the loader's request delivers the multi-material (a 32-bit reference);
  // ResolvePendingMaterial gives it to the scene object.
  u32* PendingMaterialSlot() { return &m_PendingMaterial; }

 protected:
  // The start of both types' Destroy: releases the loading service's use; false while the
  // modifier is still used elsewhere (nothing more to do), else leaves the renderer and
  // runs the base Destroy.
  bool DestroyLastUse(u32 flag);
  // Releases a multi-material delivered but never resolved.
  void ReleasePendingMaterial();
  // The delivered multi-material replaces the scene object's override (released), then
  // the override is prepared.
  void ResolvePendingMaterial(RX3_SceneObject& object);
  // Both types' RequestLoad: runs the loader for the key at once (nothing for key 0) and
  // writes its object to the slot; true.
  bool LoadAtOnce(void* owner, u32 key, void** slot, loa::Loader loader);

  u32 m_PendingMaterial = 0;
};
