/*
 * Answers path requests in two ways: ComputePath searches to the end within the call, while
 * PathRequestAsync queues a request that ProcessRequests advances in time slices. Both first place
 * the two ends on triangles through the mesh manager, and only then start an A* search. The queue
 * is a ring whose first request is the one being searched, and m_Searching tells whether the
 * asynchronous search holds that request's state. m_QueueLock guards the queue and that search,
 * m_SyncLock the synchronous one. Listeners are told with the queue lock held and may queue new
 * requests, so that lock has to be re-entrant.
 */
#include "tovar/pathfinder.h"

#include <cmath>
#include <new>

#include "keel/core/time.h"
#include "keel/thread/spinlock.h"
#include "tovar/memory/tovarmemory.h"
#include "tovar/navmeshmanager.h"
#include "tovar/pathfinding/astarwithfanning.h"
#include "tovar/tovar.h"

namespace Tovar {

// All four components count, so both points should carry the same w: offsets of 3 and 4 with equal
// w cost 5.
f32 DistanceCostEvaluator::GetCost(const Vector4& a, const Vector4& b, const NavTriangleId*, const NavTriangleId*) {
  const f32 dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z, dw = b.w - a.w;
  return std::sqrt(dx * dx + dy * dy + dz * dz + dw * dw);
}

f32 DistanceCostEvaluator::GetLinkCost(const Vector4& from, const Vector4& to, const NavLink*) {
  return GetCost(from, to, nullptr, nullptr);
}

// A straight line is no longer than any chain of GetCost steps to the goal, rounding aside, so
// with these costs the estimate does not exceed the real remainder.
f32 DistanceCostEvaluator::GetHeuristic(const Vector4& point, const Vector4& goal, const NavTriangleId*,
                                        NavTriangleId) {
  return GetCost(point, goal, nullptr, nullptr);
}

// The request is held by value, but the path, listener and evaluator are plain pointers that must
// outlive the queue entry. The alignment matches the 16 asked of Alloc in PathRequestAsync.
struct alignas(16) Pathfinder::QueuedRequest : Pathfinder::QueueLink {
  explicit QueuedRequest(const PathRequest& r) : QueueLink{nullptr, nullptr}, request(r) {}
  PathRequest request;
  LocateResult source;
  LocateResult destination;
  Path* path = nullptr;
  const PathRequestListener* listener = nullptr;
  PathCostEvaluator* evaluator = nullptr;
  u32 priority = 0;
};

namespace {

// The status a search code of a whole search, or of its start, stands for.
u32 StatusOfSearch(u32 code) {
  switch (code) {
    case kAStarRunning: return kPathPending;
    case kAStarFound: return kPathFound;
    case kAStarOutOfResources: return kPathAborted;
    case kAStarCorridorFailed: return kPathWriteFailed;
    // This covers a search that meets the change at its start or in ComputePath; ProcessRequests
    // catches the code itself and restarts the request instead.
    case kAStarMeshChanged: return kPathAborted;
    default: return kPathNone;
  }
}

}  // namespace

Pathfinder::Pathfinder() : m_QueueCategory(Category::Container), m_Clock(&Keel::GetTimeUs) {
  // The queue's own link closes the ring, so an empty queue points at itself and linking or
  // unlinking needs no null tests.
  m_Queue.previous = m_Queue.next = &m_Queue;
  m_SyncLock.Init();
  m_QueueLock.Init();
  m_SyncSearch = new AStarWithFanning();
  m_AsyncSearch = new AStarWithFanning();
  m_MeshListener.object = this;
  m_MeshListener.method = [](void* object, const NavMeshChangeSet* changes) {
    static_cast<Pathfinder*>(object)->OnNavMeshesChanged(changes);
  };
  m_MeshListener.invoker = &NavMeshListener::CallMethod;
  // Mesh changes are heard of only if the manager exists by now, so it has to be built before the
  // pathfinder.
  if (NavMeshManager* manager = GetNavMeshManager()) manager->AddListener(&m_MeshListener);
}

Pathfinder::~Pathfinder() {
  delete m_SyncSearch;
  delete m_AsyncSearch;
  if (NavMeshManager* manager = GetNavMeshManager()) manager->RemoveListener(&m_MeshListener);
  // Requests still queued are dropped without telling their listeners.
  while (QueuedRequest* first = First()) {
    Unlink(first);
    FreeRequest(first);
  }
  m_QueueLock.Destroy();
  m_SyncLock.Destroy();
}

void Pathfinder::SetClock(Clock clock) { m_Clock.store(clock ? clock : &Keel::GetTimeUs, std::memory_order_relaxed); }

u32 Pathfinder::GetQueuedCount() {
  Keel::ScopedLock<Keel::CriticalSection> lock(m_QueueLock);
  return m_QueuedCount;
}

// The ring's own link is not a QueuedRequest, so it must be ruled out before the cast.
Pathfinder::QueuedRequest* Pathfinder::First() const {
  return m_Queue.next == &m_Queue ? nullptr : static_cast<QueuedRequest*>(m_Queue.next);
}

void Pathfinder::Unlink(QueuedRequest* request) {
  request->previous->next = request->next;
  request->next->previous = request->previous;
  request->previous = request->next = nullptr;
  --m_QueuedCount;
  // Clearing m_Searching is what tells StartPending that the next first request has not been
  // started. The evaluator is detached because it may belong to the caller of the removed request.
  if (m_Searching == request) {
    m_Searching = nullptr;
    if (m_AsyncSearch) m_AsyncSearch->SetEvaluator(nullptr);
  }
}

// The counterpart of the placement new in PathRequestAsync. The request must be unlinked first,
// unless it was never queued.
void Pathfinder::FreeRequest(QueuedRequest* request) {
  request->~QueuedRequest();
  Free(request);
}

// Here kPathPending means that both ends were placed and a search may start; any other status is
// final. A request that fails CheckEndpoints leaves the path as it was, while later rejections
// have already emptied its corridor.
u32 Pathfinder::PrepareRequest(const PathRequest& request, Path* path, LocateResult* source,
                               LocateResult* destination) {
  if (!request.CheckEndpoints()) {
    m_EndpointChecksFailed.fetch_add(1, std::memory_order_relaxed);
    return kPathSourceRejected;
  }
  m_EndpointChecksPassed.fetch_add(1, std::memory_order_relaxed);
  path->corridor.Resize(0);
  path->state = 0;
  NavMeshManager* manager = GetNavMeshManager();
  if (!manager) return kPathSourceRejected;

  source->localPoint = source->worldPoint = request.start.position;
  source->triangle = request.start.hint;
  // The loosened types go into a copy, so the request keeps its own for a later placement by
  // RestartFirstRequest. The end point gets no such treatment.
  NavLocation start(request.start);
  if (request.looseStart) {
    start.patchType = 255;
    start.areaType = 255;
  }
  if (!manager->FindNearestTriangle(start, source, true) || request.avoidTriangles.Find(source->triangle))
    return kPathSourceRejected;
  path->sourceTriangle = source->triangle;

  destination->localPoint = destination->worldPoint = request.end.position;
  destination->triangle = request.end.hint;
  if (!manager->FindNearestTriangle(request.end, destination, true) ||
      request.avoidTriangles.Find(destination->triangle))
    return kPathDestinationRejected;
  path->destinationTriangle = destination->triangle;

  path->sourceLocal = source->localPoint;
  path->destinationLocal = destination->localPoint;
  path->sourceWorld = source->worldPoint;
  path->destinationWorld = destination->worldPoint;
  return kPathPending;
}

// Time spent here, for synchronous requests too, is taken off the next slice of ProcessRequests.
// The clock is loaded once so that both readings come from the same one, even if SetClock runs in
// between.
u32 Pathfinder::PrepareTimed(const PathRequest& request, Path* path, LocateResult* source,
                             LocateResult* destination) {
  const Clock clock = m_Clock.load(std::memory_order_relaxed);
  const u64 before = clock();
  const u32 status = PrepareRequest(request, path, source, destination);
  m_TimeSpent.fetch_add(clock() - before, std::memory_order_relaxed);
  return status;
}

u32 Pathfinder::ComputePath(const PathRequest& request, Path* path, PathCostEvaluator* evaluator) {
  // Without a path there is nowhere to write the corridor.
  if (!path) return kPathWriteFailed;
  LocateResult source, destination;
  const u32 placed = PrepareTimed(request, path, &source, &destination);
  if (placed != kPathPending) return placed;
  // Placement runs outside the lock; only the search is serialised. The default evaluator is
  // shared between callers and SetGoal changes it, so it too may be touched only from here on.
  Keel::ScopedLock<Keel::CriticalSection> lock(m_SyncLock);
  if (!m_SyncSearch) return kPathAborted;
  PathCostEvaluator* used = evaluator ? evaluator : &m_SyncEvaluator;
  used->SetGoal(destination.triangle);
  m_SyncSearch->SetEvaluator(used);
  const u32 code = m_SyncSearch->Run(request, source, destination, path);
  // Must come before the lock is released, as the next caller's run reuses the same search object.
  if (path->openNodes || path->closedNodes) m_SyncSearch->CollectDebugNodes(path->openNodes, path->closedNodes);
  m_SyncSearch->SetEvaluator(nullptr);
  return StatusOfSearch(code);
}

// Queues the request behind those of equal or higher priority, and starts it at once if it is
// alone. A rejection before queuing is reported by the return value only; once queued, the
// listener hears the outcome as well, possibly before this call returns.
u32 Pathfinder::PathRequestAsync(const PathRequest& request, Path* path, const PathRequestListener* listener,
                                 u32 priority, PathCostEvaluator* evaluator) {
  if (!path) return kPathWriteFailed;
  // An earlier request for the same path is dropped without a word to its listener, even if the
  // new one is then rejected.
  CancelRequests(path);
  if (listener && !listener->IsBound()) {
    TovarLog(0x2A000009u, "Dangling listener in PathRequestAsync");
    return kPathAborted;
  }
  void* storage = Alloc(sizeof(QueuedRequest), 16, m_QueueCategory, "PathfinderQueuedRequest");
  if (!storage) return kPathWriteFailed;
  QueuedRequest* queued = new (storage) QueuedRequest(request);
  queued->path = path;
  queued->listener = listener;
  queued->priority = priority;
  queued->evaluator = evaluator ? evaluator : &m_AsyncEvaluator;
  const u32 placed = PrepareTimed(queued->request, path, &queued->source, &queued->destination);
  if (placed != kPathPending) {
    FreeRequest(queued);
    return placed;
  }

  Keel::ScopedLock<Keel::CriticalSection> lock(m_QueueLock);
  // Higher priorities first, equal ones in arrival order; the first request is being
  // searched, so nothing goes before it (its search state would reach another path).
  QueueLink* before = m_Queue.next;
  // With priorities 1, 5, 5, 2 queued, a new 5 skips the first request and both fives and lands
  // before the 2. A new 9 lands right behind the 1, which is being searched.
  if (before != &m_Queue) before = before->next;
  while (before != &m_Queue && static_cast<QueuedRequest*>(before)->priority >= priority) before = before->next;
  queued->next = before;
  queued->previous = before->previous;
  before->previous->next = queued;
  before->previous = queued;
  ++m_QueuedCount;
  if (m_QueuedCount != 1) return kPathPending;
  const u32 status = StartFirstRequest();
  // A request its listener queued meanwhile is searched from here on.
  if (status != kPathPending) StartPending();
  return status;
}

// Returns kPathPending only while the search has more steps to do. In every other case the request
// has already been dropped and its listener told.
u32 Pathfinder::StartFirstRequest() {
  QueuedRequest* first = First();
  if (!first) return kPathQueueEmpty;
  if (!m_AsyncSearch) {
    DropFirstRequest(kPathAborted, true);
    return kPathAborted;
  }
  // Set before the search starts, so that a drop through Unlink also clears it and detaches the
  // evaluator.
  m_Searching = first;
  first->evaluator->SetGoal(first->destination.triangle);
  m_AsyncSearch->SetEvaluator(first->evaluator);
  const u32 code = m_AsyncSearch->ComputeAStarPath(first->request, first->source, first->destination, first->path);
  const u32 status = StatusOfSearch(code);
  if (code != kAStarRunning) DropFirstRequest(status, true);
  return status;
}

void Pathfinder::DropFirstRequest(u32 status, bool tell) {
  QueuedRequest* first = First();
  if (!first) return;
  // Unlinked and freed before the listener hears of it: a listener that queues a new
  // request for the same path cannot reach this one again.
  const PathRequestListener* listener = first->listener;
  Unlink(first);
  FreeRequest(first);
  if (tell && listener) listener->Tell(status);
}

u32 Pathfinder::FinishFirstRequest(u32 status, bool tell) {
  DropFirstRequest(status, tell);
  return StartPending();
}

void Pathfinder::RestartFirstRequest() {
  QueuedRequest* first = First();
  if (!first) return;
  // Its ends may lie on freed triangles too: they are placed again.
  const u32 placed = PrepareTimed(first->request, first->path, &first->source, &first->destination);
  if (placed != kPathPending) {
    FinishFirstRequest(placed, true);
    return;
  }
  // The request stays first in the queue; with m_Searching cleared, StartPending takes it for one
  // not yet started.
  m_Searching = nullptr;
  m_AsyncSearch->SetEvaluator(nullptr);
  StartPending();
}

// Requests that end as soon as they start are dropped by StartFirstRequest, so the loop goes on
// until one keeps running or the queue is empty.
u32 Pathfinder::StartPending() {
  while (QueuedRequest* first = First()) {
    // A listener told by StartFirstRequest may queue a request that is started inside that nested
    // call; this test keeps it from being started twice.
    if (first == m_Searching) return kPathPending;
    if (StartFirstRequest() == kPathPending) return kPathPending;
  }
  return kPathQueueEmpty;
}

void Pathfinder::CancelRequests(Path* path) {
  Keel::ScopedLock<Keel::CriticalSection> lock(m_QueueLock);
  for (QueueLink* link = m_Queue.next; link != &m_Queue; link = link->next) {
    QueuedRequest* queued = static_cast<QueuedRequest*>(link);
    if (queued->path != path) continue;
    if (queued == First()) {
      // Removing the first request frees the search for the next one, which is started here.
      // Removing a later one does not touch the search.
      FinishFirstRequest(kPathAborted, false);
    } else {
      Unlink(queued);
      FreeRequest(queued);
    }
    // The current link has been freed, so the loop must not step on from it.
    return;
  }
}

// Advances the first request step by step, moving on to the next as requests end, until the slice
// is used up. One step is made even on a budget of 0, so the queue still progresses when placement
// has eaten the whole slice.
u32 Pathfinder::ProcessRequests(f32 seconds) {
  Keel::ScopedLock<Keel::CriticalSection> lock(m_QueueLock);
  if (m_QueuedCount == 0) return kPathQueueEmpty;
  // A negative or not-a-number slice is no time at all.
  const f32 product = seconds * 1000000.0f;
  u64 budget = 0;
  // The bound is 2 to the power 64: converting a float that large to u64 is undefined, so the
  // budget is capped. Not-a-number fails both comparisons and leaves 0.
  if (product >= 18446744073709551616.0f)
    budget = ~0ull;
  else if (product > 0.0f)
    budget = static_cast<u64>(product);
  // Taken and reset in one go, so placement time is charged once. A slice of 0.002 seconds gives
  // 2000 microseconds, and 500 already spent leave 1500; an excess over the slice is not carried
  // on.
  const u64 spent = m_TimeSpent.exchange(0, std::memory_order_relaxed);
  budget = spent < budget ? budget - spent : 0;
  if (StartPending() == kPathQueueEmpty) return kPathQueueEmpty;

  const Clock clock = m_Clock.load(std::memory_order_relaxed);
  u64 sum = 0, largest = 0;
  do {
    const u64 before = clock();
    // StartPending ran before the loop, and the branches that end or restart a search run it
    // again, so a queue that is not empty has its first request in the search.
    QueuedRequest* first = First();
    const u32 code = m_AsyncSearch->Step(first->request, first->path);
    if (code == kAStarMeshChanged) {
      RestartFirstRequest();
    } else if (code != kAStarRunning) {
      FinishFirstRequest(StatusOfSearch(code), true);
    } else if (m_AsyncSearch->GetOpenCount() == 0) {
      // The search is exhausted: the partial corridor when the request allows it.
      u32 status = kPathNone;
      // The corridor must be built before FinishFirstRequest, which frees the request and may
      // start another in the same search object. The status stays kPathNone even when a partial
      // corridor was written.
      if (first->request.allowPartial &&
          !m_AsyncSearch->BuildPartialCorridor(m_AsyncSearch->GetWorldGoal(), first->path))
        status = kPathWriteFailed;
      FinishFirstRequest(status, true);
    }
    const u64 elapsed = clock() - before;
    // The longest step so far stands in for the next one. With a budget of 1500, steps of 400 and
    // 600 give 1000 + 600, which is over, so the loop stops with 500 unused.
    sum += elapsed;
    if (elapsed > largest) largest = elapsed;
  } while (m_QueuedCount != 0 && sum + largest < budget);
  return m_QueuedCount != 0 ? kPathPending : kPathQueueEmpty;
}

// Drops the requests with an end on a changed triangle or mesh, then starts the search again for
// the first one left, since a search under way may have crossed changed meshes.
void Pathfinder::OnNavMeshesChanged(const NavMeshChangeSet* changes) {
  if (!changes) return;
  Keel::ScopedLock<Keel::CriticalSection> lock(m_QueueLock);
  if (m_QueuedCount == 0) return;
  Array<const PathRequestListener*> dropped{Category::StackContainer};
  auto touched = [changes](NavTriangleId id) {
    return changes->triangles.Find(id) || changes->meshes.Find(MeshIndexOf(id));
  };
  for (QueueLink* link = m_Queue.next; link != &m_Queue;) {
    QueuedRequest* queued = static_cast<QueuedRequest*>(link);
    // Read before the request can be freed below.
    link = link->next;
    if (!touched(queued->source.triangle) && !touched(queued->destination.triangle)) continue;
    const PathRequestListener* listener = queued->listener;
    Unlink(queued);
    FreeRequest(queued);
    if (listener && !dropped.PushBack(listener)) listener->Tell(kPathAborted);
  }
  // The first request's search state belongs to meshes that changed: it begins again.
  m_Searching = nullptr;
  if (m_AsyncSearch) m_AsyncSearch->SetEvaluator(nullptr);
  // Told after the walk, because a listener that queues or cancels a request would alter the list
  // being walked.
  for (const PathRequestListener* listener : dropped) listener->Tell(kPathAborted);
  // The remaining requests keep their placed ends, which lie on triangles the change did not
  // touch, so only the search has to be run again.
  StartPending();
}

void Pathfinder::GetDebugNodes(Array<PathCorridorEntry>* openList, Array<PathCorridorEntry>* closedList) {
  // ProcessRequests steps the search under this lock, so the nodes are not collected in the middle
  // of a step.
  Keel::ScopedLock<Keel::CriticalSection> lock(m_QueueLock);
  if (m_AsyncSearch) m_AsyncSearch->CollectDebugNodes(openList, closedList);
}

}  // namespace Tovar
