#include "engine/anim/events/trackhelpers.h"

#include "engine/base/memory/allocatorinterface.h"
#include "engine/base/memory/globalservices.h"
#include "engine/types/sound/beziercurve.h"
#include "keel/memory/ref32.h"

void BezierSegment::GetPoint(const BezierCurve& curve, u32, f32 parameter, mth::Vector3* out) {
  f32 t = 0.0f;
  const s32 segment = curve.FindSegment(parameter, &t);
  if (segment < 0) {
    *out = {0.0f, 0.0f, 0.0f};
    return;
  }
  const mth::Vector3* p[4];
  curve.GetControlPoints(static_cast<u32>(segment), p);
  const f32 u = 1.0f - t;
  const f32 w0 = u * u * u;
  const f32 w1 = 3.0f * t * u * u;
  const f32 w2 = 3.0f * t * t * u;
  const f32 w3 = t * t * t;
  out->x = w0 * p[0]->x + w1 * p[1]->x + w2 * p[2]->x + w3 * p[3]->x;
  out->y = w0 * p[0]->y + w1 * p[1]->y + w2 * p[2]->y + w3 * p[3]->y;
  out->z = w0 * p[0]->z + w1 * p[1]->z + w2 * p[2]->z + w3 * p[3]->z;
}

void EventTrackRecord::Release(EventTrackRecord* record) {
  if (mem::AllocatorInterface* allocator = mem::GetGlobalAllocator()) {
    if (void* block = Keel::FromRef32(record->firstBlock)) allocator->Free(block);
    if (void* block = Keel::FromRef32(record->secondBlock)) allocator->Free(block);
  }
  *record = EventTrackRecord{};
}
