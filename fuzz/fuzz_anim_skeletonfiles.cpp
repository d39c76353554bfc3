// Feeds arbitrary bytes to the skeleton data reader, to the object table's shape-table reader
// and to its object-list reader (as the group type reads it: keys kept, nothing requested), as
// the file of one key each; a skeleton read answers its bones and bind poses, a shape table is
// resolved against that skeleton, a group's list resolves its keys, and all are released
// again. With QEX_FUZZ_SEEDS=<folder> set, files from the pack tool's writers (skeleton data
// of versions 8, 12 and 21, shape tables of versions 1, 5, 6, 7 and 9, in both byte orders,
// and object lists) go there first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/anim/skeletondata.h"
#include "engine/anim/tbldata.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/interface.h"
#include "engine/world/worldmanager.h"
#include "fuzz/modifierfile_seeds.h"
#include "tools/pack/skeletondatawriter.h"
#include "tools/pack/tablewriter.h"

namespace {

constexpr u32 kSkeletonFuzzKey = 0x00300031;
constexpr u32 kShapesFuzzKey = 0x00300041;
constexpr u32 kObjectListFuzzKey = 0x00300042;

FakeBigFiles g_SkeletonFiles;

void SetUpSkeletonFilesOnce() {
  WorldManager::Get().CreatePools();
  big::SetInterface(&g_SkeletonFiles);
}

void WriteSkeletonFileSeeds(const std::string& folder) {
  std::vector<std::vector<uint8_t>> seeds;
  for (bool big : {false, true}) {
    for (u32 version : {8u, 12u, 21u}) {
      pack::SkeletonDataWriter writer(version);
      for (u32 i = 0; i < 3; ++i) {
        pack::SkeletonDataBoneSource bone;
        bone.id = 0x100 * (i + 1);
        bone.father = static_cast<s32>(i) - 1;
        bone.translation = {1.0f, 0.5f * static_cast<f32>(i), 0.0f};
        bone.name = "bone" + std::to_string(i);
        writer.AddBone(bone);
      }
      writer.AddBuffer("weights", {{0, 1}, {2, 3}});
      seeds.push_back(writer.Write(big));
    }
    for (u32 version : {1u, 5u, 6u, 7u, 9u}) {
      pack::TblShapeTableWriter writer(version, version == 6 ? 5u : ~0u);
      pack::TblLinkSource link;
      link.bone = 1;
      link.object = 0;
      writer.AddShape({link, link});
      writer.AddShape({});
      seeds.push_back(writer.Write(big));
    }
  }
  seeds.push_back(pack::WriteTblObjectList({{0x00300043, 1}, {0x00300044, 2}, {0, 3}}));
  seeds.push_back(pack::WriteTblObjectList({}));
  modfuzz::WriteSeeds(folder, seeds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (SetUpSkeletonFilesOnce(), true);
  (void)ready;
  static const bool seeded = [] {
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) WriteSkeletonFileSeeds(folder);
    return true;
  }();
  (void)seeded;
  g_SkeletonFiles.files[kSkeletonFuzzKey].assign(data, data + size);
  g_SkeletonFiles.files[kShapesFuzzKey].assign(data, data + size);
  SkeletonData* skeleton = SkeletonData::Load(kSkeletonFuzzKey);
  if (skeleton) {
    u32 sum = 0;
    for (u32 i = 0; i < skeleton->GetBoneCount(); ++i) sum += skeleton->GetBone(i).id;
    (void)skeleton->FindBoneIndex(sum);
  }
  if (TblShapeTable* shapes = TblShapeTable::Load(kShapesFuzzKey)) {
    Array<TblLinkIds> ids;
    (void)shapes->Resolve(nullptr, skeleton, ids);
    ids.Free();
    shapes->Release();
  }
  if (skeleton) skeleton->Release();
  g_SkeletonFiles.files[kObjectListFuzzKey].assign(data, data + size);
  loa::RequestSlot slot = {kObjectListFuzzKey, 0, nullptr, &ObjectRefList::LoadGroupObjectTable};
  if (auto* list = static_cast<ObjectRefList*>(ObjectRefList::LoadGroupObjectTable(&slot))) {
    list->ResolveKeys();
    u32 ids = 0;
    for (u32 i = 0; i < list->Count(); ++i) ids += list->IdAt(i) + (list->ObjectAt(i) != nullptr);
    (void)ids;
    list->ReleaseGroup();
  }
  return 0;
}
