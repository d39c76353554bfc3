#include "motion/world/clothrayquery.h"

#include "motion/query/castrecords.h"
#include "motion/world/body.h"

namespace Motion {

ClothRayQuery::ClothRayQuery(const CastEntry& entry, const Body& cloth) : body(&cloth) {
  const CastRay& ray = *static_cast<const CastRay*>(entry.QueryShape());
  for (u32 i = 0; i < 3; ++i) {
    origin[i] = ray.origin[i] - cloth.transform.translation[i];
    direction[i] = ray.direction[i];
  }
  length = ray.length;
  maxHits = entry.MaxHits();
}

bool ClothRayQuery::CollectHits(CastHit*, u16*, u32*) const { return false; }

bool ClothRayQuery::AnyHit() const { return false; }

}  // namespace Motion
