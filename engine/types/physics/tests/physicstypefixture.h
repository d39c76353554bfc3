// The fixture of the physics object types' tests (physics objects, event zones): the physics
// service over the real library, the engine-type table with the type's prototype, files
// served from memory (written by the pack tool) and a loading service that keeps the objects
// registered with it.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/interface.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/types/physics/physicsmodule.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "keel/memory/ref32.h"

namespace {

f32 PhysicsTypeTestFrameTime() { return 1.0f / 60.0f; }

// Answers the objects registered with it by key.
class PhysicsTypeTestLoading : public NullPreloader {
 public:
  void Register(u32 key, void* object) override { objects[key] = object; }
  void* ObjectOf(u32 key) override {
    auto found = objects.find(key);
    return found == objects.end() ? nullptr : found->second;
  }
  std::map<u32, void*> objects;
};

class PhysicsTypeFixture : public WorldObjectsFixture {
 protected:
  PhysicsTypeFixture(u32 type, Modifier* (*prototype)(u32)) : m_Type(type), m_Prototype(prototype) {}

  void SetUp() override {
    WorldObjectsFixture::SetUp();
    m_Module.SetFrameTimeSource(&PhysicsTypeTestFrameTime);
    m_Module.Initialize();
    ASSERT_TRUE(m_Module.IsLibraryRunning());
    physics::g_Interface = &m_Module;
    EngineTypeTable::Build();
    EngineTypeTable::SetPrototypeFactory(m_Type, m_Prototype);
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
  // The modifier the loader makes of the file for the owner (destroyed by the fixture), or
  // null when it refuses the file.
  template <class T>
  T* LoadFile(u32 key, std::vector<u8> file, GameObject* owner, loa::Loader loader) {
    m_Files.files[key] = std::move(file);
    loa::RequestSlot slot = {key, Keel::ToRef32(owner), nullptr, loader};
    auto* modifier = static_cast<T*>(loader(&slot));
    if (modifier) m_Made.push_back(modifier);
    return modifier;
  }
  // A loaded modifier handed to its object: inserted, resolved and reinitialised.
  void Install(GameObject* object, Modifier* modifier) {
    m_Made.pop_back();
    Attach(object, modifier);
    modifier->PostLoadResolve();
    modifier->Reinit();
  }

  PhysicsModule m_Module;
  FakeBigFiles m_Files;
  PhysicsTypeTestLoading m_Loading;
  std::vector<Modifier*> m_Made;

 private:
  u32 m_Type;
  Modifier* (*m_Prototype)(u32);
};

}  // namespace
