/*
 * Lets the loader decide whether the base release runs.
 */
#include "contrib/rx3/sources/visuals/rx3_shprobe.h"

#include "engine/base/loa/interface.h"

void RX3_SHProbe::Release() {
  if (loa::Interface* loader = loa::GetInterface())
    if (!loader->Release(this)) return;
  // Also reached when no loader exists.
  RX3_Visual::Release();
}
