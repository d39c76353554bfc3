/*
 * This hook checks that the allocator named in a request has an id below KEEL_NB_ALLOCATOR_MAX,
 * then hands the request to the base hook. A bad id is reported, but the request still goes on.
 * The constructor links the tracker through MemHook only in mode 2, so MemHook has to be running
 * by then.
 */
#include "keel/memory/memtracker.h"

#include <new>

#include "core/initializer_steps.h"
#include "keel/core/config.h"

namespace Keel {

KEEL_DEFINE_SINGLETON(MemTracker);

namespace {
constexpr const char* kFile = "src\\memory\\memtracker\\memtracker";
}

MemTracker::MemTracker() {
  m_Busy = false;
  for (u8& on : m_Tracking) on = 1;
  if (Config().MemTrackerMode == 2) KEEL_GOBJ(MemHook)->InsertHook(*this);
}

MemTracker::~MemTracker() {
  // MemHook may already be retired at this point, so it is touched only while live.
  if (IsHooked() && KEEL_IS_LIVE(MemHook)) MemHook::s_Instance->RemoveHook(*this);
}

void MemTracker::SetTracking(MemInterface& Allocator, u8 on) {
  // The id indexes m_Tracking, so an out-of-range one must return before the write.
  if (Allocator.GetId() >= KEEL_NB_ALLOCATOR_MAX) {
    AssertFailed("Allocator.GetId() < KEEL_NB_ALLOCATOR_MAX", "", kFile, __LINE__);
    return;
  }
  m_Tracking[Allocator.GetId()] = on;
}

void MemTracker::CheckId(MemInterface* allocator) const {
  // A null allocator is checked under VOID_ALLOC_ID instead of being dereferenced.
  const u8 Id = allocator ? allocator->GetId() : u8(MemInterface::VOID_ALLOC_ID);
  if (Id >= KEEL_NB_ALLOCATOR_MAX) AssertFailed("Id < KEEL_NB_ALLOCATOR_MAX", "", kFile, __LINE__);
}

void* MemTracker::Allocate(u32 tag, u32 size, MemInterface* allocator, const MemDebugInfo* debug) {
  CheckId(allocator);
  return MemHookInterface::Allocate(tag, size, allocator, debug);
}

void MemTracker::Free(u32 tag, void* pointer, MemInterface* allocator, const MemDebugInfo* debug) {
  // Null releases end here, so hooks below never see them.
  if (!pointer) return;
  CheckId(allocator);
  MemHookInterface::Free(tag, pointer, allocator, debug);
}

u32 MemTracker::AllocatorQuery(MemInterface* allocator) {
  CheckId(allocator);
  return MemHookInterface::AllocatorQuery(allocator);
}

uptr MemTracker::ReleaseUnusedSegments(MemInterface* allocator) {
  CheckId(allocator);
  return MemHookInterface::ReleaseUnusedSegments(allocator);
}

namespace {
alignas(MemTracker) unsigned char g_TrackerBuffer[sizeof(MemTracker)];
}

void Steps::StartMemTracker() { KEEL_PUBLISH(MemTracker, new (g_TrackerBuffer) MemTracker()); }

void Steps::StopMemTracker() {
  MemTracker* tracker = MemTracker::s_Instance;
  // Unlike MemSysPage, the tracker is destroyed while still published and retired afterwards.
  if (tracker && tracker != RetiredPointer<MemTracker>()) tracker->~MemTracker();
  KEEL_RETIRE(MemTracker);
}

}  // namespace Keel
