// Turns link descriptions into build items whose ends are bound to triangles: a point
// link's two locations are each placed on the nearest triangle of the meshes, an edge
// link becomes one item per pair of triangle pieces along its two edges. The items are
// then registered in build order under their identifiers.
#pragma once

#include <vector>

#include "tovar/containers/array.h"
#include "tovar/types/navtypes.h"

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
  // (allowNearest = search), or the items of an edge-link description; false (nothing
  // added) when an end lies on no mesh or no pair gives an item.
  bool AddDescription(const NavLinkDesc& description, bool search);
  // Binds the source, then the destination; logs the first end found on no mesh and
  // answers false (the destination is not searched when the source fails).
  bool ResolvePointLink(NavLinkBuildItem& item);
  // Computes the item's checksum and appends it unless an item with that checksum is
  // already here.
  bool AddUniqueItem(NavLinkBuildItem& item);

  const std::vector<NavLinkBuildItem>& GetItems() const { return m_Items; }
  // Identifiers of registered links the items replace (removed before they register).
  const Array<u64>& GetReplacedIds() const { return m_Replaced; }
  NavMeshManager* GetManager() const { return m_Manager; }
  bool GetCheckActors() const { return m_CheckActors; }

 private:
  std::vector<NavLinkBuildItem> m_Items;
  Array<u64> m_Replaced;
  NavMeshManager* m_Manager;
  bool m_CheckActors = true;
  bool m_Search = false;
};

}  // namespace Tovar
