// A mesh's view of its links: the registry's record for the mesh's index.
#include "tovar/links/globalnavlinksmanager.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshmanager.h"
#include "tovar/tovar.h"

namespace Tovar {

namespace {
// Answers null without a registry, for a mesh that has no index, and for an index the registry has
// no record of. The callers here treat these cases alike, as a mesh without links.
const MeshLinks* LinksOfMesh(u16 index) {
  const GlobalNavLinksManager* registry = GetGlobalNavLinksManager();
  return registry && index != kNoMeshIndex ? registry->FindMeshLinks(index) : nullptr;
}
}  // namespace

u32 NavMesh::GetNavLinkCount() const {
  const MeshLinks* links = LinksOfMesh(m_Index);
  return links ? links->GetLinks().Count() : 0;
}

// Searches the whole registry by identifier, so the link found need not touch this mesh.
const NavLink* NavMesh::FindNavLink(u64 linkId) const {
  const GlobalNavLinksManager* registry = GetGlobalNavLinksManager();
  return registry ? registry->FindLink(linkId) : nullptr;
}

const NavLink* NavMesh::GetNavLink(u16 position) const {
  const MeshLinks* links = LinksOfMesh(m_Index);
  return links && position < links->GetLinks().Count() ? links->GetLinks()[position] : nullptr;
}

bool NavMesh::CollectNavLinksInVolume(const QueryVolume& volume, Array<const NavLink*>& out) {
  const GlobalNavLinksManager* registry = GetGlobalNavLinksManager();
  return registry && registry->CollectLinksInVolume(m_Index, volume, out);
}

bool NavMesh::CollectNavLinksAt(const NavLocation& location, Array<const NavLink*>& out) {
  const GlobalNavLinksManager* registry = GetGlobalNavLinksManager();
  return registry && registry->CollectLinksAt(m_Index, location, out);
}

// Adds to what the caller already has in the array and answers the array's total count, not the
// number added by this call.
u32 NavMesh::CollectLinkedNavMeshIds(Array<u64>& ids) const {
  const MeshLinks* links = LinksOfMesh(m_Index);
  NavMeshManager* manager = GetNavMeshManager();
  if (!links || !manager) return ids.Count();
  for (const NavLink* link : links->GetLinks()) {
    // Takes the end that is not on this mesh. When both ends lie on it, the result is this mesh's
    // own index, and so its own identifier is added.
    const u16 other = MeshIndexOf(link->destination.triangle) == m_Index ? MeshIndexOf(link->source.triangle)
                                                                          : MeshIndexOf(link->destination.triangle);
    const u64 id = manager->GetNavMeshId(other);
    if (id != kNoMeshId) ids.PushUnique(id);
  }
  return ids.Count();
}

}  // namespace Tovar
