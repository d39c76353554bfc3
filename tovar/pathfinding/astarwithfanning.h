// The path search over the triangles of every registered mesh and the links between
// them: an A* whose nodes carry a concrete point. Crossing an edge places the next node
// on the straight line toward the goal when that line crosses the edge, else on the
// better end of the edge, so the search fans out toward the goal and costs are measured
// along these points. The result is a corridor of triangles (and links) from the source
// triangle to the goal triangle. Nodes come from a pool that keeps every node it ever
// allocated; the open list is a sorted singly linked list inside an array of cells.
#pragma once

#include "tovar/containers/array.h"
#include "tovar/containers/sachashmap.h"
#include "tovar/types/navtypes.h"

namespace Tovar {

class NavMesh;
class PathCostEvaluator;
struct NavTriangle;

// Search codes.
enum AStarCode : u32 {
  kAStarRunning = 0,
  kAStarFound = 1,
  kAStarNoPath = 2,
  kAStarOutOfResources = 3,
  kAStarCorridorFailed = 4,
  // A triangle the search holds was freed: the meshes changed since it began (between
  // asynchronous steps, before the change notice came); it must begin again.
  kAStarMeshChanged = 5,
};

struct alignas(16) AStarHashMapNode {
  static constexpr u8 kLinkNode = 0x1;  // stands for a link, else for a triangle
  static constexpr u8 kLinkEnd = 0x2;   // the point is a link end
  static constexpr u8 kOpen = 0x4;      // in the open list

  Vector4 point;       // in the space of the mesh the point lies in
  Vector4 worldPoint;
  u32 pointReference = 0xFFFFFFFFu;  // mesh index << 16 | vertex (0xFFFF none) or link end
  NavTriangleId pointTriangle = kNoTriangle;
  NavTriangleId keyTriangle = kNoTriangle;
  u64 keyLink = kNoLinkId;
  u64 arrivalLink = kNoLinkId;
  AStarHashMapNode* parent = nullptr;
  f32 f = 0.0f;
  f32 g = 0.0f;
  u16 depth = 0;
  u8 flags = 0;
  AStarHashMapNode* next = nullptr;  // bucket chain or free list
  u8 pool = 0;                       // bit 0 while handed out

  // A freshly handed-out node; the pool byte is kept.
  void Reset();
  bool IsLinkNode() const { return (flags & kLinkNode) != 0; }
};

// Nodes 1000 at creation, 50 more at a time, 2000 at most; never freed before the pool.
class AStarNodePool {
 public:
  static constexpr u32 kInitial = 1000;
  static constexpr u32 kGrowth = 50;
  static constexpr u32 kLimit = 2000;

  AStarNodePool();
  ~AStarNodePool();
  AStarNodePool(const AStarNodePool&) = delete;
  AStarNodePool& operator=(const AStarNodePool&) = delete;

  // A reset node, or null when the pool is at its limit or memory ran out.
  AStarHashMapNode* Allocate();
  // Puts a chain of handed-out nodes (linked by next) back on the free list.
  void ReleaseChain(AStarHashMapNode* head);
  u32 GetUsedCount() const { return m_Used; }
  u32 GetAllocatedCount() const { return m_Nodes.Count(); }

 private:
  bool Grow(u32 count);

  u32 m_Growth = kGrowth;
  u32 m_Limit = kLimit;
  Array<AStarHashMapNode*> m_Nodes;
  AStarHashMapNode* m_Free = nullptr;
  u32 m_Used = 0;
};

class AStarNodeHashMap {
 public:
  static constexpr u32 kBuckets = 128;
  enum Kind : u32 { kTriangle = 0, kLink = 1 };

  // Nodes are never handed back to the allocator before the map goes.
  static void* operator new(size_t size);
  static void operator delete(void* block);

  // The node keyed by the triangle (kind 0) or by the link id (kind 1), or null.
  AStarHashMapNode* FindNode(u32 kind, NavTriangleId triangle, u32 linkLow, u32 linkHigh) const;
  // A new node keyed by the triangle or the link, at the head of its bucket; null when
  // the pool is exhausted.
  AStarHashMapNode* AddTriangleNode(NavTriangleId triangle);
  AStarHashMapNode* AddLinkNode(u64 link);
  // Every node back to the pool; the buckets empty.
  void ReleaseAll();

  AStarHashMapNode* GetBucket(u32 index) const { return m_Buckets[index]; }
  AStarNodePool& GetPool() { return m_Pool; }
  const AStarNodePool& GetPool() const { return m_Pool; }

 private:
  AStarHashMapNode* m_Buckets[kBuckets] = {};
  AStarNodePool m_Pool;
};

class AStarOpenList {
 public:
  struct Cell {
    AStarHashMapNode* node;
    s32 next;
  };

  static void* operator new(size_t size);
  static void operator delete(void* block);
  AStarOpenList();

