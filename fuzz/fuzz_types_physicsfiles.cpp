// Feeds arbitrary bytes to the physics object types' file readers: the first byte chooses the
// physics-object loader (0: bodies, shapes, constraints and actions), the event-zone loader
// (1), the dynamics-object loader (2) or the game-material library loader (3); the rest is the
// file of one key. The physics service runs over the real library, so a zone makes its body
// and a library its materials; a loaded modifier is destroyed, a library freed. With
// QEX_FUZZ_SEEDS=<folder> set, physics-object files of versions 14, 34 and 56 (with a hinge,
// a six-dof and an action), zone files of versions 1, 4 and 7, dynamics files of versions 0,
// 2, 3 and 4 and material libraries of versions 0, 1 and 2 go there first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/types/physics/dyn/dynmodifier.h"
#include "engine/types/physics/gmat/gmatlibrary.h"
#include "engine/types/physics/phy/phymodifier.h"
#include "engine/types/physics/physicsmodule.h"
#include "engine/types/physics/zde/zdemodifier.h"
#include "fuzz/countingloader.h"
#include "fuzz/modifierfile_seeds.h"
#include "tools/pack/dynwriter.h"
#include "tools/pack/physhapewriter.h"
#include "tools/pack/physicssource.h"
#include "tools/pack/zdewriter.h"

namespace {

constexpr u32 kPhysicsFuzzKey = 0x00300210;

class PhysicsFuzzLoader : public modfuzz::CountingLoader {
  void* Make(loa::Loader) override { return nullptr; }
};

f32 PhysicsFuzzFrameTime() { return 1.0f / 60.0f; }

FakeBigFiles g_PhysicsFiles;
PhysicsFuzzLoader g_PhysicsLoader;
PhysicsModule g_PhysicsModule;
GameObject* g_PhysicsOwner = nullptr;

void SetUpPhysicsOnce() {
  g_PhysicsOwner = modfuzz::SetUpWorld(g_PhysicsFiles, g_PhysicsLoader);
  g_PhysicsModule.SetFrameTimeSource(&PhysicsFuzzFrameTime);
  g_PhysicsModule.Initialize();
  physics::g_Interface = &g_PhysicsModule;
  EngineTypeTable::SetPrototypeFactory(PhyModifier::kType, &PhyModifier::CreatePrototype);
  EngineTypeTable::SetPrototypeFactory(ZdeModifier::kType, &ZdeModifier::CreatePrototype);
}

void WritePhysicsSeeds(const std::string& folder) {
  std::vector<std::vector<uint8_t>> seeds;
  for (u32 version : {14u, 34u, 56u}) {
    pack::PhyObjectSource object;
    object.version = version;
    object.bigEndian = version == 34;
    for (u32 kind : {0u, 2u}) {
      pack::PhyBodySourceRecord body;
      body.kind = kind;
      pack::PhyShapeSourceRecord box;
      box.kind = 1;
      box.halfExtents[0] = box.halfExtents[1] = box.halfExtents[2] = 0.5f;
      body.shapes = {box};
      object.bodies.push_back(body);
    }
    pack::PhyConstraintSourceRecord hinge;
    hinge.attachedBody = 1;
    object.constraints.push_back(hinge);
    pack::PhyConstraintSourceRecord sixDof;
    sixDof.kind = 0;
    sixDof.attachedBody = 1;
    object.constraints.push_back(sixDof);
    if (version >= 26) {
      pack::PhyActionSourceRecord action;
      action.id = 1;
      action.waitForBodies = 1;
      action.watchedBodies = {1};
      pack::PhyActionEntrySourceRecord entry;
      entry.bodies = {0, 1};
      entry.mass = 2.0f;
      action.entries.push_back(entry);
      object.actions.push_back(action);
    }
    seeds.push_back(modfuzz::SelectedSeed(0, pack::WritePhyObjectFile(object)));
  }
  for (u32 version : {1u, 4u, 7u}) {
    pack::ZdeSource zone;
    zone.version = version;
    zone.bigEndian = version == 4;
    zone.shapeType = version == 1 ? 0 : 1;
    seeds.push_back(modfuzz::SelectedSeed(1, pack::WriteZdeFile(zone)));
  }
  for (u32 version : {0u, 2u, 3u, 4u}) {
    pack::DynSource dyn;
    dyn.version = version;
    dyn.bigEndian = version == 3;
    dyn.maxStep = 0.25f;
    dyn.shapes.resize(3);
    dyn.shapes[1].kind = 1;
    dyn.shapes[2].kind = 2;
    seeds.push_back(modfuzz::SelectedSeed(2, pack::WriteDynFile(dyn)));
  }
  for (u32 version : {0u, 1u, 2u}) {
    std::vector<pack::GmatSourceRecord> records(3);
    for (u32 i = 0; i < records.size(); ++i) {
      records[i].id = 2 * i + 1;
      records[i].physicsFlags = i;
      records[i].name = "material" + std::to_string(i);
    }
    seeds.push_back(modfuzz::SelectedSeed(3, pack::WriteGmatFile(records, version, version == 1)));
  }
  modfuzz::WriteSeeds(folder, seeds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (SetUpPhysicsOnce(), true);
  (void)ready;
  static const bool seeded = [] {
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) WritePhysicsSeeds(folder);
    return true;
  }();
  (void)seeded;
  if (size < 1) return 0;
  g_PhysicsFiles.files[kPhysicsFuzzKey].assign(data + 1, data + size);
  static const loa::Loader kLoaders[] = {&LoadPhyObject, &LoadZdeObject, &LoadDynObject, &LoadGmatLibrary};
  const u32 selector = data[0] % 4;
  loa::RequestSlot slot = {kPhysicsFuzzKey, Keel::ToRef32(g_PhysicsOwner), nullptr, kLoaders[selector]};
  void* made = kLoaders[selector](&slot);
  if (!made) return 0;
  switch (selector) {
    case 0:
      static_cast<PhyModifier*>(made)->Destroy(1);
      break;
    case 1:
      static_cast<ZdeModifier*>(made)->Destroy(1);
      break;
    case 2:
      static_cast<DynModifier*>(made)->Destroy(1);
      break;
    default: {
      auto* library = static_cast<GmatLibrary*>(made);
      for (u32 id : {0u, 1u, 3u, GmatLibrary::kDefaultId}) (void)GmatLibrary::Find(library, id);
      physics::FreeMaterialLibrary(library);
      break;
    }
  }
  return 0;
}
