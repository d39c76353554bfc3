// The physics-object tests' fixture: physics-object files written by the pack tool, loaded,
// placed and stepped in the main world.
#pragma once

#include <gtest/gtest.h>

#include "engine/types/physics/phy/phymodifier.h"
#include "engine/types/physics/physicsmodule.h"
#include "engine/types/physics/tests/physicstypefixture.h"
#include "engine/types/physics/world.h"
#include "tools/pack/physhapewriter.h"

namespace {

constexpr u32 kPhyFileKey = 0x003000A0;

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

class PhyType : public PhysicsTypeFixture {
 protected:
  PhyType() : PhysicsTypeFixture(PhyModifier::kType, &PhyModifier::CreatePrototype) {}
  PhyModifier* Load(GameObject* owner, const pack::PhyObjectSource& source) {
    return LoadFile<PhyModifier>(kPhyFileKey, pack::WritePhyObjectFile(source), owner, &LoadPhyObject);
  }
  // A physics object inserted in the object, built from the file and activated.
  PhyModifier* Place(GameObject* object, const pack::PhyObjectSource& source) {
    PhyModifier* phy = Load(object, source);
    if (phy) Install(object, phy);
    return phy;
  }
  void Step(u32 frames) {
    physics::World* world = m_Module.GetWorld(PhysicsModule::kMainWorld);
    world->SetState(physics::World::kStateSteps);
    for (u32 i = 0; i < frames; ++i) world->Step(1.0f / 60.0f);
  }
};

}  // namespace
