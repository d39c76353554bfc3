/*
 * Ties the nine cast slots to their batches and worker contexts and answers the operations that go
 * by handle. Entries wait in a slot's typed lists until ExecuteAll runs them into results and
 * moves the slot to the next generation, the one their handles already carry. That step turns a
 * handle from pending to ready, so the user-value calls work on the entry before it and on the
 * result after it. A handle resolves by slot, kind and index, and where two lists share a kind the
 * method called decides between them.
 */
#include "motion/query/castmanager.h"

#include <type_traits>

#include "motion/query/castexecute.h"
#include "motion/world/broadphase.h"
#include "motion/contact/collisionagent.h"

namespace Motion {

namespace {

// Kinds 2 to 6 name lists 1 to 5; every other kind names list 0.
u32 CastListOfKind(u32 kind) { return kind >= 2 && kind <= 6 ? kind - 1 : 0; }

}  // namespace

CastManager::CastManager() {
  m_AgentMatrix = new CollisionAgentMatrix();
  if (m_AgentMatrix) m_AgentMatrix->Build();
  for (u32 s = 0; s < kCastWorldSlots; ++s) {
    CastList& slot = m_Slots[s];
    slot.index = s;
    u32 id = 0;
    slot.ForEachList([&](auto& list) {
      // The batch keeps the list as an untyped pointer that Run casts back to its type, so this
      // numbering must match the one in ExecuteAll; both count along ForEachList.
      slot.batches[id].list = &list;
      slot.batches[id].listId = id;
      ++id;
    });
    for (u32 w = 0; w < kCastWorkers; ++w) {
      slot.contexts[w].worker = w;
      slot.contexts[w].scratch = &m_Scratch;
      slot.contexts[w].agentMatrix = m_AgentMatrix;
      slot.contextPointers[w] = &slot.contexts[w];
    }
  }
}

CastManager::~CastManager() {
  delete m_AgentMatrix;
  m_AgentMatrix = nullptr;
  m_Scratch.Destroy();
  for (u32 s = kCastWorldSlots; s-- > 0;) m_Slots[s].Destroy();
}

void CastManager::ExecuteAll(u32 slotIndex, u32 updateFlag) {
  CastList* slot = Slot(slotIndex);
  if (!slot) return;
  u32 id = 0;
  slot->ForEachList([&](auto& list) {
    using List = std::remove_reference_t<decltype(list)>;
    // An empty list still drops its old result count, or CountResults and GetResultHandle would
    // offer results of an earlier run under the new generation.
    if (list.entries.count != 0)
      slot->batches[id].template Run<List>(slot->contextPointers, updateFlag);
    else
      list.results.count = 0;
    ++id;
  });
  slot->pendingListedTargets = 0;
  // Comes after the runs: with generation 4, registrations hand out 5, and this step makes the
  // slot's generation 5, so IsReady turns true for them.
  slot->generation = slot->NextGeneration();
}

void CastManager::ReleaseMemory() {
  for (CastList& slot : m_Slots) slot.ReleaseMemory();
  m_Scratch.ReleaseMemory();
}

void CastManager::RemoveBroadPhase(const BroadPhaseInterface* broadPhase) {
  for (CastList& slot : m_Slots) slot.ForEachList([&](auto& list) { list.RemoveBroadPhase(broadPhase); });
}

void CastManager::RemoveBodyGroup(const BodyGroup* group) {
  for (CastList& slot : m_Slots) {
    if (!slot.pendingListedTargets) continue;
    slot.ForEachList([&](auto& list) { list.RemoveBodyGroup(group); });
  }
}

bool CastManager::IsReady(CastHandle handle) const {
  const u32 slot = CastHandleSlot(handle);
  if (slot >= kCastWorldSlots) return false;
  return CastHandleGeneration(handle) == (m_Slots[slot].generation & kCastGenerationMask);
}

CastEntry* CastManager::GetEntry(CastHandle handle) {
  CastList* slot = Slot(CastHandleSlot(handle));
  if (!slot) return nullptr;
  return slot->GetEntry(CastListOfKind(CastHandleKind(handle)), CastHandleIndex(handle));
}

CastResult* CastManager::GetResult(CastHandle handle) {
  CastList* slot = Slot(CastHandleSlot(handle));
  if (!slot) return nullptr;
  return slot->GetResult(CastListOfKind(CastHandleKind(handle)), CastHandleIndex(handle));
}

// A value set before the run is not lost by it: completing a cast copies the entry's user value
// into the result, where this then finds it.
u32 CastManager::GetUserValue(CastHandle handle) {
  if (IsReady(handle)) {
    const CastResult* result = GetResult(handle);
    return result ? result->userValue : 0;
  }
  const CastEntry* entry = GetEntry(handle);
  return entry ? entry->userValue : 0;
}

void CastManager::SetUserValue(CastHandle handle, u32 value) {
  if (IsReady(handle)) {
    if (CastResult* result = GetResult(handle)) result->userValue = value;
    return;
  }
  if (CastEntry* entry = GetEntry(handle)) entry->userValue = value;
}

bool CastManager::GetHits(CastHandle handle, u32* count, CastHit** first) {
  const u32 kind = CastHandleKind(handle);
  if (kind < 1 || kind > 4) return false;
  CastList* slot = Slot(CastHandleSlot(handle));
  const u32 index = CastHandleIndex(handle);
  if (!slot) {
    *count = 0;
    *first = nullptr;
    return false;
  }
  // Kinds 2 to 4 are shared with the solver's lists: a handle of kind 3 means capsuleCast here and
  // capsuleOverlap in GetOverlapHits.
  switch (kind) {
    case 1: return slot->rayCast.GetHits(index, count, first);
    case 2: return slot->sphereCast.GetHits(index, count, first);
    case 3: return slot->capsuleCast.GetHits(index, count, first);
    default: return slot->boxCast.GetHits(index, count, first);
  }
}

bool CastManager::GetOverlapHits(CastHandle handle, u32* count, OverlapHit** first) {
  const u32 kind = CastHandleKind(handle);
  if (kind < 2 || kind > 4) return false;
  CastList* slot = Slot(CastHandleSlot(handle));
  const u32 index = CastHandleIndex(handle);
  if (!slot) {
    *count = 0;
    *first = nullptr;
    return false;
  }
  switch (kind) {
    case 2: return slot->sphereOverlap.GetOverlapHits(index, count, first);
    case 3: return slot->capsuleOverlap.GetOverlapHits(index, count, first);
    default: return slot->boxOverlap.GetOverlapHits(index, count, first);
  }
}

bool CastManager::GetShapeOverlapHits(CastHandle handle, u32* count, OverlapHit** first) {
  CastList* slot = Slot(CastHandleSlot(handle));
  if (!slot) {
    *count = 0;
    *first = nullptr;
    return false;
  }
  return slot->shapeOverlap.GetOverlapHits(CastHandleIndex(handle), count, first);
}

u32 CastManager::CountResults(u32 slotIndex) {
  CastList* slot = Slot(slotIndex);
  if (!slot) return 0;
  u32 total = 0;
  slot->ForEachList([&](auto& list) { total += list.results.count; });
  return total;
}

CastHandle CastManager::GetResultHandle(u32 slotIndex, u32 n) {
  CastList* slot = Slot(slotIndex);
  if (!slot) return 0;
  // With 2, 0 and 3 results in the first lists, n = 3 becomes 1 after the first, passes the second
  // and gives kind 3, index 1. The solver's lists are left out because their kinds would lead
  // GetResult to lists 1 to 3.
  for (u32 id = RayCast; id <= ShapeOverlapIndex; ++id) {
    const u32 count = slot->ResultCount(id);
    if (n < count) return MakeCastHandle(slot->generation, slotIndex, id + 1, n);
    n -= count;
  }
  return 0;
}

}  // namespace Motion
