/*
 * Holds the navmeshes in a table whose slot number is a mesh's index, beside a map from persistent
 * id to that index. Loading reads a mesh from an archive, registers it in the table and world
 * partition, then finishes it with activation, tile set and border links. Destruction runs roughly
 * the reverse way, and the id keeps its index afterwards so that a reload gets the same one.
 * Public methods take m_Lock and call one another while holding it, so the lock has to be
 * re-entrant. Changes gather in m_Pending and reach the listeners only when NotifyListeners runs.
 */
#include "tovar/navmeshmanager.h"

#include "tovar/navmeshborders.h"

#include <algorithm>
#include <new>

#include "tovar/actor.h"
#include "tovar/archive/navrecords.h"
#include "tovar/links/globalnavlinksmanager.h"
#include "tovar/navmeshborders.h"
#include "tovar/navmeshtileset.h"
#include "tovar/partition/organizer.h"
#include "tovar/tessellator/tessellator.h"
#include "tovar/tovar.h"

namespace Tovar {

namespace {

// The object is built by placement new in a block from Alloc, so it must go back through
// DestroyOwned and not through delete. The result is null when Alloc fails, which is why users of
// these members test them first.
template <class T>
T* MakeOwned(u32 alignment, const char* tag) {
  void* block = Alloc(sizeof(T), alignment, Category::NavMeshManager, tag);
  return block ? new (block) T() : nullptr;
}

// Runs the destructor by hand before the block is freed, then nulls the caller's pointer, so a
// second call does nothing.
template <class T>
void DestroyOwned(T*& object) {
  if (!object) return;
  object->~T();
  Free(object);
  object = nullptr;
}

}  // namespace

// Either member may stay null if its allocation fails. No world partition exists yet: until Init
// creates one, meshes can't be registered. The closing Clear also empties the global link registry
// if there is one.
NavMeshManager::NavMeshManager() {
  m_DynamicOperations = MakeOwned<DynamicOpManager>(8, "DynamicOpManager");
  m_MultiStates = MakeOwned<NavMeshMultiStateManager>(4, "NavMeshMultiStateManager");
  Clear();
}

NavMeshManager::~NavMeshManager() {
  // The host clears the manager before shutting the library down; whatever it left is
  // cleared here rather than leaked.
  if (GetNavMeshCount() != 0 || GetLinkCount() != 0) Clear();
  DestroyOwned(m_MultiStates);
  DestroyOwned(m_DynamicOperations);
  Organizer::Destroy(m_Organizer);
  m_Organizer = nullptr;
  m_Pending.Reset();
  // Clear is skipped when no mesh or link is left, so the tile sets are torn down here whether or
  // not it ran.
  DestroyAllTileSets();
  m_TileSets.Destroy();
  m_MeshIndices.Destroy();
  m_Meshes.ClearAndFree();
  m_Listeners.ClearAndFree();
}

// A null centre falls back to a default Vector4, and the one half extent serves for all axes. A
// second call changes nothing, since replacing the partition would lose the meshes already
// inserted in it.
void NavMeshManager::Init(const Vector4* centre, f32 halfExtent) {
  WriteLockGuard lock(m_Lock);
  if (m_Organizer) {
    TovarLog(0x4E000025u, "Tovar::NavMeshManager::Init called twice: the world partition is kept.");
    return;
  }
  const Vector4 at = centre ? *centre : Vector4();
  m_Organizer = Organizer::Create(at, {halfExtent, halfExtent, halfExtent, halfExtent}, "NavMeshOrganizer",
                                  Category::NavMeshManager);
}

// The lock is taken anew for separate steps and not held across the whole teardown. Links, tile
// sets and multistates go before the meshes.
void NavMeshManager::Clear() {
  {
    WriteLockGuard lock(m_Lock);
    if (GlobalNavLinksManager* links = GetGlobalNavLinksManager()) links->Clear();
  }
  DestroyAllTileSets();
  {
    WriteLockGuard lock(m_Lock);
    if (m_MultiStates) m_MultiStates->Clear();
  }
  DestroyAllNavMeshes();
  {
    WriteLockGuard lock(m_Lock);
    if (m_DynamicOperations) m_DynamicOperations->ResetStats();
  }
}

void NavMeshManager::DestroyAllNavMeshes() {
  WriteLockGuard lock(m_Lock);
  // UnregisterNavMesh nulls the slot without shrinking the table, so the loop bound holds. It must
  // come before the delete because it reads the mesh's id and actor matrix.
  for (u32 i = 0; i < m_Meshes.Count(); ++i) {
    NavMesh* mesh = m_Meshes[i];
    if (!mesh) continue;
    UnregisterNavMesh(mesh);
    delete mesh;
  }
  m_Meshes.ClearAndFree();
  // Reserved ids are forgotten together with the table, so numbering starts again at 0. Keeping
  // the map would leave it pointing at slots that no longer exist.
  m_MeshIndices.Clear();
}

u64 NavMeshManager::CreateNavMesh(Keel::Serializer& archive, bool linkTileNeighbours, bool activate,
                                  bool linkExternalEdges, bool queueMeshPatching) {
  if (!m_Organizer) {
    TovarLog(0x4E000026u, "Tovar::NavMeshManager::CreateNavMesh called before Init: no mesh is created.");
    return kNoMeshId;
  }
  WriteLockGuard lock(m_Lock);
  NavMesh* mesh = nullptr;
  try {
    mesh = new NavMesh();
  } catch (const std::bad_alloc&) {
    return kNoMeshId;
  }
  // The version word stands ahead of the mesh body, as SaveNavMesh writes it, and goes into the
  // archive before Serialize runs.
  u32 version = 0;
  archive.Serialize(version);
  mesh->SetVersion(version);
  archive.minorVersion = version;
  bool read = !ArchiveFailed(archive) && mesh->Serialize(archive);
  if (read) {
    // The bounds have to be current before registration, which hands the local box to the link
    // registry.
    mesh->UpdateLocalBounds();
    mesh->BuildBorderPartitioner();
    read = RegisterNavMesh(mesh, mesh->IsInTileSet());
  }
  if (!read) {
    // A refused mesh keeps no links; its reserved index stays for a later load.
    if (mesh->GetId() != kNoMeshId && mesh->GetIndex() != kNoMeshIndex)
      if (GlobalNavLinksManager* links = GetGlobalNavLinksManager()) links->OnNavMeshUnregistered(mesh->GetIndex());
    // A mesh refused after its multistate rows leaves the stage it joined there.
    if (mesh->GetId() != kNoMeshId && mesh->IsMultiStateMesh() && m_MultiStates &&
        m_MultiStates->FindMultiState(mesh->GetMultiStateId()))
      mesh->LeaveMultiState();
    delete mesh;
    return kNoMeshId;
  }
  FinishNavMeshCreation(mesh, linkTileNeighbours, activate, linkExternalEdges, queueMeshPatching);
  return mesh->GetId();
}

// Compacts the live mesh, not a copy, so saving can renumber its triangles and queue a change for
// the listeners. A patched mesh is refused unless forceCompaction is set, and then nothing is
// written.
bool NavMeshManager::SaveNavMesh(Keel::Serializer& archive, u32 index, bool forceCompaction) {
  WriteLockGuard lock(m_Lock);
  NavMesh* mesh = GetMeshAt(index);
  if (!mesh || archive.mode != Keel::Serializer::MODE_OUTPUT || !mesh->Compact(forceCompaction)) return false;
  u32 version = NavMesh::kVersion;
  archive.Serialize(version);
  archive.minorVersion = version;
  return mesh->Serialize(archive);
}

bool NavMeshManager::RegisterNavMesh(NavMesh* mesh, bool skipPartition) {
  if (!mesh || mesh->GetId() == kNoMeshId) return false;
  WriteLockGuard lock(m_Lock);
  if (!m_Organizer) {
    TovarLog(0x4E000026u, "Tovar::NavMeshManager::RegisterNavMesh called before Init: the mesh is not registered.");
    return false;
  }
  const u16 index = ReserveNavMeshIndex(mesh->GetId());
  // An occupied slot means a mesh with this id is already registered. An empty one may be left
  // from an earlier unload: an id that had index 5 gets 5 again.
  if (index == kNoMeshIndex || m_Meshes[index]) return false;
  if (!skipPartition && !m_Organizer->InsertNavMesh(mesh)) return false;
  // The slot is filled only after the partition accepted the mesh. If the insertion fails, the
  // index stays reserved with a null slot.
  m_Meshes[index] = mesh;
  mesh->SetIndex(index);
  mesh->BindInternalNeighbours();
  if (m_MultiStates && !mesh->IsMultiStateMesh() && mesh->HasStitchBorders()) m_MultiStates->RegisterStitchingMesh(mesh);
  // Links waiting in the registry for this mesh get their organizer over its box.
  if (GlobalNavLinksManager* links = GetGlobalNavLinksManager()) links->OnNavMeshRegistered(index, mesh->GetLocalBox());
  return true;
}

void NavMeshManager::FinishNavMeshCreation(NavMesh* mesh, bool linkTileNeighbours, bool activate,
                                           bool linkExternalEdges, bool queueMeshPatching) {
  if (!mesh) return;
  WriteLockGuard lock(m_Lock);
  // A multistate mesh whose stage is not the current one stays inactive even when activate is
  // true.
  mesh->SetActive(activate && (!mesh->IsMultiStateMesh() || mesh->IsCurrentStage()));
  AddToTileSet(mesh, linkTileNeighbours);
  if (linkExternalEdges && mesh->HasExternalEdges()) {
    mesh->ResetExternalLinks();
    NavMeshBorderUpdater updater;
    updater.LinkNavMesh(mesh);
  }
  if (queueMeshPatching && m_DynamicOperations) m_DynamicOperations->QueueNavMeshAdded(mesh->GetId());
}

// Takes the mesh out of the manager without deleting it; the caller still owns it. The id's entry
// in m_MeshIndices is kept on purpose, so that links and later loads find the same index.
void NavMeshManager::UnregisterNavMesh(NavMesh* mesh) {
  if (!mesh) return;
  WriteLockGuard lock(m_Lock);
  const u16 index = GetNavMeshIndex(mesh->GetId());
  if (index == kNoMeshIndex) {
    TovarLog(0x4E00000Du,
             "Tried to unregister a NavMesh with ID %lld, but no NavMesh with that ID exists in the manager.",
             static_cast<long long>(mesh->GetId()));
    return;
  }
  if (m_MultiStates && !mesh->IsMultiStateMesh() && mesh->HasStitchBorders())
    m_MultiStates->UnregisterStitchingMesh(mesh);
  if (index < m_Meshes.Count() && m_Meshes[index] == mesh) m_Meshes[index] = nullptr;
  // Tile set meshes were registered with skipPartition, so there is no entry of theirs to remove.
  if (m_Organizer && !mesh->IsInTileSet()) {
    Matrix44 actor;
    mesh->GetActorMatrix(&actor);
    m_Organizer->RemoveNavMesh(mesh, actor);
  }
  if (GlobalNavLinksManager* links = GetGlobalNavLinksManager()) links->OnNavMeshUnregistered(index);
  mesh->SetIndex(kNoMeshIndex);
}

// Takes the lock itself but tells no listener; it only queues the change, so that callers can
// notify once after releasing the lock.
bool NavMeshManager::DestroyNavMeshLocked(u64 id, bool destroyEmptyTileSet) {
  WriteLockGuard lock(m_Lock);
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
  // The neighbours drop their border-edge links into the mesh once it is gone.
  RemoveFromTileSet(mesh, destroyEmptyTileSet);
  // Gathered while the mesh still exists, because the search starts from it. The neighbours are
  // told afterwards by index, a local copy that outlives the mesh.
  Array<NavMesh*> neighbours{Category::StackContainer};
  const bool external = mesh->HasExternalEdges();
  if (external) {
    neighbours.Reserve(8, 0, true);
    CollectActiveNeighbours(mesh, neighbours);
  }
  if (mesh->IsMultiStateMesh()) mesh->LeaveMultiState();
  UnregisterNavMesh(mesh);
  delete mesh;
  for (NavMesh* neighbour : neighbours) neighbour->DropLinksInto(index);
  NavMeshChangeSet changes;
  changes.meshes.PushBack(index);
  MergeChanges(changes);
  return true;
}

bool NavMeshManager::DestroyNavMesh(u64 id, bool destroyEmptyTileSet) {
  const bool destroyed = DestroyNavMeshLocked(id, destroyEmptyTileSet);
  if (destroyed) NotifyListeners();
  return destroyed;
}

// Ids are collected instead of pointers because the lock is released between the two blocks and a
// mesh may vanish meanwhile; its id then just fails in DestroyNavMeshLocked. Listeners are told
// once for the whole batch. With no match the result is true.
bool NavMeshManager::DestroyNavMeshesByKey(s32 key, bool destroyEmptyTileSets) {
  Array<u64> ids{Category::StackContainer};
  {
    ReadLockGuard lock(m_Lock);
    for (NavMesh* mesh : m_Meshes)
      if (mesh && mesh->GetActorId() == key) ids.PushBack(mesh->GetId());
  }
  bool all = true;
  {
    WriteLockGuard lock(m_Lock);
    // The call stands left of && so that the remaining ids are still destroyed after one fails.
    for (u64 id : ids) all = DestroyNavMeshLocked(id, destroyEmptyTileSets) && all;
  }
  NotifyListeners();
  return all;
}

u16 NavMeshManager::GetNavMeshCount() {
  ReadLockGuard lock(m_Lock);
  u16 count = 0;
  for (NavMesh* mesh : m_Meshes) count = static_cast<u16>(count + (mesh ? 1 : 0));
  return count;
}

// Only the low 16 bits count: 0x10003 reads slot 3. kNoMeshIndex lies beyond the table and gives
// null. The pointer is returned after the read lock ends, so callers that use it should hold
// m_Lock themselves.
NavMesh* NavMeshManager::GetMeshAt(u32 index) {
  index &= 0xFFFF;
  ReadLockGuard lock(m_Lock);
  return index < m_Meshes.Count() ? m_Meshes[index] : nullptr;
}

NavMesh* NavMeshManager::GetMeshById(u64 id) {
  const u16 index = GetNavMeshIndex(id);
  return index == kNoMeshIndex ? nullptr : GetMeshAt(index);
}

// A valid index does not prove that the mesh is loaded, since ids keep their index while the slot
// is null.
u16 NavMeshManager::GetNavMeshIndex(u64 id) {
  ReadLockGuard lock(m_Lock);
  const u16* index = m_MeshIndices.Find(id);
  return index ? *index : kNoMeshIndex;
}

u64 NavMeshManager::GetNavMeshId(u32 index) {
  index &= 0xFFFF;
  ReadLockGuard lock(m_Lock);
  if (index < m_Meshes.Count() && m_Meshes[index]) return m_Meshes[index]->GetId();
  // An empty slot has no mesh to ask, so the id of a reserved or unloaded index is searched for in
  // the map.
  for (auto it = m_MeshIndices.Begin(); it; it = m_MeshIndices.Next(it))
    if (it.Value() == index) return it.Key();
  return kNoMeshId;
}

// Indices are handed out by appending: with 7 slots a new id gets index 7 and a null slot that
// RegisterNavMesh fills later. A known id gets its old index back.
u16 NavMeshManager::ReserveNavMeshIndex(u64 id) {
  if (id == kNoMeshId) return kNoMeshIndex;
  const u16 known = GetNavMeshIndex(id);
  if (known != kNoMeshIndex) return known;
  WriteLockGuard lock(m_Lock);
  // 0xFFFF itself means no mesh: the table never reaches it.
  if (m_Meshes.Count() >= kNoMeshIndex) return kNoMeshIndex;
  const u16 index = static_cast<u16>(m_Meshes.Count());
  if (!m_Meshes.PushBack(nullptr)) return kNoMeshIndex;
  if (!m_MeshIndices.FindOrInsert(id, index)) {
    // The slot is the last one, so taking it back shifts no other index.
    m_Meshes.Erase(index);
    return kNoMeshIndex;
  }
  return index;
}

void NavMeshManager::SetNavMeshActive(u32 index, bool active) {
  WriteLockGuard lock(m_Lock);
  if (NavMesh* mesh = GetMeshAt(index)) mesh->SetActive(active);
}

void NavMeshManager::AttachNavMeshToActor(u32 index, s32 actorId) {
  WriteLockGuard lock(m_Lock);
  // The mesh moves itself in the world partition.
  if (NavMesh* mesh = GetMeshAt(index)) mesh->AttachToActor(actorId);
}

void NavMeshManager::AttachNavMeshToActorObject(u32 index, Actor* actor) {
  AttachNavMeshToActor(index, actor ? static_cast<s32>(actor->GetId()) : -1);
}

void NavMeshManager::SetNavMeshRefinement(u32 index, u8 refinement) {
  WriteLockGuard lock(m_Lock);
  if (NavMesh* mesh = GetMeshAt(index)) mesh->SetRefinement(refinement != 0);
}

void NavMeshManager::SetTriangleAreaType(u32 index, u32 triangle, u8 bits) {
  WriteLockGuard lock(m_Lock);
  NavMesh* mesh = GetMeshAt(index);
  // The range is checked on the full 32 bits before the cast; otherwise triangle 0x10002 would
  // wrap to 2 and change the wrong one.
  NavTriangle* t = mesh && triangle < mesh->GetTriangleCount() ? mesh->GetTriangle(static_cast<u16>(triangle)) : nullptr;
  if (t) t->area = bits;
}

bool NavMeshManager::CompactAll(bool force) {
  WriteLockGuard lock(m_Lock);
  bool all = true;
  // Compact comes before && so that one refused mesh doesn't stop the rest from being compacted.
  for (u32 i = 0; i < m_Meshes.Count(); ++i)
    if (NavMesh* mesh = m_Meshes[i]) all = mesh->Compact(force) && all;
  return all;
}

bool NavMeshManager::CompactNavMesh(u32 index, bool force) {
  WriteLockGuard lock(m_Lock);
  NavMesh* mesh = GetMeshAt(index);
  return mesh && mesh->Compact(force);
}

// oldTransform must be the actor matrix under which the mesh was last inserted, as the removal
// works from it. Compaction passes the current matrix because only the box changed. A null or tile
// set mesh counts as success, having nothing to move.
bool NavMeshManager::RelocateNavMesh(NavMesh* mesh, const Matrix44& oldTransform) {
  if (!mesh || mesh->IsInTileSet()) return true;
  WriteLockGuard lock(m_Lock);
  if (!m_Organizer) return false;
  m_Organizer->RemoveNavMesh(mesh, oldTransform);
  return m_Organizer->InsertNavMesh(mesh);
}

void NavMeshManager::RelocateNavMeshesOfActor(u32 actorId, const Matrix44& oldTransform) {
  WriteLockGuard lock(m_Lock);
  Array<NavMesh*> meshes{Category::StackContainer};
  CollectNavMeshesByKey(static_cast<s32>(actorId), meshes);
  for (NavMesh* mesh : meshes) RelocateNavMesh(mesh, oldTransform);
}

void NavMeshManager::PlaceActorNavMeshes(s32 actorId) {
  WriteLockGuard lock(m_Lock);
  if (m_Organizer) m_Organizer->PlaceActorNavMeshes(actorId);
}

void NavMeshManager::AddListener(NavMeshListener* listener) {
  if (!listener) return;
  WriteLockGuard lock(m_Lock);
  m_Listeners.PushUnique(listener);
}

void NavMeshManager::RemoveListener(NavMeshListener* listener) {
  WriteLockGuard lock(m_Lock);
  m_Listeners.RemoveAll(listener);
}

void NavMeshManager::CollectNavMeshesByKey(s32 key, Array<NavMesh*>& out) {
  ReadLockGuard lock(m_Lock);
  CollectByKey(key, m_Meshes, out);
}

bool NavMeshManager::HasNavMeshWithKey(s32 key) {
  ReadLockGuard lock(m_Lock);
  for (NavMesh* mesh : m_Meshes)
    if (mesh && mesh->GetActorId() == key) return true;
  return false;
}

// Takes no lock and calls nobody; the changes wait in m_Pending until the next NotifyListeners.
void NavMeshManager::MergeChanges(const NavMeshChangeSet& changes) {
  m_Pending.triangles.Append(changes.triangles);
  m_Pending.links.Append(changes.links);
  m_Pending.meshes.Append(changes.meshes);
}

void NavMeshManager::NotifyListeners() {
  if (m_Pending.IsEmpty()) return;
  // From a copy: a listener may remove itself or another while it is told.
  Array<NavMeshListener*> listeners{Category::StackContainer};
  {
    ReadLockGuard lock(m_Lock);
    listeners.Assign(m_Listeners);
  }
  // The lock is already released here, so a callback can call back into the manager. The change
  // set is lent for the call only, as it is reset after the loop.
  for (NavMeshListener* listener : listeners)
    if (listener->invoker) listener->invoker(listener, &m_Pending);
  m_Pending.Reset();
}

}  // namespace Tovar
