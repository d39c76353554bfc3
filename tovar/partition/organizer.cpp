/*
 * Sorts meshes and links into an octree of cubes so that a box query needs to visit only nearby
 * nodes. Insertion and removal descend by the same octant test, so an item should be removed with
 * the box it went in with. Meshes waiting for their actor and links between two meshes stay in the
 * flat m_Unplaced list instead. Items are void pointers cast back by the method that reads them,
 * so one organizer must hold either meshes or links, not both. Mesh queries take coarse candidates
 * from the tree, add those of the manager's tile sets and pass each through OrganizerAcceptsMesh;
 * link queries return their candidates untested.
 */
#include "tovar/partition/organizer.h"

#include <cmath>

#include "tovar/actor.h"
#include "tovar/geometry/predicates.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshmanager.h"
#include "tovar/tovar.h"

namespace Tovar {

namespace {

constexpr u32 kOrganizerFirstBlock = 20;
constexpr u32 kOrganizerFurtherBlocks = 10;
// Widens a node's reach a little so that a box just touching its limit is not lost to rounding.
constexpr f32 kOrganizerReachSlack = 0.000001f;
// Lower limit for the length and radius of a probe in the coarse searches, so that a probe of zero
// size still covers some space.
constexpr f32 kMinimumProbe = 0.05f;

// Whether the box lies wholly outside the cube of half extent r around c on an axis.
bool OutsideReach(const Vector4& minimum, const Vector4& maximum, const Vector4& c, f32 r) {
  // The comparisons are strict, so a box that only touches the cube counts as within reach.
  return maximum.x < c.x - r || minimum.x > c.x + r || maximum.y < c.y - r || minimum.y > c.y + r ||
         maximum.z < c.z - r || minimum.z > c.z + r;
}

// The octant's span on one axis: from the centre toward the side the bit picks.
bool WithinSpan(f32 low, f32 high, f32 centre, f32 half, bool upper) {
  // With centre 0 and half 8 the upper span is 0 to 8 and the lower -8 to 0. A box from 1 to 3
  // fits the upper one; a box from -1 to 3 crosses the centre and fits neither.
  const f32 from = upper ? centre : centre - half;
  const f32 to = upper ? centre + half : centre;
  return low >= from && high <= to;
}

Vector4 OctantCentre(const OrganizerNode& node, u32 k) {
  // Bits 0, 1 and 2 of k pick the upper side in x, y and z, as in FittingOctant. For a node at 0
  // with half size 8, octant 5 is centred at (4, -4, 4) and has half size 4.
  const f32 q = node.halfSize / 2.0f;
  return {node.centre.x + ((k & 1) ? q : -q), node.centre.y + ((k & 2) ? q : -q), node.centre.z + ((k & 4) ? q : -q),
          0.0f};
}

// The octant of the box's centre when the box fits in its cube; 8 when it does not.
u32 FittingOctant(const OrganizerNode& node, const AxisAlignedBox& box) {
  const Vector4 c = Scale(Add(box.minimum, box.maximum), 0.5f);
  // Testing one octant is enough: a box that fits into an octant has its centre there too. 8 is
  // one past the last child index, so callers must check for it before indexing children.
  const u32 k = node.OctantOf(c);
  const f32 h = node.halfSize;
  const bool fits = WithinSpan(box.minimum.x, box.maximum.x, node.centre.x, h, k & 1) &&
                    WithinSpan(box.minimum.y, box.maximum.y, node.centre.y, h, k & 2) &&
                    WithinSpan(box.minimum.z, box.maximum.z, node.centre.z, h, k & 4);
  return fits ? k : 8;
}

// Removes the item from the first node of the subtree that holds it.
bool RemoveAnywhere(OrganizerNode* node, void* item, OrganizerNodePool& pool) {
  // Searches without a box, so it may walk the whole subtree; RemoveNavMesh falls back on it when
  // the search by box fails.
  u32 at = 0;
  if (node->items.Find(item, &at)) {
    // The last item fills the gap, so the order of items in a node is not kept.
    node->items[at] = node->items[node->items.Count() - 1];
    node->items.Erase(node->items.Count() - 1);
    return true;
  }
  // The child is taken by reference so that setting it to null clears the parent's slot. Nodes
  // left empty are released on the way back up, but the node the search started from stays, which
  // keeps the root alive.
  for (OrganizerNode*& child : node->children) {
    if (!child || !RemoveAnywhere(child, item, pool)) continue;
    if (child->IsEmpty()) {
      pool.Release(child);
      child = nullptr;
    }
    return true;
  }
  return false;
}

AxisAlignedBox BoundsOf(const OrientedBox& box) {
  AxisAlignedBox out;
  out.FromOrientedBox(box);
  return out;
}

}  // namespace

bool OrganizerNode::IsEmpty() const {
  if (items.Count()) return false;
  // A child counts even if it holds nothing itself, so a node is released only after its children
  // are gone.
  for (const OrganizerNode* child : children)
    if (child) return false;
  return true;
}

void OrganizerNode::CollectItems(const Vector4& q, const Vector4& h, Array<void*>& out) const {
  // q is the centre and h the half extents of the query box. The reach is twice the half size, as
  // in InsertItem, because the root also takes items lying beyond its own cube: with half size 8
  // around 0, queries touching -16 to 16 visit the node.
  if (OutsideReach(Subtract(q, h), Add(q, h), centre, 2.0f * halfSize + kOrganizerReachSlack)) return;
  // The node's items are added without testing their own boxes, so the result is a list of
  // candidates.
  out.Append(items);
  for (const OrganizerNode* child : children)
    if (child) child->CollectItems(q, h, out);
}

void OrganizerNode::ClearChildren(NodePool<OrganizerNode>& pool) {
  for (OrganizerNode*& child : children) {
    if (!child) continue;
    // Grandchildren go first, since the pointers to them are held in the child about to be
    // released.
    child->ClearChildren(pool);
    pool.Release(child);
    child = nullptr;
  }
  items.Resize(0);
}

Organizer::Organizer(const Vector4& centre, const Vector4& halfExtents)
    : m_NodePool(kOrganizerFirstBlock, kOrganizerFurtherBlocks, 16) {
  m_Root = m_NodePool.Take();
  if (!m_Root) return;
  // The root is level 1, so m_MaxDepth counts levels including the root.
  m_Root->depth = 1;
  m_Root->centre = {centre.x, centre.y, centre.z, 0.0f};
  // The largest extent makes the root a cube that covers the others: (100, 50, 20) gives a half
  // size of 100.
  m_Root->halfSize = std::fmax(halfExtents.x, std::fmax(halfExtents.y, halfExtents.z));
}

Organizer::~Organizer() { m_Unplaced.ClearAndFree(); }

Organizer* Organizer::Create(const Vector4& centre, const Vector4& halfExtents, const char* tag, u32 category) {
  void* block = Alloc(sizeof(Organizer), alignof(Organizer), category, tag);
  if (!block) return nullptr;
  auto* organizer = new (block) Organizer(centre, halfExtents);
  // Without a root node the organizer could hold nothing in its tree, so creation fails as a
  // whole.
  if (!organizer->m_Root) {
    Destroy(organizer);
    return nullptr;
  }
  return organizer;
}

void Organizer::Destroy(Organizer* organizer) {
  if (!organizer) return;
  organizer->~Organizer();
  Free(organizer);
}

bool Organizer::InsertItem(void* item, const AxisAlignedBox& box) {
  if (!m_Root ||
      OutsideReach(box.minimum, box.maximum, m_Root->centre, 2.0f * m_Root->halfSize + kOrganizerReachSlack))
    return false;
  OrganizerNode* node = m_Root;
  // Goes down while an octant can hold the whole box. From a root at 0 with half size 8, a box
  // from 1 to 3 on each axis enters the octant 0 to 8, then 0 to 4, and stays there because it
  // crosses that node's centre at 2, provided m_MaxDepth allows three levels.
  while (node->depth < m_MaxDepth) {
    const u32 k = FittingOctant(*node, box);
    if (k == 8) break;
    if (!node->children[k]) {
      OrganizerNode* child = m_NodePool.Take();
      if (!child) break;  // no memory for the child: the item stays here
      child->depth = node->depth + 1;
      child->centre = OctantCentre(*node, k);
      child->halfSize = node->halfSize / 2.0f;
      node->children[k] = child;
    }
    node = node->children[k];
  }
  return node->items.PushBack(item);
}

bool Organizer::RemoveItem(void* item, const AxisAlignedBox& box) {
  if (!m_Root) return false;
  OrganizerNode* path[kMaxDepth + 1] = {};
  u32 length = 0;
  path[length++] = m_Root;
  // Repeats InsertItem's descent and records the nodes passed, ending early where a child does not
  // exist.
  for (OrganizerNode* node = m_Root; node->depth < m_MaxDepth && length <= kMaxDepth;) {
    const u32 k = FittingOctant(*node, box);
    if (k == 8 || !node->children[k]) break;
    node = node->children[k];
    path[length++] = node;
  }
  // Searched from the deepest node up because an item may sit higher than its box asks for, as
  // when InsertItem had no memory for a child.
  for (u32 i = length; i-- > 0;) {
    OrganizerNode* node = path[i];
    u32 at = 0;
    if (!node->items.Find(item, &at)) continue;
    node->items[at] = node->items[node->items.Count() - 1];
    node->items.Erase(node->items.Count() - 1);
    // Releases empty nodes from the end of the path upward and stops at the first one still in
    // use. The condition j > 0 spares the root, and the parent's pointer is cleared before the
    // node goes back to the pool.
    for (u32 j = length - 1; j > 0 && path[j]->IsEmpty(); --j) {
      for (OrganizerNode*& child : path[j - 1]->children)
        if (child == path[j]) child = nullptr;
      m_NodePool.Release(path[j]);
    }
    return true;
  }
  return false;
}

bool Organizer::WaitsForActor(const NavMesh* mesh) {
  const s32 actor = mesh->GetActorId();
  if (actor == -1) return false;
  ActorManager* actors = GetActorManager();
  // A mesh with an actor waits until the actor is registered and the mesh has its pointer; until
  // then its world position can't be relied on for the tree.
  return !actors || !actors->IsActorRegistered(static_cast<u32>(actor)) || !mesh->GetActor();
}

bool Organizer::InsertNavMesh(NavMesh* mesh) {
  if (!mesh) return false;
  // True for a waiting mesh means that it was put on m_Unplaced, not that it is in the tree;
  // PlaceActorNavMeshes moves it later.
  if (!WaitsForActor(mesh)) return PlaceNavMesh(mesh);
  return m_Unplaced.PushBack(mesh);
}

bool Organizer::PlaceNavMesh(NavMesh* mesh) {
  OrientedBox box;
  mesh->GetWorldOrientedBox(&box);
  if (InsertItem(mesh, BoundsOf(box))) return true;
  TovarLog(0x4E000013u, "The Navmesh is outside the partionner. Please increase the world size in "
                        "Tovar::NavMeshManager::Init.");
  return false;
}

bool Organizer::RemoveNavMesh(NavMesh* mesh, const Matrix44& actorTransform) {
  if (!mesh) return false;
  // Being in a waiting state does not prove that the mesh is on the list, as its actor may have
  // gone after it was placed; if nothing was removed, the tree is searched.
  if (WaitsForActor(mesh) && m_Unplaced.RemoveAll(mesh) != 0) return true;
  Matrix44 placement;
  // The box is rebuilt from the transform passed in, not the actor's present one. It should be the
  // transform the mesh was placed with, so that the descent leads to the same node.
  mesh->ComputeTransformWith(actorTransform, &placement);
  OrientedBox local;
  mesh->GetLocalOrientedBox(&local);
  if (RemoveItem(mesh, BoundsOf(local.Transformed(placement)))) return true;
  // Wherever else it is (its actor changed since it went in, or the box moved by a
  // rounding step): a mesh that is going away never stays behind in the tree.
  return (m_Root && RemoveAnywhere(m_Root, mesh, m_NodePool)) || m_Unplaced.RemoveAll(mesh) != 0;
}

void Organizer::PlaceActorNavMeshes(s32 actorId) {
  // Runs backwards so that Erase shifts only entries already visited.
  for (u32 i = m_Unplaced.Count(); i-- > 0;) {
    auto* mesh = static_cast<NavMesh*>(m_Unplaced[i]);
    if (mesh->GetActorId() != actorId || !mesh->GetActor()) continue;
    m_Unplaced.Erase(i);
    PlaceNavMesh(mesh);
  }
}

bool OrganizerAcceptsMesh(const NavMesh& mesh, s32 surface, u32 layerMask, bool includeInactive,
                          const OrientedBox* orientedTest, const AxisAlignedBox* alignedTest) {
  if ((static_cast<u32>(surface) & mesh.GetSurfaceType()) == 0) return false;
  // The mask with 31 keeps the shift within 32 bits, so layers 1 and 33 share a bit.
  if (((layerMask >> (mesh.GetLayer() & 31u)) & 1u) == 0) return false;
  if (!mesh.IsActive() && !includeInactive) return false;
  // The oriented test wins when given. Without it alignedTest is dereferenced, so a caller must
  // pass at least one of the two.
  if (orientedTest) {
    OrientedBox world;
    mesh.GetWorldOrientedBox(&world);
    return OrientedBoxesOverlap(*orientedTest, world);
  }
  AxisAlignedBox world;
  mesh.GetWorldBox(&world);
  const Vector4 &a = alignedTest->minimum, &b = alignedTest->maximum;
  return a.x <= world.maximum.x && b.x >= world.minimum.x && a.y <= world.maximum.y && b.y >= world.minimum.y &&
         a.z <= world.maximum.z && b.z >= world.minimum.z;
}

bool Organizer::CollectNavMeshesAt(u32 layerMask, const NavLocation& location, Array<NavMesh*>& out) const {
  NavLocation probe(location);
  // Folds the backward part into one forward probe: from z 10 pointing down with backLength 2 and
  // length 5, it starts at z 12 with length 7 and still ends at z 5.
  probe.position = MultiplyAdd(location.position, location.direction, -location.backLength);
  probe.length = location.backLength + location.length;
  probe.backLength = 0.0f;
  NormalizeSafeInPlace(probe.direction);
  QueryVolume volume;
  probe.ToQuery(&volume);
  // The minimums affect only the tree search, the tile lookup and the swept box; volume.box was
  // built above from the probe's own sizes.
  const f32 length = std::fmax(probe.length, kMinimumProbe);
  const f32 radius = std::fmax(probe.radius, kMinimumProbe);

  if (m_Root) {
    const Vector4 half = Scale(probe.direction, length / 2.0f);
    // Half extents of a box around the probe, at least the radius on each axis. The example above
    // with radius 0.5 gives (0.5, 0.5, 3.5) around z 8.5.
    const Vector4 h = {std::fmax(std::fabs(half.x), radius), std::fmax(std::fabs(half.y), radius),
                       std::fmax(std::fabs(half.z), radius), 0.0f};
    Array<void*> candidates{Category::StackContainer};
    candidates.Reserve(out.Capacity(), 0, true);
    m_Root->CollectItems(Add(probe.position, half), h, candidates);
    const bool inactive = (location.flags & NavLocation::kInactiveMesh) != 0;
    for (void* item : candidates) {
      auto* mesh = static_cast<NavMesh*>(item);
      if (OrganizerAcceptsMesh(*mesh, location.surface, layerMask, inactive, &volume.box, nullptr)) out.PushBack(mesh);
    }
  }
  // Meshes of tile sets: the cells within the radius of the start. A probe straight down
  // tests their world boxes against the box it sweeps, any other their oriented boxes.
  if (NavMeshManager* manager = GetNavMeshManager()) {
    Array<NavMesh*> tiled{Category::StackContainer};
    manager->CollectTileSetMeshes(probe.position.x, probe.position.y, radius, radius, tiled);
    const Vector4& d = probe.direction;
    const bool down = std::fabs(d.x) <= 0.000002f && std::fabs(d.y) <= 0.000002f && std::fabs(d.z + 1.0f) <= 0.000002f &&
                      std::fabs(d.w) <= 0.000002f;
    AxisAlignedBox swept;
    // Adding the direction times the length to the minimum alone is right only for a probe
    // straight down: it lowers z from 12 to 5 in the example while the maximum stays at the start.
    // For other directions this box is not used.
    swept.minimum = MultiplyAdd(Subtract(probe.position, {radius, radius, 0.0f, 0.0f}), d, length);
    swept.maximum = Add(probe.position, {radius, radius, 0.0f, 0.0f});
    swept.valid = true;
    const bool inactive = (location.flags & NavLocation::kInactiveMesh) != 0;
    for (NavMesh* mesh : tiled)
      if (down ? OrganizerAcceptsMesh(*mesh, location.surface, layerMask, inactive, nullptr, &swept)
               : OrganizerAcceptsMesh(*mesh, location.surface, layerMask, inactive, &volume.box, nullptr))
        out.PushBack(mesh);
  }
  // out is not emptied at the start, so meshes it already held also make this true.
  return out.Count() != 0;
}

void Organizer::CollectNavMeshesInVolume(const QueryVolume& volume, u32 layerMask, Array<NavMesh*>& out) const {
  if (!m_Root) return;
  const Vector4 centre = Scale(Add(volume.bounds.minimum, volume.bounds.maximum), 0.5f);
  const Vector4 half = Scale(Subtract(volume.bounds.maximum, volume.bounds.minimum), 0.5f);
  Array<void*> candidates{Category::StackContainer};
  m_Root->CollectItems(centre, half, candidates);
  // Then the meshes of tile sets in the cells the bounds overlap.
  if (NavMeshManager* manager = GetNavMeshManager()) {
    Array<NavMesh*> tiled{Category::StackContainer};
    manager->CollectTileSetMeshes(centre.x, centre.y, half.x, half.y, tiled);
    // Joins the tile-set meshes to the tree's candidates so that both go through the same filter
    // below.
    for (NavMesh* mesh : tiled) candidates.PushBack(mesh);
  }
  for (void* item : candidates) {
    auto* mesh = static_cast<NavMesh*>(item);
    // Kind 0 is tested with its aligned bounds, any other kind with its oriented box.
    const bool accepted =
        volume.kind != 0
            ? OrganizerAcceptsMesh(*mesh, volume.surface, layerMask, volume.inactiveMesh != 0, &volume.box, nullptr)
            : OrganizerAcceptsMesh(*mesh, volume.surface, layerMask, volume.inactiveMesh != 0, nullptr, &volume.bounds);
    if (accepted) out.PushBack(mesh);
  }
}

namespace {
bool IsIntraMesh(const NavLink& link) {
  return MeshIndexOf(link.source.triangle) == MeshIndexOf(link.destination.triangle);
}
}  // namespace

void Organizer::InsertLink(const NavLink* link) {
  if (!link) return;
  void* item = const_cast<NavLink*>(link);
  // A link within one mesh is sorted by its bounds; one between two meshes goes to the flat list,
  // where PushUnique keeps it from standing twice.
  if (IsIntraMesh(*link))
    InsertItem(item, link->GetBounds());
  else
    m_Unplaced.PushUnique(item);
}

bool Organizer::RemoveLink(const NavLink* link) {
  if (!link) return false;
  void* item = const_cast<NavLink*>(link);
  // The place is worked out again from the link's triangles and bounds, so a link has to be
  // removed before either changes.
  if (!IsIntraMesh(*link)) return m_Unplaced.RemoveAll(item) != 0;
  return RemoveItem(item, link->GetBounds());
}

bool Organizer::CollectLinksInBox(const QueryVolume& volume, Array<const NavLink*>& out) const {
  out.Resize(0);
  // Links between meshes are returned for any volume, and those from the tree are only near it, so
  // the caller has to test them. Unlike the mesh queries, this one empties out first.
  for (void* item : m_Unplaced) out.PushBack(static_cast<const NavLink*>(item));
  if (m_Root) {
    Array<void*> found{Category::StackContainer};
    m_Root->CollectItems(Scale(Add(volume.bounds.minimum, volume.bounds.maximum), 0.5f),
                         Scale(Subtract(volume.bounds.maximum, volume.bounds.minimum), 0.5f), found);
    for (void* item : found) out.PushBack(static_cast<const NavLink*>(item));
  }
  return out.Count() != 0;
}

}  // namespace Tovar
