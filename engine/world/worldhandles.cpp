// The world manager's handles for game objects and modifiers: the object keeps its
// handle in its handle word; lookups answer null for anything but a live entry of the
// wanted kind.
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/worldmanager.h"

namespace {

// Game objects and modifiers both keep their handle in worldHandle.
template <class T>
u32 RegisterFixed(HandleTable& handles, T* item, u16 kind, u32 index) {
  if (!item) return HandleTable::kRefused;
  u32 handle = 0;
  const u32 taken = handles.RegisterFixed(item, kind, index, &handle);
  if (taken == 0) item->worldHandle = handle;
  return taken;
}

template <class T>
u32 Allocate(HandleTable& handles, T* item, u16 kind) {
  if (!item) return 0;
  item->worldHandle = handles.Allocate(item, kind);
  return item->worldHandle;
}

}  // namespace

u32 WorldManager::RegisterFixedModifier(Modifier* modifier, u32 index) {
  return RegisterFixed(handles, modifier, HandleTable::kKindModifier, index);
}

u32 WorldManager::RegisterFixedObject(GameObject* object, u32 index) {
  return RegisterFixed(handles, object, HandleTable::kKindObject, index);
}

u32 WorldManager::AllocModifierHandle(Modifier* modifier) {
  return Allocate(handles, modifier, HandleTable::kKindModifier);
}

u32 WorldManager::AllocObjectHandle(GameObject* object) { return Allocate(handles, object, HandleTable::kKindObject); }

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
