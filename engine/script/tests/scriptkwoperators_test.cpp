/*
 * Runs the operator, comparison, conversion and assignment keywords through tables of cases: each
 * case is assembled into a node list, built, run to its end and compared word by word with an
 * expected value. Value keywords are judged by the single entry they leave on the script stack,
 * assignments by the test variable their address entry points to. The stack, the error list and
 * that variable are shared by all cases, so each table case clears the errors and begins a new
 * instance first. The last tests leave the tables and check node lengths, linked indices and the
 * status a run ends on.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/script/scriptvaluetypes.h"
#include "engine/script/tests/scriptkwfixture.h"

namespace {

using namespace kwtest;

constexpr f32 kNan = std::numeric_limits<f32>::quiet_NaN();
// Infinities are compared by their bits, so the sign counts: -kInf does not match kInf.
constexpr f32 kInf = std::numeric_limits<f32>::infinity();

// A value-producing keyword: the operands pushed as literals in order, the keyword with
// its constant units, then the one entry it leaves.
struct ValueCase {
  const char* keyword;
  std::vector<Val> operands;
  // Words placed straight after the keyword's header; a float constant is given as its bit pattern
  // cast to s32.
  std::vector<s32> constants;
  // Its size is checked too: the byte top must be 4 after a number, 12 after a vector and 16 after
  // cvector4.
  Val result;
  // The number of reports expected in scripttest::Errors(), not a code.
  size_t errors = 0;
};

class OperatorTest : public KeywordTest {
 protected:
  // Each case is a complete script of its own. A failed ASSERT leaves this function and skips the
  // remaining cases of the table, while a failed EXPECT lets them go on.
  void Check(const std::vector<ValueCase>& cases) {
    for (const ValueCase& c : cases) {
      // The index comes from the element's address, so c must stay a reference into cases. It
      // tells apart rows that share a keyword.
      SCOPED_TRACE(c.keyword + std::string(" #") + std::to_string(&c - cases.data()));
      scripttest::Errors().clear();
      // The checks below count exactly one entry, so the result of the previous case must not
      // still be on the stack.
      ScriptVm::BeginInstance(nullptr, nullptr);
      ScriptAssembler a;
      for (const Val& v : c.operands) Push(a, v);
      a.Keyword(c.keyword);
      for (s32 k : c.constants) a.Word(static_cast<u32>(k));
      ASSERT_TRUE(Build(a));
      // Reaching the closing 0 unit shows that every node answered the right next node; a stop or
      // a yield would give a status instead of this address.
      ASSERT_EQ(End(), Run());
      EXPECT_EQ(1u, ScriptStack::Count());
      EXPECT_EQ(c.result.size, ScriptStack::ByteTop());
      // SameWords copies from this address, so a null must end the test here.
      ASSERT_NE(nullptr, ScriptStack::Peek(0));
      EXPECT_TRUE(SameWords(c.result, ScriptStack::Peek(0))) << std::hex << TopWord();
      EXPECT_EQ(c.errors, scripttest::Errors().size());
      // Holds for the cases with an expected error as well: a division by zero is reported but
      // does not fault the instance.
      EXPECT_FALSE(ScriptVm::Faulted());
    }
  }
};

// Results wrap to 32 bits: 65536 * 65536 is 2^32 and gives 0. Division truncates toward zero, so
// -7 / 3 is -2 and the remainder -1 has the dividend's sign. Shift counts are taken modulo 32: 3
// shifted left by 34 is 3 << 2 = 12. The right shift keeps the sign, -8 giving -4. INT32_MIN
// modulo -1 is 0 without an error, although intdiv reports the same pair.
TEST_F(OperatorTest, IntegerOperatorsInEveryValueForm) {
  Check({
      {"intplus", {I(5), I(7)}, {}, I(12)},
      {"intplus", {I(INT32_MAX), I(1)}, {}, I(INT32_MIN)},
      {"intminus", {I(5), I(7)}, {}, I(-2)},
      {"intminus_cst", {I(5)}, {7}, I(-2)},
      {"intplus_cst", {I(5)}, {-7}, I(-2)},
      {"intmul", {I(65536), I(65536)}, {}, I(0)},
      {"intmul_cst", {I(-3)}, {7}, I(-21)},
      {"intdiv", {I(-7), I(3)}, {}, I(-2)},
      {"moduloop", {I(-7), I(3)}, {}, I(-1)},
      {"moduloop_cst", {I(7)}, {-3}, I(1)},
      {"moduloop", {I(INT32_MIN), I(-1)}, {}, I(0)},
      {"andop", {I(0xFF0), I(0x0FF)}, {}, I(0x0F0)},
      {"andop_cst", {I(0xFF0)}, {0x0FF}, I(0x0F0)},
      {"orop", {I(0xF00), I(0x00F)}, {}, I(0xF0F)},
      {"orop_cst", {I(0xF00)}, {0x00F}, I(0xF0F)},
      {"xorop", {I(0xFF), I(0x0F)}, {}, I(0xF0)},
      {"xorop_cst", {I(0xFF)}, {0x0F}, I(0xF0)},
      {"sleft", {I(1), I(33)}, {}, I(2)},
      {"sleft", {I(1), I(31)}, {}, I(INT32_MIN)},
      {"sleft_cst", {I(3)}, {34}, I(12)},
      {"sright", {I(-8), I(1)}, {}, I(-4)},
      {"sright_cst", {I(-8)}, {33}, I(-4)},
      {"intneg", {I(5)}, {}, I(-5)},
      {"intneg", {I(INT32_MIN)}, {}, I(INT32_MIN)},
      {"intnot", {I(0)}, {}, I(1)},
      {"intnot", {I(-3)}, {}, I(0)},
      {"invert", {I(0)}, {}, I(-1)},
  });
}

// INT32_MIN / -1 would be 2^31, which does not fit an s32, so it is treated like a zero divisor:
// one error, a pushed 0, and the run goes on.
TEST_F(OperatorTest, IntegerDivisionFaultsReportAndGiveZero) {
  Check({
      {"intdiv", {I(5), I(0)}, {}, I(0), 1},
      {"intdiv", {I(INT32_MIN), I(-1)}, {}, I(0), 1},
      {"moduloop", {I(5), I(0)}, {}, I(0), 1},
      {"moduloop_cst", {I(5)}, {0}, I(0), 1},
  });
}

// The -1 and 1 rows separate signed from unsigned: as an unsigned word -1 is 0xFFFFFFFF and would
// be the greater one.
TEST_F(OperatorTest, IntegerComparisonsAreSigned) {
  Check({
      {"intequal", {I(3), I(3)}, {}, I(1)},
      {"intequal", {I(3), I(4)}, {}, I(0)},
      {"intdifferent", {I(3), I(4)}, {}, I(1)},
      {"intgreat", {I(-1), I(1)}, {}, I(0)},
      {"intgreat", {I(2), I(1)}, {}, I(1)},
      {"intgreateq", {I(1), I(1)}, {}, I(1)},
      {"intless", {I(-1), I(1)}, {}, I(1)},
      {"intless", {I(1), I(1)}, {}, I(0)},
      {"intlesseq", {I(1), I(1)}, {}, I(1)},
      {"intlesseq", {I(2), I(1)}, {}, I(0)},
  });
}

// Unlike the integer forms, a zero divisor reports nothing and gives an infinity or a NaN.
// Negating 0.0 must give the word 0x80000000, which subtracting from zero would not. floatnot
// answers 1.0 for either zero and 0.0 for a NaN.
TEST_F(OperatorTest, FloatOperatorsFollowIeee) {
  Check({
      {"floatplus", {F(1.5f), F(2.25f)}, {}, F(3.75f)},
      {"floatminus", {F(1.5f), F(2.25f)}, {}, F(-0.75f)},
      {"floatmul", {F(1.5f), F(-2.0f)}, {}, F(-3.0f)},
      {"floatdiv", {F(1.0f), F(4.0f)}, {}, F(0.25f)},
      {"floatdiv", {F(1.0f), F(-0.0f)}, {}, F(-kInf)},
      {"floatdiv", {F(0.0f), F(0.0f)}, {}, F(kNan)},
      {"floatplus_cst", {F(1.5f)}, {static_cast<s32>(FloatBits(2.25f))}, F(3.75f)},
      {"floatminus_cst", {F(1.5f)}, {static_cast<s32>(FloatBits(2.25f))}, F(-0.75f)},
      {"floatmul_cst", {F(1.5f)}, {static_cast<s32>(FloatBits(4.0f))}, F(6.0f)},
      {"floatneg", {F(0.0f)}, {}, Bits(0x80000000u)},
      {"floatneg", {Bits(0x7FC00001u)}, {}, Bits(0xFFC00001u)},
      {"floatnot", {F(-0.0f)}, {}, F(1.0f)},
      {"floatnot", {F(kNan)}, {}, F(0.0f)},
      {"floatnot", {F(2.0f)}, {}, F(0.0f)},
  });
}

// The answer is the float 1.0 or 0.0, so an integer 1 would fail the word comparison. With a NaN
// operand only floatdifferent answers 1.0. The two zeros are equal although their words differ.
TEST_F(OperatorTest, FloatComparisonsPushFloatsAndNanIsUnequal) {
  Check({
      {"floatequal", {F(kNan), F(kNan)}, {}, F(0.0f)},
      {"floatdifferent", {F(kNan), F(kNan)}, {}, F(1.0f)},
      {"floatequal", {F(0.0f), F(-0.0f)}, {}, F(1.0f)},
      {"floatdifferent", {F(1.0f), F(1.0f)}, {}, F(0.0f)},
      {"floatgreat", {F(2.0f), F(1.0f)}, {}, F(1.0f)},
      {"floatgreat", {F(kNan), F(1.0f)}, {}, F(0.0f)},
      {"floatgreateq", {F(1.0f), F(1.0f)}, {}, F(1.0f)},
      {"floatgreateq", {F(1.0f), F(kNan)}, {}, F(0.0f)},
      {"floatless", {F(1.0f), F(2.0f)}, {}, F(1.0f)},
      {"floatless", {F(kNan), F(2.0f)}, {}, F(0.0f)},
      {"floatlesseq", {F(2.0f), F(2.0f)}, {}, F(1.0f)},
      {"floatlesseq", {F(3.0f), F(2.0f)}, {}, F(0.0f)},
  });
}

// The vector comparisons push an integer, not a float as the scalar ones do. They compare by
// value: one NaN component makes a vector unequal to itself, and -0.0 equals 0.0.
TEST_F(OperatorTest, VectorOperators) {
  // vecdiv is expected to multiply by the reciprocal. This can differ from a direct division in
  // the last bit, and the words are compared exactly.
  const f32 third = 1.0f / 3.0f;
  Check({
      {"vecplus", {V(1, 2, 3), V(10, 20, 30)}, {}, V(11, 22, 33)},
      {"vecminus", {V(1, 2, 3), V(10, 20, 30)}, {}, V(-9, -18, -27)},
      {"vecmul1", {V(1, 2, 3), F(2.0f)}, {}, V(2, 4, 6)},
      {"vecmul2", {F(2.0f), V(1, 2, 3)}, {}, V(2, 4, 6)},
      {"vecmul3", {V(1, 2, 3), V(2, 3, 4)}, {}, V(2, 6, 12)},
      {"vecdiv", {V(1, 0, -2), F(0.0f)}, {}, V(kInf, kNan, -kInf)},
      {"vecdiv", {V(10, 7, 5), F(3.0f)}, {}, V(10 * third, 7 * third, 5 * third)},
      {"vecneg", {V(0, -1, 2)}, {}, V(-0.0f, 1, -2)},
      {"vecequal", {V(1, 2, 3), V(1, 2, 3)}, {}, I(1)},
      {"vecequal", {V(1, kNan, 3), V(1, kNan, 3)}, {}, I(0)},
      {"vecequal", {V(1, 2, 3), V(1, 2, 4)}, {}, I(0)},
      {"vecdifferent", {V(1, kNan, 3), V(1, kNan, 3)}, {}, I(1)},
      {"vecdifferent", {V(0, 0, 0), V(-0.0f, 0, 0)}, {}, I(0)},
  });
}

// cint drops the fraction toward zero; a NaN or a value outside the s32 range, such as 3.0e9,
// gives INT32_MIN without an error. jumptestend turns any nonzero integer into 1, so -5 gives 1.
TEST_F(OperatorTest, ConversionsAndConstantVectors) {
  Check({
      {"cint", {F(-1.5f)}, {}, I(-1)},
      {"cint", {F(2.9f)}, {}, I(2)},
      {"cint", {F(kNan)}, {}, I(INT32_MIN)},
      {"cint", {F(3.0e9f)}, {}, I(INT32_MIN)},
      {"cfloat", {I(-7)}, {}, F(-7.0f)},
      {"cvector", {F(1), F(2), F(3)}, {}, V(1, 2, 3)},
      {"cvector4", {I(1), I(2), I(3), I(4)}, {}, {16, {1, 2, 3, 4}}},
      {"cvector000", {}, {}, V(0, 0, 0)},
      {"cvector001", {}, {}, V(0, 0, 1)},
      {"jumptestend", {I(-5)}, {}, I(1)},
      {"jumptestend", {I(0)}, {}, I(0)},
  });
}

// An assignment: a value below the statement, the variable's address, the operands, the
// keyword. Reset forms end at the statement base (nothing left); the vector scale forms
// pop their two entries and leave what was below.
struct AffectCase {
  const char* keyword;
  // Its size also picks the address record: 12 bytes take kLvalue12, anything else kLvalue4.
  Val start;
  std::vector<Val> operands;
  std::vector<s32> constants;
  Val after;
  u32 entriesLeft = 0;
  size_t errors = 0;
};

// A refused division or modulo leaves the variable as it was, 9 staying 9, where the value forms
// push 0. For vecmulaffect the stack holds 99, the address and 2.0; the last two are popped and 99
// remains, so one entry is left.
TEST_F(OperatorTest, AssignmentsWriteThroughTheAddressAndEndTheStatement) {
  const std::vector<AffectCase> cases = {
      {"intplusaffect", I(5), {I(7)}, {}, I(12)},
      {"intminusaffect", I(5), {I(7)}, {}, I(-2)},
      {"intmulaffect", I(5), {I(7)}, {}, I(35)},
      {"intdivaffect", I(-7), {I(2)}, {}, I(-3)},
      {"intdivaffect", I(9), {I(0)}, {}, I(9), 0, 1},
      {"intdivaffect", I(INT32_MIN), {I(-1)}, {}, I(INT32_MIN), 0, 1},
      {"moduloaffect", I(-7), {I(3)}, {}, I(-1)},
      {"moduloaffect", I(9), {I(0)}, {}, I(9), 0, 1},
      {"andopaffect", I(6), {I(3)}, {}, I(2)},
      {"oropaffect", I(6), {I(3)}, {}, I(7)},
      {"xoraffect", I(6), {I(3)}, {}, I(5)},
      {"sleftaffect", I(1), {I(36)}, {}, I(16)},
      {"srightaffect", I(-16), {I(2)}, {}, I(-4)},
      {"intplusaffect_cst", I(5), {}, {7}, I(12)},
      {"intminusaffect_cst", I(5), {}, {7}, I(-2)},
      {"intmulaffect_cst", I(5), {}, {-2}, I(-10)},
      {"moduloaffect_cst", I(9), {}, {4}, I(1)},
      {"moduloaffect_cst", I(9), {}, {0}, I(9), 0, 1},
      {"andopaffect_cst", I(6), {}, {3}, I(2)},
      {"oropaffect_cst", I(6), {}, {3}, I(7)},
      {"xoraffect_cst", I(6), {}, {3}, I(5)},
      {"sleftaffect_cst", I(1), {}, {4}, I(16)},
      {"srightaffect_cst", I(-16), {}, {2}, I(-4)},
      {"intincaffect", I(INT32_MAX), {}, {}, I(INT32_MIN)},
      {"intdecaffect", I(0), {}, {}, I(-1)},
      {"floatplusaffect", F(1.5f), {F(1.0f)}, {}, F(2.5f)},
      {"floatminusaffect", F(1.5f), {F(1.0f)}, {}, F(0.5f)},
      {"floatmulaffect", F(1.5f), {F(2.0f)}, {}, F(3.0f)},
      {"floatdivaffect", F(1.5f), {F(0.0f)}, {}, F(kInf)},
      {"floatplusaffect_cst", F(1.5f), {}, {static_cast<s32>(FloatBits(1.0f))}, F(2.5f)},
      {"floatminusaffect_cst", F(1.5f), {}, {static_cast<s32>(FloatBits(1.0f))}, F(0.5f)},
      {"floatmulaffect_cst", F(1.5f), {}, {static_cast<s32>(FloatBits(2.0f))}, F(3.0f)},
      {"floatincaffect", F(1.5f), {}, {}, F(2.5f)},
      {"floatdecaffect", F(1.5f), {}, {}, F(0.5f)},
      {"vecplusaffect", V(1, 2, 3), {V(1, 1, 1)}, {}, V(2, 3, 4)},
      {"vecminusaffect", V(1, 2, 3), {V(1, 1, 1)}, {}, V(0, 1, 2)},
      {"vecmulaffect", V(1, 2, 3), {F(2.0f)}, {}, V(2, 4, 6), 1},
      {"vecdivaffect", V(1, 0, 3), {F(0.0f)}, {}, V(kInf, kNan, kInf), 1},
  };
  for (const AffectCase& c : cases) {
    SCOPED_TRACE(c.keyword + std::string(" #") + std::to_string(&c - cases.data()));
    scripttest::Errors().clear();
    ScriptVm::BeginInstance(nullptr, nullptr);
    std::memcpy(LvalueWords(), c.start.w, c.start.size);
    ScriptAssembler a;
    a.Int(99);  // pushed after the statement base
    a.Function(c.start.size == 12 ? kLvalue12 : kLvalue4, ScriptRegistry::kOwnerNone);
    for (const Val& v : c.operands) Push(a, v);
    a.Keyword(c.keyword);
    for (s32 k : c.constants) a.Word(static_cast<u32>(k));
    ASSERT_TRUE(Build(a));
    ASSERT_EQ(End(), Run());
    EXPECT_TRUE(SameWords(c.after, LvalueWords()));
    EXPECT_EQ(c.entriesLeft, ScriptStack::Count());
    // The entry that can remain is the integer 99, hence 4 bytes.
    EXPECT_EQ(4 * c.entriesLeft, ScriptStack::ByteTop());
    EXPECT_EQ(c.errors, scripttest::Errors().size());
  }
}

// A _cst form and a value form answer the node after their own units.
TEST_F(OperatorTest, NodesAnswerTheUnitAfterThem) {
  ScriptAssembler a;
  // Units: 5 at 0-1, 7 at 2-3, intplus_cst with its constant at 4-5, intplus at 6, the end at 7.
  // The sum is 5 + (7 + 1) = 13.
  a.Int(5).Int(7).Keyword("intplus_cst", {1}).Keyword("intplus");
  ASSERT_TRUE(Build(a));
  EXPECT_EQ(Node(2), ScriptVm::Evaluate(Node(0)));
  EXPECT_EQ(Node(4), ScriptVm::Evaluate(Node(2)));
  EXPECT_EQ(Node(6), ScriptVm::Evaluate(Node(4)));  // _cst: header and constant
  EXPECT_EQ(Node(7), ScriptVm::Evaluate(Node(6)));
  EXPECT_EQ(13u, TopWord());
}

// The loader, the link pass and the evaluator agree on every literal's length: a literal
// of any registered value type followed by an operator runs the operator (a placeholder
// type stops the instance instead).
TEST_F(OperatorTest, ALiteralOfEveryValueTypeIsFollowedByTheNextNode) {
  u32 types = 0;
  for (u32 i = 0; i < ScriptRegistry::Count(); ++i) {
    const ScriptFunctionRecord* r = ScriptRegistry::At(i);
    if (r->kind != kScriptKindType) continue;
    ++types;
    SCOPED_TRACE(std::to_string(r->id >> 16) + " " + r->name);
    const ScriptValueTypes::Shape shape = ScriptValueTypes::LiteralShape(r);
    ScriptAssembler a;
    if (shape.form == ScriptValueTypes::kText8) {
      a.String("text");
    } else if (shape.form == ScriptValueTypes::kText16) {
      a.WideString(u"text");
    } else {
      // shape.words counts the header, so the filler starts at word 1. A wrong length anywhere
      // would resume on a filler word or inside the integers, and the sum 12 would not come out.
      a.Word(r->id);
      for (u32 w = 1; w < shape.words; ++w) a.Word(w);
    }
    a.Int(5).Int(7).Keyword("intplus");
    ScriptVm::BeginInstance(nullptr, nullptr);
    ASSERT_TRUE(Build(a));
    // Even a placeholder type must build; the stop comes only when its node is run.
    if (r->evaluate == &ScriptEvalVoid) {
      EXPECT_EQ(ScriptStatusResult(kScriptStatusStop), Run());
      continue;
    }
    ASSERT_EQ(End(), Run());
    // Only the top is checked, because the literal's own entry may lie below the sum.
    EXPECT_EQ(12u, TopWord());
  }
  // Ensures that the loop met as many registered types as the value type table holds.
  EXPECT_EQ(ScriptValueTypes::Count(), types);

  // The buffer literal is its header and its 8-byte value.
  ScriptAssembler buffer;
  buffer.Literal("Buffer", {0x11, 0x22}).Int(5).Int(7).Keyword("intplus");
  ASSERT_TRUE(Build(buffer));
  // Linking has replaced the id in the header unit with the record's registry index.
  EXPECT_EQ(ScriptRegistry::IndexOf(0x140000), units[3]);  // the integer 5 follows at unit 3
  ScriptVm::BeginInstance(nullptr, nullptr);
  ASSERT_EQ(End(), Run());
  EXPECT_EQ(12u, TopWord());
}

// A node naming an id the registry does not know (or the placeholder at index 0) stops the
// instance: it never links to index 0, which would read as the end of the list.
TEST_F(OperatorTest, AnUnknownIdStopsTheInstance) {
  for (u32 id : {ScriptRegistry::MakeId(4444, 0), ScriptRegistry::MakeId(1, 0)}) {
    ScriptAssembler a;
    a.Word(id).Int(5).Int(7).Keyword("intplus");
    // An unknown id is no build failure; it shows only at run time.
    ASSERT_TRUE(Build(a));
    EXPECT_NE(0u, units[0]);
    ScriptVm::BeginInstance(nullptr, nullptr);
    EXPECT_EQ(ScriptStatusResult(kScriptStatusStop), Run());
    // The stop comes at the first node, before 5 and 7 are pushed.
    EXPECT_EQ(0u, ScriptStack::Count());
  }
}

}  // namespace
