// Writes a triangle mesh as the chunks its reader reads, everything the mesh computed at
// creation included (tree, regions, edge table, the caller's numbering), so that loading
// it does no geometric work. The pack tool's physics step and the tests use it.
#pragma once

namespace Motion {

class ChunkWriter;
class TriangleMesh;

// The counts (0x1EEE), vertices, triangles, regions, the edge table when the mesh has one
// (0x1EF2, 0x1EF3), the tree (0x1EFA, 0x1EF9) and, when degenerate triangles were
// removed, the triangles given and each kept one's number among them (0x1EF6 to 0x1EFB).
void WriteTriangleMesh(const TriangleMesh& mesh, ChunkWriter& writer);

}  // namespace Motion
