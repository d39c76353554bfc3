#include "engine/script/scriptruntime.h"

#include "engine/script/datamanager.h"
#include "engine/script/scriptregistry.h"
#include "engine/script/scriptstack.h"

namespace {
u32 s_ChannelRuns = 0;
u32 s_WorldResets = 0;
bool s_ListsBuilt = false;
}  // namespace

void ScriptChannels::Run() { ++s_ChannelRuns; }
void ScriptChannels::Reset() { s_ChannelRuns = 0; }
u32 ScriptChannels::RunCount() { return s_ChannelRuns; }

void ScriptRuntime::ResetWorldState() {
  ++s_WorldResets;
  ScriptInterpreter::Get().Stack().Reset();
}
u32 ScriptRuntime::WorldResets() { return s_WorldResets; }

bool ScriptModels::BuildDataLists() {
  s_ListsBuilt = expo::DataManager::s_ClassRecord.singleton != nullptr;
  return s_ListsBuilt;
}

void ScriptModels::ReleaseAndSetUp() { s_ListsBuilt = false; }
bool ScriptModels::ListsBuilt() { return s_ListsBuilt; }

// The global library keeps no data until the script items bring it.
void ScriptLibrary::Release() {}

void ScriptVm::Release() {
  ScriptInterpreter::Get().Stack().Reset();
  ScriptRegistry::Get().Release();
}
