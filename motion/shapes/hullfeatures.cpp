#include "motion/shapes/hullfeatures.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "motion/runtime/allocator.h"
#include "motion/runtime/arrays.h"

namespace Motion {

namespace {

constexpr f32 kFeatureCoplanar = 1e-5f;
constexpr u32 kFeatureHeaderBytes = 48;  // the header, rounded up to 16 bytes
constexpr u32 kFeatureVertexPad = 4;     // readable bytes after the last vertex
constexpr u32 kFeatureNone = 0xFFFFFFFF;
static_assert(sizeof(ConvexHull) <= kFeatureHeaderBytes, "the header fits its space");

// A directed edge from -> to (key from << 16 | to) and what it belongs to.
struct FeatureEdgeRecord {
  u32 key;
  u32 owner;
};

u32 FeatureKey(u32 from, u32 to) { return from << 16 | to; }

// The first record with the key in records sorted by key, or kFeatureNone.
u32 FeatureFind(const Array<FeatureEdgeRecord, u32>& records, u32 key) {
  const FeatureEdgeRecord* begin = records.data;
  const FeatureEdgeRecord* end = begin + records.count;
  const FeatureEdgeRecord* found =
      std::lower_bound(begin, end, key, [](const FeatureEdgeRecord& r, u32 k) { return r.key < k; });
  return found != end && found->key == key ? static_cast<u32>(found - records.data) : kFeatureNone;
}

void FeatureSort(Array<FeatureEdgeRecord, u32>& records) {
  std::sort(records.data, records.data + records.count,
            [](const FeatureEdgeRecord& a, const FeatureEdgeRecord& b) {
              return a.key < b.key || (a.key == b.key && a.owner < b.owner);
            });
}

struct FeatureVector {
  f32 v[3];
};

FeatureVector FeatureCross(const f32* p0, const f32* p1, const f32* p2) {
  const f32 a[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  const f32 b[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
  return {{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}};
}

FeatureVector FeatureUnit(const FeatureVector& n) {
  const f32 length = std::sqrt(n.v[0] * n.v[0] + n.v[1] * n.v[1] + n.v[2] * n.v[2]);
  if (!(length > 0.0f)) return {{0.0f, 0.0f, 0.0f}};
  return {{n.v[0] / length, n.v[1] / length, n.v[2] / length}};
}

// The working arrays of one feature build, freed together.
struct FeatureWork {
  Array<FeatureVector, u32> normals;        // unit normal per triangle
  Array<FeatureEdgeRecord, u32> triEdges;   // triangle edges, owner 3 t + k
  Array<u32, u32> neighbour;                // per triangle edge: the triangle across it
  Array<u32, u32> group;                    // per triangle: its face group
  Array<u32, u32> members;                  // the triangles of the group being built
  Array<FeatureEdgeRecord, u32> border;     // border edges of the group, owner = to
  Array<HullFace, u32> faces;
  Array<u16, u32> indices;
  Array<FeatureEdgeRecord, u32> loopEdges;  // face loop edges, owner = face
  Array<HullEdge, u32> edges;
  bool ok = true;

  ~FeatureWork() {
    normals.Free();
    triEdges.Free();
    neighbour.Free();
    group.Free();
    members.Free();
    border.Free();
    faces.Free();
    indices.Free();
    loopEdges.Free();
    edges.Free();
  }
  template <class T>
  void Put(Array<T, u32>& array, const T& value) {
    if (!array.Append(value)) ok = false;
  }
};

// Appends a face over the loop; the offset puts every loop vertex on or inside.
void FeatureAddFace(FeatureWork& work, const f32* vertices, const FeatureVector& normal, const u16* loop, u32 n) {
  HullFace face{};
  for (u32 i = 0; i < 3; ++i) face.normal[i] = normal.v[i];
  f32 offset = -3.4028235e38f;
  for (u32 i = 0; i < n; ++i) {
    const f32* p = vertices + 3 * loop[i];
    const f32 d = normal.v[0] * p[0] + normal.v[1] * p[1] + normal.v[2] * p[2];
    if (d > offset) offset = d;
  }
  face.offset = offset;
  if (work.indices.count > 0xFFFF || n > 0xFFFF) {
    work.ok = false;
    return;
  }
  face.vertexCount = static_cast<u16>(n);
  face.firstIndex = static_cast<u16>(work.indices.count);
  work.Put(work.faces, face);
  for (u32 i = 0; i < n; ++i) work.Put(work.indices, loop[i]);
}

// The group's border as one counter-clockwise loop into loop (the from vertex of each
// border edge in walk order); false when the border is not a single loop.
bool FeatureBorderLoop(FeatureWork& work, Array<u16, u32>& loop) {
  Array<FeatureEdgeRecord, u32>& border = work.border;
  if (border.count < 3) return false;
  FeatureSort(border);
  for (u32 i = 1; i < border.count; ++i)
    if ((border[i].key >> 16) == (border[i - 1].key >> 16)) return false;  // a vertex left twice
  loop.count = 0;
  u32 at = 0;
  for (u32 step = 0; step < border.count; ++step) {
    if (!loop.Append(static_cast<u16>(border[at].key >> 16))) {
      work.ok = false;
      return false;
    }
    const u32 to = border[at].key & 0xFFFF;
    const FeatureEdgeRecord* begin = border.data;
    const FeatureEdgeRecord* end = begin + border.count;
    const FeatureEdgeRecord* next = std::lower_bound(
        begin, end, to << 16, [](const FeatureEdgeRecord& r, u32 k) { return r.key < k; });
    if (next == end || (next->key >> 16) != to) return false;
    at = static_cast<u32>(next - border.data);
    if (at == 0) return step + 1 == border.count;
  }
  return false;
}

}  // namespace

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
    const u32 end = static_cast<u32>(hull.faces[f].firstIndex) + hull.faces[f].vertexCount;
    if (end > count) count = end;
  }
  return count;
}

ConvexHull* BuildHullFeatures(const f32* vertices, u32 vertexCount, const u16* triangles, u32 triangleCount) {
  if (vertexCount > 0xFFFF) return nullptr;
  for (u32 i = 0; i < 3 * triangleCount; ++i)
    if (triangles[i] >= vertexCount) return nullptr;
  FeatureWork work;
  auto corner = [&](u32 t, u32 k) -> u32 { return triangles[3 * t + k]; };
  auto point = [&](u32 v) { return vertices + 3 * v; };

  // Triangle normals and the triangle across each edge.
  for (u32 t = 0; t < triangleCount; ++t) {
    work.Put(work.normals, FeatureUnit(FeatureCross(point(corner(t, 0)), point(corner(t, 1)), point(corner(t, 2)))));
    for (u32 k = 0; k < 3; ++k)
      work.Put(work.triEdges, FeatureEdgeRecord{FeatureKey(corner(t, k), corner(t, (k + 1) % 3)), 3 * t + k});
  }
  if (!work.ok) return nullptr;
  FeatureSort(work.triEdges);
  for (u32 t = 0; t < triangleCount && work.ok; ++t) {
    for (u32 k = 0; k < 3; ++k) {
      const u32 found = FeatureFind(work.triEdges, FeatureKey(corner(t, (k + 1) % 3), corner(t, k)));
      work.Put(work.neighbour, found == kFeatureNone ? kFeatureNone : work.triEdges[found].owner / 3);
    }
    work.Put(work.group, kFeatureNone);
  }
  if (!work.ok) return nullptr;

  // Faces: triangles joined across edges while their normals agree with the first one's.
  Array<u16, u32> loop;
  u32 groups = 0;
  for (u32 seed = 0; seed < triangleCount && work.ok; ++seed) {
    if (work.group[seed] != kFeatureNone) continue;
    const u32 g = groups++;
    const FeatureVector& n0 = work.normals[seed];
    work.members.count = 0;
    work.group[seed] = g;
    work.Put(work.members, seed);
    for (u32 i = 0; i < work.members.count && work.ok; ++i) {
      const u32 t = work.members[i];
      for (u32 k = 0; k < 3; ++k) {
        const u32 u = work.neighbour[3 * t + k];
        if (u == kFeatureNone || work.group[u] != kFeatureNone) continue;
        const FeatureVector& n = work.normals[u];
        if (std::fabs(n.v[0] - n0.v[0]) > kFeatureCoplanar || std::fabs(n.v[1] - n0.v[1]) > kFeatureCoplanar ||
            std::fabs(n.v[2] - n0.v[2]) > kFeatureCoplanar)
          continue;
        work.group[u] = g;
        work.Put(work.members, u);
      }
    }
    if (work.members.count == 1) {
      const u16 own[3] = {triangles[3 * seed], triangles[3 * seed + 1], triangles[3 * seed + 2]};
      FeatureAddFace(work, vertices, n0, own, 3);
      continue;
    }
    FeatureVector sum = {{0.0f, 0.0f, 0.0f}};
    work.border.count = 0;
    for (u32 i = 0; i < work.members.count; ++i) {
      const u32 t = work.members[i];
      const FeatureVector c = FeatureCross(point(corner(t, 0)), point(corner(t, 1)), point(corner(t, 2)));
      for (u32 j = 0; j < 3; ++j) sum.v[j] += c.v[j];
      for (u32 k = 0; k < 3; ++k) {
        const u32 u = work.neighbour[3 * t + k];
        if (u != kFeatureNone && work.group[u] == g) continue;
        work.Put(work.border, FeatureEdgeRecord{FeatureKey(corner(t, k), corner(t, (k + 1) % 3)), 0});
      }
    }
    FeatureVector normal = FeatureUnit(sum);
    if (normal.v[0] == 0.0f && normal.v[1] == 0.0f && normal.v[2] == 0.0f) normal = n0;
    if (work.ok && FeatureBorderLoop(work, loop)) {
      FeatureAddFace(work, vertices, normal, loop.data, loop.count);
    } else {
      for (u32 i = 0; i < work.members.count; ++i) {
        const u32 t = work.members[i];
        const u16 own[3] = {triangles[3 * t], triangles[3 * t + 1], triangles[3 * t + 2]};
        FeatureAddFace(work, vertices, work.normals[t], own, 3);
      }
    }
  }
  loop.Free();
  if (!work.ok || work.faces.count > 0xFFFF) return nullptr;

  // Edges: each pair of opposite loop edges once, from the face that has it first.
  for (u32 f = 0; f < work.faces.count; ++f) {
    const HullFace& face = work.faces[f];
    for (u32 i = 0; i < face.vertexCount; ++i) {
      const u32 a = work.indices[face.firstIndex + i];
      const u32 b = work.indices[face.firstIndex + (i + 1) % face.vertexCount];
      work.Put(work.loopEdges, FeatureEdgeRecord{FeatureKey(a, b), f});
    }
  }
  if (!work.ok) return nullptr;
  FeatureSort(work.loopEdges);
  for (u32 f = 0; f < work.faces.count && work.ok; ++f) {
    const HullFace& face = work.faces[f];
    for (u32 i = 0; i < face.vertexCount; ++i) {
      const u32 a = work.indices[face.firstIndex + i];
      const u32 b = work.indices[face.firstIndex + (i + 1) % face.vertexCount];
      const u32 found = FeatureFind(work.loopEdges, FeatureKey(b, a));
      if (found == kFeatureNone) continue;
      const u32 other = work.loopEdges[found].owner;
      if (other <= f) continue;
      work.Put(work.edges, HullEdge{static_cast<u16>(a), static_cast<u16>(b), static_cast<u16>(f),
                                    static_cast<u16>(other)});
    }
  }
  if (!work.ok || work.edges.count > 0xFFFF) return nullptr;

  ConvexHull* hull = AllocateHullFeatures(vertexCount, work.faces.count, work.edges.count, work.indices.count);
  if (!hull) return nullptr;
  if (vertexCount) std::memcpy(hull->vertices, vertices, 12u * vertexCount);
  if (work.faces.count) std::memcpy(hull->faces, work.faces.data, 20u * work.faces.count);
  if (work.edges.count) std::memcpy(hull->edges, work.edges.data, 8u * work.edges.count);
  if (work.indices.count) std::memcpy(hull->faceVertexIndices, work.indices.data, 2u * work.indices.count);
  return hull;
}

}  // namespace Motion
