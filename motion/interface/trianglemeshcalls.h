// The flat interface's triangle-mesh calls: the host builds a mesh from its arrays or
// reads one from a chunk stream; the observer hears of each mesh made. Host thread, while
// the library runs.
#pragma once

#include "keel/core/types.h"

namespace Motion {

class TriangleMesh;

// A mesh from vertexCount points (three f32 each, vertexStride bytes apart) and
// triangleCount triangles of three 16-bit indices. flags: the mesh options (0 removes
// degenerate triangles, 1 keeps them and builds the edge table, other values remove them
// and build it); volumeTree set builds the tree by volume balance, clear by median splits.
// The name is not kept. Null when the mesh cannot be built (an index past the vertices,
// more than 65,535 vertices or triangles, no memory).
TriangleMesh* CreateTriangleMesh(const char* name, const void* vertices, u32 vertexCount, u32 vertexStride,
                                 const u16* indices, u32 triangleCount, u8 flags, u8 volumeTree);
// A mesh read from size bytes of a chunk stream (the bytes stay the caller's). Null, with
// the mesh destroyed, when the stream is refused.
TriangleMesh* CreateTriangleMeshFromData(const void* data, u32 size);

}  // namespace Motion
