// The OBJ_ library's test fixture: a created script VM with the library registered, a world
// for duplicates, a loading service that knows registered keys, objects made in the pool
// (released when the test ends, with every copy the library made), and calls through the
// stack adapters with the current and default objects set.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/script/scriptregistry.h"
#include "engine/script/scriptstack.h"
#include "engine/script/scriptvm.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/scriptlibs/scriptlibobj.h"
#include "engine/world/scriptlibs/worldscriptlibs.h"
#include "engine/world/world.h"
#include "engine/world/worldmanager.h"
#include "engine/world/worldseams.h"

namespace objlibtest {

class KeyedPreloader : public NullPreloader {
 public:
  std::map<u32, void*> objects;
  void Register(u32 key, void* object) override { objects[key] = object; }
  void* ObjectOf(u32 key) override {
    auto it = objects.find(key);
    return it == objects.end() ? nullptr : it->second;
  }
};

// A modifier the test can duplicate (null copies while refuse is set).
class CopyableModifier : public Modifier {
 public:
  explicit CopyableModifier(u32 type) { typeIndex = type; }
  Modifier* Duplicate(void* owner, u32, Modifier*) override {
    if (refuse) return nullptr;
    auto* copy = new CopyableModifier(typeIndex);
    CopyBaseTo(copy, owner);
    return copy;
  }
  void Destroy(u32 flag) override {
    Modifier::Destroy(flag);
    if (flag & 1) delete this;
  }
  bool refuse = false;
};

class ObjLibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WorldManager& manager = WorldManager::Get();
    ASSERT_TRUE(manager.CreatePools());
    world::GetSeams() = {};
    manager.ClearObjectLists();
    manager.flags = 0;
    m_World = new World;
    manager.currentWorld = m_World;
    loa::SetInterface(&m_Loader);
    scripttest::Errors().clear();
    ScriptVm::SetErrorSink(&scripttest::CaptureError);
    ASSERT_EQ(1, ScriptRegistry::Create());
    WorldScriptLibraries::RegisterObj();
    ScriptVm::BeginInstance(nullptr, nullptr);
  }
  void TearDown() override {
    WorldManager& manager = WorldManager::Get();
    std::vector<GameObject*> all = m_Owned;
    for (auto& [key, object] : m_Loader.objects)
      if (std::find(all.begin(), all.end(), object) == all.end()) all.push_back(static_cast<GameObject*>(object));
    for (u32 i = 0; i < manager.releasedObjects.Count(); ++i) {
      auto* placeholder = static_cast<GameObject*>(manager.releasedObjects[i]);
      if (std::find(all.begin(), all.end(), placeholder) == all.end()) all.push_back(placeholder);
    }
    manager.releasedObjects.Free();
    for (GameObject* o : all) {
      o->statusFlags |= 0x8;  // no loading-service release
      o->key = 0;
      o->Release(false);
    }
    manager.ClearObjectLists();
    manager.commandBuffer.Reset(false);
    manager.ClearFilter(&manager.defaultFilter);
    manager.currentWorld = nullptr;
    delete m_World;
    manager.flags = WorldManager::kFlagUniverse;
    world::GetSeams() = {};
    loa::SetInterface(nullptr);
    ScriptRegistry::Destroy();
    ScriptVm::ClearFault();
    ScriptVm::SetErrorSink(nullptr);
  }

  GameObject* Make(const mth::Vector3& position = {0, 0, 0}, u32 key = 0) {
    auto* o = new GameObject;
    EXPECT_NE(o, nullptr);
    m_Owned.push_back(o);
    EXPECT_TRUE(o->ReallocTransforms(nullptr));
    o->SetGlobalPosition(position, true, true);
    o->key = key;
    if (key) m_Loader.Register(key, o);
    return o;
  }
  GameObject* Track(GameObject* o) {
    if (o && std::find(m_Owned.begin(), m_Owned.end(), o) == m_Owned.end()) m_Owned.push_back(o);
    return o;
  }
  // A child of father at the local position.
  GameObject* MakeChild(GameObject* father, const mth::Vector3& local) {
    GameObject* child = Make();
    EXPECT_TRUE(child->CreateLink(father, father));
    child->SetLocalPosition(local);
    return child;
  }

  // Calls the function numbered number through its stack adapter on the current object
  // target, with me as the default object, after the test pushed the arguments. Answers 8
  // when the adapter returned node + 8, else the status it returned.
  Keel::uptr CallAdapter(u32 number, GameObject* target, GameObject* me = nullptr) {
    ScriptVmContext* context = ScriptVm::Context();
    context->meObject = me;
    context->targetObject = target;
    scripttest::NodeList call;
    call.Header(ScriptRegistry::MakeId(number, ScriptRegistry::kOwnerNone));
    call.End();
    u8* node = call.At(0);
    u8* next = ScriptVm::Evaluate(node);
    EXPECT_EQ(me, context->targetObject) << "the current object returns to the default one";
    return next == node + 8 ? 8 : reinterpret_cast<Keel::uptr>(next);
  }

  KeyedPreloader m_Loader;
  World* m_World = nullptr;
  std::vector<GameObject*> m_Owned;
};

inline bool NearVector(const mth::Vector3& a, const mth::Vector3& b, f32 tolerance = 1e-4f) {
  return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

}  // namespace objlibtest
