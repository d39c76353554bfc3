// The UI player's render traversal beside drawing the same vertex sets directly. One frame
// of 500 visible shapes (a filled and outlined square, each at its own place on a 25 x 20
// grid), whose meshes were built by an earlier frame, goes through the traversal into a
// render host that only counts its calls: the walk with colour transforms and blend modes,
// the mesh cache's look-up, the fill's draw state flushed to the host, the matrices and one
// host draw per vertex set. The reference opens the same host frame and draws each shape's
// cached vertex sets itself with the same matrix calls, sending each fill's colour as the
// host's constant colour, and nothing else.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/wisp_benchheap.h"
#include "engine/base/memory/globalservices.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/display/rendertree.h"
#include "wisp/display/shapemeshcache.h"
#include "wisp/display/tests/shapetext.h"
#include "wisp/port/hostrender.h"
#include "wisp/port/moviehost.h"
#include "wisp/port/renderdevice.h"
#include "wisp/render/spanrenderer.h"
#include "wisp/runtime/heap.h"
#include "wisp/wisprenderhost.h"

namespace {

using wispbench::BenchHeap;

constexpr u32 kShapes = 500;

// A render host that accepts every call and counts the draws.
class CountingRenderHost : public Wisp::RenderHost {
 public:
  struct Range : Wisp::Resource {};

  void BeginMovie(s32& result, Wisp::PlayerHandle*) override { result = kOk; }
  void EndMovie(s32& result) override { result = kOk; }
  Wisp::Resource* CreateResource(u32, u32, u32& shortfall) override {
    shortfall = 0;
    return &m_Range;
  }
  void ReleaseResource(s32& result, Wisp::Resource*) override { result = kOk; }
  void UploadResource(s32& result, Wisp::Resource*, const void*, u32, u32, u32) override { result = kOk; }
  void DrawResource(s32& result, Wisp::Resource*, u32, u32 count, u32, u32) override {
    ++draws;
    vertices += count;
    result = kOk;
  }
  void DrawVertices(s32& result, const void*, u32 count, u32, u32) override {
    ++draws;
    vertices += count;
    result = kOk;
  }
  void SetConstantColor(s32& result, const Wisp::Color&) override { result = kOk; }
  void SetBlendMode(s32& result, u32, u32) override { result = kOk; }
  void SetMatrix(s32& result, const Wisp::HostColorTransform&, u32) override { result = kOk; }
  bool IsFormatSupported(u32 kind) override { return kind < 4; }

  u64 draws = 0;
  u64 vertices = 0;

 private:
  Range m_Range;
};

struct Scene {
  BenchHeap heap;
  CountingRenderHost counting;
  Wisp::PlayerHost player;
  std::unique_ptr<Wisp::MovieHost> host;
  std::unique_ptr<Wisp::RenderDevice> device;
  Wisp::SpanOps ops;
  std::unique_ptr<Wisp::SpanRenderer> spans;
  std::vector<u8> data = Wisp::ShapeFromText(1, 1, "m 0 0 f1 1 l 1 L 400 0 L 0 400 L -400 0 L 0 -400");
  Wisp::Character shape = Wisp::ShapeCharacter(data);
  Wisp::DisplayObject root;
  std::vector<std::unique_ptr<Wisp::DisplayObject>> objects;
  Wisp::RenderTraversal walk;

  Scene() {
    player.renderer = &counting;
    host = std::make_unique<Wisp::MovieHost>(&player);
    device = std::make_unique<Wisp::RenderDevice>(host.get());
    ops.Install();
    spans = std::make_unique<Wisp::SpanRenderer>(nullptr, nullptr, &ops);
    Wisp::DisplayObject** link = &root.firstChild;
    for (u32 i = 0; i < kShapes; ++i) {
      objects.push_back(std::make_unique<Wisp::DisplayObject>());
      Wisp::DisplayObject& o = *objects.back();
      o.character = &shape;
      o.depth = static_cast<s32>(i + 1);
      o.flags |= Wisp::DisplayObject::kVisible;
      // Twips to device units at a quarter (subpixel factor 1), on a grid.
      Wisp::Matrix m;
      m.a = m.d = 65536 / 20;
      m.tx = static_cast<s32>((i % 25) * 32);
      m.ty = static_cast<s32>((i / 25) * 32);
      o.transform.cache.combined = m;
      o.worldBounds = {m.tx, m.tx + 20, m.ty, m.ty + 20};
      o.parent = &root;
      *link = &o;
      link = &o.next;
    }
    Frame();  // builds the meshes
  }
  ~Scene() {
    for (auto& o : objects) {
      o->character = nullptr;
      o->next = o->parent = nullptr;
    }
    root.firstChild = nullptr;
    walk.Release();
    spans.reset();
    device.reset();
    host.reset();
  }
  void Frame() {
    Wisp::HostApi::BeginFrame(host.get());
    walk.RenderFrame(*spans, *device, root, 1);
    Wisp::HostApi::EndFrame(host.get());
  }
};

void BM_WispRenderTraversal(benchmark::State& state) {
  Scene scene;
  for (auto _ : state) scene.Frame();
  if (scene.walk.Counts().meshes.failed || scene.walk.Counts().meshes.skippedFills ||
      scene.walk.Counts().lastDraws < kShapes * 2)
    state.SkipWithError("the frame did not draw every shape's fill and line");
  state.counters["draws"] = scene.walk.Counts().lastDraws;
  state.SetItemsProcessed(state.iterations());
}

void BM_WispDrawVertexSets(benchmark::State& state) {
  Scene scene;
  const Wisp::ShapeMeshCache* cache = scene.walk.FindCache(&scene.shape);
  if (!cache) {
    state.SkipWithError("no cached meshes");
    return;
  }
  Wisp::MovieHost* host = scene.host.get();
  const s32 scale = cache->BaseScale();
  const u64 traversalDraws = scene.walk.Counts().lastDraws;
  u64 draws = 0;
  for (auto _ : state) {
    const u64 before = scene.counting.draws;
    Wisp::HostApi::BeginFrame(host);
    for (const auto& o : scene.objects) {
      const Wisp::Matrix& m = o->WorldMatrix();
      cache->ForEachList([&](const Wisp::MeshBufferList& list, bool translateOnly, const Wisp::StyleRecord& style) {
        const u32 c = style.colour;
        Wisp::HostApi::SetConstantColor(host, u8(c), u8(c >> 8), u8(c >> 16), u8(c >> 24));
        Wisp::HostApi::SelectMatrixStack(host, 0);
        Wisp::HostApi::PushMatrix(host);
        if (translateOnly) {
          Wisp::HostApi::Translate(host, static_cast<f32>(m.tx), static_cast<f32>(m.ty), 0);
        } else {
          Wisp::HostApi::MultiplyMatrix(host, m.a * Wisp::kFromFixed, m.b * Wisp::kFromFixed, m.c * Wisp::kFromFixed,
                                        m.d * Wisp::kFromFixed, static_cast<f32>(m.tx), static_cast<f32>(m.ty));
          const f32 back = 65536.0f / static_cast<f32>(scale);
          Wisp::HostApi::Scale(host, back, back, 1);
        }
        list.Draw();
        Wisp::HostApi::PopMatrix(host);
      });
    }
    Wisp::HostApi::EndFrame(host);
    draws = scene.counting.draws - before;
  }
  if (draws != traversalDraws) state.SkipWithError("not the traversal's draws");
  state.counters["draws"] = static_cast<double>(draws);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_WispRenderTraversal);
BENCHMARK(BM_WispDrawVertexSets);

}  // namespace
