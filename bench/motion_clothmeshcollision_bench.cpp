// A 64 x 64 grid cloth against a 2,000-triangle collider mesh: the node-pair finder and
// the particle-triangle tests of the mesh collider context (BM_MotionClothMeshCollision)
// beside a plain scalar test of every particle against every triangle, box test first,
// exact square root and division (BM_ClothScalarMeshCollision), in one run. The cloth
// lies on the wavy mesh, a quarter of its particles within the thickness of it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "motion/cloth/collidermesh.h"
#include "motion/cloth/gridcloth.h"
#include "motion/cloth/meshcollider.h"
#include "motion/runtime/holders.h"
#include "motion/runtime/motion.h"

namespace {

// Measures how long it takes to push a cloth's particles out of a triangle mesh, by hierarchy and
// by brute force. One shared fixture holds the cloth, the mesh and a copy of the starting
// positions; each iteration restores that copy first, then collides, since a collision moves the
// particles it corrects. The previous positions decide from which side a particle came, and so
// which way it is pushed.
bool MeshCollisionLibraryRunning() {
  static const bool running =
      Motion::ModuleCount() != 0 || (Motion::SetWorkerThreads(0, nullptr), Motion::Initialize() == 0);
  return running;
}

constexpr u32 kSide = 64;
constexpr u32 kMeshX = 26, kMeshY = 41;  // 25 x 40 quads, 2,000 triangles

// The cloth and the mesh both take their heights from this function, so a particle's z offset from
// it is roughly its height over the mesh.
f32 Wave(f32 x, f32 y) { return 0.2f * std::sin(1.3f * x) * std::cos(0.9f * y); }

struct MeshCollisionFixture {
  Motion::GridCloth* cloth = nullptr;
  Motion::ColliderMesh* mesh = nullptr;
  std::vector<Motion::Vector4> start;

  MeshCollisionFixture() {
    Motion::ClothFeatureFlags flags{};
    flags[Motion::ClothFeature::kParticleHierarchy0] = 1;
    cloth = new Motion::GridCloth(kSide, kSide, flags, 0, 0, nullptr, 0);
    cloth->m_Settings.m_Thickness = 0.05f;
    for (u32 i = 0; i < kSide * kSide; ++i) {
      const f32 x = 6.3f * static_cast<f32>(i % kSide) / kSide, y = 6.3f * static_cast<f32>(i / kSide) / kSide;
      // Every fourth particle sits 0.02 under the wave, inside the 0.05 thickness; the rest hang
      // 0.3 above it, out of reach. As 64 divides by 4, the low ones form whole columns of the
      // grid.
      const f32 z = Wave(x, y) + (i % 4 == 0 ? -0.02f : 0.3f);
      cloth->m_Vertices.data[i] = {x, y, z, 0};
      // The previous position is 0.1 higher, so a low particle was at about -0.02 + 0.1 = 0.08
      // over the surface. It thus counts as coming from above and is pushed up.
      cloth->m_PreviousVertices.data[i] = {x, y, z + 0.1f, 0};
    }
    start.assign(cloth->m_Vertices.data, cloth->m_Vertices.data + kSide * kSide);
    // 26 * 41 = 1,066 vertices, so the indices fit in u16, and 2 * 25 * 40 = 2,000 triangles.
    mesh = new Motion::ColliderMesh(kMeshX * kMeshY, 2 * (kMeshX - 1) * (kMeshY - 1), false);
    for (u32 j = 0; j < kMeshY; ++j) {
      for (u32 i = 0; i < kMeshX; ++i) {
        // The mesh reaches 6.5 on both axes while the last cloth particle is at 6.3 * 63 / 64,
        // about 6.2, so no particle hangs over the mesh's far edge.
        const f32 x = 6.5f * static_cast<f32>(i) / (kMeshX - 1), y = 6.5f * static_cast<f32>(j) / (kMeshY - 1);
        mesh->m_Vertices.data[i + kMeshX * j] = {x, y, Wave(x, y), 0};
      }
    }
    u16* t = mesh->m_Triangles.data;
    for (u32 j = 0; j + 1 < kMeshY; ++j) {
      for (u32 i = 0; i + 1 < kMeshX; ++i) {
        const u16 a = static_cast<u16>(i + kMeshX * j), b = static_cast<u16>(a + 1);
        const u16 c = static_cast<u16>(a + kMeshX), d = static_cast<u16>(c + 1);
        // Both triangles share the diagonal from a to d and wind the same way. For the first quad
        // the corners are 0, 1, 27 and 0, 27, 26.
        const u16 quad[6] = {a, b, d, a, d, c};
        std::memcpy(t, quad, sizeof(quad));
        t += 6;
      }
    }
    // Has to follow the vertex and triangle writes, as the hierarchy is fitted to them.
    mesh->FitHierarchy();
  }
  // Without this, particles pushed out in one iteration would start the next one already clear of
  // the mesh, and there would be little left to correct.
  void Reset() { std::memcpy(cloth->m_Vertices.data, start.data(), start.size() * sizeof(Motion::Vector4)); }
};

MeshCollisionFixture& Fixture() {
  static MeshCollisionFixture fixture;
  return fixture;
}

void BM_MotionClothMeshCollision(benchmark::State& state) {
  if (!MeshCollisionLibraryRunning()) {
    state.SkipWithError("library");
    return;
  }
  MeshCollisionFixture& f = Fixture();
  // Kept across iterations so that its storage can be reused, and released by hand after the loop.
  Motion::ScratchWordArray cache;
  const Motion::Vector4 zero{0, 0, 0, 0};
  for (auto _ : state) {
    f.Reset();
    // Reset writes the vertex array directly, so the bounds are marked out of date by hand before
    // the context is built.
    f.cloth->m_BoundsDirty = 1;
    Motion::MeshColliderContext context(*f.cloth, *f.mesh, zero, zero);
    context.Collide(cache);
    benchmark::DoNotOptimize(f.cloth->m_Vertices.data[0]);
  }
  cache.Free();
}
BENCHMARK(BM_MotionClothMeshCollision);

// Moves p to distance r from the triangle's plane, on the side where q lies, and returns true if
// it did. It first tests the distance to the plane, then whether the foot of the perpendicular
// falls inside the triangle.
bool ScalarParticleTriangle(Motion::Vector4& p, const Motion::Vector4& q, const Motion::Vector4& t0,
                            const Motion::Vector4& t1, const Motion::Vector4& t2, f32 r) {
  const f32 e1[3] = {t1.x - t0.x, t1.y - t0.y, t1.z - t0.z}, e2[3] = {t2.x - t0.x, t2.y - t0.y, t2.z - t0.z};
  f32 n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  const f32 length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (f32& v : n) v /= length;
  const f32 side = (q.x - t0.x) * n[0] + (q.y - t0.y) * n[1] + (q.z - t0.z) * n[2];
  // Turns the normal towards the previous position; a q exactly on the plane keeps the normal
  // given by the winding.
  if (side < 0.0f)
    for (f32& v : n) v = -v;
  const f32 w[3] = {p.x - t0.x, p.y - t0.y, p.z - t0.z};
  const f32 d = w[0] * n[0] + w[1] * n[1] + w[2] * n[2];
  // Written as a negated less-than so that a NaN is rejected too: a triangle without area has
  // length 0 and a NaN normal.
  if (!(std::fabs(d) < r)) return false;
  const f32 a = e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2], b = e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2];
  const f32 c = e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2];
  const f32 we1 = w[0] * e1[0] + w[1] * e1[1] + w[2] * e1[2], we2 = w[0] * e2[0] + w[1] * e2[1] + w[2] * e2[2];
  // Solves for the point's coordinates along e1 and e2 from the dot products. With e1 = (1, 0, 0),
  // e2 = (0, 1, 0) and w = (0.25, 0.5, z), a and c are 1, b is 0, and beta = 0.25, gamma = 0.5
  // leave 0.25 for t0: inside.
  const f32 k = 1.0f / (a * c - b * b);
  const f32 beta = k * (we1 * c - we2 * b), gamma = k * (we2 * a - we1 * b);
  if (!(beta >= 0.0f && gamma >= 0.0f && 1.0f - beta - gamma >= 0.0f)) return false;
  // With r = 0.05 and d = -0.02 the particle moves 0.07 along n and ends 0.05 from the plane.
  p.x += (r - d) * n[0];
  p.y += (r - d) * n[1];
  p.z += (r - d) * n[2];
  return true;
}

