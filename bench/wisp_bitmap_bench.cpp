// The UI player's script bitmap pixels on 1024 × 1024 pixels, each beside a plain loop
// written here doing the same per-pixel work: copyPixels of the whole bitmap onto another
// (beside a row copy loop), colorTransform of a transparent bitmap (beside a loop that
// unpremultiplies, transforms, clamps and premultiplies each pixel with the same integer
// formulas), and floodFill of a bitmap of one colour from its centre (beside a plain
// scanline fill: a stack of seed pixels, each row's run filled left to right while the
// rows above and below seed their runs).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "wisp/core/bitmapsurface.h"
#include "wisp/core/colortransform.h"
#include "wisp/runtime/heap.h"

namespace {

// Each benchmark builds its pixels before its timed loop and reports kPixels items per iteration,
// so a player routine and its plain loop compare as pixels per second. Rows are packed: the pitch
// is kSide * 4 = 4096 bytes.
constexpr s32 kSide = 1024;
constexpr s32 kPixels = kSide * kSide;

// Alignment is raised to at least 16 and the size rounded up to a multiple of 16, so 20 bytes
// become 32. The owner and the last argument are ignored.
void* BenchAllocate(u32 size, u32 alignment, Wisp::HeapOwner*, const u32*) {
  return std::aligned_alloc(alignment < 16 ? 16 : alignment, (size + 15) & ~15u);
}
void BenchFree(void* block) { std::free(block); }

// The flood fill's span stack grows on the player's heap.
struct Hooks {
  // The whole hook table is copied before two of its entries are replaced, so the destructor can
  // put back exactly what was there.
  Hooks() : saved(Wisp::g_HostHooks) {
    Wisp::g_HostHooks.allocate = &BenchAllocate;
    Wisp::g_HostHooks.free = &BenchFree;
  }
  ~Hooks() { Wisp::g_HostHooks = saved; }
  Wisp::HostHooks saved;
};

// Premultiplied pixels with every alpha.
std::vector<u32> Translucent() {
  std::vector<u32> p(kPixels);
  for (s32 i = 0; i < kPixels; ++i) {
    // 37 is odd, so any 256 neighbouring pixels take each alpha from 0 to 255 once. The product
    // peaks near 38.8 million and fits s32.
    const u32 a = static_cast<u32>(i * 37) & 0xFF;
    // Pixel 1, for example, is colour 0xFF070D1D premultiplied by alpha 37.
    p[i] = Wisp::Premultiply(0xFF000000u | ((i * 7) & 0xFF) << 16 | ((i * 13) & 0xFF) << 8 | ((i * 29) & 0xFF), a);
  }
  return p;
}

// Owns the pixels that the surface works on. The surface is given words.data(), so words may be
// rewritten at the same size but must not reallocate while the surface is in use.
struct Surface {
  explicit Surface(std::vector<u32> pixels) : words(std::move(pixels)) {
    surface.Init(nullptr, words.data(), kSide, kSide, kSide * 4, false);
  }
  std::vector<u32> words;
  Wisp::BitmapSurface surface;
};

void BM_WispBitmapCopyPixels(benchmark::State& state) {
  Surface source(Translucent()), target(std::vector<u32>(kPixels, 0));
  for (auto _ : state) {
    target.surface.CopyFrom(source.surface, true, true, {0, kSide, 0, kSide}, 0, 0);
    benchmark::DoNotOptimize(target.words.data());
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_PlainCopyPixels(benchmark::State& state) {
  const std::vector<u32> source = Translucent();
  std::vector<u32> target(kPixels, 0);
  for (auto _ : state) {
    // Copies 4096 bytes per row, as a copy between bitmaps with a pitch would, rather than one
    // block of 4 MB.
    for (s32 y = 0; y < kSide; ++y)
      std::memcpy(target.data() + y * kSide, source.data() + y * kSide, kSide * sizeof(u32));
    benchmark::DoNotOptimize(target.data());
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

// Multipliers are in 256ths: red 200 becomes (200 * 128 >> 8) + 10 = 110. Green and alpha keep
// what the default constructor gives them.
Wisp::ColorTransform HalfRedPlusTen() {
  Wisp::ColorTransform t;
  t.channels[Wisp::ColorTransform::kRed] = {128, 10};
  // Blue reaches both clamps: 255 gives 298 - 20 = 278, cut to 255, and 0 gives -20, raised to 0.
  t.channels[Wisp::ColorTransform::kBlue] = {300, -20};
  // Comes last, once the channels hold their final values.
  t.ComputeFlags();
  return t;
}

void BM_WispBitmapColorTransform(benchmark::State& state) {
  const std::vector<u32> start = Translucent();
  Surface bitmap(start);
  const Wisp::ColorTransform t = HalfRedPlusTen();
  for (auto _ : state) {
    // The transform works in place, so the starting pixels are restored outside the timing;
    // otherwise later iterations would transform their own output. Assigning a vector of equal
    // size reuses the buffer the surface points to.
    state.PauseTiming();
    bitmap.words = start;
    state.ResumeTiming();
    bitmap.surface.TransformColors({0, kSide, 0, kSide}, true, t);
    benchmark::DoNotOptimize(bitmap.words.data());
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_PlainColorTransform(benchmark::State& state) {
  const std::vector<u32> start = Translucent();
  std::vector<u32> pixels = start;
  const Wisp::ColorTransform t = HalfRedPlusTen();
  // Bit positions of red, green, blue and alpha, in the order of t.channels, since both are
  // indexed by the same i.
  const u32 shifts[4] = {16, 8, 0, 24};
  for (auto _ : state) {
    state.PauseTiming();
    pixels = start;
    state.ResumeTiming();
    for (u32& word : pixels) {
      // Unpremultiplied, each channel through the transform, premultiplied again.
      const u32 alpha = word >> 24;
      // Stays 0 for alpha 0, which also keeps the division below from seeing a zero divisor.
      u32 p = 0;
      if (alpha == 255) {
        p = word;
      } else if (alpha) {
        // 65280 is 255 * 256, so k is 255 / alpha in 256ths. At alpha 128, k is 510 and a stored
        // 64 becomes (32640 + 127) >> 8 = 127.
        const u32 k = 65280 / alpha;
        p = alpha << 24;
        for (u32 s = 0; s < 24; s += 8) {
          // A channel no larger than its alpha gives at most 255; the cap matters only for one
          // that exceeds it.
          u32 c = (((word >> s) & 0xFF) * k + 127) >> 8;
          p |= (c > 255 ? 255 : c) << s;
        }
      }
      u32 out = 0;
      for (u32 i = 0; i < 4; ++i) {
        // The sum is signed so that a negative add can go below zero before the clamp: blue 10
        // gives 11 - 20 = -9, stored as 0.
        const s64 c = s64((((p >> shifts[i]) & 0xFF) * u32(s32(t.channels[i].multiplier))) >> 8) + t.channels[i].add;
        out |= u32(c < 0 ? 0 : c > 255 ? 255 : c) << shifts[i];
      }
      // Premultiplying uses the alpha after the transform, not the one the pixel came with.
      const u32 a = out >> 24;
      if (a == 0) {
        word = 0;
      } else if (a == 255) {
        word = out | 0xFF000000u;
      } else {
        // With the alpha byte set to 255, the loop over all four bytes scales it to a itself, so
        // alpha needs no separate step.
        const u32 colour = out | 0xFF000000u;
        u32 stored = 0;
        for (u32 s = 0; s < 32; s += 8) {
          const u32 m = ((colour >> s) & 0xFF) * a;
          // Divides by 255 using only shifts: 200 at alpha 128 gives m = 25600, and (25600 + 128 +
          // 100) >> 8 = 100.
          stored |= ((m + 128 + ((m + 127) >> 8)) >> 8) << s;
        }
        word = stored;
      }
    }
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

// The two must differ: the plain fill recognises finished pixels by their no longer being kSeed,
// and would never end if they were equal.
constexpr u32 kSeed = 0xFF336699u, kPaint = 0xFFCC0000u;

void BM_WispBitmapFloodFill(benchmark::State& state) {
  // Declared before the bitmap, so the hooks are still in place when the bitmap is destroyed.
  Hooks hooks;
  Surface bitmap(std::vector<u32>(kPixels, kSeed));
  for (auto _ : state) {
    state.PauseTiming();
    // The previous iteration left the bitmap painted, and a fill needs the single colour back to
    // have all pixels to cover.
    std::fill(bitmap.words.begin(), bitmap.words.end(), kSeed);
    state.ResumeTiming();
    benchmark::DoNotOptimize(bitmap.surface.FloodFill(kSide / 2, kSide / 2, false, kPaint, nullptr));
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_PlainFloodFill(benchmark::State& state) {
  std::vector<u32> pixels(kPixels, kSeed);
  std::vector<std::pair<s32, s32>> stack;
  for (auto _ : state) {
    state.PauseTiming();
    std::fill(pixels.begin(), pixels.end(), kSeed);
    state.ResumeTiming();
    // Starts from one seed at (512, 512); assign keeps the capacity the stack gained in earlier
    // iterations.
    stack.assign(1, {kSide / 2, kSide / 2});
    while (!stack.empty()) {
      const auto [x, y] = stack.back();
      stack.pop_back();
      u32* row = pixels.data() + s64(y) * kSide;
      // A run can be seeded more than once; a seed whose pixel has been painted since it was
      // pushed is dropped here.
      if (row[x] != kSeed) continue;
      s32 left = x;
      while (left > 0 && row[left - 1] == kSeed) --left;
      // These remember whether the previous pixel's neighbour was open, so each open run above or
      // below gets one seed at its first pixel instead of one per pixel.
      bool above = false, below = false;
      for (s32 i = left; i < kSide && row[i] == kSeed; ++i) {
        row[i] = kPaint;
        // The top row has no row above it, and the bottom row none below; the checks keep the
        // neighbour reads inside the buffer.
        if (y > 0) {
          const bool open = row[i - kSide] == kSeed;
          if (open && !above) stack.push_back({i, y - 1});
          above = open;
        }
        if (y < kSide - 1) {
          const bool open = row[i + kSide] == kSeed;
          if (open && !below) stack.push_back({i, y + 1});
          below = open;
        }
      }
    }
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

}  // namespace

// Each player benchmark is registered just before its plain loop, so the pairs stand together in
// the results.
BENCHMARK(BM_WispBitmapCopyPixels);
BENCHMARK(BM_PlainCopyPixels);
BENCHMARK(BM_WispBitmapColorTransform);
BENCHMARK(BM_PlainColorTransform);
BENCHMARK(BM_WispBitmapFloodFill);
BENCHMARK(BM_PlainFloodFill);
