// The registry of navigation links across meshes, one of the library's singletons. A link
// whose two meshes are both present is registered; one whose mesh is missing (not loaded
// yet, or unloaded again) is pending and waits for it. Every mesh with links has a
// MeshLinks record: its links, the links enterable from and touching each triangle, and
// the organizer its spatial link queries use. No lock: the mesh manager's lock guards it.
#pragma once

#include "keel/serialization/serializer.h"
#include "tovar/containers/sachashmap.h"
#include "tovar/types/navtypes.h"

namespace Tovar {

class Organizer;
using LinkArray = Array<NavLink*>;

// The links of one mesh.
class MeshLinks {
 public:
  MeshLinks() = default;
  ~MeshLinks() { Clear(); }
  MeshLinks(const MeshLinks&) = delete;
  MeshLinks& operator=(const MeshLinks&) = delete;

  // The organizer over the mesh's local box (the old one is dropped).
  void CreateOrganizer(const Vector4& centre, const Vector4& halfExtents);
  // Lists the link once; with an organizer it is placed there too.
  void AddLink(NavLink* link);
  // Removes the first occurrence (the others keep their order) and its organizer entry.
  bool RemoveLink(NavLink* link);
  // Empties the organizer and places every listed link again.
  void RebuildOrganizer();
  // Drops the organizer, the per-triangle tables and the list.
  void Clear();
  // Moves the per-triangle entries of old triangle i to remap[i] (i below the count); the
  // entries of a triangle mapped to 0xFFFF (gone) are dropped.
  void RemapTriangles(const Array<u16>& remap);

  // The candidates of a spatial query, out emptied first: every link without an organizer;
  // else its unplaced links, then the stored ones near the location's probe or the volume
  // (moved into the space of mesh meshIndex when it is placed).
  void CollectLinksAt(const NavLocation& location, u16 meshIndex, Array<const NavLink*>& out) const;
  void CollectLinksInVolume(const QueryVolume& volume, u16 meshIndex, Array<const NavLink*>& out) const;

  const LinkArray& GetLinks() const { return m_Links; }
  Organizer* GetOrganizer() const { return m_Organizer; }
  LinkArray* FindEnterable(u16 triangle) const;
  LinkArray* FindTouching(u16 triangle) const;
  Keel::SacHashMap<u32, LinkArray*>& GetEnterable() { return m_Enterable; }
  Keel::SacHashMap<u32, LinkArray*>& GetTouching() { return m_Touching; }

 private:
  LinkArray m_Links{Category::Container};
  Keel::SacHashMap<u32, LinkArray*> m_Enterable{37, Category::Container};
  Keel::SacHashMap<u32, LinkArray*> m_Touching{37, Category::Container};
  Organizer* m_Organizer = nullptr;
  Vector4 m_Centre;
  Vector4 m_HalfExtents;
};

class GlobalNavLinksManager {
 public:
  static constexpr u32 kLayers = 8;
  using ClientIDMap = Keel::SacHashMap<u64, LinkArray*>;

  GlobalNavLinksManager();
  virtual ~GlobalNavLinksManager();
  GlobalNavLinksManager(const GlobalNavLinksManager&) = delete;
  GlobalNavLinksManager& operator=(const GlobalNavLinksManager&) = delete;

  // Registers the link of the identifier with the two ends (source, destination) and the
  // description; meshIndex names a mesh being loaded (present although the manager does
  // not hold it yet) or is 0xFFFF. Registered when both meshes are present (a pending
  // link of the identifier becomes registered), else pending. Null (logged) when the
  // identifier is already registered, or already pending with a mesh missing, or the
  // layer is above 7.
  NavLink* RegisterLink(u16 meshIndex, u64 id, const NavLinkEnd* ends, const NavLinkDesc& desc);
  // Removes the link (pending first, then registered); false when there is none.
  bool UnregisterLink(u64 id, bool removeFromClient);
  void UnregisterLinks(const u64* ids, u32 count);
  // Removes every link of the client; "Links not found" when it has none.
  void UnregisterClientLinks(u8 layer, u64 clientId);
  NavLink* FindLink(u64 id) const;
  // The client's links, or null (also for a layer above 7).
  LinkArray* FindClientLinks(u8 layer, u64 clientId) const;
  // The links enterable from, or touching, a triangle; null when none.
  LinkArray* FindEnterableLinks(u16 meshIndex, u16 triangle) const;
  LinkArray* FindTouchingLinks(u16 meshIndex, u16 triangle) const;
  // The manager registered the mesh (its links get their organizer) or unregistered it
  // (its inter-mesh links become pending, the others go).
  void OnNavMeshRegistered(u16 meshIndex, const AxisAlignedBox& localBox);
  void OnNavMeshUnregistered(u16 meshIndex);
  // The link section of a mesh archive: a count, then each link record. Reading registers
  // every record under the loading mesh's index (each starts enabled); a record whose end
  // on that mesh names a triangle not below triangleCount is skipped with a log line, and
  // reading stops where the archive runs out.
  // False, nothing read, when the archive cannot hold the count it gives.
  bool ReadMeshLinks(u16 meshIndex, Keel::Serializer& archive, u32 triangleCount);
  void WriteMeshLinks(u16 meshIndex, Keel::Serializer& archive);
  // Frees every link and MeshLinks.
  void Clear();
  // The links of the mesh whose type shares a bit with the location's link type and whose
  // state has every bit of its link state: within its radius of the probe (P one back
  // length behind the position, Q length ahead of P), or meeting the volume. Appended (once
  // each for a location); whether out holds any. The enabled flag is not looked at.
  bool CollectLinksAt(u16 meshIndex, const NavLocation& location, Array<const NavLink*>& out) const;
  bool CollectLinksInVolume(u16 meshIndex, const QueryVolume& volume, Array<const NavLink*>& out) const;
  // The mesh's record, created when absent (with an organizer when the manager holds it).
  MeshLinks* GetMeshLinks(u16 meshIndex);
  MeshLinks* FindMeshLinks(u16 meshIndex) const;

  void AttachLink(NavLink* link, NavTriangleId source, NavTriangleId destination);
  void DetachLink(NavLink* link);
  void IndexLinkTriangles(NavLink* link);
  void UnindexLinkTriangles(NavLink* link);

  u32 GetLinkCount() const { return m_Links.Count(); }
  u32 GetPendingCount() const { return m_PendingLinks.Count(); }

 private:
  bool IsMeshPresent(u16 index, u16 loading) const;
  void AddToClient(NavLink* link);
  void RemoveFromClient(NavLink* link);

  ClientIDMap* m_ClientMaps[kLayers] = {};
  Keel::SacHashMap<u32, MeshLinks*> m_MeshLinks{37, Category::Container};
  Keel::SacHashMap<u64, NavLink*> m_Links{1009, Category::Container};
  Keel::SacHashMap<u64, NavLink*> m_PendingLinks{37, Category::Container};
};

}  // namespace Tovar
