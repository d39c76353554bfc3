// The regular collision pass of a 64 x 64 grid cloth against 16 primitive colliders, 8
// spheres and 8 turned boxes lying under it (BM_MotionClothPrimitiveCollision: the
// particle pyramid refitted, one box query per collider, the projection kernels on what
// it finds) beside a plain scalar loop that tests every particle against every collider
// with exact square roots and divisions (BM_ClothScalarPrimitiveCollision), in one run.
// About a sixth of the particles (702 of 4,096) lie inside a collider.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "motion/cloth/collisionkernels.h"
#include "motion/cloth/collisionstage.h"
#include "motion/cloth/cpusolver.h"
#include "motion/cloth/gridcloth.h"
#include "motion/runtime/motion.h"

namespace {

bool PrimitiveCollisionLibraryRunning() {
  static const bool running =
      Motion::ModuleCount() != 0 || (Motion::SetWorkerThreads(0, nullptr), Motion::Initialize() == 0);
  return running;
}

constexpr u32 kSide = 64;
constexpr u32 kColliders = 16;

struct PrimitiveCollisionFixture {
  Motion::GridCloth* cloth = nullptr;
  std::vector<Motion::Vector4> start;
  Motion::ClothCollider colliders[kColliders];

  PrimitiveCollisionFixture() {
    Motion::ClothFeatureFlags flags{};
    flags[Motion::ClothFeature::kParticleHierarchy0] = 1;
    cloth = new Motion::GridCloth(kSide, kSide, flags, 0, 0, nullptr, 0);
    cloth->m_Settings.m_Thickness = 0.02f;
    for (u32 i = 0; i < kSide * kSide; ++i) {
      const f32 x = 0.1f * static_cast<f32>(i % kSide), y = 0.1f * static_cast<f32>(i / kSide);
      const f32 z = 0.05f * std::sin(1.7f * x) * std::cos(1.1f * y);
      cloth->m_Vertices.data[i] = {x, y, z, 0};
      cloth->m_PreviousVertices.data[i] = {x, y, z + 0.01f, 0};
    }
    start.assign(cloth->m_Vertices.data, cloth->m_Vertices.data + kSide * kSide);
    for (u32 k = 0; k < kColliders; ++k) {
      Motion::ClothCollider& c = colliders[k];
      const f32 x = 0.8f + 1.6f * static_cast<f32>(k % 4), y = 0.8f + 1.6f * static_cast<f32>(k / 4);
      c.m_Current.SetIdentity();
      if (k % 2 == 0) {
        c.m_Kind = Motion::kColliderSphere;
        c.m_Dimensions[0] = 0.5f;
        c.m_Current.translation = {x, y, -0.4f, 0};
      } else {
        c.m_Kind = Motion::kColliderBox;
        const f32 a = 0.3f * static_cast<f32>(k), cs = std::cos(a), sn = std::sin(a);
        c.m_Current.rotation.r0 = {cs, sn, 0, 0};
        c.m_Current.rotation.r1 = {-sn, cs, 0, 0};
        c.m_Dimensions[0] = 0.4f;
        c.m_Dimensions[1] = 0.3f;
        c.m_Dimensions[2] = 0.2f;
        c.m_Current.translation = {x, y, -0.15f, 0};
      }
      c.m_Previous.CopyFrom(c.m_Current);
    }
  }
  void Reset() { std::memcpy(cloth->m_Vertices.data, start.data(), start.size() * sizeof(Motion::Vector4)); }
  // The particles the last pass moved, shown beside each run so that both sides can be
  // seen to do the same work.
  f64 Moved() const {
    u32 moved = 0;
    for (u32 i = 0; i < kSide * kSide; ++i) moved += std::memcmp(&start[i], &cloth->m_Vertices.data[i], 12) != 0;
    return moved;
  }
};

PrimitiveCollisionFixture& Fixture() {
  static PrimitiveCollisionFixture fixture;
  return fixture;
}

void BM_MotionClothPrimitiveCollision(benchmark::State& state) {
  if (!PrimitiveCollisionLibraryRunning()) {
    state.SkipWithError("library");
    return;
  }
  PrimitiveCollisionFixture& f = Fixture();
  const Motion::ClothColliderList list{f.colliders, kColliders};
  Motion::GridClothSolver solver;
  for (auto _ : state) {
    f.Reset();
    solver.Begin(f.cloth);
    solver.Collide(&list, Motion::ClothCollideFlag::kPrimitives);
    solver.End();
    benchmark::DoNotOptimize(f.cloth->m_Vertices.data[0]);
  }
  state.counters["moved"] = f.Moved();
}
BENCHMARK(BM_MotionClothPrimitiveCollision);

// The same projections, one particle and one collider at a time.
void ScalarCollide(Motion::Vector4& p, const Motion::ClothCollider& c, f32 t) {
  const Motion::Transform& x = c.m_Current;
  const f32 d[3] = {p.x - x.translation.x, p.y - x.translation.y, p.z - x.translation.z};
  if (c.m_Kind == Motion::kColliderSphere) {
    const f32 r = c.m_Dimensions[0] + t;
    const f32 l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (l > r) return;
    const f32 e = 5e-6f * r;
    if (l < e) {
      p = {x.translation.x, x.translation.y, x.translation.z + r, 0};
      return;
    }
    p = {x.translation.x + d[0] * r / l, x.translation.y + d[1] * r / l, x.translation.z + d[2] * r / l, 0};
    return;
  }
  f32 a[3], depth[3], h[3];
  for (u32 j = 0; j < 3; ++j) {
    const Motion::Vector4& row = x.rotation.Row(j);
    a[j] = d[0] * row.x + d[1] * row.y + d[2] * row.z;
    h[j] = c.m_Dimensions[j] + t;
    depth[j] = h[j] - std::fabs(a[j]);
  }
  const f32 m = std::fmin(std::fmin(depth[0], depth[1]), depth[2]);
  if (m < 0.0f) return;
  for (u32 j = 0; j < 3; ++j)
    if (depth[j] == m) a[j] = a[j] < 0.0f ? -h[j] : h[j];
  const Motion::Vector4 &r0 = x.rotation.r0, &r1 = x.rotation.r1, &r2 = x.rotation.r2;
  p = {a[0] * r0.x + a[1] * r1.x + a[2] * r2.x + x.translation.x,
       a[0] * r0.y + a[1] * r1.y + a[2] * r2.y + x.translation.y,
       a[0] * r0.z + a[1] * r1.z + a[2] * r2.z + x.translation.z, 0};
}

void BM_ClothScalarPrimitiveCollision(benchmark::State& state) {
  PrimitiveCollisionFixture& f = Fixture();
  const f32 t = f.cloth->m_Settings.m_Thickness;
  for (auto _ : state) {
    f.Reset();
    for (u32 i = 0; i < kSide * kSide; ++i) {
      Motion::Vector4& p = f.cloth->m_Vertices.data[i];
      if (p.w < 0.0f) continue;
      for (const Motion::ClothCollider& c : f.colliders) ScalarCollide(p, c, t);
    }
    benchmark::DoNotOptimize(f.cloth->m_Vertices.data[0]);
  }
  state.counters["moved"] = f.Moved();
}
BENCHMARK(BM_ClothScalarPrimitiveCollision);

}  // namespace
