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
  auto it = m_Actors.find(id);
  return it == m_Actors.end() ? nullptr : it->second;
}

u32 ActorManager::GetActorCount() { return static_cast<u32>(m_Actors.size()); }

bool ActorManager::RegisterActor(Actor* actor) {
  if (!actor) return false;
  const u32 id = actor->GetId();
  if (m_Actors.count(id)) {
    TovarLog(0x5C000000u, "Actor already registered : %d", static_cast<s32>(id));
    return false;
  }
  m_Actors.emplace(id, actor);
  actor->OnRegistered();
  return true;
}

void ActorManager::UnregisterActor(Actor* actor, bool destroyMeshes) {
  if (!actor) return;
  const u32 id = actor->GetId();
  if (NavMeshManager* manager = GetNavMeshManager()) manager->OnActorUnregistered(id, destroyMeshes);
  m_Actors.erase(id);
  actor->OnUnregistered();
}

bool ActorManager::IsActorRegistered(u32 id) { return m_Actors.count(id) != 0; }

}  // namespace Tovar
