// The interpreter loop runs its most frequent nodes inline (scriptfastpath.h). Every node
// list here runs twice from the same state: through TrackRunner::RunNodes, and node by node
// through ScriptVm::Evaluate (the evaluators alone). Both runs must end alike: the answer,
// both stack tops and the entries, the bytes, the variable written, the errors and the fault.
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "engine/script/tests/scriptkwfixture.h"

namespace {

using namespace kwtest;
using scripttest::EvaluateEach;

struct Outcome {
  Keel::uptr answer;  // a status, or the unit the run ended on (offset by 7)
  u32 byteTop;
  u32 count;
  std::vector<const void*> entries;  // the top entries, at most 8
  std::vector<u8> bytes;             // the start and the end of the byte stack
  u32 variable;
  std::vector<std::string> errors;
  bool faulted;
};

struct InlineCase {
  const char* what;
  std::function<void(ScriptAssembler&)> nodes;
  u32 byteTop = 0;  // the tops the run starts on
  u32 count = 0;
};

class InlineNodeTest : public KeywordTest {
 protected:
  void Prepare(const InlineCase& c) {
    scripttest::Errors().clear();
    ScriptVm::BeginInstance(nullptr, nullptr);
    std::memset(ScriptStack::Bytes(), 0, 256);
    std::memset(ScriptStack::Bytes() + ScriptStack::kByteCapacity - 256, 0, 256);
    std::memset(LvalueWords(), 0, 16);
    ScriptStack::SetTops(c.byteTop, c.count);
    ScriptVm::MarkStatementBase();
  }

  Outcome Take(const u8* answer) {
    Outcome o;
    o.answer = ScriptIsStatus(answer) ? ScriptStatusOf(answer) : 7 + (answer - Node(0)) / 8;
    o.byteTop = ScriptStack::ByteTop();
    o.count = ScriptStack::Count();
    for (u32 d = 0; d < 8 && d < o.count; ++d) o.entries.push_back(ScriptStack::Peek(d));
    const u8* bytes = ScriptStack::Bytes();
    o.bytes.assign(bytes, bytes + 256);
    o.bytes.insert(o.bytes.end(), bytes + ScriptStack::kByteCapacity - 256, bytes + ScriptStack::kByteCapacity);
    o.variable = LvalueWords()[0];
    o.errors = scripttest::Errors();
    o.faulted = ScriptVm::Faulted();
    return o;
  }

