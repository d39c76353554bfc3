// A test fixture over the world manager's lists: objects made in the object pool with a
// transform block, modifiers owned by the test, and everything taken out of the world,
// deleted and the lists emptied when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/worldmanager.h"
#include "engine/world/worldseams.h"

class WorldObjectsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WorldManager::Get().CreatePools());
    world::GetSeams() = {};
    WorldManager::Get().flags = 0;
  }
  void TearDown() override {
    WorldManager& manager = WorldManager::Get();
    for (GameObject* o : m_Objects) manager.DeactivateObject(o);
    for (GameObject* o : m_Objects) delete o;
    m_Modifiers.clear();
    manager.ClearObjectLists();
    for (World*& w : manager.sectorTable) w = nullptr;
    manager.flags = WorldManager::kFlagUniverse;
    world::GetSeams() = {};
  }
  // An object at the position, not queued as dirty.
  GameObject* MakeObject(const mth::Vector3& position = {0, 0, 0}) {
    auto* o = new GameObject;
    EXPECT_NE(o, nullptr);
    m_Objects.push_back(o);
    EXPECT_TRUE(o->ReallocTransforms(nullptr));
    o->SetGlobalPosition(position, true, true);
    WorldManager::Get().RemoveFromDirtyList(o);
    return o;
  }
  // Inserts a modifier the test keeps; its owner is the object.
  template <class M>
  M* Attach(GameObject* o, M* m) {
    m_Modifiers.emplace_back(m);
    EXPECT_TRUE(o->InsertModifier(m));
    m->owner = o;
    return m;
  }

  std::vector<GameObject*> m_Objects;
  std::vector<std::unique_ptr<Modifier>> m_Modifiers;
};
