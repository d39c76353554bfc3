#include "engine/script/scriptruntime.h"

#include "contrib/rx3/sources/materials/rx3_stringdisplay.h"
#include "engine/script/datamanager.h"
#include "engine/script/album/photo.h"
#include "engine/script/scriptuniverse.h"
#include "engine/script/scriptstack.h"

namespace {
u32 s_WorldResets = 0;
bool s_ListsBuilt = false;
}  // namespace

void ScriptRuntime::ResetWorldState() {
  ++s_WorldResets;
  ScriptStack::Reset();
  ScriptUniverse::ResetWorld();
  PhotoScript::ResetWorld();  // an empty album with the same limit
  StringDisplay::Reset();     // no strings, segments or font material
}
u32 ScriptRuntime::WorldResets() { return s_WorldResets; }

bool ScriptModels::BuildDataLists() {
  auto* manager = static_cast<expo::DataManager*>(expo::DataManager::s_ClassRecord.singleton);
  s_ListsBuilt = manager != nullptr;
  if (manager) manager->LoadList();  // the models data list of "EXPO_ModelsDataList"
  return s_ListsBuilt;
}

void ScriptModels::ReleaseAndSetUp() { s_ListsBuilt = false; }
bool ScriptModels::ListsBuilt() { return s_ListsBuilt; }
