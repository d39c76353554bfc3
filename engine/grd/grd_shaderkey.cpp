/*
 * Packs effect, technique and shader masks into a four-word key.
 */
#include "engine/grd/grd_shaderkey.h"

void GRD_ShaderKey::Set(u32 effect, u32 technique, u32 vertexMaskLow, u32 vertexMaskHigh, u32 pixelMaskLow,
                        u32 pixelMaskHigh, u32 extra) {
  if (technique > kNoTechnique) technique = kNoTechnique;
  // The low vertex mask straddles words: bits 20 to 31 go into words[1].
  words[0] = ((effect & 0x7F) | (technique << 7) | (vertexMaskLow << 12)) & ~kStageBit;
  words[1] = (vertexMaskHigh << 12) | (vertexMaskLow >> 20);
  words[2] = pixelMaskLow;
  words[3] = (extra << 20) | (pixelMaskHigh & 0xFFFFF);
}
