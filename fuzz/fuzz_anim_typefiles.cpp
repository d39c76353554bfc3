// Feeds arbitrary bytes to the loaders of the animation types' object files as the file of one
// key each, with an owner object in place: the animation type (14, "ANI"), the State type
// (79, "STM"), the skeleton type (6, "SKL"), the object table (7, "TBL"), the actions type
// (15, "ACI") and the look-at type (16, "LOO"). A loaded modifier is resolved, duplicated and
// destroyed again. The clips, tracks, kits, skeleton data, object lists and tree data the
// files name are not there: their requests find nothing. With QEX_FUZZ_SEEDS=<folder> set,
// animation files of versions 2, 3 and 4, State files of versions 0 and 1, actions files of
// versions 0 and 1 (in both byte orders), skeleton files of versions 1, 3 and 5, an object
// table file and a look-at file go there first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/anim/control/actmodifier.h"
#include "engine/anim/control/animodifier.h"
#include "engine/anim/lookatmodifier.h"
#include "engine/anim/sklmodifier.h"
#include "engine/anim/control/statemodifier.h"
#include "engine/anim/tblmodifier.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/interface.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"
#include "fuzz/modifierfile_seeds.h"
#include "tools/pack/actionsource.h"
#include "tools/pack/animsource.h"
#include "tools/pack/statesource.h"

namespace {

constexpr u32 kAniFuzzKey = 0x00300081;
constexpr u32 kStmFuzzKey = 0x00300082;
constexpr u32 kSklFuzzKey = 0x00300083;
constexpr u32 kTblFuzzKey = 0x00300084;
constexpr u32 kActFuzzKey = 0x00300085;
constexpr u32 kLookAtFuzzKey = 0x00300086;
// Resource type indices of the files' headers.
constexpr u32 kSklResource = 102;
constexpr u32 kTblResource = 118;
constexpr u32 kLookAtResource = 72;

FakeBigFiles g_TypeFiles;
GameObject* g_TypeOwner = nullptr;

void SetUpTypeFilesOnce() {
  WorldManager::Get().CreatePools();
  EngineTypeTable::Build();
  EngineTypeTable::SetPrototypeFactory(AniModifier::kType, &AniModifier::CreatePrototype);
  EngineTypeTable::SetPrototypeFactory(StateModifier::kType, &StateModifier::CreatePrototype);
  EngineTypeTable::SetPrototypeFactory(SklModifier::kType, &SklModifier::CreatePrototype);
  EngineTypeTable::SetPrototypeFactory(TblObjectTable::kType, &TblObjectTable::CreatePrototype);
  EngineTypeTable::SetPrototypeFactory(ActModifier::kType, &ActModifier::CreatePrototype);
  EngineTypeTable::SetPrototypeFactory(LookAtModifier::kType, &LookAtModifier::CreatePrototype);
  big::SetInterface(&g_TypeFiles);
  g_TypeOwner = new GameObject;
  g_TypeOwner->ReallocTransforms(nullptr);
}

void WriteTypeFileSeeds(const std::string& folder) {
  std::vector<std::vector<uint8_t>> seeds;
  for (const char* order : {"", "bigendian\n"})
    for (u32 version : {2u, 3u, 4u}) {
      std::vector<pack::PackFile> out;
      std::string error;
      const std::string text = "animation\n" + std::string(order) + "version " + std::to_string(version) +
                               "\nflags 0x1200F\nid 3\nclip 0x00300091 0 0x00300092\ntrack 0x00300093\nrank 1\n";
      if (pack::CompileAnimSource(text, "seed.wtx", kAniFuzzKey, out, &error) && !out.empty())
        seeds.push_back(out[0].data);
    }
  for (const char* order : {"", "bigendian\n"})
    for (u32 version : {0u, 1u}) {
      std::vector<pack::PackFile> out;
      std::string error;
      const std::string text = "state\n" + std::string(order) + "version " + std::to_string(version) +
                               "\nkit 0x00300094\n" + (version ? "kit 0x00300095\n" : "");
      if (pack::CompileStateSource(text, "seed.wtx", kStmFuzzKey, out, &error) && !out.empty())
        seeds.push_back(out[0].data);
    }
  for (bool big : {false, true})
    for (u32 version : {0u, 1u})
      seeds.push_back(pack::WriteActFile(ActModifier::kCreateActionRoot | 0x200F, 3, 0x00300096, version ? 0x00300097 : 0,
                                         2, version, big));
  for (u32 version : {1u, 3u, 5u}) {
    modfuzz::Fields fields;
    fields.U32(0x00300098);
    if (version == 3) {
      for (u32 i = 0; i < 10; ++i) fields.F32(static_cast<f32>(i) * 0.5f);
      fields.U32(0).U32(2).U32(7).U32(8);
    }
    seeds.push_back(modfuzz::ModifierFileOf(kSklResource, SklModifier::kType, version, fields));
  }
  seeds.push_back(modfuzz::ModifierFile(kTblResource, TblObjectTable::kType, 0, {0x00300099, 0x0030009A, 1, 2}));
  modfuzz::Fields look;
  look.U8(1).U8(1).U8(2).U8(0).U32(0x0030009B);
  seeds.push_back(modfuzz::ModifierFileOf(kLookAtResource, LookAtModifier::kType, 0, look));
  modfuzz::WriteSeeds(folder, seeds);
}

template <class M>
void LoadAndDrop(u32 key, loa::Loader loader) {
  loa::RequestSlot slot = {key, Keel::ToRef32(g_TypeOwner), nullptr, loader};
  if (auto* modifier = static_cast<M*>(loader(&slot))) {
    modifier->PostLoadResolve();
    Modifier* copy = modifier->Duplicate(g_TypeOwner, 0, nullptr);
    if (copy) copy->Destroy(1);
    modifier->Destroy(1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (SetUpTypeFilesOnce(), true);
  (void)ready;
  static const bool seeded = [] {
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) WriteTypeFileSeeds(folder);
    return true;
  }();
  (void)seeded;
  g_TypeFiles.files[kAniFuzzKey].assign(data, data + size);
  for (u32 key : {kStmFuzzKey, kSklFuzzKey, kTblFuzzKey, kActFuzzKey, kLookAtFuzzKey})
    g_TypeFiles.files[key].assign(data, data + size);
  LoadAndDrop<AniModifier>(kAniFuzzKey, &LoadAniObject);
  LoadAndDrop<StateModifier>(kStmFuzzKey, &LoadStateObject);
  LoadAndDrop<SklModifier>(kSklFuzzKey, &SklModifier::Load);
  LoadAndDrop<TblObjectTable>(kTblFuzzKey, &TblObjectTable::Load);
  LoadAndDrop<ActModifier>(kActFuzzKey, &LoadActObject);
  LoadAndDrop<LookAtModifier>(kLookAtFuzzKey, &LoadLookAtData);
  return 0;
}
