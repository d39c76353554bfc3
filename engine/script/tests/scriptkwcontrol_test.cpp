/*
 * Pins down how the control keywords end a run, jump and switch, and how the keyword tables match
 * the registry. A test assembles a short list of words, runs it through the fixture and reads back
 * two things: the returned pointer, which is either a status result or the list's ending unit, and
 * the script stack. Different statuses or pushed numbers mark the possible paths, so the result
 * tells which way control went. The stack outlives a run, so BeginInstance has to come between
 * runs whose entry counts are checked.
 */
#include <string>
#include <vector>

#include "engine/script/tests/scriptkwfixture.h"

namespace {

using namespace kwtest;

class ControlTest : public KeywordTest {};

TEST_F(ControlTest, EveryFamilyRowIsTheTablesKeywordRegisteredByNumber) {
  for (const ScriptKeyword::Family family : {ScriptKeyword::ControlFamily(), ScriptKeyword::OperatorFamily()}) {
    for (u32 i = 0; i < family.count; ++i) {
      const ScriptKeyword::Evaluator& row = family.rows[i];
      SCOPED_TRACE(row.number);
      const char* name = ScriptKeyword::NameOf(row.number);
      ASSERT_NE(nullptr, name);
      // Number 2072 has a name of its own, yet its row carries the shared SCR_eval_Void record
      // name, so it can't be built from the prefix like the others.
      const std::string expected = row.number == 2072 ? "SCR_eval_Void" : std::string("SCR_eval_KEYWORD_") + name;
      EXPECT_EQ(expected, row.recordName);
      const ScriptFunctionRecord* record = ScriptRegistry::Find(ScriptKeyword::Id(row.number));
      ASSERT_NE(nullptr, record);
      EXPECT_EQ(kScriptKindKeyword, record->kind);
      EXPECT_EQ(row.evaluate, record->evaluate);
      EXPECT_EQ(nullptr, record->native);
      EXPECT_EQ(0u, record->flags);
    }
  }
  // Placeholder numbers have no name but still need a record: looking one up by id must not come
  // back null.
  for (u32 i = 0; i < ScriptKeyword::PlaceholderCount(); ++i) {
    const u32 number = ScriptKeyword::PlaceholderNumbers()[i];
    EXPECT_EQ(nullptr, ScriptKeyword::NameOf(number)) << number;
    const ScriptFunctionRecord* record = ScriptRegistry::Find(ScriptKeyword::Id(number));
    ASSERT_NE(nullptr, record) << number;
    EXPECT_STREQ("SCR_eval_Void", record->name);
  }
}

TEST_F(ControlTest, ReturnsAndPlaceholdersAnswerTheirStatuses) {
  const std::vector<std::pair<u32, u32>> cases = {{2070, 2}, {2071, 4}, {2072, 3}};
  for (const auto& [number, status] : cases) {
    ScriptAssembler a;
    // The word after the tested keyword must not be reached. If the run went on, the result would
    // not be the keyword's own status.
    a.Int(1).Word(ScriptKeyword::Id(number)).Keyword("cvector000");
    EXPECT_EQ(ScriptStatusResult(status), RunScript(a)) << number;
    EXPECT_EQ(1u, ScriptStack::Count()) << "returns touch no stack";
    // Empties the stack for the next case; otherwise its Int(1) would be a second entry and the
    // count of 1 would fail.
    ScriptVm::BeginInstance(nullptr, nullptr);
  }
  for (u32 i = 0; i < ScriptKeyword::PlaceholderCount(); ++i) {
    ScriptAssembler a;
    // The return behind the placeholder would answer kScriptStatusReturn, so getting
    // kScriptStatusStop shows that the placeholder itself ended the run.
    a.Word(ScriptKeyword::Id(ScriptKeyword::PlaceholderNumbers()[i])).Keyword("return");
    EXPECT_EQ(ScriptStatusResult(kScriptStatusStop), RunScript(a)) << ScriptKeyword::PlaceholderNumbers()[i];
  }
  // The list's ending unit stops the loop on that unit.
  ScriptAssembler a;
  a.Int(3).Keyword("cfloat");
  EXPECT_EQ(End(), RunScript(a));
}

// A jump keyword over one value: where it went, and the stack it left.
struct JumpCase {
  const char* keyword;
  u32 value;
  bool jumps;
  u32 entries;  // entries after the jump
  u32 top;      // the top word when entries > 0
};

TEST_F(ControlTest, JumpsTestTheWordAndKeepOrDropIt) {
  const u32 one = FloatBits(1.0f);
  // The bits of -0.0f. As a float it equals zero, but the jumps test the whole word, and
  // 0x80000000 is not 0, so it counts as true.
  const u32 minusZero = 0x80000000u;
  const std::vector<JumpCase> cases = {
      {"jump", 5, true, 1, 5},
      {"jumpfalse", 0, true, 1, 0},
      {"jumpfalse", 5, false, 1, 5},
      {"jumpfalse", minusZero, false, 1, minusZero},
      {"jumptrue", 0, false, 1, 0},
      {"jumptrue", one, true, 1, one},
      {"jumpfalsesp", 0, true, 0, 0},
      {"jumpfalsesp", 5, false, 0, 0},
      {"jumptruesp", 0, false, 0, 0},
      {"jumptruesp", minusZero, true, 0, 0},
      {"jumpff", 5, true, 2, 0},
      {"jumpand", 0, true, 1, 0},
      {"jumpand", 7, false, 0, 0},
      {"jumpor", 0, false, 0, 0},
      {"jumpor", 7, true, 1, 1},
      {"jumpor", one, true, 1, 1},
  };
  // The rows fall into groups by what stays behind. jumpfalse and jumptrue keep the tested word,
  // their sp forms drop it whether they jump or not, and jumpff adds a 0 on top. jumpand and
  // jumpor leave a result when they jump and nothing when they fall through; jumpor turns 7 into
  // 1.
  for (const JumpCase& c : cases) {
    SCOPED_TRACE(c.keyword + std::string(" ") + std::to_string(c.value));
    ScriptVm::BeginInstance(nullptr, nullptr);
    ScriptAssembler a;
    // Falling through meets return and the target holds returntrack, so the two statuses tell the
    // paths apart without pushing anything that would disturb the counts.
    a.Literal("int", {c.value}).Jump(c.keyword, "target").Keyword("return").Label("target").Keyword("returntrack");
    EXPECT_EQ(ScriptStatusResult(c.jumps ? kScriptStatusEndTrack : kScriptStatusReturn), RunScript(a));
    EXPECT_EQ(c.entries, ScriptStack::Count());
    EXPECT_EQ(4 * c.entries, ScriptStack::ByteTop());
    if (c.entries) {
      EXPECT_EQ(c.top, TopWord());
    }
  }
}

TEST_F(ControlTest, JumpOffsetsCountFromTheOffsetUnitBackwardsToo) {
  // A counter to 3: loop { var += 1; var < 3: again }.
  ScriptAssembler b;
  // The variable goes 1, 2, 3. After the third addition 3 < 3 gives 0, so jumptruesp falls through
  // to the list's end. It drops the tested word on each pass, which is why the stack ends empty.
  b.Label("loop")
      .Function(kLvalue4, ScriptRegistry::kOwnerNone)
      .Keyword("intplusaffect_cst", {1})
      .Function(kLvalue4, ScriptRegistry::kOwnerNone)
      .Int(3)
      .Keyword("intless")
      .Jump("jumptruesp", "loop");
  EXPECT_EQ(End(), RunScript(b));
  EXPECT_EQ(3u, LvalueWords()[0]);
  EXPECT_EQ(0u, ScriptStack::Count());
}

// A switch over value v whose targets each push their own number and return.
class SwitchTest : public KeywordTest {
 protected:
  // Runs the switch and answers the number its target pushed; -1 when the value was not
  // consumed or the run did not return.
  s32 Pick(s32 value, const std::string& fallback, const std::vector<std::pair<s32, std::string>>& cases,
           s32 entryZeroCase = 0) {
    ScriptVm::BeginInstance(nullptr, nullptr);
    ScriptAssembler a;
    a.Int(value);
    // Position of the switch in the word list, needed below to patch its table.
    const u32 node = a.Size();
    a.Switch(fallback, cases);
    // Directly behind the table, so 100 means that no case matched and there was no default.
    a.Int(100).Keyword("return");
    a.Label("A").Int(101).Keyword("return");
    a.Label("B").Int(102).Keyword("return");
    a.Label("D").Int(103).Keyword("return");
    // Taken after the labels are placed. Patching replaces one word and moves none, so distances
    // to the targets stay right.
    std::vector<u32> words = a.Words();
    words[node + 2] = static_cast<u32>(entryZeroCase);
    ScriptAssembler patched;
    for (u32 w : words) patched.Word(w);
    // A switch that left its value behind would give two entries here, the value and the target's
    // number.
    if (RunScript(patched) != ScriptStatusResult(kScriptStatusReturn) || ScriptStack::Count() != 1) return -1;
    return static_cast<s32>(TopWord());
  }
};

TEST_F(SwitchTest, CasesFromTheLastDownThenTheDefault) {
  EXPECT_EQ(101, Pick(7, "D", {{7, "A"}, {8, "B"}}));
  EXPECT_EQ(102, Pick(8, "D", {{7, "A"}, {8, "B"}}));
  EXPECT_EQ(103, Pick(9, "D", {{7, "A"}, {8, "B"}}));
  EXPECT_EQ(100, Pick(9, "", {{7, "A"}, {8, "B"}})) << "no default: after the table";
  EXPECT_EQ(102, Pick(7, "D", {{7, "A"}, {7, "B"}})) << "the higher index wins";
  EXPECT_EQ(103, Pick(5, "D", {{7, "A"}}, 5)) << "entry 0's case is never compared";
  EXPECT_EQ(100, Pick(5, "", {{7, "A"}}, 5));
  EXPECT_EQ(101, Pick(-1, "", {{-1, "A"}})) << "the value is sign-extended";
}

TEST_F(SwitchTest, NoEntriesConsumesTheValueAndContinuesAfterTwoUnits) {
  ScriptAssembler a;
  // A count of 0 means there is no entry 0 either, hence no default: 4 is dropped and the run goes
  // on with Int(100).
  a.Int(4).Keyword("switch", {0}).Int(100).Keyword("return");
  EXPECT_EQ(ScriptStatusResult(kScriptStatusReturn), RunScript(a));
  ASSERT_EQ(1u, ScriptStack::Count());
  EXPECT_EQ(100u, TopWord());
}

}  // namespace
