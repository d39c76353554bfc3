/*
 * Keeps actors in a map by id and passes their moves, registration and removal on to the
 * navigation mesh manager. RegisterActor fills the map, has the manager place the waiting meshes,
 * then calls OnRegistered; UnregisterActor tells the manager first and drops the map entry next.
 * While GetNavMeshManager gives null the calls to it are skipped, yet the transform and the map
 * still change. The size test and the corner list both start from LocalBounds.
 */
#include "tovar/actor.h"

#include "tovar/geometry/vectormath.h"
#include "tovar/navmeshmanager.h"
#include "tovar/tovar.h"

namespace Tovar {

Actor::Actor(u32 id, u32 value) : m_Id(id), m_Value(value) {}

Actor::~Actor() = default;

void Actor::SetTransform(const Matrix44& m) {
  const Matrix44 old = m_Current;
  m_Current = m;
  // m_Current already holds the new matrix here, so the copy is what still tells the manager where
  // the actor stood before.
  if (NavMeshManager* manager = GetNavMeshManager()) manager->RelocateNavMeshesOfActor(m_Id, old);
}

void Actor::QueueUpdate() {
  if (NavMeshManager* manager = GetNavMeshManager()) manager->QueueActorUpdate(m_Id);
}

void Actor::QueueRemoval() {
  if (NavMeshManager* manager = GetNavMeshManager()) manager->QueueActorRemoval(m_Id);
}

namespace {
// The axis-aligned bounds of the local box's eight corners.
AxisAlignedBox LocalBounds(Actor& actor) {
  OrientedBox box;
  actor.GetLocalBox(box);
  AxisAlignedBox bounds;
  bounds.FromOrientedBox(box);
  return bounds;
}
}  // namespace

bool Actor::IsTooSmall() {
  const AxisAlignedBox bounds = LocalBounds(*this);
  const Vector4 h = Scale(Subtract(bounds.maximum, bounds.minimum), 0.5f);
  constexpr f32 kThin = 0.0036f, kShort = 0.2f;
  // h holds half extents, and 0.0036 is 0.06 squared. Half extents of 0.04, 0.04 and 0.15 give
  // 0.0032 across x and y with z under 0.2, so that box is too small; with z at 0.25 it is not.
  return (h.x * h.x + h.y * h.y < kThin && h.z < kShort) || (h.z * h.z + h.x * h.x < kThin && h.y < kShort) ||
         (h.z * h.z + h.y * h.y < kThin && h.x < kShort);
}

void Actor::GetTransformedPolygon(Array<Vector4>& out, const Matrix44& m) {
  GetPolygon(out);
  for (Vector4& point : out) point = TransformPoint(m, point);
}

void Actor::GetTransformedBoxCorners(Array<Vector4>& out, const Matrix44& m) {
  const AxisAlignedBox bounds = LocalBounds(*this);
  const Vector4& lo = bounds.minimum;
  const Vector4& hi = bounds.maximum;
  for (u32 k = 0; k < 8; ++k) {
    // Bits 2, 1 and 0 of k pick the maximum in x, y and z: k = 5 gives hi.x, lo.y, hi.z.
    const Vector4 corner{(k & 4) ? hi.x : lo.x, (k & 2) ? hi.y : lo.y, (k & 1) ? hi.z : lo.z, 0.0f};
    out.PushBack(TransformPoint(m, corner));
  }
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
  // Runs while the id is still in the map, so a FindActor made during the call still finds the
  // actor.
  if (NavMeshManager* manager = GetNavMeshManager()) manager->OnActorUnregistered(id, actor->GetTransform(), destroyMeshes);
  m_Actors.Remove(id);
  actor->OnUnregistered();
}

bool ActorManager::IsActorRegistered(u32 id) { return m_Actors.Find(id) != nullptr; }

}  // namespace Tovar
