// The communication channels: owners on game objects at known positions declare emitters
// and receivers; their script callbacks (a signal over a node list, delivered by the
// script-callback handler) answer the channel events through the message block.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "engine/base/math/tables.h"
#include "engine/base/math/transform.h"
#include "engine/script/comchannels.h"
#include "engine/script/lib/com/scrcom.h"
#include "engine/script/scripttask.h"
#include "engine/script/tests/runnerfixture.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"
#include "keel/memory/ref32.h"

namespace scripttest {
namespace {

constexpr u32 kAnswerNode = 0x7301;
constexpr s64 kChannel = 5;

struct ComCall {
  Modifier* me;
  u32 event;
  u32 words[16];
};

std::vector<ComCall> g_ComCalls;
// What the owners' callbacks do with the message block (null: accept as given).
std::function<void(Modifier* me, u32 event, ScriptStock* message)> g_ComAnswer;

// [comanswer]: pops the message block, notes the call, lets g_ComAnswer answer.
u8* EvalComAnswer(u8*) {
  auto* message = static_cast<ScriptStock*>(ScriptStack::Pop(140));
  ComCall call{ScriptVm::Context()->meInstance, ScriptVm::Context()->callbackEvent, {}};
  std::memcpy(call.words, message->words, sizeof(call.words));
  g_ComCalls.push_back(call);
  if (g_ComAnswer) g_ComAnswer(call.me, call.event, message);
  ScriptStack::PushWord(0);
  return ScriptStatusResult(kScriptStatusReturn);
}

f32 WordFloat(u32 bits) {
  f32 f;
  std::memcpy(&f, &bits, 4);
  return f;
}
void SetWordFloat(ScriptStock* s, u32 word, f32 v) { std::memcpy(&s->words[word], &v, 4); }

// A script instance on a game object, its callbacks for both channel events and its link.
struct Owner {
  GameObject* object;
  ScrModifier* instance;
  ScriptSignal signal;
  ComLinkId link;
};

class ComChannelsTest : public RunnerTest {
 protected:
  void SetUp() override {
    RunnerTest::SetUp();
    ASSERT_TRUE(WorldManager::Get().CreatePools());  // game objects come from the pools
    ASSERT_TRUE(ScriptRegistry::Register(
        {&EvalComAnswer, nullptr, TestId(kAnswerNode), 0, kScriptKindKeyword, "comanswer", 0}));
    g_ComCalls.clear();
    g_ComAnswer = nullptr;
    function = new ScriptFunction{};
    function->nodes = List({{kAnswerNode}})->units.data();
    SetFrameTime(0.125f);
  }
  void TearDown() override {
    ComChannels::Reset();
    g_ComAnswer = nullptr;
    for (Owner* o : owners) {
      delete o->instance;
      delete o->object;
      delete o;
    }
    delete function;
    RunnerTest::TearDown();
  }

  Owner& Make(f32 x, f32 y = 0.0f, f32 z = 0.0f) {
    auto* o = new Owner{};
    o->object = new GameObject;
    ObjectTransform t = mth::IdentityTransform;
    t.position = {x, y, z};
    EXPECT_TRUE(o->object->ReallocTransforms(&t));
    o->instance = ScrModifier::CreateInstance(o->object);
    o->signal.function = function;
    o->signal.instance = o->instance;
    for (u32 event : {ComChannels::kEventEmitter, ComChannels::kEventReceiver})
      o->instance->AddCallback(&TrackRunner::HandleCallback, event, nullptr, &o->signal, nullptr, nullptr, 0);
    owners.push_back(o);
    return *o;
  }
  static void Emit(Owner& o, s64 param = 0, s64 channel = kChannel) {
    SCR_ComEmitter(o.instance, &o.link, channel, param);
  }
  static void Receive(Owner& o, f32 hold = 0.0f, s64 limit = 10, s64 param = 0, s64 channel = kChannel) {
    SCR_ComReceiver(o.instance, &o.link, channel, limit, hold, param);
  }
  static u32 CallsOf(const Owner& o, u32 event) {
    u32 n = 0;
    for (const ComCall& c : g_ComCalls) n += c.me == o.instance && c.event == event;
    return n;
  }
  // Two frames of declarations: the receiver (hold 0) is paired with the emitter.
  static void PairUp(Owner& e, Owner& r) {
    for (u32 i = 0; i < 2; ++i) {
      Emit(e);
      Receive(r);
      ComChannels::Run();
    }
  }
  // The emitter's owner the receiver's link is paired with, or null.
  static Modifier* PartnerOf(const Owner& receiver) { return SCR_ComGetEmitterMdf(&receiver.link); }

