// The dynamics object's contact detection: each shape of the object is swept from the
// owner's old block to its current one against the triangles of the collision maps its
// proxy overlaps, in each map's own coordinates, and every contact becomes a report in world
// coordinates (wall or ground by WallCosAngle).
#include <cmath>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_triangletree.h"
#include "engine/base/math/quaternion.h"
#include "engine/base/memory/allocator.h"
#include "engine/types/physics/dyn/dynmodifier.h"
#include "engine/types/physics/gmat/gmatlibrary.h"
#include "engine/world/cobmodifier.h"
#include "engine/world/gameobject.h"
#include "engine/world/scriptlibs/scriptlibray.h"
#include "engine/world/scriptlibs/scriptlibray_reaper.h"
#include "engine/world/snpbroadphase.h"
#include "engine/world/snpbroadphaseset.h"
#include "engine/world/worldmanager.h"

using mth::Vector3;

namespace dyncontact {
namespace {

// Serves as the gap left between a stopped shape and the surface it met, as the sweep fraction
// under which a hit counts as being at the start, and as the motion that counts as none.
constexpr f32 kContactSlack = 0.001f;
// The same gap and start fraction for ellipsoids, ten times as wide.
constexpr f32 kEllipsoidSlack = 0.01f;
// Normal components smaller than this are taken as zero, and a triangle whose three components all
// are is not tested.
constexpr f32 kNormalFloor = 1e-5f;
// A shape this far off the object's vertical axis turns with it (pivot turns).
constexpr f32 kPivotOffset = 0.1f;
// Cosine between the sweep and the object's velocity. From 0.99 up, about 8 degrees or less, the
// shape simply travels along with the object and the contact is no pivot turn.
constexpr f32 kPivotFollow = 0.99f;
// Horizontal directions whose dot product reaches this count as equal, so no turn is built for
// them.
constexpr f32 kPivotAligned = 0.99999988f;
// Squared length: an object that moved 0.001 or less has no move to solve along.
constexpr f32 kPivotMove2 = 1e-6f;

// The reaper parameters the step rule sets: the normal-z band's upper bound, the height
// limit and condition C (a triangle outside the band ends the walk).
constexpr s64 kReaperZMax = 0;
constexpr s64 kReaperMaxHeight = 3;
constexpr s64 kReaperOutsideBand = 2;

// Contact kinds of MakeReport.
constexpr u32 kKindOverlap = 0x1;
// The kinds are bits and can be combined.
constexpr u32 kKindPoint = 0x2;

f32 At(const Vector3& v, u32 k) { return k == 0 ? v.x : k == 1 ? v.y : v.z; }

// The largest row length of the block's 3x3 part (1 when it is not scaled).
f32 LargestScale(const ObjectTransform& block) {
  // The flag decides, not the matrix: a block must not carry a scaled matrix without being marked
  // as scaled.
  if (!block.IsScaled()) return 1.0f;
  f32 s = 0.0f;
  for (int r = 0; r < 3; ++r) s = std::fmax(s, mth::Length(block.world.GetRow(r)));
  return s;
}

// A zero divisor gives 0 instead of an infinity, so an ellipsoid with a zero radius is flattened
// along that axis. MultiplyBy takes the result back to 0 on the same axis.
Vector3 DivideBy(const Vector3& v, const Vector3& d) {
  return {d.x != 0.0f ? v.x / d.x : 0.0f, d.y != 0.0f ? v.y / d.y : 0.0f, d.z != 0.0f ? v.z / d.z : 0.0f};
}
Vector3 MultiplyBy(const Vector3& v, const Vector3& d) { return {v.x * d.x, v.y * d.y, v.z * d.z}; }

// The work area of one query: rebuilt per query, nothing survives it.
class ContactQuery {
 public:
  explicit ContactQuery(DynModifier& body) : m_Body(body) {}

  // The result holds the kDetectOverlap and kDetectPoint bits. Only sphere sweeps raise them;
  // boxes and ellipsoids add reports to the body but no bits.
  u32 Run(bool initial, u32 pass);
  void TestMap(CobModifier& map, bool initial, u32& flags);

 private:
  bool PrepareShape(u32 shape, CobModifier& map);
  void TestShapeAgainstMap(u32 shape, u32& flags);
  // The box tree's walk from node: each listed triangle whose visited bit is clear is
  // tested once.
  void WalkTree(const RX3_TriangleTree& tree, u32 node, u32 shape, const mth::Bounds& query, u32& flags);
  // Element e's triangle t of the map's mesh, unless crossable, through TestTriangle.
  void TestMeshTriangle(u32 shape, u32 e, u32 t, const mth::Bounds& query, u32& flags);
  // The height of the step a wall contact meets, above the shape's lowest point along up;
  // false when the reaper cannot walk from the contact.
  bool StepHeight(const DynReport& report, const Vector3& up, f32* height) const;
  // The pivot turn of steps 9 and 10.1; false when the contact is not one.
  bool PivotTurn(DynReport& report, u32 shape, const Vector3& centre);
  // The normal comes by value because its tiny components are zeroed before a sweep sees it.
  void TestTriangle(u32 shape, const Vector3 corners[3], Vector3 normal, s32 element, s32 triangle,
                    const mth::Bounds& query, u32& flags);
  void SweepSphere(u32 shape, const Vector3 corners[3], const Vector3& normal, s32 element, s32 triangle,
                   u32& flags);
  void SweepBox(u32 shape, const Vector3 corners[3], const Vector3& normal, s32 element, s32 triangle);
  void SweepEllipsoid(u32 shape, const Vector3 corners[3], const Vector3& normal, s32 element, s32 triangle);
  bool MakeReport(DynReport& report, u32 shape, const Vector3& point, Vector3 centre, const Vector3& normal,
                  s32 triangle, s32 element, f32 hit, u32 kind);

