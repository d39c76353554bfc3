/*
 * Ends an ocean visual, targets and buffers before simulation and surface, and passes its frame
 * call on; Release goes ahead only without a loader or at the loader's last use.
 */
#include "contrib/rx3/sources/visuals/rx3_ocean.h"

#include "contrib/rx3/sources/water/rx3_water.h"
#include "engine/base/loa/interface.h"

RX3_Ocean::~RX3_Ocean() {
  RX3_OceanReleaseTargets(this);
  RX3_OceanReleaseBuffers(this);
  delete m_Water.simulation;
  delete m_Water.surface;
  m_Water.simulation = nullptr;
  m_Water.surface = nullptr;
  m_Water.stateWord = 0;
}

void RX3_Ocean::Release() {
  if (loa::Interface* loader = loa::GetInterface())
    if (!loader->Release(this)) return;
  RX3_Visual::Release();
}

void RX3_Ocean::FrameUpdate(u32) { RX3_OceanRenderFrame(this); }
