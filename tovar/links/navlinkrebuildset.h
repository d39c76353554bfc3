// The links a dynamic operation touched (an end on a triangle it deleted), kept as their
// descriptions while the old links go, then built again against the changed meshes. A
// description that no longer resolves loses its links, with a message.
#pragma once

#include <vector>

#include "tovar/containers/array.h"
#include "tovar/types/navtypes.h"

namespace Tovar {

class NavLinkRebuildSet {
 public:
  static constexpr u32 kCategory = 0x0F000008;

  NavLinkRebuildSet() = default;
  NavLinkRebuildSet(const NavLinkRebuildSet&) = delete;
  NavLinkRebuildSet& operator=(const NavLinkRebuildSet&) = delete;

  // Records each link's description (edge descriptions with their location pairs in
  // canonical order) and the identifiers to remove: the link alone for a point link or a
  // link of client 0 with a type bit of 0x17F00000 in its high word, else every link of
  // its client in its layer.
  void CollectLinks(const Array<NavLink*>& links);
  // Appends the description unless an equal one is present.
  bool AddDescription(const NavLinkDesc& description);
  // Removes the listed links through the manager, announcing them as removed.
  void RemoveOldLinks();
  // Builds every description again and registers the links; a description that does
  // not resolve is logged as lost. Answers how many links it registered.
  u32 RebuildLinks();

  const std::vector<NavLinkDesc>& GetDescriptions() const { return m_Descriptions; }
  const Array<u64>& GetIdentifiers() const { return m_Identifiers; }

 private:
  std::vector<NavLinkDesc> m_Descriptions;
  Array<u64> m_Identifiers{kCategory};
};

}  // namespace Tovar
