// World load requests and the load list (bodies follow).
#include "engine/world/worldfiles.h"
#include "engine/world/worldmanager.h"

bool WorldManager::RequestWorldLoad(const u32*, u32, u32, u32, u32) { return false; }
bool WorldManager::RequestWorldLoadOne(u32, u32, u32, u32) { return false; }
bool WorldManager::IsLoadStepRunning() { return false; }
u32 WorldManager::CancelLoad() { return GetLoadState(); }
bool WorldManager::AddCacheKeys(const u32*, u32) { return false; }
bool WorldManager::RemoveCacheKeys(const u32*, u32) { return true; }
void WorldManager::AddToLoadList(u32, u32) {}
bool WorldManager::RemoveFromKeepList(u32) { return false; }
u32 WorldManager::GetRequestKey(u32 index) const { return index < requestKeys.Count() ? requestKeys[index] : 0; }
void WorldManager::LoadStep() {}
void WorldManager::ReloadStep() {}
void WorldManager::InstallLoadSteps() {}
bool WorldManager::SelectWorlds(bool) { return false; }
bool WorldManager::UnloadUnwantedWorlds(bool, LoadSet*, LoadSet*) { return false; }
bool WorldManager::PrepareWorldLoad(LoadSet*) { return false; }
void WorldManager::ResetStreaming() {}
void WorldManager::SetNextStep(LoadChainStep step) { currentStep = step; }
bool WorldManager::IsCurrentStep(LoadChainStep step) { return currentStep == step; }
void WorldManager::RequestWorldFiles() {}
void WorldManager::RegisterNewWorlds() {}
void WorldManager::AdoptLoadedWorlds() {}
void WorldManager::SweepObjects(bool) {}
void WorldManager::RemoveDeferred() {}
void WorldManager::ReleaseReleased() {}
void WorldManager::DeleteOwnedObjects() {}
void WorldManager::FreeLists() {}
void WorldManager::UnloadAll() {}
void WorldManager::FinishLoadSynchronously(bool) {}
void WorldManager::StepUnloadRenderer() {}
void WorldManager::StepRemoveObjects() {}
void WorldManager::StepUnload() {}
void WorldManager::StepMergeNewWorlds() {}
void WorldManager::StepActivateWorldObjects() {}
void WorldManager::StepActivatePending() {}
void WorldManager::StepSettle() {}
void WorldManager::StepPostLoadObjects() {}
void WorldManager::StepFinish() {}
u32 WorldManager::ActivateWorldObjects(f64) { return 0; }
u32 WorldManager::ActivatePending(f64) { return 0; }
