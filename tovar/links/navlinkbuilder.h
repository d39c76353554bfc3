// Turns link descriptions into build items whose ends are bound to triangles: a point
// link's two locations are each placed on the nearest triangle of the meshes. The items
// are then registered in build order under their identifiers.
#pragma once

#include <vector>

#include "tovar/navtypes.h"

namespace Tovar {

class NavMeshManager;

// One link ready for registration.
struct NavLinkBuildItem {
  NavLinkEnd source;
  NavLinkEnd destination;
  NavLinkDesc description;
  u32 checksum = 0;  // 0: not computed yet

  // Low 32 bits the checksum (computed from the ends and the description when it is 0),
  // high 32 bits the source triangle's mesh index over the destination's.
  u64 GetLinkId() const;
};

class NavLinkBuilder {
 public:
  NavLinkBuilder(NavMeshManager* manager, u32 capacity);

  // Adds the item of a point-link description, its ends located with FindNearestTriangle
  // (allowNearest = search); false (nothing added) when an end lies on no mesh. Edge
  // links are not built yet: false.
  bool AddDescription(const NavLinkDesc& description, bool search);
  // Binds the source, then the destination; logs the first end found on no mesh and
  // answers false (the destination is not searched when the source fails).
  bool ResolvePointLink(NavLinkBuildItem& item);

  const std::vector<NavLinkBuildItem>& GetItems() const { return m_Items; }

 private:
  std::vector<NavLinkBuildItem> m_Items;
  NavMeshManager* m_Manager;
  bool m_Search = false;
};

}  // namespace Tovar
