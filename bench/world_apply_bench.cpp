// The world manager's apply pass over 20,000 active objects in 64 ranks, each with one
// modifier whose Apply is empty, beside a plain loop calling the same Apply on the same
// modifiers: the cost of the pass's walk, parity marks, climbs and activity checks.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/worldmanager.h"

namespace {

constexpr u32 kObjects = 20000;

class EmptyApply : public Modifier {
 public:
  u32 TypeFlags() override { return 0x1; }
  void Apply() override { benchmark::ClobberMemory(); }
};

struct ApplyWorld {
  ApplyWorld() {
    WorldManager& manager = WorldManager::Get();
    manager.CreatePools();
    manager.flags = 0;
    for (u32 i = 0; i < kObjects; ++i) {
      auto* o = new GameObject;
      o->ReallocTransforms(nullptr);
      o->applyRank = static_cast<u8>(i % WorldManager::kRankCount);
      auto* m = new EmptyApply;
      o->InsertModifier(m);
      m->owner = o;
      manager.ActivateObject(o);
      objects.push_back(o);
      modifiers.push_back(m);
    }
  }
  ~ApplyWorld() {
    WorldManager& manager = WorldManager::Get();
    for (GameObject* o : objects) {
      manager.DeactivateObject(o);
      delete o;
    }
    for (Modifier* m : modifiers) delete m;
    manager.ClearObjectLists();
  }
  std::vector<GameObject*> objects;
  std::vector<Modifier*> modifiers;
};

void BM_WorldApplyPass(benchmark::State& state) {
  ApplyWorld world;
  for (auto _ : state) WorldManager::Get().ApplyPass();
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_WorldApplyPass);

void BM_PlainApplyLoop(benchmark::State& state) {
  ApplyWorld world;
  for (auto _ : state) {
    for (Modifier* m : world.modifiers) {
      m->Apply();
    }
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_PlainApplyLoop);

}  // namespace
