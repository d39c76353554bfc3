// The drivers that turn patch contours into mesh triangle lists: one run per batch of
// polygons, each run's output appended to the caller's lists with its corners turned
// back and its neighbours numbered over the whole list; the callback that puts crossing
// vertices into the mesh's pool; and the polygon helpers the patching uses.
#include <bit>
#include <utility>

#include "tovar/containers/array.h"
#include "tovar/mesh/vertexpool.h"
#include "tovar/navmesh.h"
#include "tovar/tessellator/tessellator.h"

namespace Tovar {
namespace {

constexpr u32 kPolygonsPerBatch = 30;  // with the outline, 31 contour bits of a mask
constexpr f32 kClockwiseLimit = -1e-4f;
constexpr f32 kShortSideSquared = 0.001f;

f32 LengthSquared4(const Vector4& a, const Vector4& b) {
  const f32 x = b.x - a.x, y = b.y - a.y, z = b.z - a.z, w = b.w - a.w;
  return x * x + y * y + z * z + w * w;
}

// Turns the contour clockwise in x-y (normal toward -z) so that every contour adds +1 to
// the winding number of its inside.
void OrientClockwise(Array<Vector4>& points, Array<s32>& indices) {
  if (PolygonNormal(points).z > kClockwiseLimit) ReversePointsAndIndices(points, indices);
}

// Every point needs its pool index.
bool HasIndices(const Array<Vector4>& points, const Array<s32>& indices) { return indices.Count() >= points.Count(); }

s32 TriangleCode(u32 mask, u32 firstPolygon) {
  const u32 inside = mask & 1u;
  u32 p = 0;
  if (mask > 1u) p = firstPolygon + 1u + static_cast<u32>(std::bit_width(mask >> 1) - 1);
  return static_cast<s32>((p << 1) | inside);
}

// Appends the run's triangles, last element first, corners (1, 0, 2), neighbour numbers
// mapped to positions in the caller's whole list. False when a list cannot grow.
bool AppendOutput(const TessState& state, bool maskMode, Array<s32>& triangles, Array<s32>& neighbours,
                  u32 firstPolygon) {
  const u32 triangleWords = triangles.Count();
  const u32 neighbourWords = neighbours.Count();
  const s32 base = static_cast<s32>(triangleWords / 4);
  const s32 m = state.outElementCount;
  if (m <= 0) return true;
  if (!triangles.Resize(triangleWords + 4u * static_cast<u32>(m))) return false;
  if (!neighbours.Resize(neighbourWords + 3u * static_cast<u32>(m))) {
    triangles.Resize(triangleWords);
    return false;
  }
  auto map = [base, m](s32 n) { return n < 0 ? -1 : base + m - 1 - n; };
  for (s32 k = 0; k < m; ++k) {
    const s32 j = m - 1 - k;
    const s32* element = state.outElements + 6 * j;
    s32* t = &triangles[triangleWords + 4u * static_cast<u32>(k)];
    t[0] = state.outVertexIndices[element[1]];
    t[1] = state.outVertexIndices[element[0]];
    t[2] = state.outVertexIndices[element[2]];
    t[3] = maskMode ? TriangleCode(state.outElementMasks[j], firstPolygon) : 1;
    s32* n = &neighbours[neighbourWords + 3u * static_cast<u32>(k)];
    n[0] = map(element[3]);
    n[1] = map(element[5]);
    n[2] = map(element[4]);
  }
  return true;
}

}  // namespace

void AddIntersectionVertex(const f32* coordinates, void* userData, s32* outIndex) {
  NavMesh* mesh = static_cast<NavMesh*>(userData);
  VertexPool* pool = mesh ? mesh->GetVertexPool() : nullptr;
  if (!pool) return;
  const u32 index = pool->AddVertex({coordinates[0], coordinates[1], coordinates[2], 0.0f}, 0, true);
  *outIndex = index == 0xFFFFFFFFu ? -1 : static_cast<s32>(index);
}

Vector4 PolygonNormal(const Array<Vector4>& polygon) {
  const u32 n = polygon.Count();
  if (n == 3 && (LengthSquared4(polygon[0], polygon[1]) < kShortSideSquared ||
                 LengthSquared4(polygon[1], polygon[2]) < kShortSideSquared ||
                 LengthSquared4(polygon[0], polygon[2]) < kShortSideSquared))
    return {0.0f, 0.0f, 1.0f, 0.0f};
  Vector4 sum;
  if (n < 3) return sum;
  for (u32 i = 0; i < n; ++i) {
    const Vector4& a = polygon[i];
    const Vector4& b = polygon[(i + 1) % n];
    sum.x += a.y * b.z - a.z * b.y;
    sum.y += a.z * b.x - a.x * b.z;
    sum.z += a.x * b.y - a.y * b.x;
  }
  return sum;
}

void ReversePoints(Array<Vector4>& polygon) {
  const u32 n = polygon.Count();
  for (u32 i = 0; i < n / 2; ++i) std::swap(polygon[i], polygon[n - 1 - i]);
}

void ReversePointsAndIndices(Array<Vector4>& polygon, Array<s32>& indices) {
  ReversePoints(polygon);
  const u32 n = indices.Count();
  for (u32 i = 0; i < n / 2; ++i) std::swap(indices[i], indices[n - 1 - i]);
}

bool Tessellator::TessellatePatch(Array<Vector4>* const* polygonPoints, Array<s32>* const* polygonIndices,
                                  u32 polygonCount, Array<Vector4>& outlinePoints, Array<s32>& outlineVertices,
                                  Array<s32>& triangles, Array<s32>& neighbours, NavMesh* mesh) {
  if (polygonCount == 0) return true;
  if (!pool || !HasIndices(outlinePoints, outlineVertices)) return false;
  for (u32 i = 0; i < polygonCount; ++i)
    if (!HasIndices(*polygonPoints[i], *polygonIndices[i])) return false;
  for (u32 next = 0; next < polygonCount;) {
    TessMemPool::Reset(pool);
    TessState state;
    state.Init(&allocator, true, mesh);
    OrientClockwise(outlinePoints, outlineVertices);
    state.AddContour(outlinePoints.Data(), outlineVertices.Data(), outlinePoints.Count());
    const u32 first = next;
    for (; next < polygonCount && next - first < kPolygonsPerBatch; ++next) {
      Array<Vector4>& points = *polygonPoints[next];
      Array<s32>& indices = *polygonIndices[next];
      OrientClockwise(points, indices);
      state.AddContour(points.Data(), indices.Data(), points.Count());
    }
    const bool done = state.Tessellate() && AppendOutput(state, true, triangles, neighbours, first);
    state.ReleaseOutputs();
    if (!done) return false;
  }
  return true;
}

bool Tessellator::TessellateContour(const Array<Vector4>& contour, const Array<s32>& indices, Array<s32>& triangles,
                                    Array<s32>& neighbours, NavMesh* mesh) {
  if (contour.Count() < 3) {
    triangles.Resize(0);
    neighbours.Resize(0);
    return false;
  }
  if (!pool || !HasIndices(contour, indices)) return false;
  TessMemPool::Reset(pool);
  TessState state;
  state.Init(&allocator, false, mesh);
  state.AddContour(contour.Data(), indices.Data(), contour.Count());
  const bool done = state.Tessellate() && AppendOutput(state, false, triangles, neighbours, 0);
  state.ReleaseOutputs();
  return done;
}

}  // namespace Tovar
