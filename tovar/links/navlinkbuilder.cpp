/*
 * Turns link descriptions into build items with a source and a destination end, and gives each
 * item its link identifier. A point link is resolved here by finding the nearest triangle to each
 * of its two locations, while an edge link is handed to EdgeLinkBuilder, which may produce several
 * items.
 */
#include "tovar/links/navlinkbuilder.h"

#include <cfloat>

#include "tovar/links/edgelinkbuilder.h"
#include "tovar/navlocation.h"
#include "tovar/navmeshmanager.h"
#include "tovar/tovar.h"

namespace Tovar {

u64 NavLinkBuildItem::GetLinkId() const {
  // A checksum of zero counts as not computed yet and is worked out on the spot.
  const u32 low = checksum != 0 ? checksum : ComputeLinkChecksum(source, destination, description);
  // Source mesh 3 and destination mesh 5 give 0x00030005, the upper half of the identifier; the
  // registry splits it again to find both meshes.
  const u32 high = (u32(MeshIndexOf(source.triangle)) << 16) | MeshIndexOf(destination.triangle);
  return (u64(high) << 32) | low;
}

NavLinkBuilder::NavLinkBuilder(NavMeshManager* manager, u32 capacity) : m_Manager(manager) {
  m_Items.reserve(capacity);
}

bool NavLinkBuilder::AddDescription(const NavLinkDesc& description, bool search) {
  m_Search = search;
  if (description.kind == kNavLinkEdge)
    return EdgeLinkBuilder(this, EdgeLinkBuilder::kTolerance, FLT_MAX, m_CheckActors).Build(description);
  NavLinkBuildItem item;
  item.description = description;
  if (!ResolvePointLink(item)) return false;
  m_Items.push_back(item);
  return true;
}

bool NavLinkBuilder::AddUniqueItem(NavLinkBuildItem& item) {
  item.checksum = ComputeLinkChecksum(item.source, item.destination, item.description);
  // Only checksums are compared, and point links are added by AddDescription without this test.
  for (const NavLinkBuildItem& held : m_Items)
    if (held.checksum == item.checksum) return false;
  m_Items.push_back(item);
  return true;
}

bool NavLinkBuilder::ResolvePointLink(NavLinkBuildItem& item) {
  static const char* const kEndNames[2] = {"Source", "Destination"};
  for (u32 i = 0; i < 2; ++i) {
    const NavLocation& location = item.description.locations[i];
    const NavLocation copy(location);
    LocateResult found;
    if (!m_Manager || !m_Manager->FindNearestTriangle(copy, &found, m_Search)) {
      TovarLog(0x2E00001Du, "%s",
               TovarFormat("Navlink [0x%016llX] (%4.2f, %4.2f, %4.2f) %s not found",
                           static_cast<unsigned long long>(item.description.clientId),
                           static_cast<double>(location.position.x), static_cast<double>(location.position.y),
                           static_cast<double>(location.position.z), kEndNames[i]));
      // One unresolved end is enough to drop the link; the caller then stores no item.
      return false;
    }
    (i == 0 ? item.source : item.destination).BuildPoint(found.triangle, found.localPoint, location);
  }
  return true;
}

}  // namespace Tovar
