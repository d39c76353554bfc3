// The least sector shapes: one optional axis-aligned box per sector number, enough for the
// sphere query that decides which sectors a position lies in. The renderer's own sector
// data (three shape kinds, neighbours, occluders) replaces it.
#include "contrib/rx3/sources/rx3_visibility.h"

namespace {

struct SectorBox {
  mth::Vector3 minimum;
  mth::Vector3 maximum;
  bool set;
};

SectorBox g_Boxes[RX3_SectorSystem::kSectorCount];

// Squared distance from a point to a box along one axis.
f32 AxisGap(f32 value, f32 low, f32 high) {
  if (value < low) return (low - value) * (low - value);
  if (value > high) return (value - high) * (value - high);
  return 0.0f;
}

}  // namespace

void RX3_SectorSystem::SetSectorBox(u32 sector, const mth::Vector3& minimum, const mth::Vector3& maximum) {
  if (sector >= kSectorCount) return;
  g_Boxes[sector] = {minimum, maximum, true};
}

void RX3_SectorSystem::ClearSectorBox(u32 sector) {
  if (sector < kSectorCount) g_Boxes[sector].set = false;
}

u32 RX3_SectorSystem::QuerySphere(const mth::Vector3& centre, f32 radius, u16* sectors, u32 max, u32* count) {
  u32 found = 0;
  for (u32 s = 0; s < kSectorCount && found < max && sectors; ++s) {
    const SectorBox& box = g_Boxes[s];
    if (!box.set) continue;
    const f32 gap = AxisGap(centre.x, box.minimum.x, box.maximum.x) + AxisGap(centre.y, box.minimum.y, box.maximum.y) +
                    AxisGap(centre.z, box.minimum.z, box.maximum.z);
    if (gap <= radius * radius) sectors[found++] = static_cast<u16>(s);
  }
  if (count) *count = found;
  return found;
}
