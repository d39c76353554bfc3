// The triangle mesh: shared static collision geometry, counted through the shared-object
// base and registered in the root's mesh registry, placed in worlds by mesh shapes.
// What mesh shapes read of it here is its stored bounds; the vertex, triangle and tree
// data and the mesh's own ray casts are built by the mesh builder.
#pragma once

#include "motion/runtime/sharedobject.h"

namespace Motion {

// The bounds the mesh's triangle tree keeps: the minimum corner of the triangles' box
// and its size.
struct TriangleTree {
  f32 minimum[3] = {};
  f32 extent[3] = {};
};

class TriangleMesh final : public SharedObject {
 public:
  // Empty, registered in the root's mesh registry.
  TriangleMesh();
  // Tells the observer (destroyed, with userData) and leaves the registry.
  ~TriangleMesh() override;

  // Registration (code 0x9FBC) and the shared header; a stream that carries the
  // geometry chunks (0x1EEE on) is refused with the failed flag, since this mesh cannot
  // read them yet.
  bool Read(ChunkReader& reader) override;

  TriangleTree tree;
};

}  // namespace Motion
