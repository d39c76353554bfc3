// The SCR_Com pairs: registered under their numbers, and the adapters' argument shapes
// (the target instance as owner, the link by reference and by value).
#include <gtest/gtest.h>

#include <cstring>

#include "engine/base/math/tables.h"
#include "engine/base/math/transform.h"
#include "engine/script/comchannels.h"
#include "engine/script/lib/com/scrcom.h"
#include "engine/script/scriptlibraries.h"
#include "engine/script/scrmodifier.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"
#include "keel/memory/ref32.h"

namespace {

class ScrComTest : public scripttest::ScriptVmTest {
 protected:
  void SetUp() override {
    ScriptVmTest::SetUp();
    ASSERT_TRUE(WorldManager::Get().CreatePools());  // game objects come from the pools
    // The range takes in the 7800 numbers called below as well as the control functions from 7100
    // on.
    ASSERT_TRUE(ScriptLibraries::RegisterScr(7100, 8812));
    object = new GameObject;
    ASSERT_TRUE(object->ReallocTransforms(&mth::IdentityTransform));
    instance = ScrModifier::CreateInstance(object);
  }
  void TearDown() override {
    // Endpoints hold the instance as their owner and the channel state lives outside the fixture,
    // so it is reset while the instance still exists.
    ComChannels::Reset();
    delete instance;
    delete object;
    ScriptVmTest::TearDown();
  }
  GameObject* object = nullptr;
  ScrModifier* instance = nullptr;
};

TEST_F(ScrComTest, EveryPairIsRegisteredUnderItsNumber) {
  u32 count = 0;
  const ScriptFunctionRecord* pairs = ScrComPairs(&count);
  ASSERT_EQ(count, 10u);
  for (u32 i = 0; i < count; ++i) {
    const ScriptFunctionRecord* found = ScriptRegistry::Find(pairs[i].id);
    ASSERT_NE(found, nullptr) << pairs[i].name;
    EXPECT_STREQ(found->name, pairs[i].name);
  }
}

TEST_F(ScrComTest, AdaptersDeclareForTheTargetAndReadLinksByValue) {
  ScriptVm::BeginInstance(instance, object);
  ComLinkId emitter{};
  // The link goes in by address, so the adapter can write the new endpoint's id back into the
  // local; the Lookup below relies on that.
  ScriptStack::PushAddress(&emitter, sizeof(emitter));
  ScriptStack::PushInt(9);   // channel
  ScriptStack::PushInt(42);  // parameter
  scripttest::CallLibraryFunction(7800);
  scripttest::ExpectStacksEmpty();
  ComEndpoint* e = ComChannels::Lookup(emitter);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->owner, instance);
  EXPECT_EQ(e->parameter, 42);

  ComLinkId receiver{};
  ScriptStack::PushAddress(&receiver, sizeof(receiver));
  ScriptStack::PushInt(9);
  ScriptStack::PushInt(2);      // evaluation limit
  ScriptStack::PushFloat(3.0f); // hold time
  ScriptStack::PushInt(7);
  scripttest::CallLibraryFunction(7801);
  scripttest::ExpectStacksEmpty();
  const ComEndpoint* r = ComChannels::Lookup(receiver);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->evaluationLimit, 2u);
  EXPECT_EQ(r->holdTime, 3.0f);
  EXPECT_EQ(r->parameter, 7);

  // The same values are declared a second time through the same links between two runs, and the
  // partner is read only after the second run.
  ComChannels::Run();
  SCR_ComEmitter(instance, &emitter, 9, 42);
  SCR_ComReceiver(instance, &receiver, 9, 2, 3.0f, 7);
  ComChannels::Run();  // decided
  ASSERT_EQ(SCR_ComGetEmitterMdf(&receiver), instance);
  // Push copies the whole link, the by-value shape; the receiver's link leads to the emitter's
  // parameter, 42, not to its own 7.
  ScriptStack::Push(&receiver, sizeof(receiver));
  scripttest::CallLibraryFunction(7810);
  EXPECT_EQ(ScriptStack::PopInt(), 42);
  ScriptStack::Push(&emitter, sizeof(emitter));
  scripttest::CallLibraryFunction(7802);
  // A modifier result comes back as a 4-byte reference word, so the pointer is converted before
  // comparing.
  EXPECT_EQ(ScriptStack::PopWord(), Keel::ToRef32(instance));
  ScriptStack::Push(&receiver, sizeof(receiver));
  // Dissolving leaves no result on the stacks, and the receiver's link finds no emitter
  // afterwards.
  scripttest::CallLibraryFunction(7804);
  scripttest::ExpectStacksEmpty();
  EXPECT_EQ(SCR_ComGetEmitterMdf(&receiver), nullptr);
}

}  // namespace
