// The library's cast manager, made by the "Query" module and published in
// g_CastManager: the owner of every registered cast. It holds the cast state of nine
// world slots (slot 8 is the solver's), the scratch arrays that the cast workers share
// and the collision agent matrix of the shape tests. The registration writes into a
// slot's typed lists (TypedCastList::AddEntry); the operations by handle read the
// entries before a slot's run and the results after it.
//
// Operations by handle answer no result (null, false, 0) for a handle that names slot 9
// or above, or whose index lies beyond the entries (pending) or results (ready) of its
// list, so a stale handle never reads past a list.
#pragma once

#include "keel/core/types.h"
#include "motion/query/castlist.h"
#include "motion/runtime/registeredobject.h"
#include "motion/runtime/service.h"

namespace Motion {

class BodyGroup;
class CollisionAgentMatrix;

class CastManager final : public RegisteredObject, public Service {
 public:
  using RegisteredObject::operator new;
  using RegisteredObject::operator delete;

  // Enters the object registry, builds the agent matrix (null when it could not be
  // allocated), nine empty slots and the scratch, and points each slot's sixteen worker
  // contexts at the scratch and the matrix.
  CastManager();
  // Deletes the matrix, frees the scratch, then the slots 8 down to 0, and leaves the
  // registry.
  ~CastManager() override;
  CastManager(const CastManager&) = delete;
  CastManager& operator=(const CastManager&) = delete;

  // The registry's trim: ReleaseMemory.
  void Trim() override { ReleaseMemory(); }
  // Idle slots give back their lists' arrays (and advance their generation, so their
  // ready handles go stale); every slot its batches' item arrays; the scratch its arrays.
  void ReleaseMemory();

  // The slot, or null for 9 and above.
  CastList* Slot(u32 slot) { return slot < kCastWorldSlots ? &m_Slots[slot] : nullptr; }
  CollisionAgentMatrix* AgentMatrix() const { return m_AgentMatrix; }
  CastScratch& Scratch() { return m_Scratch; }

  // Every pending entry of the broad phase, in every list of every slot, becomes
  // inactive and forgets it (its world is going).
  void RemoveBroadPhase(const BroadPhaseInterface* broadPhase);
  // In every slot with listed targets pending, in every list holding listed targets,
  // every listing of the group becomes null (the group leaves its world).
  void RemoveBodyGroup(const BodyGroup* group);
  // Runs every list of the slot that holds entries, in list order, on the worker pool
  // (a list without entries gets a result count of 0), clears the slot's pending
  // listed-targets flag and advances its generation, also when nothing ran: the handles
  // of the executed casts become ready. With update's low byte set each broad phase is
  // brought up to date before its casts gather. Nothing for slot 9 or above.
  void ExecuteAll(u32 slot, u32 updateFlag);

  // Whether the handle's generation is its slot's: the cast has run and its result is
  // readable.
  bool IsReady(CastHandle handle) const;
  // The pending entry and the result the handle addresses: kinds 2 to 6 name lists 1 to
  // 5, every other kind list 0.
  CastEntry* GetEntry(CastHandle handle);
  CastResult* GetResult(CastHandle handle);
  // Ready: the result's user value; otherwise the entry's. 0 when there is neither.
  u32 GetUserValue(CastHandle handle);
  // Ready: into the result; otherwise into the entry. Nothing when there is neither.
  void SetUserValue(CastHandle handle, u32 value);
  // Kinds 1 to 4: the hits of lists 0 to 3 (TypedCastList::GetHits). Other kinds: false
  // with the outputs untouched.
  bool GetHits(CastHandle handle, u32* count, CastHit** first);
  // Kinds 2 to 4: the hits of the solver's lists 6 to 8. Other kinds: false, untouched.
  bool GetOverlapHits(CastHandle handle, u32* count, OverlapHit** first);
  // The hits of list 4 of the slot, whatever the kind.
  bool GetShapeOverlapHits(CastHandle handle, u32* count, OverlapHit** first);
  // The results of the slot's last run, over its nine lists.
  u32 CountResults(u32 slot);
  // The handle of result n counted across lists 0 to 5 in list order, at the slot's
  // current generation; 0 beyond them.
  CastHandle GetResultHandle(u32 slot, u32 n);

  // The same operations under the names the world and the interface use.
  void RemoveWorldCasts(const BroadPhaseInterface* broadPhase) { RemoveBroadPhase(broadPhase); }
  void RemoveGroup(const BodyGroup* group) { RemoveBodyGroup(group); }
  void ClearGroupReferences(const BodyGroup* group) { RemoveBodyGroup(group); }
  u32 GetCastCount(u32 slot) { return CountResults(slot); }
  CastHandle GetHandle(u32 slot, u32 n) { return GetResultHandle(slot, n); }
  u32 GetUserObject(CastHandle handle) { return GetUserValue(handle); }
  void SetUserObject(CastHandle handle, u32 value) { SetUserValue(handle, value); }
  bool IsExecuted(CastHandle handle) const { return IsReady(handle); }

 private:
  CollisionAgentMatrix* m_AgentMatrix = nullptr;
  CastList m_Slots[kCastWorldSlots];
  CastScratch m_Scratch;
};

}  // namespace Motion
