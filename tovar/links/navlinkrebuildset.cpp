/*
 * Carries links over a change to the meshes in three steps that share two lists. Collecting fills
 * a list of descriptions and a list of identifiers, removing unregisters by identifier and empties
 * that list, and rebuilding turns the descriptions into items of a NavLinkBuilder, registers them
 * and empties the other list. Collecting has to come first, because the later steps work from
 * these lists and not from the link objects.
 */
#include "tovar/links/navlinkrebuildset.h"

#include "tovar/links/navlinkbuilder.h"
#include "tovar/navmeshmanager.h"
#include "tovar/tovar.h"

namespace Tovar {
namespace {

constexpr u32 kLinkLost = 0x46000004;
// Type bits (high word) of client-0 links that stand alone: removed one by one.
constexpr u64 kSingleLinkTypes = 0x17F00000ull;

}  // namespace

void NavLinkRebuildSet::CollectLinks(const Array<NavLink*>& links) {
  NavMeshManager* manager = GetNavMeshManager();
  for (NavLink* link : links) {
    if (!link) continue;
    NavLinkDesc description(*link, true);
    // A point link keeps its ends as they were: exchanging them would turn a one-way
    // link around.
    if (description.kind == kNavLinkEdge) description.OrderLocations();
    AddDescription(description);
    const bool alone = (link->clientId == 0 && ((link->type >> 32) & kSingleLinkTypes) != 0) ||
                       link->kind == kNavLinkPoint;
    // One edge description can build into several links of the same client, so that client's whole
    // list in the layer is marked for removal. Without a manager or such a list, the link's own
    // identifier is taken instead.
    const Array<NavLink*>* client = nullptr;
    if (!alone && manager && manager->GetNavLinksOfClient(link->layer, link->clientId, &client) && client) {
      for (NavLink* other : *client)
        if (other) m_Identifiers.PushUnique(other->id);
    } else {
      m_Identifiers.PushUnique(link->id);
    }
  }
}

bool NavLinkRebuildSet::AddDescription(const NavLinkDesc& description) {
  for (const NavLinkDesc& known : m_Descriptions)
    if (known.IsSame(description)) return false;
  m_Descriptions.push_back(description);
  return true;
}

void NavLinkRebuildSet::RemoveOldLinks() {
  NavMeshManager* manager = GetNavMeshManager();
  NavMeshChangeSet removed;
  for (u64 id : m_Identifiers) {
    removed.links.PushBack(id);
    if (manager) manager->RemoveNavLink(id);
  }
  // The removals are merged as one change set after the loop, and nothing is merged when no
  // identifier was listed.
  if (manager && !removed.IsEmpty()) manager->MergeChanges(removed);
  m_Identifiers.Resize(0);
}

u32 NavLinkRebuildSet::RebuildLinks() {
  NavMeshManager* manager = GetNavMeshManager();
  if (!manager) return 0;
  NavLinkBuilder builder(manager, 3 * static_cast<u32>(m_Descriptions.size()));
  for (NavLinkDesc& description : m_Descriptions) {
    for (NavLocation& location : description.locations) location.patchType = 255;
    // A description that fails adds nothing to the builder, so the others still build and
    // register.
    if (builder.AddDescription(description, false)) continue;
    const bool edge = description.kind == kNavLinkEdge;
    const Vector4& a = description.locations[0].position;
    // An edge link keeps its source edge in locations 0 and 1 and its destination edge in 2 and 3,
    // while a point link uses 0 and 1. The message thus shows the first point of either end.
    const Vector4& b = description.locations[edge ? 2 : 1].position;
    TovarLog(kLinkLost,
             "The %s link at (%6.2f, %6.2f, %6.2f) --- (%6.2f, %6.2f, %6.2f) [Client:%016llX] could not be rebuilt "
             "and has been lost.",
             edge ? "edge" : "point", static_cast<double>(a.x), static_cast<double>(a.y), static_cast<double>(a.z),
             static_cast<double>(b.x), static_cast<double>(b.y), static_cast<double>(b.z),
             static_cast<unsigned long long>(description.clientId));
  }
  Array<NavLink*> registered{Category::StackContainer};
  manager->RegisterBuiltLinks(builder, &registered);
  m_Descriptions.clear();
  return registered.Count();
}

}  // namespace Tovar
