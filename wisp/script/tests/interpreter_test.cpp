// The action interpreter over small movies whose first frame holds assembled action code,
// run as level 0 of a display list inside a frame update: calls and their results,
// exceptions across calls and through finally blocks, with blocks, constant pools and
// registers, the blocks' bounds, frames entered by Call, and the script limits.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "wisp/core/actionassembler.h"
#include "wisp/core/displaylist.h"
#include "wisp/core/moviewriter.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/sanitizer.h"
#include "wisp/runtime/tests/toolhooks.h"
#include "wisp/script/player.h"
#include "wisp/script/playerstate.h"
#include "wisp/script/tests/interpreterfixture.h"

namespace Wisp {
namespace {

// A clock that moves on a second at every reading.
u32 SteppingClock(void* user) { return *static_cast<u32*>(user) += 1000; }

class WispInterpreter : public Testing::InterpreterFixture {};

using Testing::FrameSource;

TEST_F(WispInterpreter, CallsLeaveTheirResultAndFrameCodeReturnsNothing) {
  EXPECT_TRUE(Run(R"(
    DefineFunction s:none w:0 w:@noneEnd
    noneEnd:
    DefineFunction s:seven w:0 w:@sevenEnd
    Push b:7 i:7
    Return
    sevenEnd:
    DefineFunction2 s:twice w:1 b:2 w:0 b:1 s:x w:@twiceEnd   # x in register 1
    Push b:4 b:1 b:4 b:1
    Add2
    Return
    twiceEnd:
    Push b:0 s:r1 b:7 i:0 b:0 s:none
    CallFunction
    SetVariable
    Push b:0 s:r2 b:7 i:0 b:0 s:seven
    CallFunction
    SetVariable
    Push b:0 s:r3 b:7 i:21 b:7 i:1 b:0 s:twice
    CallFunction
    SetVariable
    Push b:0 s:r4 b:7 i:0 b:0 s:this
    GetVariable
    Push b:0 s:seven
    CallMethod
    SetVariable
    Push b:7 i:5
    Return
    Push b:0 s:after b:5 b:1
    SetVariable
  )"));
  EXPECT_EQ(Var("r1"), "undefined undefined") << "a function without Return leaves undefined";
  EXPECT_EQ(Var("r2"), "number 7");
  EXPECT_EQ(Var("r3"), "number 42");
  EXPECT_EQ(Var("r4"), "number 7") << "a method of the clip";
  EXPECT_EQ(Var("after"), "missing") << "Return ends the frame code";
  EXPECT_EQ(m_Player->StackDepth(), 0u) << "Return in frame code leaves nothing";
  EXPECT_EQ(m_List->ContextCount(), 0u);
}

TEST_F(WispInterpreter, SpareContextsAndDoublesAreKeptOnlyWhileARunLasts) {
  EXPECT_TRUE(Run(R"(
    DefineFunction s:half w:0 w:@halfEnd
    Push b:6 i:1071644672 i:0   # 0.5
    Return
    halfEnd:
    Push b:0 s:a b:7 i:0 b:0 s:half
    CallFunction
    Push b:7 i:0 b:0 s:half
    CallFunction
    Add2
    SetVariable
  )"));
  EXPECT_EQ(Var("a"), "number 1");
  EXPECT_EQ(FunctionContext::SpareCount(), 0u) << "the run's end gives the spare contexts back";
  EXPECT_EQ(m_Context.SpareDoubleCount(), 0u) << "and the spare doubles";
  EXPECT_EQ(FrameQueueItem::SpareCount(), 0u) << "and the calls' body items";
  EXPECT_EQ(m_Context.SpareCount(sizeof(ScriptObject)), 0u) << "and the activation objects' blocks";
  EXPECT_EQ(m_Context.SpareCount(sizeof(ScriptObjectHandle)), 0u) << "and their scope handles";

  FunctionContext::BeginKeepingSpares();
  auto* first = new (std::nothrow) FunctionContext(m_Player.get(), &m_Context);
  ASSERT_NE(first, nullptr);
  const void* block = first;
  delete first;
  EXPECT_EQ(FunctionContext::SpareCount(), 1u);
#if defined(WISP_ADDRESS_SANITIZER)
  EXPECT_TRUE(__asan_address_is_poisoned(block)) << "a waiting block is still reported when used";
#endif
  auto* second = new (std::nothrow) FunctionContext(m_Player.get(), &m_Context);
  EXPECT_EQ(static_cast<const void*>(second), block) << "the spare block is taken first";
  EXPECT_EQ(second->callee, nullptr);
  delete second;
  FunctionContext::EndKeepingSpares();
  EXPECT_EQ(FunctionContext::SpareCount(), 0u);
}

TEST_F(WispInterpreter, ExceptionsTravelToTheCallersTryAndUncaughtOnesAreDropped) {
  EXPECT_TRUE(Run(R"(
    DefineFunction s:thrower w:0 w:@thrownEnd
    Push b:0 s:boom
    Throw
    Push b:0 s:notReached b:5 b:1
    SetVariable
    thrownEnd:
    Try b:1 w:@tryEnd-@tryStart w:@catchEnd-@tryEnd w:0 s:e
    tryStart:
    Push b:7 i:0 b:0 s:thrower
    CallFunction
    Pop
    Push b:0 s:afterCall b:5 b:1
    SetVariable
    Jump @catchEnd
    tryEnd:
    Push b:0 s:caught b:0 s:e
    GetVariable
    SetVariable
    catchEnd:
    Push b:0 s:uncaught
    Throw
    Push b:0 s:afterThrow b:5 b:1
    SetVariable
  )"));
  EXPECT_EQ(Var("caught"), "string boom");
  EXPECT_EQ(Var("notReached"), "missing");
  EXPECT_EQ(Var("afterCall"), "missing");
  EXPECT_EQ(Var("afterThrow"), "missing") << "the uncaught exception ends the frame code";
  EXPECT_EQ(m_Player->StackDepth(), 0u);
  // Nothing stays pending: the next block runs normally.
  EXPECT_TRUE(Run("Push b:0 s:next b:5 b:1\nSetVariable"));
  EXPECT_EQ(Var("next"), "boolean true");
}

TEST_F(WispInterpreter, ReturnInsideTryRunsTheFinallyAndReturnsThePoppedValue) {
  EXPECT_TRUE(Run(R"(
    DefineFunction s:f w:0 w:@fEnd
    Try b:2 w:@finally-@body w:0 w:@finallyEnd-@finally s:
    body:
    Push b:7 i:1
    Return
    Push b:0 s:afterReturn b:5 b:1
    SetVariable
    finally:
    Push b:0 s:finallyRan b:5 b:1
    SetVariable
    Push b:7 i:99
    Pop
    finallyEnd:
    Push b:0 s:afterFinally b:5 b:1
    SetVariable
    fEnd:
    Push b:0 s:r b:7 i:0 b:0 s:f
    CallFunction
    SetVariable
  )"));
  EXPECT_EQ(Var("r"), "number 1");
  EXPECT_EQ(Var("finallyRan"), "boolean true");
  EXPECT_EQ(Var("afterReturn"), "missing");
  EXPECT_EQ(Var("afterFinally"), "missing");
  EXPECT_EQ(m_Player->StackDepth(), 0u);
}

TEST_F(WispInterpreter, ATryBlockLeftByItsJumpCatchesNothingAfterIt) {
  // A try block left by its jump is over: a later Throw is not caught by it and ends the
  // code. Inside the block a register compared with a literal, Not and If run as one.
  EXPECT_TRUE(Run(R"(
    Push b:7 i:1
    StoreRegister b:0
    Pop
    Try b:1 w:@tryEnd-@tryStart w:@catchEnd-@tryEnd w:0 s:e
    tryStart:
    Push b:4 b:0 b:7 i:2
    Less2
    Not
    If @tryEnd
    Push b:0 s:inTry b:5 b:1
    SetVariable
    Jump @catchEnd
    tryEnd:
    Push b:0 s:caught b:0 s:e
    GetVariable
    SetVariable
    catchEnd:
    Push b:0 s:late
    Throw
    Push b:0 s:afterThrow b:5 b:1
    SetVariable
  )"));
  EXPECT_EQ(Var("inTry"), "boolean true");
  EXPECT_EQ(Var("caught"), "missing") << "the throw after the block is not the block's";
  EXPECT_EQ(Var("afterThrow"), "missing");
}

TEST_F(WispInterpreter, WithSkipsNumbersStringsAndBlocksPastAFullChain) {
  // Frame code's chain holds the global object, the clip and the activation: seven With
  // blocks fill it to ten entries, and the eighth and every deeper one skip their blocks.
  std::string nested;
  for (int i = 1; i <= 11; ++i)
    nested += "Push b:0 s:this\nGetVariable\nWith w:@end" + std::to_string(i) + "\nPush b:0 s:depth" +
              std::to_string(i) + " b:5 b:1\nSetVariable\n";
  for (int i = 11; i >= 1; --i) nested += "end" + std::to_string(i) + ":\n";
  EXPECT_TRUE(Run(R"(
    Push b:7 i:5
    With w:@numberEnd
    Push b:0 s:inNumber b:5 b:1
    SetVariable
    numberEnd:
    Push b:0 s:text
    With w:@stringEnd
    Push b:0 s:inString b:5 b:1
    SetVariable
    stringEnd:
  )" + nested));
  EXPECT_EQ(Var("inNumber"), "missing");
  EXPECT_EQ(Var("inString"), "missing");
  EXPECT_EQ(Var("depth1"), "boolean true");
  EXPECT_EQ(Var("depth7"), "boolean true");
  EXPECT_EQ(Var("depth8"), "missing");
  EXPECT_EQ(Var("depth11"), "missing");
}

TEST_F(WispInterpreter, LookupsSeeDefinitionsMadeAfterThemWithScopesAndRedefinedFunctions) {
  // The same GetVariable actions run again after what they find has changed: a local
  // defined after a read of the same name, a with block's object in front of the clip and
  // gone after it, a function redefined between calls and a variable defined only after
  // a function first missed it.
  EXPECT_TRUE(Run(R"(
    Push b:0 s:x b:7 i:1
    SetVariable
    DefineFunction s:f w:0 w:@fEnd
    Push b:0 s:x
    GetVariable
    Return
    fEnd:
    DefineFunction s:h w:0 w:@hEnd
    Push b:0 s:beforeLocal b:0 s:x
    GetVariable
    SetVariable
    Push b:0 s:x b:7 i:9
    DefineLocal
    Push b:0 s:x
    GetVariable
    Return
    hEnd:
    DefineFunction s:g w:0 w:@gEnd
    Push b:0 s:y
    GetVariable
    Return
    gEnd:
    Push b:0 s:afterLocal b:7 i:0 b:0 s:h
    CallFunction
    SetVariable
    Push b:7 i:0
    StoreRegister b:0
    Pop
    loop:
    Push b:0 s:x b:7 i:5 b:7 i:1
    InitObject
    With w:@withEnd
    Push b:0 s:inWith b:0 s:x
    GetVariable
    SetVariable
    withEnd:
    Push b:0 s:afterWith b:0 s:x
    GetVariable
    SetVariable
    Push b:0 s:called b:7 i:0 b:0 s:f
    CallFunction
    SetVariable
    Push b:0 s:missed b:7 i:0 b:0 s:g
    CallFunction
    SetVariable
    Push b:4 b:0
    Increment
    StoreRegister b:0
    Push b:7 i:2
    Less2
    Not
    If @end
    DefineFunction s:f w:0 w:@f2End
    Push b:7 i:2
    Return
    f2End:
    Push b:0 s:firstCall b:0 s:missed
    GetVariable
    SetVariable
    Push b:0 s:y b:7 i:4
    SetVariable
    Jump @loop
    end:
  )"));
  EXPECT_EQ(Var("beforeLocal"), "number 1");
  EXPECT_EQ(Var("afterLocal"), "number 9");
  EXPECT_EQ(Var("x"), "number 1") << "the local stayed in its call";
  EXPECT_EQ(Var("inWith"), "number 5");
  EXPECT_EQ(Var("afterWith"), "number 1");
  EXPECT_EQ(Var("firstCall"), "undefined undefined");
  EXPECT_EQ(Var("missed"), "number 4");
  EXPECT_EQ(Var("called"), "number 2") << "the redefined function";
}

TEST_F(WispInterpreter, FunctionsReadThisAndArgumentsHoweverTheNameIsMade) {
  // A body that can name this or arguments gets them however the name is made: a literal,
  // a pool entry, a computed text, or a computed text that a jump carries onto the look-up.
  // A body that cannot still runs, and a construction of it still answers its object.
  EXPECT_TRUE(Run(R"(
    ConstantPool w:1 s:this
    Push b:0 s:o b:0 s:k b:7 i:7 b:7 i:1
    InitObject
    SetVariable
    DefineFunction s:direct w:0 w:@e1
    Push b:0 s:this
    GetVariable
    Push b:0 s:k
    GetMember
    Return
    e1:
    DefineFunction s:built w:0 w:@e2
    Push b:0 s:th b:0 s:is
    StringAdd
    GetVariable
    Push b:0 s:k
    GetMember
    Return
    e2:
    DefineFunction s:pooled w:0 w:@e3
    Push b:8 b:0
    GetVariable
    Push b:0 s:k
    GetMember
    Return
    e3:
    DefineFunction s:jumped w:0 w:@e4
    Push b:0 s:argu b:0 s:ments
    StringAdd
    Jump @get
    Push b:0 s:x
    get:
    GetVariable
    Push b:0 s:length
    GetMember
    Return
    e4:
    DefineFunction s:plain w:1 s:a w:@e5
    Push b:0 s:a
    GetVariable
    Increment
    Return
    e5:
    Push b:0 s:o
    GetVariable
    Push b:0 s:f1 b:0 s:direct
    GetVariable
    SetMember
    Push b:0 s:o
    GetVariable
    Push b:0 s:f2 b:0 s:built
    GetVariable
    SetMember
    Push b:0 s:o
    GetVariable
    Push b:0 s:f3 b:0 s:pooled
    GetVariable
    SetMember
    Push b:0 s:r1 b:7 i:0 b:0 s:o
    GetVariable
    Push b:0 s:f1
    CallMethod
    SetVariable
    Push b:0 s:r2 b:7 i:0 b:0 s:o
    GetVariable
    Push b:0 s:f2
    CallMethod
    SetVariable
    Push b:0 s:r3 b:7 i:0 b:0 s:o
    GetVariable
    Push b:0 s:f3
    CallMethod
    SetVariable
    Push b:0 s:r4 b:7 i:5 b:7 i:4 b:7 i:2 b:0 s:jumped
    CallFunction
    SetVariable
    Push b:0 s:r5 b:7 i:4 b:7 i:1 b:0 s:plain
    CallFunction
    SetVariable
    Push b:0 s:r6 b:7 i:0 b:0 s:plain
    NewObject
    TypeOf
    SetVariable
  )"));
  EXPECT_EQ(Var("r1"), "number 7");
  EXPECT_EQ(Var("r2"), "number 7") << "a computed name";
  EXPECT_EQ(Var("r3"), "number 7") << "a pool entry";
  EXPECT_EQ(Var("r4"), "number 2") << "a computed name carried by a jump";
  EXPECT_EQ(Var("r5"), "number 5");
  EXPECT_EQ(Var("r6"), "string object");
}

TEST_F(WispInterpreter, RegisterStepsGiveTheResultsOfTheActionsOneByOne) {
  // Push r, Increment or Decrement, StoreRegister s, Pop: into another register, below 0, past
  // the largest inline integer, on a double and on a text; the stack below stays as it was.
  EXPECT_TRUE(Run(R"(
    Push b:0 s:left b:7 i:42
    Push b:7 i:5
    StoreRegister b:0
    Pop
    Push b:4 b:0
    Increment
    StoreRegister b:1
    Pop
    Push b:0 s:r0 b:4 b:0
    SetVariable
    Push b:0 s:r1 b:4 b:1
    SetVariable
    Push b:7 i:0
    StoreRegister b:2
    Pop
    Push b:4 b:2
    Decrement
    StoreRegister b:2
    Pop
    Push b:0 s:below b:4 b:2
    SetVariable
    Push b:7 i:268435455
    StoreRegister b:3
    Pop
    Push b:4 b:3
    Increment
    StoreRegister b:3
    Pop
    Push b:0 s:past b:4 b:3
    SetVariable
    Push b:6 i:1073217536 i:0
    StoreRegister b:0
    Pop
    Push b:4 b:0
    Increment
    StoreRegister b:0
    Pop
    Push b:0 s:double b:4 b:0
    SetVariable
    Push b:0 s:7
    StoreRegister b:1
    Pop
    Push b:4 b:1
    Decrement
    StoreRegister b:1
    Pop
    Push b:0 s:text b:4 b:1
    SetVariable
    SetVariable
  )"));
  EXPECT_EQ(Var("r0"), "number 5");
  EXPECT_EQ(Var("r1"), "number 6");
  EXPECT_EQ(Var("below"), "number -1");
  EXPECT_EQ(Var("past"), "number 268435456");
  EXPECT_EQ(Var("double"), "number 2.5");
  EXPECT_EQ(Var("text"), "number 6");
  EXPECT_EQ(Var("left"), "number 42");

  // Actions taken inside a push still count as run: Push, StoreRegister (its Pop with it),
  // Push, Increment, StoreRegister, then Push and the Multiply taking its literal, Pop.
  const u64 before = m_Player->ActionsRun();
  EXPECT_TRUE(Run(R"(
    Push b:7 i:1
    StoreRegister b:0
    Pop
    Push b:4 b:0
    Increment
    StoreRegister b:0
    Pop
    Push b:4 b:0 b:7 i:3
    Multiply
    Pop
  )"));
  EXPECT_EQ(m_Player->ActionsRun() - before, 8u);
}

TEST_F(WispInterpreter, ACountedLoopTakenWithItsPushesGivesWhatItsActionsOneByOneGive) {
  // A register compared with a literal at a loop's head and stepped with the jump back at its
  // end, each taken with its push, while the register runs past what the shortcuts take (past
  // the largest inline integer, below 0, a double). A body of register arithmetic runs with
  // the head it follows, from a number or from a text whose first turn runs one by one. Each
  // loop runs again inside a try block, where every action runs by itself: the results and
  // the count of actions run agree (the try block adds its own action).
  struct Case {
    const char* start;
    const char* head;  // the compare and the step of the loop
    const char* step;
    const char* expected;
    const char* body = "";
    const char* setup = "Push b:7 i:0\n StoreRegister b:1\n Pop";
    const char* acc = "number 0";  // what the body leaves in register 1
  };
  const char* body = "Push b:4 b:1 b:4 b:0 b:7 i:3\n Multiply\n Add2\n Push b:7 i:1000\n Modulo\n StoreRegister b:1\n Pop";
  const Case cases[] = {
      {"b:7 i:268435450", "b:7 i:268435460\n Less2\n Not", "Increment", "number 268435460"},
      {"b:7 i:3", "b:7 i:4294967293\n Greater\n Not", "Decrement", "number -3"},
      {"b:6 i:1071644672 i:0", "b:6 i:1074528256 i:0\n Less2\n Not", "Increment", "number 3.5"},
      {"b:7 i:0", "b:7 i:5\n Less2\n Not\n Not\n Not", "Increment", "number 5"},
      {"b:7 i:0", "b:7 i:100\n Less2\n Not", "Increment", "number 100", body,
       "Push b:7 i:0\n StoreRegister b:1\n Pop", "number 850"},
      {"b:7 i:0", "b:7 i:100\n Less2\n Not", "Increment", "number 100", body,
       "Push b:0 s:5\n StoreRegister b:1\n Pop", "number 900"},
      // Register 2 holds a text from the second turn on: the body's run gives way to its
      // actions, which join the texts.
      {"b:7 i:0", "b:7 i:4\n Less2\n Not", "Increment", "number 4",
       "Push b:4 b:1 b:4 b:2\n Add2\n StoreRegister b:1\n Pop\n Push b:0 s:x\n StoreRegister b:2\n Pop",
       "Push b:7 i:0\n StoreRegister b:1\n Pop\n Push b:7 i:1\n StoreRegister b:2\n Pop", "string 1xxx"},
  };
  for (const Case& c : cases) {
    const std::string loop = std::string(R"(
      Push )") + c.start + R"(
      StoreRegister b:0
      Pop
      )" + c.setup + R"(
      loop:
      Push b:4 b:0 )" + c.head + R"(
      If @end
      )" + c.body + R"(
      Push b:4 b:0
      )" + c.step + R"(
      StoreRegister b:0
      Pop
      Jump @loop
      end:
      Push b:0 s:i b:4 b:0
      SetVariable
      Push b:0 s:acc b:4 b:1
      SetVariable
    )";
    u64 before = m_Player->ActionsRun();
    ASSERT_TRUE(Run(loop)) << c.head;
    const u64 taken = m_Player->ActionsRun() - before;
    EXPECT_EQ(Var("i"), c.expected) << c.head;
    EXPECT_EQ(Var("acc"), c.acc) << c.head;
    ASSERT_TRUE(Run(R"(Push b:0 s:i b:3 b:0 s:acc b:3
      SetVariable
      SetVariable)"));
    before = m_Player->ActionsRun();
    ASSERT_TRUE(Run("Try b:1 w:@tryEnd-@tryStart w:0 w:0 s:e\n tryStart:\n" + loop + "\n tryEnd:\n"));
    EXPECT_EQ(Var("i"), c.expected) << c.head << " inside a try block";
    EXPECT_EQ(Var("acc"), c.acc) << c.head << " inside a try block";
    EXPECT_EQ(m_Player->ActionsRun() - before, taken + 1) << c.head;
  }
}

TEST_F(WispInterpreter, ANumberRunTakenAtOnceGivesWhatItsActionsOneByOneGive) {
  // Runs of register and number pushes with arithmetic, steps, stores and pops after them,
  // taken at once from their first push, and again inside a try block where every action
  // runs by itself: the registers (written out after each case as variables), the values
  // left on the stack and the count of actions run agree. Among them: integer and double
  // results, division and remainder by 0 and of negatives, a register holding a text (the
  // run is not taken), a register read after the run stored it, a NaN ordering, and values
  // left for a SetVariable after the run.
  const char* setup = R"(
    Push b:7 i:7
    StoreRegister b:0
    Pop
    Push b:6 i:1073217536 i:0
    StoreRegister b:1
    Pop
    Push b:0 s:12
    StoreRegister b:2
    Pop
    Push b:7 i:0
    StoreRegister b:3
    Pop
  )";
  const char* cases[] = {
      // (r0 * 3 + r1) % 4, stored with its Pop, then r1 / 0 and r1 - 10 kept.
      "Push b:4 b:0 b:7 i:3\n Multiply\n Push b:4 b:1\n Add2\n Push b:7 i:4\n Modulo\n StoreRegister b:3\n Pop\n"
      "Push b:4 b:1 b:7 i:0\n Divide\n StoreRegister b:1\n Pop\n Push b:4 b:0 b:7 i:10\n Subtract\n StoreRegister b:0\n Pop",
      // A remainder of a negative, by 0, and a double's; Increment and Decrement.
      "Push b:4 b:0 b:7 i:4294967282\n Add2\n Push b:7 i:3\n Modulo\n StoreRegister b:3\n Pop\n"
      "Push b:4 b:0 b:7 i:0\n Modulo\n StoreRegister b:0\n Pop\n"
      "Push b:4 b:1 b:6 i:1072693248 i:0\n Modulo\n Increment\n Increment\n Decrement\n StoreRegister b:1\n Pop",
      // 0 times a negative stored, and a double divided by it.
      "Push b:4 b:3 b:6 i:3220701184 i:0\n Multiply\n StoreRegister b:3\n Pop\n"
      "Push b:4 b:1 b:4 b:3\n Divide\n StoreRegister b:1\n Pop",
      // A register holding a text: added to as one by one (the text is joined), and a number
      // stored over a text.
      "Push b:4 b:2 b:7 i:1\n Add2\n StoreRegister b:3\n Pop\n Push b:4 b:0 b:7 i:1\n Add2\n StoreRegister b:2\n Pop",
      // r0 read after the run stored it; a store without its Pop, the value then popped.
      "Push b:4 b:0 b:7 i:2\n Multiply\n StoreRegister b:0\n Pop\n Push b:4 b:0 b:4 b:0\n Add2\n StoreRegister b:3\n Pop\n"
      "Push b:4 b:1 b:6 i:1071644672 i:0\n Add\n StoreRegister b:1\n Pop",
      // An ordering of equal numbers.
      "Push b:4 b:0 b:7 i:0\n Add2\n Push b:7 i:7\n Less2\n If @equal\n Push b:0 s:small b:5 b:1\n SetVariable\n equal:",
      // Values left for the SetVariable after the run; a double's step.
      "Push b:4 b:1 b:7 i:2\n Multiply\n Increment\n Push b:0 s:left\n StackSwap\n SetVariable",
      // An ordering for an If, and one of NaN (0 / 0 < 1 is undefined, so Not gives true).
      "Push b:4 b:0 b:7 i:3\n Add2\n Push b:7 i:9\n Greater\n Not\n If @big\n Push b:0 s:small b:5 b:1\n SetVariable\n big:\n"
      "Push b:7 i:0 b:7 i:0\n Divide\n Push b:7 i:1\n Less2\n Not\n If @nan\n Push b:0 s:ordered b:5 b:1\n SetVariable\n nan:",
  };
  const char* write = R"(
    Push b:0 s:r0 b:4 b:0
    SetVariable
    Push b:0 s:r1 b:4 b:1
    SetVariable
    Push b:0 s:r2 b:4 b:2
    SetVariable
    Push b:0 s:r3 b:4 b:3
    SetVariable
  )";
  const char* names[] = {"r0", "r1", "r2", "r3", "left", "small", "ordered"};
  // The registers last as long as a run: each case runs with its set-up and write-out.
  for (const char* c : cases) {
    std::vector<std::string> got[2];
    u64 counts[2] = {};
    for (int inTry = 0; inTry < 2; ++inTry) {
      ASSERT_TRUE(Run("Push b:0 s:left b:3\n SetVariable\n Push b:0 s:small b:3\n SetVariable\n Push b:0 s:ordered b:3\n SetVariable"));
      const std::string body = std::string(c) + "\n";
      const u64 before = m_Player->ActionsRun();
      ASSERT_TRUE(Run(std::string(setup) +
                      (inTry ? "Try b:1 w:@tryEnd-@tryStart w:0 w:0 s:e\n tryStart:\n" + body + " tryEnd:\n" : body) +
                      write))
          << c;
      counts[inTry] = m_Player->ActionsRun() - before;
      for (const char* name : names) got[inTry].push_back(Var(name));
    }
    EXPECT_EQ(got[0], got[1]) << c;
    EXPECT_EQ(counts[0] + 1, counts[1]) << c;
  }
}

TEST_F(WispInterpreter, ADoubleStoredIntoARegisterHoldingOneStaysItsOwnCopy) {
  // StoreRegister without a Pop copies the top into the register: a double over a double
  // is written into the register's own block. The stack's value and the register's then
  // change apart (a literal added to the top in place, a later store into the register),
  // and a double over an integer, and an integer over a double, are stored as before.
  EXPECT_TRUE(Run(R"(
    Push b:6 i:1071644672 i:0   # 0.5
    StoreRegister b:1
    Pop
    Push b:6 i:1073217536 i:0   # 1.5
    StoreRegister b:1
    Push b:6 i:1070596096 i:0   # 0.25
    Add2
    StoreRegister b:2
    Pop
    Push b:0 s:r1 b:4 b:1
    SetVariable
    Push b:0 s:top b:4 b:2
    SetVariable
    Push b:0 s:kept
    Push b:6 i:1074003968 i:0   # 2.5
    StoreRegister b:1
    Push b:6 i:1074921472 i:0   # 4.5
    StoreRegister b:1
    Pop
    SetVariable
    Push b:0 s:later b:4 b:1
    SetVariable
    Push b:7 i:7
    StoreRegister b:1
    Pop
    Push b:6 i:1071644672 i:0   # 0.5
    StoreRegister b:1
    Pop
    Push b:0 s:overInteger b:4 b:1
    SetVariable
    Push b:7 i:9
    StoreRegister b:1
    Pop
    Push b:0 s:overDouble b:4 b:1
    SetVariable
  )"));
  EXPECT_EQ(Var("r1"), "number 1.5");
  EXPECT_EQ(Var("top"), "number 1.75") << "the stack's copy changed alone";
  EXPECT_EQ(Var("kept"), "number 2.5") << "the stack's value outlived the register's next store";
  EXPECT_EQ(Var("later"), "number 4.5");
  EXPECT_EQ(Var("overInteger"), "number 0.5");
  EXPECT_EQ(Var("overDouble"), "number 9");
}

TEST_F(WispInterpreter, ANumberLiteralTakenByTheNextActionGivesWhatItsPushWould) {
  // Each case runs with the literal ending its push right before the action, and again with
  // two StackSwap actions between them, which keep the literal a value of its own.
  struct Case {
    const char* lower;
    const char* literal;
    const char* action;
  };
  const char* seven = "b:7 i:7";
  const char* half = "b:6 i:1071644672 i:0";
  const char* twoAndAHalf = "b:6 i:1074003968 i:0";
  const char* nan = "b:6 i:2146959360 i:0";
  const Case cases[] = {
      {seven, twoAndAHalf, "Add2"},   {seven, twoAndAHalf, "Subtract"}, {seven, twoAndAHalf, "Multiply"},
      {seven, twoAndAHalf, "Divide"}, {seven, twoAndAHalf, "Modulo"},   {seven, twoAndAHalf, "Less2"},
      {seven, twoAndAHalf, "Greater"}, {seven, twoAndAHalf, "Add"},     {half, "b:7 i:3", "Add2"},
      {half, "b:7 i:3", "Multiply"},  {half, "b:7 i:3", "Modulo"},      {half, "b:7 i:3", "Less2"},
      {seven, "b:7 i:0", "Divide"},   {seven, "b:7 i:0", "Modulo"},     {seven, "b:7 i:4294967293", "Add2"},
      {seven, "b:7 i:4294967293", "Modulo"},  {seven, "b:7 i:4294967293", "Greater"},   {"b:0 s:12", twoAndAHalf, "Add2"},
      {"b:0 s:12", twoAndAHalf, "Multiply"}, {seven, nan, "Less2"},     {"b:7 i:0", "b:7 i:4294967295", "Multiply"},
  };
  std::string source;
  u32 k = 0;
  for (const Case& c : cases) {
    for (const char* between : {"", "StackSwap\nStackSwap\n"}) {
      source += std::string("Push b:0 s:v") + std::to_string(k++) + " " + c.lower + " " + c.literal + "\n";
      source += std::string(between) + c.action + "\nSetVariable\n";
    }
  }
  // A register and a literal pushed alone, and ending a longer push, for the action after
  // them; the third of each three keeps them values of their own. A register holding a
  // double is first taken while the run has no spare double.
  u32 w = 0;
  for (const char* lower : {half, seven, "b:0 s:12", nan}) {
    source += std::string("Push ") + lower + "\nStoreRegister b:0\nPop\n";
    for (const char* literal : {"b:7 i:3", twoAndAHalf, "b:7 i:7", nan, "b:7 i:0"})
      for (const char* action : {"Less2", "Greater", "Add2", "Subtract", "Multiply", "Divide", "Modulo", "Add"}) {
        const std::string pair = std::string("b:4 b:0 ") + literal;
        source += "Push b:0 s:w" + std::to_string(w++) + "\nPush " + pair + "\n" + action + "\nSetVariable\n";
        source += "Push b:0 s:w" + std::to_string(w++) + " " + pair + "\n" + action + "\nSetVariable\n";
        source += "Push b:0 s:w" + std::to_string(w++) + "\nPush " + pair + "\nStackSwap\nStackSwap\n" + action +
                  "\nSetVariable\n";
      }
  }
  // A register compared by Less2 in front of Not and If: 1 < 2 holds, so the branch is not
  // taken.
  source += R"(
    Push b:0 s:branch b:0 s:taken
    Push b:7 i:1
    StoreRegister b:1
    Pop
    Push b:4 b:1 b:7 i:2
    Less2
    Not
    If @skip
    Pop
    Push b:0 s:through
    skip:
    SetVariable
  )";
  ASSERT_TRUE(Run(source));
  for (u32 i = 0; i < k; i += 2) {
    const std::string taken = "v" + std::to_string(i), pushed = "v" + std::to_string(i + 1);
    EXPECT_EQ(Var(taken.c_str()), Var(pushed.c_str())) << cases[i / 2].literal << " " << cases[i / 2].action;
  }
  for (u32 i = 0; i < w; i += 3) {
    const std::string alone = "w" + std::to_string(i), ending = "w" + std::to_string(i + 1),
                      pushed = "w" + std::to_string(i + 2);
    EXPECT_EQ(Var(alone.c_str()), Var(pushed.c_str())) << alone;
    EXPECT_EQ(Var(ending.c_str()), Var(pushed.c_str())) << ending;
  }
  EXPECT_EQ(Var("w0"), "boolean true") << "0.5 < 3";
  EXPECT_EQ(Var("w12"), "number 1.5") << "0.5 * 3";
  EXPECT_EQ(Var("w120"), "boolean false") << "7 < 3";
  EXPECT_EQ(Var("w123"), "boolean true") << "7 > 3";
  EXPECT_EQ(Var("w138"), "number 1") << "7 % 3";
  EXPECT_EQ(Var("v0"), "number 9.5");
  EXPECT_EQ(Var("v6"), "number 2.8");
  EXPECT_EQ(Var("v10"), "boolean false");
  EXPECT_EQ(Var("v16"), "number 3.5");
  EXPECT_EQ(Var("v34"), "string 122.5");
  EXPECT_EQ(Var("branch"), "string through");
}

TEST_F(WispInterpreter, ANameTextReadAtOnceGivesWhatItsValueWould) {
  // Each read runs with the name's text ending the push right before GetVariable or
  // GetMember, and again with the name pushed from a register, which keeps it a value.
  struct Case {
    const char* object;  // pushed before the name for GetMember, null for GetVariable
    const char* name;
  };
  const Case cases[] = {
      {nullptr, "x"},    {nullptr, "missing"}, {nullptr, "/:x"},     {nullptr, "_root.x"}, {nullptr, "this"},
      {nullptr, "o.y"},  {"b:0 s:o", "y"},     {"b:0 s:o", "gone"},  {"b:0 s:abc", "length"}, {"b:3", "y"},
      {"b:2", "y"},      {"b:7 i:5", "y"},
  };
  std::string source = R"(
    Push b:0 s:x b:7 i:5
    SetVariable
    Push b:0 s:o b:0 s:y b:7 i:7 b:7 i:1
    InitObject
    SetVariable
  )";
  u32 k = 0;
  for (const Case& c : cases) {
    const std::string object = c.object ? std::string(c.object) == "b:0 s:o" ? "Push b:0 s:o\nGetVariable\n"
                                                                            : std::string("Push ") + c.object + "\n"
                                        : "";
    const char* action = c.object ? "GetMember" : "GetVariable";
    source += "Push b:0 s:t" + std::to_string(k) + "\n" + object + "Push b:0 s:" + c.name + "\n" + action +
              "\nSetVariable\n";
    source += std::string("Push b:0 s:") + c.name + "\nStoreRegister b:3\nPop\nPush b:0 s:v" + std::to_string(k) +
              "\n" + object + "Push b:4 b:3\n" + action + "\nSetVariable\n";
    ++k;
  }
  ASSERT_TRUE(Run(source.c_str()));
  for (u32 i = 0; i < k; ++i) {
    const std::string taken = "t" + std::to_string(i), pushed = "v" + std::to_string(i);
    EXPECT_EQ(Var(taken.c_str()), Var(pushed.c_str())) << cases[i].name;
  }
  EXPECT_EQ(Var("t0"), "number 5");
  EXPECT_EQ(Var("t1"), "undefined undefined");
  EXPECT_EQ(Var("t6"), "number 7");
  EXPECT_EQ(Var("t8"), "number 3");
  EXPECT_EQ(Var("t9"), "undefined undefined");
  EXPECT_EQ(m_Player->StackDepth(), 0u);
}

TEST_F(WispInterpreter, ConstantPoolsAndRegisters) {
  EXPECT_TRUE(Run(R"(
    ConstantPool w:5 s:a s:b s:c s:d s:e
    Push b:0 s:p4 b:8 b:4
    SetVariable
    Push b:0 s:p5 b:8 b:5
    SetVariable
    Push b:7 i:9
    StoreRegister b:3
    Pop
    Push b:7 i:8
    StoreRegister b:4
    Pop
    Push b:0 s:r3 b:4 b:3
    SetVariable
    Push b:0 s:r4 b:4 b:4
    SetVariable
  )"));
  EXPECT_EQ(Var("p4"), "string e");
  EXPECT_EQ(Var("p5"), "undefined undefined") << "index 5 of a five-entry pool";
  EXPECT_EQ(Var("r3"), "number 9");
  EXPECT_EQ(Var("r4"), "undefined undefined") << "register 4 without local registers";
  EXPECT_EQ(m_Player->StackDepth(), 0u) << "StoreRegister and Pop fused; the Pop after register 4 ran alone";

  EXPECT_FALSE(Run("ConstantPool w:0\nPush b:0 s:afterPool b:5 b:1\nSetVariable"));
  EXPECT_TRUE(m_Player->Aborted()) << "an empty pool aborts the player";
  EXPECT_EQ(Var("afterPool"), "missing");
}

TEST_F(WispInterpreter, BlocksEndAtBadJumpsAndActionsThatRunPastThem) {
  const std::vector<u8> setMark = Assemble("Push b:0 s:mark b:5 b:1\nSetVariable");
  struct Case {
    const char* what;
    std::vector<u8> head;
  };
  const Case cases[] = {
      {"a jump past the end", Assemble("Jump w:1000")},
      {"a jump before the start", Assemble("Jump w:0xFF00")},
      {"a branch past the end", Assemble("Push b:5 b:1\nIf w:1000")},
      {"a function body past the end", Assemble("DefineFunction s:bad w:0 w:600")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<u8> code = c.head;
    code.insert(code.end(), setMark.begin(), setMark.end());
    EXPECT_TRUE(Run(code));
    EXPECT_EQ(Var("mark"), "missing");
    EXPECT_EQ(Var("bad"), "missing");
  }
  // An action whose length runs past the block: its operands are never read.
  std::vector<u8> code = setMark;
  code.insert(code.begin(), {0x96, 0xF0, 0x00, 0x00, 'x', 0});
  EXPECT_TRUE(Run(code));
  EXPECT_EQ(Var("mark"), "missing");
  EXPECT_FALSE(m_Player->Aborted());
}

TEST_F(WispInterpreter, CallRunsTheFrameCodeOfALabelledFrameFirst) {
  Load({{Assemble("Push b:0 s:other\nCall\nPush b:0 s:order b:0 s:order\nGetVariable\nPush b:0 s:+main\nAdd2\n"
                  "SetVariable"),
         ""},
        {Assemble("Push b:0 s:order b:0 s:other\nSetVariable"), "other"}});
  EXPECT_TRUE(RunFirstFrame());
  EXPECT_EQ(Var("order"), "string other+main");
  EXPECT_EQ(m_List->ContextCount(), 0u);
}

TEST_F(WispInterpreter, SystemSecurityAnswersForTheCurrentScope) {
  m_Player->SetCurrentScope(m_Player->Security()->GetScope("http://games.example/menu.uef", 1, 1));
  EXPECT_TRUE(Run(R"(
    Push b:0 s:any b:0 s:* b:7 i:1 b:0 s:System.security
    GetVariable
    Push b:0 s:allowDomain
    CallMethod
    SetVariable
    Push b:0 s:none b:7 i:0 b:0 s:System.security
    GetVariable
    Push b:0 s:allowDomain
    CallMethod
    SetVariable
    Push b:0 s:sandbox b:0 s:System.security.sandboxType
    GetVariable
    SetVariable
    Push b:0 s:member b:0 s:System.security
    GetVariable
    Push b:0 s:sandboxType
    GetMember
    SetVariable
  )"));
  EXPECT_EQ(Var("member"), "string remote");
  EXPECT_EQ(Var("any"), "boolean true");
  EXPECT_EQ(Var("none"), "boolean false");
  EXPECT_EQ(Var("sandbox"), "string remote");
}

// A function made by code of one domain runs inside that domain's holder when code of
// another calls it: the object it makes takes its holder, and the caller's holder is
// current again afterwards. Each domain has a global object of its own.
TEST_F(WispInterpreter, AFunctionRunsInsideTheHolderItWasMadeIn) {
  SecurityScope* remote = m_Player->Security()->GetScope("http://games.example/menu.uef", 1, 1);
  m_Player->SetCurrentScope(remote);
  EXPECT_TRUE(Run(R"(
    DefineFunction s:make w:0 w:@makeEnd
    Push b:7 i:0
    InitObject
    Return
    makeEnd:
    Push b:0 s:_global
    GetVariable
    Push b:0 s:make b:0 s:make
    GetVariable
    SetMember
  )"));
  ScriptObject* remoteGlobal = m_Player->GetGlobalObject(false);
  ASSERT_NE(remoteGlobal, nullptr);
  Value make;
  ASSERT_TRUE(m_Player->GetMemberByName(remoteGlobal, "make", make, 0));
  ASSERT_NE(make.AsObject(), nullptr);
  EXPECT_EQ(make.AsObject()->Holder(), remote);

  SecurityScope* local = m_Player->Security()->GetScope("file:///ui/menu.uef", 1, 1);
  m_Player->SetCurrentScope(local);
  EXPECT_NE(m_Player->GetGlobalObject(true), remoteGlobal) << "another domain, another global object";
  Value made;
  EXPECT_TRUE(m_Player->CallValue(nullptr, make, nullptr, 0, made));
  ASSERT_NE(made.AsObject(), nullptr);
  EXPECT_EQ(made.AsObject()->Holder(), remote) << "the body ran inside the function's holder";
  EXPECT_EQ(m_Player->CurrentScope(), local);
  ScriptObject* here = m_Player->CreateObject();
  EXPECT_EQ(here->Holder(), local);
  here->Release();
  made.Release(&m_Context);
  make.Release(&m_Context);
  m_Player->SetCurrentScope(nullptr);
}

TEST_F(WispInterpreter, OutsideAFrameUpdateBlocksAreConsumedWithoutRunning) {
  m_Player->SetInUpdate(false);
  EXPECT_TRUE(Run("Push b:0 s:ran b:5 b:1\nSetVariable"));
  EXPECT_EQ(Var("ran"), "missing");
}

TEST_F(WispInterpreter, ScriptLimitsKeepTheirCapsAndAnEndlessLoopIsAskedAbout) {
  Load({{{}, ""}}, 300, 200);
  EXPECT_TRUE(m_Root->HasScriptLimits());
  m_Player->SetScriptLimits(m_Root->ScriptLimitDepth(), m_Root->ScriptLimitSeconds());
  EXPECT_EQ(m_Player->CallDepthLimit(), 256u);
  EXPECT_EQ(m_Player->ScriptTimeLimit(), 120000u);
  m_Player->SetScriptLimits(100, 10);
  EXPECT_EQ(m_Player->CallDepthLimit(), 100u);
  EXPECT_EQ(m_Player->ScriptTimeLimit(), 10000u);

  // The clock moves a second per reading: each check finds the limit passed. The first
  // answer keeps the script going (the clock restarts), the second stops it.
  u32 now = 0;
  m_Player->SetScriptClock(&SteppingClock, &now);
  m_Player->SetScriptTimeLimit(500);
  m_Player->stopAt = 2;
  EXPECT_FALSE(Run("top:\nJump @top"));
  EXPECT_EQ(m_Player->asked, 2u);
  EXPECT_TRUE(m_Player->Aborted());
  EXPECT_EQ(m_Player->HostResult(), -30) << "the host is told with code 4";
  EXPECT_EQ(m_Player->PlayerState(), 1);
  EXPECT_EQ(m_List->ContextCount(), 0u);
  // Nothing of the movie runs again.
  EXPECT_FALSE(Run("Push b:0 s:ran b:5 b:1\nSetVariable"));
  EXPECT_EQ(Var("ran"), "missing");
  EXPECT_EQ(m_Player->asked, 2u);
}

}  // namespace
}  // namespace Wisp