  void Check(const std::vector<InlineCase>& cases) {
    for (const InlineCase& c : cases) {
      SCOPED_TRACE(c.what);
      ScriptAssembler a;
      c.nodes(a);
      ASSERT_TRUE(Build(a));
      Prepare(c);
      Outcome inlined;
      const std::vector<u32> ran = scripttest::RunsDuring([&] { inlined = Take(TrackRunner::RunNodes(Node(0))); });
      ScriptVm::ClearFault();
      Prepare(c);
      Outcome evaluated;
      const std::vector<u32> ranEach = scripttest::RunsDuring([&] { evaluated = Take(EvaluateEach(Node(0))); });
      ScriptVm::ClearFault();
      // An inline node counts its run as its evaluator's run does.
      EXPECT_TRUE(ran == ranEach);
      EXPECT_EQ(evaluated.answer, inlined.answer);
      EXPECT_EQ(evaluated.byteTop, inlined.byteTop);
      EXPECT_EQ(evaluated.count, inlined.count);
      EXPECT_TRUE(evaluated.entries == inlined.entries);
      EXPECT_TRUE(evaluated.bytes == inlined.bytes);
      EXPECT_EQ(evaluated.variable, inlined.variable);
      EXPECT_EQ(evaluated.errors, inlined.errors);
      EXPECT_EQ(evaluated.faulted, inlined.faulted);
    }
  }
};

// Integer operators and comparisons on signed and wrapping operands, then a node that
// runs through its evaluator.
TEST_F(InlineNodeTest, OperatorsAndComparisonsMatchTheirEvaluators) {
  std::vector<InlineCase> cases;
  const std::pair<s32, s32> operands[] = {{-1, 1}, {1, -1}, {5, 5}, {INT_MIN, INT_MAX}, {INT_MAX, 1}, {INT_MIN, 1}};
  for (const char* keyword : {"intless", "intlesseq", "intgreat", "intgreateq", "intequal", "intdifferent",
                              "intplus", "intminus"})
    for (auto [x, y] : operands)
      cases.push_back({keyword, [=](ScriptAssembler& a) { a.Int(x).Int(y).Keyword(keyword).Keyword("intmul_cst", {3}); }});
  for (const char* keyword : {"intplus_cst", "intminus_cst"})
    for (auto [x, y] : operands)
      cases.push_back({keyword, [=](ScriptAssembler& a) { a.Int(x).Keyword(keyword, {y}).Int(2).Keyword("intplus"); }});
  Check(cases);
}

// Jumps taken and not, an assignment through a variable pushed by an evaluator, and a
// statement base above an entry left from before.
TEST_F(InlineNodeTest, JumpsAndAssignmentsMatchTheirEvaluators) {
  Check({
      {"jumpfalsesp taken", [](ScriptAssembler& a) { a.Int(0).Jump("jumpfalsesp", "x").Int(1).Label("x").Int(2); }},
      {"jumpfalsesp not taken", [](ScriptAssembler& a) { a.Int(-4).Jump("jumpfalsesp", "x").Int(1).Label("x").Int(2); }},
      {"jumptruesp taken", [](ScriptAssembler& a) { a.Int(3).Jump("jumptruesp", "x").Int(1).Label("x").Int(2); }},
      {"jumptruesp not taken", [](ScriptAssembler& a) { a.Int(0).Jump("jumptruesp", "x").Int(1).Label("x").Int(2); }},
      {"jump back and out", [](ScriptAssembler& a) {
         a.Jump("jump", "b").Label("a").Int(7).Jump("jump", "c").Label("b").Jump("jump", "a").Label("c");
       }},
      {"affect4", [](ScriptAssembler& a) { a.Int(99).Function(kLvalue4, ScriptRegistry::kOwnerNone).Int(42).Keyword("affect4"); },
       8, 2},
      {"counting loop", [](ScriptAssembler& a) {
         a.Function(kLvalue4, ScriptRegistry::kOwnerNone).Int(0).Keyword("affect4");
         a.Label("loop").Function(kLvalue4, ScriptRegistry::kOwnerNone).Int(5).Keyword("intless").Jump("jumpfalsesp", "end");
         a.Function(kLvalue4, ScriptRegistry::kOwnerNone).Function(kLvalue4, ScriptRegistry::kOwnerNone);
         a.Keyword("intplus_cst", {1}).Keyword("affect4").Jump("jump", "loop").Label("end");
       }},
  });
}

// Where a bound would be crossed the node goes to its evaluator, which faults and reports
// exactly as it does alone; a global variable without a script instance is reported too.
TEST_F(InlineNodeTest, NodesAtTheBoundsFaultAsTheirEvaluatorsDo) {
  const u32 bytes = ScriptStack::kByteCapacity;
  const u32 pointers = ScriptStack::kPointerCapacity;
  Check({
      {"comparison of one entry", [](ScriptAssembler& a) { a.Int(1).Keyword("intless").Int(2); }},
      {"operator on an empty stack", [](ScriptAssembler& a) { a.Keyword("intplus").Int(2); }},
      {"constant operator on an empty stack", [](ScriptAssembler& a) { a.Keyword("intplus_cst", {1}).Int(2); }},
      {"test of an empty stack", [](ScriptAssembler& a) { a.Jump("jumpfalsesp", "x").Int(1).Label("x").Int(2); }},
      {"assignment without a variable", [](ScriptAssembler& a) { a.Int(1).Keyword("affect4").Int(2); }},
      {"pointer stack full", [](ScriptAssembler& a) { a.Int(1).Int(2).Int(3); }, 0, pointers - 2},
      {"byte stack full", [](ScriptAssembler& a) { a.Int(1).Int(2).Int(3); }, bytes - 8, 0},
      {"byte stack filled exactly", [](ScriptAssembler& a) { a.Int(1).Int(2); }, bytes - 8, 0},
      {"global without an instance", [](ScriptAssembler& a) { a.Keyword("globalvar", {0, 4}).Int(1).Keyword("affect4"); }},
  });
}

}  // namespace
