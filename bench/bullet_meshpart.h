#pragma once

// The reference's triangle mesh over a benchmark's own arrays: 16-bit indices, three per
// triangle, and three floats per vertex. The arrays must outlive the mesh.

#include <btBulletCollisionCommon.h>

#include <cstddef>

#include "keel/core/types.h"

inline void AddBulletMeshPart(btTriangleIndexVertexArray& array, const u16* indices, size_t indexCount,
                              const f32* vertices, size_t vertexFloats) {
  btIndexedMesh part;
  part.m_numTriangles = static_cast<int>(indexCount / 3);
  part.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(indices);
  part.m_triangleIndexStride = 3 * sizeof(u16);
  part.m_numVertices = static_cast<int>(vertexFloats / 3);
  part.m_vertexBase = reinterpret_cast<const unsigned char*>(vertices);
  part.m_vertexStride = 3 * sizeof(f32);
  part.m_indexType = PHY_SHORT;
  part.m_vertexType = PHY_FLOAT;
  array.addIndexedMesh(part, PHY_SHORT);
}
