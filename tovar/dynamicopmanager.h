// The queue of run-time mesh changes. Callers never patch a mesh where they ask: an actor
// that moved or went away, or a mesh that was added, becomes a queued operation, and the
// host drains the queue within a time budget through the mesh manager. Draining cuts or
// removes actor patches through each mesh's dynamic handler, re-stitches multistate
// neighbours, refreshes the borders of the changed meshes and records the changed
// triangles with the manager, which tells its listeners. Running averages of how long each
// kind of operation takes decide whether another fits in the budget. The queue's own lock
// guards only its links; draining runs with the mesh manager's lock held for writing.
#pragma once

#include "keel/thread/criticalsection.h"
#include "tovar/containers/array.h"
#include "tovar/types/navtypes.h"

namespace Tovar {

class Actor;
class NavMesh;
class Tessellator;

enum DynamicOperationType : s32 { kPatchActor = 0, kUnpatchActor = 1, kPatchNavMesh = 2 };

// One queued request; every field is all ones until the queueing fills it.
struct DynamicOperation {
  s32 actorId = -1;  // -1 for a mesh operation
  s32 type = -1;
  u64 meshId = ~0ull;  // all ones for an actor operation
};

// A node of the library's circular doubly linked lists; a list's head has the same shape
// and an all-ones payload, and the list is empty while the head points at itself.
struct NodeListItem {
  NodeListItem* next;
  NodeListItem* prev;
  DynamicOperation operation;
};

class DynamicOpManager {
 public:
  static constexpr u32 kMaxSamples = 100;

  DynamicOpManager();
  // Queued operations are dropped unexecuted.
  ~DynamicOpManager();
  DynamicOpManager(const DynamicOpManager&) = delete;
  DynamicOpManager& operator=(const DynamicOpManager&) = delete;

  // Null when its memory was refused.
  Tessellator* GetTessellator() const { return m_Tessellator; }
  // All averages 0, one sample.
  void ResetStats();
  u32 GetSampleCount() const { return m_SampleCount; }

  // An actor the actor manager holds: its patch removal first when it is patched, then
  // its patch. Nothing for an actor the manager does not hold.
  void QueueActorUpdate(s32 actorId);
  // The actor's patch removal, without looking the actor up.
  void QueueActorRemoval(s32 actorId);
  // The patches of the patched actors are to be cut into the mesh.
  void QueueNavMeshAdded(u64 meshId);
  // Drops the actor's queued operations; the others keep their order, ahead of anything
  // queued meanwhile.
  void CancelActorOperations(s32 actorId);
  // Runs queued operations within the budget (seconds x 1000 microseconds, less the
  // average finishing time): the first always, the next while the remaining budget is
  // at least the average of its type, or all with force. Those left go back in front of
  // the queue. False only for an empty queue, which touches nothing. After every
  // operation that changed a mesh, each given path whose status is not 2 (invalid) and
  // whose corridor is not empty takes CheckPathValidity's status of its corridor (0 valid,
  // 2 invalid, 3 mesh missing); null paths are skipped.
  bool ProcessOperations(Array<Path*>* paths, f32 seconds, bool force);

  // Average times in microseconds: per operation type (0-2; 0 for any other) and of
  // finishing the changed meshes.
  u64 GetAverageTime(u32 type) const { return type < 3 ? m_AverageTimes[type] : 0; }
  u64 GetAverageFinishTime() const { return m_AverageFinishTime; }
  // The queued operations, oldest first (taking the queue lock).
  void CollectQueued(Array<DynamicOperation>& out);
  // The mesh pairs stitched again by the last operation that changed a mesh.
  u32 GetLastRestitchCount() const { return m_LastRestitchCount; }
  // The links the operations so far built again after removing them from deleted triangles.
  u32 GetRebuiltLinkCount() const { return m_RebuiltLinkCount; }

  // --- The steps of an operation (the mesh manager's write lock held) ---
  // Meshes under the actor in its layer, those it carries left out, by ascending id.
  static void CollectNavMeshesUnderActor(Actor& actor, Array<NavMesh*>& out);
  // Registered meshes the actor's patch is cut into, by ascending id.
  static void CollectNavMeshesPatchedByActor(s32 actorId, Array<NavMesh*>& out);
  // Stitches every changed mesh again with its stitched neighbours, each pair once;
  // answers how many pairs.
  static u32 RestitchChangedNavMeshes(s32 actorId, const Array<NavMesh*>& changed);

 private:
  void Link(const DynamicOperation& operation);
  // Runs the first operation of the list merged with the later ones of its actor; whether
  // a mesh changed.
  bool ProcessNextOperation(bool& first, NodeListItem* list, Array<NavMesh*>& changed);
  bool ExecuteOperation(const DynamicOperation& operation, u64 start, Array<NavMesh*>& changed);
  bool ExecutePatchActor(s32 actorId, Array<NavMesh*>& changed, Array<NavLink*>& links);
  bool ExecuteUnpatchActor(s32 actorId, Array<NavMesh*>& changed, Array<NavLink*>& links);
  bool ExecutePatchNavMesh(u64 meshId, Array<NavMesh*>& changed, Array<NavLink*>& links);
  // Borders of the changed meshes, the finishing average, the paths' statuses and the
  // change record.
  void FinishChangedNavMeshes(Array<Path*>* paths, const Array<NavMesh*>& changed);
  // The status CheckPathValidity gives the path's corridor.
  static u32 CheckCorridor(const Path& path);

  NodeListItem* m_Queue = nullptr;
  u64 m_AverageFinishTime = 0;
  u64 m_AverageTimes[3] = {};
  u32 m_SampleCount = 1;
  Keel::CriticalSection m_QueueLock;
  Tessellator* m_Tessellator = nullptr;
  u32 m_LastRestitchCount = 0;
  u32 m_RebuiltLinkCount = 0;
};

}  // namespace Tovar
