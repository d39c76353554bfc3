#include "motion/shapes/trianglemesh.h"

#include "motion/runtime/chunkreader.h"
#include "motion/runtime/root.h"
#include "motion/runtime/services.h"

namespace Motion {

TriangleMesh::TriangleMesh() {
  if (g_Root) g_Root->AddMesh(this);
}

TriangleMesh::~TriangleMesh() {
  if (g_Observer) g_Observer->NotifyMesh(this, 1, userData);
  if (g_Root) g_Root->RemoveMesh(this);
}

bool TriangleMesh::Read(ChunkReader& reader) {
  reader.Register(this, TypeCode::kTriangleMesh, this);
  ReadSharedHeader(reader);
  // The counts chunk starts the geometry, which only the mesh builder reads.
  if (reader.FindChunk(0x1EEE, 12, 3, false)) reader.failed = 1;
  return reader.failed == 0;
}

}  // namespace Motion
