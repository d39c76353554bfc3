// Interval timers over a player whose host clock the test moves: identifiers, one-shot
// and repeating timers, clearing from inside a call, the fast pass, methods of objects,
// timers made during a pass, and the 31-bit clock wrap.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "wisp/core/scriptobject.h"
#include "wisp/runtime/tests/toolhooks.h"
#include "wisp/script/intervaltimers.h"
#include "wisp/script/player.h"

namespace Wisp {
namespace {

// Drives interval timers on a real player with a clock that moves when the test says so, and
// checks which calls were made and in what order. A test makes timers through the fixture's Add,
// advances time with Later and starts a pass with RunAll or RunFast. Timers that fall due call
// Callback, which appends one line of text to the log in Calls. Callback is a plain function with
// no fixture pointer, so it reaches the log through g_Calls, which is set before a test body runs
// and cleared after it.
struct Calls {
  std::vector<std::string> log;
  s32 clearOnCall = 0;     // an identifier the call clears
  bool addOnCall = false;  // the call makes another timer
};
Calls* g_Calls = nullptr;

// Takes the logged name from the callee's user data, then appends each argument after a space, so
// a function named "once" called with "x" logs "once x". The log entry is written before any
// clearing or adding.
void Callback(ScriptCore* core, ScriptObject* callee, ScriptObject*, Value* arguments, u32 count, Value&) {
  auto* player = static_cast<Player*>(core);
  std::string text = static_cast<const char*>(callee->GetUserData());
  for (u32 i = 0; i < count; ++i) text += std::string(" ") + arguments[i].GetStringText();
  g_Calls->log.push_back(text);
  // Zero can stand for "clear nothing" because identifiers count from 1.
  if (g_Calls->clearOnCall) player->Timers()->Clear(g_Calls->clearOnCall);
  if (g_Calls->addOnCall) {
    // Reset before the new timer is made, since that timer calls this same function; left set,
    // each later call would add one more timer.
    g_Calls->addOnCall = false;
    Value made[2];
    // The same layout that the fixture's Add builds: the function first, then the interval, here
    // 0.
    made[0].InitObject(player->GetContext(), callee);
    made[1].SetNumber(player->GetContext(), 0);
    player->Timers()->Add(made, 2, true);
    for (Value& v : made) v.Release(player->GetContext());
  }
}

class WispIntervalTimers : public Testing::ToolHooks {
 protected:
  void SetUp() override {
    ToolHooks::SetUp();
    g_Calls = &m_Calls;
    m_Player = std::make_unique<Player>(&m_Context);
    ASSERT_FALSE(m_Player->Aborted());
    m_Player->StartTicking(40);
    m_Timers = m_Player->Timers();
    ASSERT_NE(m_Timers, nullptr);
  }
  void TearDown() override {
    // The objects go back while the player that created them still exists; the player is destroyed
    // next.
    for (ScriptObject* o : m_Objects) o->Release();
    m_Player.reset();
    g_Calls = nullptr;
    ToolHooks::TearDown();
  }
  // A native function logging its name and arguments.
  Value Function(const char* name) {
    // The created object's reference is kept in m_Objects until TearDown. The name is handed over
    // as a bare pointer that Callback reads later, so it must outlive the timer; the tests pass
    // string literals.
    ScriptObject* function = m_Player->CreateObject();
    function->SetNativeHandler(&Callback);
    function->SetUserData(const_cast<char*>(name));
    m_Objects.push_back(function);
    Value v;
    v.InitObject(&m_Context, function);
    return v;
  }
  // Puts the target in front of the rest, giving function, interval, arguments, or object, method
  // name, interval, arguments. It releases every value afterwards, so a caller must not release or
  // reuse what it passed. The result is the new identifier, or 0 if the timer was refused.
  double Add(Value target, std::vector<Value> rest, bool repeat) {
    rest.insert(rest.begin(), target);
    const double id = m_Timers->Add(rest.data(), static_cast<u32>(rest.size()), repeat);
    for (Value& v : rest) v.Release(&m_Context);
    return id;
  }
  Value Number(double n) {
    Value v;
    v.SetNumber(&m_Context, n);
    return v;
  }
  Value Text(const char* text) {
    Value v;
    v.SetString(&m_Context, text);
    return v;
  }
  // The host clock takes microseconds, so 50 becomes 50000. Widening before the multiplication
  // matters for the wrap test, whose product does not fit in 32 bits.
  void Later(u32 milliseconds) { m_Player->AddHostTime(u64(milliseconds) * 1000); }

