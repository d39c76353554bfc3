/*
 * Holds a convex hull as points, triangles and face planes, and answers support, containment and
 * ray queries on it. The constructor takes points and triangles and derives the local box and the
 * face and edge features; the planes and the support grid arrive through Read or Clone, and the
 * mass values through those or ComputeMassProperties. Support queries use the grid when there is
 * one and scan the points otherwise, while containment and rays use the planes alone. Read checks
 * the stored indices because the queries follow them unchecked, and its chunks must match
 * WriteConvexHullChunks in order and size.
 */
#include "motion/shapes/convexhull.h"

#include <cmath>
#include <cstring>

#include "motion/runtime/chunkreader.h"
#include "motion/runtime/chunkwriter.h"
#include "motion/shapes/material.h"

namespace Motion {

namespace {

// Start of the search for the largest dot product. A NaN product never beats it, so vertex 0
// remains the answer if no product does.
constexpr f32 kHullLowestFloat = -3.4028235e38f;
// No face can reach an index past 131070, so ReadFeatures refuses a larger count before allocating
// for it.
constexpr u32 kHullMaxFeatureIndices = 0xFFFF + 0xFFFF;  // a 16-bit first position plus a 16-bit count

f32 HullShapeDot(const f32* a, const f32* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// Callers index the result from 0 to 2, which relies on x, y and z of a HullPoint lying one after
// another as floats.
const f32* HullShapeVertex(const Array<HullPoint, u32>& vertices, u32 i) { return &vertices.data[i].x; }

// Copies count elements into a fresh array; false when storage could not be had.
template <class T, class SizeT>
bool HullShapeCopy(Array<T, SizeT>& to, const Array<T, SizeT>& from) {
  // The count is cleared first and set only once the bytes are in place, so a failed copy leaves
  // an empty array. An empty source succeeds without asking for storage.
  to.count = 0;
  if (from.count == 0) return true;
  if (!to.SetCapacity(from.count)) return false;
  std::memcpy(to.data, from.data, sizeof(T) * from.count);
  to.count = from.count;
  return true;
}

}  // namespace

ConvexHullShape::ConvexHullShape(const f32* source, u32 vertexCount, const u16* indices, u32 indexCount,
                                 bool withDefaultMaterial)
    : ConvexShape(ShapeKind::kConvexHull, withDefaultMaterial) {
  // Only the low 16 bits count, in step with the 16-bit triangle indices: 65535 is the largest
  // number of points kept, and 65536 becomes 0.
  const u32 n = static_cast<u16>(vertexCount);
  // One zero point follows the real ones, so vertices.count is one above the number of points and
  // loops over them go by VertexCount(). It also gives an empty hull an element whose address can
  // be taken below.
  if (vertices.SetCapacity(n + 1)) {
    if (n) std::memcpy(vertices.data, source, 12u * n);
    vertices.data[n] = HullPoint{0.0f, 0.0f, 0.0f};
    vertices.count = n + 1;
  }
  // Leftover indices are dropped: 8 indices make 2 triangles. If storage is refused the count
  // stays 0, which is how Clone notices the failure.
  const u32 t = indexCount / 3;
  if (t && triangles.SetCapacity(t)) {
    std::memcpy(triangles.data, indices, 6u * t);
    triangles.count = t;
  }
  // Needs the points in place, as the box is taken from them.
  ComputeLocalBox();
  if (vertices.count)
    features = BuildHullFeatures(&vertices.data[0].x, VertexCount(),
                                 triangles.count ? &triangles.data[0].v[0] : nullptr, triangles.count);
}

// Leaves the geometry empty for Read to fill, and asks for no default material.
ConvexHullShape::ConvexHullShape(ForReadingTag) : ConvexShape(ShapeKind::kConvexHull, false) {}

ConvexHullShape::~ConvexHullShape() {
  FreeHullFeatures(features);
  planes.Free();
  gridLists.Free();
  gridWords.Free();
  triangles.Free();
  vertices.Free();
}

void ConvexHullShape::ComputeLocalBox() {
  const u32 n = VertexCount();
  // Starting from the first point and not from 0 keeps the origin out of the box of a hull that
  // lies away from it. A hull without points gets a box of size 0 at the origin.
  for (u32 i = 0; i < 3; ++i) localMin[i] = localMax[i] = n ? HullShapeVertex(vertices, 0)[i] : 0.0f;
  for (u32 v = 1; v < n; ++v) {
    const f32* p = HullShapeVertex(vertices, v);
    for (u32 i = 0; i < 3; ++i) {
      if (p[i] < localMin[i]) localMin[i] = p[i];
      if (p[i] > localMax[i]) localMax[i] = p[i];
    }
  }
}

void ConvexHullShape::ComputeAabb(const Transform& transform, Aabb* box) const {
  f32 centre[3];
  f32 half[3];
  for (u32 i = 0; i < 3; ++i) {
    // Works from the stored local box and not from the points, so localMin and localMax must be
    // current. An extent from 1 to 4 gives centre 2.5 and half size 1.5.
    centre[i] = (localMin[i] + localMax[i]) * 0.5f;
    half[i] = (localMax[i] - localMin[i]) * 0.5f;
  }
  TransformLocalBox(transform, centre, half, box);
}

// ---- Support ----

u32 ConvexHullShape::GetSupportVertex(const f32 direction[3]) const {
  // A copy, because the grid path may rescale it; the dot products further down use the caller's
  // direction. A direction that is not finite gets vertex 0, since it could not be converted to a
  // cell number.
  f32 d[3] = {direction[0], direction[1], direction[2]};
  if (!std::isfinite(d[0]) || !std::isfinite(d[1]) || !std::isfinite(d[2])) return 0;
  if (gridWords.count != 0) {
    f32 squared = HullShapeDot(d, d);
    // A zero direction points at no cell, and neither does one so short that its square underflows
    // to 0. Both get vertex 0.
    if (!(squared > 0.0f)) return 0;
    if (!std::isfinite(squared)) {
      // Rescaled so that its length is representable; the cell depends on the direction only.
      f32 largest = std::fabs(d[0]);
      if (std::fabs(d[1]) > largest) largest = std::fabs(d[1]);
      if (std::fabs(d[2]) > largest) largest = std::fabs(d[2]);
      for (f32& c : d) c /= largest;
      squared = HullShapeDot(d, d);
    }
    // Scales the direction to length gridHalf and shifts it, so each component runs from 0 to
    // gridSize. With size 8 and half 4, the direction (1, 0, 0) gives 8, 4, 4; the 8 is clamped to
    // the last index 7, and the word read is (4 * 8 + 4) * 8 + 7 = 295.
    const f32 s = gridHalf;
    const f32 k = s / std::sqrt(squared);
    u32 cell[3];
    for (u32 i = 0; i < 3; ++i) {
      const s32 c = static_cast<s32>(s + d[i] * k);
      cell[i] = c < 0 ? 0u : (static_cast<u32>(c) > gridMaxIndex ? gridMaxIndex : static_cast<u32>(c));
    }
    const u32 word = gridWords[(cell[2] * gridSize + cell[1]) * gridSize + cell[0]];
    // A clear low bit means that the rest is the vertex itself; a set one means that it is a
    // position in gridLists. Word 10 is vertex 5, while word 11 is the list that starts at
    // position 5.
    if ((word & 1) == 0) return word >> 1;
    u32 position = word >> 1;
    u32 entry = gridLists[position];
    u32 best = entry >> 1;
    // In a list entry the low bit marks the last candidate, so a list of one needs no dot product.
    if (entry & 1) return best;
    f32 bestDot = HullShapeDot(HullShapeVertex(vertices, best), direction);
    // The walk has no bound of its own and stops only at an entry flagged last. ReadGrid refuses
    // lists whose final entry lacks that flag. On equal products the earlier candidate stays.
    do {
      entry = gridLists[++position];
      const f32 dot = HullShapeDot(HullShapeVertex(vertices, entry >> 1), direction);
      if (dot > bestDot) {
        bestDot = dot;
        best = entry >> 1;
      }
    } while ((entry & 1) == 0);
    return best;
  }
  // Without a grid every point is tried, and on a tie the lowest index wins.
  u32 best = 0;
  f32 bestDot = kHullLowestFloat;
  const u32 n = VertexCount();
  for (u32 v = 0; v < n; ++v) {
    const f32 dot = HullShapeDot(HullShapeVertex(vertices, v), direction);
    if (dot > bestDot) {
      bestDot = dot;
      best = v;
    }
  }
  return best;
}

void ConvexHullShape::Support(const Vector4& direction, Vector4* point) const {
  // Tested first because vertex 0 of an empty hull would be the extra zero point, or no element at
  // all if its storage was refused.
  if (VertexCount() == 0) {
    point->SetZero();
    return;
  }
  const f32* p = HullShapeVertex(vertices, GetSupportVertex(&direction.x));
  point->x = p[0];
  point->y = p[1];
  point->z = p[2];
  point->w = 0.0f;
}

// Goes through the scalar version, so both calls give the same point.
void ConvexHullShape::SupportSimd(const Vector4& direction, Vector4* point) const { Support(direction, point); }

bool ConvexHullShape::Contains(const Vector4& point) const {
  // The plane normals point outward, so a positive distance from one plane is enough to refuse. A
  // point exactly on a plane counts as inside, and a hull without planes refuses nothing.
  for (u32 i = 0; i < planes.count; ++i) {
    const HullPlane& plane = planes[i];
    const f32 offset[3] = {point.x - plane.point[0], point.y - plane.point[1], point.z - plane.point[2]};
    if (HullShapeDot(offset, plane.normal) > 0.0f) return false;
  }
  return true;
}

bool ConvexHullShape::ContainsSimd(const Vector4& point) const { return Contains(point); }

void ConvexHullShape::GetCenter(Vector4* out) const {
  out->x = center[0];
  out->y = center[1];
  out->z = center[2];
  out->w = 0.0f;
}

void ConvexHullShape::GetUnitInertia(Matrix33* inertia) const {
  for (u32 r = 0; r < 3; ++r) inertia->Row(r).Store(_mm_setr_ps(unitInertia[r][0], unitInertia[r][1], unitInertia[r][2], 0.0f));
}

// ---- Rays ----

bool ConvexHullShape::Clip(const RayQuery& query, f32* tIn, f32* tOut, s32* inPlane, s32* outPlane) const {
  const LocalRay& ray = query.ray;
  // Spans the whole ray, which makes every t below a fraction of its length from 0 to 1. A plane
  // index left at -1 means that the ray starts, or ends, without crossing a plane there.
  const f32 span[3] = {ray.direction[0] * ray.length, ray.direction[1] * ray.length, ray.direction[2] * ray.length};
  *tIn = 0.0f;
  *tOut = 1.0f;
  *inPlane = -1;
  *outPlane = -1;
  for (u32 i = 0; i < planes.count; ++i) {
    const HullPlane& plane = planes[i];
    const f32 toPlane[3] = {plane.point[0] - ray.origin[0], plane.point[1] - ray.origin[1],
                            plane.point[2] - ray.origin[2]};
    const f32 den = HullShapeDot(span, plane.normal);
    const f32 num = HullShapeDot(toPlane, plane.normal);
    if (den == 0.0f) {
      // Parallel: outside this plane means outside the hull.
      if (num < 0.0f) return false;
      continue;
    }
    // For a box from x = -1 to 1 and a ray from x = -3 along +x with length 10, the near plane
    // gives -2 / -10 = 0.2 and the far one 4 / 10 = 0.4, so the ray is inside between distances 2
    // and 4.
    const f32 t = num / den;
    // Against the normal the ray enters, and the latest entry counts; along the normal it leaves,
    // and the earliest exit counts.
    if (den < 0.0f) {
      if (t > *tIn) {
        *tIn = t;
        *inPlane = static_cast<s32>(i);
      }
    } else if (t < *tOut) {
      *tOut = t;
      *outPlane = static_cast<s32>(i);
    }
    // Once the entry lies past the exit, no later plane can bring them back together. Equality
    // passes, so a ray that only touches an edge or a corner still counts.
    if (*tIn > *tOut) return false;
  }
  return true;
}

bool ConvexHullShape::RayTest(const RayQuery& query) const {
  f32 tIn, tOut;
  s32 inPlane, outPlane;
  if (!Clip(query, &tIn, &tOut, &inPlane, &outPlane)) return false;
  // tIn stays 0 when the ray starts inside the hull or on its surface, and only a two-sided query
  // accepts that.
  return (query.flags & RayQuery::kTwoSided) != 0 || tIn > 0.0f;
}

bool ConvexHullShape::RayCast(const RayQuery& query, RayHitList& hits) const {
  hits.count = 0;
  f32 tIn, tOut;
  s32 inPlane, outPlane;
  if (!Clip(query, &tIn, &tOut, &inPlane, &outPlane)) return false;
  const LocalRay& ray = query.ray;
  auto record = [&](f32 t, s32 plane) {
    const f32 distance = ray.length * t;
    f32 point[3];
    for (u32 i = 0; i < 3; ++i) point[i] = ray.origin[i] + ray.direction[i] * distance;
    RayHit hit;
    // The exit hit passes the outward normal too, which there points along the ray and not against
    // it.
    FillHit(&hit, distance, point, planes[static_cast<u32>(plane)].normal);
    hit.feature = plane;
    hits.Append(hit);
  };
  // Only a plane can raise tIn above 0 or lower tOut below 1, so the plane index is never -1 when
  // it is recorded. The entry goes in before the exit, and a ray wholly inside the hull records
  // nothing.
  if (tIn > 0.0f) record(tIn, inPlane);
  if ((query.flags & RayQuery::kTwoSided) != 0 && tOut < 1.0f) record(tOut, outPlane);
  return hits.count != 0;
}

// ---- Mass properties ----

void ConvexHullShape::ComputeMassProperties() {
  // The average of the points lies within a convex hull. It serves only to tell the outer side of
  // each triangle, which frees the result from the winding of the input.
  const u32 n = VertexCount();
  f64 reference[3] = {0.0, 0.0, 0.0};
  for (u32 v = 0; v < n; ++v)
    for (u32 i = 0; i < 3; ++i) reference[i] += HullShapeVertex(vertices, v)[i];
  f32 a[3] = {0.0f, 0.0f, 0.0f};
  if (n)
    for (u32 i = 0; i < 3; ++i) a[i] = static_cast<f32>(reference[i] / n);

  // The integrals of 1, x, y, z, x^2, y^2, z^2, xy, yz, zx over the solid.
  f32 integral[10] = {};
  // Sums of products of one coordinate over a triangle's three corners, shared by the integrals
  // below. For 1, 2, 3 they are f1 = 6, f2 = 25, f3 = 90, and g0, g1, g2 = 32, 41, 52.
  auto sub = [](f32 w0, f32 w1, f32 w2, f32& f1, f32& f2, f32& f3, f32& g0, f32& g1, f32& g2) {
    const f32 temp0 = w0 + w1;
    f1 = temp0 + w2;
    const f32 temp1 = w0 * w0;
    const f32 temp2 = temp1 + w1 * temp0;
    f2 = temp2 + w2 * f1;
    f3 = w0 * temp1 + w1 * temp2 + w2 * f2;
    g0 = f2 + w0 * (f1 + w0);
    g1 = f2 + w1 * (f1 + w1);
    g2 = f2 + w2 * (f1 + w2);
  };
  // By the divergence theorem each integral over the solid becomes a sum over its surface, so the
  // triangles must close the hull. A triangle that names a missing point is skipped, as the
  // constructor takes indices unchecked.
  for (u32 t = 0; t < triangles.count; ++t) {
    const HullTriangle& tri = triangles[t];
    if (tri.v[0] >= n || tri.v[1] >= n || tri.v[2] >= n) continue;
    const f32* p0 = HullShapeVertex(vertices, tri.v[0]);
    const f32* p1 = HullShapeVertex(vertices, tri.v[1]);
    const f32* p2 = HullShapeVertex(vertices, tri.v[2]);
    const f32 e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const f32 e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    f32 d[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const f32 fromReference[3] = {p0[0] - a[0], p0[1] - a[1], p0[2] - a[2]};
    // Turns the normal outward. An inward one would subtract its triangle's share instead of
    // adding it. Only d is flipped, because the sums over the corners do not depend on their
    // order.
    if (HullShapeDot(fromReference, d) < 0.0f)
      for (f32& c : d) c = -c;
    f32 f1x, f2x, f3x, g0x, g1x, g2x;
    f32 f1y, f2y, f3y, g0y, g1y, g2y;
    f32 f1z, f2z, f3z, g0z, g1z, g2z;
    sub(p0[0], p1[0], p2[0], f1x, f2x, f3x, g0x, g1x, g2x);
    sub(p0[1], p1[1], p2[1], f1y, f2y, f3y, g0y, g1y, g2y);
    sub(p0[2], p1[2], p2[2], f1z, f2z, f3z, g0z, g1z, g2z);
    integral[0] += d[0] * f1x;
    integral[1] += d[0] * f2x;
    integral[2] += d[1] * f2y;
    integral[3] += d[2] * f2z;
    integral[4] += d[0] * f3x;
    integral[5] += d[1] * f3y;
    integral[6] += d[2] * f3z;
    integral[7] += d[0] * (p0[1] * g0x + p1[1] * g1x + p2[1] * g2x);
    integral[8] += d[1] * (p0[2] * g0y + p1[2] * g1y + p2[2] * g2y);
    integral[9] += d[2] * (p0[0] * g0z + p1[0] * g1z + p2[0] * g2z);
  }
  // In the order of the integrals above. In the tetrahedron of the origin and the three unit
  // points, only the slanted face adds to the volume: d[0] = 1 and f1x = 1 give 1 * 1 / 6, which
  // is its volume.
  static constexpr f32 kWeights[10] = {1.0f / 6.0f,  1.0f / 24.0f, 1.0f / 24.0f,  1.0f / 24.0f,  1.0f / 60.0f,
                                       1.0f / 60.0f, 1.0f / 60.0f, 1.0f / 120.0f, 1.0f / 120.0f, 1.0f / 120.0f};
  for (u32 i = 0; i < 10; ++i) integral[i] *= kWeights[i];

  const f32 v = integral[0];
  volume = v;
  // A flat hull, or one without triangles, can have volume 0; its centre is then put at the origin
  // instead of dividing by 0.
  for (u32 i = 0; i < 3; ++i) center[i] = v != 0.0f ? integral[1 + i] / v : 0.0f;
  const f32 cx = center[0], cy = center[1], cz = center[2];
  // The integrals are about the origin, and the subtracted terms move them to the centre of mass
  // by the parallel axis theorem, so the centre has to be known first. The density is 1: the
  // tensor grows with the volume and is not divided by it.
  unitInertia[0][0] = integral[5] + integral[6] - v * (cy * cy + cz * cz);
  unitInertia[1][1] = integral[6] + integral[4] - v * (cz * cz + cx * cx);
  unitInertia[2][2] = integral[4] + integral[5] - v * (cx * cx + cy * cy);
  unitInertia[0][1] = unitInertia[1][0] = -(integral[7] - v * cx * cy);
  unitInertia[1][2] = unitInertia[2][1] = -(integral[8] - v * cy * cz);
  unitInertia[0][2] = unitInertia[2][0] = -(integral[9] - v * cz * cx);
}

// ---- Clone ----

Shape* ConvexHullShape::Clone() const {
  // The constructor rebuilds the local box and the features from the points, so neither is copied
  // further down.
  auto* clone = new ConvexHullShape(vertices.count ? &vertices.data[0].x : nullptr, VertexCount(),
                                    triangles.count ? &triangles.data[0].v[0] : nullptr, 3 * triangles.count, false);
  if (!clone) return nullptr;
  // The constructor cannot report refused storage, so its results are compared with the source.
  // Missing features are a failure only if the source has some.
  bool ok = clone->vertices.count == vertices.count && clone->triangles.count == triangles.count &&
            (features == nullptr || clone->features != nullptr);
  ok = ok && HullShapeCopy(clone->gridWords, gridWords) && HullShapeCopy(clone->gridLists, gridLists) &&
       HullShapeCopy(clone->planes, planes);
  if (!ok) {
    delete clone;
    return nullptr;
  }
  // The constructor leaves the mass values, diameter and grid header alone, so they are copied as
  // they stand and not computed again.
  CopyBaseTo(clone);
  clone->volume = volume;
  std::memcpy(clone->center, center, sizeof(center));
  std::memcpy(clone->unitInertia, unitInertia, sizeof(unitInertia));
  clone->diameter = diameter;
  clone->gridMaxIndex = gridMaxIndex;
  clone->gridSize = gridSize;
  clone->gridHalf = gridHalf;
  return clone;
}

// ---- Reading ----

bool ConvexHullShape::Read(ChunkReader& reader) {
  ReadBase(reader);
  // The three counts size the arrays of later chunks, so nothing more can be read without them.
  if (!reader.FindChunk(0x1401, 12, 3, true)) return false;
  const u32 vertexCount = reader.ReadU32();
  const u32 triangleCount = reader.ReadU32();
  const u32 planeCount = reader.ReadU32();
  // 52 bytes are 13 floats: the volume, 3 for the centre and 9 for the inertia. They are taken as
  // stored and not derived from the points.
  if (reader.FindChunk(0x1402, 52, 3, true)) {
    volume = reader.ReadF32();
    for (f32& c : center) c = reader.ReadF32();
    for (auto& row : unitInertia)
      for (f32& c : row) c = reader.ReadF32();
  }
  if (reader.FindChunk(0x1403, 28, 3, true)) {
    for (f32& c : localMin) c = reader.ReadF32();
    for (f32& c : localMax) c = reader.ReadF32();
    diameter = reader.ReadF32();
  }
  // The count comes from the data, so CountFits has to pass before it sizes the array or a byte
  // length. The extra zero point is not stored and is added again here.
  if (reader.FindChunk(0x1404, 0, 3, true) && reader.CountFits(vertexCount, 12)) {
    if (vertices.SetCapacity(vertexCount + 1)) {
      reader.ReadBytes(vertices.data, 12u * vertexCount);
      vertices.data[vertexCount] = HullPoint{0.0f, 0.0f, 0.0f};
      vertices.count = vertexCount + 1;
    } else {
      reader.failed = 1;
    }
  }
  if (reader.FindChunk(0x1405, 0, 3, true) && reader.CountFits(triangleCount, 6)) {
    if (triangles.SetCapacity(triangleCount)) {
      reader.ReadBytes(triangles.data, 6u * triangleCount);
      triangles.count = triangleCount;
      // The points must be read before this check. One index out of range discards all the
      // triangles, so no partly checked list is left behind.
      const u32 n = VertexCount();
      for (u32 t = 0; t < triangleCount; ++t) {
        const HullTriangle& tri = triangles[t];
        if (tri.v[0] >= n || tri.v[1] >= n || tri.v[2] >= n) {
          triangles.count = 0;
          reader.failed = 1;
          break;
        }
      }
    } else {
      reader.failed = 1;
    }
  }
  if (reader.FindChunk(0x1406, 0, 3, true) && reader.CountFits(planeCount, 24)) {
    // The plane count is 16-bit.
    if (planeCount > 0xFFFF) {
      planes.count = 0;
      reader.failed = 1;
    } else if (planes.SetCapacity(planeCount)) {
      reader.ReadBytes(planes.data, 24u * planeCount);
      planes.count = static_cast<u16>(planeCount);
    } else if (planeCount) {
      // A refused capacity is a failure only if there were planes to store.
      reader.failed = 1;
    }
  }
  // Comes after the points, because the grid is checked against their number.
  ReadGrid(reader);
  ReadFeatures(reader);
  return reader.failed == 0;
}

void ConvexHullShape::ReadGrid(ChunkReader& reader) {
  if (!reader.FindChunk(0x1407, 16, 3, true)) return;
  const u32 maxIndex = reader.ReadU32();
  const u32 size = reader.ReadU32();
  const f32 half = reader.ReadF32();
  const u32 listLength = reader.ReadU32();
  // Widened before multiplying, as the size is read from the data: 2048 cubed is 2^33, which would
  // wrap to 0 in 32 bits.
  const u64 wordCount = static_cast<u64>(size) * size * size;
  // A grid whose header does not describe a cube of cells, or whose words or lists name
  // positions or vertices that do not exist, is dropped: support scans the vertices.
  bool valid = size <= kMaxGridSize &&
               (size == 0 ? listLength == 0 : maxIndex == size - 1 && half == static_cast<f32>(size) * 0.5f);
  // An empty gridWords is what sends GetSupportVertex to the full scan, so it has to be cleared
  // together with the lists and the header.
  auto drop = [&] {
    gridWords.count = 0;
    gridLists.count = 0;
    gridMaxIndex = 0;
    gridSize = 0;
    gridHalf = 0.0f;
    reader.failed = 1;
  };
  const bool wordsFound = reader.FindChunk(0x1408, 0, 3, true);
  if (valid && wordsFound && reader.CountFits(wordCount, 4)) {
    if (gridWords.SetCapacity(static_cast<u32>(wordCount))) {
      reader.ReadBytes(gridWords.data, static_cast<u32>(wordCount) * 4u);
      gridWords.count = static_cast<u32>(wordCount);
    } else if (wordCount) {
      valid = false;
    }
  } else if (wordsFound) {
    valid = false;
  }
  const bool listsFound = reader.FindChunk(0x1409, 0, 3, true);
  if (valid && listsFound && reader.CountFits(listLength, 4)) {
    if (gridLists.SetCapacity(listLength)) {
      reader.ReadBytes(gridLists.data, listLength * 4u);
      gridLists.count = listLength;
    } else if (listLength) {
      valid = false;
    }
  } else if (listsFound) {
    valid = false;
  }
  if (!valid || !wordsFound || !listsFound) {
    drop();
    return;
  }
  const u32 n = VertexCount();
  // GetSupportVertex follows these words without a check. Word 6 needs a vertex 3, and word 7
  // needs a list position 3.
  for (u32 i = 0; i < gridWords.count && valid; ++i) {
    const u32 word = gridWords[i];
    valid = (word & 1) ? (word >> 1) < gridLists.count : (word >> 1) < n;
  }
  for (u32 i = 0; i < gridLists.count && valid; ++i) valid = (gridLists[i] >> 1) < n;
  // Every list walk must meet an entry flagged last before the end of the lists.
  if (valid && gridLists.count) valid = (gridLists[gridLists.count - 1] & 1) != 0;
  if (!valid) {
    drop();
    return;
  }
  // Set only after all the checks. The half size was compared with size / 2 above, which the
  // mapping from direction to cell depends on.
  gridMaxIndex = maxIndex;
  gridSize = size;
  gridHalf = half;
}

void ConvexHullShape::ReadFeatures(ChunkReader& reader) {
  // Frees what an earlier read or the constructor left, and clears the pointer so that an early
  // return does not leave it dangling.
  FreeHullFeatures(features);
  features = nullptr;
  if (!reader.FindChunk(0x140A, 10, 3, true)) return;
  const u32 v = reader.ReadU16();
  const u32 f = reader.ReadU16();
  const u32 e = reader.ReadU16();
  const u32 indexCount = reader.ReadU32();
  ConvexHull* hull = indexCount <= kHullMaxFeatureIndices ? AllocateHullFeatures(v, f, e, indexCount) : nullptr;
  if (!hull) {
    reader.failed = 1;
    return;
  }
  // The records are read as raw bytes, so a point must stay 12 bytes, a face 20, an edge 8 and an
  // index 2, the sizes that WriteConvexHullChunks uses.
  if (reader.FindChunk(0x140B, 12 * v, 3, true)) reader.ReadBytes(hull->vertices, 12 * v);
  if (reader.FindChunk(0x140C, 20 * f, 3, true)) reader.ReadBytes(hull->faces, 20 * f);
  if (reader.FindChunk(0x140D, 8 * e, 3, true)) reader.ReadBytes(hull->edges, 8 * e);
  if (reader.FindChunk(0x140E, 2 * indexCount, 3, true)) reader.ReadBytes(hull->faceVertexIndices, 2 * indexCount);
  // Every index of the block must name something inside it.
  bool valid = true;
  for (u32 i = 0; i < f && valid; ++i) {
    const HullFace& face = hull->faces[i];
    // The range is tested before the inner loop reads through it; a face that runs past the
    // indices ends both loops.
    valid = static_cast<u32>(face.firstIndex) + face.vertexCount <= indexCount;
    for (u32 k = 0; k < face.vertexCount && valid; ++k) valid = hull->faceVertexIndices[face.firstIndex + k] < v;
  }
  for (u32 i = 0; i < e && valid; ++i) {
    const HullEdge& edge = hull->edges[i];
    valid = edge.vertex0 < v && edge.vertex1 < v && edge.face0 < f && edge.face1 < f;
  }
  if (!valid) {
    FreeHullFeatures(hull);
    reader.failed = 1;
    return;
  }
  // The shape takes ownership only here, so each failure above has to free the block itself.
  features = hull;
}

// ---- Writing ----

void WriteConvexHullChunks(ChunkWriter& w, const ConvexHullShape& shape) {
  // Leaves out the extra zero point. Every chunk is written even when it has no content, in the
  // order in which Read looks for them.
  const u32 n = shape.VertexCount();
  w.BeginChunk(0x1401);
  w.U32(n);
  w.U32(shape.triangles.count);
  w.U32(shape.planes.count);
  w.EndChunk();
  w.BeginChunk(0x1402);
  w.F32(shape.volume);
  for (f32 c : shape.center) w.F32(c);
  for (const auto& row : shape.unitInertia)
    for (f32 c : row) w.F32(c);
  w.EndChunk();
  w.BeginChunk(0x1403);
  for (f32 c : shape.localMin) w.F32(c);
  for (f32 c : shape.localMax) w.F32(c);
  w.F32(shape.diameter);
  w.EndChunk();
  w.BeginChunk(0x1404);
  if (n) w.Bytes(shape.vertices.data, 12 * n);
  w.EndChunk();
  w.BeginChunk(0x1405);
  if (shape.triangles.count) w.Bytes(shape.triangles.data, 6 * shape.triangles.count);
  w.EndChunk();
  w.BeginChunk(0x1406);
  if (shape.planes.count) w.Bytes(shape.planes.data, 24u * shape.planes.count);
  w.EndChunk();
  w.BeginChunk(0x1407);
  w.U32(shape.gridMaxIndex);
  w.U32(shape.gridSize);
  w.F32(shape.gridHalf);
  // The header gives the list length but no word count, since ReadGrid gets that as the cube of
  // the grid size.
  w.U32(shape.gridLists.count);
  w.EndChunk();
  w.BeginChunk(0x1408);
  if (shape.gridWords.count) w.Bytes(shape.gridWords.data, 4 * shape.gridWords.count);
  w.EndChunk();
  w.BeginChunk(0x1409);
  if (shape.gridLists.count) w.Bytes(shape.gridLists.data, 4 * shape.gridLists.count);
  w.EndChunk();
  // A hull without features writes zero counts and four empty chunks, so the sequence of chunks
  // stays the same.
  const ConvexHull empty{};
  const ConvexHull& f = shape.features ? *shape.features : empty;
  const u32 indices = HullFeatureIndexCount(f);
  w.BeginChunk(0x140A);
  w.U16(f.vertexCount);
  w.U16(f.faceCount);
  w.U16(f.edgeCount);
  // Stored ahead of the faces because ReadFeatures allocates the whole block before it reads any
  // of them.
  w.U32(indices);
  w.EndChunk();
  w.BeginChunk(0x140B);
  if (f.vertexCount) w.Bytes(f.vertices, 12u * f.vertexCount);
  w.EndChunk();
  w.BeginChunk(0x140C);
  if (f.faceCount) w.Bytes(f.faces, 20u * f.faceCount);
  w.EndChunk();
  w.BeginChunk(0x140D);
  if (f.edgeCount) w.Bytes(f.edges, 8u * f.edgeCount);
  w.EndChunk();
  w.BeginChunk(0x140E);
  if (indices) w.Bytes(f.faceVertexIndices, 2 * indices);
  w.EndChunk();
}

}  // namespace Motion
