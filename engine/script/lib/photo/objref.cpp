/*
 * Gives scripts a number for a game object, kept in its worldHandle. Both natives write only while
 * that field is 0, so a number once given stays.
 */
#include "engine/script/lib/photo/objref.h"

#include "engine/script/scriptadapter.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"

s64 OBJ_ObjRefGet(GameObject* object) {
  if (!object) return 0;
  // The allocation stores the handle in the object, so the field is read again below.
  if (object->worldHandle == 0) WorldManager::Get().AllocObjectHandle(object);
  return object->worldHandle;
}

s64 OBJ_ObjRefSet(GameObject* object, s64 n) {
  if (!object) return 0;
  // A number outside 32 bits names no entry; the table refuses it like any index past it.
  if (object->worldHandle == 0 && n >= 0 && n <= 0xFFFFFFFFll)
    WorldManager::Get().RegisterFixedObject(object, static_cast<u32>(n));
  // This is the whole handle, not n: entry 901 gives one whose low 16 bits are 901.
  return object->worldHandle;
}

const ScriptFunctionRecord* ObjPairs(u32* count) {
  static const ScriptFunctionRecord kPairs[] = {
      ScriptFunctionPair<&OBJ_ObjRefGet, kScriptAdapterTargetObject>(8752, ScriptRegistry::kOwnerScript, "OBJ_ObjRefGet"),
      ScriptFunctionPair<&OBJ_ObjRefSet, kScriptAdapterTargetObject>(8754, ScriptRegistry::kOwnerScript, "OBJ_ObjRefSet"),
  };
  return ScriptPairTable(kPairs, count);
}