  // Into ascending f, before the first entry whose f is at least the node's (the newest
  // first among equals); a node already in the list is moved.
  bool Insert(AStarHashMapNode* node);
  // A node not in the list goes to the head; one in it swaps places with the head.
  bool MoveToFront(AStarHashMapNode* node);
  void Remove(AStarHashMapNode* node);
  // Unlinks the head entry; null when the list is empty.
  AStarHashMapNode* PopFront();
  void Reset();
  u32 GetSize() const { return m_Size; }
  AStarHashMapNode* GetHead() const { return m_Head < 0 ? nullptr : m_Cells[static_cast<u32>(m_Head)].node; }

 private:
  s32 TakeCell(AStarHashMapNode* node);
  void FreeCell(s32 cell);

  u32 m_Capacity = 0;
  u32 m_Used = 0;
  Array<Cell> m_Cells;
  u32 m_Category;
  s32 m_FreeHead = -1;
  s32 m_Head = -1;
  u32 m_Size = 0;
};

struct AStarNavMeshData {
  static void* operator new(size_t size);
  static void operator delete(void* block);
  AStarNodeHashMap* nodes = nullptr;
  AStarOpenList* open = nullptr;
};

class AStarWithFanning {
 public:
  static void* operator new(size_t size);
  static void operator delete(void* block);
  AStarWithFanning();
  ~AStarWithFanning();
  AStarWithFanning(const AStarWithFanning&) = delete;
  AStarWithFanning& operator=(const AStarWithFanning&) = delete;

  // The evaluator of the next search (not owned); the caller sets its goal.
  void SetEvaluator(PathCostEvaluator* evaluator) { m_Evaluator = evaluator; }

  // Begins a search and expands the start node; a search code.
  u32 ComputeAStarPath(const PathRequest& request, const LocateResult& source, const LocateResult& destination,
                       Path* path);
  // Expands the best open node under the manager's read lock; 2 on an empty open list.
  u32 Step(const PathRequest& request, Path* path);
  // The whole search under the manager's read lock; with an exhausted open list the
  // partial corridor when the request allows it.
  u32 Run(const PathRequest& request, const LocateResult& source, const LocateResult& destination, Path* path);
  // The corridor to the explored triangle whose centre is nearest the goal; false when
  // writing it failed.
  bool BuildPartialCorridor(const Vector4& worldGoal, Path* path);
  // Fills the lists (either may be null) with the open and the other nodes of the last search.
  void CollectDebugNodes(Array<PathCorridorEntry>* openList, Array<PathCorridorEntry>* closedList) const;
  // Frees the node map, the open list and the goal cache.
  void Release();

  u32 GetOpenCount() const { return m_Storage && m_Storage->open ? m_Storage->open->GetSize() : 0; }
  const AStarNodeHashMap* GetNodeMap() const { return m_Storage ? m_Storage->nodes : nullptr; }
  const Vector4& GetWorldGoal() const { return m_WorldGoal; }

  // The corridor from the start to the node; false (corridor left empty) when the parent
  // chain is longer than the nodes in use. A null node empties the corridor.
  static bool BuildCorridor(const AStarHashMapNode* end, Path* path, u32 nodesInUse);

 private:
  u32 StepLocked(const PathRequest& request, Path* path);
  u32 ExpandStart(const PathRequest& request, AStarHashMapNode* start, NavMesh* mesh, Path* path);
  u32 ExpandTriangle(const PathRequest& request, AStarHashMapNode* node, NavMesh* mesh, Path* path);
  void UpdateGoalForMesh(NavMesh* mesh);
  u32 ExpandEdge(const PathRequest& request, AStarHashMapNode* node, NavMesh* mesh, const NavTriangle& current,
                 u32 edge);
  u32 ExpandTriangleLinks(const PathRequest& request, AStarHashMapNode* node, NavMesh* mesh);
  u32 ExpandLink(const PathRequest& request, AStarHashMapNode* node);
  bool CanEnterTriangle(const PathRequest& request, const AStarHashMapNode* node, const NavMesh* mesh,
                        const NavTriangle& current, NavTriangleId neighbour, bool checkParent) const;
  bool IsPointOnEdgeEnd(const AStarHashMapNode* node, const NavMesh* mesh, s32 a, s32 b) const;
  // The existing node when the candidate f improves it, a new keyed node when there is
  // none; null with *exhausted set when the pool ran out, null alone when rejected.
  AStarHashMapNode* Accept(AStarHashMapNode* existing, f32 f, u16 depth, u32 kind, NavTriangleId triangle, u64 link,
                           bool* exhausted);
  bool WriteCorridor(const AStarHashMapNode* end, Path* path) const;

  PathCostEvaluator* m_Evaluator = nullptr;
  u16 m_CachedMesh = kNoMeshIndex;
  Keel::SacHashMap<u32, Vector4> m_GoalCache;
  NavTriangleId m_GoalTriangle = kNoTriangle;
  Vector4 m_LocalGoal;
  Vector4 m_WorldGoal;
  AStarNavMeshData* m_Storage = nullptr;
};

}  // namespace Tovar
