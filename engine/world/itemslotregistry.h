// The item-slot registry: one global record {items, current index, a float, a word},
// made at engine creation and freed at shutdown. Its items belong to the logic types,
// which add and use them; main thread only.
#pragma once

#include "engine/base/containers/array.h"

// An item the registry holds: the registry resets it and then forgets its slot.
class RegistryItem {
 public:
  virtual ~RegistryItem() = default;
  // Called by ItemSlotRegistry::ResetAll.
  virtual void Reset() = 0;
  s32 slot = -1;  // the registry slot, -1 when not registered
};

struct ItemSlotRegistry {
  Array<RegistryItem*> items;  // null: a free slot
  s32 current = -1;
  f32 fraction = 0.33333334f;
  u32 word = 0;

  // Makes the registry; does nothing when it exists. False when memory ran out.
  static bool Create();
  // World loading: resets every listed item and marks it unregistered, then empties the
  // item list and clears the current index.
  static void ResetAll();
  // Frees the item array and the record.
  static void Destroy();
  // The registry, or null before Create and after Destroy.
  static ItemSlotRegistry* Get();
};
