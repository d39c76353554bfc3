// The look-at type (engine type 16, "LOO"): turns its owner every frame so that one of its
// axes points at a target object. Method 0 keeps one axis and turns the object about it;
// method 1 rebuilds the whole orientation with the engine's basis helpers. The object itself
// turns (its local rotation when it has a father, else its world rotation); bones do not.
// Main thread; the loader runs on the world-loading side.
#pragma once

#include "engine/world/modifier.h"

namespace loa {
struct RequestSlot;
}

class LookAtModifier : public Modifier {
 public:
  static constexpr u32 kType = 16;
  static constexpr u32 kTypeFlags = 0x400000;  // active instances receive Update

  LookAtModifier() { typeIndex = kType; }

  // The engine-type table's factory for type 16.
  static Modifier* CreatePrototype(u32 index);

  void Destroy(u32 flag) override;
  u32 TypeFlags() override { return kTypeFlags; }
  void Update() override;
  Modifier* Create(void* newOwner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, u32 mode, Modifier* existing) override;
  // A target equal to object becomes replacement.
  void OnHierarchyChanged(GameObject* object, GameObject* replacement) override;
  bool RequestLoad(void* newOwner, u32 key, void** slot, void* context) override;
  // The target key becomes the target object.
  void PostLoadResolve() override;

  // The state byte: the look-at runs while it is 0 or 1.
  u8 GetState() const { return m_State; }
  // 0: cross products about the kept axis; 1: the basis helpers; others turn nothing.
  u8 GetMethod() const { return m_Method; }
  // 0 to 5: +X, +Y, +Z, -X, -Y, -Z aim at the target (Z kept for X and Y, Y kept for Z).
  u8 GetAxis() const { return m_Axis; }
  u8 GetSpare() const { return m_Spare; }
  void SetAim(u8 state, u8 method, u8 axis) {
    m_State = state;
    m_Method = method;
    m_Axis = axis;
  }
  // The target object (null before the post-load phase resolved the key, or none).
  GameObject* GetTarget() const;
  void SetTarget(GameObject* target);
  // The stored word: the target key after loading, the object's reference once resolved.
  u32 GetTargetWord() const { return m_Target; }

 private:
  friend void* LoadLookAtData(loa::RequestSlot* slot);

  u8 m_State = 1;
  u8 m_Method = 0;
  u8 m_Axis = 0;
  u8 m_Spare = 0;
  u32 m_Target = 0;
};

// The type's data loader: the "LOO" file of the slot's key for the owner in the slot's user
// value; null when the file cannot be opened, its headers are refused or it ends inside the
// look-at fields.
void* LoadLookAtData(loa::RequestSlot* slot);
