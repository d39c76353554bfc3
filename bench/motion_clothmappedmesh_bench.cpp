// The mapped-mesh update of a 64 x 64 grid cloth with 16,384 render vertices and tangent
// frames (BM_MotionClothMappedMeshUpdate) beside a plain scalar loop of the same formulas
// over the same tables and particles, exact square roots (BM_ClothScalarMappedMeshUpdate),
// in one run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "motion/cloth/cpusolver.h"
#include "motion/cloth/gridcloth.h"
#include "motion/cloth/mappedmesh.h"
#include "motion/runtime/motion.h"

namespace {

// Times one pass that turns cloth particles into render vertices, once through the library's
// solver and once through a scalar loop. Both share a single fixture holding the cloth, its
// triangle ids, its quantized tables and the four output arrays, so each run overwrites what the
// other wrote. Each benchmark checks that the library is up before it touches the fixture, because
// building the fixture creates the cloth.
bool MappedMeshLibraryRunning() {
  // The static is set on the first call only, so later calls repeat the first answer. If modules
  // are already present, neither start call runs; otherwise the comma makes SetWorkerThreads come
  // before Initialize.
  static const bool running =
      Motion::ModuleCount() != 0 || (Motion::SetWorkerThreads(0, nullptr), Motion::Initialize() == 0);
  return running;
}

constexpr u32 kMeshSide = 64;
constexpr u32 kRenderVertices = 16384;

struct MappedMeshFixture {
  std::vector<f32> outputs[4];
  Motion::GridCloth* cloth = nullptr;

