// Test fixture of the WOR_ library: a created script VM with the library registered, the
// world manager's objects (activated, with a modifier that records its render
// refreshes), loaded worlds owned by the test, a render-settings holder and a recorder of
// the sound engine's pause notifications.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/script/scriptregistry.h"
#include "engine/script/scriptstack.h"
#include "engine/script/scriptvm.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "engine/types/renderparamblender.h"
#include "engine/world/scriptlibs/scriptlibwor_natives.h"
#include "engine/world/scriptlibs/worldscriptlibs.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "engine/world/world.h"
#include "engine/world/worldmanager.h"
#include "engine/world/worldseams.h"

namespace worlibtest {

// Masks of the render refreshes one object's modifier saw.
class RefreshRecorder : public Modifier {
 public:
  void SyncRender(u32 mask) override { masks.push_back(mask); }
  std::vector<u32> masks;
};

// A created script VM with the WOR_ library registered and an instance begun without a
// target: what a test of the library's calls starts from. Errors go to the captured list.
inline void StartWorLibrary() {
  scripttest::Errors().clear();
  ScriptVm::SetErrorSink(&scripttest::CaptureError);
  ASSERT_EQ(1, ScriptRegistry::Create());
  ScriptRegistry::SetDeferredSort(true);
  WorldScriptLibraries::RegisterWor();
  ScriptRegistry::SetDeferredSort(false);
  ScriptVm::BeginInstance(nullptr, nullptr);
}

inline std::vector<u32>& SoundPauseEvents() {
  static std::vector<u32> events;
  return events;
}
inline void RecordSoundPause(u32 event, u32 a, u32 b) {
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 0u);
  SoundPauseEvents().push_back(event);
}

class WorLibTest : public WorldObjectsFixture {
 protected:
  void SetUp() override {
    WorldObjectsFixture::SetUp();
    StartWorLibrary();
    WorldManager& manager = WorldManager::Get();
    m_SavedHolder = manager.renderParams;
    m_Holder = RenderParamBlender::Create();
    ASSERT_NE(m_Holder, nullptr);
    manager.renderParams = m_Holder;
    SoundPauseEvents().clear();
    world::GetSeams().soundPause = &RecordSoundPause;
  }
  void TearDown() override {
    WorldManager& manager = WorldManager::Get();
    manager.renderParams = m_SavedHolder;
    RenderParamBlender::Destroy(m_Holder);
    manager.pendingPause = manager.pendingResume = 0;
    manager.reinitRequested = 0;
    manager.listFlushRequest = 0;
    manager.removalQuota = 50;
    manager.currentWorld = nullptr;
    manager.worlds.Free();
    WorldObjectsFixture::TearDown();  // also clears the seams and the world flags
    ScriptRegistry::Destroy();
    ScriptVm::ClearFault();
    ScriptVm::SetErrorSink(nullptr);
  }

  // A loaded world with the key, appended to the world manager's list.
  World* AddWorld(u32 key) {
    m_WorldStore.push_back(std::make_unique<World>());
    World* w = m_WorldStore.back().get();
    w->key = key;
    EXPECT_TRUE(WorldManager::Get().worlds.Append(w));
    return w;
  }
  // An object in the world (objects list), belonging to the world w, with a recorder.
  GameObject* AddObject(World* w, RefreshRecorder** recorder = nullptr) {
    GameObject* o = MakeObject();
    RefreshRecorder* r = Attach(o, new RefreshRecorder);
    o->world = w;
    EXPECT_TRUE(WorldManager::Get().ActivateObject(o));
    r->masks.clear();
    if (recorder) *recorder = r;
    return o;
  }

  // Runs the call node of WOR_ function number through its stack adapter.
  static void Call(u32 number) {
    scripttest::NodeList call;
    call.Header(ScriptLibraryFunctionId(number));
    call.End();
    u8* node = call.At(0);
    EXPECT_EQ(node + 8, ScriptVm::Evaluate(node)) << number;
  }
  // The 4-byte result left by a call, popped.
  static s32 PopResult() { return ScriptStack::PopInt(); }

  RenderParamBlender* m_Holder = nullptr;
  RenderParamBlender* m_SavedHolder = nullptr;
  std::vector<std::unique_ptr<World>> m_WorldStore;
};

}  // namespace worlibtest
