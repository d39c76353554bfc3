// The physics-object tests' fixture: the physics service over the real library, the
// engine-type table, files served from memory (written by the pack tool) and a loading
// service that keeps the objects registered with it.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/interface.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/types/physics/phy/phymodifier.h"
#include "engine/types/physics/physicsmodule.h"
#include "engine/types/physics/world.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "keel/memory/ref32.h"
#include "tools/pack/physhapewriter.h"

namespace {

constexpr u32 kPhyFileKey = 0x003000A0;

f32 PhyTypeTestFrameTime() { return 1.0f / 60.0f; }

// Answers the objects registered with it by key.
class PhyTestLoading : public NullPreloader {
 public:
  void Register(u32 key, void* object) override { objects[key] = object; }
  void* ObjectOf(u32 key) override {
    auto found = objects.find(key);
    return found == objects.end() ? nullptr : found->second;
  }
  std::map<u32, void*> objects;
};

pack::PhyBodySourceRecord PhyTestBox(u32 kind, f32 half) {
  pack::PhyBodySourceRecord body;
  body.kind = kind;
  pack::PhyShapeSourceRecord box;
  box.kind = 1;
  box.halfExtents[0] = box.halfExtents[1] = box.halfExtents[2] = half;
  box.collisionGroup = 1;
  box.flags = 0x18;
  body.shapes = {box};
  return body;
}

class PhyType : public WorldObjectsFixture {
 protected:
  void SetUp() override {
    WorldObjectsFixture::SetUp();
    m_Module.SetFrameTimeSource(&PhyTypeTestFrameTime);
    m_Module.Initialize();
    ASSERT_TRUE(m_Module.IsLibraryRunning());
    physics::g_Interface = &m_Module;
    EngineTypeTable::Build();
    EngineTypeTable::SetPrototypeFactory(PhyModifier::kType, &PhyModifier::CreatePrototype);
    big::SetInterface(&m_Files);
    loa::SetInterface(&m_Loading);
  }
  void TearDown() override {
    for (Modifier* m : m_Made) m->Destroy(1);
    m_Modifiers.clear();
    EngineTypeTable::Destroy();
    big::SetInterface(nullptr);
    loa::SetInterface(nullptr);
    m_Module.Shutdown();
    physics::g_Interface = nullptr;
    WorldObjectsFixture::TearDown();
  }
  PhyModifier* Load(GameObject* owner, const pack::PhyObjectSource& source) {
    m_Files.files[kPhyFileKey] = pack::WritePhyObjectFile(source);
    loa::RequestSlot slot = {kPhyFileKey, Keel::ToRef32(owner), nullptr, &LoadPhyObject};
    auto* phy = static_cast<PhyModifier*>(LoadPhyObject(&slot));
    if (phy) m_Made.push_back(phy);
    return phy;
  }
  // A physics object inserted in the object, built from the file and activated.
  PhyModifier* Place(GameObject* object, const pack::PhyObjectSource& source) {
    PhyModifier* phy = Load(object, source);
    if (!phy) return nullptr;
    m_Made.pop_back();
    Attach(object, phy);
    phy->PostLoadResolve();
    phy->Reinit();
    return phy;
  }
  void Step(u32 frames) {
    physics::World* world = m_Module.GetWorld(PhysicsModule::kMainWorld);
    world->SetState(physics::World::kStateSteps);
    for (u32 i = 0; i < frames; ++i) world->Step(1.0f / 60.0f);
  }

  PhysicsModule m_Module;
  FakeBigFiles m_Files;
  PhyTestLoading m_Loading;
  std::vector<Modifier*> m_Made;
};

}  // namespace
