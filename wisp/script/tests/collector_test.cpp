// The player's mark-and-sweep collector: cycles go, what the roots reach stays (value
// stack, watches), the per-frame limit, the threshold and interval, no collection while a
// script runs, and a mark walk over a long chain without recursion.
#include <gtest/gtest.h>

#include "keel/core/time.h"
#include "wisp/core/displaylist.h"
#include "wisp/core/scriptobject.h"
#include "wisp/script/tests/playerfixture.h"

namespace Wisp::Testing {
namespace {

// The tests' own clock, moved only by hand; SetUp puts it back to 5 seconds for each test.
u64 g_CollectorMicroseconds = 0;
u64 CollectorTicks() {
  // Microseconds times the tick frequency can pass 64 bits, so the product is taken in 128 and
  // divided last, which keeps the fractions of a second that dividing first would drop.
  const unsigned __int128 ticks = static_cast<unsigned __int128>(g_CollectorMicroseconds) * Keel::GetTickFrequency();
  return static_cast<u64>(ticks / 1000000);
}

class WispCollector : public PlayerTest {
 protected:
  void SetUp() override {
    g_CollectorMicroseconds = 5000000;
    // The fake clock goes in before the base fixture is set up and comes out after it is torn
    // down, so times taken in between share one source.
    Keel::SetTickSource(&CollectorTicks);
    PlayerTest::SetUp();
    P().SetAutomaticCollection(true);
  }
  void TearDown() override {
    PlayerTest::TearDown();
    Keel::SetTickSource(nullptr);
  }
  void Link(ScriptObject* from, const char* name, ScriptObject* to) {
    Value v;
    v.InitObject(C(), to);
    // The count InitObject took stays with the member, so v isn't released here. The caller's own
    // count on the target is untouched and is still the caller's to release.
    from->SetMemberByName(name, v, false, 0, 1);
  }
  // Keeps the object on the value stack (the caller's count moves there).
  void Root(ScriptObject* object) {
    Value v;
    // The value takes its count before the caller's is dropped, so the object never reaches zero
    // on the way to the stack.
    v.InitObject(C(), object);
    object->Release();
    P().PushValueMove(v);
  }
  u32 Count() { return P().Objects().Count(); }
  // A new frame as far as the collector is concerned.
  void NextFrame() { P().Advance(false, true, 0); }
};

TEST_F(WispCollector, TwoObjectsThatReferOnlyToEachOtherGoAndRootedOnesStay) {
  const u32 before = Count();
  ScriptObject* a = P().CreateObject();
  ScriptObject* b = P().CreateObject();
  Link(a, "other", b);
  Link(b, "other", a);
  ScriptObject* kept = P().CreateObject();
  ScriptObject* child = P().CreateObject();
  Link(kept, "child", child);
  child->Release();
  Root(kept);
  // Once the creator's counts are gone, a and b are each held only by the other's member, which
  // counting alone can't free.
  a->Release();
  b->Release();
  EXPECT_EQ(Count(), before + 4) << "the cycle keeps itself alive";
  EXPECT_TRUE(P().CollectIfDue(true));
  EXPECT_EQ(Count(), before + 2);
  Value top;
  ASSERT_TRUE(P().PeekValue(top));
  Value reached;
  InternedName* name = P().InternName("child");
  ASSERT_TRUE(top.AsObject()->GetValue(name, reached));
  InternedName::Release(name);
  EXPECT_NE(reached.AsObject(), nullptr);
  reached.Release(C());
  top.Release(C());
}

TEST_F(WispCollector, AnObjectReachableOnlyThroughAWatchCallbackSurvives) {
  ScriptObject* watched = P().CreateObject();
  ScriptObject* callback = P().CreateObject();
  callback->SetNativeHandler([](ScriptCore*, ScriptObject*, ScriptObject*, Value*, u32, Value&) {});
  ScriptObject* held = P().CreateObject();  // reached through the callback's member
  Link(callback, "held", held);
  held->Release();
  Value function;
  function.InitObject(C(), callback);
  callback->Release();
  Value none;
  InternedName* name = P().InternName("x");
  ASSERT_TRUE(watched->Watch(name, function, none));
  InternedName::Release(name);
  // With this count gone, the watch holds the callback's last one, and the callback's member holds
  // the last one on held.
  function.Release(C());
  Root(watched);
  const u32 before = Count();
  EXPECT_TRUE(P().CollectIfDue(true));
  EXPECT_EQ(Count(), before) << "the callback is reached through the watch";
}

TEST_F(WispCollector, AtMostThreeCollectionsRunInAFrameEvenWhenForced) {
  EXPECT_TRUE(P().CollectIfDue(true));
  EXPECT_TRUE(P().CollectIfDue(true));
  EXPECT_TRUE(P().CollectIfDue(true));
  // Garbage that a pass would remove, so an unchanged count shows that the fourth call did no
  // work.
  ScriptObject* lost = P().CreateObject();
  Link(lost, "self", lost);
  lost->Release();
  const u32 before = Count();
  EXPECT_FALSE(P().CollectIfDue(true));
  EXPECT_EQ(Count(), before);
  // With automatic collection off, advancing the frame can't spend a pass of the new allowance; a
  // forced one still runs.
  P().SetAutomaticCollection(false);
  NextFrame();
  EXPECT_EQ(P().CollectionsThisFrame(), 0u);
  EXPECT_TRUE(P().CollectIfDue(true));
  EXPECT_EQ(Count(), before - 1);
}

TEST_F(WispCollector, NoCollectionRunsWhileAScriptRuns) {
  DisplayList list(C(), &P(), &P());
  P().AttachDisplayList(&list);
  list.PushContext(new ActionContext(&P()));
  EXPECT_FALSE(P().CollectIfDue(true));
  list.PopContext();
  EXPECT_TRUE(P().CollectIfDue(true));
  // The list is a local, so the player has to let go of it before the test returns.
  P().AttachDisplayList(nullptr);
}

TEST_F(WispCollector, WhatTheDisplayListKeepsSurvivesUntilItLetsGo) {
  DisplayList list(C(), &P(), &P());
  P().AttachDisplayList(&list);
  const u32 before = Count();
  ScriptObject* pushed = P().CreateObject();
  Value v;
  v.InitObject(C(), pushed);
  pushed->Release();
  ASSERT_TRUE(list.PushValue(v));
  // The stack slot now holds the only count, so ClearValues below frees the object at once,
  // without a pass.
  v.Release(C());
  EXPECT_TRUE(P().CollectIfDue(true));
  EXPECT_EQ(Count(), before + 1) << "a value on the display list's stack is a root";
  list.ClearValues();
  EXPECT_EQ(Count(), before) << "its last count went with the value";
  ScriptObject* cycle = P().CreateObject();
  Link(cycle, "self", cycle);
  auto* context = new ActionContext(&P());
  context->thisObject = cycle;  // the context's count
  list.PushContext(context);
  // Popping drops the context's count and leaves only the object's reference to itself, so it
  // takes a pass to remove it.
  list.PopContext();
  EXPECT_EQ(Count(), before + 1) << "the cycle outlives the context";
  EXPECT_TRUE(P().CollectIfDue(true));
  EXPECT_EQ(Count(), before);
  P().AttachDisplayList(nullptr);
}

TEST_F(WispCollector, WithAThousandObjectsLeftTheNextIsDueAt1251OrAfter60000Ms) {
  while (Count() < 1000) Root(P().CreateObject());
  ASSERT_TRUE(P().CollectIfDue(true));
  EXPECT_EQ(Count(), 1000u);
  // A quarter above the 1000 that survived: 1000 + 250.
  EXPECT_EQ(P().CollectionThreshold(), 1250u);
  NextFrame();
  while (Count() < 1250) Root(P().CreateObject());
  EXPECT_FALSE(P().CollectIfDue(false)) << "1250 objects are not above the threshold";
  Root(P().CreateObject());
  EXPECT_TRUE(P().CollectIfDue(false)) << "1251 are";
  NextFrame();
  EXPECT_FALSE(P().CollectIfDue(false));
  // The clock has stood still since the last pass, so this makes exactly 60000 ms; the next step
  // of 1000 microseconds makes 60001.
  g_CollectorMicroseconds += 60000ull * 1000;
  EXPECT_FALSE(P().CollectIfDue(false)) << "60000 ms are not more than the interval";
  g_CollectorMicroseconds += 1000;
  EXPECT_TRUE(P().CollectIfDue(false));
  P().SetAutomaticCollection(false);
  g_CollectorMicroseconds += 61000ull * 1000;
  EXPECT_FALSE(P().CollectIfDue(false)) << "switched off";
}

TEST_F(WispCollector, AChainOfAHundredThousandObjectsIsMarkedWithoutRecursion) {
  const u32 before = Count();
  ScriptObject* head = P().CreateObject();
  ScriptObject* tail = head;
  // The loop releases tail as it moves on, so tail needs a count apart from the one head keeps for
  // Root.
  tail->AddRef();
  for (u32 i = 1; i < 100000; ++i) {
    ScriptObject* next = P().CreateObject();
    Link(tail, "next", next);
    tail->Release();
    tail = next;
  }
  Link(tail, "next", head);  // and back to the start: a cycle of them all
  tail->Release();
  Root(head);
  ASSERT_TRUE(P().CollectIfDue(true));
  EXPECT_EQ(Count(), before + 100000);
  Value top;
  P().PopValue(top);
  // After this the objects hold only one another, and head's count from the last link keeps the
  // release from running down the chain.
  top.Release(C());
  ASSERT_TRUE(P().CollectIfDue(true));
  EXPECT_EQ(Count(), before);
}

}  // namespace
}  // namespace Wisp::Testing
