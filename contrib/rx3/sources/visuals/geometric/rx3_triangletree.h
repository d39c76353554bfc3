// The triangle tree of a geometric visual: a bounding-box hierarchy over the triangles of
// all elements, its node boxes quantised to 8 bits per axis inside the tree's box. Built in
// memory from the source form or read from the visual file; the ray cast walks it.
// Threads: changed with its visual (renderer lock or drawing thread).
#pragma once

#include "engine/base/math/vector.h"

class DataFileHeader;
class StreamReader;
struct RX3_GeometricElement;

// The triangles of one element that a leaf holds (positions in the element's array).
struct RX3_TriangleList {
  u16 element;
  u16 count;
  u16* triangles;
};

struct RX3_TriangleTreeNode {
  u8 quantMin[3];
  u8 quantMax[3];
  // Low 2 bits: 0 leaf, 1 two children, 2 four, 3 eight. The rest: a leaf's list count, an
  // inner node's first child (children are consecutive).
  u16 word;
  RX3_TriangleList* lists;
};

class RX3_TriangleTree {
 public:
  // Bytes the lists of one loaded tree may take (8 per list, 2 per triangle index).
  static constexpr u32 kScratchBytes = 1048576;
  // Trees are built over at least this many points, and leaves split above this count.
  static constexpr u32 kMinPoints = 30;
  static constexpr u32 kLeafTriangles = 31;
  static constexpr u16 kNodeStep = 24;

  RX3_TriangleTree() = default;
  ~RX3_TriangleTree() { Free(); }
  RX3_TriangleTree(const RX3_TriangleTree&) = delete;
  RX3_TriangleTree& operator=(const RX3_TriangleTree&) = delete;

  // Empty head: no nodes, counts 0, not built, box zero (whatever was held is freed).
  void Clear();
  // Builds over the elements' triangles; no nodes for fewer than 30 points or a box whose
  // every axis is shorter than 2.0.
  void Build(u32 pointCount, const mth::Vector3* points, u32 elementCount, const RX3_GeometricElement* elements);
  // Reads the stored tree of n nodes. False when the stream ends inside it (the tree is then
  // empty). A tree whose lists exceed the scratch size is read past and left empty, with
  // true; `dropped` tells so.
  bool Load(StreamReader& reader, const DataFileHeader& header, u16 nodeCount, bool* dropped = nullptr);
  // True when every inner node's children lie forward inside the node array and every list
  // names an existing element and triangles below its count.
  bool IsConsistent(u32 elementCount, const RX3_GeometricElement* elements) const;
  // Frees lists and nodes; node count 0.
  void Free();

  // Sum of a leaf's list counts; 0 for an inner node.
  u32 TriangleCount(u32 node) const;
  // 2, 4 or 8 children of an inner node with the first one's index; 0 for a leaf.
  u32 GetChildren(u32 node, u32* firstChild) const;
  // A node's box in model space.
  void GetNodeBox(u32 node, mth::Vector3* min, mth::Vector3* max) const;

  u16 GetNodeCount() const { return m_NodeCount; }
  u16 GetNodeCapacity() const { return m_NodeCapacity; }
  const RX3_TriangleTreeNode* GetNodes() const { return m_Nodes; }
  const mth::Vector3& GetMin() const { return m_Min; }
  const mth::Vector3& GetMax() const { return m_Max; }
  u8 IsBuilt() const { return m_Built; }

 private:
  void Subdivide(u32 node);
  // Splits a leaf into 2, 4 or 8 children; answers their count (0: no split).
  u32 Split(u32 node);
  bool Grow(u32 needed);

  mth::Vector3 m_Min{0.0f, 0.0f, 0.0f};
  mth::Vector3 m_Max{0.0f, 0.0f, 0.0f};
  u16 m_NodeCount = 0;
  u16 m_NodeCapacity = 0;
  RX3_TriangleTreeNode* m_Nodes = nullptr;
  u8 m_Built = 0;
  // A loaded tree keeps every list and index in this one block.
  u8* m_Block = nullptr;
  // The points and elements while a build runs.
  const void* m_BuildInput = nullptr;
};
