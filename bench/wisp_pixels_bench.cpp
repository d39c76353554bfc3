// The UI player's software pixels beside pixman (libpixman-1-dev) on the same pixels:
// compositing a 1024-pixel span over a destination (the player's wide pixels beside
// pixman's OVER of a8r8g8b8 images), and filling 256 × 256 pixels with a two-stop linear
// and radial gradient (the player's gradient spans written to the target rows beside
// pixman's gradient images composited with SRC). The horizontal linear gradient's rows
// repeat: pixman computes its first row and copies it, the player copies the row it kept;
// the diagonal one differs on every row.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdlib>
#include <vector>

#include "wisp/render/gradientfill.h"
#include "wisp/runtime/heap.h"
#include "wisp/render/spanpixels.h"
#include "wisp/render/spanrenderer.h"

namespace {

constexpr int kSpan = 1024;
constexpr int kSide = 256;

// Premultiplied pixels with every alpha from 0 to 255.
std::vector<u32> SourcePixels() {
  std::vector<u32> p(kSpan);
  for (int i = 0; i < kSpan; ++i) {
    const u32 a = static_cast<u32>(i * 37) & 0xFF;
    p[i] = a << 24 | ((a * 3 / 4) << 16) | ((a / 2) << 8) | (a / 5);
  }
  return p;
}

void BM_WispCompositeOver(benchmark::State& state) {
  const std::vector<u32> packed = SourcePixels();
  std::vector<Wisp::WidePixel> src(kSpan), dst(kSpan);
  for (int i = 0; i < kSpan; ++i) {
    src[i] = Wisp::WidePixel::FromPacked(packed[i]);
    dst[i] = Wisp::WidePixel::FromPacked(0xFF204060u + static_cast<u32>(i));
  }
  for (auto _ : state) {
    Wisp::CompositeOver(src.data(), dst.data(), kSpan);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * kSpan);
}

void BM_PixmanCompositeOver(benchmark::State& state) {
  std::vector<u32> src = SourcePixels(), dst(kSpan);
  for (int i = 0; i < kSpan; ++i) dst[i] = 0xFF204060u + static_cast<u32>(i);
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSpan, 1, src.data(), kSpan * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSpan, 1, dst.data(), kSpan * 4);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, s, nullptr, d, 0, 0, 0, 0, 0, 0, kSpan, 1);
    benchmark::DoNotOptimize(dst.data());
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
  state.SetItemsProcessed(state.iterations() * kSpan);
}

Wisp::GradientFill TwoStops(u8 type) {
  Wisp::GradientFill f;
  f.type = type;
  f.stopCount = 2;
  const u8 colors[2][4] = {{255, 0, 0, 255}, {0, 0, 255, 255}};
  for (int i = 0; i < 2; ++i)
    for (int b = 0; b < 4; ++b) f.colors[i][b] = colors[i][b];
  f.ratios[1] = 255;
  return f;
}

// The ramps come from the player heap: its host hooks go to the C library here.
void* BenchAllocate(u32 size, u32 alignment, Wisp::HeapOwner*, const u32*) {
  return std::aligned_alloc(alignment < 16 ? 16 : alignment, (size + 15) & ~15u);
}
void BenchFree(void* block) { std::free(block); }

void WispGradientFill(benchmark::State& state, Wisp::GradientFill fill) {
  const Wisp::HostHooks saved = Wisp::g_HostHooks;
  Wisp::g_HostHooks = Wisp::HostHooks{&BenchAllocate, &BenchFree, 0, nullptr, nullptr};
  {
    // The renderer's own path for a gradient span written to a target row.
    Wisp::SpanOps ops;
    ops.Install();
    Wisp::SpanRenderer renderer(nullptr, nullptr, &ops);
    if (!Wisp::GradientRamp::Build(renderer.gradients, fill)) {
      Wisp::g_HostHooks = saved;
      state.SkipWithError("no ramp");
      return;
    }
    Wisp::SpanFill span;
    span.renderer = &renderer;
    span.record = &fill;
    span.SetKind(Wisp::SpanFill::kGradient);
    std::vector<u32> target(kSide * kSide);
    for (auto _ : state) {
      for (int y = 0; y < kSide; ++y) {
        renderer.line = Wisp::TargetLine{target.data() + y * kSide, kSide, y};
        Wisp::GradientSpanToLine(span, 0, kSide);
      }
      benchmark::DoNotOptimize(target.data());
    }
    renderer.gradients.Remove(&fill);
  }
  Wisp::g_HostHooks = saved;
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void BM_WispLinearGradient(benchmark::State& state) {
  Wisp::GradientFill f = TwoStops(Wisp::GradientFill::kLinear);
  f.matrix.a = 0x800000;  // x 0 .. 256 covers the ramp
  f.matrix.tx = -0x400000;
  WispGradientFill(state, f);
}

// The same ramp along the diagonal: every row differs.
void BM_WispLinearGradientDiagonal(benchmark::State& state) {
  Wisp::GradientFill f = TwoStops(Wisp::GradientFill::kLinear);
  f.matrix.a = f.matrix.c = 0x400000;
  f.matrix.tx = -0x400000;
  WispGradientFill(state, f);
}

void BM_WispRadialGradient(benchmark::State& state) {
  Wisp::GradientFill f = TwoStops(Wisp::GradientFill::kRadial);
  f.matrix.a = f.matrix.d = 0x800000;  // radius 128 around the centre reaches entry 256
  f.matrix.tx = f.matrix.ty = -0x400000;
  WispGradientFill(state, f);
}

void PixmanGradientFill(benchmark::State& state, pixman_image_t* gradient) {
  std::vector<u32> target(kSide * kSide);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSide, kSide, target.data(), kSide * 4);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, gradient, nullptr, d, 0, 0, 0, 0, 0, 0, kSide, kSide);
    benchmark::DoNotOptimize(target.data());
  }
  pixman_image_unref(d);
  pixman_image_unref(gradient);
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

const pixman_gradient_stop_t kStops[2] = {{0, {0xFFFF, 0, 0, 0xFFFF}}, {pixman_fixed_1, {0, 0, 0xFFFF, 0xFFFF}}};

void BM_PixmanLinearGradient(benchmark::State& state) {
  const pixman_point_fixed_t p1{0, 0}, p2{pixman_int_to_fixed(kSide), 0};
  PixmanGradientFill(state, pixman_image_create_linear_gradient(&p1, &p2, kStops, 2));
}

void BM_PixmanLinearGradientDiagonal(benchmark::State& state) {
  const pixman_point_fixed_t p1{0, 0}, p2{pixman_int_to_fixed(kSide / 2), pixman_int_to_fixed(kSide / 2)};
  PixmanGradientFill(state, pixman_image_create_linear_gradient(&p1, &p2, kStops, 2));
}

void BM_PixmanRadialGradient(benchmark::State& state) {
  const pixman_point_fixed_t c{pixman_int_to_fixed(kSide / 2), pixman_int_to_fixed(kSide / 2)};
  PixmanGradientFill(state, pixman_image_create_radial_gradient(&c, &c, 0, pixman_int_to_fixed(kSide / 2), kStops, 2));
}

}  // namespace

BENCHMARK(BM_WispCompositeOver);
BENCHMARK(BM_PixmanCompositeOver);
BENCHMARK(BM_WispLinearGradient);
BENCHMARK(BM_PixmanLinearGradient);
BENCHMARK(BM_WispLinearGradientDiagonal);
BENCHMARK(BM_PixmanLinearGradientDiagonal);
BENCHMARK(BM_WispRadialGradient);
BENCHMARK(BM_PixmanRadialGradient);
