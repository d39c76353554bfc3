/*
 * Searches for a path with A* over mesh triangles and the links between them, giving each node a
 * point pulled towards the goal instead of a triangle centre. ComputeAStarPath clears the last
 * search and expands the source triangle; Step or Run then pops and expands nodes until the status
 * is no longer kAStarRunning. The node map owns the nodes through its pool and the open list just
 * points at them, so both are emptied together. Meshes are read under the manager's read lock. The
 * evaluator decides what the goal is, and must know it before the search starts.
 */
#include "tovar/pathfinding/astarwithfanning.h"

#include <cmath>
#include <new>

#include "tovar/geometry/predicates.h"
#include "tovar/geometry/vectormath.h"
#include "tovar/links/globalnavlinksmanager.h"
#include "tovar/memory/tovarmemory.h"
#include "tovar/mesh/meshrecords.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshmanager.h"
#include "tovar/pathfinder.h"
#include "tovar/tovar.h"

namespace Tovar {

namespace {

// Two totals no further apart than this count as equal, and the shorter chain of parents then
// decides.
constexpr f32 kTieTolerance = 0.001f;
// Applied to each component on its own when a corner of one mesh is matched with a corner of
// another.
constexpr f32 kVertexTolerance = 0.0001f;

Vector4 ToWorld(const NavMesh* mesh, const Vector4& p) {
  if (!mesh || !mesh->IsPlaced()) return p;
  Matrix44 m;
  mesh->GetTransform(&m);
  return TransformPoint(m, p);
}

// The way back from ToWorld. An unplaced mesh has its points in world space already; a transform
// without an inverse leaves the point as it came.
Vector4 ToLocal(const NavMesh* mesh, const Vector4& world) {
  if (!mesh || !mesh->IsPlaced()) return world;
  Matrix44 m;
  mesh->GetTransform(&m);
  Matrix44 inverse;
  if (!Inverse(m, &inverse)) return world;
  return TransformPoint(inverse, world);
}

NavMesh* MeshAt(u16 index) {
  NavMeshManager* manager = GetNavMeshManager();
  return manager && index != kNoMeshIndex ? manager->GetNavMeshByIndex(index) : nullptr;
}

// Null when the manager, the mesh or the triangle cannot be found, so callers test the result
// before reading flags or area.
const NavTriangle* TriangleOf(NavTriangleId id) {
  const NavMesh* mesh = MeshAt(MeshIndexOf(id));
  return mesh ? mesh->GetTriangle(TriangleIndexOf(id)) : nullptr;
}

// A node continuing into another mesh takes its point from its world point through that
// mesh's inverse transform, as the two meshes may be placed differently.
void PlaceInMesh(AStarHashMapNode* node, u16 fromMesh, u16 toMesh) {
  // The world point must be set before this call, as the local point is derived from it. Within
  // one mesh the point is left alone, which spares it the rounding of a round trip.
  if (fromMesh == toMesh) return;
  node->point = ToLocal(MeshAt(toMesh), node->worldPoint);
}

// Hands on the point with its costs unchanged: entering the next triangle without moving the point
// costs nothing. Keys, parent and depth stay the target's own. Of the flags just kLinkEnd is
// carried over, since copying kOpen would mark a node as listed that has no cell in the open list.
void CopyPoint(AStarHashMapNode* to, const AStarHashMapNode* from) {
  to->point = from->point;
  to->worldPoint = from->worldPoint;
  to->pointReference = from->pointReference;
  to->pointTriangle = from->pointTriangle;
  to->arrivalLink = from->arrivalLink;
  to->flags = static_cast<u8>((to->flags & ~AStarHashMapNode::kLinkEnd) | (from->flags & AStarHashMapNode::kLinkEnd));
  to->g = from->g;
  to->f = from->f;
}

// An identifier that resolves to no triangle counts as not freed; callers deal with a missing mesh
// or triangle separately.
bool IsFreed(NavTriangleId id) {
  const NavTriangle* t = TriangleOf(id);
  return t && (t->flags & NavTriangle::kFree);
}

// Whether a corridor entry names a triangle that has been freed.
bool HoldsFreedTriangle(const Path& path) {
  for (const PathCorridorEntry& entry : path.corridor)
    if (entry.triangle != kNoTriangle && IsFreed(entry.triangle)) return true;
  return false;
}

// The key triangle of the nearest ancestor (the node itself included) that is a triangle node.
NavTriangleId TriangleOfChain(const AStarHashMapNode* node) {
  // A link node has no triangle of its own, so the walk goes up to the triangle the link was
  // entered from.
  for (; node; node = node->parent)
    if (!node->IsLinkNode()) return node->keyTriangle;
  return kNoTriangle;
}

}  // namespace

// --- Nodes and pool ---

void AStarHashMapNode::Reset() {
  point = Vector4();
  worldPoint = Vector4();
  pointReference = 0xFFFFFFFFu;
  pointTriangle = kNoTriangle;
  keyTriangle = kNoTriangle;
  keyLink = kNoLinkId;
  arrivalLink = kNoLinkId;
  parent = nullptr;
  f = 0.0f;
  g = 0.0f;
  depth = 0;
  flags = 0;
  next = nullptr;
}

AStarNodePool::AStarNodePool() : m_Nodes(Category::Container) { Grow(kInitial); }

AStarNodePool::~AStarNodePool() {
  for (AStarHashMapNode* node : m_Nodes) {
    node->~AStarHashMapNode();
    Free(node);
  }
  m_Nodes.ClearAndFree();
}

// Succeeds when at least one node was made, so a search can go on with what memory allowed. Each
// node is an allocation of its own, so growing the pool does not move nodes that parents, buckets
// and the open list point at.
bool AStarNodePool::Grow(u32 count) {
  for (u32 i = 0; i < count; ++i) {
    void* block = Alloc(sizeof(AStarHashMapNode), 16, Category::PathFinding, "AStarHashMapNode<AStarSearchNodeType>");
    if (!block) return i > 0;
    auto* node = new (block) AStarHashMapNode();
    if (!m_Nodes.PushBack(node)) {
      // The destructor frees what m_Nodes lists, so a node that could not be listed has to be
      // destroyed here, before it reaches the free list.
      node->~AStarHashMapNode();
      Free(block);
      return i > 0;
    }
    node->next = m_Free;
    m_Free = node;
  }
  return true;
}

AStarHashMapNode* AStarNodePool::Allocate() {
  if (!m_Free) {
    if (m_Nodes.Count() >= m_Limit) return nullptr;
    // Growth is cut to what the limit leaves: with a limit of 100, 90 nodes made and a growth of
    // 32, ten are added. At the limit with no free node the caller gets null, which the search
    // reports as kAStarOutOfResources.
    const u32 room = m_Limit - m_Nodes.Count();
    if (!Grow(room < m_Growth ? room : m_Growth) && !m_Free) return nullptr;
  }
  AStarHashMapNode* node = m_Free;
  // The free list has to move on before Reset, which clears next and would lose the rest of the
  // list.
  m_Free = node->next;
  node->Reset();
  node->pool = 1;
  ++m_Used;
  return node;
}

// Takes a whole bucket chain back to the free list. The next pointer is read first because it is
// overwritten on the way. The memory stays with the pool for later searches, and clearing the
// flags also removes kOpen from nodes an abandoned search left in the open list.
void AStarNodePool::ReleaseChain(AStarHashMapNode* head) {
  while (head) {
    AStarHashMapNode* next = head->next;
    head->pool = 0;
    head->flags = 0;
    head->next = m_Free;
    m_Free = head;
    if (m_Used) --m_Used;
    head = next;
  }
}

// --- Node map ---

void* AStarNodeHashMap::operator new(size_t size) {
  void* block = Alloc(static_cast<u32>(size), alignof(AStarNodeHashMap), Category::PathFinding,
                      "AStarNodeHashMap<AStarSearchNodeType>");
  // A throwing operator new may not return null, as the constructor would then run on a null
  // block.
  if (!block) throw std::bad_alloc();
  return block;
}
void AStarNodeHashMap::operator delete(void* block) { Free(block); }

AStarHashMapNode* AStarNodeHashMap::FindNode(u32 kind, NavTriangleId triangle, u32 linkLow, u32 linkHigh) const {
  // Triangles hash by their low 16 bits and links by the low half of their identifier. Masking
  // with kBuckets - 1 needs a power of two. Both kinds share the buckets, so the comparison below
  // checks the kind before the key.
  const u32 hash = kind == kTriangle ? (triangle & 0xFFFF) : linkLow;
  const u64 link = (u64(linkHigh) << 32) | linkLow;
  u32 steps = 0;
  for (AStarHashMapNode* node = m_Buckets[hash & (kBuckets - 1)]; node; node = node->next) {
    if (kind == kTriangle ? (!node->IsLinkNode() && node->keyTriangle == triangle)
                          : (node->IsLinkNode() && node->keyLink == link))
      return node;
    // A chain cannot hold more nodes than are in use, so going past that count means it loops. The
    // lookup then logs and answers null, which callers read as the node being absent.
    if (++steps > m_Pool.GetUsedCount()) {
      TovarLog(0x2A00000A, "Infinite loop detected in AStarNodeHashMap::FindNode, nodeType:%d BucketIndex:%d",
               static_cast<s32>(kind), static_cast<s32>(hash));
      return nullptr;
    }
  }
  return nullptr;
}

// Does not look for an existing node. A second one for the same triangle would hide the first,
// because new nodes go to the head of the bucket, where FindNode looks first; ExpandEdge and
// ExpandLink therefore search before adding.
AStarHashMapNode* AStarNodeHashMap::AddTriangleNode(NavTriangleId triangle) {
  AStarHashMapNode* node = m_Pool.Allocate();
  if (!node) return nullptr;
  node->keyTriangle = triangle;
  AStarHashMapNode*& head = m_Buckets[(triangle & 0xFFFF) & (kBuckets - 1)];
  node->next = head;
  head = node;
  return node;
}

AStarHashMapNode* AStarNodeHashMap::AddLinkNode(u64 link) {
  AStarHashMapNode* node = m_Pool.Allocate();
  if (!node) return nullptr;
  node->keyLink = link;
  // Marks the kind. Without it FindNode would compare the node by its triangle key, and the
  // expansion would treat it as a triangle.
  node->flags |= AStarHashMapNode::kLinkNode;
  AStarHashMapNode*& head = m_Buckets[static_cast<u32>(link) & (kBuckets - 1)];
  node->next = head;
  head = node;
  return node;
}

// Afterwards old node pointers, parents included, refer to nodes that may be handed out again. The
// open list has to be reset along with this.
void AStarNodeHashMap::ReleaseAll() {
  for (AStarHashMapNode*& head : m_Buckets) {
    m_Pool.ReleaseChain(head);
    head = nullptr;
  }
}

// --- Open list ---

void* AStarOpenList::operator new(size_t size) {
  void* block = Alloc(static_cast<u32>(size), alignof(AStarOpenList), Category::PathFinding,
                      "AStarOpenList<AStarSearchNodeType>");
  if (!block) throw std::bad_alloc();
  return block;
}
void AStarOpenList::operator delete(void* block) { Free(block); }

AStarOpenList::AStarOpenList() : m_Cells(Category::Container), m_Category(Category::Container) {
  m_Cells.Reserve(32, 0, true);
  m_Capacity = m_Cells.Capacity();
}

// Reuses a freed cell before adding one, and answers -1 when the array cannot grow. Cells refer to
// each other by index because growth may move the array.
s32 AStarOpenList::TakeCell(AStarHashMapNode* node) {
  s32 cell = m_FreeHead;
  if (cell >= 0) {
    m_FreeHead = m_Cells[static_cast<u32>(cell)].next;
  } else {
    if (!m_Cells.PushBack(Cell{nullptr, -1})) return -1;
    m_Capacity = m_Cells.Capacity();
    cell = static_cast<s32>(m_Cells.Count() - 1);
  }
  ++m_Used;
  m_Cells[static_cast<u32>(cell)] = Cell{node, -1};
  return cell;
}

void AStarOpenList::FreeCell(s32 cell) {
  // A free cell uses next to link the free list, so whoever still needs the cell's successor has
  // to read it before this call.
  m_Cells[static_cast<u32>(cell)] = Cell{nullptr, m_FreeHead};
  m_FreeHead = cell;
  if (m_Used) --m_Used;
}

// Keeps the list rising in f by a linear walk. The comparison is strict, so a new node goes ahead
// of those with the same f: adding 5 to 3, 5, 7 puts it right after the 3, and the newest of
// equals is popped first.
bool AStarOpenList::Insert(AStarHashMapNode* node) {
  // A node that is already open had its costs changed by the caller, so its old position no longer
  // fits. Remove finds it by pointer, which works whatever its f is now.
  if (node->flags & AStarHashMapNode::kOpen) Remove(node);
  const s32 cell = TakeCell(node);
  if (cell < 0) return false;
  node->flags |= AStarHashMapNode::kOpen;
  s32 previous = -1;
  s32 at = m_Head;
  while (at >= 0 && m_Cells[static_cast<u32>(at)].node->f < node->f) {
    previous = at;
    at = m_Cells[static_cast<u32>(at)].next;
  }
  m_Cells[static_cast<u32>(cell)].next = at;
  if (previous < 0)
    m_Head = cell;
  else
    m_Cells[static_cast<u32>(previous)].next = cell;
  ++m_Size;
  return true;
}

// Makes the node the next one popped, whatever its f. It serves the steps that carry a point on
// unchanged, whose total is that of the node just expanded, so no sorted insertion is needed.
bool AStarOpenList::MoveToFront(AStarHashMapNode* node) {
  if (!(node->flags & AStarHashMapNode::kOpen)) {
    const s32 cell = TakeCell(node);
    if (cell < 0) return false;
    node->flags |= AStarHashMapNode::kOpen;
    m_Cells[static_cast<u32>(cell)].next = m_Head;
    m_Head = cell;
    ++m_Size;
    return true;
  }
  for (s32 at = m_Head; at >= 0; at = m_Cells[static_cast<u32>(at)].next) {
    if (m_Cells[static_cast<u32>(at)].node != node) continue;
    if (at != m_Head) {
      // An open node trades places with the head: the two cells swap their node pointers and the
      // links between cells stay as they are.
      m_Cells[static_cast<u32>(at)].node = m_Cells[static_cast<u32>(m_Head)].node;
      m_Cells[static_cast<u32>(m_Head)].node = node;
    }
    break;
  }
  return true;
}

// Searches from the head, as a singly linked cell does not know its predecessor. The flag is
// cleared even when no cell holds the node.
void AStarOpenList::Remove(AStarHashMapNode* node) {
  s32 previous = -1;
  for (s32 at = m_Head; at >= 0; previous = at, at = m_Cells[static_cast<u32>(at)].next) {
    if (m_Cells[static_cast<u32>(at)].node != node) continue;
    // Read before FreeCell, which turns the cell's next into a free-list link.
    const s32 next = m_Cells[static_cast<u32>(at)].next;
    if (previous < 0)
      m_Head = next;
    else
      m_Cells[static_cast<u32>(previous)].next = next;
    FreeCell(at);
    --m_Size;
    break;
  }
  node->flags &= static_cast<u8>(~AStarHashMapNode::kOpen);
}

AStarHashMapNode* AStarOpenList::PopFront() {
  if (m_Head < 0) return nullptr;
  const s32 cell = m_Head;
  AStarHashMapNode* node = m_Cells[static_cast<u32>(cell)].node;
  // The head moves on before the cell is freed, for the same reason as in Remove. The node itself
  // stays in the map and counts as closed once its flag is gone.
  m_Head = m_Cells[static_cast<u32>(cell)].next;
  FreeCell(cell);
  --m_Size;
  node->flags &= static_cast<u8>(~AStarHashMapNode::kOpen);
  return node;
}

// Drops the cells without touching the nodes' kOpen flags. That is enough after ReleaseAll, which
// has cleared them.
void AStarOpenList::Reset() {
  m_Cells.Resize(0);
  m_Used = 0;
  m_FreeHead = -1;
  m_Head = -1;
  m_Size = 0;
}

// --- Storage ---

void* AStarNavMeshData::operator new(size_t size) {
  void* block = Alloc(static_cast<u32>(size), alignof(AStarNavMeshData), Category::PathFinding,
                      "AStarNavMeshData<AStarSearchNodeType>");
  if (!block) throw std::bad_alloc();
  return block;
}
void AStarNavMeshData::operator delete(void* block) { Free(block); }

void* AStarWithFanning::operator new(size_t size) {
  void* block = Alloc(static_cast<u32>(size), 16, Category::PathFinding, "AStarWithFanning");
  if (!block) throw std::bad_alloc();
  return block;
}
void AStarWithFanning::operator delete(void* block) { Free(block); }

AStarWithFanning::AStarWithFanning() : m_GoalCache(37, Category::Container) {
  m_Storage = new AStarNavMeshData();
  m_Storage->nodes = new AStarNodeHashMap();
  m_Storage->open = new AStarOpenList();
}

AStarWithFanning::~AStarWithFanning() { Release(); }

// The map and the list go before the storage that points at them. With the pointer null, later
// search calls answer kAStarNoPath instead of using freed storage.
void AStarWithFanning::Release() {
  if (m_Storage) {
    delete m_Storage->nodes;
    delete m_Storage->open;
    delete m_Storage;
    m_Storage = nullptr;
  }
  m_GoalCache.Destroy();
}

// --- The search ---

bool AStarWithFanning::BuildCorridor(const AStarHashMapNode* end, Path* path, u32 nodesInUse) {
  // No end node means no corridor, which is not an error: the array is freed and the call
  // succeeds.
  if (!end) {
    path->corridor.ClearAndFree();
    return true;
  }
  u32 count = 0;
  for (const AStarHashMapNode* node = end; node; node = node->parent) {
    // A sound parent chain visits a node once, so a chain longer than the number of nodes in use
    // must loop. The corridor is left empty and the caller reports kAStarCorridorFailed.
    if (++count > nodesInUse) {
      path->corridor.Resize(0);
      return false;
    }
  }
  path->corridor.Resize(0);
  if (!path->corridor.Resize(count)) return false;
  // Filled from the back, as the walk starts at the goal: with three nodes the end goes to index 2
  // and the source to index 0.
  u32 at = count;
  for (const AStarHashMapNode* node = end; node; node = node->parent) {
    PathCorridorEntry& entry = path->corridor[--at];
    if (node->IsLinkNode()) {
      // A link entry names the triangle the link is entered from; the triangle on its far side
      // follows as the next entry when the path goes on.
      entry.triangle = node->parent ? node->parent->keyTriangle : kNoTriangle;
      entry.link = node->keyLink;
      entry.linkFlag = 1;
    } else {
      entry.triangle = node->keyTriangle;
      entry.link = kNoLinkId;
      entry.linkFlag = 0;
    }
  }
  return true;
}

bool AStarWithFanning::WriteCorridor(const AStarHashMapNode* end, Path* path) const {
  return BuildCorridor(end, path, m_Storage->nodes->GetPool().GetUsedCount());
}

u32 AStarWithFanning::ComputeAStarPath(const PathRequest& request, const LocateResult& source,
                                       const LocateResult& destination, Path* path) {
  NavMeshManager* manager = GetNavMeshManager();
  if (!manager) {
    TovarLog(0x4A000001, "Error: Calling ComputeAStarPath with a NULL NavMeshManager! %d", 0);
    return kAStarNoPath;
  }
  if (request.start.surface == 0) {
    TovarLog(0x4A000002, "Error: Requested path with source position on non-navigable surface.");
    return kAStarNoPath;
  }
  // The surfaces are bit masks, and one shared bit is enough. A start of 1 and an end of 3 pass; 1
  // and 2 do not.
  if ((request.start.surface & request.end.surface) == 0) {
    TovarLog(0x4A000003, "Error: Requested path with dest position on non-navigable surface.");
    return kAStarNoPath;
  }
  if (!m_Evaluator || !m_Storage) return kAStarNoPath;
  // Run already holds this read lock when it calls, so the lock has to let one thread take it for
  // reading twice.
  ReadLockGuard lock(manager->GetLock());
  NavMesh* mesh = MeshAt(MeshIndexOf(source.triangle));
  if (!mesh) return kAStarOutOfResources;
  // Placed before the lock was taken: a patch may have freed it since.
  if (IsFreed(source.triangle)) return kAStarMeshChanged;
  m_GoalTriangle = destination.triangle;
  m_WorldGoal = destination.worldPoint;
  m_LocalGoal = m_WorldGoal;
  // The cache maps a mesh index to the goal in that mesh's space, so entries from an earlier goal
  // would be wrong now.
  m_GoalCache.Clear();
  if (mesh->IsPlaced()) {
    m_CachedMesh = mesh->GetIndex();
    m_LocalGoal = ToLocal(mesh, m_WorldGoal);
    m_GoalCache.FindOrInsert(m_CachedMesh, m_LocalGoal);
  } else {
    // No cached mesh stands for a local goal that equals the world goal, the state
    // UpdateGoalForMesh checks for.
    m_CachedMesh = kNoMeshIndex;
  }
  AStarNodeHashMap* nodes = m_Storage->nodes;
  AStarOpenList* open = m_Storage->open;
  // The nodes go back to the pool before the list forgets them, and no new node is made until both
  // are empty.
  nodes->ReleaseAll();
  open->Reset();

  AStarHashMapNode* start = nodes->AddTriangleNode(source.triangle);
  if (!start) return kAStarOutOfResources;
  NavTriangleId sourceTriangle = source.triangle;
  start->g = 0.0f;
  start->depth = 1;
  start->f = m_Evaluator->GetHeuristic(source.localPoint, m_LocalGoal, &sourceTriangle, m_GoalTriangle);
  start->point = source.localPoint;
  start->worldPoint = source.worldPoint;
  start->pointTriangle = source.triangle;
  const u32 code = ExpandStart(request, start, mesh, path);
  if (code != kAStarRunning) return code;
  // The source may have no neighbour or link that can be entered. The search then ends here,
  // without a step.
  return open->GetSize() ? kAStarRunning : kAStarNoPath;
}

// The first expansion works like ExpandTriangle but needs no lookups or cost comparisons, since
// the map holds just the source node. It also picks the corner for each uncrossed edge by geometry
// instead of by comparing costs.
u32 AStarWithFanning::ExpandStart(const PathRequest& request, AStarHashMapNode* start, NavMesh* mesh, Path* path) {
  NavTriangleId startTriangle = start->keyTriangle;
  if (m_Evaluator->IsGoal(startTriangle)) {
    path->cost = start->f;
    return WriteCorridor(start, path) ? kAStarFound : kAStarCorridorFailed;
  }
  const NavTriangle* current = mesh->GetTriangle(TriangleIndexOf(startTriangle));
  if (!current) return kAStarOutOfResources;
  f32 edgeParameter = 0.0f;
  f32 t = 0.0f;
  // k is the edge that the straight line to the goal leaves the triangle through, negative when
  // there is none, and t is how far along that line the crossing lies.
  const s32 k = mesh->FindCrossedEdge(TriangleIndexOf(startTriangle), start->point, m_LocalGoal, &edgeParameter, &t);
  s32 crossedEnds[2] = {-1, -1};
  if (k >= 0) {
    crossedEnds[0] = current->vertices[k];
    crossedEnds[1] = current->vertices[(k + 1) % 3];
  }
  const u16 meshIndex = mesh->GetIndex();
  AStarOpenList* open = m_Storage->open;
  for (u32 o = 0; o < 3; ++o) {
    u16 nm = kNoMeshIndex;
    u16 nt = 0xFFFF;
    mesh->GetNeighbour(TriangleIndexOf(startTriangle), o, &nm, &nt);
    NavTriangleId neighbour = MakeTriangleId(nm, nt);
    if (!CanEnterTriangle(request, start, mesh, *current, neighbour, false)) continue;
    AStarHashMapNode* node = m_Storage->nodes->AddTriangleNode(neighbour);
    if (!node) return kAStarOutOfResources;
    const NavTriangle* next = TriangleOf(neighbour);
    node->parent = start;
    node->depth = 2;
    // Straight ahead over ground of the same area the point stays at the start, so the path does
    // not bend at the edge. CanEnterTriangle has already made sure that next is not null.
    if (static_cast<s32>(o) == k && next->area == current->area) {
      CopyPoint(node, start);
      PlaceInMesh(node, meshIndex, nm);
      if (!open->MoveToFront(node)) return kAStarOutOfResources;
      continue;
    }
    if (static_cast<s32>(o) == k) {
      // Where the area changes the point goes on the edge, so the evaluator can price the
      // stretches on each side apart. From x 0 towards a goal at x 10, a t of 0.3 gives x 3.
      const Vector4 x = MultiplyAdd(start->point, Subtract(m_LocalGoal, start->point), t);
      const f32 c = m_Evaluator->GetCost(start->point, x, &start->pointTriangle, &startTriangle);
      const f32 h = m_Evaluator->GetHeuristic(x, m_LocalGoal, &neighbour, m_GoalTriangle);
      node->g = c;
      node->f = c + h;
      node->point = x;
      node->worldPoint = ToWorld(mesh, x);
      node->pointReference = (u32(meshIndex) << 16) | 0xFFFF;
    } else {
      const s32 a = current->vertices[o];
      const s32 b = current->vertices[(o + 1) % 3];
      s32 chosen;
      // With no edge crossed, the end nearer the goal in x and y is taken. Squared distances are
      // enough to compare.
      if (k < 0) {
        const Vector4& pa = mesh->GetVertex(a);
        const Vector4& pb = mesh->GetVertex(b);
        const f32 da = (pa.x - m_LocalGoal.x) * (pa.x - m_LocalGoal.x) + (pa.y - m_LocalGoal.y) * (pa.y - m_LocalGoal.y);
        const f32 db = (pb.x - m_LocalGoal.x) * (pb.x - m_LocalGoal.x) + (pb.y - m_LocalGoal.y) * (pb.y - m_LocalGoal.y);
        chosen = da < db ? a : b;
      } else {
        // Picks the corner shared with the crossed edge. If edge 0 is crossed, edge 1 runs from
        // vertex 1 to vertex 2 and takes vertex 1, while edge 2 runs from vertex 2 to vertex 0 and
        // takes vertex 0.
        chosen = (a == crossedEnds[0] || a == crossedEnds[1]) ? a : b;
      }
      const Vector4 vertex = mesh->GetVertex(chosen);
      node->g = m_Evaluator->GetCost(start->point, vertex, &start->pointTriangle, &startTriangle);
      node->f = node->g + m_Evaluator->GetHeuristic(vertex, m_LocalGoal, &neighbour, m_GoalTriangle);
      node->point = vertex;
      node->worldPoint = ToWorld(mesh, vertex);
      // The mesh index fills the high half and the vertex the low half: vertex 5 of mesh 2 is
      // 0x00020005. A low half of 0xFFFF means the point is no vertex.
      node->pointReference = (u32(meshIndex) << 16) | (chosen < 0 ? 0xFFFFu : (static_cast<u32>(chosen) & 0xFFFF));
    }
    node->pointTriangle = neighbour;
    node->arrivalLink = kNoLinkId;
    // Comes after the world point is set and before the node is listed. The point reference keeps
    // naming the mesh the vertex was read from, even when the node lies in another.
    PlaceInMesh(node, meshIndex, nm);
    if (!open->Insert(node)) return kAStarOutOfResources;
  }
  return ExpandTriangleLinks(request, start, mesh);
}

// Holds the read lock for a single expansion, so the meshes may change between two calls.
// StepLocked checks for triangles freed in the meantime.
u32 AStarWithFanning::Step(const PathRequest& request, Path* path) {
  NavMeshManager* manager = GetNavMeshManager();
  if (!manager) return kAStarNoPath;
  ReadLockGuard lock(manager->GetLock());
  return StepLocked(request, path);
}

// Expects the caller to hold the manager's read lock.
u32 AStarWithFanning::StepLocked(const PathRequest& request, Path* path) {
  if (!m_Storage || !m_Evaluator) return kAStarNoPath;
  AStarHashMapNode* node = m_Storage->open->PopFront();
  if (!node) return kAStarNoPath;
  const NavTriangleId triangle = TriangleOfChain(node);
  NavMesh* mesh = triangle == kNoTriangle ? nullptr : MeshAt(MeshIndexOf(triangle));
  if (!mesh) return kAStarOutOfResources;
  // Between asynchronous steps a patch may free triangles the open list still holds: a
  // freed one is never expanded, and a corridor through one is not a path.
  if (IsFreed(triangle)) return kAStarMeshChanged;
  const u32 code = node->IsLinkNode() ? ExpandLink(request, node) : ExpandTriangle(request, node, mesh, path);
  // The popped triangle was checked above, but its ancestors may have been freed after they were
  // expanded. The corridor is emptied so that no freed triangle reaches the caller.
  if (code == kAStarFound && HoldsFreedTriangle(*path)) {
    path->corridor.Resize(0);
    return kAStarMeshChanged;
  }
  return code;
}

u32 AStarWithFanning::Run(const PathRequest& request, const LocateResult& source, const LocateResult& destination,
                          Path* path) {
  NavMeshManager* manager = GetNavMeshManager();
  // Without a manager there is no lock to take; ComputeAStarPath logs the error and returns
  // kAStarNoPath.
  if (!manager) return ComputeAStarPath(request, source, destination, path);
  u32 code;
  {
    // Held over the whole search, so the meshes stay the same from the first expansion to the
    // last.
    ReadLockGuard lock(manager->GetLock());
    code = ComputeAStarPath(request, source, destination, path);
    while (code == kAStarRunning && GetOpenCount()) code = StepLocked(request, path);
  }
  // A status still running here means the open list ran dry before the goal was reached.
  if (code != kAStarRunning) return code;
  // A partial corridor does not change the status: the caller still gets kAStarNoPath and finds
  // the corridor in the path.
  if (request.allowPartial && !BuildPartialCorridor(m_WorldGoal, path)) return kAStarCorridorFailed;
  return kAStarNoPath;
}

// Brings the local goal into the space of the mesh about to be expanded, where the edge tests
// compare it with node points. The inverse transform is worked out once per mesh and search;
// staying in the same mesh costs nothing.
void AStarWithFanning::UpdateGoalForMesh(NavMesh* mesh) {
  if (!mesh->IsPlaced()) {
    if (m_CachedMesh != kNoMeshIndex) {
      m_CachedMesh = kNoMeshIndex;
      m_LocalGoal = m_WorldGoal;
    }
    return;
  }
  const u16 index = mesh->GetIndex();
  if (index == m_CachedMesh) return;
  m_CachedMesh = index;
  if (const Vector4* cached = m_GoalCache.Find(index)) {
    m_LocalGoal = *cached;
    return;
  }
  m_LocalGoal = ToLocal(mesh, m_WorldGoal);
  m_GoalCache.FindOrInsert(index, m_LocalGoal);
}

u32 AStarWithFanning::ExpandTriangle(const PathRequest& request, AStarHashMapNode* node, NavMesh* mesh, Path* path) {
  // The goal is tested when a node is popped, not when it is added, so a cheaper way into the goal
  // triangle can still replace the first one found.
  if (m_Evaluator->IsGoal(node->keyTriangle)) {
    path->cost = node->f;
    return WriteCorridor(node, path) ? kAStarFound : kAStarCorridorFailed;
  }
  // Has to come before the edges, because ExpandEdge aims at the local goal.
  UpdateGoalForMesh(mesh);
  const NavTriangle* current = mesh->GetTriangle(TriangleIndexOf(node->keyTriangle));
  if (!current) return kAStarOutOfResources;
  for (u32 i = 0; i < 3; ++i) {
    const u32 code = ExpandEdge(request, node, mesh, *current, i);
    if (code != kAStarRunning) return code;
  }
  return ExpandTriangleLinks(request, node, mesh);
}

// Tells whether the node's point is a corner at either end of the edge from a to b. Such a point
// touches the next triangle already, so the path can turn around it.
bool AStarWithFanning::IsPointOnEdgeEnd(const AStarHashMapNode* node, const NavMesh* mesh, s32 a, s32 b) const {
  const u32 vertex = node->pointReference & 0xFFFF;
  // The point lies on an edge and not at a corner.
  if (vertex == 0xFFFF) return false;
  const u16 pointMesh = static_cast<u16>(node->pointReference >> 16);
  // Within one mesh the vertex index settles it. A corner taken from another mesh has a different
  // index there, so below it is matched by its coordinates.
  if (pointMesh == mesh->GetIndex()) return static_cast<s32>(vertex) == a || static_cast<s32>(vertex) == b;
  const NavMesh* other = MeshAt(pointMesh);
  if (!other || vertex >= other->GetVertexCount()) return false;
  const Vector4& p = other->GetVertex(static_cast<s32>(vertex));
  for (const s32 end : {a, b}) {
    const Vector4& q = mesh->GetVertex(end);
    if (std::fabs(p.x - q.x) <= kVertexTolerance && std::fabs(p.y - q.y) <= kVertexTolerance &&
        std::fabs(p.z - q.z) <= kVertexTolerance && std::fabs(p.w - q.w) <= kVertexTolerance)
      return true;
  }
  return false;
}

// Gives the node to write the new route into: the existing one if the route improves it, a new one
// if there is none, or null if the route is dropped. The exhausted flag tells a dropped route from
// a pool that has run out. A closed node can be improved as well and is then opened again by the
// caller.
AStarHashMapNode* AStarWithFanning::Accept(AStarHashMapNode* existing, f32 f, u16 depth, u32 kind,
                                           NavTriangleId triangle, u64 link, bool* exhausted) {
  *exhausted = false;
  if (existing) {
    if (f > existing->f) return nullptr;
    // Nearly equal totals are settled by length. With an existing f of 10 at depth 5, an f of
    // 9.9995 from a node of depth 3 wins, as 4 is less than 5, while one from depth 4 is dropped.
    if (std::fabs(f - existing->f) <= kTieTolerance && depth + 1 >= existing->depth) return nullptr;
    return existing;
  }
  AStarNodeHashMap* nodes = m_Storage->nodes;
  AStarHashMapNode* node =
      kind == AStarNodeHashMap::kTriangle ? nodes->AddTriangleNode(triangle) : nodes->AddLinkNode(link);
  if (!node) *exhausted = true;
  return node;
}

// Carries the search over one edge. The point stays put when it is already a corner of this edge,
// or when the line to the goal crosses into the same area; otherwise it moves to the better corner
// or to the crossing. An edge that cannot be entered leaves the search running, and a failure is
// returned when nodes or cells run out.
u32 AStarWithFanning::ExpandEdge(const PathRequest& request, AStarHashMapNode* node, NavMesh* mesh,
                                 const NavTriangle& current, u32 edge) {
  u16 nm = kNoMeshIndex;
  u16 nt = 0xFFFF;
  const u16 meshIndex = mesh->GetIndex();
  mesh->GetNeighbour(TriangleIndexOf(node->keyTriangle), edge, &nm, &nt);
  NavTriangleId neighbour = MakeTriangleId(nm, nt);
  if (!CanEnterTriangle(request, node, mesh, current, neighbour, true)) return kAStarRunning;
  const NavTriangle* next = TriangleOf(neighbour);
  AStarHashMapNode* existing = m_Storage->nodes->FindNode(AStarNodeHashMap::kTriangle, neighbour, 0, 0);
  const s32 a = current.vertices[edge];
  const s32 b = current.vertices[(edge + 1) % 3];
  AStarOpenList* open = m_Storage->open;
  bool exhausted = false;
  NavTriangleId keyTriangle = node->keyTriangle;

  // The first case turns around a corner. Points at link ends are excluded because the low half of
  // their reference holds a link end, 0 or 1, which would read as a vertex.
  if (!(node->flags & AStarHashMapNode::kLinkEnd) && IsPointOnEdgeEnd(node, mesh, a, b)) {
    f32 f = node->f;
    // When the existing node stands at another corner, the route through this node to that corner
    // is what is compared. With an existing f of 12 and g of 7, a g of 4 here and a cost of 2
    // between the points, it comes to 5 + 4 + 2 = 11. CopyPoint then stores this node's own costs,
    // not this figure.
    if (existing && existing->pointReference != node->pointReference && (existing->pointReference & 0xFFFF) != 0xFFFF)
      f = (existing->f - existing->g) + node->g +
          m_Evaluator->GetCost(node->worldPoint, existing->worldPoint, &neighbour, &neighbour);
    AStarHashMapNode* target = Accept(existing, f, node->depth, AStarNodeHashMap::kTriangle, neighbour, 0, &exhausted);
    if (exhausted) return kAStarOutOfResources;
    if (!target) return kAStarRunning;
    CopyPoint(target, node);
    target->parent = node;
    target->depth = static_cast<u16>(node->depth + 1);
    PlaceInMesh(target, meshIndex, nm);
    return open->MoveToFront(target) ? kAStarRunning : kAStarOutOfResources;
  }

  const Vector4& pa = mesh->GetVertex(a);
  const Vector4& pb = mesh->GetVertex(b);
  f32 t = 0.0f;
  f32 s = 0.0f;
  // Tests the line to the goal against this edge; t is the share of that line covered at the
  // crossing.
  const bool crosses = SegmentIntersect2D(node->point, m_LocalGoal, pa, pb, &t, &s);
  if (!crosses) {
    const f32 ca = m_Evaluator->GetCost(node->point, pa, &node->pointTriangle, &keyTriangle);
    const f32 ha = m_Evaluator->GetHeuristic(pa, m_LocalGoal, &neighbour, m_GoalTriangle);
    const f32 cb = m_Evaluator->GetCost(node->point, pb, &node->pointTriangle, &keyTriangle);
    const f32 hb = m_Evaluator->GetHeuristic(pb, m_LocalGoal, &neighbour, m_GoalTriangle);
    // Compares full totals, not just the next stretch. With 3 + 6 by way of a and 4 + 7 by way of
    // b, a is taken; equal totals go to b.
    const bool takeA = hb + cb > ha + ca;
    const s32 vertex = takeA ? a : b;
    const f32 g = node->g + (takeA ? ca : cb);
    const f32 f = g + (takeA ? ha : hb);
    AStarHashMapNode* target = Accept(existing, f, node->depth, AStarNodeHashMap::kTriangle, neighbour, 0, &exhausted);
    if (exhausted) return kAStarOutOfResources;
    if (!target) return kAStarRunning;
    target->g = g;
    target->f = f;
    target->point = takeA ? pa : pb;
    target->worldPoint = ToWorld(mesh, target->point);
    target->pointReference = (u32(meshIndex) << 16) | (vertex < 0 ? 0xFFFFu : (static_cast<u32>(vertex) & 0xFFFF));
    target->pointTriangle = neighbour;
    target->arrivalLink = kNoLinkId;
    // A node that is reused may have been reached through a link before. Keeping the bit would
    // switch off the corner test when it is expanded.
    target->flags &= static_cast<u8>(~AStarHashMapNode::kLinkEnd);
    target->parent = node;
    target->depth = static_cast<u16>(node->depth + 1);
    PlaceInMesh(target, meshIndex, nm);
    // Insert takes an open node out and sorts it in again, so f has to be final by this point.
    return open->Insert(target) ? kAStarRunning : kAStarOutOfResources;
  }

  // The line to the goal crosses into the same area: the point and its costs carry over, and the
  // next triangle is popped first. That way a straight run passes many triangles without adding
  // bends.
  if (next->area == current.area) {
    AStarHashMapNode* target =
        Accept(existing, node->f, node->depth, AStarNodeHashMap::kTriangle, neighbour, 0, &exhausted);
    if (exhausted) return kAStarOutOfResources;
    if (!target) return kAStarRunning;
    CopyPoint(target, node);
    target->parent = node;
    target->depth = static_cast<u16>(node->depth + 1);
    PlaceInMesh(target, meshIndex, nm);
    return open->MoveToFront(target) ? kAStarRunning : kAStarOutOfResources;
  }

  // The area changes across the edge, so the point moves to the crossing and the stretch so far is
  // added to g.
  const Vector4 x = MultiplyAdd(node->point, Subtract(m_LocalGoal, node->point), t);
  const f32 c = m_Evaluator->GetCost(node->point, x, &node->pointTriangle, &keyTriangle);
  const f32 h = m_Evaluator->GetHeuristic(x, m_LocalGoal, &neighbour, m_GoalTriangle);
  const f32 g = node->g + c;
  const f32 f = g + h;
  AStarHashMapNode* target = Accept(existing, f, node->depth, AStarNodeHashMap::kTriangle, neighbour, 0, &exhausted);
  if (exhausted) return kAStarOutOfResources;
  if (!target) return kAStarRunning;
  target->g = g;
  target->f = f;
  target->point = x;
  target->worldPoint = ToWorld(mesh, x);
  target->pointReference = (u32(meshIndex) << 16) | 0xFFFF;
  target->pointTriangle = neighbour;
  target->arrivalLink = kNoLinkId;
  target->flags &= static_cast<u8>(~AStarHashMapNode::kLinkEnd);
  target->parent = node;
  target->depth = static_cast<u16>(node->depth + 1);
  PlaceInMesh(target, meshIndex, nm);
  return open->Insert(target) ? kAStarRunning : kAStarOutOfResources;
}

// Decides whether the search may step from the current triangle into the neighbour. A true answer
// also promises that the neighbour exists, which callers rely on when they read its area without a
// test.
bool AStarWithFanning::CanEnterTriangle(const PathRequest& request, const AStarHashMapNode* node,
                                        const NavMesh* mesh, const NavTriangle& current, NavTriangleId neighbour,
                                        bool checkParent) const {
  const u16 nm = MeshIndexOf(neighbour);
  const bool inactiveAllowed = (request.end.flags & NavLocation::kInactiveMesh) != 0;
  if (nm != mesh->GetIndex() && !inactiveAllowed) {
    const NavMesh* other = MeshAt(nm);
    if (!other || !other->IsActive()) return false;
  }
  // Either half of the identifier is 0xFFFF when the edge has no neighbour.
  if (nm == 0xFFFF || TriangleIndexOf(neighbour) == 0xFFFF) return false;
  if (request.avoidTriangles.Find(neighbour)) return false;
  const NavTriangle* next = TriangleOf(neighbour);
  if (!next || (next->flags & NavTriangle::kFree)) return false;
  const u8 patch = request.start.patchType;
  // A covered triangle is closed when it is blocked by a bit outside the request's patch type:
  // blocked 3 against type 1 leaves 2. If the current triangle is closed itself, the check is
  // waived, so a path that begins on covered ground can get off it.
  const bool leavingPatch = (current.flags & NavTriangle::kCovered) && (current.blocked & ~patch);
  if (!leavingPatch && (next->flags & NavTriangle::kCovered) && (next->blocked & ~patch)) return false;
  const u8 area = request.start.areaType;
  // Once on a triangle with one of the requested area bits, the path may not step onto one without
  // them. A path that starts outside such an area is not held back.
  if ((current.area & area) && !(next->area & area)) return false;
  // Going straight back to the triangle it came from cannot help a route, so it is refused before
  // any cost is worked out.
  if (checkParent && node->parent && !node->parent->IsLinkNode() && node->parent->keyTriangle == neighbour)
    return false;
  return true;
}

namespace {

// The link's end points in world space; selector 0 point A, 1 point B.
Vector4 EndWorld(const NavLinkEnd& end, u32 selector) {
  Vector4 out;
  NavLinkEnd::GetWorldPoint(end, &out, selector);
  return out;
}

}  // namespace

// Adds a node for each usable link on the node's triangle. That node stands at the entry of the
// link; crossing it is left to ExpandLink, once the node is popped.
u32 AStarWithFanning::ExpandTriangleLinks(const PathRequest& request, AStarHashMapNode* node, NavMesh* mesh) {
  GlobalNavLinksManager* registry = GetGlobalNavLinksManager();
  if (!registry) return kAStarRunning;
  const NavTriangleId currentTriangle = node->keyTriangle;
  const LinkArray* links = registry->FindEnterableLinks(mesh->GetIndex(), TriangleIndexOf(currentTriangle));
  if (!links) return kAStarRunning;
  const bool inactiveAllowed = (request.end.flags & NavLocation::kInactiveMesh) != 0;
  const u32 wantedState = static_cast<u32>(request.start.linkState);
  for (u32 i = 0; i < links->Count(); ++i) {
    const NavLink* link = (*links)[i];
    if (!link || !(link->flags & NavLink::kEnabled)) continue;
    // One shared type bit is enough, while the state must hold all wanted bits: with a wanted
    // state of 3, a link in state 1 is passed over.
    if (!(link->type & request.start.linkType)) continue;
    if ((link->state & wantedState) != wantedState) continue;
    if (request.avoidLinks.Find(link->id)) continue;
    u32 m;
    // m is the end on this triangle, 0 for the source. A link with both ends here counts as
    // entered from its source.
    if (link->source.triangle == currentTriangle)
      m = 0;
    else if (link->destination.triangle == currentTriangle)
      m = 1;
    else
      continue;
    // A one-way link is entered at its source and not at its destination.
    if ((link->flags & NavLink::kUniDirectional) && m != 0) continue;
    const NavLinkEnd& near = m == 0 ? link->source : link->destination;
    const NavLinkEnd& far = m == 0 ? link->destination : link->source;
    NavTriangleId farTriangle = far.triangle;
    const NavMesh* farMesh = MeshAt(MeshIndexOf(farTriangle));
    if (!farMesh || !(farMesh->GetSurfaceType() & static_cast<u32>(request.start.surface))) continue;
    if (!farMesh->IsActive() && !inactiveAllowed) continue;
    if (!farMesh->GetTriangle(TriangleIndexOf(farTriangle))) continue;  // a broken record is not followed
    if (request.avoidTriangles.Find(farTriangle)) continue;

    Vector4 entry;
    Vector4 entryWorld;
    Vector4 exitWorld;
    if (link->kind == kNavLinkEdge) {
      // An edge link can be crossed anywhere along its width, so it is entered nearest the node's
      // point and left nearest the goal. This is done in world space because the two meshes may be
      // placed differently.
      entryWorld = ClosestPointOnSegment(node->worldPoint, EndWorld(near, 0), EndWorld(near, 1));
      exitWorld = ClosestPointOnSegment(m_WorldGoal, EndWorld(far, 0), EndWorld(far, 1));
      entry = ToLocal(MeshAt(MeshIndexOf(near.triangle)), entryWorld);
    } else {
      entry = near.pointA;
      entryWorld = EndWorld(near, 0);
      exitWorld = EndWorld(far, 0);
    }
    NavTriangleId keyTriangle = currentTriangle;
    // g runs up to the entry, while f already counts the link and the rest of the way. With a g of
    // 4, 1 to the entry, 3 for the link and 6 beyond, g is 5 and f is 14; ExpandLink later raises
    // g to 8 and f stays 14.
    const f32 g = node->g + m_Evaluator->GetCost(node->point, entry, &node->pointTriangle, &keyTriangle);
    const f32 f = g + m_Evaluator->GetLinkCost(entryWorld, exitWorld, link) +
                  m_Evaluator->GetHeuristic(exitWorld, m_WorldGoal, &farTriangle, m_GoalTriangle);
    AStarHashMapNode* existing = m_Storage->nodes->FindNode(AStarNodeHashMap::kLink, kNoTriangle,
                                                            static_cast<u32>(link->id), static_cast<u32>(link->id >> 32));
    bool exhausted = false;
    AStarHashMapNode* target = Accept(existing, f, node->depth, AStarNodeHashMap::kLink, kNoTriangle, link->id, &exhausted);
    if (exhausted) return kAStarOutOfResources;
    if (!target) continue;
    target->g = g;
    target->f = f;
    target->parent = node;
    target->depth = static_cast<u16>(node->depth + 1);
    target->point = entry;
    target->worldPoint = entryWorld;
    target->flags |= AStarHashMapNode::kLinkEnd;
    // For a link end the low half holds which end the point is at, not a vertex. ExpandLink reads
    // it back to find the direction of travel.
    target->pointReference = (u32(mesh->GetIndex()) << 16) | m;
    target->pointTriangle = currentTriangle;
    target->arrivalLink = link->id;
    if (!m_Storage->open->Insert(target)) return kAStarOutOfResources;
  }
  return kAStarRunning;
}

// Moves the search to the far side: the popped link node becomes the parent of a node for the
// triangle at the other end, with its point at the exit.
u32 AStarWithFanning::ExpandLink(const PathRequest&, AStarHashMapNode* node) {
  GlobalNavLinksManager* registry = GetGlobalNavLinksManager();
  if (!node->IsLinkNode() || !(node->flags & AStarHashMapNode::kLinkEnd) || !registry) return kAStarOutOfResources;
  const NavLink* link = registry->FindLink(node->keyLink);
  // Between two steps the link may have left the registry, and the search then stops with this
  // status.
  if (!link) return kAStarOutOfResources;
  const u32 nearIndex = node->pointReference & 0xFFFF;
  // Swaps the ends: entered at 0 it leaves at 1, entered at 1 it leaves at 0.
  const u32 farIndex = 1 - (nearIndex & 1);
  const NavLinkEnd& near = farIndex == 1 ? link->source : link->destination;
  const NavLinkEnd& far = farIndex == 1 ? link->destination : link->source;
  NavTriangleId farTriangle = far.triangle;
  const NavMesh* farMesh = MeshAt(MeshIndexOf(farTriangle));
  // A far triangle that cannot be found ends just this branch, and the other open nodes are still
  // searched.
  if (!farMesh || !farMesh->GetTriangle(TriangleIndexOf(farTriangle))) return kAStarRunning;

  AStarHashMapNode* existing = m_Storage->nodes->FindNode(AStarNodeHashMap::kTriangle, farTriangle, 0, 0);
  // The same rule as in Accept. The link node's f can be compared directly, as it already holds
  // the cost of the link and the estimate beyond it.
  if (existing && (node->f > existing->f ||
                   (std::fabs(node->f - existing->f) <= kTieTolerance && node->depth + 1 >= existing->depth)))
    return kAStarRunning;
  AStarHashMapNode* target = existing ? existing : m_Storage->nodes->AddTriangleNode(farTriangle);
  if (!target) return kAStarOutOfResources;

  Vector4 exit;
  Vector4 exitWorld;
  Vector4 entryWorld;
  if (link->kind == kNavLinkEdge) {
    // Chosen in the same way as when the link was added, so the cost counted now matches the one
    // already in the node's f.
    exitWorld = ClosestPointOnSegment(m_WorldGoal, EndWorld(far, 0), EndWorld(far, 1));
    exit = ToLocal(farMesh, exitWorld);
    entryWorld = node->worldPoint;
  } else {
    exit = far.pointA;
    exitWorld = EndWorld(far, 0);
    entryWorld = EndWorld(near, 0);
  }
  const f32 g = node->g + m_Evaluator->GetLinkCost(entryWorld, exitWorld, link);
  // Measured in world space, since the local goal still belongs to the mesh expanded before and
  // not necessarily to the far one.
  const f32 f = g + m_Evaluator->GetHeuristic(exitWorld, m_WorldGoal, &farTriangle, m_GoalTriangle);
  target->g = g;
  target->f = f;
  target->parent = node;
  target->depth = static_cast<u16>(node->depth + 1);
  target->point = exit;
  target->worldPoint = exitWorld;
  // Keeps ExpandEdge from taking the end number in the reference for a vertex.
  target->flags |= AStarHashMapNode::kLinkEnd;
  target->pointReference = (node->pointReference & 0xFFFF0000u) | farIndex;
  target->pointTriangle = farTriangle;
  target->arrivalLink = link->id;
  return m_Storage->open->Insert(target) ? kAStarRunning : kAStarOutOfResources;
}

// Ends the path at the reached triangle whose centre lies nearest the goal. Open and closed nodes
// both count, because each has a chain of parents back to the source. Link nodes are passed over,
// as they have no centre.
bool AStarWithFanning::BuildPartialCorridor(const Vector4& worldGoal, Path* path) {
  if (!m_Storage) return true;
  const AStarNodeHashMap* nodes = m_Storage->nodes;
  const AStarHashMapNode* best = nullptr;
  Vector4 bestCentre;
  f32 bestDistance = 0.0f;
  for (u32 bucket = 0; bucket < AStarNodeHashMap::kBuckets; ++bucket) {
    for (const AStarHashMapNode* node = nodes->GetBucket(bucket); node; node = node->next) {
      if (node->IsLinkNode() || MeshIndexOf(node->keyTriangle) == 0xFFFF || TriangleIndexOf(node->keyTriangle) == 0xFFFF)
        continue;
      const NavMesh* mesh = MeshAt(MeshIndexOf(node->keyTriangle));
      const NavTriangle* triangle = mesh ? mesh->GetTriangle(TriangleIndexOf(node->keyTriangle)) : nullptr;
      if (!triangle) continue;
      // The goal goes into the space of the node's mesh because triangle centres are stored there.
      // Squared distances do for finding the nearest.
      const Vector4 goal = ToLocal(mesh, worldGoal);
      const f32 distance = LengthSquared(Subtract(triangle->centre, goal));
      if (!best || distance < bestDistance) {
        best = node;
        bestDistance = distance;
        bestCentre = triangle->centre;
      }
    }
  }
  // With no triangle to end on, the path is left as it was and the call still succeeds.
  if (!best) return true;
  // The path now ends at the centre of the chosen triangle, so its local destination has to say so
  // too.
  path->destinationLocal = bestCentre;
  return WriteCorridor(best, path);
}

// Lists what the last search holds, bucket by bucket and so not in order of cost. Both lists are
// emptied first, even when there is no storage to read.
void AStarWithFanning::CollectDebugNodes(Array<PathCorridorEntry>* openList,
                                         Array<PathCorridorEntry>* closedList) const {
  if (openList) openList->Resize(0);
  if (closedList) closedList->Resize(0);
  if (!m_Storage) return;
  for (u32 bucket = 0; bucket < AStarNodeHashMap::kBuckets; ++bucket) {
    for (const AStarHashMapNode* node = m_Storage->nodes->GetBucket(bucket); node; node = node->next) {
      PathCorridorEntry entry;
      if (node->IsLinkNode()) {
        entry.triangle = node->parent ? node->parent->keyTriangle : kNoTriangle;
        entry.link = node->keyLink;
        entry.linkFlag = 1;
      } else {
        entry.triangle = node->keyTriangle;
      }
      // A node in the map without kOpen has been expanded already. The entries of a list that was
      // not asked for are dropped.
      Array<PathCorridorEntry>* list = (node->flags & AStarHashMapNode::kOpen) ? openList : closedList;
      if (list) list->PushBack(entry);
    }
  }
}

}  // namespace Tovar
