// The world manager's ray-query helpers: the ray-query record and the reaper's
// parameters, the handle check of the asynchronous cast slots, and the cast against
// every object in the world.
#include <cmath>
#include <cstring>

#include "engine/base/containers/pointerarray.h"
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/shapeset.h"
#include "engine/world/worldmanager.h"

namespace {

constexpr u32 kSkipRayCasts = 0x10000;  // control flag: left out of the world ray cast

// Whether the modifier still belongs to an object of the list (compared, never read).
bool IsListed(const PointerArray* objects, const Modifier* modifier) {
  if (!objects) return false;
  for (u32 i = 0; i < objects->Count(); ++i) {
    const auto* o = static_cast<const GameObject*>((*objects)[i]);
    if (o && ShapeSet::Holds(o, modifier)) return true;
  }
  return false;
}

}  // namespace

void WorldManager::InitRayQuery(RayQuery* query, u32 flags, const mth::Vector3* vector, bool resetCache) {
  if (!query) return;
  query->position = {0.0f, 0.0f, 0.0f};
  query->normal = {0.0f, 0.0f, 0.0f};
  query->nextNormal = {0.0f, 0.0f, 0.0f};
  query->length = vector ? std::sqrt(vector->x * vector->x + vector->y * vector->y + vector->z * vector->z) : 0.0f;
  query->shape = -1;
  query->flags = flags;
  query->element = -1;
  query->triangle = -1;
  query->gameMaterial = 0;
  query->materialExtra = 0;
  query->hitModifier = nullptr;
  if (!resetCache) return;
  query->cachedModifier = nullptr;
  query->cachedElement = -1;
  query->cachedTriangle = -1;
}

ReaperCastParams* WorldManager::InitReaperCastParams(ReaperCastParams* params) {
  if (!params) return nullptr;
  params->resultA = params->switchA = params->resultB = params->switchB = params->resultC = params->switchC = 0;
  params->zMaxSet = 0;
  params->zMax = 0.5f;
  params->creaseResult = params->distanceResult = params->heightResult = params->zMinSet = 0;
  params->creaseMinCos = params->maxDistance = params->maxHeight = params->zMin = -1.0f;
  params->startIndex = -1;
  params->maxSteps = 100;
  return params;
}

void WorldManager::InitReaperCastParams() { InitReaperCastParams(&reaperCastParams); }

bool WorldManager::GetAsyncCast(u32 handle, AsyncRayCastSlot** outSlot) {
  if (!outSlot || !m_Table) return false;
  const u32 index = handle & AsyncRayCastSlot::kIndexMask;
  if (index >= m_TableCapacity) return false;
  AsyncRayCastSlot* slot = &GetAsyncCastSlots()[index];
  *outSlot = slot;
  return (handle >> AsyncRayCastSlot::kGenerationShift) == static_cast<u32>(slot->generation);
}

bool WorldManager::RayCastObjects(const mth::Vector3& origin, const mth::Vector3& direction, RayQuery* query,
                                  ObjectFilter* filter) {
  if (!filter) filter = &defaultFilter;
  const PointerArray* objects = &this->objects;
  const bool firstHit = (query->flags & RayQuery::kFirstHit) != 0;
  bool hit = false;
  // The last hit first; a cached modifier no object of the world holds any more (its
  // object left or was released since) is not called.
  Modifier* cached = query->cachedModifier;
  if (cached && IsListed(objects, cached) && ShapeSet::CastModifier(cached, origin, direction, query, filter)) {
    hit = true;
    if (firstHit) {
      ShapeSet::UpdateCache(query);
      return true;
    }
  }
  query->cachedModifier = nullptr;
  query->cachedElement = -1;
  query->cachedTriangle = -1;
  query->materialId = -1;
  query->gameMaterial = 0;
  query->materialExtra = 0;
  for (u32 i = 0; objects && i < objects->Count(); ++i) {
    auto* o = static_cast<GameObject*>((*objects)[i]);
    if (!o || !o->ModifierCount() || (o->controlFlags & kSkipRayCasts)) continue;
    if (!TestFilter(o, filter)) continue;
    if (!ShapeSet::CastObject(o, origin, direction, query, filter)) continue;
    hit = true;
    if (firstHit) break;
  }
  ShapeSet::UpdateCache(query);
  return hit;
}
