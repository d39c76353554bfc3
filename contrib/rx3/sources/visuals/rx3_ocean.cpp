/*
 * Forwards the ocean's frame update and resource release to a replaceable table of water routines,
 * skipping entries that are not set.
 */
#include "contrib/rx3/sources/visuals/rx3_ocean.h"

#include "engine/base/loa/interface.h"

namespace {

RX3_WaterRoutines g_WaterRoutines = {};

}  // namespace

// Copies the table, so the caller's struct need not outlive the call; null clears every entry.
void RX3_SetWaterRoutines(const RX3_WaterRoutines* routines) {
  g_WaterRoutines = routines ? *routines : RX3_WaterRoutines{};
}

RX3_Ocean::~RX3_Ocean() {
  if (g_WaterRoutines.releaseTargets) g_WaterRoutines.releaseTargets(this);
  if (g_WaterRoutines.releaseBuffers) g_WaterRoutines.releaseBuffers(this);
  for (RX3_WaterHelper*& helper : m_Water.helpers) {
    delete helper;
    helper = nullptr;
  }
  m_Water.stateWord = 0;
}

void RX3_Ocean::Release() {
  if (loa::Interface* loader = loa::GetInterface())
    if (!loader->Release(this)) return;
  RX3_Visual::Release();
}

void RX3_Ocean::FrameUpdate(u32 argument) {
  if (g_WaterRoutines.frameUpdate) g_WaterRoutines.frameUpdate(this, argument);
}
