/*
 * Turns a triangle hull into convex polygon faces with edge records and packs them into one
 * allocation. BuildHullFeatures checks the indices, then runs its steps in a fixed order:
 * FromTriangles makes the faces, CollectEdges pairs neighbours, MergeCoplanarFaces joins nearly
 * flat pairs, and AllocateHullFeatures sizes the block from the counts left after merging. The
 * steps share a FaceSet and an edge list whose records name faces by index, so moving a face means
 * renaming its records. A cube's 12 triangles and 18 edges end as 6 faces, 12 edges and 24 corner
 * indices.
 */
#include "motion/shapes/hullfeatures.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "motion/runtime/allocator.h"
#include "motion/runtime/arrays.h"

namespace Motion {

namespace {

constexpr u32 kFeatureHeaderBytes = 48;  // the header, rounded up to 16 bytes
constexpr u32 kFeatureVertexPad = 4;     // readable bytes after the last vertex
constexpr f32 kFeatureMergeAngle = 0.05f;  // radians between normals that may merge
constexpr f32 kFeatureMergeDistance = 5e-4f;  // off-plane and outside-side tolerance
static_assert(sizeof(ConvexHull) <= kFeatureHeaderBytes, "the header fits its space");

const f32* FeaturePoint(const f32* vertices, u32 v) { return vertices + 3 * v; }

f32 FeatureDot(const f32* a, const f32* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void FeatureCross(f32* out, const f32* a, const f32* b) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// Scales v to unit length; a zero (or non-finite) vector becomes zero.
void FeatureNormalize(f32* v) {
  const f32 length = std::sqrt(FeatureDot(v, v));
  // The negated comparison also catches a NaN length, which compares false with everything.
  if (!(length > 0.0f) || !std::isfinite(length)) {
    v[0] = v[1] = v[2] = 0.0f;
    return;
  }
  for (u32 i = 0; i < 3; ++i) v[i] /= length;
}

}  // namespace

bool FaceSet::FromTriangles(const f32* points, u32 vertexCount, const u16* triangles, u32 triangleCount) {
  if (!vertices.SetCapacity(3 * vertexCount) || !faces.SetCapacity(triangleCount)) return false;
  if (vertexCount) std::memcpy(vertices.data, points, 12u * vertexCount);
  vertices.count = 3 * vertexCount;
  for (u32 t = 0; t < triangleCount; ++t) {
    const u16* corner = triangles + 3 * t;
    const f32* a = FeaturePoint(points, corner[0]);
    const f32* b = FeaturePoint(points, corner[1]);
    const f32* c = FeaturePoint(points, corner[2]);
    const f32 ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const f32 ac[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    FaceSetFace face{};
    FeatureCross(face.plane, ab, ac);
    // A triangle without area keeps a zero normal and offset 0 instead of dividing by zero.
    FeatureNormalize(face.plane);
    face.plane[3] = FeatureDot(face.plane, a);
    // The face is counted before its loop is filled, so Free also reaches a loop left half-filled
    // by a failed Append.
    faces.data[faces.count++] = face;
    IndexArray& loop = faces.data[faces.count - 1].loop;
    for (u32 k = 0; k < 3; ++k)
      if (!loop.Append(corner[k])) return false;
  }
  return true;
}

void FaceSet::Free() {
  // The loops go first because the face array holds the pointers to their storage.
  for (u32 f = 0; f < faces.count; ++f) faces[f].loop.Free();
  faces.Free();
  vertices.Free();
}

s32 FindEdgeInLoop(const IndexArray& loop, u32 a, u32 b) {
  for (u32 i = 0; i < loop.count; ++i) {
    const u32 from = loop[i];
    // The modulo closes the loop: in (4, 7, 9) the edge between 4 and 9 is found at position 2,
    // running 9 -> 4.
    const u32 to = loop[(i + 1) % loop.count];
    if ((from == a && to == b) || (from == b && to == a)) return static_cast<s32>(i);
  }
  return -1;
}

s32 FindTwinEdgeFace(const FaceSetFace* faces, u32 count, u32 e, u32 f) {
  for (u32 g = 0; g < count; ++g) {
    const IndexArray& loop = faces[g].loop;
    const s32 at = FindEdgeInLoop(loop, e, f);
    // FindEdgeInLoop accepts both directions, so the start vertex decides; a face running e -> f,
    // the same way as the asking face, is passed over.
    if (at >= 0 && loop[static_cast<u32>(at)] == f) return static_cast<s32>(g);
  }
  return -1;
}

bool CollectEdges(const FaceSet& set, PolyEdgeList& edges) {
  for (u32 face = 0; face < set.faces.count; ++face) {
    const IndexArray& loop = set.faces[face].loop;
    for (u32 i = 0; i < loop.count; ++i) {
      // Edges end at loop[i], so the loop (0, 1, 2) yields 2 -> 0, 0 -> 1 and 1 -> 2, in that
      // order.
      const u32 e = loop[(i + loop.count - 1) % loop.count];
      const u32 f = loop[i];
      bool known = false;
      // A record running f -> e was made from the other side of this edge, and skipping it keeps a
      // shared edge to one record.
      for (u32 k = 0; k < edges.count && !known; ++k) known = edges[k].vertex0 == f && edges[k].vertex1 == e;
      if (known) continue;
      // Earlier faces have had their turn, so the search starts after this one. The result counts
      // from face + 1 and is shifted back to an index into the set.
      const s32 twin = FindTwinEdgeFace(set.faces.data + face + 1, set.faces.count - face - 1, e, f);
      const u32 other = twin < 0 ? face : face + 1 + static_cast<u32>(twin);
      if (!edges.Append(HullEdge{static_cast<u16>(e), static_cast<u16>(f), static_cast<u16>(face),
                                 static_cast<u16>(other)}))
        return false;
    }
  }
  return true;
}

// With a = (0, 1, 2), b = (0, 2, 3) and the shared edge 2 -> 0, atA is 2 and atB is 0. The first
// copy loop writes 0, 1, 2 and the second adds 3, giving (0, 1, 2, 3).
bool JoinFaceLoops(IndexArray& joined, const IndexArray& a, const IndexArray& b, u32 v0, u32 v1) {
  const s32 atA = FindEdgeInLoop(a, v0, v1);
  const s32 atB = FindEdgeInLoop(b, v0, v1);
  if (atA < 0 || atB < 0 || a[static_cast<u32>(atA)] != v0 || b[static_cast<u32>(atB)] != v1) return false;
  joined.count = 0;
  // Both loops hold the two shared vertices, which are kept once, hence the 2 taken off.
  if (!joined.SetCapacity(a.count + b.count - 2)) return false;
  for (u32 i = 0; i < a.count; ++i) joined.data[joined.count++] = a[(static_cast<u32>(atA) + 1 + i) % a.count];
  for (u32 i = 0; i + 2 < b.count; ++i) joined.data[joined.count++] = b[(static_cast<u32>(atB) + 2 + i) % b.count];
  return true;
}

// Sums over the whole loop, so a slightly bent polygon gets an averaged normal rather than that of
// three chosen corners. The unit square (0,0), (1,0), (1,1), (0,1) in the xy plane sums to z = 2,
// twice its area, and normalises to +z. A loop without area gives a zero normal.
void PolygonPlane(f32 plane[4], const IndexArray& loop, const f32* vertices) {
  f32 normal[3] = {0.0f, 0.0f, 0.0f};
  f32 mean[3] = {0.0f, 0.0f, 0.0f};
  for (u32 i = 0; i < loop.count; ++i) {
    const f32* p = FeaturePoint(vertices, loop[(i + loop.count - 1) % loop.count]);
    const f32* c = FeaturePoint(vertices, loop[i]);
    normal[0] += (p[1] - c[1]) * (p[2] + c[2]);
    normal[1] += (p[2] - c[2]) * (p[0] + c[0]);
    normal[2] += (p[0] - c[0]) * (p[1] + c[1]);
    for (u32 k = 0; k < 3; ++k) mean[k] += c[k];
  }
  FeatureNormalize(normal);
  for (u32 k = 0; k < 3; ++k) {
    plane[k] = normal[k];
    if (loop.count) mean[k] /= static_cast<f32>(loop.count);
  }
  plane[3] = FeatureDot(normal, mean);
}

bool IsConvexPolygon(const IndexArray& loop, const f32* vertices, const f32 plane[4]) {
  for (u32 i = 0; i < loop.count; ++i) {
    const f32* p = FeaturePoint(vertices, loop[(i + loop.count - 1) % loop.count]);
    const f32* c = FeaturePoint(vertices, loop[i]);
    const f32 edge[3] = {c[0] - p[0], c[1] - p[1], c[2] - p[2]};
    f32 side[3];
    // Edge x normal points out of a counter-clockwise loop: an edge along +x on a face with normal
    // +z gives -y, away from the interior.
    FeatureCross(side, edge, plane);
    FeatureNormalize(side);
    const f32 offset = FeatureDot(side, p);
    for (u32 k = 0; k < loop.count; ++k) {
      const f32 outside = FeatureDot(side, FeaturePoint(vertices, loop[k])) - offset;
      // Written negated so that a NaN distance counts as not convex.
      if (!(outside <= kFeatureMergeDistance)) return false;
    }
  }
  return true;
}

void RenameEdgeFace(PolyEdgeList& edges, u32 to, u32 from) {
  for (u32 i = 0; i < edges.count; ++i) {
    if (edges[i].face0 == from) edges[i].face0 = static_cast<u16>(to);
    if (edges[i].face1 == from) edges[i].face1 = static_cast<u16>(to);
  }
}

// Joins are greedy: an accepted one replaces face a's loop and plane, and later edges are tested
// against that larger face.
bool MergeCoplanarFaces(FaceSet& set, PolyEdgeList& edges) {
  const f32* vertices = set.vertices.data;
  IndexArray joined;
  bool ok = true;
  // Going down matters because RemoveSwap fills slot i from the end of the list, where the records
  // have been visited already.
  for (u32 i = edges.count; i-- > 0 && ok;) {
    const HullEdge edge = edges[i];
    // An open edge names one face twice; joining a face with itself has no meaning.
    if (edge.face0 == edge.face1) continue;
    const u32 a = edge.face0;
    const u32 b = edge.face1;
    const f32* na = set.faces[a].plane;
    const f32* nb = set.faces[b].plane;
    const f32 lengths = std::sqrt(FeatureDot(na, na) * FeatureDot(nb, nb));
    // Rounding can push the cosine of two equal normals just past 1, where acos would return NaN;
    // the clamp prevents that.
    const f32 angle = std::acos(std::clamp(FeatureDot(na, nb) / lengths, -1.0f, 1.0f));
    if (!(angle < kFeatureMergeAngle)) continue;
    // A join that cannot be made (or stored) leaves the two faces as they are.
    if (!JoinFaceLoops(joined, set.faces[a].loop, set.faces[b].loop, edge.vertex0, edge.vertex1)) continue;
    f32 plane[4];
    PolygonPlane(plane, joined, vertices);
    // The joined loop needs a usable normal first, then flatness, then convexity; up to this point
    // neither face has been changed.
    bool accept = FeatureDot(plane, plane) > 0.0f;
    for (u32 k = 0; k < joined.count && accept; ++k)
      accept = std::fabs(FeatureDot(plane, FeaturePoint(vertices, joined[k])) - plane[3]) <= kFeatureMergeDistance;
    if (accept) accept = IsConvexPolygon(joined, vertices, plane);
    if (!accept) continue;
    // Room is secured before anything is modified, so a failed Grow leaves both faces and the edge
    // list as they were.
    FaceSetFace& faceA = set.faces[a];
    while (ok && faceA.loop.capacity < joined.count) ok = faceA.loop.Grow();
    if (!ok) break;
    // The shared edge now lies inside the joined face, so its record goes before the renaming,
    // which would turn it into a to a.
    edges.RemoveSwap(i);
    std::memcpy(faceA.loop.data, joined.data, 2u * joined.count);
    faceA.loop.count = joined.count;
    std::memcpy(faceA.plane, plane, sizeof(plane));
    // This must precede the renaming of last to b below; the other way round, the moved face's
    // records would be handed to a as well.
    RenameEdgeFace(edges, a, b);
    const u32 last = set.faces.count - 1;
    set.faces[b].loop.Free();
    // The last face fills the gap so that indices stay dense. With 5 faces, a = 1 and b = 3, face
    // 4 becomes face 3; if a itself is the last face, its records follow it to b.
    set.faces[b] = set.faces[last];
    RenameEdgeFace(edges, b, last);
    set.faces.count = last;
  }
  joined.Free();
  return ok;
}

u32 CountFaceIndices(const FaceSet& set) {
  u32 count = 0;
  for (u32 f = 0; f < set.faces.count; ++f) count += set.faces[f].loop.count;
  return count;
}

// Sizes are summed in 64 bits so the limit check cannot itself wrap. A tetrahedron with 4
// vertices, 4 faces, 6 edges and 12 indices takes 48 + 52 + 80 + 48 + 24 = 252 bytes.
ConvexHull* AllocateHullFeatures(u32 vertexCount, u32 faceCount, u32 edgeCount, u32 indexCount) {
  if (vertexCount > 0xFFFF || faceCount > 0xFFFF || edgeCount > 0xFFFF) return nullptr;
  const u64 vertexBytes = 12ull * vertexCount + kFeatureVertexPad;
  const u64 faceBytes = 20ull * faceCount;
  const u64 edgeBytes = 8ull * edgeCount;
  const u64 total = kFeatureHeaderBytes + vertexBytes + faceBytes + edgeBytes + 2ull * indexCount;
  if (total > 0xFFFFFFF0ull) return nullptr;
  auto* block = static_cast<unsigned char*>(LibraryAlloc(static_cast<u32>(total)));
  if (!block) return nullptr;
  std::memset(block, 0, static_cast<size_t>(total));
  auto* hull = reinterpret_cast<ConvexHull*>(block);
  // The arrays holding floats come before those of 16-bit fields, and their sizes are multiples of
  // 4, so no padding is needed between them.
  unsigned char* at = block + kFeatureHeaderBytes;
  hull->vertices = reinterpret_cast<f32*>(at);
  at += vertexBytes;
  hull->faces = reinterpret_cast<HullFace*>(at);
  at += faceBytes;
  hull->edges = reinterpret_cast<HullEdge*>(at);
  at += edgeBytes;
  hull->faceVertexIndices = reinterpret_cast<u16*>(at);
  hull->vertexCount = static_cast<u16>(vertexCount);
  hull->faceCount = static_cast<u16>(faceCount);
  hull->edgeCount = static_cast<u16>(edgeCount);
  return hull;
}

void FreeHullFeatures(ConvexHull* hull) { LibraryFree(hull); }

u32 HullFeatureIndexCount(const ConvexHull& hull) {
  u32 count = 0;
  for (u32 f = 0; f < hull.faceCount; ++f) {
    // Added in 32 bits because the end can be 65,536, one more than a 16-bit field holds.
    const u32 end = static_cast<u32>(hull.faces[f].firstIndex) + hull.faces[f].vertexCount;
    if (end > count) count = end;
  }
  return count;
}

ConvexHull* BuildHullFeatures(const f32* vertices, u32 vertexCount, const u16* triangles, u32 triangleCount) {
  if (vertexCount > 0xFFFF || triangleCount > 0xFFFF) return nullptr;
  // Indices are checked before FromTriangles uses them to read the points.
  for (u32 i = 0; i < 3 * triangleCount; ++i)
    if (triangles[i] >= vertexCount) return nullptr;
  FaceSet set;
  PolyEdgeList edges;
  ConvexHull* hull = nullptr;
  if (set.FromTriangles(vertices, vertexCount, triangles, triangleCount) && CollectEdges(set, edges) &&
      MergeCoplanarFaces(set, edges)) {
    const u32 indexCount = CountFaceIndices(set);
    // firstIndex has 16 bits, but a total of 65,536 still fits: a last face of three corners then
    // starts at 65,533.
    if (indexCount <= 0x10000) hull = AllocateHullFeatures(vertexCount, set.faces.count, edges.count, indexCount);
  }
  if (hull) {
    if (vertexCount) std::memcpy(hull->vertices, vertices, 12u * vertexCount);
    u32 first = 0;
    for (u32 f = 0; f < set.faces.count; ++f) {
      const FaceSetFace& face = set.faces[f];
      HullFace& out = hull->faces[f];
      std::memcpy(out.normal, face.plane, 12);
      out.offset = face.plane[3];
      out.vertexCount = static_cast<u16>(face.loop.count);
      out.firstIndex = static_cast<u16>(first);
      // Loops are laid end to end in face order, so first is both the write position and the
      // face's firstIndex.
      if (face.loop.count) std::memcpy(hull->faceVertexIndices + first, face.loop.data, 2u * face.loop.count);
      first += face.loop.count;
    }
    if (edges.count) std::memcpy(hull->edges, edges.data, 8u * edges.count);
  }
  // Reached on success and failure alike, since a step that fails may leave storage behind.
  set.Free();
  edges.Free();
  return hull;
}

}  // namespace Motion
