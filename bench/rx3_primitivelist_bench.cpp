// A primitive list's sort for a view: one transparent range of 20,000 triangles keyed by
// their distance from the eye and written back to front into the dynamic index buffer,
// beside the reference: std::sort of the same {key, three indices} entries, largest key
// first. The ratio is what the key computation, the lock and the writes add to the sort.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "bench/rx3_benchrenderer.h"
#include "contrib/rx3/sources/core/rx3_rangelist.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_view.h"
#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "engine/base/memory/allocator.h"

namespace {

constexpr u32 kPrimBenchTriangles = 20000;

class PrimBenchMaterial : public RX3_Material {
 public:
  PrimBenchMaterial() : RX3_Material("RX3_material_PrimBench") {}
  void Prepare() override {}
  void CollectResources(PointerArray&) override {}
  u32 ComputeFlags() override { return 0x400; }  // one of the sorted bits
};

struct PrimBenchEntry {
  f32 key;
  u16 index[3];
};

// Random triangles in a 200-unit box, listed in random order, and the renderer they draw
// with (the recording device; built once).
struct PrimBenchScene {
  PrimBenchScene() {
    rx3bench::StartRenderer();
    const u32 points = kPrimBenchTriangles * 3;
    void* block = mem::AllocatorAlloc(sizeof(RX3_geometric), 16);
    visual = new (block) RX3_geometric();
    visual->CreateArrays(points, 0, 0, 0, 0, 0, 0, 0, 0, false, false);
    std::mt19937 random(5);
    std::uniform_real_distribution<f32> coordinate(-100.0f, 100.0f);
    for (u32 i = 0; i < points; ++i)
      visual->GetPoints()[i] = {coordinate(random), coordinate(random), coordinate(random)};
    std::vector<u32> order(kPrimBenchTriangles);
    for (u32 t = 0; t < kPrimBenchTriangles; ++t) order[t] = t;
    std::shuffle(order.begin(), order.end(), random);
    indices.resize(points);
    for (u32 t = 0; t < kPrimBenchTriangles; ++t)
      for (u32 k = 0; k < 3; ++k) indices[t * 3 + k] = static_cast<u16>(order[t] * 3 + k);

    auto* set = new RX3_MaterialSet();
    set->SetMaterialCount(1);
    set->SetMaterial(0, new PrimBenchMaterial());
    multi = new RX3_MultiMaterial();
    multi->SetCount(1, false);
    multi->SetSet(0, set);
    object.SetVisual(visual);
    object.SetMultiMaterial(multi);
    mth::Matrix44 world;
    world.SetIdentity();
    object.SetMatrix(world);
    list = std::make_unique<RX3_PrimitiveList>(1);
    list->AllocateChunk(0, points, 2, "bench", 0, 0);
    list->FillIndices(0, indices.data(), points, points);
    list->SetRange(0, {0, 0, 0, points});
    mth::Matrix44 eye = view.GetMatrix();
    eye.SetRow(3, {150.0f, 20.0f, -40.0f}, 1.0f);
    view.SetMatrix(eye);
  }

  // The entries the reference sorts: the same keys from the same eye.
  std::vector<PrimBenchEntry> Entries() const {
    const mth::Vector3 eye3 = view.GetMatrix().GetRow(3) * 3.0f;
    std::vector<PrimBenchEntry> entries(kPrimBenchTriangles);
    for (u32 t = 0; t < kPrimBenchTriangles; ++t) {
      const u16* tri = &indices[t * 3];
      const mth::Vector3* p = visual->GetPoints();
      entries[t] = {mth::LengthSquared(p[tri[0]] + p[tri[1]] + p[tri[2]] - eye3), {tri[0], tri[1], tri[2]}};
    }
    return entries;
  }

  RX3_geometric* visual = nullptr;
  RX3_MultiMaterial* multi = nullptr;
  RX3_SceneObject object;
  RX3_View view;
  std::vector<u16> indices;
  std::unique_ptr<RX3_PrimitiveList> list;
};

PrimBenchScene& PrimBench() {
  static PrimBenchScene* scene = new PrimBenchScene();  // lives until the process ends
  return *scene;
}

void BM_RX3_PrimitiveListSort(benchmark::State& state) {
  PrimBenchScene& scene = PrimBench();
  RX3_DynamicBuffer& buffer = RX3_Renderer::Get()->GetDynamicBuffer();
  for (auto _ : state) {
    buffer.NextFrame();  // room for the whole list again
    benchmark::DoNotOptimize(scene.list->SortForView(scene.object, scene.view));
  }
  state.SetItemsProcessed(state.iterations() * kPrimBenchTriangles);
}
BENCHMARK(BM_RX3_PrimitiveListSort);

void BM_RX3_PrimitiveListStdSort(benchmark::State& state) {
  const std::vector<PrimBenchEntry> source = PrimBench().Entries();
  std::vector<PrimBenchEntry> work;
  for (auto _ : state) {
    work = source;
    std::sort(work.begin(), work.end(), [](const PrimBenchEntry& a, const PrimBenchEntry& b) { return a.key > b.key; });
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * kPrimBenchTriangles);
}
BENCHMARK(BM_RX3_PrimitiveListStdSort);

}  // namespace