  ScriptFunction* function = nullptr;
  std::vector<Owner*> owners;
};

// ---- Endpoints and links -------------------------------------------------------------------

TEST_F(ComChannelsTest, AnEmitterDeclaredOnceGoesAtTheSecondRunAndItsLinkThenResolvesToNothing) {
  Owner& e = Make(0);
  Owner& r = Make(1);
  auto frame = [&](bool emit) {
    if (emit) Emit(e, 7);
    Receive(r, 0.0f, 10, 9);
    ComChannels::Run();
  };
  frame(true);
  frame(true);  // stable: decided
  ASSERT_EQ(PartnerOf(r), e.instance);
  EXPECT_EQ(SCR_ComGetReceiverMdf(&e.link), r.instance);
  EXPECT_EQ(SCR_ComGetEmitterParam(&r.link), 7);
  EXPECT_EQ(SCR_ComGetReceiverParam(&e.link), 9);
  // The last declaration came before that run, the first after it; the second frees it.
  const ComLinkId declared = e.link;
  frame(false);
  EXPECT_EQ(ComChannels::Lookup(declared), nullptr);
  EXPECT_EQ(SCR_ComGetReceiverMdf(&declared), nullptr);
  EXPECT_EQ(SCR_ComGetEmitterMdf(&declared), nullptr);
  EXPECT_EQ(SCR_ComGetReceiverParam(&declared), 0);
  EXPECT_EQ(SCR_ComGetEmitterParam(&declared), 0);
  EXPECT_EQ(SCR_ComGetConcurrentMdf(&declared), nullptr);
  SCR_ComInvalidateLink(&declared);
  // The receiver lost its pairing with the emitter.
  EXPECT_EQ(PartnerOf(r), nullptr);
  EXPECT_EQ(SCR_ComGetEmitterParam(&r.link), 0);
  // The freed slot is reused by the next emitter; the old link still names nothing.
  Owner& other = Make(2);
  Emit(other);
  EXPECT_EQ(other.link.index, declared.index);
  EXPECT_NE(other.link.serial, declared.serial);
  EXPECT_EQ(ComChannels::Lookup(declared), nullptr);
}

TEST_F(ComChannelsTest, DeclaringRefreshesALiveLinkAndRefusesBadChannelsAndOwnersWithoutObjects) {
  Owner& r = Make(0);
  Receive(r, 1.5f, 3, 4);
  const ComLinkId first = r.link;
  ComEndpoint* endpoint = ComChannels::Lookup(first);
  ASSERT_NE(endpoint, nullptr);
  EXPECT_EQ(endpoint->serial & ComChannels::kEmitterSerialBit, 0u);
  // Again with other values: the same endpoint, only the parameter changes.
  SCR_ComReceiver(r.instance, &r.link, 9, 8, 4.0f, 11);
  EXPECT_EQ(std::memcmp(&r.link, &first, sizeof(first)), 0);
  EXPECT_EQ(endpoint->channel, kChannel);
  EXPECT_EQ(endpoint->evaluationLimit, 3u);
  EXPECT_EQ(endpoint->holdTime, 1.5f);
  EXPECT_EQ(endpoint->parameter, 11);

  // Channels outside 0 to 127: ignored, the link stays as it was.
  for (s64 channel : {128, -1, 1000}) {
    ComLinkId link{0x1234, 5, 6};
    SCR_ComEmitter(r.instance, &link, channel, 1);
    SCR_ComReceiverTo(r.instance, nullptr, &link, channel, 1, 0.0f, 1);
    EXPECT_EQ(link.channel, 0x1234u) << channel;
    EXPECT_EQ(link.serial, 6u) << channel;
  }
  // An owner without a game object: the link is cleared and no endpoint made.
  ScrModifier* world = ScrModifier::CreateInstance(r.object);
  world->flags |= Modifier::kWorldLevel;
  ComLinkId link{0x1234, 5, 6};
  SCR_ComEmitter(world, &link, kChannel, 1);
  EXPECT_EQ(link.channel, 0u);
  EXPECT_EQ(link.serial, 0u);
  SCR_ComReceiver(nullptr, &link, kChannel, 1, 0.0f, 1);
  EXPECT_EQ(link.channel, 0u);
  EXPECT_EQ(ComChannels::Channel(ComChannels::kEmitterTable, kChannel).count, 0u);
  EXPECT_EQ(ComChannels::Channel(ComChannels::kReceiverTable, kChannel).count, 1u);
  delete world;

  // Channel 0 makes endpoints whose links never resolve: declared anew in every frame,
  // asked every run, and nothing piles up.
  Owner& e = Make(1);
  ComLinkId zeroE{}, zeroR{};
  for (u32 run = 1; run <= 6; ++run) {
    SCR_ComEmitter(e.instance, &zeroE, 0, 1);
    SCR_ComReceiver(r.instance, &zeroR, 0, 1, 0.0f, 1);
    EXPECT_EQ(ComChannels::Lookup(zeroE), nullptr);
    ComChannels::Run();
    EXPECT_EQ(CallsOf(r, ComChannels::kEventReceiver), run);
    EXPECT_EQ(ComChannels::Channel(ComChannels::kEmitterTable, 0).candidates.Count(), 0u);
  }
  EXPECT_LE(ComChannels::Channel(ComChannels::kEmitterTable, 0).count, 3u);  // freed slots are reused
}

// ---- Pairing ---------------------------------------------------------------------------------

TEST_F(ComChannelsTest, TheNearerReceiverIsPairedAndTheOtherSeesItsOwnerAsConcurrent) {
  Owner& e = Make(0);
  Owner& far = Make(3);
  Owner& near = Make(0, 1);
  auto frame = [&] {
    Emit(e, 70);
    Receive(far, 0.0f, 10, 30);
    Receive(near, 0.0f, 10, 10);
    ComChannels::Run();
  };
  frame();
  // Each receiver asked the emitter's owner, then its own, with the block filled in.
  ASSERT_EQ(g_ComCalls.size(), 4u);
  for (u32 i = 0; i < 4; i += 2) {
    const ComCall& toEmitter = g_ComCalls[i];
    const ComCall& toReceiver = g_ComCalls[i + 1];
    const Owner& receiver = toReceiver.me == near.instance ? near : far;
    EXPECT_EQ(toEmitter.me, e.instance);
    EXPECT_EQ(toEmitter.event, ComChannels::kEventEmitter);
    EXPECT_EQ(toEmitter.words[ComChannels::kAnswerWord], 1u);
    EXPECT_EQ(toEmitter.words[ComChannels::kParameterWord], 70u);
    EXPECT_EQ(toEmitter.words[ComChannels::kChannelWord], static_cast<u32>(kChannel));
    EXPECT_EQ(toEmitter.words[ComChannels::kOtherOwnerWord], Keel::ToRef32(receiver.instance));
    const f32 d2 = &receiver == &near ? 1.0f : 9.0f;
    EXPECT_FLOAT_EQ(WordFloat(toEmitter.words[ComChannels::kWeightWord]), 1.0f / (d2 + 0.01f));
    EXPECT_EQ(toReceiver.event, ComChannels::kEventReceiver);
    EXPECT_EQ(toReceiver.words[ComChannels::kParameterWord], &receiver == &near ? 10u : 30u);
    EXPECT_EQ(toReceiver.words[ComChannels::kOtherOwnerWord], Keel::ToRef32(e.instance));
  }
  EXPECT_EQ(PartnerOf(near), nullptr);  // evaluations happened: no decision yet
  frame();
  EXPECT_EQ(g_ComCalls.size(), 4u);  // nothing asked twice
  EXPECT_EQ(PartnerOf(near), e.instance);
  EXPECT_EQ(SCR_ComGetReceiverMdf(&near.link), near.instance);
  EXPECT_EQ(PartnerOf(far), nullptr);
  EXPECT_EQ(SCR_ComGetConcurrentMdf(&far.link), nullptr);
  frame();  // the other searches and finds the emitter held
  EXPECT_EQ(SCR_ComGetConcurrentMdf(&far.link), near.instance);
  EXPECT_EQ(g_ComCalls.size(), 4u);
  for (u32 i = 0; i < 5; ++i) frame();
  EXPECT_EQ(PartnerOf(near), e.instance);
  EXPECT_EQ(PartnerOf(far), nullptr);
  EXPECT_EQ(g_ComCalls.size(), 4u);
}

TEST_F(ComChannelsTest, HoldTimeZeroKeepsThePairingAndHoldTimeTwoSearchesAgainAfterTwoSeconds) {
  struct Case {
    f32 hold;
    u32 runsUntilAskedAgain;  // after the decision; 0: never (within 40 runs)
  };
  for (const Case k : {Case{0.0f, 0}, Case{2.0f, 16}}) {  // 16 runs of 0.125 s
    Owner& e = Make(0);
    Owner& r = Make(1);
    auto frame = [&] {
      Emit(e);
      Receive(r, k.hold);
      ComChannels::Run();
    };
    frame();
    frame();
    ASSERT_EQ(PartnerOf(r), e.instance) << k.hold;
    const u32 asked = CallsOf(e, ComChannels::kEventEmitter);
    u32 run = 0;
    while (run < 40 && CallsOf(e, ComChannels::kEventEmitter) == asked) {
      frame();
      ++run;
      if (CallsOf(e, ComChannels::kEventEmitter) == asked) {
        EXPECT_EQ(PartnerOf(r), e.instance) << run;
      }
    }
    EXPECT_EQ(k.runsUntilAskedAgain ? run : 0, k.runsUntilAskedAgain) << k.hold;
    if (k.hold > 0.0f) {
      frame();  // no new evaluation: decided again, with a fresh hold
      EXPECT_EQ(PartnerOf(r), e.instance);
      EXPECT_FLOAT_EQ(ComChannels::Lookup(r.link)->pairing->timeLeft, 2.0f);
    } else {
      // Only dissolving ends it; the receiver then searches again.
      SCR_ComInvalidateLink(&r.link);
      EXPECT_EQ(PartnerOf(r), nullptr);
      EXPECT_EQ(SCR_ComGetReceiverMdf(&e.link), nullptr);
      frame();
      EXPECT_EQ(CallsOf(e, ComChannels::kEventEmitter), asked + 1);
    }
    ComChannels::Reset();
  }
}

TEST_F(ComChannelsTest, TheWeightACallbackLeavesOrdersTheDecision) {
  Owner& r = Make(0);
  Owner& nearE = Make(1);
  Owner& farE = Make(4);
  for (bool boost : {false, true}) {
    g_ComAnswer = [&](Modifier* me, u32, ScriptStock* m) {
      if (boost && me == farE.instance) SetWordFloat(m, ComChannels::kWeightWord, 50.0f);
    };
    for (u32 i = 0; i < 2; ++i) {
      Emit(nearE);
      Emit(farE);
      Receive(r, 1.0f);
      ComChannels::Run();
    }
    EXPECT_EQ(PartnerOf(r), boost ? farE.instance : nearE.instance) << boost;
    ComChannels::Reset();
    r.link = nearE.link = farE.link = {};
  }
}

TEST_F(ComChannelsTest, AnAskAgainAnswerIsAskedEveryRunAndDecidedBelowEveryWeight) {
  Owner& e = Make(0);
  Owner& asker = Make(0.5f);
  g_ComAnswer = [&](Modifier* me, u32 event, ScriptStock* m) {
    if (me == asker.instance && event == ComChannels::kEventReceiver) m->words[ComChannels::kAnswerWord] = 2;
  };
  for (u32 run = 1; run <= 5; ++run) {
    Emit(e);
    Receive(asker);
    ComChannels::Run();
    EXPECT_EQ(CallsOf(asker, ComChannels::kEventReceiver), run);
    EXPECT_EQ(PartnerOf(asker), nullptr);  // the channel never settles
  }
  // With a decide maximum the decision walks the weighed candidate first: the farther
  // receiver that answered 1 gets the emitter the nearer one asked again for.
  ComChannels::Reset();
  e.link = asker.link = {};
  Owner& plain = Make(5);
  SCR_ComChannelDecideMax(kChannel, 2);
  Emit(e);
  Receive(asker);
  Receive(plain);
  ComChannels::Run();
  EXPECT_EQ(PartnerOf(plain), e.instance);
  EXPECT_EQ(PartnerOf(asker), nullptr);
}

TEST_F(ComChannelsTest, ADecideMaximumDecidesInTheRunThatAddsThatManyCandidates) {
  struct Case {
    s64 channel;
    s64 maximum;
    u32 pairedAfterRun;
  };
  // Out-of-range channels are ignored: no maximum, the decision waits for a quiet run.
  for (const Case k : {Case{kChannel, 3, 2}, Case{kChannel, 0, 3}, Case{128, 3, 3}, Case{-1, 3, 3}}) {
    Owner& e = Make(0);
    Owner& r1 = Make(1);
    Owner& r2 = Make(2);
    Owner& r3 = Make(3);
    SCR_ComChannelDecideMax(k.channel, k.maximum);
    u32 pairedAt = 0;
    for (u32 run = 1; run <= 3 && !pairedAt; ++run) {
      Emit(e);
      Receive(r1, 1.0f);
      Receive(r2, 1.0f);
      if (run >= 2) Receive(r3, 1.0f);  // the third candidate comes in run 2
      ComChannels::Run();
      if (PartnerOf(r1)) pairedAt = run;
    }
    EXPECT_EQ(pairedAt, k.pairedAfterRun) << k.channel << " " << k.maximum;
    ComChannels::Reset();
  }
}

TEST_F(ComChannelsTest, ARefusedPairIsNotAskedAgainBeforeTheNextDecision) {
  Owner& refuser = Make(0);
  Owner& busy = Make(3);  // the asker's emitter: asked again every run, the channel stays busy
  Owner& r = Make(1);
  Owner& asker = Make(2);
  g_ComAnswer = [&](Modifier* me, u32 event, ScriptStock* m) {
    if (me == refuser.instance) m->words[ComChannels::kAnswerWord] = 0;
    if (me == asker.instance && event == ComChannels::kEventReceiver) m->words[ComChannels::kAnswerWord] = 2;
  };
  auto frame = [&] {
    Emit(refuser);
    Emit(busy);
    Receive(r);
    Receive(asker);
    ComChannels::Run();
  };
  for (u32 i = 0; i < 5; ++i) frame();
  EXPECT_EQ(CallsOf(refuser, ComChannels::kEventEmitter), 2u);  // once for each receiver
  EXPECT_EQ(CallsOf(asker, ComChannels::kEventReceiver), 5u);
  EXPECT_EQ(PartnerOf(r), nullptr);
  SCR_ComChannelDecideMax(kChannel, 1);
  frame();  // decides at its end: r gets the busy emitter, the refused records go
  EXPECT_EQ(CallsOf(refuser, ComChannels::kEventEmitter), 2u);
  EXPECT_EQ(PartnerOf(r), busy.instance);
  frame();  // the asker searches again and asks the refuser anew
  EXPECT_EQ(CallsOf(refuser, ComChannels::kEventEmitter), 3u);
  EXPECT_EQ(SCR_ComGetConcurrentMdf(&asker.link), r.instance);
}

TEST_F(ComChannelsTest, ReceiverToAcceptsOnlyItsPartnerAndAnotherPartnerDissolvesThePairing) {
  Owner& a = Make(0);
  Owner& b = Make(10);
  Owner& r = Make(1);
  Modifier* partner = b.instance;
  auto frame = [&] {
    Emit(a);
    Emit(b);
    SCR_ComReceiverTo(r.instance, partner, &r.link, kChannel, 10, 0.0f, 0);
    ComChannels::Run();
  };
  frame();
  frame();
  EXPECT_EQ(CallsOf(a, ComChannels::kEventEmitter), 0u);  // not the partner: never asked
  ASSERT_EQ(PartnerOf(r), b.instance);
  frame();  // the same partner keeps the pairing
  EXPECT_EQ(PartnerOf(r), b.instance);
  partner = a.instance;
  Emit(a);
  Emit(b);
  SCR_ComReceiverTo(r.instance, partner, &r.link, kChannel, 10, 0.0f, 0);
  EXPECT_EQ(PartnerOf(r), nullptr);
  EXPECT_EQ(SCR_ComGetReceiverMdf(&b.link), nullptr);
  ComChannels::Run();
  frame();
  EXPECT_EQ(PartnerOf(r), a.instance);
}

TEST_F(ComChannelsTest, AnOwnerDeletedBetweenRunsOrDuringACallbackIsNeverAskedAgain) {
  Owner& e = Make(0);
  Owner& r = Make(1);
  Owner& other = Make(2);
  PairUp(e, r);
  ASSERT_EQ(PartnerOf(r), e.instance);
  // The emitter's owner goes between runs: the pairing goes with it.
  delete e.instance;
  e.instance = nullptr;
  EXPECT_EQ(PartnerOf(r), nullptr);
  EXPECT_EQ(SCR_ComGetReceiverMdf(&e.link), nullptr);
  // The receiver's owner goes inside the emitter's callback: the receiver is not asked.
  g_ComAnswer = [&](Modifier* me, u32, ScriptStock*) {
    if (me == other.instance && r.instance) {
      delete r.instance;
      r.instance = nullptr;
    }
  };
  g_ComCalls.clear();
  for (u32 i = 0; i < 3; ++i) {
    Emit(other);
    if (r.instance) Receive(r);
    ComChannels::Run();
  }
  ASSERT_EQ(g_ComCalls.size(), 1u);
  EXPECT_EQ(g_ComCalls[0].me, other.instance);
  EXPECT_EQ(ComChannels::Channel(ComChannels::kReceiverTable, kChannel).active, nullptr);
  EXPECT_EQ(SCR_ComGetReceiverMdf(&other.link), nullptr);
}

// ---- Reset and the task library ------------------------------------------------------------

TEST_F(ComChannelsTest, ResetEmptiesTheTablesAndWaitsForARunInProgress) {
  Owner& e = Make(0);
  Owner& r = Make(1);
  PairUp(e, r);
  ASSERT_EQ(PartnerOf(r), e.instance);
  ComChannels::Reset();
  EXPECT_EQ(ComChannels::Lookup(r.link), nullptr);
  EXPECT_EQ(ComChannels::Lookup(e.link), nullptr);
  EXPECT_EQ(ComChannels::Channel(ComChannels::kReceiverTable, kChannel).count, 0u);
  // A reset asked from a callback: the run stops and the tables are emptied after it.
  Owner& second = Make(2);
  e.link = r.link = {};
  g_ComCalls.clear();
  g_ComAnswer = [&](Modifier*, u32, ScriptStock*) { ComChannels::Reset(); };
  Emit(e);
  Receive(r);
  Receive(second);
  ComChannels::Run();
  EXPECT_EQ(g_ComCalls.size(), 1u);
  EXPECT_EQ(ComChannels::Lookup(e.link), nullptr);
  EXPECT_EQ(ComChannels::Channel(ComChannels::kEmitterTable, kChannel).candidates.Count(), 0u);
}

TEST_F(ComChannelsTest, FreeingATaskDissolvesThePairingOfItsComLink) {
  Owner& e = Make(0);
  Owner& r = Make(1);
  PairUp(e, r);
  ASSERT_EQ(PartnerOf(r), e.instance);
  ScriptSignal signal{};
  signal.function = function;
  ScriptStock stock{};
  const u32 task = SCR_TaskAdd(r.instance, 0, 0, 1, &signal, &stock, 0.0f, 0);
  ASSERT_NE(task, 0u);
  u64 link;
  std::memcpy(&link, &r.link, sizeof(link));
  SCR_TaskComLinkSet(task, link);
  ScriptTaskScheduler::DeleteAll(r.instance);
  EXPECT_EQ(PartnerOf(r), nullptr);
  EXPECT_NE(ComChannels::Lookup(r.link), nullptr);  // the endpoint stays
}

}  // namespace
}  // namespace scripttest
