/*
 * Checks what the script type's registration puts into the registry: the keywords, the field
 * identifiers that share one evaluator, and the library functions, which arrive in blocks of entry
 * numbers. The fixture supplies a script instance, because registration is called on one and
 * depends on its type index. The tests then read the registry back by position or by id and
 * compare it with the keyword and block tables and with fixed totals. An id is the entry number in
 * the high 16 bits and the owner in the low 16, which is 0 for all that is registered here.
 */
#include <set>
#include <string>
#include <vector>

#include "engine/script/scriptadapter.h"
#include "engine/script/scriptkeywords.h"
#include "engine/script/scriptlibraries.h"
#include "engine/script/scrmodifier.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "engine/script/trackrunner.h"

namespace {

using scripttest::ScriptVmTest;

// Includes the placeholder numbers, which have a record but no name of their own.
constexpr u32 kKeywordCount = 206;
constexpr u32 kFieldCount = 40;

// Numbers whose record shares the evaluator (and so the name) of another keyword.
struct SharedEvaluator {
  u32 number;
  // Null where the record runs the void evaluator instead of another keyword's.
  const char* evaluatorOf;
};
constexpr SharedEvaluator kSharedEvaluators[] = {{2072, nullptr}, {3173, "affect4"}, {3261, "pint_get"}, {3262, "pint_add"}};

// Null is returned in two cases, and shared tells them apart: 2072 is listed with a null name and
// sets it to true, while an unlisted number sets it to false.
const char* SharedEvaluatorOf(u32 number, bool* shared) {
  for (const SharedEvaluator& s : kSharedEvaluators)
    if (s.number == number) {
      *shared = true;
      return s.evaluatorOf;
    }
  *shared = false;
  return nullptr;
}

class RegistrationTest : public ScriptVmTest {
 protected:
  void SetUp() override {
    ScriptVmTest::SetUp();
    instance = ScrModifier::CreateInstance(nullptr);
  }
  void TearDown() override {
    // The instance goes first, while what the base fixture set up still stands.
    delete instance;
    ScriptVmTest::TearDown();
  }
  ScrModifier* instance = nullptr;
};

TEST_F(RegistrationTest, KeywordsThenFieldIdentifiersByAscendingNumber) {
  // In deferred mode the registry appends, so its records show the order of the calls.
  ScriptRegistry::SetDeferredSort(true);
  // The registry already holds the reserved record and the value types, so the walk starts behind
  // them.
  const u32 first = ScriptRegistry::Count();
  instance->RegisterScriptLibrary();
  std::vector<const ScriptFunctionRecord*> keywords, fields;
  u32 previousKind = kScriptKindKeyword;
  for (u32 i = first; i < ScriptRegistry::Count(); ++i) {
    const ScriptFunctionRecord* r = ScriptRegistry::At(i);
    // Compares the kinds as numbers, so it relies on their values rising from keyword to field to
    // library function.
    EXPECT_GE(r->kind, previousKind) << "keywords, then fields, then libraries";
    previousKind = r->kind;
    if (r->kind == kScriptKindKeyword) keywords.push_back(r);
    if (r->kind == kScriptKindField) fields.push_back(r);
  }
  ScriptRegistry::SetDeferredSort(false);
  ASSERT_EQ(kKeywordCount, keywords.size());
  ASSERT_EQ(kFieldCount, fields.size());
  // 2000 is 0x07D0, and the owner half is 0.
  EXPECT_EQ(0x07D00000u, keywords.front()->id);
  for (const auto* list : {&keywords, &fields})
    for (size_t i = 1; i < list->size(); ++i) EXPECT_LT((*list)[i - 1]->id, (*list)[i]->id);
  for (const auto* list : {&keywords, &fields})
    for (const ScriptFunctionRecord* r : *list) {
      EXPECT_EQ(0u, ScriptRegistry::OwnerOf(r->id));
      EXPECT_EQ(nullptr, r->native);
      EXPECT_EQ(0u, r->flags);
      EXPECT_EQ(0u, r->valueSize);
    }
  EXPECT_TRUE(scripttest::Errors().empty());
}

TEST_F(RegistrationTest, EveryRecordCarriesItsEvaluatorsName) {
  instance->RegisterScriptLibrary();
  std::set<u32> registered;
  // A set, so a number found in both tables counts once; together they must come to the full
  // keyword count.
  for (u32 i = 0; i < ScriptKeyword::PlaceholderCount(); ++i) registered.insert(ScriptKeyword::PlaceholderNumbers()[i]);
  for (u32 i = 0; i < ScriptKeyword::Count(); ++i) registered.insert(ScriptKeyword::Entries()[i].number);
  ASSERT_EQ(kKeywordCount, registered.size());
  const ScriptFunctionRecord* voidRecord = ScriptRegistry::Find(ScriptKeyword::Id(2000));
  ASSERT_NE(nullptr, voidRecord);
  for (u32 number : registered) {
    SCOPED_TRACE(number);
    const ScriptFunctionRecord* r = ScriptRegistry::Find(ScriptKeyword::Id(number));
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(kScriptKindKeyword, r->kind);
    bool shared = false;
    const char* evaluatorOf = SharedEvaluatorOf(number, &shared);
    const char* name = ScriptKeyword::NameOf(number);
    // Two sorts of number end here: placeholders, which have no name, and 2072, which is listed
    // above with a null evaluator.
    if (!name || (shared && !evaluatorOf)) {
      EXPECT_STREQ("SCR_eval_Void", r->name);
      EXPECT_EQ(voidRecord->evaluate, r->evaluate);
      continue;
    }
    // For 3173 the expected name is SCR_eval_KEYWORD_affect4, although the keyword has another
    // name. The function pointers are compared below as well, since equal names alone would not
    // prove a shared evaluator.
    const char* expected = shared ? evaluatorOf : name;
    EXPECT_EQ(std::string("SCR_eval_KEYWORD_") + expected, r->name);
    if (shared) {
      const ScriptFunctionRecord* owner = ScriptRegistry::Find(ScriptKeyword::Id(ScriptKeyword::NumberOf(evaluatorOf)));
      ASSERT_NE(nullptr, owner);
      EXPECT_EQ(owner->evaluate, r->evaluate);
    }
  }
  // Keywords registered under two numbers.
  for (const auto& [a, b] : {std::pair<u32, u32>{0x080D0000, 0x080E0000}, {0x08100000, 0x08110000}}) {
    // The ids stand for the numbers 2061 and 2062, then 2064 and 2065, with owner 0.
    const ScriptFunctionRecord* x = ScriptRegistry::Find(a);
    const ScriptFunctionRecord* y = ScriptRegistry::Find(b);
    ASSERT_TRUE(x && y);
    EXPECT_STREQ(x->name, y->name);
    EXPECT_EQ(x->evaluate, y->evaluate);
  }
  EXPECT_STREQ("SCR_eval_KEYWORD_ultramdf", ScriptRegistry::Find(0x080D0000)->name);

  // The field identifiers run the field keyword's evaluator; nothing else between 2000 and
  // 4200 is registered.
  std::set<u32> fields(ScriptKeyword::FieldNumbers(), ScriptKeyword::FieldNumbers() + ScriptKeyword::FieldCount());
  ASSERT_EQ(kFieldCount, fields.size());
  const ScriptFunctionRecord* field = ScriptRegistry::Find(ScriptKeyword::Id(ScriptKeyword::kField));
  for (u32 number = 2000; number <= 4200; ++number) {
    const ScriptFunctionRecord* r = ScriptRegistry::Find(ScriptKeyword::Id(number));
    const bool expected = registered.count(number) || fields.count(number);
    // Checks both directions: a number in either table must have a record, and a number in neither
    // must have none.
    EXPECT_EQ(expected, r != nullptr) << number;
    if (r && fields.count(number)) {
      EXPECT_EQ(kScriptKindField, r->kind);
      EXPECT_STREQ("SCR_eval_KEYWORD_field", r->name);
      EXPECT_EQ(field->evaluate, r->evaluate);
    }
  }
}

TEST_F(RegistrationTest, ANodeNamingAPlaceholderStopsTheInstance) {
  instance->RegisterScriptLibrary();
  scripttest::NodeList list;
  list.Header(ScriptKeyword::Id(2004));
  list.End();
  // The placeholder's evaluator returns the stop status in place of the next node's address, so
  // the end unit is not reached.
  EXPECT_EQ(ScriptStatusResult(kScriptStatusStop), TrackRunner::RunNodes(list.At(0)));
}

TEST_F(RegistrationTest, OnlyTheScriptTypeRegistersTheLibrary) {
  const u32 before = ScriptRegistry::Count();
  // Any index other than kScriptType would do; registration must then leave the table as it is.
  instance->typeIndex = 3;
  instance->RegisterScriptLibrary();
  EXPECT_EQ(before, ScriptRegistry::Count());
  // Restored so that teardown deletes the instance under its real type.
  instance->typeIndex = ScrModifier::kScriptType;
}

// ---- Library blocks -----------------------------------------------------------------------

s32 RangeProbe(s32 v) { return v; }

TEST_F(RegistrationTest, LibraryBlocksAreDisjointRangesInAscendingOrder) {
  const ScriptLibraries::Block* blocks = ScriptLibraries::Blocks();
  ASSERT_EQ(26u, ScriptLibraries::BlockCount());
  EXPECT_STREQ("DBG_", blocks[0].prefix);
  EXPECT_EQ(6001u, blocks[0].first);
  EXPECT_STREQ("DBG_", blocks[25].prefix);
  EXPECT_EQ(9101u, blocks[25].last);
  std::set<std::string> prefixes;
  for (u32 i = 0; i < ScriptLibraries::BlockCount(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LE(blocks[i].first, blocks[i].last);
    if (i) {
      // Strictly less, because both bounds belong to a block: a shared number would be registered
      // by two blocks.
      EXPECT_LT(blocks[i - 1].last, blocks[i].first);
    }
    ASSERT_NE(nullptr, blocks[i].registrar);
    prefixes.insert(blocks[i].prefix);
  }
  // 26 blocks but 14 prefixes: a library may own several separate ranges, as DBG_ does with the
  // first and the last block.
  EXPECT_EQ(14u, prefixes.size());
  EXPECT_TRUE(ScriptLibraries::Register());
}

// With every library block filled, the script type's registration is the whole table: 206
// keywords, 40 field identifiers and 454 functions, owner 0, from entry 2000 to 9101, each
// library with its count, and the inert functions with the one empty native.
TEST_F(RegistrationTest, TheScriptTypeRegistersTheWholeTable) {
  const u32 before = ScriptRegistry::Count();
  instance->RegisterScriptLibrary();
  // 206 + 40 + 454 = 700. The records present before, value types and the reserved one, are
  // subtracted here and skipped by kind in the walk below.
  ASSERT_EQ(700u, ScriptRegistry::Count() - before);
  struct Library {
    const char* prefix;
    // The expected counts add up to the 454 functions checked at the end, so a changed library
    // needs both numbers updated.
    u32 expected, counted;
  } libraries[] = {{"DBG_", 52, 0},   {"STR_", 23, 0}, {"SF_", 5, 0},    {"SCR_", 130, 0}, {"TIME_", 12, 0},
                   {"COLOR_", 8, 0},  {"CAM_", 39, 0}, {"MTH_", 119, 0}, {"PHOTO_", 22, 0}, {"TGA_", 4, 0},
                   {"OBJ_", 2, 0},    {"BB_", 9, 0},   {"PPF_", 11, 0},  {"KVLConfig_", 18, 0}};
  const std::set<std::string> inert = {"TIME_SetForceDT",  "SCR_TaskDBGNameSet",  "PHOTO_Dump",
                                       "PPF_GraphDisplay", "KVLConfig_GetVector", "KVLConfig_GetOptionalVector"};
  u32 keywords = 0, fields = 0, functions = 0, empty = 0, lowest = 0xFFFFFFFFu, highest = 0;
  for (u32 i = 0; i < ScriptRegistry::Count(); ++i) {
    const ScriptFunctionRecord* r = ScriptRegistry::At(i);
    if (r->kind == kScriptKindType || r->kind == kScriptKindReserved) continue;
    SCOPED_TRACE(r->name);
    EXPECT_EQ(0u, ScriptRegistry::OwnerOf(r->id));
    lowest = r->id < lowest ? r->id : lowest;
    highest = r->id > highest ? r->id : highest;
    if (r->kind == kScriptKindKeyword) ++keywords;
    if (r->kind == kScriptKindField) ++fields;
    if (r->kind != kScriptKindFunction) continue;
    ++functions;
    ASSERT_NE(nullptr, r->evaluate);
    ASSERT_NE(nullptr, r->native);
    const std::string name = r->name;
    u32 matched = 0;
    // rfind with position 0 matches at the start of the name alone. SCR_TaskDBGNameSet therefore
    // counts for SCR_ and not for DBG_, and each function must match exactly one prefix.
    for (Library& l : libraries)
      if (name.rfind(l.prefix, 0) == 0) ++l.counted, ++matched;
    EXPECT_EQ(1u, matched);
    const bool isEmpty = r->native == &ScriptEmptyNative;
    empty += isEmpty ? 1 : 0;
    // Outside DBG_ the empty native must be used by exactly the names in inert. DBG_ functions are
    // not checked by name but through the total below.
    if (name.rfind("DBG_", 0) != 0) {
      EXPECT_EQ(inert.count(name) == 1, isEmpty);
    }
  }
  EXPECT_EQ(206u, keywords);
  EXPECT_EQ(40u, fields);
  EXPECT_EQ(454u, functions);
  EXPECT_EQ(0x07D00000u, lowest);
  EXPECT_EQ(0x238D0000u, highest);
  for (const Library& l : libraries) EXPECT_EQ(l.expected, l.counted) << l.prefix;
  // 47 + 6 = 53 empty functions. The six are the inert names, so 47 of the 52 DBG_ functions have
  // the empty native.
  EXPECT_EQ(47u + inert.size(), empty);
}

TEST_F(RegistrationTest, ABlockRegistersOnlyThePairsOfItsRange) {
  // One pair on each side of both bounds, which shows that the range includes 8150 and 8372
  // themselves.
  const ScriptFunctionRecord pairs[] = {
      ScriptFunctionPair<&RangeProbe>(8149, 0, "below"),
      ScriptFunctionPair<&RangeProbe>(8150, 0, "first"),
      ScriptFunctionPair<&RangeProbe>(8372, 0, "last"),
      ScriptFunctionPair<&RangeProbe>(8373, 0, "above"),
  };
  // True although two of the four pairs are left out: a pair outside the range is passed over and
  // is not a failure.
  EXPECT_TRUE(ScriptLibraries::RegisterPairs(pairs, 4, 8150, 8372));
  EXPECT_EQ(nullptr, ScriptRegistry::Find(8149u << 16));
  EXPECT_EQ(nullptr, ScriptRegistry::Find(8373u << 16));
  for (u32 number : {8150u, 8372u}) {
    const ScriptFunctionRecord* r = ScriptRegistry::Find(number << 16);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(kScriptKindFunction, r->kind);
    EXPECT_EQ(reinterpret_cast<ScriptNative>(&RangeProbe), r->native);
  }
}

}  // namespace
