/*
 * Counts the pending casts of body groups, hands scratch slots to cast workers, and reaches the
 * typed lists by id or all in turn. A worker claims a slot before using that slot's arrays and
 * gives it back afterwards. Each retain of a group needs one matching release, because the u16
 * counter is not checked against wrapping.
 */
#include "motion/query/castlist.h"

#include <thread>

#include "motion/world/bodygroup.h"

namespace Motion {

void RetainListedGroups(BodyGroup* const* groups, u32 count) {
  for (u32 i = 0; i < count; ++i)
    if (groups[i]) std::atomic_ref<u16>(groups[i]->pendingCasts).fetch_add(1, std::memory_order_relaxed);
}

void ReleaseListedGroup(BodyGroup* group) {
  if (group) std::atomic_ref<u16>(group->pendingCasts).fetch_sub(1, std::memory_order_relaxed);
}

s32 CastScratch::AcquireSlot() {
  // The hint only chooses where the search starts; a stale one costs extra probes.
  const u32 h = hint.load(std::memory_order_relaxed) % kCastWorkers;
  for (u32 k = 0; k < kCastWorkers; ++k) {
    const u32 i = (h + k) % kCastWorkers;
    u32 expected = 1;
    // Acquire pairs with the release store in ReleaseSlot, so the new holder sees what the last
    // one wrote to the slot's arrays.
    if (slotFree[i].compare_exchange_strong(expected, 0, std::memory_order_acquire, std::memory_order_relaxed)) {
      hint.store((i + 1) % kCastWorkers, std::memory_order_relaxed);
      return static_cast<s32>(i);
    }
  }
  return -1;
}

u32 CastScratch::AcquireSlotWaiting() {
  for (;;) {
    // There is no timeout: the caller yields until some holder releases a slot.
    const s32 slot = AcquireSlot();
    if (slot >= 0) return static_cast<u32>(slot);
    std::this_thread::yield();
  }
}

void CastScratch::ReleaseSlot(u32 slot) {
  slotFree[slot].store(1, std::memory_order_release);
  hint.store(slot, std::memory_order_relaxed);
}

bool CastList::HasEntries() {
  bool any = false;
  ForEachList([&](auto& list) { any = any || list.entries.count != 0; });
  return any;
}

u32 CastList::EntryCount(u32 id) {
  return WithList(id, [](auto& list) { return list.entries.count; });
}

u32 CastList::ResultCount(u32 id) {
  return WithList(id, [](auto& list) { return list.results.count; });
}

CastEntry* CastList::GetEntry(u32 id, u32 entryIndex) {
  return WithList(id, [&](auto& list) { return list.GetEntry(entryIndex); });
}

CastResult* CastList::GetResult(u32 id, u32 resultIndex) {
  return WithList(id, [&](auto& list) { return list.GetResult(resultIndex); });
}

void CastList::ReleaseMemory() {
  // Waiting entries keep the typed lists and the generation untouched; the item arrays go either
  // way, as a run sizes them again.
  if (!HasEntries()) {
    ForEachList([](auto& list) { list.ReleaseMemory(); });
    generation = NextGeneration();
  }
  for (CastBatch& batch : batches) ReleaseCastArray(batch.items);
}

// Unlike ReleaseMemory, this does not look for waiting entries.
void CastList::Destroy() {
  for (u32 i = CastListCount; i-- > 0;) ReleaseCastArray(batches[i].items);
  boxOverlap.Destroy();
  capsuleOverlap.Destroy();
  sphereOverlap.Destroy();
  shapeOverlapIndex.Destroy();
  shapeOverlap.Destroy();
  boxCast.Destroy();
  capsuleCast.Destroy();
  sphereCast.Destroy();
  rayCast.Destroy();
}

void CastScratch::ReleaseMemory() {
  for (u32 s = 0; s < kCastWorkers; ++s) {
    ReleaseCastArray(candidates[s]);
    ReleaseCastArray(hits[s]);
    ReleaseCastArray(overlapHits[s]);
    ReleaseCastArray(values[s]);
    ReleaseCastArray(order[s]);
  }
}

void CastScratch::Destroy() {
  // The test precedes the decrement, so slot 0 is reached and the unsigned index ends the loop
  // correctly.
  for (u32 s = kCastWorkers; s-- > 0;) ReleaseCastArray(order[s]);
  for (u32 s = kCastWorkers; s-- > 0;) ReleaseCastArray(values[s]);
  for (u32 s = kCastWorkers; s-- > 0;) ReleaseCastArray(overlapHits[s]);
  for (u32 s = kCastWorkers; s-- > 0;) ReleaseCastArray(hits[s]);
  for (u32 s = kCastWorkers; s-- > 0;) ReleaseCastArray(candidates[s]);
}

}  // namespace Motion
