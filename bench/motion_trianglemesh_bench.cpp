// The physics library's triangle mesh on a 20,000-triangle terrain grid: building it
// (degenerate-triangle check, quantized tree by volume balance, adjacency and coplanar
// regions, no edge table) and casting 10,000 rays that collect every triangle they cross,
// beside Bullet's btBvhTriangleMeshShape with quantized bounds (libbullet-dev, linked into
// the benchmark only) building its tree over the same 16-bit triangles and collecting the
// same hits of the same rays (a ray callback that never shortens the ray).
#include <benchmark/benchmark.h>

#include <btBulletCollisionCommon.h>
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>

#include <cmath>
#include <random>
#include <vector>

#include "motion/runtime/motion.h"
#include "motion/shapes/shape.h"
#include "motion/shapes/trianglemesh.h"
#include "bench/bullet_meshpart.h"
#include "bench/gridmesh.h"

namespace {

constexpr u32 kCells = 100;  // 100 x 100 cells, two triangles each
constexpr u32 kRays = 10000;
constexpr f32 kRayLength = 300.0f;

// The library runs from the first benchmark on, without worker threads (started here
// unless another benchmark of the program started it already).
bool MotionRunning() {
  static const bool running =
      Motion::ModuleCount() != 0 || (Motion::SetWorkerThreads(0, nullptr), Motion::Initialize() == 0);
  return running;
}

struct Terrain {
  Terrain() {
    BuildGridMesh(
        kCells,
        [](u32 x, u32 y) { return 3.0f * std::sin(x * 0.21f) * std::cos(y * 0.17f) + 0.5f * std::sin((x + y) * 0.9f); },
        vertices, indices);
    // Rays from above the terrain, most of them steep, a quarter of them grazing.
    std::mt19937 random(11);
    std::uniform_real_distribution<f32> where(0.0f, static_cast<f32>(kCells));
    std::uniform_real_distribution<f32> sideways(-1.0f, 1.0f);
    for (u32 i = 0; i < kRays; ++i) {
      f32 d[3] = {sideways(random), sideways(random), i % 4 == 0 ? -0.15f : -2.0f};
      const f32 n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      rays.push_back({{d[0] / n, d[1] / n, d[2] / n}, kRayLength, {where(random), where(random), 8.0f}});
    }
  }
  u32 VertexCount() const { return static_cast<u32>(vertices.size() / 3); }
  u32 TriangleCount() const { return static_cast<u32>(indices.size() / 3); }
  std::vector<f32> vertices;
  std::vector<u16> indices;
  std::vector<Motion::LocalRay> rays;
};

const Terrain& GetTerrain() {
  MotionRunning();
  static const Terrain terrain;
  return terrain;
}

Motion::TriangleMesh* BuildMotionMesh(const Terrain& t) {
  return Motion::TriangleMesh::Create(t.vertices.data(), static_cast<u16>(t.VertexCount()), t.indices.data(),
                                      static_cast<u32>(t.indices.size()), 0, 0);
}

void Drop(Motion::TriangleMesh* mesh) {
  mesh->refCount.fetch_add(1);
  mesh->Release();
}

struct BulletMesh {
  explicit BulletMesh(const Terrain& t) {
    AddBulletMeshPart(array, t.indices.data(), t.indices.size(), t.vertices.data(), t.vertices.size());
    shape = new btBvhTriangleMeshShape(&array, true, true);
  }
  ~BulletMesh() { delete shape; }
  btTriangleIndexVertexArray array;
  btBvhTriangleMeshShape* shape;
};

// Collects every hit: the ray is never shortened.
struct EveryHit : btTriangleRaycastCallback {
  EveryHit(const btVector3& from, const btVector3& to) : btTriangleRaycastCallback(from, to) {}
  btScalar reportHit(const btVector3&, btScalar, int, int) override {
    ++hits;
    return m_hitFraction;
  }
  u32 hits = 0;
};

void BM_MotionMeshBuild(benchmark::State& state) {
  const Terrain& t = GetTerrain();
  for (auto _ : state) {
    Motion::TriangleMesh* mesh = BuildMotionMesh(t);
    benchmark::DoNotOptimize(mesh);
    Drop(mesh);
  }
  state.SetItemsProcessed(state.iterations() * t.TriangleCount());
}
BENCHMARK(BM_MotionMeshBuild)->Unit(benchmark::kMillisecond);

void BM_BulletBvhMeshBuild(benchmark::State& state) {
  const Terrain& t = GetTerrain();
  for (auto _ : state) {
    BulletMesh mesh(t);
    benchmark::DoNotOptimize(mesh.shape);
  }
  state.SetItemsProcessed(state.iterations() * t.TriangleCount());
}
BENCHMARK(BM_BulletBvhMeshBuild)->Unit(benchmark::kMillisecond);

void BM_MotionMeshRays(benchmark::State& state) {
  const Terrain& t = GetTerrain();
  Motion::TriangleMesh* mesh = BuildMotionMesh(t);
  Motion::RayHitList hits;
  u64 found = 0;
  for (auto _ : state) {
    found = 0;
    Motion::RayQuery query;
    query.flags = Motion::RayQuery::kBackFaces;  // both sides, as Bullet's callback reports them
    for (const Motion::LocalRay& ray : t.rays) {
      query.ray = ray;
      mesh->RayCast(query, hits, nullptr);
      found += hits.count;
    }
  }
  state.counters["hits"] = static_cast<double>(found);
  state.SetItemsProcessed(state.iterations() * kRays);
  Drop(mesh);
}
BENCHMARK(BM_MotionMeshRays)->Unit(benchmark::kMillisecond);

void BM_BulletBvhMeshRays(benchmark::State& state) {
  const Terrain& t = GetTerrain();
  BulletMesh mesh(t);
  u64 found = 0;
  for (auto _ : state) {
    found = 0;
    for (const Motion::LocalRay& ray : t.rays) {
      const btVector3 from(ray.origin[0], ray.origin[1], ray.origin[2]);
      const btVector3 to = from + btVector3(ray.direction[0], ray.direction[1], ray.direction[2]) * ray.length;
      EveryHit callback(from, to);
      mesh.shape->performRaycast(&callback, from, to);
      found += callback.hits;
    }
  }
  state.counters["hits"] = static_cast<double>(found);
  state.SetItemsProcessed(state.iterations() * kRays);
}
BENCHMARK(BM_BulletBvhMeshRays)->Unit(benchmark::kMillisecond);

}  // namespace
