// The geometric visual's device-form build of a 50 x 50-quad grid with normals and UVs
// (5,000 triangles, 15,000 corners welding into 2,601 vertices), beside the reference: the
// same corners welded by a hash map (std::unordered_map) into a vertex array and an index
// list. The build also packs the vertices and uploads the buffers, which the reference
// does not.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "bench/rx3_benchrenderer.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "engine/base/memory/allocator.h"

namespace {

constexpr u32 kGridQuads = 50;
constexpr u32 kGridSide = kGridQuads + 1;
constexpr u32 kGridCorners = kGridQuads * kGridQuads * 6;

RX3_geometric* MakeGridVisual() {
  void* block = mem::AllocatorAlloc(sizeof(RX3_geometric), 16);
  auto* g = new (block) RX3_geometric();
  const u32 points = kGridSide * kGridSide;
  g->CreateArrays(points, points, points, 1, 0, 0, 0, 0, 0, false, true);
  auto* uv = static_cast<f32*>(g->GetUV0());
  for (u32 y = 0; y < kGridSide; ++y)
    for (u32 x = 0; x < kGridSide; ++x) {
      const u32 i = y * kGridSide + x;
      g->GetPoints()[i] = {static_cast<f32>(x), static_cast<f32>(y), 0.0f};
      g->GetNormals()[i] = {0.0f, 0.0f, 1.0f};
      uv[i * 2] = static_cast<f32>(x) / kGridQuads;
      uv[i * 2 + 1] = static_cast<f32>(y) / kGridQuads;
    }
  RX3_GeometricElement* e = g->GetElement(0);
  e->triangleCount = kGridQuads * kGridQuads * 2;
  e->secondMaterial = RX3_GeometricElement::kNoSecondMaterial;
  g->AllocateElementArrays(*e, false, true, false);
  u32 t = 0;
  for (u32 y = 0; y < kGridQuads; ++y)
    for (u32 x = 0; x < kGridQuads; ++x) {
      const u16 a = static_cast<u16>(y * kGridSide + x), b = static_cast<u16>(a + 1);
      const u16 c = static_cast<u16>(a + kGridSide), d = static_cast<u16>(c + 1);
      const u16 quad[2][3] = {{a, b, d}, {a, d, c}};
      for (const auto& corners : quad) {
        RX3_GeometricTriangle& tri = e->triangles[t++];
        for (u32 k = 0; k < 3; ++k) tri.points[k] = tri.normals[k] = tri.uv0[k] = corners[k];
      }
    }
  g->ComputeVertexFormat();
  return g;
}

void BM_RX3_GeometricBuildGrid(benchmark::State& state) {
  rx3bench::StartRenderer();
  RX3_geometric* g = MakeGridVisual();
  for (auto _ : state) {
    g->BuildDeviceGeometry();
    benchmark::DoNotOptimize(g->GetVertexChunk());
  }
  state.counters["vertices"] = static_cast<double>(g->GetVertexPointMapCount());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kGridCorners);
  g->Release();
}
BENCHMARK(BM_RX3_GeometricBuildGrid)->Unit(benchmark::kMicrosecond);

// The reference: the same corners welded with std::unordered_map, keyed on the corner's
// position, normal and UV (exact values: the build's weld allows a tolerance, which a hash
// of values cannot), into a vertex array and a 16-bit index list.
struct GeomBenchCorner {
  f32 v[8];
  bool operator==(const GeomBenchCorner& o) const { return std::memcmp(v, o.v, sizeof(v)) == 0; }
};
struct GeomBenchCornerHash {
  size_t operator()(const GeomBenchCorner& c) const {
    u32 bits[8];
    std::memcpy(bits, c.v, sizeof(bits));
    u64 h = 0x9E3779B97F4A7C15ull;
    for (u32 b : bits) h = (h ^ b) * 0xFF51AFD7ED558CCDull;
    return static_cast<size_t>(h ^ (h >> 32));
  }
};

void BM_RX3_GeometricWeldUnorderedMap(benchmark::State& state) {
  rx3bench::StartRenderer();
  RX3_geometric* g = MakeGridVisual();
  const RX3_GeometricElement* e = g->GetElement(0);
  const auto* uv = static_cast<const f32*>(g->GetUV0());
  size_t welded = 0;
  for (auto _ : state) {
    std::unordered_map<GeomBenchCorner, u16, GeomBenchCornerHash> map;
    std::vector<GeomBenchCorner> vertices;
    std::vector<u16> indices;
    indices.reserve(kGridCorners);
    for (u32 t = 0; t < e->triangleCount; ++t)
      for (u32 c = 0; c < 3; ++c) {
        const RX3_GeometricTriangle& tri = e->triangles[t];
        const mth::Vector3& p = g->GetPoints()[tri.points[c]];
        const mth::Vector3& n = g->GetNormals()[tri.normals[c]];
        const GeomBenchCorner corner = {{p.x, p.y, p.z, n.x, n.y, n.z, uv[tri.uv0[c] * 2u], uv[tri.uv0[c] * 2u + 1]}};
        const auto [at, added] = map.try_emplace(corner, static_cast<u16>(vertices.size()));
        if (added) vertices.push_back(corner);
        indices.push_back(at->second);
      }
    welded = vertices.size();
    benchmark::DoNotOptimize(vertices.data());
    benchmark::DoNotOptimize(indices.data());
    benchmark::ClobberMemory();
  }
  state.counters["vertices"] = static_cast<double>(welded);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kGridCorners);
  g->Release();
}
BENCHMARK(BM_RX3_GeometricWeldUnorderedMap)->Unit(benchmark::kMicrosecond);

}  // namespace
