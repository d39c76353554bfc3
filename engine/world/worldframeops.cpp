// Operations of the loading thread, the streaming step and the draw stage as the engine
// frame calls them. Their items give them their bodies; until then no world load runs,
// nothing streams and nothing is drawn from the world.
#include "engine/world/worldmanager.h"
#include "keel/core/system.h"

u32 WorldManager::GetLoadState() { return 0; }
void WorldManager::StreamStep() {}
void WorldManager::ForceCancelLoad() {}
void WorldManager::RunStep() {}
void WorldManager::DrawFrame(u32, u32) {}
void WorldManager::UpdatePass() {}
void WorldManager::LockEngine() {}
bool WorldManager::TryLockEngine() { return true; }
void WorldManager::UnlockEngine() { Keel::Sleep(0); }
