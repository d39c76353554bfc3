/*
 * Owns the registered meshes and the links, and answers lookups by index, id, actor and client. An
 * id is given an index once and keeps it until Clear, so destroying a mesh leaves a null slot and
 * moves no other mesh; loops over m_Meshes have to expect nulls. Destroyed meshes and removed
 * links are gathered in m_Pending, which NotifyListeners hands to the listeners and then empties.
 * Point queries try the triangles of the meshes one by one in index order.
 */
#include "tovar/navmeshmanager.h"

#include <algorithm>

#include "tovar/actor.h"
#include "tovar/tovar.h"

namespace Tovar {

NavMeshManager::NavMeshManager() = default;

NavMeshManager::~NavMeshManager() {
  // The host clears the manager before shutting the library down; whatever is left goes here.
  for (NavMesh* mesh : m_Meshes) delete mesh;
  for (NavLink* link : m_Links) delete link;
}

void NavMeshManager::Init(const Vector4* centre, f32 halfExtent) {
  // A null centre keeps the present one.
  if (centre) m_Centre = *centre;
  m_HalfExtent = halfExtent;
  m_Initialized = true;
}

// Indices start again at 0 afterwards, but m_NextLinkId is not reset, so new links do not reuse
// the ids of links dropped here.
void NavMeshManager::Clear() {
  for (NavLink* link : m_Links) delete link;
  m_Links.clear();
  for (NavMesh* mesh : m_Meshes) {
    if (!mesh) continue;
    mesh->SetIndex(kNoMeshIndex);
    delete mesh;
  }
  m_Meshes.clear();
  m_MeshIndices.clear();
  m_MeshIds.clear();
}

u64 NavMeshManager::CreateNavMesh(Keel::Serializer&, bool, bool, bool, bool) { return kNoMeshId; }

// On true the manager owns the mesh; on false it stays with the caller.
bool NavMeshManager::RegisterNavMesh(NavMesh* mesh) {
  if (!mesh || mesh->GetId() == kNoMeshId) return false;
  const u16 index = ReserveNavMeshIndex(mesh->GetId());
  // A filled slot means a mesh with this id is already registered. An empty one may be left from a
  // destroyed mesh, whose index is then used again.
  if (index == kNoMeshIndex || m_Meshes[index]) return false;
  m_Meshes[index] = mesh;
  mesh->SetIndex(index);
  // Needs the index set on the line above.
  mesh->BindInternalNeighbours();
  return true;
}

// Merges the change but tells nobody, so a caller can destroy several meshes and notify once.
bool NavMeshManager::DestroyNavMeshLocked(u64 id) {
  const u16 index = GetNavMeshIndex(id);
  if (index == kNoMeshIndex) {
    TovarLog(0x4E000003u,
             "Tried to destroy NavMesh with ID %lld, but no NavMesh with that ID exists in the manager.",
             static_cast<long long>(id));
    return false;
  }
  NavMesh* mesh = m_Meshes[index];
  if (!mesh) {
    TovarLog(0x4E000004u, "Tried to destroy NavMesh with ID %lld, but NavMesh associated with this ID is already NULL.",
             static_cast<long long>(id));
    return false;
  }
  // The id keeps its entry in m_MeshIds and m_MeshIndices, so the same id gets this index again
  // later.
  m_Meshes[index] = nullptr;
  mesh->SetIndex(kNoMeshIndex);
  delete mesh;
  NavMeshChangeSet changes;
  changes.meshes.PushBack(index);
  MergeChanges(changes);
  return true;
}

bool NavMeshManager::DestroyNavMesh(u64 id, bool) {
  const bool destroyed = DestroyNavMeshLocked(id);
  if (destroyed) NotifyListeners();
  return destroyed;
}

// Counts meshes, not slots: reserved and emptied indices are left out.
u16 NavMeshManager::GetNavMeshCount() {
  u16 count = 0;
  for (NavMesh* mesh : m_Meshes) count = static_cast<u16>(count + (mesh ? 1 : 0));
  return count;
}

NavMesh* NavMeshManager::GetNavMeshByIndex(u32 index) {
  // Just the low 16 bits count, so 0x10002 reads slot 2.
  index &= 0xFFFF;
  return index < m_Meshes.size() ? m_Meshes[index] : nullptr;
}

NavMesh* NavMeshManager::GetNavMeshById(u64 id) {
  const u16 index = GetNavMeshIndex(id);
  return index == kNoMeshIndex ? nullptr : GetNavMeshByIndex(index);
}

NavMesh* NavMeshManager::GetNavMeshOfTriangle(const NavTriangleId* triangle) {
  return triangle && *triangle != kNoTriangle ? GetNavMeshByIndex(MeshIndexOf(*triangle)) : nullptr;
}

u16 NavMeshManager::GetNavMeshIndex(u64 id) {
  auto it = m_MeshIndices.find(id);
  return it == m_MeshIndices.end() ? kNoMeshIndex : it->second;
}

u64 NavMeshManager::GetNavMeshId(u16 index) const { return index < m_MeshIds.size() ? m_MeshIds[index] : kNoMeshId; }

u16 NavMeshManager::ReserveNavMeshIndex(u64 id) {
  if (id == kNoMeshId) return kNoMeshIndex;
  const u16 known = GetNavMeshIndex(id);
  // Serves two cases: a known id gets its old index, and when the table is full an unknown id gets
  // kNoMeshIndex, which is what known then holds.
  if (known != kNoMeshIndex || m_Meshes.size() >= kNoMeshIndex) return known;
  const u16 index = static_cast<u16>(m_Meshes.size());
  // The three containers must grow together, as the new index is the position in both vectors.
  m_Meshes.push_back(nullptr);
  m_MeshIds.push_back(id);
  m_MeshIndices.emplace(id, index);
  return index;
}

void NavMeshManager::AttachNavMeshToActor(u32 index, s32 actorId) {
  if (NavMesh* mesh = GetNavMeshByIndex(index)) mesh->AttachToActor(actorId);
}

void NavMeshManager::AttachNavMeshToActorObject(u32 index, Actor* actor) {
  AttachNavMeshToActor(index, actor ? static_cast<s32>(actor->GetId()) : -1);
}

// A listener is kept once however often it is added, so it is told once per round.
void NavMeshManager::AddListener(NavMeshListener* listener) {
  if (listener && std::find(m_Listeners.begin(), m_Listeners.end(), listener) == m_Listeners.end())
    m_Listeners.push_back(listener);
}

void NavMeshManager::RemoveListener(NavMeshListener* listener) {
  m_Listeners.erase(std::remove(m_Listeners.begin(), m_Listeners.end(), listener), m_Listeners.end());
}

void NavMeshManager::CollectNavMeshesByKey(s32 key, Array<NavMesh*>& out) {
  for (NavMesh* mesh : m_Meshes)
    if (mesh && mesh->GetActorId() == key) out.PushBack(mesh);
}

bool NavMeshManager::HasNavMeshWithKey(s32 key) {
  for (NavMesh* mesh : m_Meshes)
    if (mesh && mesh->GetActorId() == key) return true;
  return false;
}

void NavMeshManager::ForEachNavMesh(NavMeshVisitor* visitor) {
  for (NavMesh* mesh : m_Meshes)
    if (mesh) mesh->Visit(visitor);
}

namespace {
// Without b, pointB and locations[1] keep the values the link was created with.
void FillEnd(NavLinkEnd& end, const NavLocation& a, const NavLocation* b) {
  end.pointA = a.position;
  end.locations[0] = a;
  end.triangle = a.hint;
  if (b) {
    end.pointB = b->position;
    end.locations[1] = *b;
  }
}
}  // namespace

bool NavMeshManager::AddNavLink(const NavLinkDesc& desc, bool) {
  if (desc.layer > 7 || desc.kind > kNavLinkEdge) return false;
  auto* link = new (std::nothrow) NavLink();
  if (!link) return false;
  // Taken after the allocation succeeded, so a failed call uses up no id.
  link->id = m_NextLinkId++;
  link->type = desc.type;
  link->clientId = desc.clientId;
  link->kind = desc.kind;
  link->edgeMode = desc.edgeMode;
  link->state = desc.state;
  link->layer = desc.layer;
  // Tests the low byte alone: a value of 0x100 counts as not unidirectional.
  link->flags = static_cast<u8>(NavLink::kEnabled | ((desc.isUniDirectional & 0xFF) ? NavLink::kUniDirectional : 0));
  const bool edge = desc.kind == kNavLinkEdge;
  // A point link uses locations[0] as source and locations[1] as destination. An edge link uses 0
  // and 1 for the two source points, and 2 and 3 for the destination.
  FillEnd(link->source, desc.locations[0], edge ? &desc.locations[1] : nullptr);
  FillEnd(link->destination, desc.locations[edge ? 2 : 1], edge ? &desc.locations[3] : nullptr);
  m_Links.push_back(link);
  return true;
}

// A client may own several links on a layer; all of them go, and the listeners hear of them in one
// round.
bool NavMeshManager::RemoveNavLinksOfClient(u8 layer, u64 clientId) {
  bool removed = false;
  NavMeshChangeSet changes;
  for (auto it = m_Links.begin(); it != m_Links.end();) {
    if ((*it)->layer == layer && (*it)->clientId == clientId) {
      // The id must be read before the link is deleted.
      changes.links.PushBack((*it)->id);
      delete *it;
      it = m_Links.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  if (removed) {
    MergeChanges(changes);
    NotifyListeners();
  }
  return removed;
}

// Answers the first match. out may be null when the caller just wants to know whether there is
// one.
bool NavMeshManager::GetNavLinkById(u8 layer, u64 clientId, NavLinkRef* out) {
  for (NavLink* link : m_Links) {
    if (link->layer != layer || link->clientId != clientId) continue;
    if (out) {
      out->link = link;
      out->state = link->state;
    }
    return true;
  }
  return false;
}

// Returns the number of matches even when they do not fit: 5 links with a capacity of 2 write two
// pointers and return 5. Calling with a null out gives the size needed.
u32 NavMeshManager::GetNavLinksOfClient(u8 layer, u64 clientId, const NavLink** out, u32 capacity) {
  u32 count = 0;
  for (NavLink* link : m_Links) {
    if (link->layer != layer || link->clientId != clientId) continue;
    if (out && count < capacity) out[count] = link;
    ++count;
  }
  return count;
}

// Applies to every link of the client on the layer. A NavLinkRef filled earlier holds its own copy
// of the state and does not follow.
bool NavMeshManager::SetNavLinkState(u8 layer, u64 clientId, u32 state) {
  bool found = false;
  for (NavLink* link : m_Links) {
    if (link->layer != layer || link->clientId != clientId) continue;
    link->state = state;
    found = true;
  }
  return found;
}

const NavLink* NavMeshManager::FindNavLink(u64 linkId) {
  for (NavLink* link : m_Links)
    if (link->id == linkId) return link;
  return nullptr;
}

const NavTriangle* NavMeshManager::GetTriangle(NavTriangleId id) {
  NavMesh* mesh = GetNavMeshOfTriangle(&id);
  return mesh ? mesh->GetTriangle(TriangleIndexOf(id)) : nullptr;
}

// Points into the triangle record itself, so it must not be kept beyond the mesh's life.
const u8* NavMeshManager::GetAreaRecord(NavTriangleId id) {
  const NavTriangle* triangle = GetTriangle(id);
  return triangle ? &triangle->area : nullptr;
}

namespace {
// The height of the triangle's plane at (x, y) when the point lies inside the
// triangle seen from above.
bool HeightAt(const Vector4& a, const Vector4& b, const Vector4& c, f32 x, f32 y, f32* z) {
  // Twice the signed area seen from above. For a (0, 0), b (4, 0), c (0, 4) and the point (1, 1),
  // d is 16 and the weights are u 0.5, v 0.25 and w 0.25; corner heights of 0, 4 and 8 then give z
  // = 3.
  const f32 d = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
  // The triangle has no area from above, as when it stands upright, and the division below would
  // fail.
  if (d == 0.0f) return false;
  const f32 u = ((b.y - c.y) * (x - c.x) + (c.x - b.x) * (y - c.y)) / d;
  const f32 v = ((c.y - a.y) * (x - c.x) + (a.x - c.x) * (y - c.y)) / d;
  const f32 w = 1.0f - u - v;
  // Dividing by the signed d makes this hold for either winding. A weight of 0 passes, so a point
  // on a shared edge can be found in both triangles.
  if (u < 0.0f || v < 0.0f || w < 0.0f) return false;
  *z = u * a.z + v * b.z + w * c.z;
  return true;
}
}  // namespace

void NavMeshManager::CollectTrianglesAt(const NavLocation& location, Array<NavTriangleId>& out) {
  // A vertical probe: from backLength above the position to length below it.
  const f32 top = location.position.z + location.backLength;
  // A position at height 10 with backLength 1 and length 3 accepts heights from 7 to 11, both ends
  // included.
  const f32 bottom = location.position.z - location.length;
  for (NavMesh* mesh : m_Meshes) {
    if (!mesh) continue;
    for (u32 i = 0; i < mesh->GetTriangleCount(); ++i) {
      const NavTriangle* t = mesh->GetTriangle(i);
      // A triangle naming a vertex the mesh does not have is skipped before its positions are
      // read.
      if (!mesh->HasVertex(t->vertices[0]) || !mesh->HasVertex(t->vertices[1]) || !mesh->HasVertex(t->vertices[2]))
        continue;
      f32 z = 0.0f;
      if (!HeightAt(mesh->GetVertex(t->vertices[0]), mesh->GetVertex(t->vertices[1]),
                    mesh->GetVertex(t->vertices[2]), location.position.x, location.position.y, &z))
        continue;
      if (z <= top && z >= bottom) out.PushBack(MakeTriangleId(mesh->GetIndex(), static_cast<u16>(i)));
    }
  }
}

bool NavMeshManager::LocatePosition(const NavLocation& location, LocateResult* out, u32) {
  Array<NavTriangleId> found(Category::StackContainer);
  CollectTrianglesAt(location, found);
  if (found.Count() == 0) return false;
  if (out) {
    // With several hits, the lowest mesh index wins, then the lowest triangle index.
    out->triangle = found[0];
    out->localPoint = out->worldPoint = location.position;
    out->hit = true;
  }
  return true;
}

void NavMeshManager::ProcessDynamicOperations(NavMeshListener*, f32, bool) { NotifyListeners(); }

void NavMeshManager::SetEventHandler(NavMeshEventHandler* handler) { m_EventHandler = handler; }

void NavMeshManager::RelocateNavMeshesOfActor(u32, const Matrix44&) {
  // Meshes are not placed in a world partition yet: nothing moves.
}

void NavMeshManager::OnActorUnregistered(u32 actorId, bool destroyMeshes) {
  // Without destruction the meshes stay attached and wait for the actor's return.
  if (!destroyMeshes) return;
  // The ids are gathered first, so no slot is emptied while the loop is still reading m_Meshes.
  std::vector<u64> ids;
  for (NavMesh* mesh : m_Meshes)
    if (mesh && mesh->GetActorId() == static_cast<s32>(actorId)) ids.push_back(mesh->GetId());
  // Uses the variant that does not notify, so the listeners get all the destroyed meshes in one
  // round.
  for (u64 id : ids) DestroyNavMeshLocked(id);
  NotifyListeners();
}

// Adds to what is already waiting, so changes of several operations can go out together.
void NavMeshManager::MergeChanges(const NavMeshChangeSet& changes) {
  m_Pending.triangles.Append(changes.triangles);
  m_Pending.links.Append(changes.links);
  m_Pending.meshes.Append(changes.meshes);
}

void NavMeshManager::NotifyListeners() {
  // With nothing waiting no listener is called, so callers may call this freely.
  if (m_Pending.IsEmpty()) return;
  // A listener may remove itself while it is told.
  const std::vector<NavMeshListener*> listeners = m_Listeners;
  // Runs over the copy, so a listener removed during the round may still be called and has to stay
  // alive until it ends.
  for (NavMeshListener* listener : listeners)
    if (listener->invoker) listener->invoker(listener, &m_Pending);
  m_Pending.Reset();
}

}  // namespace Tovar
