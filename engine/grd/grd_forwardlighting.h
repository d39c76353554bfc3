// A forward-lighting record: the lights a packet is shaded with in forward rendering. The
// renderer keeps the records (by index) and the lighting code fills them for each view; a
// draw packet only names the one it was attached to when it was built.
#pragma once

#include "keel/core/types.h"

struct GRD_ForwardLighting {
  u32 index = 0;
  u32 lightCount = 0;
};
