/*
 * Forwards a curve lookup to EvaluatePath and frees the blocks of an event-track record.
 */
#include "engine/anim/events/trackhelpers.h"

#include "engine/base/memory/allocatorinterface.h"
#include "engine/base/memory/globalservices.h"
#include "engine/types/pathcurve.h"
#include "keel/memory/ref32.h"

void BezierSegment::GetPoint(const PathCurve& curve, u32, const mth::Vector3& start, const mth::Vector3& end,
                             f32 parameter, mth::Vector3* out) {
  *out = {0.0f, 0.0f, 0.0f};
  // The kind is passed explicitly, so curve.kind has no say in this call; the zero written above
  // is the result without segments.
  EvaluatePath(curve, PathCurve::kPiecewise, start, end, parameter, out);
}

// Zeroing the references makes a second call free nothing.
void EventTrackRecord::Release(EventTrackRecord* record) {
  if (mem::AllocatorInterface* allocator = mem::GetGlobalAllocator()) {
    if (void* block = Keel::FromRef32(record->firstBlock)) allocator->Free(block);
    if (void* block = Keel::FromRef32(record->secondBlock)) allocator->Free(block);
  }
  *record = EventTrackRecord{};
}
