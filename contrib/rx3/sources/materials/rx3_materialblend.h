// Blend presets named by material files and parameters. The renderer's state-preset table
// holds the 43 blend presets first and the depth-stencil presets after them, so an index
// taken from outside is checked before it reaches a packet: 0 to 42 name that blend
// preset; any other index would hand a depth-stencil state, or memory past the table, to
// the packet, and draws with the kind's default preset instead. The first such index of a
// material is reported.
#pragma once

#include "keel/core/types.h"

class GRD_BlendState;
class RX3_Material;

// The preset index to draw with; reported (once per material, through *reported) when
// the index is out of range.
u32 RX3_CheckBlendPreset(u32 index, u32 kindDefault, const RX3_Material* material, bool* reported);
// The renderer's blend state of the checked index; null without a renderer or while its
// device states are released.
GRD_BlendState* RX3_LookupBlendPreset(u32 index, u32 kindDefault, const RX3_Material* material, bool* reported);
