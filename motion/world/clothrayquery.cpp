/*
 * Casts one ray against the triangles of a cloth body. The constructor brings the ray into the
 * frame of the cloth's vertices, and CollectHits and AnyHit differ only in whether they give Run a
 * result list. Run asks the source for candidate triangles, drops those of skipped groups, tests
 * the rest one by one and passes the hits to AddHit. AddHit keeps the records where they were
 * written and sorts only the small indices in order.
 */
#include "motion/world/clothrayquery.h"

#include "motion/contact/segmenttriangle.h"
#include "motion/runtime/scratchpool.h"
#include "motion/runtime/services.h"
#include "motion/shapes/castrecords.h"
#include "motion/world/body.h"
#include "motion/world/clothcollidable.h"

namespace Motion {

ClothRayQuery::ClothRayQuery(const CastEntry& entry, const Body& cloth) : body(&cloth), source(cloth.cloth) {
  const CastRay& ray = *static_cast<const CastRay*>(entry.QueryShape());
  for (u32 i = 0; i < 3; ++i) {
    // Only the translation is taken off; the body's rotation is not applied, so the vertices must
    // already be turned as in the world.
    origin[i] = ray.origin[i] - cloth.transform.translation[i];
    direction[i] = ray.direction[i];
    delta[i] = ray.direction[i] * ray.length;
  }
  length = ray.length;
  maxHits = entry.MaxHits();
}

bool ClothRayQuery::CollectHits(CastHit* first, u16* hitOrder, u32* count) {
  results = first;
  order = hitOrder;
  resultCount = count;
  return Run();
}

bool ClothRayQuery::AnyHit() {
  results = nullptr;
  order = nullptr;
  resultCount = nullptr;
  return Run();
}

bool ClothRayQuery::Run() {
  if (!source) return false;
  u16 onStack[kCandidatesOnStack];
  u16* candidates = onStack;
  u32 found = source->TrianglesCrossingRay(origin, direction, length, candidates, kCandidatesOnStack);
  void* pooled = nullptr;
  // A full list cannot be told from a cut-off one, so exactly 64 candidates also cause the second
  // query.
  if (found == kCandidatesOnStack) {
    // The stack list filled up: ask again for all of them in a scratch block.
    const u32 n = source->TriangleCount();
    // Two bytes for each u16 index. When no block can be had, the 64 candidates on the stack stay
    // in use.
    if (n > 0 && g_ScratchPool) pooled = g_ScratchPool->Alloc(2 * n);
    if (pooled) {
      candidates = static_cast<u16*>(pooled);
      found = source->TrianglesCrossingRay(origin, direction, length, candidates, n);
    }
  }
  Vector4 rayOrigin{origin[0], origin[1], origin[2], 0.0f};
  Vector4 rayDelta{delta[0], delta[1], delta[2], 0.0f};
  bool any = false;
  for (u32 c = 0; c < found; ++c) {
    const u32 t = candidates[c];
    u32 index[3];
    const u32 group = source->GetTriangle(t, &index[0], &index[1], &index[2]);
    if (source->hasSkipTable && source->skipTable[group]) continue;
    ContactTriangle triangle;
    triangle.a = source->vertices[index[0]];
    triangle.b = source->vertices[index[1]];
    triangle.c = source->vertices[index[2]];
    triangle.b.Sub(triangle.a, &triangle.edges[0]);
    triangle.c.Sub(triangle.b, &triangle.edges[1]);
    triangle.a.Sub(triangle.c, &triangle.edges[2]);
    Vector4::Cross(&triangle.normal, triangle.edges[0], triangle.edges[1]);
    triangle.normal.Normalize3();
    triangle.tolerance = Vector4{1e-5f, 1e-5f, 1e-5f, 1e-5f};
    Vector4 hit;
    if (!SegmentTriangleIntersect(triangle, rayOrigin, rayDelta, &hit)) continue;
    any = true;
    // Leaves the loop instead of returning, so that a pooled block is still freed below.
    if (!results) break;
    AddHit(hit.x, t);
  }
  if (pooled) g_ScratchPool->Free(pooled);
  return any;
}

void ClothRayQuery::AddHit(f32 t, u32 triangle) {
  u32 slot;
  u32 held = *resultCount;  // entries of order that stay
  if (held < maxHits) {
    slot = held;
    ++*resultCount;
  } else {
    // Reached with nothing held only when maxHits is 0; order[held - 1] would then read before the
    // array.
    if (held == 0) return;
    slot = order[held - 1];
    if (!(t < results[slot].distance)) return;
    // The replaced record leaves the order before the new one goes in, so that the
    // shift below stays inside the kept entries.
    --held;
  }
  CastHit& record = results[slot];
  record.group = body->state ? body->state->group : nullptr;
  record.body = const_cast<Body*>(body);
  record.shapeOwner = nullptr;
  record.shapeIndex = 0;
  record.shapeIndex2 = -1;
  record.featureIndex = static_cast<s32>(triangle);
  record.material = nullptr;
  for (u32 i = 0; i < 3; ++i) {
    record.point[i] = body->transform.translation[i] + origin[i] + direction[i] * t;
    record.normal[i] = 0.0f;
  }
  record.distance = t;
  // Finds the first kept hit that is not nearer than t. With distances 1, 3, 5 and t = 3, mid 1
  // gives hi = 1, mid 0 gives lo = 1, and the new hit goes in before the equal one.
  u32 lo = 0;
  u32 hi = held;
  while (lo < hi) {
    const u32 mid = (lo + hi) / 2;
    if (results[order[mid]].distance < t)
      lo = mid + 1;
    else
      hi = mid;
  }
  for (u32 i = held; i > lo; --i) order[i] = order[i - 1];
  order[lo] = static_cast<u16>(slot);
}

}  // namespace Motion
