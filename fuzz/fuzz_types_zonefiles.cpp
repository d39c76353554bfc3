// Feeds arbitrary bytes to the occluder (".occ"), global-zone (".gzn") and global-gizmo
// (".gg") loaders as the file of one key, with a drawn owner object in place; a loaded
// occluder also runs its hull step and registers its cell, then every loaded modifier is
// destroyed again. With QEX_FUZZ_SEEDS=<folder> set, a square occluder, a sphere zone and a
// gizmo file go there first.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/stream/datafile.h"
#include "engine/types/zones/gzmodifier.h"
#include "engine/types/zones/occmodifier.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"

namespace {

constexpr u32 kZonesKey = 0x00300021;

FakeBigFiles g_ZonesFiles;
GameObject* g_ZonesOwner = nullptr;

void SetUpZonesOnce() {
  WorldManager::Get().CreatePools();
  EngineTypeTable::Build();
  big::SetInterface(&g_ZonesFiles);
  g_ZonesOwner = new GameObject;
  g_ZonesOwner->ReallocTransforms(nullptr);
  g_ZonesOwner->statusFlags |= OccModifier::kShownObjectFlag;
}

// A little-endian data file of the resource type: the header, the common modifier header of
// the modifier type, then the words.
std::vector<uint8_t> ZonesSeed(u32 resourceType, u32 modifierType, u32 version, const std::vector<u32>& words) {
  std::vector<uint8_t> body;
  auto put = [&body](u32 v, int bytes) {
    for (int i = 0; i < bytes; ++i) body.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(0xC0DEC0DE, 4);
  put(4, 2);
  put(0x200F, 4);
  put(modifierType, 2);
  put(1, 2);
  put(0, 4);
  for (u32 w : words) put(w, 4);
  std::vector<uint8_t> file;
  const u32 header[8] = {0, static_cast<u32>(body.size()), 0, 0, 0, ResourceTypeTable::Entries()[resourceType].tag,
                         version, 0};
  for (u32 w : header)
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(w >> (8 * i)));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

u32 ZonesFloat(f32 f) {
  u32 bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

void WriteZonesSeeds(const std::string& folder) {
  std::vector<uint8_t> occ = ZonesSeed(85, OccModifier::kType, 2, {});
  occ.push_back(4);
  const f32 square[12] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
  for (f32 f : square)
    for (int i = 0; i < 4; ++i) occ.push_back(static_cast<uint8_t>(ZonesFloat(f) >> (8 * i)));
  occ[4] = static_cast<uint8_t>(occ.size() - 32);  // the payload grew by the vertices
  std::vector<u32> zone = {0, ZonesFloat(2.0f), ZonesFloat(1.0f), 1};
  zone.insert(zone.end(), 12, 0);
  zone.insert(zone.end(), {0, 0, 0, ZonesFloat(1.0f), 1, 0, ZonesFloat(4.0f), ZonesFloat(0.2f), ZonesFloat(0.8f),
                           ZonesFloat(0.5f), ZonesFloat(1.0f)});
  const std::vector<std::vector<uint8_t>> seeds = {occ, ZonesSeed(51, GzModifier::kType, 7, zone),
                                                   ZonesSeed(46, GgModifier::kType, 0, {1234})};
  for (size_t i = 0; i < seeds.size(); ++i) {
    const std::string path = folder + "/seed" + std::to_string(i);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(seeds[i].data(), 1, seeds[i].size(), f);
      std::fclose(f);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (SetUpZonesOnce(), true);
  (void)ready;
  static const bool seeded = [] {
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) WriteZonesSeeds(folder);
    return true;
  }();
  (void)seeded;
  g_ZonesFiles.files[kZonesKey].assign(data, data + size);
  loa::RequestSlot slot = {kZonesKey, Keel::ToRef32(g_ZonesOwner), nullptr, &LoadOccObject};
  if (auto* occ = static_cast<OccModifier*>(LoadOccObject(&slot))) {
    occ->Reinit();
    occ->SyncRender(Modifier::kSyncRegister);
    occ->Destroy(1);
  }
  slot.loader = &LoadGzObject;
  if (auto* zone = static_cast<GzModifier*>(LoadGzObject(&slot))) zone->Destroy(1);
  slot.loader = &LoadGgObject;
  if (auto* gizmo = static_cast<GgModifier*>(LoadGgObject(&slot))) gizmo->Destroy(1);
  return 0;
}
