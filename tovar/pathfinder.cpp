/*
 * Places the two ends of a path request on the nearest triangles, and prices a move between points
 * as their distance by default. Both request calls empty the path's corridor and then share
 * PlaceEnds, which writes the ends into the path and returns a status. SmoothPath turns a path
 * that has a corridor into its two placed ends and a length.
 */
#include "tovar/pathfinder.h"

#include <cmath>

#include "keel/thread/spinlock.h"
#include "tovar/navmeshmanager.h"
#include "tovar/tovar.h"

namespace Tovar {

f32 DistanceCostEvaluator::GetCost(const Vector4& a, const Vector4& b, const NavTriangleId*, const NavTriangleId*) {
  const f32 dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z, dw = b.w - a.w;
  return std::sqrt(dx * dx + dy * dy + dz * dz + dw * dw);
}

f32 DistanceCostEvaluator::GetLinkCost(const Vector4& from, const Vector4& to, const NavLink*) {
  return GetCost(from, to, nullptr, nullptr);
}

// By the triangle inequality the straight distance is at most the sum of this evaluator's step
// costs to the goal, so the estimate does not exceed the real cost.
f32 DistanceCostEvaluator::GetHeuristic(const Vector4& point, const Vector4& goal, const NavTriangleId*,
                                        NavTriangleId) {
  return GetCost(point, goal, nullptr, nullptr);
}

Pathfinder::Pathfinder() {
  m_QueueLock.Init();
  m_SyncLock.Init();
}

Pathfinder::~Pathfinder() {
  m_QueueLock.Destroy();
  m_SyncLock.Destroy();
}

// The path is written after both ends are found, so a refused request leaves its earlier ends
// alone; a null path still gets the status. Having no manager or no meshes counts as a refused
// source, even though the endpoint check passed.
u32 Pathfinder::PlaceEnds(const PathRequest& request, Path* path) {
  if (!request.CheckEndpoints()) {
    // Relaxed order is enough for a plain tally. It is atomic because PathRequestAsync holds no
    // lock by the time it gets here.
    m_EndpointChecksFailed.fetch_add(1, std::memory_order_relaxed);
    return kPathSourceRejected;
  }
  m_EndpointChecksPassed.fetch_add(1, std::memory_order_relaxed);
  NavMeshManager* manager = GetNavMeshManager();
  if (!manager || manager->GetNavMeshCount() == 0) return kPathSourceRejected;
  LocateResult source, destination;
  if (!manager->FindNearestTriangle(request.start, &source, true)) return kPathSourceRejected;
  if (!manager->FindNearestTriangle(request.end, &destination, true)) return kPathDestinationRejected;
  if (path) {
    path->state = 0;
    path->sourceTriangle = source.triangle;
    path->destinationTriangle = destination.triangle;
    path->sourceLocal = source.localPoint;
    path->sourceWorld = source.worldPoint;
    path->destinationLocal = destination.localPoint;
    path->destinationWorld = destination.worldPoint;
  }
  // The corridor search comes with the A* search; until then a placed request finds no path.
  return kPathNone;
}

u32 Pathfinder::ComputePath(const PathRequest& request, Path* path, PathCostEvaluator*) {
  Keel::ScopedLock<Keel::CriticalSection> lock(m_SyncLock);
  // Emptied before the ends are placed, so a refused request does not leave an old corridor
  // behind.
  if (path) path->corridor.Resize(0);
  return PlaceEnds(request, path);
}

u32 Pathfinder::PathRequestAsync(const PathRequest& request, Path* path, const PathRequestListener*, u32,
                                 PathCostEvaluator*) {
  CancelRequests(path);
  if (path) path->corridor.Resize(0);
  return PlaceEnds(request, path);
}

void Pathfinder::CancelRequests(Path*) { Keel::ScopedLock<Keel::CriticalSection> lock(m_QueueLock); }

u32 Pathfinder::ProcessRequests(f32) {
  Keel::ScopedLock<Keel::CriticalSection> lock(m_QueueLock);
  return kPathQueueEmpty;
}

bool Pathfinder::SmoothPath(const Path* path, Array<PathPoint>& out, f32* length) {
  out.Resize(0);
  if (length) *length = 0.0f;
  if (!path || path->corridor.Count() == 0) return false;
  // Without smoothing the path runs straight from the placed source to the placed destination.
  PathPoint source;
  source.position = path->sourceLocal;
  source.triangle = path->sourceTriangle;
  PathPoint destination;
  destination.position = path->destinationLocal;
  destination.triangle = path->destinationTriangle;
  if (!out.PushBack(source) || !out.PushBack(destination)) return false;
  if (length) *length = DistanceCostEvaluator().GetCost(source.position, destination.position, nullptr, nullptr);
  return true;
}

u32 Pathfinder::GetQueuedCount() { return 0; }

}  // namespace Tovar
