// The fixture of the dynamic handler's tests: a library with its mesh manager, and small
// builder meshes registered with it (each with its dynamic handler).
#pragma once

#include <gtest/gtest.h>

#include <map>

#include "tovar/dynamic/navmeshdynamichandler.h"
#include "tovar/mesh/trianglepartitioner.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshbuilder.h"
#include "tovar/navmeshmanager.h"
#include "tovar/tests/libraryfixture.h"

namespace dynamichandlertest {

using namespace Tovar;

inline Vector4 P(f32 x, f32 y) { return {x, y, 0.0f, 0.0f}; }

struct Handler : tovartest::LibraryFixture {
  // A columns x rows grid of unit squares from (x0, 0), each split into (a, b, c) and
  // (a, c, d) with a its lower-left corner, counter-clockwise: triangle 2 (i + columns j)
  // is the square's lower right half, 2 (i + columns j) + 1 its upper left half.
  NavMesh* Grid(u64 id, u32 columns, u32 rows, f32 x0 = 0.0f) {
    NavMeshBuilder builder;
    for (u32 j = 0; j <= rows; ++j)
      for (u32 i = 0; i <= columns; ++i) builder.AddVertex(P(x0 + static_cast<f32>(i), static_cast<f32>(j)));
    const auto v = [&](u32 i, u32 j) { return static_cast<s32>(i + (columns + 1) * j); };
    for (u32 j = 0; j < rows; ++j)
      for (u32 i = 0; i < columns; ++i) {
        builder.AddTriangle(v(i, j), v(i + 1, j), v(i + 1, j + 1));
        builder.AddTriangle(v(i, j), v(i + 1, j + 1), v(i, j + 1));
      }
    return Register(builder.Build(id));
  }
  NavMesh* Register(NavMesh* mesh, bool tileSet = false) {
    EXPECT_NE(mesh, nullptr);
    EXPECT_TRUE(manager->RegisterNavMesh(mesh, tileSet));
    EXPECT_NE(mesh->GetDynamicHandler(), nullptr);
    return mesh;
  }
  static NavTriangle& T(NavMesh* mesh, u16 index) { return *mesh->GetTriangle(index); }
  static u32 Id(const NavMesh* mesh, u16 index) { return MakeTriangleId(mesh->GetIndex(), index); }
  // The triangles the partitioner holds, each as often as it holds it.
  static std::map<u16, int> Partitioned(NavMesh* mesh) {
    Array<u16> found{Category::StackContainer};
    const TrianglePartitioner* p = mesh->GetTrianglePartitioner();
    p->Query(p->GetRoot()->centreX, p->GetRoot()->centreY, 1e6f, 1e6f, p->GetRoot(), p->GetRootLooseHalfExtent(),
             found);
    std::map<u16, int> counts;
    for (u16 t : found) ++counts[t];
    return counts;
  }
};

}  // namespace dynamichandlertest
