// The ray cast of one game object: its modifiers' RayCast slots, the query's cached
// modifier first when it belongs to the object (another object's is dropped), then, after
// the cache is cleared, every modifier that passes the filter's modifier group. The world ray cast (WorldManager::RayCastObjects) and the
// script cast against one object share it. A modifier's RayCast (origin, direction,
// query, filter) answers non-zero on a hit and fills the query's hit words. Main thread.
#pragma once

#include "engine/base/math/vector.h"

class GameObject;
class Modifier;
struct ObjectFilter;
struct RayQuery;

class ShapeSet {
 public:
  // Casts against the object's modifiers (filter null: the default filter); stops at the
  // first hit when the query's flag bit 0 is set. The hit modifier goes to the query and
  // into its cache (a miss clears the cache; see UpdateCache); true when anything was hit.
  static bool RayCast(GameObject* object, const mth::Vector3& origin, const mth::Vector3& direction,
                      RayQuery* query, ObjectFilter* filter);
  // The same without touching the cache (the world cast updates it once at its end).
  static bool CastObject(GameObject* object, const mth::Vector3& origin, const mth::Vector3& direction,
                         RayQuery* query, ObjectFilter* filter);
  // Casts one modifier; on a hit it becomes the query's hit modifier.
  static bool CastModifier(Modifier* modifier, const mth::Vector3& origin, const mth::Vector3& direction,
                           RayQuery* query, ObjectFilter* filter);
  // Whether the modifier is in the object's list, by address only (it may be gone).
  static bool Holds(const GameObject* object, const Modifier* modifier);
  // The query's hit becomes its cache, unless the hit modifier was created or merged at
  // run time or belongs to a duplicate (they may be gone by the next cast).
  static void UpdateCache(RayQuery* query);
};
