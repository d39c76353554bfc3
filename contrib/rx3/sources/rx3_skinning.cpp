/*
 * Builds a palette of bone matrices in one pass over the index list, two entries at a time.
 */
#include "contrib/rx3/sources/rx3_skinning.h"

#include "engine/base/math/matrix.h"

u32 RX3_BuildSkinningPalette(u32 count, f32* palette, const mth::Matrix44* a, const u8* boneIndices,
                             const mth::Matrix44* b) {
  if (!palette || !a || !b || !boneIndices) return 0;
  auto* rows = reinterpret_cast<f32(*)[4]>(palette);
  // Two entries a step, then the odd one.
  u32 i = 0;
  // With count 5 this handles entries 0 to 3, leaving entry 4 to the line after the loop, so no
  // index past the list is read.
  for (; i + 1 < count; i += 2) {
    const u8 first = boneIndices[i], second = boneIndices[i + 1];
    mth::Matrix44::MulAffineTransposed3x4(rows + 3 * i, a[first], b[first]);
    mth::Matrix44::MulAffineTransposed3x4(rows + 3 * (i + 1), a[second], b[second]);
  }
  if (i < count) mth::Matrix44::MulAffineTransposed3x4(rows + 3 * i, a[boneIndices[i]], b[boneIndices[i]]);
  return count;
}
