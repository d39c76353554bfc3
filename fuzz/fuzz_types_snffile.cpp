// Feeds arbitrary bytes to the sound-area type's loader (".snf") as the file of one key, with an
// owner object in place and a loading service that answers no bank, area-map or curve request;
// a loaded modifier is resolved, its binds tested and evaluated at a few points, duplicated (its
// data and binds copied) and both are destroyed again. With QEX_FUZZ_SEEDS=<folder> set, files
// of versions 10, 5, 2 and 0 with binds of every kind, in both description forms, go there first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/types/sound/snfmodifier.h"
#include "fuzz/countingloader.h"
#include "fuzz/modifierfile_seeds.h"
#include "tools/pack/snfwriter.h"

namespace {

constexpr u32 kSnfFuzzKey = 0x00520201;

class SnfFuzzLoader : public modfuzz::CountingLoader {
  void* Make(loa::Loader) override { return nullptr; }
};

FakeBigFiles g_SnfFiles;
SnfFuzzLoader g_SnfLoader;
GameObject* g_SnfOwner = nullptr;

void SetUpSnfOnce() { g_SnfOwner = modfuzz::SetUpWorld(g_SnfFiles, g_SnfLoader); }

pack::SnfBindDesc SnfFuzzBind(s32 kind, u32 version) {
  pack::SnfBindDesc b;
  b.version = version;
  b.kind = kind;
  b.points = {{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 0}};
  if (kind == 4) b.points.insert(b.points.end(), {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
  b.radii = kind == 7 ? std::vector<f32>{4, 1, 4, 4, 1, 4} : std::vector<f32>{1, 2, 1, 2};
  b.sides = {1, 1, 1, 1};
  b.curveKeys = {0x00700001};
  b.hasMiddle = kind == 6;
  b.hasTree = kind == 4;
  b.tree.children.resize(2);
  b.tree.children[0].edges = {0, 1};
  b.tree.children[1].edges = {2, 3};
  return b;
}

void WriteSnfSeeds(const std::string& folder) {
  std::vector<std::vector<uint8_t>> seeds;
  pack::SnfFileDesc current;
  u32 id = 1;
  for (s32 kind : {0, 2, 3, 4, 5, 6, 7}) {
    current.data.binds[0].push_back({});
    current.data.binds[0].back().id = id++;
    current.data.binds[0].back().bind = SnfFuzzBind(kind, 9);
  }
  current.data.binds[1] = {current.data.binds[0][1]};
  current.data.areas[0] = {{1}, {2}};
  current.data.areas[1] = {{3}};
  seeds.push_back(pack::WriteSnfFile(current));
  pack::SnfFileDesc old = current;
  old.version = 5;
  for (auto& entry : old.data.binds[0]) {
    entry.major = 3;
    entry.bind.version = 5;
  }
  old.data.binds[0][0].bind.kind = 1;
  old.data.binds[0][0].bind.points.insert(old.data.binds[0][0].bind.points.end(), {{0, 5, 0}, {4, 5, 0}});
  seeds.push_back(pack::WriteSnfFile(old));
  pack::SnfFileDesc shared = current;
  shared.version = 2;
  shared.bigEndian = true;
  shared.data.version = 2;
  shared.data.shared = 1;
  seeds.push_back(pack::WriteSnfFile(shared));
  pack::SnfFileDesc oldest = old;
  oldest.version = 0;
  oldest.data.version = 0;
  seeds.push_back(pack::WriteSnfFile(oldest));
  modfuzz::WriteSeeds(folder, seeds);
}

void ExerciseSnfBinds(SnfModifier& snf) {
  const mth::Vector3 points[] = {{2, 1, 0}, {2, -0.5f, 0}, {-0.3f, -0.4f, 0}, {5, 3, 0}, {1e30f, -1e30f, 0}};
  for (const SnfChannelList& list : snf.data->channels)
    for (u32 i = 0; i < list.bindCount; ++i) {
      SnfBind* bind = list.binds[i].bind;
      if (!bind) continue;
      mth::Vector3 targets[4];
      bind->GetPoints(targets);
      for (const mth::Vector3& p : points) {
        SnfEvaluation e;
        bind->Contains(p);
        bind->Evaluate(e, p, snf.listenerMatrix, snf.data);
      }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (SetUpSnfOnce(), true);
  (void)ready;
  static const bool seeded = [] {
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) WriteSnfSeeds(folder);
    return true;
  }();
  (void)seeded;
  g_SnfFiles.files[kSnfFuzzKey].assign(data, data + size);
  loa::RequestSlot slot = {kSnfFuzzKey, Keel::ToRef32(g_SnfOwner), nullptr, &LoadSnfObject};
  if (auto* snf = static_cast<SnfModifier*>(LoadSnfObject(&slot))) {
    snf->PostLoadResolve();
    ExerciseSnfBinds(*snf);
    if (Modifier* copy = snf->Duplicate(g_SnfOwner, 0, nullptr)) copy->Destroy(1);
    snf->Destroy(1);
  }
  return 0;
}
