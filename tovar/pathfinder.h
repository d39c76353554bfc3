// Path finding: the cost evaluator a search weighs its steps with (Euclidean distance
// by default) and the pathfinder, which answers path requests synchronously or queues
// them by priority and tells a listener the final status. Asynchronous requests are
// served by ProcessRequests within the caller's time slice, on the caller's thread, one
// node expansion at a time; the queue and the listener calls are serialised by the
// queue lock (recursive: a listener may queue or cancel a request from inside the call).
// The pathfinder listens to the mesh manager and drops queued requests whose ends lie on
// changed triangles or meshes. Straight walks and path clearance work on the meshes
// without a search.
#pragma once

#include <atomic>

#include "keel/thread/criticalsection.h"
#include "tovar/types/navtypes.h"

namespace Tovar {

class AStarWithFanning;
struct PathPortal;
struct PathSmoothing;

class PathCostEvaluator {
 public:
  virtual ~PathCostEvaluator() = default;
  virtual void SetGoal(NavTriangleId goal) = 0;
  virtual bool IsGoal(NavTriangleId triangle) = 0;
  // Cost of moving from one point to the next; the references name the triangles
  // the caller associates with the two points (null when none).
  virtual f32 GetCost(const Vector4& from, const Vector4& to, const NavTriangleId* fromRef,
                      const NavTriangleId* toRef) = 0;
  // Cost of travelling a link from its entry point to its exit point.
  virtual f32 GetLinkCost(const Vector4& from, const Vector4& to, const NavLink* link) = 0;
  virtual f32 GetHeuristic(const Vector4& point, const Vector4& goal, const NavTriangleId* triangle,
                           NavTriangleId goalTriangle) = 0;
};

// Euclidean length over all four components.
class DistanceCostEvaluator : public PathCostEvaluator {
 public:
  void SetGoal(NavTriangleId goal) override { m_Goal = goal; }
  bool IsGoal(NavTriangleId triangle) override { return triangle == m_Goal; }
  f32 GetCost(const Vector4& from, const Vector4& to, const NavTriangleId*, const NavTriangleId*) override;
  f32 GetLinkCost(const Vector4& from, const Vector4& to, const NavLink* link) override;
  f32 GetHeuristic(const Vector4& point, const Vector4& goal, const NavTriangleId*, NavTriangleId) override;

 private:
  NavTriangleId m_Goal = kNoTriangle;
};

// Where a straight walk ended. Callers set the four identifiers to -1 first.
struct alignas(16) StraightWalkResult {
  Vector4 position;  // in the space of the source triangle's mesh
  NavTriangleId sourceTriangle = kNoTriangle;
  NavTriangleId destinationTriangle = kNoTriangle;
  NavTriangleId lastTriangle = kNoTriangle;  // the destination's on success
  s32 edge = -1;                             // the edge of the last triangle that blocked the walk
};

// A smoothed path point with how far the path may move sideways there, both limits in
// the space of the point's mesh.
struct alignas(16) ClearancePoint : PathPoint {
  Vector4 left;
  Vector4 right;
};

class Pathfinder {
 public:
  using Clock = u64 (*)();  // microseconds

  Pathfinder();
  virtual ~Pathfinder();
  Pathfinder(const Pathfinder&) = delete;
  Pathfinder& operator=(const Pathfinder&) = delete;

  // The whole search in this call; a status (PathStatus). Null evaluator: distance.
  virtual u32 ComputePath(const PathRequest& request, Path* path, PathCostEvaluator* evaluator);
  // Queues the request behind those of the same or a higher priority (never before the
  // one being searched) and answers kPathPending, or the final status at once: when its
  // ends are refused (its listener is not told), or when the queue was empty and its
  // search ended at once (its listener is told too). A queued request for the same
  // path is cancelled first. A listener given but not bound: kPathAborted.
  virtual u32 PathRequestAsync(const PathRequest& request, Path* path, const PathRequestListener* listener,
                               u32 priority, PathCostEvaluator* evaluator);
  // Removes the first queued request that writes into the path; its listener is not
  // told. After it returns no listener call for that request is running or to come.
  virtual void CancelRequests(Path* path);
  // Serves queued requests for the time slice (seconds), less the time spent placing
  // ends since the last call: kPathPending while some remain, kPathQueueEmpty when none
  // is left. At least one step runs.
  virtual u32 ProcessRequests(f32 seconds);
  // SmoothPath, then each interior point's sideways limits; the path length.
  virtual f32 SmoothPathWithClearance(const Path* path, Array<ClearancePoint>& out, f32 halfWidth);
  // The shortest points through the path's corridor, from its source to its destination
  // (or to the far end of a last point link), with the path length through them in world
  // space. An empty corridor gives no points; false (no points) when the corridor names
  // a link the registry lacks while sections are found, or is malformed.
  virtual bool SmoothPath(const Path* path, Array<PathPoint>& out, f32* length);
  // Sets the point's left and right limits: how far up to the half width the path may
  // move sideways there without leaving the walkable triangles, clamped so the strip to
  // the neighbouring points cuts no obstacle corner. Points next to a link keep theirs.
  virtual void ComputePointClearance(const ClearancePoint& previous, ClearancePoint& point, const PathPoint* next,
                                     f32 halfWidth, u8 areaMask);
  // The open and closed nodes of the asynchronous search (either list may be null).
  virtual void GetDebugNodes(Array<PathCorridorEntry>* openList, Array<PathCorridorEntry>* closedList);
  // Whether the straight horizontal line from the request's source to its destination
  // stays on walkable triangles.
  virtual bool CanWalkStraight(const PathRequest& request);
  // The same walk, telling where it stopped.
  virtual bool WalkStraight(const PathRequest& request, StraightWalkResult* result);

