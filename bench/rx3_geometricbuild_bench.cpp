// The geometric visual's device-form build of a 50 x 50-quad grid with normals and UVs
// (5,000 triangles, 15,000 corners welding into 2,601 vertices), beside the reference: a
// plain gather of the same corners' positions, normals and UVs into a vertex array. The
// ratio is what the weld, the packing and the buffer uploads cost at load time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <new>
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

// The reference: every corner's position, normal and UV copied into a vertex array.
void BM_RX3_GeometricBuildGridCopy(benchmark::State& state) {
  rx3bench::StartRenderer();
  RX3_geometric* g = MakeGridVisual();
  struct Corner {
    mth::Vector3 position, normal;
    f32 uv[2];
  };
  std::vector<Corner> out(kGridCorners);
  const RX3_GeometricElement* e = g->GetElement(0);
  const auto* uv = static_cast<const f32*>(g->GetUV0());
  for (auto _ : state) {
    u32 k = 0;
    for (u32 t = 0; t < e->triangleCount; ++t)
      for (u32 c = 0; c < 3; ++c, ++k) {
        const RX3_GeometricTriangle& tri = e->triangles[t];
        out[k].position = g->GetPoints()[tri.points[c]];
        out[k].normal = g->GetNormals()[tri.normals[c]];
        std::memcpy(out[k].uv, uv + tri.uv0[c] * 2u, 8);
      }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kGridCorners);
  g->Release();
}
BENCHMARK(BM_RX3_GeometricBuildGridCopy)->Unit(benchmark::kMicrosecond);

}  // namespace
