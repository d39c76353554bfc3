#include <cstring>

#include "motion/shapes/castrecords.h"
#include "motion/world/body.h"
#include "motion/world/bodystate.h"

namespace Motion {

s32 ShapeQuery::RecordCastHit(const SweepHitList& list, u32 item, Body* body, u32 shapeIndex,
                              const Transform& shapeTransform, CastHit* first, u16* order, u32* count, u32 maximum) {
  if (maximum == 0) return -1;
  const SweepHit& hit = list[item];
  const f32 d = hit.distance;
  u32 c = *count;
  u32 position;
  if (c < maximum) {
    position = c++;
  } else {
    // Full: the farthest kept hit gives way only to a strictly nearer one.
    position = order[c - 1];
    if (!(d < first[position].distance)) return -1;
  }

  CastHit& record = first[position];
  record.group = body && body->state ? body->state->group : nullptr;
  record.body = body;
  record.shapeOwner = body;
  record.shapeIndex = shapeIndex;
  record.shapeIndex2 = static_cast<s32>(shapeIndex);
  record.featureIndex = hit.index;
  record.material = hit.material;
  const Matrix33& r = shapeTransform.rotation;
  for (u32 k = 0; k < 3; ++k) {
    record.point[k] = hit.point[0] * r.r0[k] + hit.point[1] * r.r1[k] + hit.point[2] * r.r2[k] +
                      shapeTransform.translation[k];
    record.normal[k] = hit.normal[0] * r.r0[k] + hit.normal[1] * r.r1[k] + hit.normal[2] * r.r2[k];
  }
  record.distance = d;

  // The first kept hit at least as far as d, among the other c - 1 elements; the new
  // hit goes in front of it.
  s32 lo = -1;
  s32 hi = static_cast<s32>(c) - 1;
  while (hi != lo + 1) {
    const s32 mid = (lo + hi) >> 1;
    if (first[order[mid]].distance >= d)
      hi = mid;
    else
      lo = mid;
  }
  const u32 moved = c - 1 - static_cast<u32>(hi);
  if (moved) std::memmove(order + hi + 1, order + hi, moved * sizeof(u16));
  order[hi] = static_cast<u16>(position);
  *count = c;
  return static_cast<s32>(position);
}

}  // namespace Motion
