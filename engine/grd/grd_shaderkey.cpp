#include "engine/grd/grd_shaderkey.h"

void GRD_ShaderKey::Set(u32 effect, u32 technique, u32 maskLow, u32 maskHigh, u32 extra, u32 valueA, u32 valueB) {
  words[0] = ((effect & 0x7F) | ((technique & 0xF) << 7) | (maskLow << 12)) & ~kStageBit;
  words[1] = (maskHigh << 12) | (maskLow >> 20);
  words[2] = extra;
  words[3] = (valueB << 20) | (valueA & 0xFFFFF);
}
