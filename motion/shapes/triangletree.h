// The quantized triangle tree of a triangle mesh: a static binary tree of boxes over the
// mesh's triangles, n - 1 nodes for n triangles, each node holding its two children's
// boxes as eight-bit fractions of its own box (only the side a child tightens, rounded
// outward), a leaf being a triangle named directly by its parent. Built once (or read
// ready-made from the chunk stream) and only read afterwards: any number of threads may
// walk one tree at once, each walk keeping its queue in its own storage.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/math.h"

namespace Motion {

class ChunkReader;

// A box query in the form the walk tests: the corners, then each coordinate in all four
// lanes.
struct BoxQuery {
  Vector4 lower;
  Vector4 upper;
  Vector4 lowerX, lowerY, lowerZ;
  Vector4 upperX, upperY, upperZ;

  // box: lower x, y, z, upper x, y, z.
  void Set(const f32 box[6]);
};

// A segment query {centre, half delta, inflation} in the form the walk tests.
struct SegmentQuery {
  Vector4 half;  // 0.5 in every lane
  Vector4 centre;
  Vector4 halfDelta;
  Vector4 inflation;
  Vector4 centreX, centreY, centreZ;
  Vector4 halfDeltaX, halfDeltaY, halfDeltaZ;
  Vector4 inflationX, inflationY, inflationZ;

  // record: centre x, y, z, half delta x, y, z, inflation x, y, z.
  void Set(const f32 record[9]);
  // Every lane set when the segment cannot cross the box (lower and upper corner) grown
  // by the inflation; clear when it may.
  static Vector4 IsSeparated(const SegmentQuery& query, const Vector4 box[2]);
  // The same for four boxes given as lower x, y, z and upper x, y, z of boxes 0 to 3;
  // lane k answers box k.
  static Vector4 IsSeparatedFour(const SegmentQuery& query, const Vector4 boxes[6]);
};

struct TriangleTree {
  // One node: both children's bounds in eight bytes, then the two children.
  struct Node {
    u8 minSide[3];  // the larger lower bound per axis, as a fraction of the node's box
    u8 flags;       // bit 0/1: left/right is a triangle; bits 2-4: minSide is the left's; 5-7: maxSide is
    u8 maxSide[3];  // the smaller upper bound per axis, measured down from the box's upper side
    u8 reserved;
    u16 left;   // a node index, or a triangle index when its leaf bit is set
    u16 right;
  };
  static_assert(sizeof(Node) == 12, "eight bytes of bounds and flags, two 16-bit children");

  static constexpr u8 kLeftLeaf = 1;
  static constexpr u8 kRightLeaf = 2;

  // One triangle of the build: its index, corners, and box with its centre.
  struct BuildItem {
    u16 triangle;
    u16 corners[3];
    f32 centre[3];
    f32 lower[3];
    f32 upper[3];
  };
  // What the build reads: the vertices, one item per triangle and the order the build
  // permutes (the identity at the start). The caller owns and frees it.
  struct BuildInput {
    const f32* vertices;  // points of 3 x f32
    BuildItem* items;
    u16 count;
    u16* order;
  };

  // Empties the tree without freeing (a mesh under construction).
  void Clear();
  // Frees the node array, whatever the node count, and empties the tree.
  void Free();
  // Builds the tree over every item of input. fastTree nonzero: median splits; zero:
  // volume-balanced splits. A tree of fewer than two items has no node. False when the
  // node array could not be allocated (the tree stays empty).
  bool Build(BuildInput& input, u8 fastTree);
  // Chunks 0x1EFA (the box and node count; the tree is left alone without it) and 0x1EF9
  // (the nodes, required after 0x1EFA). A short chunk, a node count that is negative,
  // above 65,535 or larger than its chunk sets the reader's failed flag.
  void Read(ChunkReader& reader);
  // Whether the nodes are a tree that a walk can trust: every node child has an index
  // above its parent's and below the node count, every leaf a triangle below
  // triangleCount.
  bool IsConsistent(u32 triangleCount) const;

  // Writes into out the index of every triangle whose leaf box overlaps box (lower x, y,
  // z, upper x, y, z), walking from node 0 with the given root box; returns how many it
  // wrote, which is capacity (at least 1) when out filled up. Nothing without nodes.
  u32 CollectInBox(const f32 box[6], u16* out, u32 capacity, const f32 rootExtent[3], const f32 rootMinimum[3]) const;
  // The same for a segment {centre, half delta, inflation}: the triangles whose leaf box,
  // grown by the inflation, the segment may cross.
  u32 CollectAlongSegment(const f32 segment[9], u16* out, u32 capacity, const f32 rootExtent[3],
                          const f32 rootMinimum[3]) const;

  // The stored bounds and the number of nodes written by the build (or read); nodes holds
  // one node more.
  f32 extent[3] = {};
  f32 minimum[3] = {};
  Node* nodes = nullptr;
  s32 nodeCount = 0;

  // The parts of the build, for its tests.
  // The float's order as an unsigned key: larger floats, larger keys.
  static u32 SortKey(f32 value);
  // Sorts order[0, count) stably by the items' centre on the axis; temp holds count
  // entries (null: the sort takes its own).
  static void SortByCentre(const BuildItem* items, u16* order, u32 count, u32 axis, u16* temp);
  // Writes node with both children's boxes (lower x, y, z, upper x, y, z) against the
  // node's box (lower corner and size).
  static void QuantizeNode(Node* node, const f32 leftBox[6], const f32 rightBox[6], const f32 nodeLower[3],
                           const f32 nodeSize[3], u8 leafBits, u16 leftChild, u16 rightChild);
  // The children's boxes (lower x, y, z, upper x, y, z) of a node with the given box, in
  // the build's arithmetic (buildForm) or the queries'.
  static void DecodeNode(const Node& node, const f32 nodeLower[3], const f32 nodeSize[3], bool buildForm,
                         f32 leftBox[6], f32 rightBox[6]);
};

}  // namespace Motion
