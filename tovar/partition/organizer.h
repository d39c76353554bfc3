// The library's world partition: an octree of cubes whose nodes hold item pointers, each
// item in the deepest node (depth 1 to 7) whose octant cube contains its box. One class
// serves two roles: the manager's NavMeshOrganizer indexes meshes by their world boxes
// (a mesh riding an actor that is not registered yet waits in the unplaced list), and a
// mesh's NavLinkOrganizer indexes its intra-mesh links by their local bounds (its
// inter-mesh links sit in the unplaced list). No lock: the manager's lock serialises use.
#pragma once

#include "tovar/containers/array.h"
#include "tovar/mesh/nodepool.h"
#include "tovar/types/navtypes.h"

namespace Tovar {

class NavMesh;

struct alignas(16) OrganizerNode {
  // Bit 0: x >= centre x, bit 1: y >= centre y, bit 2: z >= centre z.
  u32 OctantOf(const Vector4& p) const {
    return (p.x >= centre.x ? 1u : 0u) | (p.y >= centre.y ? 2u : 0u) | (p.z >= centre.z ? 4u : 0u);
  }
  bool IsEmpty() const;
  // Appends the items of every node whose loose cube (2 x half size + 1e-6 from the
  // centre) the box of centre q and half extents h reaches.
  void CollectItems(const Vector4& q, const Vector4& h, Array<void*>& out) const;
  // Returns every node below this one to the pool and empties this node's items.
  void ClearChildren(NodePool<OrganizerNode>& pool);

  u32 depth = 0;
  Vector4 centre;
  f32 halfSize = 0.0f;
  OrganizerNode* children[8] = {};
  Array<void*> items{Category::Container};
};

using OrganizerNodePool = NodePool<OrganizerNode>;

class Organizer {
 public:
  static constexpr u32 kMaxDepth = 7;

  // The root at depth 1 around the centre, its half size the largest of the half extents.
  Organizer(const Vector4& centre, const Vector4& halfExtents);
  ~Organizer();
  Organizer(const Organizer&) = delete;
  Organizer& operator=(const Organizer&) = delete;
  // In the library's memory under the tag and category; null when memory ran out.
  static Organizer* Create(const Vector4& centre, const Vector4& halfExtents, const char* tag, u32 category);
  static void Destroy(Organizer* organizer);

  OrganizerNode* GetRoot() const { return m_Root; }
  const OrganizerNodePool& GetPool() const { return m_NodePool; }
  const Array<void*>& GetUnplaced() const { return m_Unplaced; }

  // False when the box lies wholly outside the root's reach on an axis.
  bool InsertItem(void* item, const AxisAlignedBox& box);
  // The box must be the one the item went in with. Releases the path's nodes the removal
  // leaves empty; false when the item is not stored.
  bool RemoveItem(void* item, const AxisAlignedBox& box);

  // --- Meshes (the manager's organizer) ---
  // Places the mesh, or parks it while its actor is not registered.
  bool InsertNavMesh(NavMesh* mesh);
  // Stores the mesh by the bounds of its world box; logs and answers false when they lie
  // outside the world.
  bool PlaceNavMesh(NavMesh* mesh);
  // Takes the mesh out as it was placed under the given actor transform (or out of the
  // unplaced list).
  bool RemoveNavMesh(NavMesh* mesh, const Matrix44& actorTransform);
  // Parks the mesh (once) in the unplaced list, where it waits for its actor to return.
  void ParkNavMesh(NavMesh* mesh) { m_Unplaced.PushUnique(mesh); }
  // Places the parked meshes of the actor, which is registered now.
  void PlaceActorNavMeshes(s32 actorId);
  // Meshes whose world box meets the location's probe box, then the tile-set meshes of the
  // cells within the probe's radius that it meets, appended to out; answers whether out
  // holds any.
  bool CollectNavMeshesAt(u32 layerMask, const NavLocation& location, Array<NavMesh*>& out) const;
  // Meshes meeting the volume (its box for a non-zero kind, else its bounds).
  void CollectNavMeshesInVolume(const QueryVolume& volume, u32 layerMask, Array<NavMesh*>& out) const;

  // --- Links (a mesh's organizer) ---
  // An intra-mesh link by its bounds (not stored when out of reach); an inter-mesh link
  // in the unplaced list, once.
  void InsertLink(const NavLink* link);
  bool RemoveLink(const NavLink* link);
  // out becomes the unplaced links followed by the stored ones the volume's bounds reach.
  bool CollectLinksInBox(const QueryVolume& volume, Array<const NavLink*>& out) const;

 private:
  // The mesh's actor is needed and not registered.
  static bool WaitsForActor(const NavMesh* mesh);

  OrganizerNode* m_Root = nullptr;
  u32 m_MaxDepth = kMaxDepth;
  OrganizerNodePool m_NodePool;
  Array<void*> m_Unplaced{Category::Container};
};

// The two roles go by these names in the owners' records and allocation tags.
using NavMeshOrganizer = Organizer;
using NavLinkOrganizer = Organizer;

// The mesh filter of the organizer's queries: surface and layer bits, activity, and the
// box test (the oriented box when given, else the axis-aligned one).
bool OrganizerAcceptsMesh(const NavMesh& mesh, s32 surface, u32 layerMask, bool includeInactive,
                          const OrientedBox* orientedTest, const AxisAlignedBox* alignedTest);

}  // namespace Tovar
