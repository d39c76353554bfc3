/*
 * Serializes a mesh as a flat run of tagged chunks, each closed before the next opens. The vertex,
 * triangle and edge chunks hold bare elements, so their lengths are found only in the counts
 * written first. The tree goes out field by field in the order TriangleTree::Read takes it, so the
 * two must change together.
 */
#include "motion/shapes/trianglemeshwriter.h"

#include "motion/runtime/chunkwriter.h"
#include "motion/shapes/trianglemesh.h"

namespace Motion {

void WriteTriangleMesh(const TriangleMesh& mesh, ChunkWriter& w) {
  const u32 t = mesh.triangles.count;
  w.BeginChunk(0x1EEE);
  w.U32(mesh.vertices.count);
  w.U32(t);
  w.U32(mesh.edges.count);
  w.EndChunk();
  w.BeginChunk(0x1EEF);
  for (u32 i = 0; i < mesh.vertices.count; ++i)
    for (f32 c : mesh.vertices[i].v) w.F32(c);
  w.EndChunk();
  w.BeginChunk(0x1EF0);
  for (u32 i = 0; i < t; ++i)
    for (u16 c : mesh.triangles[i].v) w.U16(c);
  w.EndChunk();
  w.BeginChunk(0x1EF1);
  for (u32 i = 0; i < mesh.regionIds.count; ++i) w.U16(mesh.regionIds[i]);
  w.EndChunk();
  if (mesh.edges.count) {
    w.BeginChunk(0x1EF2);
    for (u32 i = 0; i < mesh.halfEdgeEdges.count; ++i) w.U32(mesh.halfEdgeEdges[i]);
    w.EndChunk();
    w.BeginChunk(0x1EF3);
    for (u32 i = 0; i < mesh.edges.count; ++i) {
      w.U16(mesh.edges[i].triangle);
      w.U16(mesh.edges[i].neighbour);
    }
    w.EndChunk();
  }
  const TriangleTree& tree = mesh.tree;
  // Six floats and the count make the 28 bytes Read asks for, extent before minimum.
  w.BeginChunk(0x1EFA);
  for (f32 e : tree.extent) w.F32(e);
  for (f32 m : tree.minimum) w.F32(m);
  w.U32(static_cast<u32>(tree.nodeCount));
  w.EndChunk();
  w.BeginChunk(0x1EF9);
  for (s32 i = 0; i < tree.nodeCount; ++i) {
    const TriangleTree::Node& node = tree.nodes[i];
    // A record is 3 + 3 + 2 + 2 + 1 = 11 bytes, matching kTreeNodeRecordBytes; reserved is not
    // stored, and Read zeroes it.
    w.Bytes(node.minSide, 3);
    w.Bytes(node.maxSide, 3);
    w.U16(node.left);
    w.U16(node.right);
    w.U8(node.flags);
  }
  w.EndChunk();
  // Chunks added below this return would be skipped for meshes without inputTriangles.
  if (mesh.inputTriangles.count == 0) return;
  w.BeginChunk(0x1EF6);
  w.U32(mesh.inputTriangles.count);
  w.EndChunk();
  w.BeginChunk(0x1EF7);
  for (u32 i = 0; i < mesh.inputTriangles.count; ++i)
    for (u16 c : mesh.inputTriangles[i].v) w.U16(c);
  w.EndChunk();
  // The three-times form holds 16 bits only; the plain form that follows replaces it.
  w.BeginChunk(0x1EF8);
  // Index 21845 gives 65535 and still fits; 21846 wraps to 2.
  for (u32 i = 0; i < mesh.inputIndex.count; ++i) w.U16(static_cast<u16>(mesh.inputIndex[i] * 3u));
  w.EndChunk();
  w.BeginChunk(0x1EFB);
  for (u32 i = 0; i < mesh.inputIndex.count; ++i) w.U16(mesh.inputIndex[i]);
  w.EndChunk();
}

}  // namespace Motion
