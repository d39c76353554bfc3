// The ray query of a ray cast against a cloth body: the candidate triangles of its
// triangle source (Body::cloth) tested against the ray, keeping either the first hit
// found or the nearest hits in distance order. A cloth body without a source has no
// triangles: the cast walks on as after a miss.
#pragma once

#include "keel/core/types.h"

namespace Motion {

class Body;
class ClothCollidable;
struct CastEntry;
struct CastHit;

class ClothRayQuery {
 public:
  // Candidates that need no allocation; more come from the scratch pool.
  static constexpr u32 kCandidatesOnStack = 64;

  // From a RayCast entry (its ray in world space) and the cloth body.
  ClothRayQuery(const CastEntry& entry, const Body& body);

  // Records the hit triangles as cast hits (from first, ordered through order, *count
  // kept, at most maxHits): the nearest ones, a new hit before equal ones. Answers
  // whether any triangle was hit.
  bool CollectHits(CastHit* first, u16* order, u32* count);
  // Whether the ray hits any triangle of the body: stops at the first one tested that
  // it hits, whichever is nearer.
  bool AnyHit();

  // Tests every candidate; with null results stops at the first hit.
  bool Run();
  // Keeps a hit at distance t on triangle: the next free record while there is room;
  // on a full list it replaces the farthest kept one when t is smaller, else drops it.
  void AddHit(f32 t, u32 triangle);

  const Body* body;
  const ClothCollidable* source;
  f32 origin[3];  // relative to the body's translation
  f32 delta[3];   // direction x length
  f32 direction[3];
  f32 length;
  CastHit* results = nullptr;
  u16* order = nullptr;
  u32* resultCount = nullptr;
  u32 maxHits;
};

}  // namespace Motion
