// The ViD_ library: the world manager's object list, current world, registered variables,
// sector apply counters and view render masks.
#include "engine/base/math/vector.h"
#include "engine/world/world.h"
#include "engine/world/worldmanager.h"
#include "engine/world/scriptlibs/scriptlibio_parts.h"

class GameObject;

namespace iolib {
namespace {

// An object or modifier reference as the script holds it (plain or encoded).
void* ResolveReference(u32 value) {
  ScriptVmContext* context = ScriptVm::Context();
  return ScriptObjectRef::Resolve(value, context ? context->targetObject : nullptr);
}

// Refused (nothing registered) when the table is full or there is no variable.
void ViD_RegisterVariable(u32 owner, u32* variable, s64 event, u32 target) {
  if (!variable) return;
  WorldManager::Get().RegisterVariable(ResolveReference(owner), variable, static_cast<u32>(event),
                                       ResolveReference(target));
}
void ViD_UnregisterVariable(u32 owner, u32* variable, s64 event, u32 target) {
  WorldManager::Get().UnregisterVariable(ResolveReference(owner), variable, static_cast<u32>(event),
                                         ResolveReference(target));
}
s64 ViD_ObjCountGet() { return WorldManager::Get().objects.Count(); }
// Null outside the list.
GameObject* ViD_ObjGetAt(s64 index) {
  PointerArray& objects = WorldManager::Get().objects;
  if (index < 0 || index >= static_cast<s64>(objects.Count())) return nullptr;
  return static_cast<GameObject*>(objects[static_cast<u32>(index)]);
}
u32 ViD_GetCurrentWorldKey() {
  const World* world = WorldManager::Get().currentWorld;
  return world ? world->key : 0;
}
void ViD_EditorViewModeSet(u32) {}
void ViD_CamLock(u32, u32) {}
void ViD_SetViewportVisibility(s64 view, s64 bits, s64 mask) {
  if (view < 0 || view >= WorldManager::kViewCount) return;
  WorldView* record = WorldManager::Get().GetView(static_cast<u32>(view));
  record->renderMaskLow = static_cast<u32>(bits) | (record->renderMaskLow & ~static_cast<u32>(mask));
}
s64 ViD_SectoIsRender(u32) { return 0; }
// 0 outside 1 to 255 and for a sector no world owns.
s64 ViD_SectoIsApply(s64 sector) {
  if (sector < 1 || sector > 255) return 0;
  return WorldManager::Get().GetSectorApplyCounter(static_cast<u32>(sector));
}
// The list holds maximum sectors (at most 256); count of them are the caller's.
s64 ViD_SectoUpdateApply(const mth::Vector3* position, s64 maximum, u32* list, s64 count) {
  const s64 room = maximum < 0 ? 0 : (maximum > WorldManager::kSectorCount ? WorldManager::kSectorCount : maximum);
  SectorApplyList sectors{static_cast<u32>(room), list, static_cast<u32>(count < 0 ? 0 : (count > room ? room : count))};
  return WorldManager::Get().UpdateSectorApply(*position, sectors);
}
s64 ViD_SectoByPosGet(const mth::Vector3* position) { return WorldManager::Get().FindSectorAtPosition(*position); }
const char* ViD_PlatformCurrentGet() { return nullptr; }
void ViD_SectoAddApply(s64 sector, s64 delta) {
  if (sector < 0 || sector > WorldManager::kAllSectors) return;
  WorldManager::Get().AddSectorApply(static_cast<u32>(sector), static_cast<s32>(delta));
}

}  // namespace

void RegisterVid() {
  Add<&ViD_RegisterVariable>(1800, "ViD_RegisterVariable");
  Add<&ViD_UnregisterVariable>(1801, "ViD_UnregisterVariable");
  Add<&ViD_ObjCountGet>(1850, "ViD_ObjCountGet");
  Add<&ViD_ObjGetAt>(1851, "ViD_ObjGetAt");
  Add<&ViD_GetCurrentWorldKey>(1852, "ViD_GetCurrentWorldKey");
  Add<&ViD_EditorViewModeSet>(1860, "ViD_EditorViewModeSet");
  Add<&ViD_CamLock>(1861, "ViD_CamLock");
  Add<&ViD_SetViewportVisibility>(1862, "ViD_SetViewportVisibility");
  Add<&ViD_SectoIsRender>(1900, "ViD_SectoIsRender");
  Add<&ViD_SectoIsApply>(1901, "ViD_SectoIsApply");
  Add<&ViD_SectoUpdateApply>(1902, "ViD_SectoUpdateApply");
  Add<&ViD_SectoByPosGet>(1903, "ViD_SectoByPosGet");
  Add<&ViD_PlatformCurrentGet>(1904, "ViD_PlatformCurrentGet");
  Add<&ViD_SectoAddApply>(1905, "ViD_SectoAddApply");
}

}  // namespace iolib
