// MTH_Triangulate: the script's points and holes as double lists for the engine's
// constrained Delaunay triangulation (engine/base/math/triangulate.h), its triangles and
// neighbours copied back into the script's integer arrays.
#include "engine/base/math/triangulate.h"
#include "engine/base/memory/globalservices.h"
#include "engine/script/lib/math/mth.h"

#include <algorithm>

#include "engine/script/scriptadapter.h"

namespace {

// x and y of each vector as doubles, from the allocator (null for none or on failure).
f64* MthPlaneList(mem::AllocatorInterface* allocator, const MthVec* vectors, s64 count) {
  const u64 bytes = static_cast<u64>(count) * 2 * sizeof(f64);
  if (count <= 0 || bytes > 0xFFFFFFFFull) return nullptr;
  auto* list = static_cast<f64*>(allocator->AllocatePlain(static_cast<u32>(bytes)));
  if (!list) return nullptr;
  for (s64 i = 0; i < count; ++i) {
    list[2 * i] = vectors[i].x;
    list[2 * i + 1] = vectors[i].y;
  }
  return list;
}

}  // namespace

s64 MTH_Triangulate(s64 pointCount, const MthVec* points, s64 segmentCount, const s32* segments, s64 holeCount,
                    const MthVec* holes, s32* triangles, s32* neighbours) {
  constexpr s64 kMostPoints = s64{1} << 26;  // the triangulation's own limit
  mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
  if (!allocator || pointCount < 3 || pointCount > kMostPoints || segmentCount < 0 || segmentCount > 0x3FFFFFFF ||
      holeCount < 0 || holeCount > 0x3FFFFFFF || !points || (segmentCount > 0 && !segments) ||
      (holeCount > 0 && !holes) || !triangles || !neighbours) {
    return 0;
  }
  // Each list goes no further than the script's array holding it: the points and holes read, the
  // segments' point numbers read (whole segments) and the triangles and neighbours written.
  pointCount = ScriptArgumentExtents::Elements(points, pointCount);
  segmentCount = ScriptArgumentExtents::Elements(segments, 2 * segmentCount) / 2;
  holeCount = ScriptArgumentExtents::Elements(holes, holeCount);
  const s64 most = 2 * pointCount - 5;
  const s64 capacity = std::min(ScriptArgumentExtents::Elements(triangles, 3 * most),
                                ScriptArgumentExtents::Elements(neighbours, 3 * most)) / 3;
  if (pointCount < 3) return 0;
  f64* pointList = MthPlaneList(allocator, points, pointCount);
  f64* holeList = MthPlaneList(allocator, holes, holeCount);
  s64 result = 0;
  if (pointList && (holeCount == 0 || holeList)) {
    mth::TriangulationInput input;
    input.points = pointList;
    input.pointCount = static_cast<s32>(pointCount);
    input.segments = segments;
    input.segmentCount = static_cast<s32>(segmentCount);
    input.holes = holeList;
    input.holeCount = static_cast<s32>(holeCount);
    // Without added points there are at most 2 n - 5 triangles: the arrays' documented size,
    // or fewer when the script's arrays hold fewer (more triangles answer 0).
    const s32 count = mth::TriangulateConstrained(input, triangles, neighbours, static_cast<s32>(capacity));
    result = count >= 0 ? count : (count == mth::kTriangulatePointsNeeded ? -1 : 0);
  }
  if (pointList) allocator->Free(pointList);
  if (holeList) allocator->Free(holeList);
  return result;
}
