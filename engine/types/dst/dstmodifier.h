// Engine type 1 ("DST"): the design stock, five integers, five floats, five object
// references, five modifier references and five vectors that designers set in the data file
// (".dst") and scripts read and change through the DST_ library. The stock is the script
// stock value itself: words 0-4 the integers, 5-9 the floats, 10-14 the objects (a key in
// the file, the object's reference after post-load resolve), 15-19 the modifiers (set only
// by scripts, never read from a file), 20-34 the vectors. No per-frame behaviour.
#pragma once

#include "engine/base/loa/interface.h"
#include "engine/base/math/vector.h"
#include "engine/script/scriptmodel.h"
#include "engine/world/modifier.h"

class alignas(16) DstModifier : public Modifier {
 public:
  static constexpr u32 kType = 1;
  static constexpr u32 kFields = 5;
  static constexpr u32 kIntWord = 0;
  static constexpr u32 kFloatWord = 5;
  static constexpr u32 kObjectWord = 10;
  static constexpr u32 kModifierWord = 15;
  static constexpr u32 kVectorWord = 20;

  DstModifier();
  ~DstModifier() override;
  static Modifier* CreatePrototype(u32 index);

  // Nothing while the loading service still counts other users; otherwise the base destroy,
  // and the deletion when flag asks.
  void Destroy(u32 flag) override;
  void RegisterScriptLibrary() override;
  // A new zeroed modifier (or existing) for the owner.
  Modifier* Create(void* owner, Modifier* existing) override;
  // Create, the whole stock copied (modifier references as they are), the base copied.
  Modifier* Duplicate(void* newOwner, u32 flags, Modifier* existing) override;
  // Each object reference equal to from becomes to.
  void OnHierarchyChanged(GameObject* from, GameObject* to) override;
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;
  // The object keys read from the file become object references.
  void PostLoadResolve() override;

  s32 Int(u32 i) const;
  void SetInt(u32 i, s32 value);
  f32 Float(u32 i) const;
  void SetFloat(u32 i, f32 value);
  GameObject* Object(u32 i) const;
  void SetObject(u32 i, GameObject* object);
  Modifier* ModifierAt(u32 i) const;
  void SetModifier(u32 i, Modifier* modifier);
  mth::Vector3 Vector(u32 i) const;
  void SetVector(u32 i, const mth::Vector3& value);

  ScriptStock stock = {};
};

// The loader of ".dst" files (the slot's user value is the owner's 32-bit reference): the
// modifier with its stock read, or null when the file does not open or ends inside its
// fields.
void* LoadDstObject(loa::RequestSlot* slot);
