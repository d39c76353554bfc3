// Feeds arbitrary bytes to the navigation-mesh and mobile-obstacle loaders: the first byte
// chooses the type (even: ".nav", odd: ".nmo"), the rest is the data file of one key, whose
// header says its byte order. A loaded modifier goes through its post-load steps, a reinit and
// a duplicate against a service that accepts everything but reads no meshes, then is
// destroyed. With QEX_FUZZ_SEEDS=<folder> set, files written by the pack tool go there first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/types/nav/navmodifier.h"
#include "engine/types/nav/navobstacle.h"
#include "engine/types/nav/navservice.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"
#include "fuzz/modifierfile_seeds.h"
#include "keel/memory/ref32.h"
#include "tools/pack/worldsource.h"

namespace {

// Drives two file loaders through one in-memory file store and one request slot. The entry point
// stores the input's tail under a single key, calls the chosen loader directly, and walks the
// resulting modifier from load to destruction. The store, preloader, service and owner object are
// globals installed once and reused by later inputs, so setup must come before the first load.
// Seeds are text descriptions compiled by the pack tool, with the selector byte put in front.
constexpr u32 kNavFuzzKey = 0x00300160;

class AcceptingService : public NavService {
 public:
  // Leaves the reader untouched, so the loader's next read starts where a mesh block would. The id
  // 1 it appends is nonzero and therefore passes AcquireNavMesh.
  bool ReadNavMeshes(StreamReader&, Array<u64>* ids) override { return ids->Append(1); }
  bool AcquireNavMesh(u64 id) override { return id != 0; }
  void ReleaseNavMeshes(const Array<u64>&) override {}
  void BindMeshes(const Array<u64>&, NavMeshListener*) override {}
  bool AttachMeshesToListener(const Array<u64>&, NavMeshListener*) override { return true; }
  bool AttachMeshesToWorld(const Array<u64>&, NavMeshListener*) override { return true; }
  void AddListener(NavMeshListener*) override {}
  void RemoveListener(NavMeshListener*) override {}
  void SetListenerTransform(NavMeshListener*, const mth::Matrix44&) override {}
  void SetListenerTransform(NavObstacle*, const mth::Matrix44&) override {}
  u32 RegisterObstacle(NavObstacle*) override { return 1; }
  void UnregisterObstacle(NavObstacle*, bool) override {}
  bool GetObstaclePatches(NavObstacle*, Array<u64>* ids) override { return ids->Append(1); }
  void ProcessDynamicUpdates(f32, u32) override {}
  u32 AddNavLink(const NavModifier::NavLinkRecord&) override { return 1; }
  void SetLinkProbe(NavLinkProber*) override {}
  u32 EnableNavLink(u32, u32, u32) override { return 1; }
};

FakeBigFiles g_NavFiles;
NullPreloader g_NavPreloader;
AcceptingService g_NavService;
// Created once and used as owner for each load and duplicate; a run destroys its modifiers but
// leaves this object in place.
GameObject* g_NavOwner = nullptr;

void SetUpNavOnce() {
  WorldManager::Get().CreatePools();
  EngineTypeTable::Build();
  big::SetInterface(&g_NavFiles);
  loa::SetInterface(&g_NavPreloader);
  SetNavService(&g_NavService);
  g_NavOwner = new GameObject;
  g_NavOwner->ReallocTransforms(nullptr);
}

std::string Words(u32 n) {
  std::string s;
  for (u32 i = 0; i < n; ++i) s += "word 0\n";
  return s;
}

// A version-17 or version-5 NAV file with one navlink, or an obstacle file.
std::vector<uint8_t> Packed(bool nav, u32 version, const std::string& order) {
  std::string d = nav ? "modifier\ntag NAV_\ntype 80\n" : "modifier\ntag NMOB\ntype 81\n";
  d += "version " + std::to_string(version) + "\n" + order;
  if (!nav) {
    d += "byte 7\nbyte 0\nfloat 0.1\nfloat 0.5\nfloat 1\nword 1\n";
  } else if (version >= 6) {
    // Words and bytes must keep this exact order, since the description has no field names.
    // Version 17 takes this branch, version 5 the single byte below.
    d += "byte 0\n" + Words(5) + Words(1) + "byte 0\n" + Words(2) + Words(3);
  } else {
    d += "byte 0\n";
  }
  if (nav) {
    d += Words(3) + "word 1\n" + "word 5\nword 0\n" + (version > 8 ? "word 1\n" : "") + "word 1\nword 0\nbyte 2\n";
    // Each of the two passes writes 10 words above version 8 (1 + 3 + 3 + 3) and 7 otherwise (1 +
    // 3 + 3).
    for (int e = 0; e < 2; ++e) d += "word 1\n" + Words(3) + (version > 8 ? Words(3) : "") + Words(3);
    if (version > 10) d += "word 0\n";
    if (version > 11) d += "word 0\n";
    if (version > 13) d += "byte 0\n";
    d += "float 0.5\nword 0\n";
  }
  std::vector<pack::PackFile> out;
  std::string error;
  if (!pack::CompileWorldSource(d, "0x00300160_n.wtx", kNavFuzzKey, out, &error) || out.empty()) return {};
  // The selector's parity must match the test in the entry point: 0 selects the nav loader, 1 the
  // obstacle loader.
  std::vector<uint8_t> seed(1, nav ? 0 : 1);
  seed.insert(seed.end(), out[0].data.begin(), out[0].data.end());
  return seed;
}

void WriteNavSeeds(const std::string& folder) {
  // Versions 17 and 5 fall on opposite sides of every version test in Packed (6, 8, 10, 11 and
  // 13), so both outcomes of each are seeded.
  modfuzz::WriteSeeds(folder, {Packed(true, 17, ""), Packed(true, 17, "bigendian\n"), Packed(true, 5, ""),
                               Packed(false, 0, ""), Packed(false, 0, "bigendian\n")});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The comma expression in a static initializer runs setup on the first call only.
  static bool ready = (SetUpNavOnce(), true);
  (void)ready;
  static const bool seeded = [] {
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) WriteNavSeeds(folder);
    return true;
  }();
  (void)seeded;
  if (size < 1) return 0;
  const bool nav = (data[0] & 1) == 0;
  // Assigning replaces the previous input's bytes. A one-byte input gives an empty file.
  g_NavFiles.files[kNavFuzzKey].assign(data + 1, data + size);
  loa::RequestSlot slot = {kNavFuzzKey, Keel::ToRef32(g_NavOwner), nullptr, nav ? &LoadNavObject : &LoadNmobObject};
  auto* m = static_cast<Modifier*>(slot.loader(&slot));
  if (!m) return 0;
  m->PostLoadResolve();
  m->PostLoadInit();
  m->Reinit();
  m->Apply();
  // The copy is destroyed while its original still exists.
  if (Modifier* copy = m->Duplicate(g_NavOwner, 0, nullptr)) copy->Destroy(1);
  m->Destroy(1);
  return 0;
}
