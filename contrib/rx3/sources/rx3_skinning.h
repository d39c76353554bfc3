// Skinning matrix palettes: each bone's two matrices multiplied into the three float4 rows
// the skinning shaders read.
#pragma once

#include "keel/core/types.h"

namespace mth {
struct Matrix44;
}

// For each palette entry i below count, with b = boneIndices[i]: writes the first three
// columns of the affine product a[b] x b[b] (row-vector matrices) as three float4 rows at
// palette + 12 i. Answers the number of entries written.
u32 RX3_BuildSkinningPalette(u32 count, f32* palette, const mth::Matrix44* a, const u8* boneIndices,
                             const mth::Matrix44* b);
