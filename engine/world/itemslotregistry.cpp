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
    items[i]->Reset();
    items[i]->slot = -1;
  }
  items.Clear();
  g_Registry->current = -1;
}

void ItemSlotRegistry::Destroy() {
  delete g_Registry;
  g_Registry = nullptr;
}

ItemSlotRegistry* ItemSlotRegistry::Get() { return g_Registry; }
