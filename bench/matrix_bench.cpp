// The full 4x4 matrix product and inverse beside the SSE forms and a plain scalar loop:
// each iteration runs over 1,024 matrices (chained products, independent inverses) so that
// nothing folds away. Items are matrices.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "engine/base/math/matrix.h"

namespace {

// Must stay a power of two, because RunProducts wraps its index with kCount - 1 as a mask.
constexpr size_t kCount = 1024;

std::vector<mth::Matrix44> Matrices() {
  // The fixed seed gives every benchmark the same matrices.
  std::mt19937 rng(3);
  std::uniform_real_distribution<f32> value(-1.0f, 1.0f);
  std::vector<mth::Matrix44> out(kCount);
  for (mth::Matrix44& m : out) {
    for (auto& row : m.m)
      for (f32& e : row) e = value(rng);
    // Moves the diagonal into 3 to 5, while the other three entries of a row add up to at most 3
    // in size. This keeps the inputs away from singular, so the inverses are meaningful.
    for (int i = 0; i < 4; ++i) m.m[i][i] += 4.0f;
  }
  return out;
}

// The textbook triple loop, written straight into the output (no aliasing allowed).
void PlainMul(mth::Matrix44& out, const mth::Matrix44& a, const mth::Matrix44& b) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      // Summed in a local, so each output entry is written once, when complete.
      f32 sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a.m[i][k] * b.m[k][j];
      out.m[i][j] = sum;
    }
}

// Op is a template parameter, so each lambda gets its own instance, which the compiler can inline.
template <class Op>
void RunProducts(benchmark::State& state, Op op) {
  const std::vector<mth::Matrix44> in = Matrices();
  std::vector<mth::Matrix44> out(kCount);
  for (auto _ : state) {
    // Multiplies each matrix by its neighbour; the last wraps round, as (1023 + 1) & 1023 is 0.
    // Results go to a separate array and never feed a later product.
    for (size_t i = 0; i < kCount; ++i) op(out[i], in[i], in[(i + 1) & (kCount - 1)]);
    // Exposing the buffer and clobbering memory makes the compiler carry out the stores on every
    // pass.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

template <class Op>
void RunInverses(benchmark::State& state, Op op) {
  const std::vector<mth::Matrix44> in = Matrices();
  std::vector<mth::Matrix44> out(kCount);
  for (auto _ : state) {
    // Inputs stay unchanged, so every iteration inverts the same matrices.
    for (size_t i = 0; i < kCount; ++i) op(out[i], in[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

void BM_Matrix_Mul4x4(benchmark::State& state) {
  RunProducts(state, [](mth::Matrix44& o, const mth::Matrix44& a, const mth::Matrix44& b) { o.Mul4x4(a, b); });
}
void BM_Matrix_Mul4x4Sse(benchmark::State& state) {
  RunProducts(state, [](mth::Matrix44& o, const mth::Matrix44& a, const mth::Matrix44& b) { o.Mul4x4Sse(a, b); });
}
void BM_Matrix_MulPlainLoop(benchmark::State& state) { RunProducts(state, PlainMul); }
void BM_Matrix_Invert4x4(benchmark::State& state) {
  RunInverses(state, [](mth::Matrix44& o, const mth::Matrix44& a) { o.Invert4x4(a); });
}
void BM_Matrix_Invert4x4Sse(benchmark::State& state) {
  RunInverses(state, [](mth::Matrix44& o, const mth::Matrix44& a) { o.Invert4x4Sse(a); });
}

// Times are per pass over 1,024 matrices; the items rate gives the figure per matrix.
BENCHMARK(BM_Matrix_Mul4x4);
BENCHMARK(BM_Matrix_Mul4x4Sse);
BENCHMARK(BM_Matrix_MulPlainLoop);
BENCHMARK(BM_Matrix_Invert4x4);
BENCHMARK(BM_Matrix_Invert4x4Sse);

}  // namespace
