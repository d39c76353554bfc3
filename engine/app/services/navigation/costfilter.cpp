/*
 * Prices path steps and links for the navigation library. Create sorts a query's entries into
 * three arrays by kind; GetCost then scales the straight distance by the area and modifier arrays,
 * and GetLinkCost scales the base class's link cost by the link array. Matching factors multiply
 * together, so two factors of 2 make a cost of 10 into 40.
 */
#include "engine/app/services/navigation/costfilter.h"

#include <cmath>
#include <new>

#include "tovar/navmeshmanager.h"
#include "tovar/tovar.h"

namespace navigation {

CostFilter* CostFilter::Create(const FilterList& list) {
  if (!list.entries || list.count == 0) return nullptr;
  auto* filter = new (std::nothrow) CostFilter();
  if (!filter) return nullptr;
  // An entry that Add refuses is left out and the others still apply.
  for (u32 i = 0; i < list.count; ++i) filter->Add(list.entries[i]);
  return filter;
}

bool CostFilter::Add(const FilterEntry& entry) {
  switch (entry.kind) {
    case kFilterLinkMultiplier: {
      const u32 value = static_cast<u32>(entry.value);
      // Keeps a negative value's upper bits: -2 gives the words 0xFFFFFFFE and 0xFFFFFFFF, which
      // GetLinkCost joins into a 64-bit mask.
      const u32 sign = entry.value < 0 ? 0xFFFFFFFFu : 0u;
      return m_Links.Append({value, sign, u32(entry.tag) << 16, entry.factor});
    }
    case kFilterAreaMultiplier:
      return m_Areas.Append({entry.flags, entry.factor});
    case kFilterCostModifier:
      return entry.modifier && m_Modifiers.Append(entry.modifier);
    default:
      return false;
  }
}

f32 CostFilter::GetCost(const Tovar::Vector4& from, const Tovar::Vector4& to, const Tovar::NavTriangleId* fromRef,
                        const Tovar::NavTriangleId* toRef) {
  const f32 dx = to.x - from.x, dy = to.y - from.y, dz = to.z - from.z;
  f32 d = std::sqrt(dx * dx + dy * dy + dz * dz);
  Tovar::NavMeshManager* manager = Tovar::GetNavMeshManager();
  if (m_Areas.Count() && manager && fromRef && toRef) {
    const u8* a = manager->GetAreaRecord(*fromRef);
    const u8* b = manager->GetAreaRecord(*toRef);
    if (a && b) {
      for (u32 i = 0; i < m_Areas.Count(); ++i) {
        const AreaMultiplier& m = m_Areas[i];
        // One matching end is enough, and a factor applies once even when both ends match.
        if ((m.flags & *a) || (m.flags & *b)) d *= m.factor;
      }
    }
  }
  const mth::Vector3 p0{from.x, from.y, from.z}, p1{to.x, to.y, to.z};
  for (u32 i = 0; i < m_Modifiers.Count(); ++i) d *= m_Modifiers[i]->GetCost(p0, p1);
  return d;
}

f32 CostFilter::GetLinkCost(const Tovar::Vector4& from, const Tovar::Vector4& to, const Tovar::NavLink* link) {
  f32 cost = DistanceCostEvaluator::GetLinkCost(from, to, link);
  if (!link) return cost;
  for (u32 i = 0; i < m_Links.Count(); ++i) {
    const LinkMultiplier& m = m_Links[i];
    const u64 mask = (u64(m.sign) << 32) | m.value;
    // One shared type bit is enough, but all tag bits must be present; a tag of 0 therefore
    // accepts any state.
    if ((mask & link->type) && (link->state & m.tagBits) == m.tagBits) cost *= m.factor;
  }
  return cost;
}

}  // namespace navigation