  // The game material of a channel-0 tag of the map, through a cache of the last four.
  const GmatRecord* MaterialOf(u16 tag);

  // Map and tag together form the key, since the same tag can mean another material on another
  // map. The record may be null, which remembers a failed lookup.
  struct CachedMaterial {
    const CobModifier* map;
    u16 tag;
    const GmatRecord* record;
  };
  // Empty entries have a null map and so cannot match the map under test.
  CachedMaterial m_Cache[4] = {};
  // The slot to overwrite next; it goes round, so the oldest entry is lost first.
  u32 m_CacheNext = 0;
  DynModifier& m_Body;
  // Both blocks belong to the body and are only borrowed. They are fetched for shape 0 and kept
  // for the shapes after it.
  ObjectTransform* m_Current = nullptr;
  ObjectTransform* m_Old = nullptr;
  // From here to m_Length everything is in the map's coordinates, so the mesh's triangles can be
  // used as they are stored.
  Vector3 m_CurrentCentre = {};
  Vector3 m_StartCentre = {};
  Vector3 m_Middle = {};
  Vector3 m_Sweep = {};
  Vector3 m_Direction = {};
  f32 m_Length = 0.0f;
  // The bounding radius in world units, which StepHeight uses; m_MapRadius is the same radius in
  // map units, for the sweeps.
  f32 m_Radius = 0.0f;
  f32 m_MapRadius = 0.0f;
  // Radius of the sphere round m_Middle that encloses the whole sweep, with the shape's own radius
  // included.
  f32 m_Reach = 0.0f;
  CobModifier* m_Map = nullptr;
  const CollisionMesh* m_Mesh = nullptr;
  // The crossable test of triangles by their tags (the geometry carries them).
  const RX3_geometric* m_TagSource = nullptr;
  // The tree walk's visited bits and each element's first bit.
  u32* m_Visited = nullptr;
  const u32* m_FirstBit = nullptr;
  // The shape's centre at the start of the sweep in world coordinates, from which StepHeight finds
  // its lowest point.
  Vector3 m_StartWorld = {};
  ObjectTransform m_InverseOwn = {};
  ObjectTransform m_InverseMap = {};
  // A copy, because a non-uniform scale is taken out of it without touching the map object.
  ObjectTransform m_MapTransform = {};
  // For an ellipsoid this is the unit sphere in coordinates divided by the radii, not a sphere in
  // map coordinates.
  CollisionSphere m_Sphere = {};
  CollisionBox m_Box = {};
};

// Walks the proxy's overlap list and hands each eligible collision map to TestMap, which adds
// reports to the body and bits to flags. A body without a proxy has no overlaps and yields 0.
u32 ContactQuery::Run(bool initial, u32 pass) {
  SnpProxy* proxy = m_Body.GetProxy();
  if (!proxy) return 0;
  WorldManager& world = WorldManager::Get();
  world.ProcessMovedObjects();
  // The step places the owner without listing it as moved: the own box follows here.
  m_Body.UpdateProxyBox();
  // The own box has to be refreshed before this update, because the loop below reads the overlaps
  // that come from it.
  if (SnpBroadphase* broadphase = SnpBroadphaseSet::First()) broadphase->UpdateMoved();
  GameObject* owner = m_Body.OwnerObject();
  GameObject* father = owner ? owner->GetFather() : nullptr;
  u32 flags = 0;
  const PointerArray& overlaps = proxy->Overlaps();
  for (u32 i = 0; i < overlaps.Count(); ++i) {
    auto* other = static_cast<SnpProxy*>(overlaps[i]);
    if (!other) continue;
    // The client slots hold the object first and its modifier second; both casts rely on that
    // order.
    auto* object = static_cast<GameObject*>(other->client[0]);
    auto* modifier = static_cast<Modifier*>(other->client[1]);
    if (!object || !modifier || !world.UpdateObjectSectorActivity(object)) continue;
    // Skips the owner's own modifiers, so that an object does not collide with itself, and
    // modifiers that are not active.
    if (modifier->owner == owner || !(modifier->flags & Modifier::kActiveApply)) continue;
    // The exact type test is what makes the cast to CobModifier valid.
    if (modifier->typeIndex != CobModifier::kType) continue;
    auto* map = static_cast<CobModifier*>(modifier);
    if (map->mapType != 0 || m_Body.IsUnCol(object)) continue;
    // The father's maps are left out of the initial query and of pass 0; only later passes of a
    // normal query test them.
    if ((initial || pass == 0) && father && object == father) continue;
    TestMap(*map, initial, flags);
  }
  return flags;
}

// Tests every active shape against one map. In an initial query the old block is first moved to
// where the map would have carried the object, so the sweep shows whether the map ran into it.
// With a map that rose from z 0 to 0.5 and an object at z 2, the sweep starts at 2.5 and ends at
// 2.
void ContactQuery::TestMap(CobModifier& map, bool initial, u32& flags) {
  if (initial) {
    // Where the map's motion since the last frame carries the object.
    GameObject* mapObject = map.OwnerObject();
    ObjectTransform* current = m_Body.CurrentBlock();
    if (!mapObject || !mapObject->transforms || !current) return;
    const ObjectTransform* mapOld = mapObject->GetOldTransform();
    const ObjectTransform& mapNow = mapObject->transforms[0];
    if (!mapOld) return;
    Vector3 local;
    mapOld->InverseTransformVector(local, current->position - mapOld->position);
    const Vector3 c = mth::TransformVector(local, mapNow.world) + mapNow.position;
    // A map that carried the object no more than the slack on each axis is not tested in an
    // initial query.
    if (std::fabs(c.x - current->position.x) <= kContactSlack && std::fabs(c.y - current->position.y) <= kContactSlack &&
        std::fabs(c.z - current->position.z) <= kContactSlack)
      return;
    ObjectTransform* old = m_Body.OldBlock();
    if (!old || old == current) return;  // no old block to start the sweep from
    // Only the position is replaced, and it is not put back. Each map tested in an initial query
    // writes its own start here, so none sweeps from the start of the map before it.
    old->position = c;
  }
  for (u32 s = 0; s < m_Body.ShapeCount(); ++s) {
    // The first inactive shape ends the loop, so active shapes must stand before inactive ones.
    if (m_Body.Shape(s).flags & DynShape::kInactive) break;
    if (!PrepareShape(s, map)) return;
    TestShapeAgainstMap(s, flags);
  }
}

// Fills the work area for one shape: the sweep in map coordinates, the radii and the sphere or box
// to sweep. False means that a block or the map's transform is missing, which ends the test for
// the whole map.
bool ContactQuery::PrepareShape(u32 shape, CobModifier& map) {
  // Blocks, map transform and inverses are the same for all shapes and are set up only here, so
  // shape 0 must be prepared before any other shape of the map.
  if (shape == 0) {
    m_Current = m_Body.CurrentBlock();
    m_Old = m_Body.OldBlock();
    GameObject* mapObject = map.OwnerObject();
    if (!m_Current || !m_Old || !mapObject || !mapObject->transforms) return false;
    // Has to come before the copy, or the copy and its inverse would hold an outdated matrix.
    mapObject->UpdateWorldMatrix(false, false);
    m_MapTransform = mapObject->transforms[0];
    if (m_MapTransform.IsScaled() && !m_MapTransform.HasUniformScale()) {
      // Collision ignores a non-uniform scale of maps.
      m_MapTransform.flags &= ~ObjectTransform::kScaled;
      m_MapTransform.world = m_MapTransform.rotation;
    }
    ObjectTransform::Invert(m_InverseOwn, *m_Current);
    ObjectTransform::Invert(m_InverseMap, m_MapTransform);
    m_Map = &map;
  }
  if (!m_Current) return false;
  const DynShape& s = m_Body.Shape(shape);
  Vector3 c = s.center;
  f32 r;
  switch (s.kind) {
    case DynShape::kSphere:
      r = s.radius;
      break;
    case DynShape::kEllipsoid:
      // The largest radius gives a sphere that encloses the ellipsoid in any orientation.
      r = std::fmax(s.radii.x, std::fmax(s.radii.y, s.radii.z));
      break;
    default:
      c = c + s.boxMin + s.boxMax;
      // Half the box's diagonal: a box of 2 by 2 by 1 has a diagonal of 3 and so a radius of 1.5.
      r = mth::Length(s.boxMax - s.boxMin) * 0.5f;
      break;
  }
  Vector3 currentWorld, oldWorld;
  // Such a shape follows the owner's rotation and position only, and its radius stays as stored.
  if (s.flags & DynShape::kIgnoreScale) {
    currentWorld = mth::TransformVector(c, m_Current->rotation) + m_Current->position;
    oldWorld = mth::TransformVector(c, m_Old->rotation) + m_Old->position;
  } else {
    m_Current->TransformPoint(currentWorld, c);
    m_Old->TransformPoint(oldWorld, c);
    // One factor for all directions, the largest, so that the radius still covers the shape under
    // an uneven scale.
    r *= LargestScale(*m_Current);
  }
  m_Radius = r;
  m_StartWorld = oldWorld;
  m_InverseMap.TransformPoint(m_CurrentCentre, currentWorld);
  m_InverseMap.TransformPoint(m_StartCentre, oldWorld);
  m_Sweep = m_CurrentCentre - m_StartCentre;
  m_Length = mth::Length(m_Sweep);
  m_Direction = mth::Normalize(m_Sweep);
  m_Middle = (m_CurrentCentre + m_StartCentre) * 0.5f;
  // Lengths shrink on the way into a scaled map: a radius of 1 becomes 0.5 in a map scaled by 2.
  m_MapRadius = r / LargestScale(m_MapTransform);
  // Half the sweep plus the radius: a sweep of length 4 with a radius of 0.5 reaches 2.5 from the
  // middle.
  m_Reach = mth::Length(m_Middle - m_StartCentre) + m_MapRadius;
  switch (s.kind) {
    case DynShape::kSphere:
      m_Sphere = {m_StartCentre, m_MapRadius};
      break;
    case DynShape::kBox: {
      m_Box.center = m_StartCentre;
      for (int k = 0; k < 3; ++k) {
        // The box keeps its current orientation through the whole sweep; the old rotation plays no
        // part. Normalising removes the map's scale from the axes.
        const Vector3 axis = mth::Normalize(mth::TransformVector(m_Current->rotation.GetRow(k), m_InverseMap.world));
        m_Box.axes[k] = axis;
        m_Box.extents[k] = (At(s.boxMax, k) - At(s.boxMin, k)) * 0.5f;
      }
      break;
    }
    case DynShape::kEllipsoid:
      // Dividing by the radii turns the ellipsoid into a sphere of radius 1. SweepEllipsoid must
      // divide the triangles and the sweep by the same radii.
      m_Sphere = {DivideBy(m_StartCentre, s.radii), 1.0f};
      break;
    default:
      break;
  }
  return true;
}

// Finds the triangles near the sweep, through the box tree if the geometry has one and otherwise
// by going over the whole mesh, and passes them to TestMeshTriangle.
void ContactQuery::TestShapeAgainstMap(u32 shape, u32& flags) {
  // One shared bit is enough to let the object through the whole map; single triangles are decided
  // later by their materials.
  if (m_Map->crossable & m_Body.Crossable) return;  // the map is passed through
  m_Mesh = m_Map->collisionMesh.Get();
  if (!m_Mesh || !m_Mesh->vertices || !m_Mesh->elements) return;
  mth::Bounds query;
  const Vector3 reach = {m_Reach, m_Reach, m_Reach};
  // The box round the reach sphere, against which TestTriangle rejects triangles before the
  // costlier sweeps.
  query.min = m_Middle - reach;
  query.max = m_Middle + reach;
  query.center = m_Middle;
  const RX3_geometric* geometry = m_Map->Geometry();
  // Null switches the per-triangle crossable test off, so no material is looked up when the object
  // has no crossable bits or the mesh no tags.
  m_TagSource = m_Body.Crossable && geometry && geometry->GetTriangleTags() ? geometry : nullptr;

  const RX3_TriangleTree* tree = geometry ? geometry->GetTriangleTree() : nullptr;
  if (tree && tree->GetNodeCount()) {
    // One bit per triangle of the mesh, numbered element by element. The bits are the
    // renderer's shared scratch array, so the walk holds its lock; without a renderer
    // (tools, tests) the query keeps its own.
    u32 starts[16];
    // Up to 16 elements fit on the stack. A failed allocation leaves null, and the plain loop at
    // the end takes over.
    u32* firstBit = m_Mesh->elementCount <= 16
                        ? starts
                        : static_cast<u32*>(mem::AllocatorAlloc(m_Mesh->elementCount * 4u, 16));
    u32 total = 0;
    for (u32 e = 0; firstBit && e < m_Mesh->elementCount; ++e) {
      // Running sum: elements of 10, 4 and 7 triangles start at bits 0, 10 and 14, and total ends
      // at 21.
      firstBit[e] = total;
      total += m_Mesh->elements[e].triangleCount;
    }
    RX3_Renderer* renderer = RX3_Renderer::Get();
    u32* own = nullptr;
    u32* bits = nullptr;
    if (firstBit && renderer) {
      renderer->LockRenderer();
      bits = renderer->AcquireCastBits(total);
    } else if (firstBit) {
      // One 32-bit word for each 32 triangles plus one more: 70 triangles take 3 words, 12 bytes.
      // The extra word also keeps the size above zero for an empty mesh.
      const u32 bytes = (total / 32u + 1u) * 4u;
      if ((own = static_cast<u32*>(mem::AllocatorAlloc(bytes, 16)))) std::memset(own, 0, bytes);
      bits = own;
    }
    if (bits) {
      m_Visited = bits;
      m_FirstBit = firstBit;
      WalkTree(*tree, 0, shape, query, flags);
      // The bits are about to be unlocked or freed, so no pointer to them may stay in the query.
      m_Visited = nullptr;
      m_FirstBit = nullptr;
    }
    // Same condition as for the lock, so the lock is released even when no bits were handed out.
    if (renderer && firstBit) renderer->UnlockRenderer();
    if (own) mem::AllocatorFree(own);
    // The stack array must not reach the allocator.
    if (firstBit && firstBit != starts) mem::AllocatorFree(firstBit);
    if (bits) return;
    // No bits to mark visits with: every triangle once, as without a tree.
  }
  for (u32 e = 0; e < m_Mesh->elementCount; ++e)
    for (u32 t = 0; t < m_Mesh->elements[e].triangleCount; ++t) TestMeshTriangle(shape, e, t, query, flags);
}

// Goes down from node, dropping each branch whose box the reach sphere misses, and tests the
// triangles listed in the leaves. A triangle may be listed more than once, which is why the
// visited bits are needed.
void ContactQuery::WalkTree(const RX3_TriangleTree& tree, u32 node, u32 shape, const mth::Bounds& query, u32& flags) {
  Vector3 lo, hi;
  tree.GetNodeBox(node, &lo, &hi);
  // The sphere (middle, reach) against the node's box.
  f32 d2 = 0.0f;
  for (u32 k = 0; k < 3; ++k) {
    const f32 c = At(m_Middle, k);
    // How far the middle lies outside the box on this axis, 0 if it is within. For a range of 0 to
    // 4 and a middle at 6 it is 2, so d2 is at least 4 and a reach of 1.5, squared 2.25, ends the
    // branch.
    const f32 out = c < At(lo, k) ? At(lo, k) - c : c > At(hi, k) ? c - At(hi, k) : 0.0f;
    d2 += out * out;
  }
  if (d2 > m_Reach * m_Reach) return;
  u32 first = 0;
  const u32 children = tree.GetChildren(node, &first);
  if (!children) {
    const RX3_TriangleTreeNode& n = tree.GetNodes()[node];
    // The number of lists stands above the word's two low bits: a word of 13 means 3 lists.
    const u32 lists = n.word >> 2;
    for (u32 l = 0; l < lists && n.lists; ++l) {
      const RX3_TriangleList& list = n.lists[l];
      // An element or triangle number beyond the mesh would read past the first-bit table or mark
      // the wrong bit, so such entries are passed over.
      if (list.element >= m_Mesh->elementCount) continue;
      const u32 count = m_Mesh->elements[list.element].triangleCount;
      for (u32 i = 0; i < list.count; ++i) {
        const u32 t = list.triangles[i];
        if (t >= count) continue;
        // With a first bit of 10, triangle 25 has bit 35: word 1, mask 1 << 3.
        const u32 bit = m_FirstBit[list.element] + t;
        u32& word = m_Visited[bit >> 5];
        const u32 mask = 1u << (bit & 31u);
        if (word & mask) continue;
        // Marked before the test, so that a second listing cannot report the same contact twice.
        word |= mask;
        TestMeshTriangle(shape, list.element, t, query, flags);
      }
    }
    return;
  }
  // Children lie forward in the node array (the loader drops trees where they do not).
  for (u32 c = 0; c < children; ++c)
    if (first + c > node && first + c < tree.GetNodeCount()) WalkTree(tree, first + c, shape, query, flags);
}

// Collects the corners from the index buffer and leaves out triangles with an index beyond the
// vertices, which could not be read.
void ContactQuery::TestMeshTriangle(u32 shape, u32 e, u32 t, const mth::Bounds& query, u32& flags) {
  const CollisionMeshElement& element = m_Mesh->elements[e];
  if (!element.indices || !element.normals) return;
  Vector3 corners[3];
  for (u32 k = 0; k < 3; ++k) {
    const u16 index = element.indices[3 * t + k];
    if (index >= m_Mesh->vertexCount) return;
    corners[k] = m_Mesh->vertices[index];
  }
  if (m_TagSource) {
    const GmatRecord* material = MaterialOf(m_TagSource->GetTriangleTag(0, e, t));
    // A tag without a material cannot be crossable, so its triangle is tested.
    if (material && (material->crossableMask & m_Body.Crossable)) return;  // passed through
  }
  TestTriangle(shape, corners, element.normals[t], static_cast<s32>(e), static_cast<s32>(t), query, flags);
}

// Looks through the four cached entries and asks the map's material table only on a miss. m_Map
// must be set, as it is both part of the key and the source of the table.
const GmatRecord* ContactQuery::MaterialOf(u16 tag) {
  for (const CachedMaterial& c : m_Cache)
    if (c.map == m_Map && c.tag == tag) return c.record;
  const auto* record = static_cast<const GmatRecord*>(CobModifier::FindMaterial(m_Map->gameMaterials, tag));
  m_Cache[m_CacheNext] = {m_Map, tag, record};
  m_CacheNext = (m_CacheNext + 1) % 4;
  return record;
}

void ContactQuery::TestTriangle(u32 shape, const Vector3 corners[3], Vector3 normal, s32 element, s32 triangle,
                                const mth::Bounds& query, u32& flags) {
  if (std::fabs(normal.x) < kNormalFloor) normal.x = 0.0f;
  if (std::fabs(normal.y) < kNormalFloor) normal.y = 0.0f;
  if (std::fabs(normal.z) < kNormalFloor) normal.z = 0.0f;
  // Without a normal there is no wall or ground to tell apart and no direction to push a sphere
  // out, and SweepSphere divides by the normal's length.
  if (normal.x == 0.0f && normal.y == 0.0f && normal.z == 0.0f) return;
  for (u32 k = 0; k < 3; ++k) {
    const f32 lo = std::fmin(At(corners[0], k), std::fmin(At(corners[1], k), At(corners[2], k)));
    const f32 hi = std::fmax(At(corners[0], k), std::fmax(At(corners[1], k), At(corners[2], k)));
    // One axis on which the ranges do not meet is enough to rule the triangle out.
    if (hi < At(query.min, k) || lo > At(query.max, k)) return;
  }
  switch (m_Body.Shape(shape).kind) {
    case DynShape::kSphere:
      SweepSphere(shape, corners, normal, element, triangle, flags);
      break;
    case DynShape::kBox:
      SweepBox(shape, corners, normal, element, triangle);
      break;
    case DynShape::kEllipsoid:
      SweepEllipsoid(shape, corners, normal, element, triangle);
      break;
    default:
      break;
  }
}

// Handles three outcomes: a face already overlapped at the start, an edge or corner overlapped at
// the start, and a plain hit along the way. The first two place the sphere just clear of the
// triangle; the last stops it on its path.
void ContactQuery::SweepSphere(u32 shape, const Vector3 corners[3], const Vector3& normal, s32 element, s32 triangle,
                               u32& flags) {
  // One corner and the two edges leading from it, the form the sweep takes.
  const CollisionTriangle tri = {corners[0], corners[1] - corners[0], corners[2] - corners[0]};
  f32 t = 0.0f;
  u32 code = 0;
  Vector3 point = {};
  const Vector3 zero = {0.0f, 0.0f, 0.0f};
  if (!mth::SweepSphereTriangle(tri, zero, m_Sphere, m_Direction * m_Length, &t, mth::kSweepNoLimit, &code, &point))
    return;
  // t is a fraction of the sweep; above 1 the triangle lies beyond the current position.
  if (t > 1.0f) return;
  if (t > 0.0f && t < kContactSlack) t = 0.0f;
  // Distance travelled less the gap: a sweep of 2 with t 0.5 gives 0.999, and a hit at the start
  // gives -0.001, a step back.
  const f32 h = m_Length * t - kContactSlack;
  DynReport report;
  if (code == mth::kSweepFaceOverlap) {
    // Steps from the touched point along the normal by radius and gap. Dividing by the length
    // means the normal need not be a unit vector.
    const Vector3 centre = point + normal * ((m_MapRadius + kContactSlack) / mth::Length(normal));
    if (MakeReport(report, shape, point, centre, normal, triangle, element, h, kKindOverlap))
      m_Body.AppendReport(report);
    // Raised even when MakeReport drops the contact.
    flags |= DynModifier::kDetectOverlap;
    return;
  }
  if (code == mth::kSweepEdgeOverlap) {
    const Vector3 n = mth::Normalize(normal);
    Vector3 c = m_CurrentCentre;
    u32 kind = kKindPoint;
    if (h == -1.0f) {
      c = m_StartCentre;
      kind |= kKindOverlap;
    }
    const Vector3 pc = point - c;
    const f32 a = mth::Dot(n, pc);
    // Distance along n at which the sphere just touches the point, the larger root of |c + n * e -
    // point| = radius. With radius 1, the point 0.6 to the side and a = 0, e is the root of 1 -
    // 0.36, which is 0.8.
    const f32 e = a + std::sqrt(m_MapRadius * m_MapRadius + a * a - mth::Dot(pc, pc));
    // The negated comparison also catches NaN, which the root gives when no shift along n can
    // bring the sphere into touch with the point. Then there is neither report nor flag.
    if (!(e >= 0.0f) || !std::isfinite(e)) return;
    const Vector3 centre = c + n * (e + kContactSlack);
    if (MakeReport(report, shape, point, centre, normal, triangle, element, h, kind)) m_Body.AppendReport(report);
    flags |= DynModifier::kDetectPoint;
    if (kind & kKindOverlap) flags |= DynModifier::kDetectOverlap;
    return;
  }
  const Vector3 centre = m_StartCentre + m_Direction * h;
  if (MakeReport(report, shape, point, centre, normal, triangle, element, h, 0)) m_Body.AppendReport(report);
}

// Reports each contact point on its own, all with the same stopped centre, so one triangle can add
// several reports.
void ContactQuery::SweepBox(u32 shape, const Vector3 corners[3], const Vector3& normal, s32 element, s32 triangle) {
  const CollisionTriangle tri = {corners[0], corners[1] - corners[0], corners[2] - corners[0]};
  f32 t = 0.0f;
  u32 count = 0;
  Vector3 points[mth::kMaxBoxContacts];
  const Vector3 zero = {0.0f, 0.0f, 0.0f};
  if (!mth::SweepBoxTriangle(tri, zero, m_Box, m_Direction * m_Length, &t, mth::kSweepNoLimit, &count, points)) return;
  if (t > 1.0f) return;
  if (t > 0.0f && t < kContactSlack) t = 0.0f;
  const f32 h = m_Length * t - kContactSlack;
  const Vector3 centre = m_StartCentre + m_Direction * h;
  if (count == 0) {
    // The sweep hit without naming a point, so one is taken ahead of the stopped centre, at the
    // map radius along the sweep.
    points[0] = m_StartCentre + m_Direction * (m_MapRadius + h);
    count = 1;
  }
  if (count > mth::kMaxBoxContacts) count = mth::kMaxBoxContacts;
  for (u32 i = 0; i < count; ++i) {
    DynReport report;
    if (MakeReport(report, shape, points[i], centre, normal, triangle, element, h, 0)) m_Body.AppendReport(report);
  }
}

// Runs the sphere sweep in coordinates divided by the radii. Division keeps fractions along a
// line, so t holds in map coordinates too, and the stopping distance is worked out there.
void ContactQuery::SweepEllipsoid(u32 shape, const Vector3 corners[3], const Vector3& normal, s32 element,
                                  s32 triangle) {
  const Vector3& radii = m_Body.Shape(shape).radii;
  const Vector3 a = DivideBy(corners[0], radii);
  const CollisionTriangle tri = {a, DivideBy(corners[1], radii) - a, DivideBy(corners[2], radii) - a};
  f32 t = 0.0f;
  u32 code = 0;
  Vector3 point = {};
  const Vector3 zero = {0.0f, 0.0f, 0.0f};
  if (!mth::SweepSphereTriangle(tri, zero, m_Sphere, DivideBy(m_Direction * m_Length, radii), &t, mth::kSweepNoLimit,
                                &code, &point))
    return;
  if (t > 1.0f) return;
  // An ellipsoid already touching at the start stays where it began.
  if (t < 0.0f || (t > 0.0f && t < kEllipsoidSlack)) t = 0.0f;
  const f32 h = m_Length * t - kEllipsoidSlack;
  const Vector3 centre = m_StartCentre + m_Direction * h;
  DynReport report;
  // The touched point comes back in divided coordinates and must be multiplied by the radii before
  // it can go into a report.
  if (MakeReport(report, shape, MultiplyBy(point, radii), centre, normal, triangle, element, h, 0))
    m_Body.AppendReport(report);
}

// Fills a report from a contact in map coordinates: world point and normal, wall or ground,
// materials, and the block the owner would have at the contact. False means no contact: ground met
// by a wall-only shape, or a step low enough to climb.
bool ContactQuery::MakeReport(DynReport& report, u32 shape, const Vector3& point, Vector3 centre,
                              const Vector3& normal, s32 triangle, s32 element, f32 hit, u32 kind) {
  report = DynReport{};
  report.map = m_Map;
  report.surfaceNormal = mth::Normalize(mth::TransformVector(normal, m_MapTransform.world));
  m_MapTransform.TransformPoint(report.contactPoint, point);
  report.speed = m_Body.velocity;
  Vector3 up = mth::Normalize(m_Body.Gravity * -1.0f);
  // Without gravity there is no direction to call up, so z is taken.
  if (up.x == 0.0f && up.y == 0.0f && up.z == 0.0f) up = {0.0f, 0.0f, 1.0f};
  const f32 k = mth::Dot(up, report.surfaceNormal);
  const DynShape& s = m_Body.Shape(shape);
  bool wall;
  if (s.flags & DynShape::kWallOnly) {
    // The signed cosine makes a ceiling a wall for these shapes, while ground gives no report at
    // all.
    if (!(k < m_Body.WallCosAngle)) return false;
    wall = true;
  } else {
    // With a WallCosAngle of 0.7, a floor (k = 1) and a ceiling (k = -1) are both ground, and an
    // upright face (k = 0) is a wall.
    wall = std::fabs(k) < m_Body.WallCosAngle;
  }
  report.flags = wall ? DynReport::kWall : DynReport::kGround;
  // Element and triangle must be set before the step test, as StepHeight starts its walk from
  // them.
  report.element = element;
  report.triangle = triangle;
  if (wall && m_Body.MaxStep != 0.0f) {
    // A step lower than MaxStep is climbed: the wall is no contact.
    f32 height = 0.0f;
    if (StepHeight(report, up, &height) && m_Body.MaxStep > height) return false;
  }
  report.shape = static_cast<s32>(shape);
  report.hitDistance = hit;
  // -1 marks the end of a chain of reports.
  report.next = -1;
  if (const RX3_geometric* geometry = m_Map->Geometry(); geometry && geometry->GetTriangleTags()) {
    const u32 e = static_cast<u32>(element), t = static_cast<u32>(triangle);
    if (m_Map->gameMaterials) report.material = MaterialOf(geometry->GetTriangleTag(0, e, t));
    // Looked up past the cache, whose key of map and tag does not tell the two material tables
    // apart.
    if (m_Map->secondMaterials)
      report.secondMaterial = static_cast<const GmatRecord*>(
          CobModifier::FindMaterial(m_Map->secondMaterials, geometry->GetTriangleTag(1, e, t)));
  }
  if (kind & kKindOverlap) report.flags |= DynReport::kOverlap;
  if (kind & kKindPoint) report.flags |= DynReport::kPoint;
  // PivotTurn replaces only the position and perhaps the rotation, so the rest of the block has to
  // be in place before it runs.
  report.matrix = *m_Current;
  if (PivotTurn(report, shape, centre)) {
  } else if (mth::Length(centre - m_StartCentre) <= kContactSlack && !(kind & kKindOverlap)) {
    centre = m_StartCentre;
    report.flags |= DynReport::kUnmoved;
    report.matrix = *m_Old;
  } else {
    report.matrix = *m_Old;
    // The old rotation is kept, so the whole object shifts by as much as the shape's centre does,
    // turned from map into world directions.
    report.matrix.position = m_Old->position + mth::TransformVector(centre - m_StartCentre, m_MapTransform.world);
  }
  // A box takes the triangle's normal. For round shapes the direction from the touched point to
  // the centre is used, which differs from that normal at edges and corners.
  if (s.kind == DynShape::kBox)
    report.contactNormal = report.surfaceNormal;
  else
    report.contactNormal = mth::Normalize(mth::TransformVector(centre - point, m_MapTransform.world));
  return true;
}

// Sends the reaper over the mesh from the contact triangle, against the wall's normal and with up
// as its guide, and measures how high it got.
bool ContactQuery::StepHeight(const DynReport& report, const Vector3& up, f32* height) const {
  GameObject* mapObject = m_Map->OwnerObject();
  if (!mapObject || !m_Mesh) return false;
  // MaxStep of 1 or more leaves no band below the vertical rather than a NaN bound.
  const f32 maxStep = m_Body.MaxStep;
  RAY_ReaperParamSetI(kReaperOutsideBand, 1, 1);
  RAY_ReaperParamSetF(kReaperMaxHeight, m_Radius, 1);
  // The bound is the sine belonging to a cosine of MaxStep: 0.6 gives 0.8.
  RAY_ReaperParamSetF(kReaperZMax, std::sqrt(std::fmax(0.0f, 1.0f - maxStep * maxStep)), 1);
  RayLibrary::ReaperStart start;
  start.modifier = m_Map;
  start.mesh = const_cast<CollisionMesh*>(m_Mesh);
  start.element = report.element;
  start.triangle = report.triangle;
  start.position = report.contactPoint;
  mth::Matrix44 world;
  world.SetIdentity();
  mapObject->GetMatrix(world);
  WorldManager& manager = WorldManager::Get();
  RayQuery result;
  manager.InitRayQuery(&result, 0, nullptr, true);
  RayLibrary::WalkMesh(start, world, report.surfaceNormal * -1.0f, up, manager.reaperCastParams, &result);
  // The parameters are shared through the world manager, so they are reset before either return
  // and do not carry over into the next walk.
  manager.InitReaperCastParams();
  // A walk that never entered a triangle measured nothing.
  if (result.element < 0) return false;
  // With a start centre at z 1, a radius of 1 and a walk that ends at z 0.3, the height is 0.3; a
  // MaxStep of 0.5 then climbs the step.
  const Vector3 lowest = m_StartWorld - up * m_Radius;
  *height = mth::Dot(result.position - lowest, up);
  return true;
}

// Handles a shape that sits away from the object's vertical axis and touched something because the
// object turned. It places the owner at the matching point of its move and turns it so that the
// shape points at the contact centre. The report is changed only when the result is true.
bool ContactQuery::PivotTurn(DynReport& report, u32 shape, const Vector3& centre) {
  if (m_Body.GroundThisStep) return false;
  const Vector3 o = mth::TransformVector(m_Body.Shape(shape).center, m_Current->world);
  if (!(std::fabs(o.x) > kPivotOffset || std::fabs(o.y) > kPivotOffset)) return false;
  // Stays 0 for an object without velocity, so a turn on the spot always passes the follow test.
  f32 follow = 0.0f;
  if (mth::LengthSquared(m_Body.velocity) != 0.0f) {
    Vector3 speed = mth::Normalize(m_Body.velocity);
    speed = mth::TransformVector(speed, m_InverseMap.world);
    follow = mth::Dot(m_Direction, speed);
  }
  if (!(follow < kPivotFollow)) return false;

  // Added to the bit MakeReport has set, so a pivot contact on a wall is both wall and ground.
  report.flags |= DynReport::kGround;
  Vector3 pc;
  m_MapTransform.TransformPoint(pc, centre);
  const Vector3 from = m_Old->position;
  const Vector3 x = pc - from;
  const Vector3 d = m_Current->position - from;
  const f32 d2 = mth::LengthSquared(d);
  f32 c = 0.0f;
  if (d2 > kPivotMove2) {
    // Where along the move the shape's centre lies at its offset from the object's centre.
    const f32 s = mth::Dot(x, d);
    // When the move never comes that near, the term under the root is negative; clamping it to 0
    // gives the closest point instead of NaN.
    const f32 root = std::sqrt(std::fmax(0.0f, 4.0f * s * s - 4.0f * d2 * (mth::LengthSquared(x) - mth::LengthSquared(o))));
    // The earlier solution is tried first, then the later, and 0, the old position, if neither
    // lies on the move. For x = 3 and d = 4 along one axis and an offset of 1, s is 12, d2 16 and
    // root 8, so c is 0.5: position 2, just 1 away from x.
    c = (2.0f * s - root) / (2.0f * d2);
    if (c < 0.0f || c > 1.0f) c = (2.0f * s + root) / (2.0f * d2);
    if (c < 0.0f || c > 1.0f) c = 0.0f;
  }
  report.matrix.position = from + d * c;
  const Vector3 a = mth::Normalize(Vector3{o.x, o.y, 0.0f});
  const Vector3 toward = pc - report.matrix.position;
  const Vector3 b = mth::Normalize(Vector3{toward.x, toward.y, 0.0f});
  // Nothing to turn if the centre lies straight above or below or already in the right direction;
  // the position set above still counts.
  if (mth::LengthSquared(b) == 0.0f || !(mth::Dot(a, b) < kPivotAligned)) return true;
  // The turn about z that brings a onto b, from the half vector (normalised, so that the
  // quaternion is a rotation; opposite directions turn half round).
  Vector3 h = a + b;
  mth::Quaternion q;
  if (mth::LengthSquared(h) < 1e-12f) {
    // Opposite directions leave no half vector, so the half turn about z is written out directly.
    q = {0.0f, 0.0f, 1.0f, 0.0f};
  } else {
    h = mth::Normalize(h);
    // Cross and dot with the half vector give the sine and cosine of half the angle: from x to y,
    // h is (0.707, 0.707, 0) and q (0, 0, 0.707, 0.707), a quarter turn.
    const Vector3 axis = mth::Cross(a, h);
    q = {axis.x, axis.y, axis.z, mth::Dot(a, h)};
  }
  mth::Matrix44 turn, rotation;
  q.ToMatrix(turn);
  rotation.Mul4x4(turn, m_Current->rotation);
  report.matrix.SetRotation(rotation);
  return true;
}

}  // namespace
}  // namespace dyncontact

// Each call uses a fresh query. Contacts are appended to the body's reports, and the result tells
// only whether overlaps or point contacts turned up.
u32 DetectMapContacts(DynModifier& body, bool initial, u32 pass) {
  dyncontact::ContactQuery query(body);
  return query.Run(initial, pass);
}

// Null when the body is no DynModifier or has no matching report. The answer sits in one static
// record, so it holds only until the next call.
const DynContact* DynReaperContact(DynModifierBase* body, u32 n, u32 mask) {
  auto* dyn = dynamic_cast<DynModifier*>(body);
  const DynReport* report = dyn ? dyn->FindReport(n, mask) : nullptr;
  if (!report) return nullptr;
  // Main thread: the reaper reads the answer before it asks again.
  static DynContact contact;
  contact = {report->map, report->contactPoint, static_cast<u32>(report->element), static_cast<u32>(report->triangle),
             dyn->WallCosAngle};
  return &contact;
}