void BM_ClothScalarMeshCollision(benchmark::State& state) {
  MeshCollisionFixture& f = Fixture();
  const f32 r = f.cloth->m_Settings.m_Thickness;
  const Motion::Vector4* v = f.mesh->m_Vertices.data;
  const u16* t = f.mesh->m_Triangles.data;
  const u32 triangles = f.mesh->m_Triangles.count;
  for (auto _ : state) {
    f.Reset();
    for (u32 i = 0; i < kSide * kSide; ++i) {
      Motion::Vector4& p = f.cloth->m_Vertices.data[i];
      if (p.w < 0.0f) continue;
      for (u32 k = 0; k < triangles; ++k) {
        const Motion::Vector4 &a = v[t[3 * k]], &b = v[t[3 * k + 1]], &c = v[t[3 * k + 2]];
        // Compares the particle, widened by r, with the triangle's bounding box, so most triangles
        // are dropped before any square root.
        if (p.x + r < std::fmin(std::fmin(a.x, b.x), c.x) || p.x - r > std::fmax(std::fmax(a.x, b.x), c.x) ||
            p.y + r < std::fmin(std::fmin(a.y, b.y), c.y) || p.y - r > std::fmax(std::fmax(a.y, b.y), c.y) ||
            p.z + r < std::fmin(std::fmin(a.z, b.z), c.z) || p.z - r > std::fmax(std::fmax(a.z, b.z), c.z))
          continue;
        // The first triangle in index order that moves the particle ends its search, so at most
        // one correction is made per particle.
        if (ScalarParticleTriangle(p, f.cloth->m_PreviousVertices.data[i], a, b, c, r)) break;
      }
    }
    benchmark::DoNotOptimize(f.cloth->m_Vertices.data[0]);
  }
}
BENCHMARK(BM_ClothScalarMeshCollision);

}  // namespace
