// A 64 x 64 cloth's particle hierarchies (4,096 particles): the index tree over a
// Z-order item order and the grid pyramid, each refitted to the particles (two position
// sets in turn) and asked 10,000 box queries, beside Bullet's dynamic tree (btDbvt;
// libbullet-dev, linked into the benchmark only) over the same particle boxes in the same
// run: every leaf updated to its particle's new box, and the same 10,000 boxes collided
// with the tree. The "found" counter is the number of particles the 10,000 queries
// report.
#include <benchmark/benchmark.h>
#include <btBulletCollisionCommon.h>
#include <BulletCollision/BroadphaseCollision/btDbvt.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "motion/cloth/boundinghierarchy.h"
#include "motion/runtime/motion.h"

namespace {

constexpr u32 kSide = 64;
constexpr u32 kParticles = kSide * kSide;
constexpr u32 kQueries = 10000;

bool LibraryRunning() {
  static const bool running =
      Motion::ModuleCount() != 0 || (Motion::SetWorkerThreads(0, nullptr), Motion::Initialize() == 0);
  return running;
}

// A rippled sheet 0.1 apart, in two poses a small step apart, and the query boxes:
// 0.05 to 0.4 on a side, placed over the sheet.
struct ClothScene {
  ClothScene() : poses{std::vector<Motion::Vector4>(kParticles), std::vector<Motion::Vector4>(kParticles)} {
    for (u32 pose = 0; pose < 2; ++pose) {
      for (u32 i = 0; i < kParticles; ++i) {
        const f32 x = 0.1f * (i % kSide), y = 0.1f * (i / kSide);
        poses[pose][i] = {x + 0.01f * pose, y, 0.2f * std::sin(x + 0.3f * pose) * std::cos(y), 0.0f};
      }
    }
    std::mt19937 random(316);
    std::uniform_real_distribution<f32> where(-0.2f, 6.5f), height(-0.3f, 0.3f), size(0.05f, 0.4f);
    boxes.resize(kQueries);
    for (Box& box : boxes) {
      box.v[0] = where(random);
      box.v[1] = where(random);
      box.v[2] = height(random);
      for (u32 axis = 0; axis < 3; ++axis) box.v[3 + axis] = box.v[axis] + size(random);
    }
    // The Z order: item i is the particle whose column and row interleave to i.
    for (u32 i = 0; i < kParticles; ++i) {
      u32 x = 0, y = 0;
      for (u32 bit = 0; bit < 6; ++bit) {
        x |= (i >> (2 * bit) & 1) << bit;
        y |= (i >> (2 * bit + 1) & 1) << bit;
      }
      zOrder.push_back(static_cast<u16>(y * kSide + x));
    }
  }
  struct Box {
    f32 v[6];
  };
  std::vector<Motion::Vector4> poses[2];
  std::vector<Box> boxes;
  std::vector<u16> zOrder;
};

const ClothScene& Scene() {
  static const ClothScene scene;
  return scene;
}

Motion::ClothBoundingHierarchy* MakeHierarchy(bool tree) {
  if (!tree) return new Motion::ClothParticleGrid(kSide, kSide);
  auto* index = new Motion::ClothParticleTree(kParticles);
  for (u32 i = 0; i < kParticles; ++i) index->m_Items[i] = Scene().zOrder[i];
  return index;
}

void Refit(benchmark::State& state, bool tree) {
  if (!LibraryRunning()) {
    state.SkipWithError("the physics library did not start");
    return;
  }
  const ClothScene& scene = Scene();
  Motion::ClothBoundingHierarchy* hierarchy = MakeHierarchy(tree);
  u32 pose = 0;
  for (auto _ : state) {
    hierarchy->Refit(scene.poses[pose].data(), kParticles, nullptr);
    pose ^= 1;
    benchmark::DoNotOptimize(hierarchy->m_Root);
  }
  state.SetItemsProcessed(state.iterations() * kParticles);
  delete hierarchy;
}

void Queries(benchmark::State& state, bool tree) {
  if (!LibraryRunning()) {
    state.SkipWithError("the physics library did not start");
    return;
  }
  const ClothScene& scene = Scene();
  Motion::ClothBoundingHierarchy* hierarchy = MakeHierarchy(tree);
  hierarchy->Refit(scene.poses[0].data(), kParticles, nullptr);
  std::vector<u16> out(kParticles);
  u64 found = 0;
  for (auto _ : state) {
    found = 0;
    for (const ClothScene::Box& box : scene.boxes)
      found += hierarchy->QueryBox(scene.poses[0].data(), kParticles, box.v, out.data(), kParticles, nullptr);
    benchmark::DoNotOptimize(found);
  }
  state.counters["found"] = static_cast<double>(found);
  state.SetItemsProcessed(state.iterations() * kQueries);
  delete hierarchy;
}

void BM_MotionClothTreeRefit(benchmark::State& state) { Refit(state, true); }
void BM_MotionClothGridRefit(benchmark::State& state) { Refit(state, false); }
void BM_MotionClothTreeQueries(benchmark::State& state) { Queries(state, true); }
void BM_MotionClothGridQueries(benchmark::State& state) { Queries(state, false); }

btDbvtVolume PointBox(const Motion::Vector4& p) {
  const btVector3 point(p.x, p.y, p.z);
  return btDbvtVolume::FromMM(point, point);
}

// The Bullet tree over the first pose, one leaf per particle.
struct BulletTree {
  BulletTree() {
    for (u32 i = 0; i < kParticles; ++i)
      leaves.push_back(tree.insert(PointBox(Scene().poses[0][i]), reinterpret_cast<void*>(static_cast<uintptr_t>(i))));
  }
  btDbvt tree;
  std::vector<btDbvtNode*> leaves;
};

void BM_BulletDbvtClothRefit(benchmark::State& state) {
  const ClothScene& scene = Scene();
  BulletTree bullet;
  u32 pose = 1;
  for (auto _ : state) {
    for (u32 i = 0; i < kParticles; ++i) {
      btDbvtVolume box = PointBox(scene.poses[pose][i]);
      bullet.tree.update(bullet.leaves[i], box);
    }
    pose ^= 1;
    benchmark::DoNotOptimize(bullet.tree.m_root);
  }
  state.SetItemsProcessed(state.iterations() * kParticles);
}

struct Collector : btDbvt::ICollide {
  void Process(const btDbvtNode* leaf) override {
    out[count++] = static_cast<u16>(reinterpret_cast<uintptr_t>(leaf->data));
  }
  u16* out = nullptr;
  u32 count = 0;
};

void BM_BulletDbvtClothQueries(benchmark::State& state) {
  const ClothScene& scene = Scene();
  BulletTree bullet;
  std::vector<u16> out(kParticles);
  std::vector<btDbvtVolume> volumes;
  for (const ClothScene::Box& box : scene.boxes)
    volumes.push_back(
        btDbvtVolume::FromMM(btVector3(box.v[0], box.v[1], box.v[2]), btVector3(box.v[3], box.v[4], box.v[5])));
  u64 found = 0;
  for (auto _ : state) {
    found = 0;
    for (const btDbvtVolume& volume : volumes) {
      Collector collector;
      collector.out = out.data();
      bullet.tree.collideTV(bullet.tree.m_root, volume, collector);
      found += collector.count;
    }
    benchmark::DoNotOptimize(found);
  }
  state.counters["found"] = static_cast<double>(found);
  state.SetItemsProcessed(state.iterations() * kQueries);
}

BENCHMARK(BM_MotionClothTreeRefit);
BENCHMARK(BM_MotionClothGridRefit);
BENCHMARK(BM_BulletDbvtClothRefit);
BENCHMARK(BM_MotionClothTreeQueries);
BENCHMARK(BM_MotionClothGridQueries);
BENCHMARK(BM_BulletDbvtClothQueries);

}  // namespace
