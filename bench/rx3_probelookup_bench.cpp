// The light-probe tetrahedron look-up over a probe set of a 16 x 16 x 4 lattice of cubes,
// each split into six tetrahedra (6,144 tetrahedra), listed in a 64 x 64 grid over the
// set's x-y extent: the grid look-up (one cell's tetrahedra) beside the reference, a uniform
// 3D grid of about one cell per tetrahedron whose cell lists are tested the same way, for
// the same 256 positions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "contrib/rx3/sources/core/rx3_light.h"
#include "contrib/rx3/sources/visuals/lighting/rx3_objectlighting.h"
#include "engine/base/math/vector.h"

namespace {

// Builds one probe set and finds the tetrahedron around each of a fixed list of positions in two
// ways. ProbeBenchGet builds the set on its first call and hands the same object to both
// benchmarks, so they search identical tetrahedra for identical positions. FindProbeTetrahedron
// goes through the volume light and the 2D grid stored in the set, while the reference derives its
// own 3D grid from the same tetrahedra before timing starts. The set holds raw pointers into the
// vectors beside it, so those must not grow, nor the object move, once it is built.
constexpr u32 kProbeBenchCells[3] = {16, 16, 4};
constexpr u32 kProbeBenchPositions = 256;

struct ProbeBenchSet {
  std::vector<RX3_LightProbe> probes;
  std::vector<RX3_ProbeTetrahedron> tetrahedra;
  std::vector<u16> list;
  std::vector<RX3_ProbeGridCell> cells;
  std::vector<mth::Vector3> positions;
  RX3_LightProbeSet set;
  RX3_Light volume;
};

mth::Vector3 ProbeBenchAt(const ProbeBenchSet& s, u16 i) {
  const f32* p = s.probes[i].position;
  return {p[0], p[1], p[2]};
}

void ProbeBenchBuild(ProbeBenchSet& b) {
  const u32 nx = kProbeBenchCells[0] + 1, ny = kProbeBenchCells[1] + 1, nz = kProbeBenchCells[2] + 1;
  for (u32 z = 0; z < nz; ++z)
    for (u32 y = 0; y < ny; ++y)
      for (u32 x = 0; x < nx; ++x) {
        RX3_LightProbe p = {};
        p.position[0] = static_cast<f32>(x);
        p.position[1] = static_cast<f32>(y);
        p.position[2] = static_cast<f32>(z);
        for (u32 c = 0; c < 16; ++c) p.coefficients[c] = static_cast<f32>(x + y + z + c);
        b.probes.push_back(p);
      }
  // The 17 * 17 * 5 = 1445 probes are numbered x first, then y, then z, matching the push order
  // above, and fit u16. Probe (1, 2, 3) is 1 + 17 * (2 + 17 * 3) = 902.
  auto id = [&](u32 x, u32 y, u32 z) { return static_cast<u16>(x + nx * (y + ny * z)); };
  // The six tetrahedra of a cube around its main diagonal.
  const u32 paths[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (u32 z = 0; z + 1 < nz; ++z)
    for (u32 y = 0; y + 1 < ny; ++y)
      for (u32 x = 0; x + 1 < nx; ++x)
        for (const auto& path : paths) {
          u32 c[3] = {x, y, z};
          u16 corners[4];
          corners[0] = id(c[0], c[1], c[2]);
          // Walks from the cube's lowest corner to its highest, one axis at a time in the path's
          // order. Path {0, 1, 2} in the first cube visits (0, 0, 0), (1, 0, 0), (1, 1, 0) and (1,
          // 1, 1).
          for (u32 k = 0; k < 3; ++k) {
            ++c[path[k]];
            corners[k + 1] = id(c[0], c[1], c[2]);
          }
          const mth::Vector3 a = ProbeBenchAt(b, corners[0]);
          // This triple product is six times the signed volume. For path {0, 1, 2} it is -1, so
          // the last two corners are swapped and 1 is stored; every tetrahedron thus ends up with
          // the same winding and a positive value.
          f32 v = mth::Dot(ProbeBenchAt(b, corners[1]) - a,
                           mth::Cross(ProbeBenchAt(b, corners[3]) - a, ProbeBenchAt(b, corners[2]) - a));
          if (v < 0.0f) {
            std::swap(corners[2], corners[3]);
            v = -v;
          }
          b.tetrahedra.push_back({{corners[0], corners[1], corners[2], corners[3]}, v});
        }
  // Each grid cell lists the tetrahedra whose x-y box touches it.
  const f32 maxX = static_cast<f32>(kProbeBenchCells[0]), maxY = static_cast<f32>(kProbeBenchCells[1]);
  const f32 size[2] = {maxX / 64.0f, maxY / 64.0f};
  std::vector<std::vector<u16>> perCell(64 * 64);
  for (u32 t = 0; t < b.tetrahedra.size(); ++t) {
    f32 lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
    for (u16 corner : b.tetrahedra[t].corners)
      for (u32 a = 0; a < 2; ++a) {
        lo[a] = std::min(lo[a], b.probes[corner].position[a]);
        hi[a] = std::max(hi[a], b.probes[corner].position[a]);
      }
    // Cells are 0.25 wide and both ends are included. A box from 0 to 1 covers columns 0 to 4, and
    // one from 15 to 16 would reach column 64, which the clamp brings back to 63.
    const u32 x0 = static_cast<u32>(lo[0] / size[0]), y0 = static_cast<u32>(lo[1] / size[1]);
    const u32 x1 = std::min(63u, static_cast<u32>(hi[0] / size[0]));
    const u32 y1 = std::min(63u, static_cast<u32>(hi[1] / size[1]));
    for (u32 y = y0; y <= y1; ++y)
      for (u32 x = x0; x <= x1; ++x) perCell[x + 64 * y].push_back(static_cast<u16>(t));
  }
  for (const auto& cell : perCell) {
    // The offset is taken before the cell's entries are appended. Cells hold 24, 48 or 96
    // tetrahedra, depending on how many cube columns touch them, which adds up to 149,784 entries:
    // too many for a u16 offset, though each count fits one.
    b.cells.push_back({static_cast<u32>(b.list.size()), static_cast<u16>(cell.size()), 0});
    b.list.insert(b.list.end(), cell.begin(), cell.end());
  }
  b.set.extent = {maxX, maxY, 8.0f};
  // Pointers are taken only now that the vectors have their final size; a later push_back could
  // reallocate and leave them dangling.
  b.set.probes = b.probes.data();
  b.set.probeCount = static_cast<u32>(b.probes.size());
  b.set.tetrahedra = b.tetrahedra.data();
  b.set.tetrahedronCount = static_cast<u32>(b.tetrahedra.size());
  b.set.gridMax[0] = maxX;
  b.set.gridMax[1] = maxY;
  b.set.gridList = b.list.data();
  b.set.gridListCount = static_cast<u32>(b.list.size());
  b.set.cells = b.cells.data();
  b.volume.SetType(RX3_Light::kTypeProbeVolume);
  b.volume.SetProbeSet(&b.set);
  u32 seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits of the seed over 2^24 are exact in an f32 and stay below 1, so the scaled
    // positions stay below the box's upper faces.
    return static_cast<f32>(seed >> 8) / static_cast<f32>(1u << 24);
  };
  for (u32 i = 0; i < kProbeBenchPositions; ++i)
    b.positions.push_back({next() * maxX, next() * maxY, next() * static_cast<f32>(kProbeBenchCells[2])});
}

ProbeBenchSet& ProbeBenchGet() {
  static ProbeBenchSet s;
  // The static's initialiser runs the build exactly once, after s itself has been constructed.
  static const bool built = (ProbeBenchBuild(s), true);
  (void)built;
  return s;
}

void BM_ProbeLookUpGrid(benchmark::State& state) {
  ProbeBenchSet& b = ProbeBenchGet();
  RX3_ObjectLighting lighting;
  RX3_ProbeBlock block = {};
  for (auto _ : state)
    for (const mth::Vector3& p : b.positions)
      benchmark::DoNotOptimize(lighting.FindProbeTetrahedron(&b.volume, p, &block, -1));
  state.SetItemsProcessed(state.iterations() * kProbeBenchPositions);
}
BENCHMARK(BM_ProbeLookUpGrid);

// Reference: a uniform 3D grid over the set's box, about one cell per tetrahedron, each
// cell listing the tetrahedra whose box overlaps it; a look-up tests its cell's list.
struct ProbeBenchUniformGrid {
  f32 cell;
  u32 n[3];
  std::vector<u32> first;  // per cell, then one past the last
  std::vector<u16> list;
};

ProbeBenchUniformGrid ProbeBenchMakeUniformGrid(const ProbeBenchSet& b) {
  ProbeBenchUniformGrid grid;
  const f32 extent[3] = {static_cast<f32>(kProbeBenchCells[0]), static_cast<f32>(kProbeBenchCells[1]),
                         static_cast<f32>(kProbeBenchCells[2])};
  // The cube root of 1024 / 6144 gives cells about 0.55 wide. Rounding up makes 30 * 30 * 8 = 7200
  // cells for the 6,144 tetrahedra.
  grid.cell = std::cbrt(extent[0] * extent[1] * extent[2] / static_cast<f32>(b.tetrahedra.size()));
  for (u32 a = 0; a < 3; ++a) grid.n[a] = std::max(1u, static_cast<u32>(std::ceil(extent[a] / grid.cell)));
  std::vector<std::vector<u16>> perCell(grid.n[0] * grid.n[1] * grid.n[2]);
  for (u32 t = 0; t < b.tetrahedra.size(); ++t) {
    u32 lo[3], hi[3];
    for (u32 a = 0; a < 3; ++a) {
      f32 l = 1e9f, h = -1e9f;
      for (u16 corner : b.tetrahedra[t].corners) {
        l = std::min(l, b.probes[corner].position[a]);
        h = std::max(h, b.probes[corner].position[a]);
      }
      lo[a] = std::min(grid.n[a] - 1, static_cast<u32>(l / grid.cell));
      hi[a] = std::min(grid.n[a] - 1, static_cast<u32>(h / grid.cell));
    }
    for (u32 z = lo[2]; z <= hi[2]; ++z)
      for (u32 y = lo[1]; y <= hi[1]; ++y)
        for (u32 x = lo[0]; x <= hi[0]; ++x)
          perCell[x + grid.n[0] * (y + grid.n[1] * z)].push_back(static_cast<u16>(t));
  }
  for (const auto& cell : perCell) {
    grid.first.push_back(static_cast<u32>(grid.list.size()));
    grid.list.insert(grid.list.end(), cell.begin(), cell.end());
  }
  // The closing entry lets the last cell find its end at first[cell + 1] like the others, and an
  // empty cell has equal start and end.
  grid.first.push_back(static_cast<u32>(grid.list.size()));
  return grid;
}

void BM_ProbeLookUpUniformGrid(benchmark::State& state) {
  ProbeBenchSet& b = ProbeBenchGet();
  const ProbeBenchUniformGrid grid = ProbeBenchMakeUniformGrid(b);
  RX3_ProbeBlock block = {};
  for (auto _ : state)
    for (const mth::Vector3& p : b.positions) {
      const f32 at[3] = {p.x, p.y, p.z};
      u32 c[3];
      for (u32 a = 0; a < 3; ++a)
        c[a] = at[a] <= 0.0f ? 0u : std::min(grid.n[a] - 1, static_cast<u32>(at[a] / grid.cell));
      const u32 cell = c[0] + grid.n[0] * (c[1] + grid.n[1] * c[2]);
      s32 found = -1;
      // Stops at the first tetrahedron that accepts the position; found stays -1 if none in the
      // cell does.
      for (u32 i = grid.first[cell]; i < grid.first[cell + 1] && found < 0; ++i) {
        const RX3_ProbeTetrahedron& t = b.tetrahedra[grid.list[i]];
        if (RX3_InterpolateProbeTetrahedron(p, t.volume, t.corners, block.coefficients, b.probes.data()))
          found = grid.list[i];
      }
      benchmark::DoNotOptimize(found);
    }
  state.SetItemsProcessed(state.iterations() * kProbeBenchPositions);
}
BENCHMARK(BM_ProbeLookUpUniformGrid);

}  // namespace
