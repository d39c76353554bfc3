/*
 * Builds triangle meshes for collision, reads them from a chunk stream and answers box, segment
 * and ray queries on them. Creation runs in a fixed order: copy the input, optionally drop
 * degenerate triangles, build the tree, pair the half-edges, then derive coplanar regions and the
 * edge table from that pairing. Each later step indexes the triangles left by the earlier ones, so
 * removal cannot move behind them. Reading fills the same arrays from stored data and checks
 * indices against the counts. Ray casts take candidate triangles from the tree and then test each
 * one exactly. Inside the mesh a triangle goes by its position after removal; the caller's number
 * appears only when a hit is reported.
 */
#include "motion/shapes/trianglemesh.h"

#include <cmath>
#include <cstring>

#include "motion/runtime/chunkreader.h"
#include "motion/runtime/root.h"
#include "motion/runtime/services.h"
#include "motion/runtime/tempbuffer.h"
#include "motion/shapes/material.h"
#include "motion/shapes/meshshape.h"
#include "motion/shapes/shape.h"

namespace Motion {

namespace {

// Candidates of a ray cast kept on the stack; more go to the scratch pool.
constexpr u32 kMeshRayCandidatesOnStack = 128;
// Slack on the barycentric coordinates, not a distance: it lets a ray through a shared edge still
// hit when rounding puts it just outside both triangles.
constexpr f32 kMeshRayTolerance = 1e-5f;
// Six times the volume of the tetrahedron of a triangle and its neighbour's far corner
// below which the two count as coplanar (cubic world units).
constexpr f32 kMeshCoplanarVolume = 1e-6f;
// A direction component this small counts as zero: the segment runs along an axis.
constexpr f32 kMeshAxisComponent = 1e-4f;

// The value is given by its bits because the literal 1e-8f would round to the neighbouring float,
// and triangles right at the limit would then be judged differently.
f32 MeshDegenerateEpsilon() {
  const u32 bits = 0x322BCC76u;  // one step below the float nearest to 1e-8
  f32 value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

void MeshSub(const f32 a[3], const f32 b[3], f32 out[3]) {
  for (u32 i = 0; i < 3; ++i) out[i] = a[i] - b[i];
}
f32 MeshDot(const f32 a[3], const f32 b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void MeshCross(const f32 a[3], const f32 b[3], f32 out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// Owns a block of the library allocator for one construction step.
class MeshStepBlock {
 public:
  // A size of zero gives null without asking the allocator, so callers check their element count
  // before they take null for a failure.
  explicit MeshStepBlock(u32 bytes) : m_Block(bytes ? LibraryAlloc(bytes) : nullptr) {}
  ~MeshStepBlock() { LibraryFree(m_Block); }
  MeshStepBlock(const MeshStepBlock&) = delete;
  MeshStepBlock& operator=(const MeshStepBlock&) = delete;
  template <class T>
  T* As() const {
    return static_cast<T*>(m_Block);
  }

 private:
  void* m_Block;
};

// An array sized exactly to count elements (storage for count, count set).
template <class T>
bool MeshSizeExactly(Array<T, u32>& array, u32 count) {
  // The count changes only once the storage is there; after a failure it keeps its old value. The
  // elements are left for the caller to fill.
  if (!array.SetCapacity(count)) return false;
  array.count = count;
  return true;
}

// Whether box (lower, upper) overlaps the box of lower corner m and size e (either sign).
bool MeshRootOverlaps(const f32 lower[3], const f32 upper[3], const f32 m[3], const f32 e[3]) {
  // A negative scale makes the extent negative, so each axis is sorted first: m = 2 with e = -3
  // spans -1 to 2. Boxes that merely touch count as overlapping.
  for (u32 i = 0; i < 3; ++i) {
    const f32 a = m[i];
    const f32 b = m[i] + e[i];
    const f32 lo = a < b ? a : b;
    const f32 hi = a < b ? b : a;
    if (hi < lower[i] || lo > upper[i]) return false;
  }
  return true;
}

}  // namespace

namespace {

// The ray test with the ray's unit direction and squared length computed by the caller.
bool MeshRayHitsTriangle(const f32 a[3], const f32 b[3], const f32 c[3], f32 tolerance, const f32 origin[3],
                         const f32 d[3], f32 lengthSquared, f32* distance) {
  // The Möller-Trumbore test: it solves for the barycentric coordinates u and v and the distance
  // along d without first computing the plane. Since d has unit length, the result is a true
  // distance.
  f32 e1[3], e2[3], p[3], t[3], q[3];
  MeshSub(b, a, e1);
  MeshSub(c, a, e2);
  MeshCross(d, e2, p);
  const f32 det = MeshDot(e1, p);
  // Zero means the ray is parallel to the plane or the triangle has no area. The sign is not
  // looked at, so both sides hit; Cast sorts out back sides itself.
  if (det == 0.0f) return false;
  MeshSub(origin, a, t);
  const f32 u = MeshDot(t, p) / det;
  if (u < -tolerance || u > 1.0f + tolerance) return false;
  MeshCross(t, e1, q);
  const f32 v = MeshDot(d, q) / det;
  // The limit on u + v closes the third edge: u = 0.7 and v = 0.6 each pass alone, but their sum
  // of 1.3 lies beyond the edge from b to c.
  if (v < -tolerance || u + v > 1.0f + tolerance) return false;
  const f32 along = MeshDot(e2, q) / det;
  // Comparing squares saves the caller from passing the length as well. The negated form also
  // turns away a NaN, which fails both comparisons.
  if (!(along >= 0.0f && along * along <= lengthSquared)) return false;
  *distance = along;
  return true;
}

}  // namespace

bool RayTriangleIntersect(const f32 a[3], const f32 b[3], const f32 c[3], f32 tolerance, const f32 origin[3],
                          const f32 delta[3], f32* distance) {
  const f32 lengthSquared = MeshDot(delta, delta);
  if (!(lengthSquared > 0.0f)) return false;  // no direction to travel
  const f32 length = std::sqrt(lengthSquared);
  const f32 d[3] = {delta[0] / length, delta[1] / length, delta[2] / length};
  return MeshRayHitsTriangle(a, b, c, tolerance, origin, d, lengthSquared, distance);
}

TriangleMesh::TriangleMesh() {
  tree.Clear();
  if (g_Root) g_Root->AddMesh(this);
}

// The observer is told first, while the arrays are still filled, and the mesh leaves the registry
// before its storage goes, so nobody finds it there half freed.
TriangleMesh::~TriangleMesh() {
  if (g_Observer) g_Observer->NotifyMesh(this, 1, userData);
  if (g_Root) g_Root->RemoveMesh(this);
  halfEdgeEdges.Free();
  edges.Free();
  tree.Free();
  regionIds.Free();
  inputIndex.Free();
  inputTriangles.Free();
  triangles.Free();
  vertices.Free();
}

// All failures after the allocation clear built and fall through to one exit that deletes the
// mesh, so the caller receives either a complete mesh or null.
TriangleMesh* TriangleMesh::Create(const f32* source, u16 vertexCount, const u16* indices, u32 indexCount,
                                   u8 options, u8 fastTree, u32 vertexStride) {
  const u32 triangleCount = indexCount / 3;
  // With at most 65,535 triangles the highest index is 65,534. It fits 16 bits and leaves 0xFFFF
  // free to mean no neighbour or no region yet.
  if (triangleCount > kMostTriangles) return nullptr;
  // Checked before anything is allocated, because the later steps look up vertices by these
  // indices without testing them again.
  for (u32 i = 0; i < triangleCount * 3; ++i)
    if (indices[i] >= vertexCount) return nullptr;  // a corner that does not exist
  auto* mesh = new TriangleMesh();
  if (!mesh) return nullptr;
  bool built = mesh->vertices.SetCapacity(vertexCount + 1u) && MeshSizeExactly(mesh->triangles, triangleCount);
  if (built) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(source);
    for (u32 i = 0; i < vertexCount; ++i) std::memcpy(mesh->vertices[i].v, bytes + i * vertexStride, 12);
    // A 16-byte load of the last 12-byte point reads 4 bytes past it. This zeroed extra point
    // keeps that read inside the storage, and the count leaves it out.
    mesh->vertices[vertexCount] = Point{};
    mesh->vertices.count = vertexCount;
    if (triangleCount) std::memcpy(mesh->triangles.data, indices, triangleCount * sizeof(Triangle));
    if (options != 1) built = mesh->RemoveDegenerateTriangles();
  }
  built = built && mesh->BuildTree(fastTree);
  if (built) {
    // One 4-byte entry per half-edge, so two triangles need 24 bytes. The block is shared by the
    // next three steps and freed at the end of this scope.
    MeshStepBlock adjacent(mesh->triangles.count * 3 * 4);
    built = mesh->triangles.count == 0 || adjacent.As<s32>();
    built = built && mesh->BuildAdjacency(adjacent.As<s32>());
    if (built) mesh->BuildCoplanarRegions(adjacent.As<s32>());
    // BuildCoplanarRegions returns nothing; a region count that differs from the triangle count is
    // how its failure shows.
    built = built && mesh->regionIds.count == mesh->triangles.count;
    if (built && options != 0) built = mesh->BuildEdgeTable(adjacent.As<s32>());
  }
  if (!built) {
    delete mesh;
    return nullptr;
  }
  return mesh;
}

// Counts the survivors first and leaves early when nothing is dropped. The input arrays then stay
// empty, which InputIndex takes to mean that the numbering is unchanged.
bool TriangleMesh::RemoveDegenerateTriangles() {
  const f32 eps = MeshDegenerateEpsilon();
  const u32 count = triangles.count;
  auto degenerate = [&](const Triangle& t) {
    const f32* a = vertices[t.v[0]].v;
    const f32* b = vertices[t.v[1]].v;
    const f32* c = vertices[t.v[2]].v;
    f32 ab[3], ac[3], bc[3], x[3];
    MeshSub(b, a, ab);
    MeshSub(c, a, ac);
    MeshSub(c, b, bc);
    const f32 eAB = MeshDot(ab, ab);
    const f32 eAC = MeshDot(ac, ac);
    const f32 eBC = MeshDot(bc, bc);
    // These are squared lengths, so an edge of about 1e-4 units or shorter makes the triangle
    // degenerate.
    if (eAB <= eps || eAC <= eps || eBC <= eps) return true;
    MeshCross(ab, ac, x);
    // The squared cross product is the product of both squared lengths and the squared sine of the
    // angle between them, so this asks whether the sine is about 1e-4 or less, whatever the
    // triangle's size. The two tests below do the same at corners c and b.
    if (MeshDot(x, x) <= eAB * eps * eAC) return true;
    MeshCross(bc, ac, x);
    if (MeshDot(x, x) <= eAC * eps * eBC) return true;
    MeshCross(bc, ab, x);
    return MeshDot(x, x) <= eBC * eps * eAB;
  };
  u32 kept = 0;
  for (u32 t = 0; t < count; ++t)
    if (!degenerate(triangles[t])) ++kept;
  if (kept == count) return true;
  if (!MeshSizeExactly(inputTriangles, count) || !MeshSizeExactly(inputIndex, kept)) return false;
  // The full input is saved before compaction, which overwrites triangles in place.
  std::memcpy(inputTriangles.data, triangles.data, count * sizeof(Triangle));
  u32 next = 0;
  for (u32 t = 0; t < count; ++t) {
    if (degenerate(inputTriangles[t])) continue;
    triangles[next] = inputTriangles[t];
    // If triangle 1 of three is dropped, inputIndex becomes 0, 2, so stored triangle 1 still
    // reports as the caller's triangle 2.
    inputIndex[next] = static_cast<u16>(t);
    ++next;
  }
  triangles.count = kept;
  return triangles.SetCapacity(kept);
}

// Hands the tree builder one item per triangle and an order list that starts as 0, 1, 2 and so on.
// Both blocks are working storage, released on return.
bool TriangleMesh::BuildTree(u8 fastTree) {
  const u32 count = triangles.count;
  MeshStepBlock items(count * static_cast<u32>(sizeof(TriangleTree::BuildItem)));
  MeshStepBlock order(count * 2);
  if (count && (!items.As<void>() || !order.As<void>())) return false;
  TriangleTree::BuildInput input = {vertices.data ? vertices[0].v : nullptr, items.As<TriangleTree::BuildItem>(),
                                    static_cast<u16>(count), order.As<u16>()};
  for (u32 t = 0; t < count; ++t) {
    TriangleTree::BuildItem& item = input.items[t];
    item.triangle = static_cast<u16>(t);
    for (u32 k = 0; k < 3; ++k) item.corners[k] = triangles[t].v[k];
    input.order[t] = static_cast<u16>(t);
  }
  return tree.Build(input, fastTree);
}

// Pairs half-edges that run in opposite directions between the same two vertices, so only
// neighbours with matching winding are linked; edges running the same way stay at -1. The lists
// per vertex spare comparing every half-edge with every other.
bool TriangleMesh::BuildAdjacency(s32* adjacent) const {
  // Per vertex a list of the half-edges not paired yet that end there, newest first.
  struct Entry {
    u32 halfEdge;
    u32 start;
    s32 next;
  };
  const u32 halfEdges = triangles.count * 3;
  if (halfEdges == 0) return true;
  MeshStepBlock headBlock(vertices.count * 4);
  MeshStepBlock entryBlock(halfEdges * static_cast<u32>(sizeof(Entry)));
  auto* heads = headBlock.As<s32>();
  auto* entries = entryBlock.As<Entry>();
  if (!heads || !entries) return false;
  for (u32 v = 0; v < vertices.count; ++v) heads[v] = -1;
  u32 used = 0;
  for (u32 h = 0; h < halfEdges; ++h) {
    const Triangle& tri = triangles[h / 3];
    const u32 k = h % 3;
    // Half-edge 3t + k runs from corner k + 2 to corner k, modulo 3, and faces corner k + 1. In
    // triangle (0, 1, 2) half-edge 0 runs from vertex 2 to 0; a second triangle (0, 2, 3) has
    // half-edge 4 running from 0 to 2, so 0 and 4 pair up.
    const u32 a = tri.v[(k + 2) % 3];
    const u32 b = tri.v[k];
    const u32 third = tri.v[(k + 1) % 3];
    adjacent[h] = -1;
    // Lists are kept by end vertex, and the partner sought runs from b to a, so it stands in the
    // list of a with b as its start.
    for (s32 e = heads[a]; e >= 0; e = entries[e].next) {
      if (entries[e].start != b) continue;
      const u32 other = entries[e].halfEdge;
      // The same triangle given twice with opposite windings is not its own neighbour.
      if (triangles[other / 3].v[(other % 3 + 1) % 3] == third) continue;
      adjacent[h] = static_cast<s32>(other);
      // The entry stays in its list after pairing. A third triangle on the same edge can therefore
      // claim this partner again, which leaves the earlier link pointing one way only;
      // BuildEdgeTable tests for that.
      adjacent[other] = static_cast<s32>(h);
      break;
    }
    if (adjacent[h] >= 0) continue;
    // Each half-edge is entered at most once, so the block of one entry per half-edge cannot
    // overflow.
    entries[used] = {h, a, heads[b]};
    heads[b] = static_cast<s32>(used++);
  }
  return true;
}

// Flood fill across paired half-edges: every triangle without a number starts a region and pulls
// in neighbours lying in its plane. Needs the result of BuildAdjacency for the current triangles.
void TriangleMesh::BuildCoplanarRegions(const s32* adjacent) {
  const u32 count = triangles.count;
  if (!MeshSizeExactly(regionIds, count)) return;
  if (count == 0) return;
  MeshStepBlock workBlock(count * 2);
  auto* work = workBlock.As<u16>();
  if (!work) {
    // Emptying the array is the failure signal that Create checks for.
    regionIds.Free();
    return;
  }
  for (u32 t = 0; t < count; ++t) regionIds[t] = 0xFFFF;
  u16 region = 1;
  for (u32 start = 0; start < count; ++start) {
    if (regionIds[start] != 0xFFFF) continue;
    // Raised before use, so the first region is number 2.
    ++region;
    regionIds[start] = region;
    u32 head = 0, tail = 0;
    // A triangle gets its number before it is queued and is thus queued only once, which is why a
    // queue of count entries is enough.
    work[tail++] = static_cast<u16>(start);
    while (head < tail) {
      const u32 t = work[head++];
      for (u32 k = 0; k < 3; ++k) {
        const s32 n = adjacent[3 * t + k];
        if (n < 0) continue;
        const u32 nt = static_cast<u32>(n) / 3;
        if (regionIds[nt] != 0xFFFF) continue;
        const f32* w0 = vertices[triangles[t].v[k]].v;
        const f32* w1 = vertices[triangles[t].v[(k + 1) % 3]].v;
        const f32* w2 = vertices[triangles[t].v[(k + 2) % 3]].v;
        // The corner of the neighbour that is not on the shared edge, following the half-edge
        // layout of BuildAdjacency: for n = 4 it is corner 2 of triangle 1.
        const f32* p = vertices[triangles[nt].v[(static_cast<u32>(n) % 3 + 1) % 3]].v;
        f32 e1[3], e2[3], e3[3], x[3];
        MeshSub(w2, w0, e1);
        MeshSub(w1, w0, e2);
        MeshSub(p, w0, e3);
        MeshCross(e2, e3, x);
        // If the two edges at w0 are perpendicular and one unit long, the value is the height of p
        // above the plane; with edges of 10 units it is 100 times that height. Each neighbour is
        // compared with the triangle it was reached from, not with the region's first one.
        if (std::fabs(MeshDot(e1, x)) > kMeshCoplanarVolume) continue;
        regionIds[nt] = region;
        work[tail++] = static_cast<u16>(nt);
      }
    }
  }
}

// Gives both halves of a shared edge one common record. Storage is reserved for the worst case of
// one record per half-edge and trimmed at the end: two triangles sharing an edge have 6 half-edges
// but 5 records.
bool TriangleMesh::BuildEdgeTable(const s32* adjacent) {
  const u32 halfEdges = triangles.count * 3;
  if (!MeshSizeExactly(halfEdgeEdges, halfEdges) || !edges.SetCapacity(halfEdges)) return false;
  edges.count = 0;
  for (u32 h = 0; h < halfEdges; ++h) {
    const u16 t = static_cast<u16>(h / 3);
    const s32 n = adjacent[h];
    // An edge shared by three or more triangles leaves some half-edges with a partner
    // that pairs with another: those get a record of their own.
    const bool mutual = n >= 0 && adjacent[n] == static_cast<s32>(h);
    // The lower half-edge of a mutual pair makes the record and enters it for both, so the higher
    // one is already served.
    if (mutual && static_cast<u32>(n) < h) continue;  // made at n
    const u32 record = edges.count++;
    // The record names the triangle of the lower half-edge first. Coming from the other side, the
    // triangle across is therefore in triangle, not in neighbour.
    edges[record] = {t, n >= 0 ? static_cast<u16>(static_cast<u32>(n) / 3) : kOpen};
    halfEdgeEdges[h] = record;
    if (mutual) halfEdgeEdges[static_cast<u32>(n)] = record;
  }
  return edges.SetCapacity(edges.count);
}

bool TriangleMesh::Load(const void* data, u32 size) {
  ChunkReader reader(data, size);
  Read(reader);
  reader.ResolveFixups();
  // The flag is asked rather than the result of Read, so a failure flagged while resolving fixups
  // counts as well.
  return reader.failed == 0;
}

bool TriangleMesh::Read(ChunkReader& reader) {
  reader.Register(this, TypeCode::kTriangleMesh, this);
  ReadSharedHeader(reader);
  if (!reader.FindChunk(0x1EEE, 12, 3, true)) return false;
  const u32 v = reader.ReadU32();
  const u32 t = reader.ReadU32();
  const u32 d = reader.ReadU32();
  // An edge table has at most one record per half-edge, hence 3 * t. The test on t comes first, so
  // that product and the chunk sizes below cannot overflow 32 bits.
  if (v > kMostVertices || t > kMostTriangles || d > 3 * t) {
    reader.failed = 1;
    return false;
  }
  auto fail = [&reader] {
    reader.failed = 1;
    return false;
  };
  // This chunk and the other optional ones leave their array untouched when absent.
  if (reader.FindChunk(0x1EEF, 12 * v, 3, false)) {
    if (!vertices.SetCapacity(v + 1)) return fail();
    for (u32 i = 0; i < v; ++i)
      for (f32& c : vertices[i].v) c = reader.ReadF32();
    vertices[v] = Point{};
    vertices.count = v;
  }
  if (reader.FindChunk(0x1EF0, 6 * t, 3, false)) {
    if (t && vertices.count == 0) return fail();  // triangles without vertices
    if (!MeshSizeExactly(triangles, t)) return fail();
    for (u32 i = 0; i < t; ++i)
      for (u16& c : triangles[i].v) {
        c = reader.ReadU16();
        if (c >= vertices.count) return fail();
      }
  }
  if (reader.FindChunk(0x1EF1, 2 * t, 3, false)) {
    if (!MeshSizeExactly(regionIds, t)) return fail();
    for (u32 i = 0; i < t; ++i) regionIds[i] = reader.ReadU16();
  }
  if (reader.FindChunk(0x1EF2, 12 * t, 3, false)) {
    if (!MeshSizeExactly(halfEdgeEdges, 3 * t)) return fail();
    for (u32 i = 0; i < 3 * t; ++i) halfEdgeEdges[i] = reader.ReadU32();
  }
  if (reader.FindChunk(0x1EF3, 4 * d, 3, false)) {
    if (!MeshSizeExactly(edges, d)) return fail();
    for (u32 i = 0; i < d; ++i) {
      edges[i].triangle = reader.ReadU16();
      edges[i].neighbour = reader.ReadU16();
      // A neighbour is either a real triangle or kOpen; t never exceeds 65,535, so the two cannot
      // be confused.
      if (edges[i].triangle >= t || (edges[i].neighbour >= t && edges[i].neighbour != kOpen)) return fail();
    }
  }
  // Waits until both chunks are read, since the bound is the number of edges. Half-edge entries
  // without any edge records fail here.
  for (u32 i = 0; i < halfEdgeEdges.count; ++i)
    if (halfEdgeEdges[i] >= edges.count) return fail();
  tree.Read(reader);
  if (reader.failed) return false;
  // Queries use the triangle numbers in the tree as array indices, so the tree must fit the
  // triangles actually read.
  if (!tree.IsConsistent(triangles.count)) return fail();
  // Without this chunk no triangles were removed as far as the mesh knows, and InputIndex returns
  // each number unchanged.
  if (!reader.FindChunk(0x1EF6, 4, 3, false)) return true;
  const u32 t0 = reader.ReadU32();
  if (t0 > kMostTriangles) return fail();
  if (reader.FindChunk(0x1EF7, 6 * t0, 3, false)) {
    if (!MeshSizeExactly(inputTriangles, t0)) return fail();
    for (u32 i = 0; i < t0; ++i)
      for (u16& c : inputTriangles[i].v) c = reader.ReadU16();
  }
  // The two chunks store the numbering differently: 0x1EF8 holds values three times the triangle
  // number, so 6 means triangle 2, while 0x1EFB holds the number itself. If both are present, the
  // second overwrites the first.
  auto readIndices = [&](u32 divisor) {
    if (!MeshSizeExactly(inputIndex, t)) return fail();
    for (u32 i = 0; i < t; ++i) {
      inputIndex[i] = static_cast<u16>(reader.ReadU16() / divisor);
      if (inputIndex[i] >= t0) return fail();
    }
    return true;
  };
  if (reader.FindChunk(0x1EF8, 2 * t, 3, false) && !readIndices(3)) return false;
  if (!reader.FindChunk(0x1EFB, 2 * t, 3, false)) return reader.failed == 0;
  return readIndices(1) && reader.failed == 0;
}

u32 TriangleMesh::CollectTrianglesInBox(const f32 box[6], u16* out, u32 capacity) const {
  if (triangles.count == 0 || capacity == 0) return 0;
  if (tree.nodeCount == 0) {
    // One triangle and no node: the root box is the triangle's.
    if (triangles.count != 1 || !MeshRootOverlaps(box, box + 3, tree.minimum, tree.extent)) return 0;
    out[0] = 0;
    return 1;
  }
  // A result equal to capacity may mean that the list was cut short; Cast relies on this to decide
  // whether to collect again.
  return tree.CollectInBox(box, out, capacity, tree.extent, tree.minimum);
}

u32 TriangleMesh::CollectTrianglesAlongSegment(const f32 origin[3], const f32 direction[3], f32 length, u16* out,
                                               u32 capacity, const f32 inflation[3], const f32 scale[3]) const {
  if (triangles.count == 0 || capacity == 0) return 0;
  f32 rootExtent[3], rootMinimum[3];
  // Scaling the root box alone puts the whole tree into the scaled frame, because the walk is
  // given this extent and minimum instead of the tree's own.
  for (u32 i = 0; i < 3; ++i) {
    rootExtent[i] = tree.extent[i] * scale[i];
    rootMinimum[i] = tree.minimum[i] * scale[i];
  }
  u32 axisLike = 0;
  for (u32 i = 0; i < 3; ++i)
    if (std::fabs(direction[i]) <= kMeshAxisComponent) ++axisLike;
  // With two components near zero the segment's bounding box is hardly larger than the segment, so
  // the box walk suffices. From z = 5 along (0, 0, -1) for 10 units, the box spans z from -5 to 5.
  if (axisLike >= 2) {
    f32 box[6];
    for (u32 i = 0; i < 3; ++i) {
      const f32 a = origin[i];
      const f32 b = origin[i] + direction[i] * length;
      box[i] = (a < b ? a : b) - inflation[i];
      box[i + 3] = (a < b ? b : a) + inflation[i];
    }
    if (tree.nodeCount == 0) {
      if (triangles.count != 1 || !MeshRootOverlaps(box, box + 3, rootMinimum, rootExtent)) return 0;
      out[0] = 0;
      return 1;
    }
    return tree.CollectInBox(box, out, capacity, rootExtent, rootMinimum);
  }
  f32 segment[9];
  for (u32 i = 0; i < 3; ++i) {
    // The query takes midpoint, half vector and inflation, in that order. The half vector is
    // computed first because the midpoint needs it: origin 2, direction 0.6 and length 10 give
    // half 3 and midpoint 5.
    segment[i + 3] = direction[i] * length * 0.5f;
    segment[i] = origin[i] + segment[i + 3];
    segment[i + 6] = inflation[i];
  }
  if (tree.nodeCount == 0) {
    if (triangles.count != 1) return 0;
    SegmentQuery query;
    query.Set(segment);
    const Vector4 root[2] = {{rootMinimum[0], rootMinimum[1], rootMinimum[2], 0.0f},
                             {rootMinimum[0] + rootExtent[0], rootMinimum[1] + rootExtent[1],
                              rootMinimum[2] + rootExtent[2], 0.0f}};
    if (SegmentQuery::IsSeparated(query, root).x != 0.0f) return 0;
    out[0] = 0;
    return 1;
  }
  return tree.CollectAlongSegment(segment, out, capacity, rootExtent, rootMinimum);
}

// The common body of RayCast and RayTest. Candidates come from the tree by their boxes, then each
// passes the material filter, the exact triangle test and the back-side check before it counts.
// With StopAtFirst set, hits may be null.
template <bool StopAtFirst>
bool TriangleMesh::Cast(const RayQuery& query, RayHitList* hits, const MeshShape* shape) const {
  const u32 count = triangles.count;
  if (count == 0) return false;
  static const f32 kUnscaled[3] = {1.0f, 1.0f, 1.0f};
  static const f32 kNoInflation[3] = {0.0f, 0.0f, 0.0f};
  const f32* scale = shape ? shape->scale : kUnscaled;
  const LocalRay& ray = query.ray;
  // The segment tested is origin + direction x length, taken as the ray test takes it.
  const f32 delta[3] = {ray.direction[0] * ray.length, ray.direction[1] * ray.length, ray.direction[2] * ray.length};
  const f32 lengthSquared = MeshDot(delta, delta);
  if (!(lengthSquared > 0.0f)) return false;
  const f32 length = std::sqrt(lengthSquared);
  const f32 unit[3] = {delta[0] / length, delta[1] / length, delta[2] / length};
  // A mesh of fewer than 128 triangles gets room for all of them, so its count of candidates never
  // reaches 128 and the second collection below is skipped.
  const u32 onStack = count < kMeshRayCandidatesOnStack ? count : kMeshRayCandidatesOnStack;
  TempBuffer stackCandidates(onStack * 2);
  u16* candidates = static_cast<u16*>(stackCandidates.Payload());
  u32 found = CollectTrianglesAlongSegment(ray.origin, ray.direction, ray.length, candidates, onStack, kNoInflation,
                                           scale);
  void* pooled = nullptr;
  // Exactly 128 found means there may be more. The second call starts over with room for every
  // triangle; if the pool has no block, the 128 already found are used.
  if (found == kMeshRayCandidatesOnStack && g_ScratchPool) {
    // The stack list filled up: collect them all into a block of the scratch pool.
    pooled = g_ScratchPool->Alloc(count * 2);
    if (pooled) {
      candidates = static_cast<u16*>(pooled);
      found = CollectTrianglesAlongSegment(ray.origin, ray.direction, ray.length, candidates, count, kNoInflation,
                                           scale);
    }
  }
  const bool perTriangle = shape && shape->materialIndices.count != 0;
  Material* shapeMaterial = shape ? shape->material : nullptr;
  bool any = false;
  for (u32 c = 0; c < found && !(StopAtFirst && any); ++c) {
    const u32 t = candidates[c];
    Material* material = shapeMaterial;
    if (perTriangle) {
      material = shape->GetTriangleMaterial(t);
      // Only materials given per triangle are filtered here, and a triangle without a material
      // passes.
      if (material && MaterialFilter::Rejects(&query.includeMask, static_cast<u32>(material->tag))) continue;
    }
    f32 corner[3][3];
    for (u32 k = 0; k < 3; ++k)
      for (u32 i = 0; i < 3; ++i) corner[k][i] = vertices[triangles[t].v[k]].v[i] * scale[i];
    f32 distance;
    if (!MeshRayHitsTriangle(corner[0], corner[1], corner[2], kMeshRayTolerance, ray.origin, unit, lengthSquared,
                             &distance))
      continue;
    f32 ab[3], bc[3], normal[3];
    MeshSub(corner[1], corner[0], ab);
    MeshSub(corner[2], corner[1], bc);
    MeshCross(ab, bc, normal);
    const f32 norm = std::sqrt(MeshDot(normal, normal));
    if (!(norm > 0.0f)) continue;  // no plane to report
    for (f32& n : normal) n /= norm;
    // A positive product means the ray travels the same way as the normal and so meets the back.
    // For corners (0, 0, 0), (1, 0, 0), (0, 1, 0) the normal is (0, 0, 1), and a ray going down z
    // hits the front.
    if (MeshDot(ray.direction, normal) > 0.0f && !(query.flags & RayQuery::kBackFaces)) continue;
    any = true;
    // Leaves before the hit list is touched, and by break rather than return so that the pool
    // block below is still freed.
    if (StopAtFirst) break;
    RayHit hit;
    for (u32 i = 0; i < 3; ++i) {
      hit.point[i] = ray.origin[i] + ray.direction[i] * distance;
      hit.normal[i] = normal[i];
    }
    hit.distance = distance;
    hit.material = material;
    hit.feature = static_cast<s32>(InputIndex(t));
    hits->Append(hit);
  }
  if (pooled) g_ScratchPool->Free(pooled);
  return any;
}

bool TriangleMesh::RayCast(const RayQuery& query, RayHitList& hits, const MeshShape* shape) const {
  hits.count = 0;
  return Cast<false>(query, &hits, shape);
}

bool TriangleMesh::RayTest(const RayQuery& query, const MeshShape* shape) const {
  return Cast<true>(query, nullptr, shape);
}

}  // namespace Motion
