/*
 * Keeps one global array of item pointers in which an item's slot is its index. Create must come
 * before Register, which otherwise returns -1. Register fills the slot held in current or appends,
 * Unregister empties a slot and lowers current when needed, and an item's destructor unregisters
 * it.
 */
#include "engine/world/itemslotregistry.h"

#include <new>

namespace {
ItemSlotRegistry* g_Registry = nullptr;
}

bool ItemSlotRegistry::Create() {
  if (!g_Registry) g_Registry = new ItemSlotRegistry;
  return g_Registry != nullptr;
}

void ItemSlotRegistry::ResetAll() {
  if (!g_Registry) return;
  Array<RegistryItem*>& items = g_Registry->items;
  for (u32 i = 0; i < items.Count(); ++i) {
    if (!items[i]) continue;
    // The array entry is read again after this call, so an implementation of Reset must not
    // unregister or delete its item.
    items[i]->Reset();
    items[i]->slot = -1;
  }
  items.Clear();
  g_Registry->current = -1;
}

void ItemSlotRegistry::Destroy() {
  if (!g_Registry) return;
  Array<RegistryItem*>& items = g_Registry->items;
  for (u32 i = 0; i < items.Count(); ++i)
    if (items[i]) items[i]->slot = -1;
  delete g_Registry;
  g_Registry = nullptr;
}

ItemSlotRegistry* ItemSlotRegistry::Get() { return g_Registry; }

s32 ItemSlotRegistry::Register(RegistryItem* item) {
  if (!g_Registry || !item || item->slot != -1) return -1;
  Array<RegistryItem*>& items = g_Registry->items;
  const s32 free = g_Registry->current;
  if (free < 0 || static_cast<u32>(free) >= items.Count()) {
    if (!items.Append(item)) return -1;
    item->slot = static_cast<s32>(items.Count() - 1);
    g_Registry->current = -1;
    return item->slot;
  }
  items[static_cast<u32>(free)] = item;
  item->slot = free;
  g_Registry->current = -1;
  // With slots 2 and 5 empty, the item takes 2 and this search sets current to 5.
  for (u32 i = static_cast<u32>(free) + 1; i < items.Count(); ++i) {
    if (!items[i]) {
      g_Registry->current = static_cast<s32>(i);
      break;
    }
  }
  return free;
}

void ItemSlotRegistry::Unregister(RegistryItem* item) {
  if (!item || item->slot == -1) return;
  const u32 index = static_cast<u32>(item->slot);
  item->slot = -1;
  if (!g_Registry) return;
  Array<RegistryItem*>& items = g_Registry->items;
  // A slot that is not this item's (a stale index) is left as it is.
  if (index >= items.Count() || items[index] != item) return;
  items[index] = nullptr;
  if (index == items.Count() - 1) {
    items.RemoveN(index, 1);
  } else if (index < static_cast<u32>(g_Registry->current)) {
    // A current of -1 casts to 0xFFFFFFFF, so when no free slot is known, any index passes the
    // test and is recorded.
    g_Registry->current = static_cast<s32>(index);
  }
}

RegistryItem::~RegistryItem() { ItemSlotRegistry::Unregister(this); }
