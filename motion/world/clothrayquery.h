// The ray query of a ray cast against a cloth body: the ray relative to the body's
// translation, with the cast's hit budget. Until the cloth bodies keep triangles the
// query knows none, so it finds no hit and the cast walks on as after a miss.
#pragma once

#include "keel/core/types.h"

namespace Motion {

class Body;
struct CastEntry;
struct CastHit;

class ClothRayQuery {
 public:
  // From a RayCast entry (its ray in world space) and the cloth body.
  ClothRayQuery(const CastEntry& entry, const Body& body);

  // Records the hit triangles as cast hits (from first, ordered through order, *count
  // kept) by the rule of the cast's kept hits; answers whether any triangle was hit.
  bool CollectHits(CastHit* first, u16* order, u32* count) const;
  // Whether the ray hits any triangle of the body.
  bool AnyHit() const;

  const Body* body;
  f32 origin[3];  // relative to the body's translation
  f32 direction[3];
  f32 length;
  u32 maxHits;
};

}  // namespace Motion