  Context m_Context;
  Calls m_Calls;
  std::unique_ptr<Player> m_Player;
  IntervalTimers* m_Timers = nullptr;
  std::vector<ScriptObject*> m_Objects;
};

TEST_F(WispIntervalTimers, IdentifiersCountFromOneAndAreNeverReused) {
  EXPECT_EQ(Add(Function("a"), {Number(100)}, true), 1);
  EXPECT_EQ(Add(Function("b"), {Number(100)}, true), 2);
  EXPECT_TRUE(m_Timers->Clear(1));
  EXPECT_FALSE(m_Timers->Clear(1)) << "cleared already";
  EXPECT_FALSE(m_Timers->Clear(7));
  m_Timers->Sweep();
  EXPECT_EQ(Add(Function("c"), {Number(100)}, true), 3);
  EXPECT_EQ(m_Timers->Count(), 2u);
  // Unsuitable arguments make nothing.
  EXPECT_EQ(Add(Number(5), {Number(100)}, true), 0) << "no object";
  EXPECT_EQ(Add(Function("d"), {Value()}, true), 0) << "no interval";
  // The two refused calls used up no identifier: a, b and c took 1 to 3, so 4 is next.
  EXPECT_EQ(m_Timers->NextIdentifier(), 4);
}

TEST_F(WispIntervalTimers, ATimeoutOfZeroRunsOnceAndAnIntervalUntilCleared) {
  Add(Function("once"), {Number(0), Text("x")}, false);
  Add(Function("again"), {Number(50)}, true);
  m_Timers->RunAll();
  EXPECT_EQ(m_Calls.log, (std::vector<std::string>{"once x"}));
  Later(50);
  // At 50 ms "again" is due for the first time, and at 100 ms for the second.
  m_Timers->RunAll();
  Later(50);
  m_Timers->RunAll();
  EXPECT_EQ(m_Calls.log, (std::vector<std::string>{"once x", "again", "again"}));
  EXPECT_EQ(m_Timers->Count(), 1u) << "the timeout went with the sweep after its pass";
}

TEST_F(WispIntervalTimers, ClearingInsideItsOwnCallStopsItAndTheSweepFreesIt) {
  const double id = Add(Function("self"), {Number(0)}, true);
  m_Calls.clearOnCall = static_cast<s32>(id);
  m_Timers->RunAll();
  EXPECT_EQ(m_Timers->Count(), 0u);
  // With an interval of 0 the timer would be due again here, so a log that stays at one entry
  // shows that it is gone.
  Later(100);
  m_Timers->RunAll();
  EXPECT_EQ(m_Calls.log.size(), 1u);
}

TEST_F(WispIntervalTimers, ATimerMadeDuringAPassRunsFromTheNextPass) {
  Add(Function("maker"), {Number(0)}, false);
  m_Calls.addOnCall = true;
  m_Timers->RunAll();
  EXPECT_EQ(m_Calls.log, (std::vector<std::string>{"maker"}));
  // The first timer was a one-shot, so the second "maker" comes from the timer that the call made.
  m_Timers->RunAll();
  EXPECT_EQ(m_Calls.log, (std::vector<std::string>{"maker", "maker"}));
}

TEST_F(WispIntervalTimers, FastTimersRunAtMostOncePerFastPassAndCountOnce) {
  const double fast = Add(Function("fast"), {Number(10)}, true);
  Add(Function("slow"), {Number(100)}, true);
  EXPECT_EQ(m_Timers->FastCount(), 1u);
  // Ten intervals of the 10 ms timer have gone by, yet one pass makes one call.
  Later(100);
  m_Timers->RunFast();
  EXPECT_EQ(m_Calls.log, (std::vector<std::string>{"fast"})) << "the slow timer waits for the frame pass";
  m_Timers->RunFast();
  EXPECT_EQ(m_Calls.log.size(), 1u) << "not due again without time passing";
  EXPECT_TRUE(m_Timers->Clear(static_cast<s32>(fast)));
  // A second clear of the same identifier must leave the count of fast timers at 0 and not lower
  // it again.
  m_Timers->Clear(static_cast<s32>(fast));
  EXPECT_EQ(m_Timers->FastCount(), 0u);
}

TEST_F(WispIntervalTimers, MethodsAreCalledOnTheirObjectWithTheArguments) {
  ScriptObject* object = m_Player->CreateObject();
  m_Objects.push_back(object);
  Value method = Function("tick");
  object->SetMemberByName("tick", method, false, 0, 1);
  Value target;
  target.InitObject(&m_Context, object);
  EXPECT_EQ(Add(target, {Text("tick"), Value(), Text("a")}, true), 0) << "a method form needs an interval";
  // The refused call above released the target's reference in Add, so the value is set up anew.
  // The identifier is still 1, as a refusal uses none.
  target.InitObject(&m_Context, object);
  EXPECT_EQ(Add(target, {Text("tick"), Number(0), Text("a"), Text("b")}, true), 1);
  m_Timers->RunAll();
  EXPECT_EQ(m_Calls.log, (std::vector<std::string>{"tick a b"}));
}

TEST_F(WispIntervalTimers, TheClockWrapAt31BitsDoesNotStopATimer) {
  // Puts the clock at 2147483642, 5 ms short of its largest value. Ten more make 2147483652, which
  // less 2147483648 is 4, so the time at which the timer falls due lies beyond the wrap.
  Later(0x7FFFFFFF - 5);
  Add(Function("wrap"), {Number(10)}, true);
  Later(10);  // the millisecond clock wraps to 4
  m_Timers->RunAll();
  EXPECT_EQ(m_Calls.log, (std::vector<std::string>{"wrap"}));
}

}  // namespace
}  // namespace Wisp
