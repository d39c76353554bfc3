// Feeds arbitrary bytes to the physics object types' file readers: the first byte chooses the
// physics-object loader (even: bodies, shapes, constraints and actions) or the event-zone
// loader (odd); the rest is the file of one key. The physics service runs over the real
// library, so a zone makes its body; a loaded modifier is destroyed. With
// QEX_FUZZ_SEEDS=<folder> set, physics-object files of versions 14, 34 and 56 (with a hinge,
// a six-dof and an action) and zone files of versions 1, 4 and 7 go there first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/types/physics/phy/phymodifier.h"
#include "engine/types/physics/physicsmodule.h"
#include "engine/types/physics/zde/zdemodifier.h"
#include "fuzz/countingloader.h"
#include "fuzz/modifierfile_seeds.h"
#include "tools/pack/physhapewriter.h"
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

std::vector<uint8_t> PhysicsSeed(u8 selector, const std::vector<u8>& file) {
  std::vector<uint8_t> seed{selector};
  seed.insert(seed.end(), file.begin(), file.end());
  return seed;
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
    seeds.push_back(PhysicsSeed(0, pack::WritePhyObjectFile(object)));
  }
  for (u32 version : {1u, 4u, 7u}) {
    pack::ZdeSource zone;
    zone.version = version;
    zone.bigEndian = version == 4;
    zone.shapeType = version == 1 ? 0 : 1;
    seeds.push_back(PhysicsSeed(1, pack::WriteZdeFile(zone)));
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
  const loa::Loader loader = (data[0] & 1) == 0 ? &LoadPhyObject : &LoadZdeObject;
  loa::RequestSlot slot = {kPhysicsFuzzKey, Keel::ToRef32(g_PhysicsOwner), nullptr, loader};
  void* made = loader(&slot);
  if (!made) return 0;
  if (loader == &LoadPhyObject)
    static_cast<PhyModifier*>(made)->Destroy(1);
  else
    static_cast<ZdeModifier*>(made)->Destroy(1);
  return 0;
}
