// The network's point query over 2,000 nodes spread on a 1000 x 1000 x H area (objects without
// modifiers: boxes of 0.1 around their positions), through the partition that Reinit builds,
// beside a linear scan of the same node boxes in node order. The queries are the nodes'
// positions, in a shuffled order. H is 20 (the partition's cell size, about 27 there, exceeds
// the height, so the root stays one leaf) and 200 (the cells split x and y down to about 31).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/base/math/intersect.h"
#include "engine/base/math/transform.h"
#include "engine/types/net/netmodifier.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"

namespace {

constexpr u32 kNodes = 2000;

struct SpreadNetwork {
  explicit SpreadNetwork(f32 height) {
    WorldManager& manager = WorldManager::Get();
    manager.CreatePools();
    manager.flags = 0;
    std::mt19937 random(57);
    std::uniform_real_distribution<f32> across(0.0f, 1000.0f);
    std::uniform_real_distribution<f32> up(0.0f, height);
    for (u32 i = 0; i < kNodes; ++i) {
      auto* o = new GameObject;
      o->ReallocTransforms(nullptr);
      const mth::Vector3 p = {across(random), across(random), up(random)};
      o->SetGlobalPosition(p, true, true);
      manager.RemoveFromDirtyList(o);
      objects.push_back(o);
      net.AppendNode(o);
      points.push_back(p);
    }
    std::shuffle(points.begin(), points.end(), random);
    net.Reinit();
  }
  ~SpreadNetwork() {
    for (GameObject* o : objects) delete o;
    WorldManager::Get().ClearObjectLists();
  }
  NetworkModifier net;
  std::vector<GameObject*> objects;
  std::vector<mth::Vector3> points;
};

void BM_NetFindNodeAtPoint(benchmark::State& state) {
  SpreadNetwork spread(static_cast<f32>(state.range(0)));
  size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(spread.net.FindNodeAtPoint(spread.points[k]));
    k = (k + 1) % spread.points.size();
  }
  state.counters["cells"] = spread.net.CellCount();
}
BENCHMARK(BM_NetFindNodeAtPoint)->Arg(20)->Arg(200);

void BM_NetLinearBoxScan(benchmark::State& state) {
  SpreadNetwork spread(static_cast<f32>(state.range(0)));
  size_t k = 0;
  for (auto _ : state) {
    const mth::Vector3& p = spread.points[k];
    s32 found = -1;
    for (u32 i = 0; i < spread.net.NodeCount() && found < 0; ++i) {
      mth::Bounds box;
      if (spread.net.NodeBox(i, box) && p.x >= box.min.x && p.x <= box.max.x && p.y >= box.min.y &&
          p.y <= box.max.y && p.z >= box.min.z && p.z <= box.max.z)
        found = static_cast<s32>(i);
    }
    benchmark::DoNotOptimize(found);
    k = (k + 1) % spread.points.size();
  }
}
BENCHMARK(BM_NetLinearBoxScan)->Arg(20)->Arg(200);

}  // namespace
