// The data a light's probe record owns: the probes, one determinant and one tetrahedron of
// four probe indices per tetrahedron, the optional 64 x 64 search grid, the weighted
// points, and the probe-set view over them that the probe look-up reads.
#pragma once

#include <memory>
#include <vector>

#include "contrib/rx3/sources/core/rx3_light.h"

// A weighted point of a probe record: a weight in 0..1 and a position.
struct RX3_LightProbeWeightedPoint {
  f32 weight = 0.0f;
  mth::Vector3 position = {0.0f, 0.0f, 0.0f};
};

// The search grid over the x-y extent of the probe volume: bounds, the tetrahedron index
// list and the cells (row r, column c at r x 64 + c) with their runs in it.
struct RX3_LightProbeGrid {
  static constexpr u32 kSize = RX3_LightProbeSet::kGridSize;
  f32 x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
  std::vector<u16> list;
  RX3_ProbeGridCell cells[kSize * kSize] = {};
};

struct RX3_LightProbeData {
  // Limits of a file's counts: probe and tetrahedron indices are 16-bit.
  static constexpr u32 kMaxProbes = 0x10000;
  static constexpr u32 kMaxTetrahedra = 0x10000;
  // Probes with a coordinate beyond this are not kept.
  static constexpr f32 kMaxProbeCoordinate = 1000000.0f;

  std::vector<RX3_LightProbe> probes;
  std::vector<f32> determinants;  // m_shTetraDets, one per tetrahedron
  std::vector<RX3_ProbeTetrahedron> tetrahedra;  // corners, and the determinant again as volume
  std::unique_ptr<RX3_LightProbeGrid> grid;
  std::vector<RX3_LightProbeWeightedPoint> weightedPoints;
  RX3_LightProbeSet view;

  // Sets the determinant and tetrahedron counts: the determinant array grows to a capacity
  // of max(count, count + count / 2), new entries zero.
  void ResizeTetrahedra(u32 count);
  // Points the view at the arrays (and the grid, when there is one).
  void RefreshView(u8 setIndex, const mth::Vector3& extent);
};