  MappedMeshFixture() {
    for (std::vector<f32>& out : outputs) out.assign(3 * kRenderVertices, 0.0f);
    Motion::ClothMappedMeshDescriptor descriptor{};
    // The descriptor takes raw pointers into the vectors, so these must be sized before this point
    // and never resized afterwards.
    for (u32 i = 0; i < 4; ++i) descriptor.outputs[i] = outputs[i].data();
    descriptor.countWord = kRenderVertices | Motion::ClothMappedMesh::kTangentFrame;
    // A stride of 12 bytes is three packed floats, which matches the 3 * k + a indexing in the
    // scalar loop.
    for (u16& stride : descriptor.strides) stride = 12;
    Motion::ClothFeatureFlags flags{};
    flags[7] = 1;
    flags[20] = 1;
    flags[23] = 1;
    cloth = new Motion::GridCloth(kMeshSide, kMeshSide, flags, 0, 0, &descriptor, 0);
    for (u32 i = 0; i < kMeshSide * kMeshSide; ++i)
      cloth->m_Vertices.data[i] = {0.1f * (i % kMeshSide), 0.1f * (i / kMeshSide), 0.05f * std::sin(0.3f * i), 0};
    // Needs the particle positions written above; the scalar loop reads the resulting normals.
    Motion::ComputeInitialNormals(*cloth);
    Motion::ClothMappedMesh& mesh = *cloth->m_MappedMeshes[0];
    std::mt19937 random(3);
    for (u32 k = 0; k < kRenderVertices; ++k) {
      // Row and column stop at 62, so the corners one row down and one column right still lie
      // inside the 64 x 64 grid.
      const u32 r = random() % (kMeshSide - 1), c = random() % (kMeshSide - 1);
      // Row goes from bit 9 up, column in bits 1 to 8, and bit 0 picks the half of the cell. Row
      // 2, column 5, second half gives 1024 + 10 + 1 = 1035.
      mesh.m_TriangleIds[k] = static_cast<u16>(r << 9 | c << 1 | (random() & 1));
    }
    for (u32 t = 0; t < Motion::ClothMappedMesh::kTables; ++t) {
      Motion::QuantizedTable& table = mesh.Table(t);
      table.scale = 1.0f / 255.0f;
      // Even tables hold weights and get no offset; odd tables hold distances along the normal and
      // are shifted so they can take either sign.
      table.offset = t % 2 ? -0.5f : 0.0f;
      for (u32 i = 0; i < 16u * table.units; ++i) table.bytes[i] = static_cast<u8>(random());
    }
  }
  const Motion::ClothMappedMesh& Mesh() const { return *cloth->m_MappedMeshes[0]; }
};

MappedMeshFixture& SharedMappedMesh() {
  static MappedMeshFixture fixture;
  return fixture;
}

void BM_MotionClothMappedMeshUpdate(benchmark::State& state) {
  if (!MappedMeshLibraryRunning()) {
    state.SkipWithError("the physics library did not start");
    return;
  }
  MappedMeshFixture& f = SharedMappedMesh();
  Motion::GridClothSolver solver;
  for (auto _ : state) {
    solver.Begin(f.cloth);
    solver.UpdateMappedMesh(0);
    solver.End();
    benchmark::DoNotOptimize(f.outputs[0][3 * kRenderVertices - 1]);
  }
  state.SetItemsProcessed(state.iterations() * kRenderVertices);
}
BENCHMARK(BM_MotionClothMappedMeshUpdate);

void BM_ClothScalarMappedMeshUpdate(benchmark::State& state) {
  if (!MappedMeshLibraryRunning()) {
    state.SkipWithError("the physics library did not start");
    return;
  }
  MappedMeshFixture& f = SharedMappedMesh();
  const Motion::ClothMappedMesh& mesh = f.Mesh();
  const Motion::Vector4* x = f.cloth->m_Vertices.data;
  const Motion::Vector4* normals = f.cloth->m_Normals.data;
  for (auto _ : state) {
    for (u32 k = 0; k < kRenderVertices; ++k) {
      const u16 id = mesh.m_TriangleIds[k];
      // Undoes the id packing: 1035 gives row 2 and column 5, so base is 2 * 64 + 5 = 133. With
      // bit 0 set the corners are 134, 198 and 197; with it clear they are 133, 134 and 197.
      const u32 base = (id >> 9) * kMeshSide + ((id >> 1) & 0xFF);
      const u32 c[3] = {(id & 1) ? base + 1 : base, (id & 1) ? base + kMeshSide + 1 : base + 1, base + kMeshSide};
      const u32 first = Motion::PairTableFirstIndex(k), second = Motion::PairTableSecondIndex(k);
      // The two weights are independent random bytes, so w may be negative and the point may fall
      // outside its triangle.
      const f32 u = mesh.Table(0).Value(first), v = mesh.Table(0).Value(second), w = 1.0f - u - v;
      f32 m[3];
      // The blended normal is not brought back to unit length, so the offsets d and e scale with
      // its actual length.
      for (u32 a = 0; a < 3; ++a) m[a] = u * normals[c[0]][a] + v * normals[c[1]][a] + w * normals[c[2]][a];
      const f32 d = mesh.Table(1).Value(k);
      for (u32 a = 0; a < 3; ++a) f.outputs[0][3 * k + a] = u * x[c[0]][a] + v * x[c[1]][a] + w * x[c[2]][a] + d * m[a];
      for (u32 o = 1; o < 4; ++o) {
        const f32 pa = mesh.Table(2 * o).Value(first), pb = mesh.Table(2 * o).Value(second);
        const f32 e = mesh.Table(2 * o + 1).Value(k);
        f32 dir[3];
        // The three position weights sum to zero, so this is pa * (x0 - x2) + pb * (x1 - x2): a
        // direction that doesn't change when the whole cloth is shifted.
        for (u32 a = 0; a < 3; ++a) dir[a] = pa * x[c[0]][a] + pb * x[c[1]][a] - (pa + pb) * x[c[2]][a] + e * m[a];
        const f32 inverse = 1.0f / std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
        for (u32 a = 0; a < 3; ++a) f.outputs[o][3 * k + a] = dir[a] * inverse;
      }
    }
    benchmark::DoNotOptimize(f.outputs[0][3 * kRenderVertices - 1]);
  }
  state.SetItemsProcessed(state.iterations() * kRenderVertices);
}
BENCHMARK(BM_ClothScalarMappedMeshUpdate);

}  // namespace
