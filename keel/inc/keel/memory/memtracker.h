// The memory tracker: a hook at the top of the chain that checks the allocator
// of every call and passes it on unchanged.
#pragma once

#include "keel/core/singleton.h"
#include "keel/memory/memhook.h"

namespace Keel {

class MemTracker : public MemHookInterface {
  KEEL_DECLARE_SINGLETON(MemTracker, "inc\\keel/memory/memtracker");

 public:
  // Joins the chain when MemTrackerMode is 2.
  MemTracker();
  ~MemTracker() override;

  void SetTracking(MemInterface& allocator, u8 on);
  u8 IsTracked(u8 id) const { return id < KEEL_NB_ALLOCATOR_MAX ? m_Tracking[id] : 0; }

  void* Allocate(u32 tag, u32 size, MemInterface* allocator, const MemDebugInfo* debug) override;
  void Free(u32 tag, void* pointer, MemInterface* allocator, const MemDebugInfo* debug) override;
  u32 AllocatorQuery(MemInterface* allocator) override;
  uptr ReleaseUnusedSegments(MemInterface* allocator) override;

 private:
  void CheckId(MemInterface* allocator) const;
  bool m_Busy = false;
  u8 m_Tracking[KEEL_NB_ALLOCATOR_MAX];
};

}  // namespace Keel
