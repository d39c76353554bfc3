/*
 * Queues requests to cut actors into nav meshes, to take them out again and to give a new mesh the
 * cuts it lacks, and carries them out later within a time budget. Requests enter a circular list
 * under a lock; processing moves the whole list to a private one, so the slow work runs unlocked.
 * A request that changes meshes goes on to restitch their neighbours and rebuild the touched
 * links; a finishing step then repairs borders, rechecks paths and hands the changes to the mesh
 * manager. Running averages of past times decide whether another request still fits.
 */
#include "tovar/dynamicopmanager.h"

#include <new>

#include "keel/core/time.h"
#include "keel/thread/spinlock.h"
#include "tovar/actor.h"
#include "tovar/dynamic/navmeshdynamichandler.h"
#include "tovar/links/navlinkrebuildset.h"
#include "tovar/memory/tovarmemory.h"
#include "tovar/mesh/sort.h"
#include "tovar/mesh/trianglepartitioner.h"
#include "tovar/navmeshborders.h"
#include "tovar/navmeshmanager.h"
#include "tovar/navmeshmultistate.h"
#include "tovar/tessellator/tessellator.h"
#include "tovar/tovar.h"

namespace Tovar {
namespace {

constexpr const char* kOperationTag = "NodeListItem<DynamicOperation>";
constexpr const char* kHeadTag = "NodeListItem<T>";

// The node points at itself, so the same function makes list heads, for which this means empty,
// and loose items. Null comes back when the allocation fails.
NodeListItem* NewOperationNode(u32 category, const char* tag) {
  void* block = Alloc(sizeof(NodeListItem), 8, category, tag);
  if (!block) return nullptr;
  NodeListItem* node = new (block) NodeListItem{nullptr, nullptr, DynamicOperation()};
  node->next = node->prev = node;
  return node;
}

bool IsListEmpty(const NodeListItem* head) { return head->next == head; }

void UnlinkNode(NodeListItem* node) {
  node->prev->next = node->next;
  node->next->prev = node->prev;
  node->next = node->prev = node;
}

void FreeNode(NodeListItem* node) {
  node->~NodeListItem();
  Free(node);
}

// Moves every node of from to the back (or the front) of to; from is empty after.
void MoveAllNodes(NodeListItem* from, NodeListItem* to, bool front) {
  // An empty list's next is its own head; without this return the head itself would be spliced
  // into the other list.
  if (IsListEmpty(from)) return;
  NodeListItem* first = from->next;
  NodeListItem* last = from->prev;
  // With to holding A, B and from holding C, D, the back gives A, B, C, D and the front C, D, A,
  // B; both keep the order of the moved nodes. Nothing is allocated or copied, so the callers can
  // hold the lock for it.
  NodeListItem* before = front ? to : to->prev;
  NodeListItem* after = before->next;
  before->next = first;
  first->prev = before;
  last->next = after;
  after->prev = last;
  from->next = from->prev = from;
}

// Frees every node from the head's next onwards, then the head.
void DestroyNodeList(NodeListItem* head) {
  if (!head) return;
  while (!IsListEmpty(head)) {
    NodeListItem* node = head->next;
    UnlinkNode(node);
    FreeNode(node);
  }
  FreeNode(head);
}

// Sorting by id makes the order of work independent of the slots the meshes happen to occupy.
void SortMeshesById(Array<NavMesh*>& meshes) {
  IntroSort(meshes.Data(), meshes.Data() + meshes.Count(), [](NavMesh* mesh) { return mesh->GetId(); });
}

// The running average of a duration over n samples (the first sample sets it).
u64 RunningAverage(u64 average, u64 elapsed, u32 n) {
  // n must be at least 1. With an average of 100, a new time of 200 and n = 4 the result is (3 *
  // 100 + 200) / 4 = 125.
  return average == 0 ? elapsed : ((static_cast<u64>(n) - 1) * average + elapsed) / n;
}

// Hands the links a handler recorded as touched to the operation's set, each once.
void TakeTouchedLinks(NavMesh* mesh, Array<NavLink*>& links) {
  NavMeshDynamicHandler* handler = mesh->GetDynamicHandler();
  if (!handler) return;
  for (NavLink* link : handler->GetTouchedLinks()) links.PushUnique(link);
  handler->GetTouchedLinks().Resize(0);
}

}  // namespace

DynamicOpManager::DynamicOpManager() {
  m_Queue = NewOperationNode(Category::Container, kHeadTag);
  m_QueueLock.Init();
  m_Tessellator = Tessellator::Create();
}

DynamicOpManager::~DynamicOpManager() {
  Tessellator::Destroy(m_Tessellator);
  m_QueueLock.Destroy();
  DestroyNodeList(m_Queue);
}

void DynamicOpManager::ResetStats() {
  m_AverageFinishTime = 0;
  for (u64& time : m_AverageTimes) time = 0;
  // One and not zero: the next timed operation raises it to 2, and the zeroed averages take their
  // first time whole whatever the count.
  m_SampleCount = 1;
}

void DynamicOpManager::Link(const DynamicOperation& operation) {
  if (!m_Queue) return;
  // The node is allocated and filled before the lock is taken, so that the lock covers just the
  // four pointer writes. If there is no memory, the operation is not queued.
  NodeListItem* node = NewOperationNode(Category::NavMeshManager, kOperationTag);
  if (!node) return;
  node->operation = operation;
  Keel::ScopedLock<Keel::CriticalSection> lock(m_QueueLock);
  node->prev = m_Queue->prev;
  node->next = m_Queue;
  m_Queue->prev->next = node;
  m_Queue->prev = node;
}

void DynamicOpManager::QueueActorUpdate(s32 actorId) {
  ActorManager* actors = GetActorManager();
  Actor* actor = actors ? actors->FindActor(static_cast<u32>(actorId)) : nullptr;
  if (!actor) return;
  // A moved actor is removed where it was cut in, then cut in again where it stands.
  if (actor->IsPatched()) QueueActorRemoval(actorId);
  DynamicOperation operation;
  operation.actorId = actorId;
  operation.type = kPatchActor;
  Link(operation);
}

void DynamicOpManager::QueueActorRemoval(s32 actorId) {
  DynamicOperation operation;
  operation.actorId = actorId;
  operation.type = kUnpatchActor;
  Link(operation);
}

void DynamicOpManager::QueueNavMeshAdded(u64 meshId) {
  DynamicOperation operation;
  // Stands for no actor: ProcessNextOperation does not merge such a request with others, and
  // cancelling a real actor's operations leaves it alone.
  operation.actorId = -1;
  operation.type = kPatchNavMesh;
  operation.meshId = meshId;
  Link(operation);
}

// The queue is moved to a private list, filtered without the lock and put back at the front, so
// requests that arrived meanwhile stay behind the older ones.
void DynamicOpManager::CancelActorOperations(s32 actorId) {
  if (!m_Queue || IsListEmpty(m_Queue)) return;
  NodeListItem* kept = NewOperationNode(Category::StackContainer, kHeadTag);
  if (!kept) return;
  {
    Keel::ScopedLock<Keel::CriticalSection> lock(m_QueueLock);
    MoveAllNodes(m_Queue, kept, false);
  }
  for (NodeListItem* node = kept->next; node != kept;) {
    NodeListItem* next = node->next;
    if (node->operation.actorId == actorId) {
      UnlinkNode(node);
      FreeNode(node);
    }
    node = next;
  }
  {
    Keel::ScopedLock<Keel::CriticalSection> lock(m_QueueLock);
    MoveAllNodes(kept, m_Queue, true);
  }
  DestroyNodeList(kept);
}

void DynamicOpManager::CollectQueued(Array<DynamicOperation>& out) {
  if (!m_Queue) return;
  Keel::ScopedLock<Keel::CriticalSection> lock(m_QueueLock);
  for (NodeListItem* node = m_Queue->next; node != m_Queue; node = node->next) out.PushBack(node->operation);
}

bool DynamicOpManager::ProcessOperations(Array<Path*>* paths, f32 seconds, bool force) {
  if (!m_Queue || IsListEmpty(m_Queue)) return false;
  // The budget keeps its factor of 1000 against the microsecond clock. A negative or
  // not-a-number budget has no unsigned value: it counts as none.
  const f32 scaled = seconds * 1000.0f;
  const u64 budget = scaled > 0.0f && scaled < 1.8e19f ? static_cast<u64>(scaled) : 0;
  // Time is set aside for the finishing step: a budget of 500 with an average finish of 200 leaves
  // 300. It stops at 0 because the unsigned difference would wrap.
  const u64 remaining = budget >= m_AverageFinishTime ? budget - m_AverageFinishTime : 0;
  NodeListItem* pending = NewOperationNode(Category::StackContainer, kHeadTag);
  if (!pending) return true;
  {
    Keel::ScopedLock<Keel::CriticalSection> lock(m_QueueLock);
    MoveAllNodes(m_Queue, pending, false);
  }
  bool first = true;
  Array<NavMesh*> changed{Category::StackContainer};
  while (!IsListEmpty(pending)) {
    const s32 type = pending->next->operation.type;
    // The first request runs whatever the budget, so the queue moves on even with none. After that
    // a type whose average is above the remaining time ends the round: with 300 remaining, one
    // averaging 350 is not started.
    if (!force && !first && remaining < GetAverageTime(static_cast<u32>(type))) break;
    changed.Resize(0);
    if (ProcessNextOperation(first, pending, changed)) FinishChangedNavMeshes(paths, changed);
  }
  changed.ClearAndFree();
  if (!IsListEmpty(pending)) {
    Keel::ScopedLock<Keel::CriticalSection> lock(m_QueueLock);
    // What did not run goes in front of the requests queued during the round, which keeps the
    // order of arrival.
    MoveAllNodes(pending, m_Queue, true);
  }
  DestroyNodeList(pending);
  return true;
}

// The list must not be empty. Each call takes at least one node off it, also when the request
// fails, and this is what ends the caller's loop.
bool DynamicOpManager::ProcessNextOperation(bool& first, NodeListItem* list, Array<NavMesh*>& changed) {
  changed.Resize(0);
  first = false;
  const u64 start = Keel::GetTimeUs();
  NodeListItem* head = list->next;
  NodeListItem* candidate = head;
  const s32 actorId = head->operation.actorId;
  // Take a queue with patch, unpatch and patch for actor 5: the candidate moves from the first
  // patch to the unpatch and stays there. The first patch is dropped, the unpatch runs now and the
  // second patch waits for a later call.
  if (actorId != -1) {
    // Later operations of the actor replace the candidate; once it is a removal only a
    // later removal does, so a queued patch never skips the removal before it.
    for (NodeListItem* node = head->next; node != list; node = node->next)
      if (node->operation.actorId == actorId &&
          (candidate->operation.type != kUnpatchActor || node->operation.type == kUnpatchActor))
        candidate = node;
    for (NodeListItem* node = head; node != candidate;) {
      NodeListItem* next = node->next;
      if (node->operation.actorId == actorId) {
        UnlinkNode(node);
        FreeNode(node);
      }
      node = next;
    }
  }
  bool result = false;
  const DynamicOperation operation = candidate->operation;
  ActorManager* actors = GetActorManager();
  // A patch for an actor that is gone has nothing to cut; its removal still runs, or the
  // patch it left would stay for ever.
  const bool gone = operation.actorId != -1 && operation.type == kPatchActor &&
                    (!actors || !actors->IsActorRegistered(static_cast<u32>(operation.actorId)));
  if (!gone) result = ExecuteOperation(operation, start, changed);
  UnlinkNode(candidate);
  FreeNode(candidate);
  return result;
}

bool DynamicOpManager::ExecuteOperation(const DynamicOperation& operation, u64 start, Array<NavMesh*>& changed) {
  Array<NavLink*> links{Category::StackContainer};
  bool result = false;
  switch (operation.type) {
    case kPatchActor:
      result = ExecutePatchActor(operation.actorId, changed, links);
      break;
    case kUnpatchActor:
      result = ExecuteUnpatchActor(operation.actorId, changed, links);
      break;
    case kPatchNavMesh:
      result = ExecutePatchNavMesh(operation.meshId, changed, links);
      break;
    default:
      break;
  }
  if (result) {
    m_LastRestitchCount = RestitchChangedNavMeshes(operation.actorId, changed);
    // The links on deleted triangles go away, announced to the listeners with the
    // triangles, and are built again from their descriptions on the changed meshes.
    NavLinkRebuildSet rebuild;
    rebuild.CollectLinks(links);
    if (!rebuild.GetDescriptions().empty()) {
      rebuild.RemoveOldLinks();
      m_RebuiltLinkCount += rebuild.RebuildLinks();
    }
  }
  // The range guards the index into the averages. The time covers restitching and links as well as
  // the cut, but not the finishing step, which is averaged apart.
  if (operation.type >= 0 && operation.type < 3) {
    const u64 elapsed = Keel::GetTimeUs() - start;
    // One count serves all three types. Once it stops at kMaxSamples, a new time weighs 1 /
    // kMaxSamples, so older ones fade and the average keeps following.
    if (m_SampleCount < kMaxSamples) ++m_SampleCount;
    m_AverageTimes[operation.type] = RunningAverage(m_AverageTimes[operation.type], elapsed, m_SampleCount);
  }
  return result;
}

bool DynamicOpManager::ExecutePatchActor(s32 actorId, Array<NavMesh*>& changed, Array<NavLink*>& links) {
  ActorManager* actors = GetActorManager();
  Actor* actor = actors ? actors->FindActor(static_cast<u32>(actorId)) : nullptr;
  if (!actor) return false;
  CollectNavMeshesUnderActor(*actor, changed);
  bool result = false;
  for (NavMesh* mesh : changed) {
    // The call stands left of the ||; the other way round, the first success would skip the cut in
    // the remaining meshes.
    result = mesh->ApplyActorPatch(*actor) || result;
    TakeTouchedLinks(mesh, links);
  }
  // Set even when no mesh was cut: a later move then queues a removal first, and a mesh added
  // later is checked against this actor. The transform records where the cut was made, as the
  // actor may move on before its removal.
  actor->SetPatched(true);
  actor->SetAppliedTransform(actor->GetTransform());
  return result;
}

bool DynamicOpManager::ExecuteUnpatchActor(s32 actorId, Array<NavMesh*>& changed, Array<NavLink*>& links) {
  ActorManager* actors = GetActorManager();
  Actor* actor = actors ? actors->FindActor(static_cast<u32>(actorId)) : nullptr;
  // The meshes are found by their own records and not by position, so this works for an actor that
  // has moved or is already gone.
  CollectNavMeshesPatchedByActor(actorId, changed);
  for (NavMesh* mesh : changed) {
    mesh->RemoveActorPatch(actorId);
    TakeTouchedLinks(mesh, links);
  }
  if (actor) {
    actor->SetPatched(false);
    actor->SetAppliedTransform(actor->GetTransform());
  }
  return changed.Count() != 0;
}

bool DynamicOpManager::ExecutePatchNavMesh(u64 meshId, Array<NavMesh*>& changed, Array<NavLink*>& links) {
  NavMeshManager* manager = GetNavMeshManager();
  ActorManager* actors = GetActorManager();
  NavMesh* mesh = manager ? manager->GetNavMeshById(meshId) : nullptr;
  if (!mesh || !actors || actors->GetActorCount() == 0) return false;
  bool result = false;
  Array<NavMesh*> under{Category::StackContainer};
  const ActorMap& map = actors->GetActorMap();
  for (auto it = map.Begin(); it; it = map.Next(it)) {
    Actor* actor = it.Value();
    // Actors not patched yet are left to their own requests, and one already in the mesh's list
    // must not be cut in twice.
    if (!actor || !actor->IsPatched() || mesh->GetPatchingActors().Find(static_cast<s32>(actor->GetId()))) continue;
    under.Resize(0);
    CollectNavMeshesUnderActor(*actor, under);
    if (!under.Find(mesh)) continue;
    result = mesh->ApplyActorPatch(*actor) || result;
    TakeTouchedLinks(mesh, links);
  }
  if (result) changed.PushBack(mesh);
  return result;
}

void DynamicOpManager::CollectNavMeshesUnderActor(Actor& actor, Array<NavMesh*>& out) {
  NavMeshManager* manager = GetNavMeshManager();
  if (!manager) return;
  OrientedBox box;
  actor.GetLocalBox(box);
  f32 r = box.halfExtents.x;
  r = box.halfExtents.y > r ? box.halfExtents.y : r;
  r = box.halfExtents.z > r ? box.halfExtents.z : r;
  // Half extents of 1, 3 and 0.5 give r = 5: the search starts 5 above the actor and covers 10
  // downwards, so it reaches as far below the actor as above.
  r += 2.0f;
  Vector4 at = (actor.IsPatched() ? actor.GetAppliedTransform() : actor.GetTransform()).rows[3];
  at.w = 0.0f;
  at.z += r;
  const NavLocation location(at, {0.0f, 0.0f, -1.0f, 0.0f}, 2.0f * r, r);
  Array<NavMesh*> found{Category::StackContainer};
  manager->CollectNavMeshesAt(location, found);
  // An actor never patches a mesh it carries.
  for (NavMesh* mesh : found)
    if (mesh->GetActorId() != static_cast<s32>(actor.GetId())) out.PushBack(mesh);
  SortMeshesById(out);
}

void DynamicOpManager::CollectNavMeshesPatchedByActor(s32 actorId, Array<NavMesh*>& out) {
  NavMeshManager* manager = GetNavMeshManager();
  if (!manager) return;
  for (u32 i = 0; i < manager->GetNavMeshSlotCount(); ++i)
    if (NavMesh* mesh = manager->GetMeshAt(i))
      if (mesh->GetPatchingActors().Find(actorId)) out.PushBack(mesh);
  SortMeshesById(out);
}

u32 DynamicOpManager::RestitchChangedNavMeshes(s32 actorId, const Array<NavMesh*>& changed) {
  NavMeshManager* manager = GetNavMeshManager();
  if (!manager) return 0;
  struct Pair {
    u64 low;
    u64 high;
    bool operator==(const Pair& other) const { return low == other.low && high == other.high; }
  };
  Array<Pair> done{Category::StackContainer};
  Array<u64> ids{Category::StackContainer};
  for (NavMesh* mesh : changed) {
    // Stitching may change the list it walks: a copy is walked.
    ids.Assign(mesh->GetStitchedMeshIds());
    for (u64 id : ids) {
      NavMesh* neighbour = manager->GetMeshAt(manager->GetNavMeshIndex(id));
      if (!neighbour) continue;
      // Ordered low to high so that both directions compare equal: when meshes 10 and 20 have both
      // changed, 20 seen from 10 and 10 seen from 20 are the one pair {10, 20}, stitched once.
      const Pair pair = mesh->GetId() < id ? Pair{mesh->GetId(), id} : Pair{id, mesh->GetId()};
      if (done.Find(pair)) continue;
      StitchMultiStateNavMeshes(mesh, neighbour, actorId);
      done.PushBack(pair);
    }
  }
  return done.Count();
}

// Answers with the codes of CheckPathValidity; 3 also stands for no manager and 2 for points that
// could not be allocated.
u32 DynamicOpManager::CheckCorridor(const Path& path) {
  NavMeshManager* manager = GetNavMeshManager();
  if (!manager) return 3;
  // A corridor entry that takes a link is checked as a point entering it; the others as
  // points on their triangles.
  Array<PathPoint> points{Category::StackContainer};
  if (!points.Resize(path.corridor.Count())) return 2;
  for (u32 i = 0; i < path.corridor.Count(); ++i) {
    const PathCorridorEntry& entry = path.corridor[i];
    points[i] = PathPoint();
    points[i].triangle = entry.triangle;
    points[i].link = entry.link;
    points[i].word = entry.linkFlag ? 1 : 0;
  }
  return manager->CheckPathValidity(points);
}

void DynamicOpManager::FinishChangedNavMeshes(Array<Path*>* paths, const Array<NavMesh*>& changed) {
  if (changed.Count() == 0) return;
  const u64 start = Keel::GetTimeUs();
  Array<NavMesh*> ready{Category::StackContainer};
  for (NavMesh* mesh : changed) {
    NavMeshDynamicHandler* handler = mesh->GetDynamicHandler();
    // A busy mesh skips the clean-up and the border work, yet its changed triangles are still
    // reported below.
    if (handler && handler->IsBusy()) continue;
    if (mesh->HasExternalEdges()) mesh->ReleaseStaleBorderEdges();
    if (TrianglePartitioner* partitioner = mesh->GetTrianglePartitioner())
      partitioner->PruneEmptyNodes(partitioner->GetRoot());
    ready.PushBack(mesh);
  }
  {
    NavMeshBorderUpdater updater;
    // A second pass, so that every ready mesh has shed its stale edges before the first border is
    // updated.
    for (NavMesh* mesh : ready)
      if (mesh->HasExternalEdges()) mesh->UpdateBorders(&updater);
    updater.Clear();
  }
  m_AverageFinishTime = RunningAverage(m_AverageFinishTime, Keel::GetTimeUs() - start, m_SampleCount);

  // Read while the meshes' changed-triangle lists still hold this operation's triangles.
  if (paths)
    for (Path* path : *paths)
      if (path && path->state != 2 && path->corridor.Count()) path->state = CheckCorridor(*path);

  NavMeshChangeSet changes;
  for (NavMesh* mesh : changed) {
    for (u16 t : mesh->GetChangedTriangles()) changes.triangles.PushBack(MakeTriangleId(mesh->GetIndex(), t));
    if (const NavMeshDynamicHandler* handler = mesh->GetDynamicHandler())
      handler->CollectFreeTriangles(changes.triangles);
  }
  NavMeshManager* manager = GetNavMeshManager();
  if (manager && !changes.IsEmpty()) manager->MergeChanges(changes);
}

}  // namespace Tovar