  u32 GetQueuedCount();
  // Microseconds spent placing request ends since the last ProcessRequests.
  u64 GetTimeSpent() const { return m_TimeSpent.load(std::memory_order_relaxed); }
  // The clock that times placing and steps; null restores the system clock.
  void SetClock(Clock clock);
  // How many requests passed and failed the endpoint check, for the host's report.
  u32 GetEndpointChecksPassed() const { return m_EndpointChecksPassed.load(std::memory_order_relaxed); }
  u32 GetEndpointChecksFailed() const { return m_EndpointChecksFailed.load(std::memory_order_relaxed); }

  // Drops the queued requests whose ends lie on changed triangles or meshes (their
  // listeners are told kPathAborted) and starts the first request's search again.
  void OnNavMeshesChanged(const NavMeshChangeSet* changes);

  // Q, a sideways limit of P, pulled in so that the triangle (P, Q, A), and (P, Q, B)
  // when B is given and differs from A, holds no obstacle corner of the triangles
  // reached from tA.
  static Vector4 ClampClearance(const Vector4& p, const Vector4& q, const Vector4& a, NavTriangleId tA,
                                const Vector4* b, NavTriangleId tB, u8 areaMask);

 private:
  struct QueueLink {
    QueueLink* previous;
    QueueLink* next;
  };
  struct QueuedRequest;

  // Places the ends: kPathPending when both lie on triangles, else 3 or 4.
  u32 PrepareRequest(const PathRequest& request, Path* path, LocateResult* source, LocateResult* destination);
  // PrepareRequest timed into the time spent.
  u32 PrepareTimed(const PathRequest& request, Path* path, LocateResult* source, LocateResult* destination);
  QueuedRequest* First() const;
  void Unlink(QueuedRequest* request);
  void FreeRequest(QueuedRequest* request);
  // Begins the first request's search; when it ends at once the request is dropped and
  // its listener told (the next one is not started). The mapped status.
  u32 StartFirstRequest();
  // Unlinks and frees the first request, then tells its listener (when tell) the status.
  void DropFirstRequest(u32 status, bool tell);
  // DropFirstRequest, then makes sure the new first request is searched.
  // kPathQueueEmpty or kPathPending.
  u32 FinishFirstRequest(u32 status, bool tell);
  // Starts requests from the first until one is being searched or the queue is empty.
  u32 StartPending();
  // The first request's search met a freed triangle: its ends are placed again and its
  // search begins anew (a placement that fails finishes it with that status).
  void RestartFirstRequest();
  bool Walk(const PathRequest& request, StraightWalkResult* result, bool wantStops);

  // Smoothing steps. The corridor section by section (point links split it).
  bool SmoothCorridor(PathSmoothing& s, f32* length);
  // The portals of the corridor entries a to b, from the apex to the end point.
  bool BuildPortals(PathSmoothing& s, u32 a, u32 b, const Vector4& endPoint, Array<PathPortal>& portals);
  // Turns the portals beyond a tilted edge link into the plane of those before it; false
  // when memory cannot be had.
  bool UnfoldPortals(PathSmoothing& s, Array<PathPortal>& portals);
  // The funnel pass over a section's portals, then its end point (carrying endLink).
  bool RunFunnel(PathSmoothing& s, Array<PathPortal>& portals, u32 b, const Vector4& endPoint, u64 endLink);
  // A point where the path crosses each link portal the funnel did not turn at.
  bool AddLinkCrossings(PathSmoothing& s, Array<PathPortal>& portals);
  // The exit point of the point link at corridor entry k.
  bool AddPointLinkExit(PathSmoothing& s, u32 k);
  // The length through the smoothing's points in world space.
  static f32 ComputePathLength(PathSmoothing& s);

  AStarWithFanning* m_SyncSearch = nullptr;
  DistanceCostEvaluator m_SyncEvaluator;
  AStarWithFanning* m_AsyncSearch = nullptr;
  DistanceCostEvaluator m_AsyncEvaluator;
  QueueLink m_Queue;  // sentinel: next is the first request, previous the last
  u32 m_QueuedCount = 0;
  u32 m_QueueCategory;
  QueuedRequest* m_Searching = nullptr;  // the request the asynchronous search belongs to
  // Written by ComputePath and PathRequestAsync callers and by the thread serving the queue.
  std::atomic<u64> m_TimeSpent{0};
  NavMeshListener m_MeshListener;
  Keel::CriticalSection m_SyncLock;
  Keel::CriticalSection m_QueueLock;
  std::atomic<Clock> m_Clock;
  std::atomic<u32> m_EndpointChecksPassed{0};
  std::atomic<u32> m_EndpointChecksFailed{0};
};

}  // namespace Tovar
