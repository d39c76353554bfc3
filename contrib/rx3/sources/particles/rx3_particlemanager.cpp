#include "contrib/rx3/sources/particles/rx3_particlemanager.h"

namespace {

std::vector<void*>& ParticleFrameList() {
  static std::vector<void*> list;
  return list;
}

}  // namespace

void RX3_RegisterParticleFrameSystem(void* system) {
  if (system) ParticleFrameList().push_back(system);
}

u32 RX3_GetParticleFrameListCount() { return static_cast<u32>(ParticleFrameList().size()); }

void RX3_ClearParticleFrameList() { ParticleFrameList().clear(); }
