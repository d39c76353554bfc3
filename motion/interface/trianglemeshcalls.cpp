#include "motion/interface/trianglemeshcalls.h"

#include "motion/runtime/services.h"
#include "motion/shapes/trianglemesh.h"

namespace Motion {

TriangleMesh* CreateTriangleMesh(const char*, const void* vertices, u32 vertexCount, u32 vertexStride,
                                 const u16* indices, u32 triangleCount, u8 flags, u8 volumeTree) {
  // Counts past the 16-bit limits are refused rather than cut, which would drop geometry.
  if (vertexCount > TriangleMesh::kMostVertices || triangleCount > TriangleMesh::kMostTriangles) return nullptr;
  TriangleMesh* mesh = TriangleMesh::Create(static_cast<const f32*>(vertices), static_cast<u16>(vertexCount), indices,
                                            triangleCount * 3, flags, volumeTree ? 0 : 1, vertexStride);
  if (mesh && g_Observer) g_Observer->NotifyMesh(mesh, 0, mesh->userData);
  return mesh;
}

TriangleMesh* CreateTriangleMeshFromData(const void* data, u32 size) {
  auto* mesh = new TriangleMesh();
  if (!mesh) return nullptr;
  if (mesh->Load(data, size)) {
    if (g_Observer) g_Observer->NotifyMesh(mesh, 0, mesh->userData);
    return mesh;
  }
  // The stream's hold count may have raised the counts: the refused mesh goes whatever
  // they say.
  mesh->userCount.store(0, std::memory_order_relaxed);
  mesh->refCount.store(1, std::memory_order_relaxed);
  mesh->Release();
  return nullptr;
}

}  // namespace Motion
