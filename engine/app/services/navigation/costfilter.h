// The cost filter of a path query: the Euclidean cost of a step, multiplied by the
// factor of every area multiplier whose flags meet the areas of the step and by each
// extra modifier's cost; the cost of a link, multiplied by the factor of every link
// multiplier that matches the link's type and tag bits. Built from the query's filter
// list, in list order.
#pragma once

#include "engine/base/containers/array.h"
#include "engine/base/math/vector.h"
#include "tovar/pathfinder.h"

namespace navigation {

// An extra cost factor for a step between two points.
class CostModifier {
 public:
  virtual ~CostModifier() = default;
  virtual f32 GetCost(const mth::Vector3& p0, const mth::Vector3& p1) = 0;
};

enum FilterKind : u32 { kFilterLinkMultiplier = 0, kFilterAreaMultiplier = 1, kFilterCostModifier = 2 };

// One entry of a query's filter list; the kind says which fields count.
struct FilterEntry {
  u32 kind;
  s32 value;              // link multiplier: the link type bits (sign-extended to 64 bits)
  u16 tag;                // link multiplier: bits the link's tag word must all hold (above bit 16)
  u8 flags;               // area multiplier: area flag bits
  f32 factor;             // both multipliers
  CostModifier* modifier; // extra modifier (not owned)
};

struct FilterList {
  const FilterEntry* entries;
  u32 count;
};

class CostFilter : public Tovar::DistanceCostEvaluator {
 public:
  struct LinkMultiplier {
    u32 value;
    u32 sign;       // the value's sign word: the high half of the 64-bit mask
    u32 tagBits;    // tag << 16
    f32 factor;
  };
  struct AreaMultiplier {
    u8 flags;
    f32 factor;
  };

  CostFilter() = default;
  // A filter over the list; null when the list is empty or memory ran out.
  static CostFilter* Create(const FilterList& list);
  // Adds an entry to the array of its kind; false for an unknown kind or no memory.
  bool Add(const FilterEntry& entry);

  f32 GetCost(const Tovar::Vector4& from, const Tovar::Vector4& to, const Tovar::NavTriangleId* fromRef,
              const Tovar::NavTriangleId* toRef) override;
  f32 GetLinkCost(const Tovar::Vector4& from, const Tovar::Vector4& to, const Tovar::NavLink* link) override;

 private:
  Array<LinkMultiplier> m_Links;
  Array<AreaMultiplier> m_Areas;
  Array<CostModifier*> m_Modifiers;
};

}  // namespace navigation
