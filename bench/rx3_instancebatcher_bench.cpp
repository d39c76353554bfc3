// The instance batcher over an opaque list of 5,000 cubes in 50 groups (one visual each),
// followed by the draw of the list's elements with the Z colour pass's pass mask (0x20),
// beside the reference: the same objects left unbatched and filed as they are, drawn the
// same way. Scene objects hand the passes no draw items yet, so the elements go to the draw
// executor directly, as the pass would send them. Counters: device draw calls per frame
// ("draws") and the list's length after batching ("listed").
#include <benchmark/benchmark.h>

#include <cstdint>
#include <new>
#include <vector>

#include "bench/rx3_benchrenderer.h"
#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_basicopaque.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/pipeline/rx3_instancebatcher.h"
#include "contrib/rx3/sources/renderlists/rx3_renderlist.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_drawexecutor.h"
#include "engine/grd/grd_passcontext.h"
#include "engine/grd/grd_renderelement.h"
#include "engine/grd/grd_rendererwords.h"
#include "platform/d3d9/d3d9control.h"

namespace {

constexpr u32 kBatchBenchObjects = 5000;
constexpr u32 kBatchBenchGroups = 50;
constexpr u32 kBatchBenchZColourMask = 0x20;

// The renderer on the recording device with 50 built cubes and 5,000 objects drawing them,
// each object prepared once (as the collector's frame stamps would), filed in group-mixed
// order.
struct BatchBenchScene {
  BatchBenchScene() {
    renderer = rx3bench::StartRenderer();
    drawState.passMask = kBatchBenchZColourMask;
    for (u32 g = 0; g < kBatchBenchGroups; ++g) {
      auto* cube = new (mem::AllocatorAlloc(sizeof(RX3_geometric), 16)) RX3_geometric();
      cube->MakeCube(1.0f + 0.01f * static_cast<f32>(g), static_cast<u32>(-25));
      auto* materials = new RX3_MultiMaterial();
      materials->SetCount(1, true);
      materials->GetSet(0)->SetMaterialCount(1);
      auto* material = new RX3_material_BasicOpaque();
      material->ComputeFlags();
      materials->GetSet(0)->SetMaterial(0, material);
      // The set's pass word routes its ranges to the passes that draw them.
      materials->GetSet(0)->m_BatchWord = material->m_Flags;
      cube->SetMultiMaterial(materials);
      cube->Rebuild();
      cubes.push_back(cube);
    }
    for (u32 i = 0; i < kBatchBenchObjects; ++i) {
      auto* object = new RX3_SceneObject();
      RX3_geometric* cube = cubes[i % kBatchBenchGroups];
      object->SetVisual(cube);
      object->SetPassMask(0x20 | 0x40);
      mth::Matrix44 at;
      at.SetIdentity();
      at.SetRow(3, {static_cast<f32>(i % 100) * 3.0f, 0.0f, static_cast<f32>(i / 100) * 3.0f}, 1.0f);
      object->SetMatrix(at);
      object->SetFrameStamp(1, 0);
      objects.push_back(object);
      list.Add(object);
    }
  }
  ~BatchBenchScene() {
    for (RX3_SceneObject* object : objects) delete object;
    for (RX3_geometric* cube : cubes) cube->Release();
  }
  // One frame's list: the objects, batched or not, and their elements drawn; answers the
  // device draw calls.
  std::uint64_t Frame(RX3_RenderList& work, bool batch) {
    work.Clear();
    for (RX3_SceneObject* object : objects) work.Add(object);
    if (batch) renderer->GetInstanceBatcher()->BuildBatches(work, 2);
    const std::uint64_t before = pd3d9::control::TotalDrawCallCount();
    if (GRD_DrawExecutor* executor = GRD_GetDrawExecutor())
      for (u32 i = 0; i < work.Count(); ++i) {
        auto* object = static_cast<RX3_SceneObject*>(work.Get(i));
        for (u32 e = 0; e < object->GetRenderElementCount(); ++e)
          if (GRD_RenderElement* element = object->GetRenderElement(e)) executor->DrawElement(drawState, *element);
      }
    const std::uint64_t draws = pd3d9::control::TotalDrawCallCount() - before;
    renderer->GetInstanceBatcher()->ReturnAll();
    renderer->GetDynamicBuffer().NextFrame();
    return draws;
  }

  RX3_Renderer* renderer = nullptr;
  GRD_PassContext drawState;
  std::vector<RX3_geometric*> cubes;
  std::vector<RX3_SceneObject*> objects;
  RX3_RenderList list;
};

BatchBenchScene& BatchBench() {
  static BatchBenchScene* scene = new BatchBenchScene();  // lives until the process ends
  return *scene;
}

void RunBatchBench(benchmark::State& state, bool batch) {
  BatchBenchScene& scene = BatchBench();
  RX3_RenderList work;
  work.Reserve(kBatchBenchObjects + 200);
  std::uint64_t draws = 0;
  u32 listed = 0;
  for (auto _ : state) {
    draws = scene.Frame(work, batch);
    listed = work.Count();
    benchmark::ClobberMemory();
  }
  state.counters["draws"] = static_cast<double>(draws);
  state.counters["listed"] = static_cast<double>(listed);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatchBenchObjects);
}

void BM_RX3_InstanceBatcherBuildAndDraw(benchmark::State& state) { RunBatchBench(state, true); }
BENCHMARK(BM_RX3_InstanceBatcherBuildAndDraw)->Unit(benchmark::kMicrosecond);

// The reference: the same objects drawn one by one.
void BM_RX3_InstanceBatcherUnbatchedDraw(benchmark::State& state) { RunBatchBench(state, false); }
BENCHMARK(BM_RX3_InstanceBatcherUnbatchedDraw)->Unit(benchmark::kMicrosecond);

}  // namespace
