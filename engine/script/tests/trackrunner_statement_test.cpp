// The link pass marks two statement shapes on 4-byte globals (scriptfastpath.h), which the
// interpreter loop runs as one step each. Every list here runs twice from the same state on
// an instance: through TrackRunner::RunNodes, and node by node through ScriptVm::Evaluate.
// Both runs must end alike: the answer, the tops, the entries, the byte stack, the globals,
// the errors and the fault.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/script/scriptfastpath.h"
#include "engine/script/tests/scriptcallfixture.h"

namespace calltest {
namespace {

using scripttest::Errors;
using scripttest::EvaluateEach;

struct Outcome {
  Keel::uptr answer;  // a status, or the unit the run ended on (offset by 7)
  u32 byteTop;
  u32 count;
  std::vector<const void*> entries;  // the top entries, at most 8
  std::vector<u8> bytes;             // the start and the end of the byte stack
  std::vector<u8> globals;
  std::vector<std::string> errors;
  bool faulted;
};

struct StatementCase {
  const char* what;
  std::vector<u32> words;
  bool marked;      // the first node carries a statement mark
  u32 byteTop = 0;  // the tops the run starts on
  u32 count = 0;
  s32 mark = 0;     // the global the statements use, before the run
};

class StatementTest : public CallTest {
 protected:
  void SetUp() override {
    CallTest::SetUp();
    PutModels({});
    me = Instance(kRoot);
    ASSERT_NE(me, nullptr);
  }

  // pushMark: the mark's address pushed above the statement base (a run entering a statement
  // after its first node finds it there).
  void Prepare(const StatementCase& c, bool pushMark = false) {
    Errors().clear();
    TrackRunner::BeginInstance(me);
    ScriptFrame& f = ScriptVm::Frame();
    track = {};
    track.tag = kScriptTagTrack;
    f.track = &track;
    f.function = nullptr;
    f.rule = nullptr;
    f.kind = ScriptFrame::kTrack;
    std::memset(ScriptStack::Bytes(), 0, 256);
    std::memset(ScriptStack::Bytes() + ScriptStack::kByteCapacity - 256, 0, 256);
    std::memset(me->globalCurrent, 0, me->GlobalSize());
    SetGlobal(me, kMark, static_cast<u32>(c.mark));
    ScriptStack::SetTops(c.byteTop, c.count);
    ScriptVm::MarkStatementBase();
    if (pushMark) ScriptStack::PushAddress(me->globalCurrent + kMark, 4);
  }

  Outcome Take(const u8* answer, const u8* list) {
    Outcome o;
    o.answer = ScriptIsStatus(answer) ? ScriptStatusOf(answer) : 7 + (answer - list) / 8;
    o.byteTop = ScriptStack::ByteTop();
    o.count = ScriptStack::Count();
    for (u32 d = 0; d < 8 && d < o.count; ++d) o.entries.push_back(ScriptStack::Peek(d));
    const u8* bytes = ScriptStack::Bytes();
    o.bytes.assign(bytes, bytes + 256);
    o.bytes.insert(o.bytes.end(), bytes + ScriptStack::kByteCapacity - 256, bytes + ScriptStack::kByteCapacity);
    o.globals.assign(me->globalCurrent, me->globalCurrent + me->GlobalSize());
    o.errors = Errors();
    o.faulted = ScriptVm::Faulted();
    return o;
  }

  // from: the unit the runs start at.
  void Check(const std::vector<StatementCase>& cases, u32 from = 0) {
    for (const StatementCase& c : cases) {
      SCOPED_TRACE(c.what);
      ScriptAssembler a;
      for (u32 w : c.words) a.Word(w);
      u8* list = Build(a);
      EXPECT_EQ(c.marked, (ScriptStack::Read<u64>(list) >> 32) != 0);
      Prepare(c, from != 0);
      Outcome run;
      const std::vector<u32> ran = scripttest::RunsDuring([&] { run = Take(TrackRunner::RunNodes(list + 8 * from), list); });
      Prepare(c, from != 0);
      Outcome evaluated;
      const std::vector<u32> ranEach = scripttest::RunsDuring([&] { evaluated = Take(EvaluateEach(list + 8 * from), list); });
      ScriptVm::ClearFault();
      // A statement counts a run of each of its nodes, as they count run one by one.
      EXPECT_TRUE(ran == ranEach);
      EXPECT_NE(ran, std::vector<u32>(ran.size(), 0u));
      EXPECT_EQ(evaluated.answer, run.answer);
      EXPECT_EQ(evaluated.byteTop, run.byteTop);
      EXPECT_EQ(evaluated.count, run.count);
      EXPECT_TRUE(evaluated.entries == run.entries);
      EXPECT_TRUE(evaluated.bytes == run.bytes);
      EXPECT_TRUE(evaluated.globals == run.globals);
      EXPECT_EQ(evaluated.errors, run.errors);
      EXPECT_EQ(evaluated.faulted, run.faulted);
    }
  }

  // if (mark <comparison> k) ... : the test shape, then a node that shows which way it went.
  static std::vector<u32> Test(const char* comparison, const char* jump, s32 k, s32 offset = kMark) {
    ScriptAssembler a;
    a.Keyword("globalvar", {offset, 4}).Int(k).Keyword(comparison).Jump(jump, "x");
    a.Int(1).Label("x").Int(2);
    return a.Words();
  }
  // mark += c or mark -= c, then a literal, or a jump over one.
  static std::vector<u32> Step(const char* op, s32 c, s32 offset = kMark, bool jump = false) {
    ScriptAssembler a;
    a.Keyword("globalvar", {offset, 4}).Keyword("globalvar", {offset, 4});
    a.Keyword(op, {c}).Keyword("affect4");
    if (jump) a.Jump("jump", "x").Int(1).Label("x");
    a.Int(9);
    return a.Words();
  }

