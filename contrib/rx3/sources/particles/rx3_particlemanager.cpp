/*
 * Keeps one particle manager pointer and a list of opaque system pointers behind free functions. A
 * repeated create keeps the existing manager, and destroy nulls the pointer so that a later create
 * starts afresh. Neither touches the list, which grows until it is cleared.
 */
#include "contrib/rx3/sources/particles/rx3_particlemanager.h"

namespace {

std::vector<void*>& ParticleFrameList() {
  static std::vector<void*> list;
  return list;
}

RX3_ParticleManager* g_ParticleManager = nullptr;

}  // namespace

RX3_ParticleManager* RX3_GetParticleManager() { return g_ParticleManager; }

void RX3_CreateParticleManager() {
  if (!g_ParticleManager) g_ParticleManager = new RX3_ParticleManager(RX3_ParticleManager::kDefaultBudget);
}

void RX3_DestroyParticleManager() {
  delete g_ParticleManager;
  g_ParticleManager = nullptr;
}

void RX3_RegisterParticleFrameSystem(void* system) {
  if (system) ParticleFrameList().push_back(system);
}

u32 RX3_GetParticleFrameListCount() { return static_cast<u32>(ParticleFrameList().size()); }

void RX3_ClearParticleFrameList() { ParticleFrameList().clear(); }
