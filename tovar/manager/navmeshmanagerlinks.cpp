// The manager's operations that hand work over: links to the registry, queued mesh
// changes to the dynamic operations, stages to the multistate manager; and the checks of
// computed paths against the meshes and links as they are now.
#include "tovar/links/globalnavlinksmanager.h"
#include "tovar/links/navlinkbuilder.h"
#include "tovar/navmeshmanager.h"
#include "tovar/partition/organizer.h"
#include "tovar/tovar.h"

namespace Tovar {

namespace {

// Each link, dynamic-operation or multistate request is passed to the service that owns the data,
// under the manager's lock wherever registry or mesh data changes. A link enters in two stages: a
// builder resolves the description first, then RegisterBuiltLinks alters the registry. The setters
// edit the registry's link objects in place, and CheckPathValidity later reads the enabled bit
// they write. A service that is absent counts as empty, so lookups in it find nothing and requests
// to it have no effect.
constexpr u32 kNavLinksNotFoundEnable = 0x4E00000Fu;
constexpr u32 kNullNavLinkEnable = 0x4E000010u;
constexpr u32 kNavLinksNotFoundState = 0x4E000011u;
constexpr u32 kNullNavLinkState = 0x4E000012u;

GlobalNavLinksManager* Registry() { return GetGlobalNavLinksManager(); }

}  // namespace

u32 NavMeshManager::GetLinkCount() const {
  const GlobalNavLinksManager* links = Registry();
  // Pending links are counted too, so the total can be larger than the registry's own
  // GetLinkCount.
  return links ? links->GetLinkCount() + links->GetPendingCount() : 0;
}

bool NavMeshManager::AddNavLink(const NavLinkDesc& desc, bool search, Array<NavLink*>* outLinks) {
  GlobalNavLinksManager* links = Registry();
  if (!links) return false;
  // The layer picks one of the registry's eight client tables: a larger one resolves
  // nothing (the registry would refuse every link of it).
  if (desc.layer >= GlobalNavLinksManager::kLayers) {
    TovarLog(0x2E000015u, "%s",
             TovarFormat("Navlink [0x%016llX] refused: layer %u is above 7",
                         static_cast<unsigned long long>(desc.clientId), desc.layer));
    return false;
  }
  // Resolution reads the meshes under the read lock of each query it makes.
  NavLinkBuilder builder(this, 1);
  if (!builder.AddDescription(desc, search)) return false;

  // The write lock is first taken in here, after resolution has finished. The call returns
  // nothing, so true below means that the description resolved; a link the registry did not create
  // shows only by its absence from outLinks.
  RegisterBuiltLinks(builder, outLinks);
  return true;
}

void NavMeshManager::RegisterBuiltLinks(const NavLinkBuilder& builder, Array<NavLink*>* outLinks) {
  GlobalNavLinksManager* links = Registry();
  if (!links) return;
  WriteLockGuard lock(m_Lock);
  const Array<u64>& replaced = builder.GetReplacedIds();
  // Replaced links go before the new ones are registered, and both steps share one write lock, so
  // a reader that takes the lock never meets the state in between.
  if (replaced.Count() != 0) links->UnregisterLinks(replaced.Data(), replaced.Count());
  for (const NavLinkBuildItem& item : builder.GetItems()) {
    const NavLinkEnd ends[2] = {item.source, item.destination};
    NavLink* link = links->RegisterLink(kNoMeshIndex, item.GetLinkId(), ends, item.description);
    // New links are appended and outLinks is not emptied first, so a caller can gather the links
    // of several descriptions in one array.
    if (link && outLinks) outLinks->PushBack(link);
  }
}

bool NavMeshManager::RemoveNavLink(u64 linkId) {
  WriteLockGuard lock(m_Lock);
  GlobalNavLinksManager* links = Registry();
  // False covers both a missing registry and a link that UnregisterLink did not remove.
  return links && links->UnregisterLink(linkId, true);
}

void NavMeshManager::RemoveNavLinksOfClient(u8 layer, u64 clientId) {
  WriteLockGuard lock(m_Lock);
  if (GlobalNavLinksManager* links = Registry()) links->UnregisterClientLinks(layer, clientId);
}

void NavMeshManager::EnableNavLink(u64 linkId, bool enable) {
  WriteLockGuard lock(m_Lock);
  GlobalNavLinksManager* links = Registry();
  // A missing registry and an unknown id both end as a null link, so they share one log message
  // and leave everything unchanged.
  NavLink* link = links ? links->FindLink(linkId) : nullptr;
  if (!link) {
    TovarLog(kNullNavLinkEnable, "Try to enable a NULL NavLink.");
    return;
  }
  // Just the kEnabled bit is set or cleared; the other flags and the state stay as they were.
  // Clearing it makes CheckPathValidity return 2 for a path that enters this link.
  link->flags = static_cast<u8>(enable ? (link->flags | NavLink::kEnabled) : (link->flags & ~NavLink::kEnabled));
}

void NavMeshManager::EnableNavLinksOfClient(u8 layer, u64 clientId, bool enable) {
  WriteLockGuard lock(m_Lock);
  GlobalNavLinksManager* links = Registry();
  // A layer above 7 names no client table: its clients are never found.
  LinkArray* array = links ? links->FindClientLinks(layer, clientId) : nullptr;
  if (!array) {
    TovarLog(kNavLinksNotFoundEnable, "NavLinks not found.");
    return;
  }
  // A null entry is logged and skipped, so the client's remaining links are still changed. An
  // array that exists but is empty passes silently, unlike a client that is not found.
  for (NavLink* link : *array) {
    if (!link) {
      TovarLog(kNullNavLinkEnable, "Try to enable a NULL NavLink.");
      continue;
    }
    link->flags = static_cast<u8>(enable ? (link->flags | NavLink::kEnabled) : (link->flags & ~NavLink::kEnabled));
  }
}

void NavMeshManager::SetNavLinkState(u64 linkId, u32 state) {
  WriteLockGuard lock(m_Lock);
  GlobalNavLinksManager* links = Registry();
  NavLink* link = links ? links->FindLink(linkId) : nullptr;
  if (!link) {
    TovarLog(kNullNavLinkState, "Try to change the state of a NULL NavLink.");
    return;
  }
  // The value is stored as given, with no range check, and does not touch the enabled bit.
  link->state = state;
}

void NavMeshManager::SetNavLinkStateOfClient(u8 layer, u64 clientId, u32 state) {
  WriteLockGuard lock(m_Lock);
  GlobalNavLinksManager* links = Registry();
  LinkArray* array = links ? links->FindClientLinks(layer, clientId) : nullptr;
  if (!array) {
    TovarLog(kNavLinksNotFoundState, "NavLinks not found.");
    return;
  }
  for (NavLink* link : *array) {
    if (!link) {
      TovarLog(kNullNavLinkState, "Try to change the state of a NULL NavLink.");
      continue;
    }
    link->state = state;
  }
}

// The read lock covers the lookup alone and ends on return, so the caller must make sure that the
// link stays registered while it uses the pointer.
const NavLink* NavMeshManager::FindNavLink(u64 linkId) {
  ReadLockGuard lock(m_Lock);
  const GlobalNavLinksManager* links = Registry();
  return links ? links->FindLink(linkId) : nullptr;
}

u32 NavMeshManager::GetNavLinksOfClient(u8 layer, u64 clientId, const Array<NavLink*>** out) {
  ReadLockGuard lock(m_Lock);
  const GlobalNavLinksManager* links = Registry();
  const LinkArray* array = links ? links->FindClientLinks(layer, clientId) : nullptr;
  // The caller gets a pointer to the registry's own array, not a copy. It is set to null when the
  // client has none, so a value left from an earlier call does not survive.
  if (out) *out = array;
  return array ? array->Count() : 0;
}

const NavLink* NavMeshManager::GetFirstNavLinkOfClient(u8 layer, u64 clientId) {
  const Array<NavLink*>* array = nullptr;
  // A count other than zero implies a non-null array with at least one entry, which is what makes
  // index 0 valid.
  return GetNavLinksOfClient(layer, clientId, &array) != 0 ? (*array)[0] : nullptr;
}

bool NavMeshManager::CollectNavLinksInVolume(const QueryVolume& volume, Array<const NavLink*>& out) {
  ReadLockGuard lock(m_Lock);
  Array<NavMesh*> meshes{Category::StackContainer};
  if (CollectCandidatesInVolume(volume, meshes))
    for (NavMesh* mesh : meshes) mesh->CollectNavLinksInVolume(volume, out);
  // The result tells whether out holds anything, including entries it held before the call, since
  // out is not emptied here.
  return out.Count() != 0;
}

bool NavMeshManager::CollectNavLinksAt(const NavLocation& location, Array<const NavLink*>& out) {
  ReadLockGuard lock(m_Lock);
  Array<NavMesh*> meshes{Category::StackContainer};
  if (CollectCandidatesAt(location, meshes))
    for (NavMesh* mesh : meshes) mesh->CollectNavLinksAt(location, out);
  return out.Count() != 0;
}

// The first point that fails decides the result: 3 when its mesh slot is empty or out of range, 2
// for a bad link or triangle. A path whose points all hold gives 0, and so does an empty path.
u32 NavMeshManager::CheckPathValidity(const Array<PathPoint>& points) {
  ReadLockGuard lock(m_Lock);
  const GlobalNavLinksManager* links = Registry();
  for (const PathPoint& point : points) {
    if (point.word == 1) {
      // A point that enters a link holds while the link exists and is enabled.
      const NavLink* link = links ? links->FindLink(point.link) : nullptr;
      if (!link || !(link->flags & NavLink::kEnabled)) return 2;
      continue;
    }
    const u16 meshIndex = MeshIndexOf(point.triangle);
    const u16 triangle = TriangleIndexOf(point.triangle);
    if (meshIndex == kNoMeshIndex || triangle == 0xFFFF) return 2;
    NavMesh* mesh = meshIndex < m_Meshes.Count() ? m_Meshes[meshIndex] : nullptr;
    if (!mesh) return 3;
    // A triangle listed as changed fails even if it still exists, because the path was computed on
    // its earlier shape.
    if (mesh->GetChangedTriangles().Find(triangle) || triangle >= mesh->GetTriangleCount()) return 2;
    const NavTriangle* record = mesh->GetTriangle(triangle);
    // The index check is not enough: a freed triangle keeps its slot below GetTriangleCount and is
    // told apart by its kFree flag.
    if (!record || (record->flags & NavTriangle::kFree)) return 2;
  }
  return 0;
}

void NavMeshManager::QueueActorUpdate(u32 actorId) {
  WriteLockGuard lock(m_Lock);
  // Without m_DynamicOperations the request is dropped and the caller is not told.
  if (m_DynamicOperations) m_DynamicOperations->QueueActorUpdate(static_cast<s32>(actorId));
}

void NavMeshManager::QueueActorRemoval(u32 actorId) {
  WriteLockGuard lock(m_Lock);
  if (m_DynamicOperations) m_DynamicOperations->QueueActorRemoval(static_cast<s32>(actorId));
}

bool NavMeshManager::ProcessDynamicOperations(Array<Path*>* paths, f32 seconds, bool force) {
  bool processed = false;
  {
    WriteLockGuard lock(m_Lock);
    if (m_DynamicOperations) processed = m_DynamicOperations->ProcessOperations(paths, seconds, force);
  }
  // The inner block has ended by now, so the listeners are not called under the write lock taken
  // there. They are called only when ProcessOperations reports work done.
  if (processed) NotifyListeners();
  return processed;
}

u64 NavMeshManager::GetDynamicOperationStat(u32 type) {
  ReadLockGuard lock(m_Lock);
  return m_DynamicOperations ? m_DynamicOperations->GetAverageTime(type) : 0;
}

u64 NavMeshManager::GetDynamicOperationAverageTime() {
  ReadLockGuard lock(m_Lock);
  return m_DynamicOperations ? m_DynamicOperations->GetAverageFinishTime() : 0;
}

bool NavMeshManager::HasMultiState(u16 id) {
  ReadLockGuard lock(m_Lock);
  return m_MultiStates && m_MultiStates->HasMultiState(id);
}

bool NavMeshManager::SetMultiStateCurrentStage(const MultiStateStage* value) {
  WriteLockGuard lock(m_Lock);
  // A null value is turned away here and gives false, as does a missing m_MultiStates.
  return m_MultiStates && value && m_MultiStates->SetCurrentStage(value);
}

bool NavMeshManager::GetMultiStateCurrentStage(u16 id, u16* stage) {
  ReadLockGuard lock(m_Lock);
  // If m_MultiStates is missing, stage is not written, so read it only after a true result.
  return m_MultiStates && m_MultiStates->GetCurrentStage(id, stage);
}

bool NavMeshManager::StitchMultiState(u16 id, bool stitch) {
  WriteLockGuard lock(m_Lock);
  return m_MultiStates && m_MultiStates->StitchCurrentStage(id, stitch);
}

void NavMeshManager::OnActorUnregistered(u32 actorId, const Matrix44& transform, bool destroyMeshes) {
  Array<NavMesh*> meshes{Category::StackContainer};
  // The meshes are gathered into a local list first, so destroying one does not disturb the loop.
  // The write lock is taken per parked mesh and is not held here around DestroyNavMesh.
  CollectNavMeshesByKey(static_cast<s32>(actorId), meshes);
  for (NavMesh* mesh : meshes) {
    if (destroyMeshes) {
      DestroyNavMesh(mesh->GetId(), true);
      continue;
    }
    // The mesh stays registered but leaves the partition's tree until its actor is back.
    WriteLockGuard lock(m_Lock);
    // Meshes of a tile set are neither removed nor parked here.
    if (m_Organizer && !mesh->IsInTileSet()) {
      m_Organizer->RemoveNavMesh(mesh, transform);
      m_Organizer->ParkNavMesh(mesh);
    }
  }
  WriteLockGuard lock(m_Lock);
  if (m_DynamicOperations) {
    // Cancelling comes first; in the other order it could discard the removal that has just been
    // queued. Both steps run whether the meshes were destroyed or parked.
    m_DynamicOperations->CancelActorOperations(static_cast<s32>(actorId));
    m_DynamicOperations->QueueActorRemoval(static_cast<s32>(actorId));
  }
}

void NavMeshManager::SetEventHandler(NavMeshEventHandler* handler) {
  WriteLockGuard lock(m_Lock);
  m_EventHandler = handler;
}

}  // namespace Tovar