  ScrModifier* me = nullptr;
};

// Every comparison with both jumps, on values below, at and above the literal, and both
// steps, wrapping at the integer bounds.
TEST_F(StatementTest, StatementsMatchTheirNodes) {
  std::vector<StatementCase> cases;
  for (const char* comparison : {"intequal", "intdifferent", "intgreateq", "intgreat", "intlesseq", "intless"})
    for (const char* jump : {"jumpfalsesp", "jumptruesp"})
      for (s32 value : {-5, 4, 5, 6, INT32_MIN})
        cases.push_back({comparison, Test(comparison, jump, 5), true, 0, 0, value});
  for (const char* op : {"intplus_cst", "intminus_cst"})
    for (bool jump : {false, true})
      for (s32 value : {0, -3, INT32_MAX, INT32_MIN}) cases.push_back({op, Step(op, 1, kMark, jump), true, 0, 0, value});
  Check(cases);
}

// Near the bounds the statement's nodes run one by one and fault, or report, exactly as
// they do alone: a stack that cannot take the statement's two entries, a global past the
// instance's buffer, a statement base past the stacks, and a run without a script me
// instance; shapes that differ are not marked.
TEST_F(StatementTest, StatementsAtTheBoundsRunTheirNodes) {
  const u32 bytes = ScriptStack::kByteCapacity;
  const u32 pointers = ScriptStack::kPointerCapacity;
  ScriptAssembler otherGlobal, wideGlobal;
  otherGlobal.Keyword("globalvar", {kMark, 4}).Keyword("globalvar", {kExtra, 4}).Keyword("intplus_cst", {1});
  otherGlobal.Keyword("affect4");
  wideGlobal.Keyword("globalvar", {kMark, 8}).Int(1).Keyword("intless").Jump("jumpfalsesp", "x").Label("x");
  Check({
      {"test, one pointer left", Test("intless", "jumpfalsesp", 1), true, 0, pointers - 1},
      {"test, two pointers left", Test("intless", "jumpfalsesp", 1), true, 0, pointers - 2},
      {"test, four bytes left", Test("intless", "jumpfalsesp", 1), true, bytes - 4, 0},
      {"test, eight bytes left", Test("intless", "jumpfalsesp", 1), true, bytes - 8, 0},
      {"step, one pointer left", Step("intplus_cst", 1), true, 0, pointers - 1},
      {"step, four bytes left", Step("intplus_cst", 1), true, bytes - 4, 0},
      {"step and jump, one pointer left", Step("intplus_cst", 1, kMark, true), true, 0, pointers - 1},
      {"test past the globals", Test("intless", "jumptruesp", 1, 62), true},
      {"step past the globals", Step("intminus_cst", 1, 61), true},
      {"two globals", otherGlobal.Words(), false},
      {"an eight-byte global", wideGlobal.Words(), false},
  });
  // The statement base beyond the stacks: the step's assignment faults as affect4 does.
  ScriptAssembler step;
  for (u32 w : Step("intplus_cst", 1)) step.Word(w);
  u8* list = Build(step);
  std::vector<u32> marks;
  for (bool statement : {true, false}) {
    SCOPED_TRACE(statement ? "statement base beyond the stacks" : "node by node");
    Prepare({"", {}, true});
    ScriptVm::Frame().statementByteTop = bytes + 4;
    const u8* answer = statement ? TrackRunner::RunNodes(list) : EvaluateEach(list);
    EXPECT_EQ(ScriptStatusResult(kScriptStatusStop), answer);
    EXPECT_TRUE(ScriptVm::Faulted());
    marks.push_back(Global(me, kMark));
    ScriptVm::ClearFault();
  }
  EXPECT_EQ(marks[1], marks[0]);
  // The global of another instance (the target redirected): no shortcut through me.
  ScrModifier* other = Instance(kRoot);
  ASSERT_NE(other, nullptr);
  ScriptAssembler redirected;
  redirected.Keyword("globalvar", {kOtherRef, 4}).Keyword("ultramdf");
  for (u32 w : Step("intplus_cst", 5)) redirected.Word(w);
  list = Build(redirected);
  Prepare({"", {}, true});
  SetGlobal(me, kOtherRef, Keel::ToRef32(other));
  EXPECT_EQ(list + 8 * (3 + 1 + 9 + 2), TrackRunner::RunNodes(list));
  EXPECT_EQ(5u, Global(other, kMark));
  EXPECT_EQ(0u, Global(me, kMark));
}

// A jump into a statement runs its nodes from there; a registry changed after the link pass
// leaves the marks unused.
TEST_F(StatementTest, JumpsIntoStatementsAndOldMarks) {
  Check({{"into the test's literal", Test("intless", "jumpfalsesp", 5), true, 0, 0, 3}}, 3);
  Check({{"into the step's second global", Step("intplus_cst", 2), true, 0, 0, 7}}, 3);
  ScriptAssembler a;
  for (u32 w : Step("intplus_cst", 2)) a.Word(w);
  u8* list = Build(a);
  // The same record registered again: the registry's generation moves on.
  const ScriptFunctionRecord* probe = ScriptRegistry::Find(kProbeId);
  ASSERT_NE(probe, nullptr);
  const ScriptFunctionRecord again = *probe;
  ASSERT_TRUE(ScriptRegistry::Register(again));
  Prepare({"", {}, true, 0, 0, 40});
  EXPECT_EQ(list + 8 * 11, TrackRunner::RunNodes(list));
  EXPECT_EQ(42u, Global(me, kMark));
  EXPECT_EQ(1u, ScriptStack::Count());  // the literal after the step
}

}  // namespace
}  // namespace calltest
