// The square grids of unit cells the mesh benchmarks build their terrain from: (cells + 1)^2
// vertices (x, y, height(x, y)) and two triangles a cell, as 16-bit indices.
#pragma once

#include <vector>

#include "keel/core/types.h"

template <typename Height>
void BuildGridMesh(u32 cells, Height height, std::vector<f32>& vertices, std::vector<u16>& indices) {
  for (u32 y = 0; y <= cells; ++y)
    for (u32 x = 0; x <= cells; ++x) vertices.insert(vertices.end(), {x * 1.0f, y * 1.0f, height(x, y)});
  for (u32 y = 0; y < cells; ++y)
    for (u32 x = 0; x < cells; ++x) {
      const u16 a = static_cast<u16>(y * (cells + 1) + x);
      const u16 b = static_cast<u16>(a + 1);
      const u16 c = static_cast<u16>(a + cells + 1);
      indices.insert(indices.end(), {a, b, c, b, static_cast<u16>(c + 1), c});
    }
}
