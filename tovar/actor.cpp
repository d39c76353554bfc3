#include "tovar/actor.h"

#include "tovar/navmeshmanager.h"
#include "tovar/tovar.h"

namespace Tovar {

Actor::Actor(u32 id, u32 value) : m_Id(id), m_Value(value) {}

Actor::~Actor() = default;

void Actor::SetTransform(const Matrix44& m) {
  const Matrix44 old = m_Current;
  m_Current = m;
  if (NavMeshManager* manager = GetNavMeshManager()) manager->RelocateNavMeshesOfActor(m_Id, old);
}

ActorManager::ActorManager() = default;

ActorManager::~ActorManager() = default;

Actor* ActorManager::FindActor(u32 id) {
  Actor** actor = m_Actors.Find(id);
  return actor ? *actor : nullptr;
}

u32 ActorManager::GetActorCount() { return m_Actors.Count(); }

bool ActorManager::RegisterActor(Actor* actor) {
  if (!actor) return false;
  const u32 id = actor->GetId();
  if (m_Actors.Find(id)) {
    TovarLog(0x5C000000u, "%s", TovarFormat("Actor already registered : %d", static_cast<s32>(id)));
    return false;
  }
  if (!m_Actors.FindOrInsert(id, actor)) return false;
  // Meshes riding on the actor waited outside the world partition until now.
  if (NavMeshManager* manager = GetNavMeshManager()) manager->PlaceActorNavMeshes(static_cast<s32>(id));
  actor->OnRegistered();
  return true;
}

void ActorManager::UnregisterActor(Actor* actor, bool destroyMeshes) {
  if (!actor) return;
  const u32 id = actor->GetId();
  if (NavMeshManager* manager = GetNavMeshManager()) manager->OnActorUnregistered(id, destroyMeshes);
  m_Actors.Remove(id);
  actor->OnUnregistered();
}

bool ActorManager::IsActorRegistered(u32 id) { return m_Actors.Find(id) != nullptr; }

}  // namespace Tovar
