// The communication channels answered by script code: functions assembled into a loaded
// model's function table take the message block by reference and write its answer and
// weight words; the channel events reach them through the script-callback handler.
#include <gtest/gtest.h>

#include "engine/base/math/tables.h"
#include "engine/base/math/transform.h"
#include "engine/script/comchannels.h"
#include "engine/script/lib/com/scrcom.h"
#include "engine/script/tests/scriptcallfixture.h"

namespace calltest {
namespace {

// Function indices in the root table.
enum : u32 { kFnAskAgain, kFnBoost, kFnRefuse };

// message[word] = value (the message block is local 0, an array passed by address).
void SetMessageWord(ScriptAssembler& a, s32 word, s32 value) {
  a.Int(word).Keyword("localvar_a1", {0}).Int(value).Keyword("affect4");
}
void SetMessageFloat(ScriptAssembler& a, s32 word, f32 value) {
  a.Int(word).Keyword("localvar_a1", {0}).Float(value).Keyword("affect4");
}

class ComScriptTest : public CallTest {
 protected:
  void SetUp() override {
    CallTest::SetUp();
    // Each answer counts its calls in the instance's global "mark", then answers 0.
    ScriptAssembler askAgain, boost, refuse;
    for (ScriptAssembler* a : {&askAgain, &boost, &refuse}) {
      a->Keyword("poppproc", {140, 0});
      a->Keyword("globalvar", {kMark, 4}).Int(1).Keyword("intplusaffect");
    }
    SetMessageWord(askAgain, ComChannels::kAnswerWord, 2);
    SetMessageFloat(boost, ComChannels::kWeightWord, 50.0f);
    SetMessageWord(refuse, ComChannels::kAnswerWord, 0);
    for (ScriptAssembler* a : {&askAgain, &boost, &refuse}) a->Int(0).Keyword("returnpp", {4});
    ScriptVarBlockSpec message = ScriptVarBlockSpec::Ints({{"message", 0}});
    message.entries[0].flags = 0x4000;  // an array passed by address
    PutTable(kRootTable, {Fn("AskAgain", askAgain.Words(), 1, message), Fn("Boost", boost.Words(), 1, message),
                          Fn("Refuse", refuse.Words(), 1, message)});
    PutModels({{kRootTable, 0, -2}});
  }
  void TearDown() override {
    ComChannels::Reset();
    // The objects go first: the instances no longer name them.
    for (ScrModifier* s : instances) {
      s->owner = nullptr;
      s->flags |= Modifier::kWorldLevel;
    }
    CallTest::TearDown();
    for (ScriptSignal* s : signals) delete s;
  }

  // A script instance of the root model on a game object at x, answering both channel
  // events with the function (none: no callbacks).
  ScrModifier* Owner(f32 x, s32 answer = -1) {
    ScrModifier* s = Instance(kRoot);
    if (!s) return nullptr;
    GameObject* o = Object(0x7000 + static_cast<u32>(objects.size()));
    ObjectTransform t = mth::IdentityTransform;
    t.position = {x, 0.0f, 0.0f};
    EXPECT_TRUE(o->ReallocTransforms(&t));
    s->flags &= ~Modifier::kWorldLevel;
    s->owner = o;
    if (answer >= 0) {
      auto* signal = new ScriptSignal{};
      signal->function = FunctionOf(static_cast<ScriptModel*>(Keel::FromRef32(s->model)), 0, static_cast<u32>(answer));
      signal->instance = s;
      signals.push_back(signal);
      for (u32 event : {ComChannels::kEventEmitter, ComChannels::kEventReceiver})
        s->AddCallback(&TrackRunner::HandleCallback, event, nullptr, signal, nullptr, nullptr, 0);
    }
    return s;
  }

  std::vector<ScriptSignal*> signals;
};

TEST_F(ComScriptTest, ScriptAnswersSetTheWeightAskAgainAndRefuse) {
  ScrModifier* r = Owner(0);
  ScrModifier* nearE = Owner(1);
  ScrModifier* farE = Owner(4, kFnBoost);
  ScrModifier* asker = Owner(0.5f, kFnAskAgain);
  ScrModifier* refuser = Owner(0.2f, kFnRefuse);
  ASSERT_TRUE(r && nearE && farE && asker && refuser);
  ComLinkId rl{}, nl{}, fl{}, al{}, xl{};
  for (u32 run = 1; run <= 2; ++run) {  // evaluated, then decided
    SCR_ComEmitter(nearE, &nl, 3, 0);
    SCR_ComEmitter(farE, &fl, 3, 0);
    SCR_ComReceiver(r, &rl, 3, 10, 0.0f, 0);
    SCR_ComReceiver(asker, &al, 4, 10, 1.0f, 0);
    SCR_ComEmitter(refuser, &xl, 4, 0);
    ComChannels::Run();
  }
  // The far emitter's script raised its weight above the near one's.
  EXPECT_EQ(SCR_ComGetEmitterMdf(&rl), farE);
  EXPECT_EQ(Global(farE, kMark), 1u);
  // The refusing emitter was asked once; its refusal kept the asker from being asked.
  EXPECT_EQ(Global(refuser, kMark), 1u);
  EXPECT_EQ(Global(asker, kMark), 0u);
  EXPECT_EQ(SCR_ComGetEmitterMdf(&al), nullptr);
  // Alone with an accepting emitter, the asker is asked at every run and never paired.
  ScrModifier* plain = Owner(2);
  ComLinkId pl{}, al6{};
  for (u32 run = 1; run <= 4; ++run) {
    SCR_ComEmitter(plain, &pl, 6, 0);
    SCR_ComReceiver(asker, &al6, 6, 10, 1.0f, 0);
    ComChannels::Run();
    EXPECT_EQ(Global(asker, kMark), run);
  }
  EXPECT_EQ(SCR_ComGetEmitterMdf(&al6), nullptr);
}

}  // namespace
}  // namespace calltest
