#include "contrib/rx3/sources/rx3_visual.h"

u8 RX3_VisualLodOffset = 0;

u32 RX3_ApplyVisualLodOffset(u32 distanceLevel, u32 levelCount) {
  if (levelCount == 0) return 0;
  const u64 level = u64(distanceLevel) + RX3_VisualLodOffset;
  return level >= levelCount ? levelCount - 1 : static_cast<u32>(level);
}
