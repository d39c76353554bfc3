// Path finding: the cost evaluator a search weighs its steps with (Euclidean distance
// by default) and the pathfinder, which answers path requests synchronously or queues
// them and tells a listener the final status. Asynchronous requests are served by
// ProcessRequests within the caller's time slice, on the caller's thread; the queue
// and the listener calls are serialised by the pathfinder's lock.
#pragma once

#include <atomic>

#include "keel/thread/criticalsection.h"
#include "tovar/navtypes.h"

namespace Tovar {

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

class Pathfinder {
 public:
  Pathfinder();
  virtual ~Pathfinder();
  Pathfinder(const Pathfinder&) = delete;
  Pathfinder& operator=(const Pathfinder&) = delete;

  // The whole search in this call; a status (PathStatus). Null evaluator: distance.
  virtual u32 ComputePath(const PathRequest& request, Path* path, PathCostEvaluator* evaluator);
  // Queues the request: kPathPending while queued, or the final status at once. The
  // listener (may be null) is told the final status of a queued request, from the
  // thread that runs ProcessRequests. A request refused before queueing is not told.
  virtual u32 PathRequestAsync(const PathRequest& request, Path* path, const PathRequestListener* listener,
                               u32 priority, PathCostEvaluator* evaluator);
  // Removes the first queued request that writes into the path; its listener is not
  // told. After it returns no listener call for that request is running or to come.
  virtual void CancelRequests(Path* path);
  // Serves queued requests for the time slice (seconds): kPathPending while some
  // remain, kPathQueueEmpty when none is left.
  virtual u32 ProcessRequests(f32 seconds);
  // Copies the points of a finished path into out with the path length; false when
  // the path holds no corridor.
  virtual bool SmoothPath(const Path* path, Array<PathPoint>& out, f32* length);

  u32 GetQueuedCount();
  // How many requests passed and failed the endpoint check, for the host's report.
  u32 GetEndpointChecksPassed() const { return m_EndpointChecksPassed.load(std::memory_order_relaxed); }
  u32 GetEndpointChecksFailed() const { return m_EndpointChecksFailed.load(std::memory_order_relaxed); }

 private:
  // A request is refused with the status when its ends fail the endpoint check or lie on no mesh.
  u32 PlaceEnds(const PathRequest& request, Path* path);

  DistanceCostEvaluator m_SyncEvaluator;
  DistanceCostEvaluator m_AsyncEvaluator;
  Keel::CriticalSection m_QueueLock;  // recursive: a listener may call back in
  Keel::CriticalSection m_SyncLock;
  std::atomic<u32> m_EndpointChecksPassed{0};
  std::atomic<u32> m_EndpointChecksFailed{0};
};

}  // namespace Tovar
