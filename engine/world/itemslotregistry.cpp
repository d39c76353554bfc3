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
  g_Registry->items.Clear();
  g_Registry->current = -1;
}

void ItemSlotRegistry::Destroy() {
  delete g_Registry;
  g_Registry = nullptr;
}

ItemSlotRegistry* ItemSlotRegistry::Get() { return g_Registry; }
