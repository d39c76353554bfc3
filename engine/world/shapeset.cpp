/*
 * Casts a ray at the modifiers of one object and remembers the last hit in the query, so that the
 * next cast can try that modifier before the full loop. RayCast runs CastObject and then
 * UpdateCache, and the two share their state through the query's hit and cached words.
 */
#include "engine/world/shapeset.h"

#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/objectfilter.h"
#include "engine/world/worldmanager.h"

bool ShapeSet::CastModifier(Modifier* modifier, const mth::Vector3& origin, const mth::Vector3& direction,
                            RayQuery* query, ObjectFilter* filter) {
  if (!modifier->RayCast(const_cast<mth::Vector3*>(&origin), const_cast<mth::Vector3*>(&direction), query, filter))
    return false;
  // Written on a hit alone, so after a miss the query still names the hit of an earlier cast.
  query->hitModifier = modifier;
  return true;
}

bool ShapeSet::RayCast(GameObject* object, const mth::Vector3& origin, const mth::Vector3& direction,
                       RayQuery* query, ObjectFilter* filter) {
  const bool hit = CastObject(object, origin, direction, query, filter);
  // A miss leaves no cache (unless a kept hit of an earlier cast stands in the query).
  UpdateCache(query);
  return hit;
}

bool ShapeSet::CastObject(GameObject* object, const mth::Vector3& origin, const mth::Vector3& direction,
                          RayQuery* query, ObjectFilter* filter) {
  WorldManager& manager = WorldManager::Get();
  if (!filter) filter = &manager.defaultFilter;
  const bool firstHit = (query->flags & RayQuery::kFirstHit) != 0;
  // The cache is only trusted while its modifier is still in this object's list: another
  // object's, or one destroyed since the last cast, is dropped and never called.
  Modifier* cached = query->cachedModifier;
  if (cached && !Holds(object, cached)) cached = nullptr;
  bool hit = false;
  if (cached && CastModifier(cached, origin, direction, query, filter)) {
    hit = true;
    // Returning here skips the clearing below, so the cached words keep naming the modifier that
    // was just hit.
    if (firstHit) return true;
  }
  query->cachedModifier = nullptr;
  query->cachedElement = -1;
  query->cachedTriangle = -1;
  // Without kFirstHit the cached modifier is cast a second time here if it passes the filter.
  for (u32 i = 0; i < object->ModifierCount(); ++i) {
    Modifier* m = object->ModifierAt(i);
    if (!m || !manager.TestModifierFilter(m, filter)) continue;
    if (!CastModifier(m, origin, direction, query, filter)) continue;
    hit = true;
    if (firstHit) break;
  }
  return hit;
}

bool ShapeSet::Holds(const GameObject* object, const Modifier* modifier) {
  for (u32 i = 0; i < object->ModifierCount(); ++i)
    if (object->ModifierAt(i) == modifier) return true;
  return false;
}

void ShapeSet::UpdateCache(RayQuery* query) {
  Modifier* hit = query->hitModifier;
  if (hit) {
    GameObject* owner = hit->OwnerObject();
    // The owner may be null; then the modifier's own flags decide. Returning early leaves the
    // cached words as CastObject left them.
    if ((owner && (owner->statusFlags & GameObject::kStDuplicate)) ||
        (hit->flags & (Modifier::kMerged | Modifier::kRunTime)))
      return;
  }
  query->cachedModifier = hit;
  query->cachedElement = query->element;
  query->cachedTriangle = query->triangle;
}
