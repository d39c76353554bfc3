// WOR_LoadGroup from a script's call node, asynchronously, to its end: the request, the
// reads on the loading thread and the frames that link the world.
#include <gtest/gtest.h>

#include "engine/script/scriptregistry.h"
#include "engine/script/scriptstack.h"
#include "engine/script/scriptvm.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "engine/world/scriptlibs/scriptlibwor_natives.h"
#include "engine/world/scriptlibs/tests/wor_fixture.h"
#include "engine/world/scriptlibs/worldscriptlibs.h"
#include "engine/world/tests/worldloadfixture.h"

namespace {

using namespace worldloadtest;

class WorAsyncLoad : public WorldLoadTest {
 protected:
  void SetUp() override {
    WorldLoadTest::SetUp();
    worlibtest::StartWorLibrary();
  }
  void TearDown() override {
    ScriptRegistry::Destroy();
    ScriptVm::ClearFault();
    ScriptVm::SetErrorSink(nullptr);
    WorldLoadTest::TearDown();
  }
  // Runs a WOR_ call node with two integer arguments; the 4-byte result.
  static s32 Call(u32 number, s32 first, s32 second) {
    ScriptStack::PushInt(first);
    ScriptStack::PushInt(second);
    scripttest::NodeList call;
    call.Header(ScriptLibraryFunctionId(number));
    call.End();
    u8* node = call.At(0);
    EXPECT_EQ(node + 8, ScriptVm::Evaluate(node)) << number;
    return ScriptStack::PopInt();
  }
};

TEST_F(WorAsyncLoad, WorLoadGroupLoadsTheGroupOnTheLoadingThreadAcrossFrames) {
  WorldManager& m = WorldManager::Get();
  constexpr u32 kLoadGroup = 10028;
  ASSERT_EQ(1, Call(kLoadGroup, static_cast<s32>(kSet), 1));
  EXPECT_NE(0, WOR_IsLoading()) << "asynchronous: the call returns while the load runs";
  EXPECT_EQ(nullptr, LoadedWorld(kWorld));
  EXPECT_EQ(0, Call(kLoadGroup, static_cast<s32>(kOtherSet), 1)) << "refused while the load runs";
  EXPECT_LT(RunUntilIdle(), 5000u);
  EXPECT_EQ(0, WOR_IsLoading());
  World* w = LoadedWorld(kWorld);
  ASSERT_NE(nullptr, w);
  EXPECT_EQ(m.lastReadThread, LoadingThread::ThreadId()) << "read on the loading thread";
  EXPECT_EQ(kWorld, WOR_GetKey());
  EXPECT_EQ(1, WOR_CountGet());
  EXPECT_EQ(2u, m.objects.Count());
  // The offset of the load set, the father and the child's own place.
  EXPECT_FLOAT_EQ(13.0f, w->ObjectAt(1)->GetWorldTransform()->position.x);
  EXPECT_EQ(nullptr, LoadedWorld(0x121));
  scripttest::ExpectStacksEmpty();
}

}  // namespace
