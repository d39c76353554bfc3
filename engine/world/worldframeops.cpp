// Operations of the world loader and the streaming step as the engine frame calls them.
// Their items give them their bodies; until then no world load runs and nothing streams.
#include "engine/world/worldmanager.h"

u32 WorldManager::GetLoadState() { return loadState; }
void WorldManager::StreamStep() {}
void WorldManager::ForceCancelLoad() {}
void WorldManager::RunStep() {}
