#include "motion/query/castlist.h"

#include "motion/world/bodygroup.h"

namespace Motion {

void RetainListedGroups(BodyGroup* const* groups, u32 count) {
  for (u32 i = 0; i < count; ++i)
    if (groups[i]) ++groups[i]->pendingCasts;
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
  if (!HasEntries()) {
    ForEachList([](auto& list) { list.ReleaseMemory(); });
    generation = NextGeneration();
  }
  for (CastBatch& batch : batches) ReleaseCastArray(batch.items);
}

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
  for (u32 s = kCastWorkers; s-- > 0;) ReleaseCastArray(order[s]);
  for (u32 s = kCastWorkers; s-- > 0;) ReleaseCastArray(values[s]);
  for (u32 s = kCastWorkers; s-- > 0;) ReleaseCastArray(overlapHits[s]);
  for (u32 s = kCastWorkers; s-- > 0;) ReleaseCastArray(hits[s]);
  for (u32 s = kCastWorkers; s-- > 0;) ReleaseCastArray(candidates[s]);
}

}  // namespace Motion
