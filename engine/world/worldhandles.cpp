// The world manager's handles for game objects and modifiers: the object keeps its
// handle in its handle word; lookups answer null for anything but a live entry of the
// wanted kind.
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/worldmanager.h"

u32 WorldManager::RegisterFixedModifier(Modifier* modifier, u32 index) {
  if (!modifier) return HandleTable::kRefused;
  u32 handle = 0;
  const u32 taken = handles.RegisterFixed(modifier, HandleTable::kKindModifier, index, &handle);
  if (taken == 0) modifier->worldHandle = handle;
  return taken;
}

u32 WorldManager::RegisterFixedObject(GameObject* object, u32 index) {
  if (!object) return HandleTable::kRefused;
  u32 handle = 0;
  const u32 taken = handles.RegisterFixed(object, HandleTable::kKindObject, index, &handle);
  if (taken == 0) object->worldHandle = handle;
  return taken;
}

u32 WorldManager::AllocModifierHandle(Modifier* modifier) {
  if (!modifier) return 0;
  modifier->worldHandle = handles.Allocate(modifier, HandleTable::kKindModifier);
  return modifier->worldHandle;
}

u32 WorldManager::AllocObjectHandle(GameObject* object) {
  if (!object) return 0;
  object->worldHandle = handles.Allocate(object, HandleTable::kKindObject);
  return object->worldHandle;
}

void WorldManager::FreeModifierHandle(Modifier* modifier) {
  if (modifier) handles.Free(modifier->worldHandle, HandleTable::kKindModifier);
}

void WorldManager::FreeObjectHandle(GameObject* object) {
  if (object) handles.Free(object->worldHandle, HandleTable::kKindObject);
}

Modifier* WorldManager::ModifierFromHandle(u32 handle) const {
  return static_cast<Modifier*>(handles.Find(handle, HandleTable::kKindModifier));
}

GameObject* WorldManager::ObjectFromHandle(u32 handle) const {
  return static_cast<GameObject*>(handles.Find(handle, HandleTable::kKindObject));
}
