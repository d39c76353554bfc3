/*
 * Checks triangle meshes and the box tree over them, from building through queries to saving and
 * loading. Geometry gathered in a MeshGeometry becomes a mesh kept alive by a MeshHold, and its
 * answers are compared with ones found more plainly: exact triangle boxes, a walk that decodes one
 * node at a time, and a reference build based on stable sorts. Leaf boxes may be larger than their
 * triangles, so checks against exact boxes allow extra reports but no missing ones, while tree
 * against tree is compared exactly, order included. For loading, saved bytes are taken apart into
 * chunks, changed and joined again, and a global list records what the observer is told.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "motion/interface/trianglemeshcalls.h"
#include "motion/runtime/chunkreader.h"
#include "motion/runtime/chunkwriter.h"
#include "motion/runtime/motion.h"
#include "motion/runtime/root.h"
#include "motion/runtime/services.h"
#include "motion/runtime/tests/countingallocator.h"
#include "motion/shapes/material.h"
#include "motion/shapes/meshshape.h"
#include "motion/shapes/shape.h"
#include "motion/shapes/trianglemesh.h"
#include "motion/shapes/trianglemeshwriter.h"
#include "motion/shapes/triangletree.h"

namespace {

using Motion::TriangleMesh;
using Motion::TriangleTree;

class MotionTriangleMesh : public RunningMotionLibrary {};

// A mesh's geometry as the tests build it.
struct MeshGeometry {
  std::vector<f32> vertices;  // x, y, z per vertex
  std::vector<u16> indices;   // three per triangle

  // Adds a new vertex at each call, even for a position already present, and returns its number.
  // Numbers are u16, which limits how many vertices a test can use.
  u16 Vertex(f32 x, f32 y, f32 z) {
    vertices.insert(vertices.end(), {x, y, z});
    return static_cast<u16>(vertices.size() / 3 - 1);
  }
  // The order of the corners sets the winding and with it the side that one-sided rays can hit.
  void Triangle(u16 a, u16 b, u16 c) { indices.insert(indices.end(), {a, b, c}); }
  // A triangle of three new vertices.
  void Loose(f32 ax, f32 ay, f32 az, f32 bx, f32 by, f32 bz, f32 cx, f32 cy, f32 cz) {
    // The first two corners are added in statements of their own because the order in which call
    // arguments are evaluated is open; only the third may then sit inside the call. Since no
    // vertex is shared, such a triangle has no neighbours.
    const u16 a = Vertex(ax, ay, az);
    const u16 b = Vertex(bx, by, bz);
    Triangle(a, b, Vertex(cx, cy, cz));
  }
  // As the tests below show, options 0 and 2 remove degenerate triangles while 1 keeps them, and
  // options 1 and 2 build the edge table while 0 does not. A fastTree of 1 splits ranges at the
  // median, and 0 looks for a split by volume.
  TriangleMesh* Create(u8 options = 2, u8 fastTree = 0) const {
    return TriangleMesh::Create(vertices.data(), static_cast<u16>(vertices.size() / 3), indices.data(),
                                static_cast<u32>(indices.size()), options, fastTree);
  }
};

// Meshes go with their last hold.
struct MeshHold {
  // Accepts null, so a test can wrap the result first and assert on it afterwards. New meshes
  // start without a hold, which makes this one the first.
  explicit MeshHold(TriangleMesh* held) : mesh(held) {
    if (mesh) mesh->refCount.fetch_add(1);
  }
  ~MeshHold() {
    if (mesh) mesh->Release();
  }
  // A copy would release the mesh a second time for a single hold.
  MeshHold(const MeshHold&) = delete;
  MeshHold& operator=(const MeshHold&) = delete;
  TriangleMesh* operator->() const { return mesh; }
  TriangleMesh* mesh;
};

// A grid of cells x cells unit squares at z 0, two triangles each, row by row.
MeshGeometry MeshGrid(u32 cells, f32 spacing = 1.0f) {
  MeshGeometry g;
  for (u32 y = 0; y <= cells; ++y)
    for (u32 x = 0; x <= cells; ++x) g.Vertex(x * spacing, y * spacing, 0.0f);
  for (u32 y = 0; y < cells; ++y)
    for (u32 x = 0; x < cells; ++x) {
      // Rows are cells + 1 vertices long. With 6 cells, the square at x 2, y 1 has a = 9, b = 10
      // and c = 16, giving the triangles (9, 10, 16) and (10, 17, 16), both counterclockwise seen
      // from +z.
      const u16 a = static_cast<u16>(y * (cells + 1) + x);
      const u16 b = static_cast<u16>(a + 1);
      const u16 c = static_cast<u16>(a + cells + 1);
      g.Triangle(a, b, c);
      g.Triangle(b, static_cast<u16>(c + 1), c);
    }
  return g;
}

// The exact box of triangle t (lower x, y, z, upper x, y, z).
std::vector<f32> MeshExactBox(const TriangleMesh& mesh, u32 t) {
  // Starts inside out, so that the first corner sets all six bounds.
  std::vector<f32> box = {1e30f, 1e30f, 1e30f, -1e30f, -1e30f, -1e30f};
  for (u16 v : mesh.triangles[t].v)
    for (u32 i = 0; i < 3; ++i) {
      box[i] = std::min(box[i], mesh.vertices[v].v[i]);
      box[i + 3] = std::max(box[i + 3], mesh.vertices[v].v[i]);
    }
  return box;
}

// Boxes that only touch count as overlapping: an upper x of 1 against a lower x of 1 passes both
// comparisons.
bool MeshBoxOverlaps(const std::vector<f32>& a, const f32 b[6]) {
  for (u32 i = 0; i < 3; ++i)
    if (a[i + 3] < b[i] || a[i] > b[i + 3]) return false;
  return true;
}

// Calls visit(triangle, leaf box) for every leaf under node with the given box, decoded
// as queries decode; checks on the way that every child box lies inside its node's box.
void VisitTreeLeaves(const TriangleTree& tree, u32 node, const f32 lower[3], const f32 size[3],
                 const std::function<void(u32, const f32*)>& visit) {
  // A node stores its children's boxes relative to its own box, so they can be decoded only on the
  // way down, with the box of the node at hand.
  f32 boxes[2][6];
  TriangleTree::DecodeNode(tree.nodes[node], lower, size, false, boxes[0], boxes[1]);
  const u16 children[2] = {tree.nodes[node].left, tree.nodes[node].right};
  for (u32 c = 0; c < 2; ++c) {
    for (u32 i = 0; i < 3; ++i) {
      EXPECT_GE(boxes[c][i], lower[i]);
      EXPECT_LE(boxes[c][i + 3], lower[i] + size[i]);
    }
    // Bit 0 marks the left child as a leaf and bit 1 the right one. For a leaf the child number is
    // a triangle, otherwise a node.
    if (tree.nodes[node].flags & (1u << c)) {
      visit(children[c], boxes[c]);
    } else {
      // The decoded box becomes the frame in which the child's own two boxes are stored.
      const f32 childSize[3] = {boxes[c][3] - boxes[c][0], boxes[c][4] - boxes[c][1], boxes[c][5] - boxes[c][2]};
      VisitTreeLeaves(tree, children[c], boxes[c], childSize, visit);
    }
  }
}

// Follows the leaf bits downwards; the box of a node does not matter here, only how many triangles
// a split put on each side.
u32 TreeLeavesUnder(const TriangleTree& tree, u32 node) {
  u32 count = 0;
  const TriangleTree::Node& n = tree.nodes[node];
  count += (n.flags & TriangleTree::kLeftLeaf) ? 1 : TreeLeavesUnder(tree, n.left);
  count += (n.flags & TriangleTree::kRightLeaf) ? 1 : TreeLeavesUnder(tree, n.right);
  return count;
}

// The default capacity is larger than any mesh used here, so the answer is complete. The triangles
// come back in the order in which the walk met them, and several tests rely on that.
std::vector<u16> MeshInBox(const TriangleMesh& mesh, std::vector<f32> box, u32 capacity = 65535) {
  std::vector<u16> out(capacity);
  out.resize(mesh.CollectTrianglesInBox(box.data(), out.data(), capacity));
  return out;
}

// Normalises the direction, so that a query's length and the distances of its hits are in units of
// the mesh. A zero direction would divide by zero.
Motion::RayQuery MeshRay(std::vector<f32> origin, std::vector<f32> direction, f32 length, u32 flags = 0) {
  Motion::RayQuery query;
  query.flags = flags;
  const f32 norm = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
  for (u32 i = 0; i < 3; ++i) {
    query.ray.origin[i] = origin[i];
    query.ray.direction[i] = direction[i] / norm;
  }
  query.ray.length = length;
  return query;
}

std::vector<u8> MeshStream(const TriangleMesh& mesh) {
  Motion::ChunkWriter writer;
  Motion::WriteTriangleMesh(mesh, writer);
  return writer.bytes;
}

// A stream's chunks, to take apart and put together again.
struct MeshChunk {
  // The key and the bytes after the header; the header itself is made afresh when the chunks are
  // joined.
  u16 key;
  std::vector<u8> payload;
};
// A chunk begins with eight bytes, the key at 0 and the size at 4, and the size includes those
// eight: 12 bytes of payload give a size of 20. The loop trusts the sizes as the writer made them;
// one below 8 would break the payload range.
std::vector<MeshChunk> MeshChunks(const std::vector<u8>& bytes) {
  std::vector<MeshChunk> chunks;
  for (size_t at = 0; at + 8 <= bytes.size();) {
    u16 key;
    u32 size;
    std::memcpy(&key, &bytes[at], 2);
    std::memcpy(&size, &bytes[at + 4], 4);
    chunks.push_back({key, std::vector<u8>(bytes.begin() + at + 8, bytes.begin() + at + size)});
    at += size;
  }
  return chunks;
}
// The writer works out each size again, so a payload cut short still gets a header that fits it.
// The damage tests thereby reach the checks on the contents instead of stumbling over the framing.
std::vector<u8> JoinMeshChunks(const std::vector<MeshChunk>& chunks) {
  Motion::ChunkWriter writer;
  for (const MeshChunk& c : chunks) {
    writer.BeginChunk(c.key);
    if (!c.payload.empty()) writer.Bytes(c.payload.data(), static_cast<u32>(c.payload.size()));
    writer.EndChunk();
  }
  return writer.bytes;
}
// Returns the first chunk with the key, or null. The pointer goes into the vector and is no longer
// valid once chunks are inserted or removed.
MeshChunk* FindMeshChunk(std::vector<MeshChunk>& chunks, u16 key) {
  for (MeshChunk& c : chunks)
    if (c.key == key) return &c;
  return nullptr;
}
// The width written is that of T, which is why callers name it, as in PutMeshChunk<u16>. The
// offset counts bytes of the payload, and the value has to fit inside it.
template <class T>
void PutMeshChunk(MeshChunk* chunk, u32 offset, T value) {
  std::memcpy(chunk->payload.data() + offset, &value, sizeof(value));
}

// Works from the smallest tree upwards: node layout, sort order, median split, then box and
// segment walks on a flat grid.
TEST_F(MotionTriangleMesh, TreesSplitQuantizeAndWalkAsBuilt) {
  {
    SCOPED_TRACE("two triangles: one node, both children leaves");
    MeshGeometry g;
    g.Loose(0, 0, 0, 1, 0, 0, 0, 1, 0);
    g.Loose(5, 0, 0, 6, 0, 0, 5, 1, 0);
    for (u8 fast : {0, 1}) {
      MeshHold mesh(g.Create(2, fast));
      // A tree with two children per node has one node fewer than it has triangles, so two
      // triangles need one.
      ASSERT_EQ(1, mesh->tree.nodeCount);
      EXPECT_EQ(3, mesh->tree.nodes[0].flags & 3);
      EXPECT_EQ(std::vector<u16>({0, 1}), std::vector<u16>({mesh->tree.nodes[0].left, mesh->tree.nodes[0].right}));
    }
  }
  {
    SCOPED_TRACE("equal centres keep their order through the three sorts, short and long ranges");
    // Centres take one of seven values, -1.5 to 1.5 in steps of 0.5, so among 40 items ties on
    // each axis are certain.
    for (u32 count : {6u, 40u}) {
      std::vector<TriangleTree::BuildItem> items(count);
      std::mt19937 random(count);
      std::uniform_int_distribution<int> coordinate(-3, 3);
      for (auto& item : items)
        for (f32& c : item.centre) c = coordinate(random) * 0.5f;
      // Items 1 and 4 tie on all three axes, so no sort has a reason to swap them, and 1 must
      // still come before 4 at the end.
      items[1].centre[0] = items[4].centre[0] = 0.25f;  // two with one centre on every axis
      items[1].centre[1] = items[4].centre[1] = -0.0f;
      items[1].centre[2] = items[4].centre[2] = 7.0f;
      std::vector<u16> order(count), expected(count);
      for (u32 i = 0; i < count; ++i) order[i] = expected[i] = static_cast<u16>(i);
      // Each sort starts from the order that the previous axis left, in both lists, so ties on y
      // keep their x order and ties on z their y order. Starting again from 0, 1, 2 would give
      // another result.
      for (u32 axis = 0; axis < 3; ++axis) {
        TriangleTree::SortByCentre(items.data(), order.data(), count, axis, nullptr);
        std::stable_sort(expected.begin(), expected.end(), [&](u16 a, u16 b) {
          return TriangleTree::SortKey(items[a].centre[axis]) < TriangleTree::SortKey(items[b].centre[axis]);
        });
        EXPECT_EQ(expected, order) << "axis " << axis << ", " << count << " items";
      }
      EXPECT_LT(std::find(order.begin(), order.end(), 1), std::find(order.begin(), order.end(), 4));
    }
    // Keys are unsigned and grow with the value, except that the two zeros do not tie: +0 gets
    // 0x7FFFFFFF, one less than -0 with 0x80000000. A plain float comparison would call them equal
    // and keep their old order instead.
    EXPECT_LT(TriangleTree::SortKey(-1.0f), TriangleTree::SortKey(-0.0f));
    EXPECT_EQ(0x80000000u, TriangleTree::SortKey(-0.0f));
    EXPECT_EQ(0x7FFFFFFFu, TriangleTree::SortKey(0.0f));
    EXPECT_LT(TriangleTree::SortKey(0.0f), TriangleTree::SortKey(1e-30f));
  }
  {
    SCOPED_TRACE("median mode splits five items 3 + 2");
    MeshGeometry g;
    // The triangles stand apart along x at 0, 2, 4, 6 and 8, so a split by count can be read off
    // directly.
    for (u32 i = 0; i < 5; ++i) g.Loose(i * 2.0f, 0, 0, i * 2.0f + 1, 0, 0, i * 2.0f, 1, 0);
    MeshHold mesh(g.Create(2, 1));
    // Five triangles need four nodes: the root, its two children, and one more below the side that
    // got three.
    ASSERT_EQ(4, mesh->tree.nodeCount);
    const TriangleTree::Node& root = mesh->tree.nodes[0];
    ASSERT_EQ(0, root.flags & 3);
    EXPECT_EQ(3u, TreeLeavesUnder(mesh->tree, root.left));
    EXPECT_EQ(2u, TreeLeavesUnder(mesh->tree, root.right));
    EXPECT_EQ(1, root.left);
    EXPECT_EQ(2, root.right);  // children numbered as made, left first
  }
  // A flat grid of 72 triangles at z 0, shared by the blocks that follow.
  MeshGeometry grid = MeshGrid(6);
  MeshHold mesh(grid.Create());
  {
    SCOPED_TRACE("a box touching a triangle's box at a face reports it");
    MeshGeometry g;
    g.Loose(0, 0, 0, 1, 0, 0, 0, 1, 1);
    g.Loose(5, 5, 5, 6, 5, 5, 5, 6, 6);
    MeshHold two(g.Create());
    // The query begins at x 1, exactly where the box of triangle 0 ends. The next one ends at x 5,
    // where the box of triangle 1 begins.
    EXPECT_EQ(std::vector<u16>({0}), MeshInBox(*two.mesh, {1.0f, 0.2f, 0.2f, 2.0f, 0.4f, 0.4f}));
    EXPECT_EQ(std::vector<u16>({1}), MeshInBox(*two.mesh, {4.0f, 5.2f, 5.2f, 5.0f, 5.4f, 5.4f}));
  }
  {
    SCOPED_TRACE("a full output stops the walk after the first ones in visiting order");
    const std::vector<f32> box = {0.5f, 0.5f, -1.0f, 2.5f, 1.5f, 1.0f};
    const std::vector<u16> all = MeshInBox(*mesh.mesh, box);
    // There must be clearly more than three answers, or the limit of three below would not cut
    // anything off.
    ASSERT_GE(all.size(), 5u);
    EXPECT_EQ(std::vector<u16>(all.begin(), all.begin() + 3), MeshInBox(*mesh.mesh, box, 3));
    // Putting the answers into a set loses none of them, so no triangle was reported twice.
    EXPECT_EQ(std::set<u16>(all.begin(), all.end()).size(), all.size());
  }
  {
    SCOPED_TRACE("segments along an axis walk as boxes, others as segments");
    const f32 none[3] = {0, 0, 0};
    const f32 unscaled[3] = {1, 1, 1};
    std::vector<u16> out(200), expected(200);
    const f32 origin[3] = {2.5f, 0.5f, 0.0f};
    // Not quite along y: x drifts by 0.0002 over the length of 4. That is still taken as an axis
    // direction, so the answer must match a box query from the origin to the end point.
    const f32 alongY[3] = {0.00005f, 1.0f, 0.0f};
    out.resize(mesh->CollectTrianglesAlongSegment(origin, alongY, 4.0f, out.data(), 200, none, unscaled));
    const f32 end[3] = {origin[0] + alongY[0] * 4.0f, origin[1] + 4.0f, 0.0f};
    const f32 box[6] = {origin[0], origin[1], 0.0f, end[0], end[1], 0.0f};
    expected.resize(mesh->tree.CollectInBox(box, expected.data(), 200, mesh->tree.extent, mesh->tree.minimum));
    EXPECT_EQ(expected, out);
    EXPECT_FALSE(out.empty());

    const f32 from[3] = {0.1f, 0.1f, 0.0f};
    const f32 diagonal[3] = {std::sqrt(0.5f), std::sqrt(0.5f), 0.0f};
    out.assign(200, 0);
    out.resize(mesh->CollectTrianglesAlongSegment(from, diagonal, 8.0f, out.data(), 200, none, unscaled));
    // The tree takes a segment as its midpoint, half its vector and an inflation for each axis.
    // Here half the length is 4 units, 2.828 on x and y, and the midpoint is 0.1 + 2.828 = 2.928;
    // the inflation stays 0.
    f32 segment[9] = {};
    for (u32 i = 0; i < 3; ++i) {
      segment[i + 3] = diagonal[i] * 8.0f * 0.5f;
      segment[i] = from[i] + segment[i + 3];
    }
    expected.assign(200, 0);
    expected.resize(mesh->tree.CollectAlongSegment(segment, expected.data(), 200, mesh->tree.extent, mesh->tree.minimum));
    EXPECT_EQ(expected, out);
    // The diagonal's own box holds the whole grid; the segment walk leaves the far corners out.
    EXPECT_LT(out.size(), 60u);
    EXPECT_GE(out.size(), 11u);
  }
  {
    SCOPED_TRACE("a flat mesh stores z bytes 0 and decodes the node's z bounds");
    // Without any height there is no range to divide into steps. The bytes must be plain zeros,
    // and the decoded bounds exactly 0 instead of a NaN from 0 / 0.
    for (s32 n = 0; n < mesh->tree.nodeCount; ++n) {
      EXPECT_EQ(0, mesh->tree.nodes[n].minSide[2]);
      EXPECT_EQ(0, mesh->tree.nodes[n].maxSide[2]);
    }
    VisitTreeLeaves(mesh->tree, 0, mesh->tree.minimum, mesh->tree.extent, [](u32, const f32* box) {
      EXPECT_EQ(0.0f, box[2]);
      EXPECT_EQ(0.0f, box[5]);
    });
  }
}

// Leaves are compared with exact boxes, answers with a search through all triangles, and the mesh
// with a copy that went through a stream.
TEST_F(MotionTriangleMesh, RandomTreesReportEveryOverlapOnceAndReadBackAsBuilt) {
  for (u32 seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    std::uniform_real_distribution<f32> where(-50.0f, 50.0f);
    std::uniform_real_distribution<f32> size(0.1f, 4.0f);
    MeshGeometry g;
    const u32 count = 30 + seed * 97;
    for (u32 t = 0; t < count; ++t) {
      // Odd seeds press the cloud to a tenth of its height, so both flat and evenly spread meshes
      // occur.
      const f32 x = where(random), y = where(random), z = where(random) * (seed % 2 ? 0.1f : 1.0f);
      g.Loose(x, y, z, x + size(random), y + size(random) * 0.3f, z, x, y + size(random), z + size(random) * 0.5f);
    }
    // Six seeds taken modulo 3 and modulo 2 give each pairing of the three options with the two
    // ways of splitting once.
    MeshHold mesh(g.Create(seed % 3, static_cast<u8>(seed % 2)));
    ASSERT_NE(nullptr, mesh.mesh);
    const TriangleMesh& m = *mesh.mesh;
    // The count is that of the triangles kept, not of those passed in, since options 0 and 2 may
    // remove some.
    ASSERT_EQ(static_cast<s32>(m.triangles.count) - 1, m.tree.nodeCount);
    std::vector<u32> seen(m.triangles.count, 0);
    VisitTreeLeaves(m.tree, 0, m.tree.minimum, m.tree.extent, [&](u32 t, const f32* box) {
      ++seen[t];
      const std::vector<f32> exact = MeshExactBox(m, t);
      for (u32 i = 0; i < 3; ++i) {
        // A leaf box is rounded to the steps of its node and must only ever grow in doing so. If
        // it cut into its triangle, a query there would miss the triangle.
        EXPECT_LE(box[i], exact[i]);
        EXPECT_GE(box[i + 3], exact[i + 3]);
      }
    });
    // Each triangle is the leaf of exactly one node; a missing or doubled one would show as 0 or
    // 2.
    EXPECT_EQ(std::vector<u32>(m.triangles.count, 1), seen);

    const std::vector<u8> bytes = MeshStream(m);
    TriangleMesh* read = Motion::CreateTriangleMeshFromData(bytes.data(), static_cast<u32>(bytes.size()));
    // Holding the mesh before the assertion makes sure that it is released however the block is
    // left.
    MeshHold back(read);
    ASSERT_NE(nullptr, read);
    for (u32 q = 0; q < 40; ++q) {
      const f32 x = where(random), y = where(random), z = where(random);
      const f32 s = size(random) * 4.0f;
      const std::vector<f32> box = {x, y, z - s, x + s, y + s, z + s};
      const std::vector<u16> found = MeshInBox(m, box);
      std::vector<u32> times(m.triangles.count, 0);
      for (u16 t : found) ++times[t];
      for (u32 t = 0; t < m.triangles.count; ++t) {
        EXPECT_LE(times[t], 1u);
        // Works in one direction only: an overlap must be reported, but a report without an exact
        // overlap is fine, as leaf boxes are larger than their triangles.
        if (MeshBoxOverlaps(MeshExactBox(m, t), box.data())) {
          EXPECT_EQ(1u, times[t]) << "triangle " << t;
        }
      }
      // The lists are compared in order, so the mesh read back must also be walked in the same
      // sequence.
      EXPECT_EQ(found, MeshInBox(*read, box));
      const f32 origin[3] = {x, y, z};
      // Has length 1 (0.36 + 0.2304 + 0.4096) and no small component, which keeps it on the
      // segment walk and off the box walk for axis directions.
      const f32 direction[3] = {0.6f, -0.48f, 0.64f};
      const f32 none[3] = {0, 0, 0};
      const f32 scale[3] = {1, 1, 1};
      std::vector<u16> a(m.triangles.count), b(m.triangles.count);
      a.resize(m.CollectTrianglesAlongSegment(origin, direction, 60.0f, a.data(), m.triangles.count, none, scale));
      b.resize(read->CollectTrianglesAlongSegment(origin, direction, 60.0f, b.data(), m.triangles.count, none, scale));
      EXPECT_EQ(a, b);
    }
  }
}

// The walk of a tree written out plainly, one box at a time: each node decoded in the
// queries' scalar form, the two nodes in hand tested four child boxes at a time with the
// segment test, leaves written as they come, the first two inner children kept in hand
// and the rest queued first in, first out.
std::vector<u16> PlainSegmentWalk(const TriangleTree& tree, const f32 segment[9], const f32 rootExtent[3],
                                  const f32 rootMinimum[3], u32 capacity) {
  // Carries the decoded box along with the node number, because a node alone does not know where
  // it lies.
  struct Entry {
    f32 lower[3];
    f32 size[3];
    u32 node;
  };
  std::vector<u16> out;
  if (tree.nodeCount <= 0) return out;
  Motion::SegmentQuery query;
  query.Set(segment);
  std::vector<Entry> queue;
  size_t taken = 0;
  std::vector<Entry> current = {{{rootMinimum[0], rootMinimum[1], rootMinimum[2]},
                                 {rootExtent[0], rootExtent[1], rootExtent[2]},
                                 0}};
  // A pass fills up to two nodes from the front of the queue, decodes their children, tests these
  // together and deals them out. The sequence decides the order of the output, so changing it
  // breaks the comparison even if the same triangles are found.
  for (;;) {
    while (current.size() < 2 && taken < queue.size()) current.push_back(queue[taken++]);
    if (current.empty()) return out;
    f32 boxes[4][6];
    u16 child[4];
    bool leaf[4];
    for (size_t c = 0; c < current.size(); ++c) {
      const TriangleTree::Node& node = tree.nodes[current[c].node];
      TriangleTree::DecodeNode(node, current[c].lower, current[c].size, false, boxes[2 * c], boxes[2 * c + 1]);
      child[2 * c] = node.left;
      child[2 * c + 1] = node.right;
      leaf[2 * c] = (node.flags & TriangleTree::kLeftLeaf) != 0;
      leaf[2 * c + 1] = (node.flags & TriangleTree::kRightLeaf) != 0;
    }
    const size_t children = current.size() * 2;
    // With a single node in hand two lanes are left over. They get a copy of the first box so that
    // the test works on proper numbers, and their results are never looked at.
    for (size_t c = children; c < 4; ++c) std::memcpy(boxes[c], boxes[0], sizeof(boxes[0]));
    Motion::Vector4 four[6];
    // Turns the boxes round: each vector holds one bound for all four boxes, as the four-wide test
    // wants it.
    for (u32 j = 0; j < 6; ++j) four[j] = Motion::Vector4{boxes[0][j], boxes[1][j], boxes[2][j], boxes[3][j]};
    const Motion::Vector4 separated = Motion::SegmentQuery::IsSeparatedFour(query, four);
    current.clear();
    for (size_t c = 0; c < children; ++c) {
      // A lane other than 0 means that the segment passes clear of that box, so the whole subtree
      // is dropped.
      if (separated[static_cast<u32>(c)] != 0.0f) continue;
      if (leaf[c]) {
        out.push_back(child[c]);
        // Stops right after the write that fills the output, so the capacity has to be at least 1.
        if (out.size() == capacity) return out;
        continue;
      }
      Entry entry{{boxes[c][0], boxes[c][1], boxes[c][2]},
                  {boxes[c][3] - boxes[c][0], boxes[c][4] - boxes[c][1], boxes[c][5] - boxes[c][2]},
                  child[c]};
      // The first two inner children go straight into the next pass and overtake everything
      // already queued.
      if (current.size() < 2)
        current.push_back(entry);
      else
        queue.push_back(entry);
    }
  }
}

// Compares the tree's own segment walk with PlainSegmentWalk for both kinds of tree, two scales,
// two inflations and two capacities.
TEST_F(MotionTriangleMesh, SegmentWalksAnswerWhatThePlainWalkAnswers) {
  // A rolling terrain of 40 x 40 cells and a few loose triangles floating above it.
  MeshGeometry g;
  constexpr u32 kCells = 40;
  for (u32 y = 0; y <= kCells; ++y)
    for (u32 x = 0; x <= kCells; ++x) g.Vertex(x * 1.0f, y * 1.0f, 2.0f * std::sin(x * 0.3f) * std::cos(y * 0.2f));
  for (u32 y = 0; y < kCells; ++y)
    for (u32 x = 0; x < kCells; ++x) {
      // The square is cut along the diagonal from a to a + kCells + 2. For the first square the
      // triangles are (0, 1, 42) and (0, 42, 41).
      const u16 a = static_cast<u16>(y * (kCells + 1) + x);
      g.Triangle(a, static_cast<u16>(a + 1), static_cast<u16>(a + kCells + 2));
      g.Triangle(a, static_cast<u16>(a + kCells + 2), static_cast<u16>(a + kCells + 1));
    }
  std::mt19937 random(17);
  std::uniform_real_distribution<f32> where(0.0f, 40.0f);
  for (u32 t = 0; t < 60; ++t) {
    // The loose triangles start at z 3 or more and dip by 0.5 at most, so they stay above the
    // terrain, whose height does not exceed 2.
    const f32 x = where(random), y = where(random), z = 3.0f + where(random) * 0.2f;
    g.Loose(x, y, z, x + 1.5f, y + 0.2f, z + 0.4f, x + 0.3f, y + 1.2f, z - 0.5f);
  }
  struct RayCase {
    const char* name;
    f32 origin[3];
    f32 direction[3];
    f32 length;
  };
  // Directions are given at any length and normalised when the segment is made. The ray missing
  // above starts at z 12 and climbs, over loose triangles that end at 11.4; others run along axes
  // and grid lines, where several boxes meet the segment just at their faces.
  const RayCase rays[] = {
      {"down the z axis", {12.5f, 20.25f, 20.0f}, {0.0f, 0.0f, -1.0f}, 40.0f},
      {"along the x axis through the hills", {-5.0f, 10.5f, 0.5f}, {1.0f, 0.0f, 0.0f}, 50.0f},
      {"along the y axis on a grid line", {7.0f, -2.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, 45.0f},
      {"the whole diagonal", {-1.0f, -1.0f, 6.0f}, {1.0f, 1.0f, -0.2f}, 60.0f},
      {"steep and tilted", {30.0f, 5.0f, 15.0f}, {-0.2f, 0.3f, -1.0f}, 30.0f},
      {"grazing the hills", {0.0f, 33.0f, 2.1f}, {1.0f, -0.1f, -0.004f}, 45.0f},
      {"grazing a grid edge", {0.0f, 20.0f, 0.0f}, {1.0f, 1e-6f, 1e-5f}, 45.0f},
      {"missing above", {-3.0f, -3.0f, 12.0f}, {1.0f, 0.9f, 0.05f}, 50.0f},
      {"missing beside", {-10.0f, 50.0f, 0.0f}, {1.0f, 0.2f, 0.1f}, 30.0f},
      {"pointing away", {20.0f, 20.0f, 10.0f}, {0.1f, 0.2f, 1.0f}, 30.0f},
      {"starting inside the hills", {20.3f, 19.7f, 0.1f}, {0.5f, -0.7f, 0.3f}, 25.0f},
      {"starting inside and short", {5.5f, 5.5f, 0.0f}, {0.3f, 0.4f, -0.2f}, 0.5f},
  };
  for (u8 fastTree : {0, 1}) {
    MeshHold mesh(g.Create(2, fastTree));
    ASSERT_NE(nullptr, mesh.mesh);
    const TriangleMesh& m = *mesh.mesh;
    for (const f32 scale : {1.0f, 2.5f}) {
      // Node boxes are relative to their parents, so scaling the root box scales the whole tree
      // without touching a node.
      const f32 rootExtent[3] = {m.tree.extent[0] * scale, m.tree.extent[1] * scale, m.tree.extent[2] * scale};
      const f32 rootMinimum[3] = {m.tree.minimum[0] * scale, m.tree.minimum[1] * scale, m.tree.minimum[2] * scale};
      for (const RayCase& ray : rays) {
        for (const f32 inflation : {0.0f, 0.75f}) {
          SCOPED_TRACE(std::string(ray.name) + (fastTree ? ", median tree" : ", volume tree") +
                       ", scale " + std::to_string(scale) + ", inflation " + std::to_string(inflation));
          const f32 norm = std::sqrt(ray.direction[0] * ray.direction[0] + ray.direction[1] * ray.direction[1] +
                                     ray.direction[2] * ray.direction[2]);
          f32 segment[9];
          for (u32 i = 0; i < 3; ++i) {
            // The same layout as above: half the vector, then the midpoint, then the inflation.
            // Only the origin is scaled, so at 2.5 the segment keeps its length and covers a
            // smaller part of the tree.
            segment[i + 3] = ray.direction[i] / norm * ray.length * 0.5f;
            segment[i] = ray.origin[i] * scale + segment[i + 3];
            segment[i + 6] = inflation;
          }
          // A capacity of 3 checks that both walks stop at the same triangle; the larger one is
          // cut to the size of the buffer and lets them run to the end.
          for (const u32 capacity : {3u, 65535u}) {
            std::vector<u16> walked(m.triangles.count);
            walked.resize(m.tree.CollectAlongSegment(segment, walked.data(), std::min(capacity, m.triangles.count),
                                                     rootExtent, rootMinimum));
            EXPECT_EQ(PlainSegmentWalk(m.tree, segment, rootExtent, rootMinimum, std::min(capacity, m.triangles.count)),
                      walked);
          }
        }
      }
    }
    // The hits of the rays follow the walk: a ray down onto the terrain hits it, one above misses.
    Motion::RayHitList hits;
    // Checks the step after the walk, where the triangles found are tested against the ray itself.
    EXPECT_TRUE(m.RayCast(MeshRay({12.5f, 20.25f, 20.0f}, {0, 0, -1}, 40.0f), hits, nullptr));
    EXPECT_FALSE(m.RayCast(MeshRay({-3.0f, -3.0f, 12.0f}, {1.0f, 0.9f, 0.05f}, 50.0f), hits, nullptr));
  }
}

// The tree the build rules give a mesh, worked out the plain way: every range sorted
// per axis with std::stable_sort, every split volume taken from a box computed afresh;
// the node writer and reader are the tree's own.
struct ReferenceTree {
  f32 minimum[3];
  f32 extent[3];
  std::vector<TriangleTree::Node> nodes;
};

ReferenceTree BuildReferenceTree(const TriangleMesh& mesh, u8 fastTree) {
  struct Item {
    f32 centre[3];
    f32 lower[3];
    f32 upper[3];
  };
  // Needs at least two triangles, since the tree gets n - 1 nodes and the root is always written.
  // The calling test asserts a far larger count first.
  const u32 n = mesh.triangles.count;
  std::vector<Item> items(n);
  for (u32 t = 0; t < n; ++t) {
    Item& item = items[t];
    for (u32 i = 0; i < 3; ++i) {
      // The largest f32 and its negative make an empty box that any corner replaces.
      item.lower[i] = 3.4028235e38f;
      item.upper[i] = -3.4028235e38f;
    }
    for (u16 v : mesh.triangles[t].v)
      for (u32 i = 0; i < 3; ++i) {
        const f32 c = mesh.vertices[v].v[i];
        if (c < item.lower[i]) item.lower[i] = c;
        if (c > item.upper[i]) item.upper[i] = c;
      }
    // Has to be computed in just this way: the result is compared bit for bit, and another form of
    // the same midpoint may round differently.
    for (u32 i = 0; i < 3; ++i) item.centre[i] = (item.lower[i] + item.upper[i]) * 0.5f;
  }
  std::vector<u16> order(n);
  for (u32 t = 0; t < n; ++t) order[t] = static_cast<u16>(t);
  // Covers the items at positions first to end - 1 of the current order. An empty range leaves the
  // box inside out, which the volume search uses to reset it.
  auto rangeBox = [&](u32 first, u32 end, f32 box[6]) {
    for (u32 i = 0; i < 3; ++i) {
      box[i] = 3.4028235e38f;
      box[i + 3] = -3.4028235e38f;
    }
    for (u32 p = first; p < end; ++p)
      for (u32 i = 0; i < 3; ++i) {
        if (items[order[p]].lower[i] < box[i]) box[i] = items[order[p]].lower[i];
        if (items[order[p]].upper[i] > box[i + 3]) box[i + 3] = items[order[p]].upper[i];
      }
  };
  auto rangeVolume = [&](u32 first, u32 end) {
    f32 box[6];
    rangeBox(first, end, box);
    return (box[3] - box[0]) * (box[4] - box[1]) * (box[5] - box[2]);
  };
  ReferenceTree tree;
  f32 root[6];
  rangeBox(0, n, root);
  for (u32 i = 0; i < 3; ++i) {
    tree.minimum[i] = root[i];
    // Every size is enlarged by about one part in a million, here and again for each child below.
    // The factor is part of the numbers compared, so it must be the same as in the tree under
    // test.
    tree.extent[i] = (root[i + 3] - root[i]) * 1.0000009537f;
  }
  tree.nodes.resize(n - 1);
  // A range of the order still to be split, with the frame in which its node stores the children
  // and the node number already given to it.
  struct Work {
    u32 first, end;
    f32 size[3], lower[3];
    u32 node;
  };
  std::vector<Work> queue = {{0, n, {tree.extent[0], tree.extent[1], tree.extent[2]},
                              {tree.minimum[0], tree.minimum[1], tree.minimum[2]}, 0}};
  u32 nextNode = 1;
  // Taking work from the front while children are added at the back numbers the nodes level by
  // level.
  for (size_t taken = 0; taken < queue.size(); ++taken) {
    // A copy, because adding children at the end of the pass can move the vector's storage and
    // leave a reference dangling.
    const Work work = queue[taken];
    const u32 first = work.first, end = work.end;
    f32 cost[3];
    u32 split[3];
    std::vector<u16> saved;
    for (u32 axis = 0; axis < 3; ++axis) {
      // Sorts only this range and starts from the order the last axis left, so ties are settled by
      // the earlier sorts, just as in SortByCentre. SortKey also keeps +0 and -0 apart.
      std::stable_sort(order.begin() + first, order.begin() + end, [&](u16 a, u16 b) {
        return TriangleTree::SortKey(items[a].centre[axis]) < TriangleTree::SortKey(items[b].centre[axis]);
      });
      if (fastTree) {
        // For positions 0 to 4 this is (4 >> 1) + 1 = 3, so with an odd count the left side gets
        // the extra item.
        split[axis] = ((first + end - 1) >> 1) + 1;
        cost[axis] = std::max(rangeVolume(first, split[axis]), rangeVolume(split[axis], end));
      } else {
        // Volumes left and right of a split after position p, grown one item at a time.
        std::vector<f32> left(end), right(end);
        f32 box[6];
        rangeBox(first, first, box);
        for (u32 p = first; p + 1 < end; ++p) {
          for (u32 i = 0; i < 3; ++i) {
            box[i] = std::min(box[i], items[order[p]].lower[i]);
            box[i + 3] = std::max(box[i + 3], items[order[p]].upper[i]);
          }
          left[p] = (box[3] - box[0]) * (box[4] - box[1]) * (box[5] - box[2]);
        }
        rangeBox(first, first, box);
        // Runs backwards and adds item p before writing right[p - 1], the volume of everything
        // behind a split after p - 1.
        for (u32 p = end - 1; p > first; --p) {
          for (u32 i = 0; i < 3; ++i) {
            box[i] = std::min(box[i], items[order[p]].lower[i]);
            box[i + 3] = std::max(box[i + 3], items[order[p]].upper[i]);
          }
          right[p - 1] = (box[3] - box[0]) * (box[4] - box[1]) * (box[5] - box[2]);
        }
        // The split nearest the middle: of ten items it leaves 5 and 5, of five it leaves 2 and 3.
        const u32 p0 = (first + end - 2) >> 1;
        // The middle has an advantage. If its two volumes add up to 100 it counts as 95, and
        // another split must come in below 95 * 0.99 = 94.05 to replace it.
        f32 best = (left[p0] + right[p0]) * 0.95f;
        u32 chosen = p0;
        auto consider = [&](u32 p) {
          const f32 l = left[p], r = right[p];
          // The first condition turns down lopsided splits: it holds as long as the larger volume
          // is at most nine times the smaller, as 9 + 1 = 1.25 * (9 - 1) shows. It looks at
          // volumes, not at the number of items.
          if (l + r >= 1.25f * std::fabs(l - r) && l + r < best * 0.99f) {
            best = l + r;
            chosen = p;
          }
        };
        // Goes outwards from the middle, the lower side first. As a candidate has to be strictly
        // better, the one met earlier wins a tie, and the direction of the search is part of the
        // rule.
        for (u32 j = 1; j <= p0 - first; ++j) {
          consider(p0 - j);
          consider(p0 + j);
        }
        // With an odd count the steps to both sides leave the last split over. For five items p0
        // is 1, the loop visits 0 and 2, and 3 remains.
        if ((end - first) & 1) consider(end - 2);
        split[axis] = chosen + 1;
        // The search compared sums, but the axes are compared by the larger of the two volumes.
        cost[axis] = std::max(left[chosen], right[chosen]);
      }
      // The next sort overwrites the range, so the better order of x and y is put aside. Y
      // replaces x on a tie as well, which matches the choice of axis below.
      if (axis == 0 || (axis == 1 && cost[1] <= cost[0])) saved.assign(order.begin() + first, order.begin() + end);
    }
    // Ties go to the later axis. In a flat range all volumes are 0 and z is taken, whose order is
    // already in place and needs no copying back.
    const u32 axis = cost[0] < cost[1] && cost[0] < cost[2] ? 0 : cost[1] < cost[2] ? 1 : 2;
    if (axis != 2) std::copy(saved.begin(), saved.end(), order.begin() + first);
    const u32 s = split[axis];
    f32 boxes[2][6];
    rangeBox(first, s, boxes[0]);
    rangeBox(s, end, boxes[1]);
    const u32 ranges[2][2] = {{first, s}, {s, end}};
    u8 leafBits = 0;
    u16 child[2];
    for (u32 c = 0; c < 2; ++c) {
      // A side with a single item becomes a leaf holding the triangle number; any other gets the
      // next node number, the left side before the right.
      if (ranges[c][1] - ranges[c][0] == 1) {
        leafBits |= static_cast<u8>(1u << c);
        child[c] = order[ranges[c][0]];
      } else {
        child[c] = static_cast<u16>(nextNode++);
      }
    }
    TriangleTree::Node& node = tree.nodes[work.node];
    TriangleTree::QuantizeNode(&node, boxes[0], boxes[1], work.lower, work.size, leafBits, child[0], child[1]);
    f32 decoded[2][6];
    // The children are laid out in the box as decoded, not in their exact one, because a query
    // sees only the decoded box on its way down. The flag selects another form of decoding than
    // the one the walks use.
    TriangleTree::DecodeNode(node, work.lower, work.size, true, decoded[0], decoded[1]);
    for (u32 c = 0; c < 2; ++c) {
      if (leafBits & (1u << c)) continue;
      Work next = {ranges[c][0], ranges[c][1], {}, {}, child[c]};
      for (u32 i = 0; i < 3; ++i) {
        next.lower[i] = decoded[c][i];
        next.size[i] = (decoded[c][i + 3] - decoded[c][i]) * 1.0000009537f;
      }
      queue.push_back(next);
    }
  }
  return tree;
}

TEST_F(MotionTriangleMesh, BuiltTreesEqualThePlainReadingOfTheBuildRules) {
  // Corners on a half-unit lattice, so that many centres tie on every axis (and some sit
  // at zero), and a bumpy grid whose columns and rows share their centres.
  std::mt19937 random(233);
  std::uniform_int_distribution<int> lattice(-16, 16);
  std::uniform_int_distribution<int> reach(1, 5);
  MeshGeometry scattered;
  for (u32 t = 0; t < 700; ++t) {
    // With 700 triangles on 33 positions per axis, equal centres are certain to occur, so the
    // order of ties really is put to the test.
    const f32 x = lattice(random) * 0.5f, y = lattice(random) * 0.5f, z = lattice(random) * 0.25f;
    scattered.Loose(x, y, z, x + reach(random) * 0.5f, y, z + (t % 3) * 0.5f, x, y + reach(random) * 0.5f,
                    z - (t % 2) * 0.25f);
  }
  MeshGeometry bumpy = MeshGrid(20);
  // Gives the flat grid some height. Otherwise all split volumes would be 0 and the search by
  // volume would have nothing to choose between.
  for (size_t v = 0; v < bumpy.vertices.size(); v += 3)
    bumpy.vertices[v + 2] = std::sin(bumpy.vertices[v] * 0.7f) * std::cos(bumpy.vertices[v + 1] * 0.4f);
  const std::pair<const char*, const MeshGeometry*> meshes[] = {{"scattered", &scattered}, {"bumpy grid", &bumpy}};
  for (const auto& [name, geometry] : meshes)
    for (u8 fast : {0, 1}) {
      SCOPED_TRACE(std::string(name) + (fast ? ", median splits" : ", volume splits"));
      MeshHold mesh(geometry->Create(2, fast));
      ASSERT_NE(nullptr, mesh.mesh);
      ASSERT_GT(mesh->triangles.count, 400u);
      const ReferenceTree expected = BuildReferenceTree(*mesh.mesh, fast);
      for (u32 i = 0; i < 3; ++i) {
        // Compared exactly, without a tolerance: the frames of all nodes below derive from these
        // values.
        EXPECT_EQ(expected.minimum[i], mesh->tree.minimum[i]);
        EXPECT_EQ(expected.extent[i], mesh->tree.extent[i]);
      }
      ASSERT_EQ(static_cast<s32>(expected.nodes.size()), mesh->tree.nodeCount);
      // Bounds, children and flags are compared as raw bytes. The assertion stops at the first
      // node that differs, as the nodes after it would mostly differ as a consequence.
      for (size_t n = 0; n < expected.nodes.size(); ++n)
        ASSERT_EQ(0, std::memcmp(&expected.nodes[n], &mesh->tree.nodes[n], sizeof(TriangleTree::Node))) << "node " << n;
    }
}

// Goes from the edge table and the region numbers to degenerate input, ray hits on meshes and mesh
// shapes, and finally refused indices.
TEST_F(MotionTriangleMesh, MeshesPairEdgesNumberRegionsAndCastRays) {
  {
    SCOPED_TRACE("two triangles sharing an edge: five edge records, the shared one naming both");
    MeshGeometry g;
    const u16 a = g.Vertex(0, 0, 0), b = g.Vertex(1, 0, 0), c = g.Vertex(0, 1, 0), d = g.Vertex(1, 1, 0);
    g.Triangle(a, b, c);
    g.Triangle(b, d, c);  // b -> c is its half-edge 3 * 1 + 2 ... the edge c -> b of the first
    for (u8 options : {1, 2}) {
      MeshHold mesh(g.Create(options));
      // Six half-edges, of which two share a record, leave five.
      ASSERT_EQ(5u, mesh->edges.count);
      // The first triangle's edge from b to c is its half-edge 2; the second's from c to b is 3.
      const u32 shared = mesh->halfEdgeEdges[2];
      EXPECT_EQ(shared, mesh->halfEdgeEdges[3]);
      EXPECT_EQ(0, mesh->edges[shared].triangle);
      EXPECT_EQ(1, mesh->edges[shared].neighbour);
      for (u32 h : {0u, 1u, 4u, 5u}) EXPECT_EQ(TriangleMesh::kOpen, mesh->edges[mesh->halfEdgeEdges[h]].neighbour);
      // Region numbers begin at 2, and the two coplanar triangles share the first one.
      EXPECT_EQ(std::vector<u16>({2, 2}), std::vector<u16>({mesh->regionIds[0], mesh->regionIds[1]}));
    }
    MeshHold plain(g.Create(0));
    EXPECT_EQ(0u, plain->edges.count);
    EXPECT_EQ(0u, plain->halfEdgeEdges.count);
  }
  {
    SCOPED_TRACE("a triangle given twice with opposite windings stays open");
    MeshGeometry g;
    const u16 a = g.Vertex(0, 0, 0), b = g.Vertex(1, 0, 0), c = g.Vertex(0, 1, 0);
    g.Triangle(a, b, c);
    g.Triangle(a, c, b);
    MeshHold mesh(g.Create(1));
    // All three edges of these triangles match in opposite directions, yet none is paired, so each
    // half-edge keeps a record of its own.
    ASSERT_EQ(6u, mesh->edges.count);
    for (u32 e = 0; e < 6; ++e) EXPECT_EQ(TriangleMesh::kOpen, mesh->edges[e].neighbour);
  }
  {
    SCOPED_TRACE("an edge of three triangles: every half-edge ends with a valid record");
    MeshGeometry g;
    const u16 a = g.Vertex(0, 0, 0), b = g.Vertex(1, 0, 0);
    g.Triangle(a, b, g.Vertex(0, 1, 0));
    g.Triangle(b, a, g.Vertex(0, -1, 0));
    g.Triangle(b, a, g.Vertex(0, 0, 1));  // pairs with the first, whose partner was the second
    MeshHold mesh(g.Create(1));
    ASSERT_EQ(9u, mesh->halfEdgeEdges.count);
    for (u32 h = 0; h < 9; ++h) {
      ASSERT_LT(mesh->halfEdgeEdges[h], mesh->edges.count);
      const TriangleMesh::Edge& edge = mesh->edges[mesh->halfEdgeEdges[h]];
      // Half-edge h belongs to triangle h / 3. Even when a later triangle takes over a partner,
      // the record it points to has to name that triangle on one side or the other.
      EXPECT_TRUE(edge.triangle == h / 3 || edge.neighbour == h / 3) << h;
    }
  }
  {
    SCOPED_TRACE("coplanar neighbours share a region, a bent one does not");
    MeshGeometry g;
    const u16 a = g.Vertex(0, 0, 0), b = g.Vertex(1, 0, 0), c = g.Vertex(0, 1, 0), d = g.Vertex(1, 1, 0);
    g.Triangle(a, b, c);
    g.Triangle(b, d, c);
    g.Triangle(d, b, g.Vertex(2, 0.5f, 0.5f));  // across b -> d, bent up
    g.Loose(5, 5, 5, 6, 5, 5, 5, 6, 5);         // apart
    MeshHold mesh(g.Create());
    // Regions are numbered in the order of the triangles: the flat pair gets 2, the bent one 3 and
    // the loose one 4.
    EXPECT_EQ(std::vector<u16>({2, 2, 3, 4}), std::vector<u16>(mesh->regionIds.data, mesh->regionIds.data + 4));
  }
  {
    SCOPED_TRACE("collinear corners: removed by options 0 and 2, kept by 1; hits keep the caller's numbers");
    MeshGeometry g;
    g.Loose(0, 0, 0, 1, 0, 0, 2, 0, 0);  // collinear
    g.Loose(0, 0, 0, 1, 0, 0, 0, 1, 0);
    g.Loose(0, 0, 0, 0, 0, 0, 0, 1, 0);  // two corners in one place
    for (u8 options : {0, 1, 2}) {
      SCOPED_TRACE(options);
      MeshHold mesh(g.Create(options));
      // Goes down at (0.2, 0.2), which only the second triangle covers, number 1 as the caller
      // counts.
      const Motion::RayQuery down = MeshRay({0.2f, 0.2f, 1.0f}, {0, 0, -1}, 5.0f);
      Motion::RayHitList hits;
      ASSERT_TRUE(mesh->RayCast(down, hits, nullptr));
      ASSERT_EQ(1u, hits.count);
      // Where the other two were removed, the triangle is stored as number 0 and the hit
      // translates it back through inputIndex. With option 1 nothing was removed and no such table
      // is needed.
      EXPECT_EQ(1, hits[0].feature);
      if (options == 1) {
        EXPECT_EQ(3u, mesh->triangles.count);
        EXPECT_EQ(0u, mesh->inputIndex.count);
      } else {
        EXPECT_EQ(1u, mesh->triangles.count);
        EXPECT_EQ(3u, mesh->inputTriangles.count);
        EXPECT_EQ(1, mesh->inputIndex[0]);
      }
    }
  }
  MeshGeometry square;
  square.Loose(0, 0, 0, 1, 0, 0, 0, 1, 0);  // normal +z
  MeshHold one(square.Create());
  {
    SCOPED_TRACE("a ray from the back side hits only with backFaces, with the triangle's own normal");
    const Motion::RayQuery up = MeshRay({0.25f, 0.25f, -2.0f}, {0, 0, 1}, 5.0f);
    // Shared by the casts of this block; each expected count of 1 relies on the list being started
    // over.
    Motion::RayHitList hits;
    EXPECT_FALSE(one->RayCast(up, hits, nullptr));
    EXPECT_FALSE(one->RayTest(up, nullptr));
    Motion::RayQuery both = up;
    both.flags = Motion::RayQuery::kBackFaces;
    ASSERT_TRUE(one->RayCast(both, hits, nullptr));
    ASSERT_EQ(1u, hits.count);
    EXPECT_FLOAT_EQ(2.0f, hits[0].distance);
    // The normal stays +z although the ray also travels towards +z; it is not turned to face the
    // ray.
    EXPECT_FLOAT_EQ(1.0f, hits[0].normal[2]);
    EXPECT_TRUE(one->RayTest(both, nullptr));
    // From the front; a ray too short does not reach.
    EXPECT_TRUE(one->RayCast(MeshRay({0.25f, 0.25f, 2.0f}, {0, 0, -1}, 5.0f), hits, nullptr));
    // The triangle is 2 away and the ray ends at 1.5.
    EXPECT_FALSE(one->RayTest(MeshRay({0.25f, 0.25f, 2.0f}, {0, 0, -1}, 1.5f), nullptr));
    // A one-triangle mesh answers its triangle only where its box meets the query.
    EXPECT_EQ(std::vector<u16>({0}), MeshInBox(*one.mesh, {0.5f, 0.5f, -1, 2, 2, 1}));
    EXPECT_TRUE(MeshInBox(*one.mesh, {1.5f, 0.5f, -1, 2, 2, 1}).empty());
    // Geometry without vertices or triangles still gives a mesh, one that answers every query with
    // nothing.
    MeshGeometry none;
    MeshHold empty(none.Create());
    ASSERT_NE(nullptr, empty.mesh);
    EXPECT_TRUE(MeshInBox(*empty.mesh, {-1, -1, -1, 1, 1, 1}).empty());
    EXPECT_FALSE(empty->RayTest(up, nullptr));
  }
  {
    SCOPED_TRACE("a mesh shape scaled (2, 1, 1) reports scaled points and distances; materials filter");
    MeshGeometry g;
    g.Loose(1, -1, -1, 1, 1, -1, 1, 0, 1);  // a wall at x 1 facing -x... or +x
    MeshHold mesh(g.Create());
    Motion::MeshShape* shape = new Motion::MeshShape(mesh.mesh);
    shape->scale[0] = 2.0f;
    Motion::RayHitList hits;
    // Back faces are allowed so that the winding of the wall does not matter here.
    const Motion::RayQuery along = MeshRay({0, 0, 0}, {1, 0, 0}, 10.0f, Motion::RayQuery::kBackFaces);
    ASSERT_TRUE(shape->RayCast(along, hits));
    ASSERT_EQ(1u, hits.count);
    EXPECT_FLOAT_EQ(2.0f, hits[0].point[0]);
    // Scaled by 2, the wall stands at x 2. The distance counts in the space of the shape's user,
    // not in the unscaled space of the mesh, where it would be 1.
    EXPECT_FLOAT_EQ(2.0f, hits[0].distance);
    EXPECT_EQ(shape->material, hits[0].material);
    // A triangle whose material the query's masks reject is skipped.
    Motion::Material* tagged = Motion::MaterialCreate("tagged", 0.5f, 0x4, 0.0f);
    // This hold is the one the shape's table owns; deleting the shape gives it back.
    tagged->refCount.fetch_add(1);
    // Room has to exist before the elements are written and the counts raised.
    ASSERT_TRUE(shape->materials.SetCapacity(1) && shape->materialIndices.SetCapacity(1));
    shape->materials[0] = tagged;
    shape->materials.count = 1;
    shape->materialIndices[0] = 0;
    shape->materialIndices.count = 1;
    ASSERT_TRUE(shape->RayCast(along, hits));
    EXPECT_EQ(tagged, hits[0].material);
    Motion::RayQuery masked = along;
    // The tag 0x4 has no bit in common with 0x3, so the triangle is skipped.
    masked.includeMask = 0x3;
    EXPECT_FALSE(shape->RayCast(masked, hits));
    // A cast without hits must also clear what the cast before it had left in the list.
    EXPECT_EQ(0u, hits.count);
    masked.includeMask = 0xFF;
    // The tag now passes the include mask, but 0x6 demands both of its bits and 0x4 has only one.
    masked.requireMask = 0x6;
    EXPECT_FALSE(shape->RayTest(masked));
    delete shape;
  }
  {
    SCOPED_TRACE("a ray over more than 128 candidates reports every hit");
    MeshGeometry g;
    // Two hundred parallel triangles from z 0 to 19.9. The ray starts at 30 and is 40 long, so it
    // passes through all of them.
    for (u32 i = 0; i < 200; ++i) g.Loose(0, 0, i * 0.1f, 1, 0, i * 0.1f, 0, 1, i * 0.1f);
    MeshHold stack(g.Create());
    Motion::RayHitList hits;
    ASSERT_TRUE(stack->RayCast(MeshRay({0.2f, 0.2f, 30.0f}, {0, 0, -1}, 40.0f), hits, nullptr));
    EXPECT_EQ(200u, hits.count);
    std::set<s32> features;
    for (u32 i = 0; i < hits.count; ++i) features.insert(hits[i].feature);
    // As many different numbers as hits: nothing was counted twice where one batch of candidates
    // ends and the next begins.
    EXPECT_EQ(200u, features.size());
  }
  {
    SCOPED_TRACE("an index not below the vertex count builds nothing");
    MeshGeometry g;
    g.Loose(0, 0, 0, 1, 0, 0, 0, 1, 0);
    // The three vertices are numbered 0 to 2, so 3 is the smallest index that has to be refused.
    g.indices[2] = 3;
    const u32 registered = Motion::g_Root->meshes.count;
    EXPECT_EQ(nullptr, g.Create());
    // A refused mesh must not leave an entry behind in the root's list.
    EXPECT_EQ(registered, Motion::g_Root->meshes.count);
  }
}

// What the observer heard of meshes: event and mesh, in order.
std::vector<std::pair<s32, Motion::SharedObject*>> g_MeshEvents;

TEST_F(MotionTriangleMesh, LoadsCheckTheStreamAndTheFlatCallsTellTheObserver) {
  Motion::ObserverCallbacks callbacks;
  // Captures nothing and writes to the global list instead. The events seen below are 0 when a
  // mesh is created and 1 when it is destroyed.
  callbacks.mesh = [](Motion::SharedObject* mesh, s32 event, u32) { g_MeshEvents.push_back({event, mesh}); };
  Motion::SetObserverCallbacks(callbacks);
  g_MeshEvents.clear();

  // Created through the flat call from strided vertices (x, y, z and a pad word each),
  // with degenerate triangles removed and the edge table.
  MeshGeometry g;
  g.Loose(0, 0, 0, 0, 0, 0, 1, 1, 1);  // degenerate: every other triangle's number is one more
  const MeshGeometry grid = MeshGrid(3);
  for (size_t i = 0; i < grid.vertices.size(); i += 3) g.Vertex(grid.vertices[i], grid.vertices[i + 1], grid.vertices[i + 2]);
  // The degenerate triangle has taken vertices 0 to 2, which moves the grid's indices up by 3.
  for (u16 index : grid.indices) g.indices.push_back(static_cast<u16>(index + 3));
  std::vector<f32> strided;
  // Four floats per vertex make the stride of 16 bytes. The 99 in the pad would show up as a
  // coordinate if the stride were ignored.
  for (size_t i = 0; i < g.vertices.size(); i += 3) strided.insert(strided.end(), {g.vertices[i], g.vertices[i + 1], g.vertices[i + 2], 99.0f});
  TriangleMesh* made = Motion::CreateTriangleMesh("ground", strided.data(), static_cast<u32>(strided.size() / 4), 16,
                                                  g.indices.data(), static_cast<u32>(g.indices.size() / 3), 2, 1);
  ASSERT_NE(nullptr, made);
  MeshHold hold(made);
  // The 3 x 3 grid has 18 triangles; the degenerate one is gone from them but still counted among
  // those passed in.
  EXPECT_EQ(18u, made->triangles.count);
  EXPECT_EQ(19u, made->inputTriangles.count);
  // Vertex 4 is the second of the grid, (1, 0, 0), after the three of the degenerate triangle.
  // With a stride of 12 another value would stand here.
  EXPECT_EQ(1.0f, made->vertices[4].v[0]);
  EXPECT_EQ(0.0f, made->vertices[made->vertices.count].v[0]);  // the spare point
  ASSERT_EQ(1u, g_MeshEvents.size());
  EXPECT_EQ(0, g_MeshEvents[0].first);

  const std::vector<u8> good = MeshStream(*made);
  {
    TriangleMesh* read = Motion::CreateTriangleMeshFromData(good.data(), static_cast<u32>(good.size()));
    ASSERT_NE(nullptr, read);
    EXPECT_EQ(made->inputIndex.count, read->inputIndex.count);
    EXPECT_EQ(made->edges.count, read->edges.count);
    EXPECT_EQ(0, std::memcmp(made->tree.nodes, read->tree.nodes, made->tree.nodeCount * sizeof(TriangleTree::Node)));
    EXPECT_EQ(2u, g_MeshEvents.size());
    // Takes a first hold merely to give it back, since the mesh is destroyed when its last hold is
    // released.
    read->refCount.fetch_add(1);
    read->Release();
    ASSERT_EQ(3u, g_MeshEvents.size());
    EXPECT_EQ(1, g_MeshEvents[2].first);
    // The mesh no longer exists at this point; only its address is compared, nothing is read
    // through it.
    EXPECT_EQ(static_cast<Motion::SharedObject*>(read), g_MeshEvents[2].second);
  }
  {
    SCOPED_TRACE("a stream without the caller's numbering reports the mesh's own indices");
    std::vector<MeshChunk> chunks = MeshChunks(good);
    // Drops 0x1EF6, 0x1EF7, 0x1EF8 and 0x1EFB. The two keys in between, 0x1EF9 and 0x1EFA, hold
    // the nodes and the box of the tree, without which the stream would be refused.
    chunks.erase(std::remove_if(chunks.begin(), chunks.end(), [](const MeshChunk& c) { return c.key >= 0x1EF6 && c.key <= 0x1EFB && c.key != 0x1EF9 && c.key != 0x1EFA; }), chunks.end());
    const std::vector<u8> bytes = JoinMeshChunks(chunks);
    MeshHold read(Motion::CreateTriangleMeshFromData(bytes.data(), static_cast<u32>(bytes.size())));
    ASSERT_NE(nullptr, read.mesh);
    EXPECT_EQ(0u, read->inputIndex.count);
    EXPECT_EQ(0u, read->inputTriangles.count);
    Motion::RayHitList hits;
    ASSERT_TRUE(read->RayCast(MeshRay({2.2f, 2.6f, 1.0f}, {0, 0, -1}, 2.0f), hits, nullptr));
    ASSERT_EQ(1u, hits.count);
    // The removed triangle was number 0, so each stored number is one less than the caller's. The
    // copy without the table reports the stored number, and the original the caller's.
    EXPECT_EQ(hits[0].feature + 1, static_cast<s32>(made->InputIndex(static_cast<u32>(hits[0].feature))));
    Motion::RayHitList own;
    ASSERT_TRUE(made->RayCast(MeshRay({2.2f, 2.6f, 1.0f}, {0, 0, -1}, 2.0f), own, nullptr));
    EXPECT_EQ(hits[0].feature + 1, own[0].feature);
  }

  struct Damage {
    const char* name;
    std::function<void(std::vector<MeshChunk>&)> apply;
  };
  // Returns a function that keeps its own copy of the key, because it is run long after this call
  // has ended.
  auto drop = [](u16 key) {
    return [key](std::vector<MeshChunk>& c) {
      c.erase(std::remove_if(c.begin(), c.end(), [key](const MeshChunk& k) { return k.key == key; }), c.end());
    };
  };
  // The offsets follow the payloads: 0x1EEE has the vertex count at 0 and the edge count at 8, a
  // triangle takes 6 bytes, and 0x1EFA has its node count at 24. A node is 11 bytes, with the
  // children at 6 and 8 and the leaf bits at 10. The mesh has 18 triangles and 17 nodes, so 18 and
  // 17 are the first numbers past the end.
  const std::vector<Damage> damages = {
      {"no counts chunk", drop(0x1EEE)},
      {"no tree nodes", drop(0x1EF9)},
      {"short triangles", [](auto& c) { FindMeshChunk(c, 0x1EF0)->payload.resize(6 * 18 - 1); }},
      {"short counts", [](auto& c) { FindMeshChunk(c, 0x1EEE)->payload.resize(11); }},
      {"short tree box", [](auto& c) { FindMeshChunk(c, 0x1EFA)->payload.resize(27); }},
      {"short optional input index", [](auto& c) { FindMeshChunk(c, 0x1EFB)->payload.resize(3); }},
      {"more than 65535 vertices", [](auto& c) { PutMeshChunk<u32>(FindMeshChunk(c, 0x1EEE), 0, 70000); }},
      {"more edges than three per triangle", [](auto& c) { PutMeshChunk<u32>(FindMeshChunk(c, 0x1EEE), 8, 3 * 18 + 1); }},
      {"a corner past the vertices", [](auto& c) { PutMeshChunk<u16>(FindMeshChunk(c, 0x1EF0), 4, 0xFFF0); }},
      {"triangles without vertices", drop(0x1EEF)},
      {"a tree child past the nodes", [](auto& c) {
         PutMeshChunk<u16>(FindMeshChunk(c, 0x1EF9), 6, 17);
         // Without clearing the leaf bit, 17 could be read as a triangle, and as such it would be
         // valid.
         FindMeshChunk(c, 0x1EF9)->payload[10] &= 0xFE;  // the left child a node
       }},
      {"a tree child that points back", [](auto& c) {
         // Node 0 is the root itself, so a walk following this child would go round in circles.
         PutMeshChunk<u16>(FindMeshChunk(c, 0x1EF9), 6, 0);
         FindMeshChunk(c, 0x1EF9)->payload[10] &= 0xFE;
       }},
      {"a tree leaf past the triangles", [](auto& c) {
         MeshChunk* nodes = FindMeshChunk(c, 0x1EF9);
         // Looks for the first node whose left child is a leaf, as only there the number is
         // checked against the triangles.
         for (u32 n = 0; n < 17; ++n)
           if (nodes->payload[11 * n + 10] & 1) {
             PutMeshChunk<u16>(nodes, 11 * n + 6, 18);
             return;
           }
       }},
      {"a negative node count", [](auto& c) { PutMeshChunk<s32>(FindMeshChunk(c, 0x1EFA), 24, -1); }},
      {"more nodes than the chunk holds", [](auto& c) { PutMeshChunk<u32>(FindMeshChunk(c, 0x1EFA), 24, 18); }},
      {"an edge naming a triangle past the end", [](auto& c) { PutMeshChunk<u16>(FindMeshChunk(c, 0x1EF3), 2, 18); }},
      {"a half-edge past the edges", [](auto& c) { PutMeshChunk<u32>(FindMeshChunk(c, 0x1EF2), 0, 999); }},
      {"an input index past the given triangles", [](auto& c) { PutMeshChunk<u16>(FindMeshChunk(c, 0x1EFB), 0, 19); }},
      {"a hold count in a refused stream", [](auto& c) {
         // Each insertion goes to the front, so 0x0301 ends up before 0x0501. The stream claims
         // two holds and then names corner 999; the mesh has to be destroyed all the same,
         // although nobody will ever release those holds.
         c.insert(c.begin(), MeshChunk{0x0501, {2, 0, 0, 0}});
         c.insert(c.begin(), MeshChunk{0x0301, {7, 0, 0, 0, 0, 0, 0, 0}});
         PutMeshChunk<u16>(FindMeshChunk(c, 0x1EF0), 0, 999);
       }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    std::vector<MeshChunk> chunks = MeshChunks(good);
    damage.apply(chunks);
    const std::vector<u8> bytes = JoinMeshChunks(chunks);
    g_MeshEvents.clear();
    // A refused stream gives null whatever part is damaged, and no half-read mesh may stay
    // registered.
    EXPECT_EQ(nullptr, Motion::CreateTriangleMeshFromData(bytes.data(), static_cast<u32>(bytes.size())));
    EXPECT_EQ(1u, Motion::g_Root->meshes.count);  // the made one only
    // Exactly one event, the destruction of the mesh begun. It was never announced as created, so
    // an observer must cope with an end for a mesh it has not heard of.
    ASSERT_EQ(1u, g_MeshEvents.size());
    EXPECT_EQ(1, g_MeshEvents[0].first);
  }
  // The callbacks would otherwise stay in place beyond this test. The mesh in hold is released
  // only after this line, so its end no longer reaches the list.
  Motion::SetObserverCallbacks(Motion::ObserverCallbacks{});
}

}  // namespace
