/*
 * Registers the visual manager's class record during static initialisation and shifts visual
 * detail levels by a global offset.
 */
#include "contrib/rx3/sources/rx3_visual.h"

#include <new>

com::ClassRecord RX3_VisualManager::s_ClassRecord = {
    "RX3_VisualManager", &RX3_VisualManager::Create, sizeof(RX3_VisualManager), nullptr, nullptr, nullptr};
namespace {
com::ClassRecordLink s_VisualManagerLink(RX3_VisualManager::s_ClassRecord);
}  // namespace

com::Interface* RX3_VisualManager::Create(void* memory) {
  return memory ? new (memory) RX3_VisualManager() : new RX3_VisualManager();
}

u8 RX3_VisualLodOffset = 0;

u32 RX3_ApplyVisualLodOffset(u32 distanceLevel, u32 levelCount) {
  if (levelCount == 0) return 0;
  // Summed in 64 bits so a large level cannot wrap. With 4 levels, level 2 and offset 3 give 5,
  // cut to 3.
  const u64 level = u64(distanceLevel) + RX3_VisualLodOffset;
  return level >= levelCount ? levelCount - 1 : static_cast<u32>(level);
}
