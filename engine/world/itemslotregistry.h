// The item-slot registry: one global record {items, first free slot, a float, a word},
// made at engine creation and freed at shutdown. Objects that wait for something
// (pending resource requests) register here and take a numbered slot; slots freed by
// departing items are reused, lowest first. Main thread only.
#pragma once

#include "engine/base/containers/array.h"

// An item the registry holds: the registry resets it and then forgets its slot. Its
// destructor leaves the registry (nothing when not registered).
class RegistryItem {
 public:
  RegistryItem() = default;
  RegistryItem(const RegistryItem&) = delete;
  RegistryItem& operator=(const RegistryItem&) = delete;
  virtual ~RegistryItem();
  // Called by ItemSlotRegistry::ResetAll.
  virtual void Reset() = 0;
  s32 slot = -1;  // the registry slot, -1 when not registered
};

struct ItemSlotRegistry {
  Array<RegistryItem*> items;  // null: a free slot
  s32 current = -1;            // the lowest known free slot below the end, -1 for none
  f32 fraction = 0.33333334f;
  u32 word = 0;

  // Makes the registry; does nothing when it exists. False when memory ran out.
  static bool Create();
  // World loading: resets every listed item and marks it unregistered, then empties the
  // item list and clears the current index.
  static void ResetAll();
  // Frees the item array and the record; items still registered are marked unregistered
  // first, so that destroying them later leaves the freed slots alone.
  static void Destroy();
  // Gives the item a slot: the first free one (the next free slot is then searched upward
  // from there), else a new one at the end. The index; -1 without a registry, for a null
  // or already registered item, or when memory ran out.
  static s32 Register(RegistryItem* item);
  // Clears the item's slot: the last slot shrinks the count by one, a lower slot than the
  // first free one becomes it. Nothing for an unregistered item.
  static void Unregister(RegistryItem* item);
  // The registry, or null before Create and after Destroy.
  static ItemSlotRegistry* Get();
};
