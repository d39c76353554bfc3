/*
 * Exercises the dynamic array keywords, the sort that calls back into script, and the typed
 * pointer keywords. Test records push references to global arrays and signals, so a script changes
 * them in place and the test then inspects header and data directly. Sorting runs a comparison
 * function whose one node is CompareTestNode, which logs what it saw in g_Compared and answers the
 * order. SetUp registers the records and resets the globals, and TearDown frees the array data.
 * BeginInstance precedes each run so that stack counts start from zero.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "engine/base/memory/allocator.h"
#include "engine/base/memory/tests/refusingallocator.h"
#include "engine/script/scriptdynarray.h"
#include "engine/script/scriptfastpath.h"
#include "engine/script/scrmodifier.h"
#include "engine/script/tests/scriptkwfixture.h"

namespace {

using namespace kwtest;

// Test records (one unit each): push a reference to test array 0 or 1 (20 bytes) or to test
// signal 0 or 1 (88 bytes); the comparison function's body.
enum : u32 { kArray0 = 0x7101, kArray1, kSignal0, kSignal1, kCompareNode, kSignalValue0 };

// Globals, because an evaluator receives nothing but its node. The data blocks belong to the
// arrays and are freed in TearDown.
ScriptDynArray g_TestArrays[2];
ScriptSignal g_TestSignals[2];

// What one comparison saw.
struct ComparisonSeen {
  // The 140 bytes popped by a comparison, as 35 words.
  u32 words[35];
  u32 current;  // the current comparison signal's tag (its occurrence word), 0 for none
  const ScriptFunction* function;
  u32 frameIndex;
};
// One entry per finished comparison, in the order they finish; a comparison that runs a nested
// sort is logged after the nested ones.
std::vector<ComparisonSeen> g_Compared;
// Set: every comparison first pushes and pops 128 bytes of 0xFF, as a function computing
// values of its own does.
bool g_ClobberBytes = false;
// Run by the first comparison (a sort inside a comparison), else null.
u8* g_NestedSort = nullptr;

template <u32 kIndex>
u8* PushTestArray(u8* node) {
  // Pushes the address, not a copy, so the keyword that follows works on the global array itself.
  ScriptStack::PushAddress(&g_TestArrays[kIndex], sizeof(ScriptDynArray));
  return node + 8;
}
template <u32 kIndex>
u8* PushTestSignal(u8* node) {
  ScriptStack::PushAddress(&g_TestSignals[kIndex], sizeof(ScriptSignal));
  return node + 8;
}
// Pushes a copy of signal 0 onto the byte stack, as csignal pushes a computed signal.
u8* PushSignalValue(u8* node) {
  // Here the signal's bytes live on the byte stack, where pushes made by a comparison can
  // overwrite them once they are popped.
  ScriptStack::Push(&g_TestSignals[0], sizeof(ScriptSignal));
  return node + 8;
}

// Pops the stock, notes it, and returns the order of the first words of slot 0 and slot 1 as
// an integer (-1, 0, 1).
u8* CompareTestNode(u8*) {
  ComparisonSeen seen{};
  // Copied out at once, because the popped bytes are free for the next push, which may be the junk
  // below.
  std::memcpy(seen.words, ScriptStack::Pop(140), 140);
  if (g_ClobberBytes) {
    u8 junk[128];
    std::memset(junk, 0xFF, sizeof(junk));
    ScriptStack::Push(junk, sizeof(junk));
    ScriptStack::Pop(sizeof(junk));
  }
  if (u8* nested = g_NestedSort) {
    // Cleared before the run, since the nested sort's comparisons come back through this function
    // and would otherwise start the same sort again without end.
    g_NestedSort = nullptr;
    TrackRunner::RunNodes(nested);
  }
  // Read after the nested sort, so the entry shows whether the outer sort's signal is current
  // again.
  const ScriptSignal* current = ScriptDynArraySort::CurrentSignal();
  seen.current = current ? current->occurrence : 0;
  seen.function = ScriptVm::Frame().function;
  seen.frameIndex = ScriptVm::Context()->frameIndex;
  g_Compared.push_back(seen);
  // Compared as signed words: 0xFFFFFFFF sorts before 0.
  const s32 a = static_cast<s32>(seen.words[0]);
  const s32 b = static_cast<s32>(seen.words[1]);
  ScriptStack::PushInt(a > b ? 1 : a < b ? -1 : 0);
  return ScriptStatusResult(kScriptStatusReturn);
}

// The header holds a 32-bit reference. Growing may move the block, so a pointer from here must be
// fetched again after an insertion.
u8* ArrayData(const ScriptDynArray& a) { return static_cast<u8*>(Keel::FromRef32(a.data)); }

class DynArrayTest : public KeywordTest {
 protected:
  void SetUp() override {
    KeywordTest::SetUp();
    const std::pair<u32, ScriptEvaluator> records[] = {{kArray0, &PushTestArray<0>},   {kArray1, &PushTestArray<1>},
                                                       {kSignal0, &PushTestSignal<0>}, {kSignal1, &PushTestSignal<1>},
                                                       {kCompareNode, &CompareTestNode},
                                                       {kSignalValue0, &PushSignalValue}};
    for (const auto& [number, evaluate] : records) {
      ScriptFunctionRecord r{};
      r.kind = kScriptKindFunction;
      r.name = "dynarray test";
      r.evaluate = evaluate;
      r.id = ScriptLibraryFunctionId(number);
      ASSERT_TRUE(ScriptRegistry::Register(r));
    }
    // A zeroed header is a valid empty array. Its growth step of 0 works as 100 elements, which
    // the capacities checked below rely on.
    std::memset(g_TestArrays, 0, sizeof(g_TestArrays));
    for (ScriptSignal& s : g_TestSignals) s = ScriptSignal{};
    g_Compared.clear();
    g_NestedSort = nullptr;
    g_ClobberBytes = false;
    compare = new ScriptFunction{};
    compareList.Header(ScriptLibraryFunctionId(kCompareNode));
    compareList.End();
    // Points into compareList's own buffer, so nothing may be appended to that list from here on.
    compare->nodes = compareList.units.data();
    for (u32 k = 0; k < 2; ++k) {
      // Both signals call the same function, so the tag alone tells them apart. Tags start at 1
      // because a logged 0 stands for no current signal.
      g_TestSignals[k].function = compare;
      g_TestSignals[k].occurrence = k + 1;  // a tag: unbound signals do not read it
    }
  }
  void TearDown() override {
    // Must come before the base class teardown, like the blocks' release in general; a null
    // reference means the array never grew or was freed by script.
    for (ScriptDynArray& a : g_TestArrays)
      if (a.data) mem::AllocatorFree(Keel::FromRef32(a.data));
    delete compare;
    KeywordTest::TearDown();
  }

  // Appends a push of the array reference, the first operand of the array keywords. Returns the
  // assembler so that the other operands can be chained.
  static ScriptAssembler& Array(ScriptAssembler& a, u32 index = 0) {
    return a.Function(index ? kArray1 : kArray0, ScriptRegistry::kOwnerNone);
  }
  // Elements are one word or three. Anything but a single word is read as 12 bytes, so a two-word
  // vector would be read past its end.
  static void PushElement(ScriptAssembler& a, const std::vector<u32>& words) {
    if (words.size() == 1) a.Int(static_cast<s32>(words[0]));
    else a.Literal("vector", words.data(), 12);
  }
  static u32 Es(const std::vector<u32>& words) { return static_cast<u32>(words.size() * 4); }

  // Runs one statement; it must end at the list's end with the stacks at the statement base.
  void Statement(const ScriptAssembler& a) {
    // For keywords that consume their operands and leave nothing. Those that leave a value or the
    // reference, such as getnum, getat and clear, are run by hand in the tests.
    ScriptVm::BeginInstance(nullptr, nullptr);
    ASSERT_EQ(End(), RunScript(a));
    EXPECT_EQ(0u, ScriptStack::Count());
    EXPECT_EQ(0u, ScriptStack::ByteTop());
    EXPECT_FALSE(ScriptVm::Faulted());
  }
  void Add(const std::vector<u32>& element, u32 array = 0) {
    ScriptAssembler a;
    Array(a, array);
    PushElement(a, element);
    Statement(a.Keyword("dynarray_add", {static_cast<s32>(Es(element))}));
  }
  // Works on array 0. The operands go array, index, element, and the element size in bytes follows
  // from the words given.
  void AtIndex(const char* keyword, s32 index, const std::vector<u32>& element) {
    ScriptAssembler a;
    Array(a).Int(index);
    PushElement(a, element);
    Statement(a.Keyword(keyword, {static_cast<s32>(Es(element))}));
  }
  void RemoveAt(s32 index, u32 es) {
    ScriptAssembler a;
    Array(a).Int(index).Keyword("dynarray_removeat", {static_cast<s32>(es)});
    Statement(a);
  }
  // Array 1 is sorted through signal 1 and array 0 through signal 0, so the tag logged by a
  // comparison tells which array was being sorted.
  void Sort(u32 array, u32 es, s32 mode) {
    ScriptAssembler a;
    Array(a, array).Function(array ? kSignal1 : kSignal0, ScriptRegistry::kOwnerNone).Int(mode);
    Statement(a.Keyword("dynarray_sort", {static_cast<s32>(es)}));
  }
  // The first word of every element of an array of es-byte elements.
  static std::vector<u32> Words(const ScriptDynArray& a, u32 es, u32 word = 0) {
    std::vector<u32> words;
    // With es 12 and word 1, element 2 is read at byte 12 * 2 + 4 = 28.
    for (u32 i = 0; i < a.count; ++i) words.push_back(ScriptStack::Read<u32>(ArrayData(a) + es * i + 4 * word));
    return words;
  }

  ScriptFunction* compare = nullptr;
  scripttest::NodeList compareList;
};

TEST_F(DynArrayTest, AddGrowsByTheStepAndClearKeepsTheData) {
  ScriptDynArray& a = g_TestArrays[0];
  // The first element makes room for 100 elements of 4 bytes, 400 in all.
  Add({7});
  EXPECT_EQ(1u, a.count);
  EXPECT_EQ(400u, a.capacity) << "room for 100 elements at once";
  ASSERT_TRUE(a.data);
  u8* data = ArrayData(a);
  // Adds 100 more. The one that makes 101 no longer fits and takes the capacity from 400 to 800;
  // element 99 is 7 + 99 = 106.
  for (u32 v = 8; v < 108; ++v) Add({v});
  EXPECT_EQ(101u, a.count);
  EXPECT_EQ(800u, a.capacity);
  EXPECT_EQ(106u, Words(a, 4)[99]);
  // Fetched again because the second growth may have moved the block; the check after the clear
  // needs the current address.
  data = ArrayData(a);

  ScriptAssembler clear;
  Array(clear).Keyword("dynarray_clear");
  ScriptVm::BeginInstance(nullptr, nullptr);
  ASSERT_EQ(End(), RunScript(clear));
  EXPECT_EQ(1u, ScriptStack::Count()) << "clear leaves the stacks alone";
  EXPECT_EQ(0u, a.count);
  EXPECT_EQ(800u, a.capacity);
  Add({42});
  EXPECT_EQ(data, ArrayData(a)) << "no reallocation after a clear";
  EXPECT_EQ(std::vector<u32>{42}, Words(a, 4));

  ScriptAssembler num;
  Array(num).Keyword("dynarray_getnum");
  ScriptVm::BeginInstance(nullptr, nullptr);
  ASSERT_EQ(End(), RunScript(num));
  EXPECT_EQ(1u, TopWord());
  // The 4 bytes are the count, which has replaced the array reference on the stack.
  EXPECT_EQ(4u, ScriptStack::ByteTop());

  ScriptAssembler free;
  Array(free).Keyword("dynarray_free");
  ScriptVm::BeginInstance(nullptr, nullptr);
  ASSERT_EQ(End(), RunScript(free));
  EXPECT_EQ(1u, ScriptStack::Count());
  EXPECT_FALSE(a.data);
  EXPECT_EQ(0u, a.capacity);
  EXPECT_EQ(0u, a.count);

  // The growth step goes to the first word; the next growths use it.
  ScriptAssembler gran;
  Array(gran).Int(2).Keyword("dynarray_setgran");
  Statement(gran);
  EXPECT_EQ(2u, a.growthStep);
  // With a step of 2 the first add makes room for 8 bytes, the second fits, and the third grows it
  // to 16.
  for (u32 v = 1; v <= 3; ++v) Add({v});
  EXPECT_EQ(16u, a.capacity);
  EXPECT_EQ((std::vector<u32>{1, 2, 3}), Words(a, 4));
}

TEST_F(DynArrayTest, SetAtInsAtRemoveAtAndGetAtPlaceElements) {
  ScriptDynArray& a = g_TestArrays[0];
  // Writing past the end fills the gap as well: places 0 to 5 get the element, and the room is for
  // index + 1 + step elements, 12 * 106 = 1272 bytes.
  AtIndex("dynarray_setat", 5, {9, 1, 2});
  EXPECT_EQ(6u, a.count) << "every place up to 5 receives the element";
  EXPECT_EQ(12u * (5 + 1 + 100), a.capacity);
  EXPECT_EQ(std::vector<u32>(6, 9), Words(a, 12));
  EXPECT_EQ(std::vector<u32>(6, 2), Words(a, 12, 2));
  // Index 2 lies inside the array, so this time a single place changes.
  AtIndex("dynarray_setat", 2, {4, 0, 0});
  EXPECT_EQ((std::vector<u32>{9, 9, 4, 9, 9, 9}), Words(a, 12));

  ScriptDynArray& b = g_TestArrays[1];
  for (u32 v : {0xA, 0xB, 0xC}) Add({v}, 1);
  // AtIndex and RemoveAt address array 0, so the headers trade places to bring the one-word
  // elements there. The data blocks go with their headers.
  std::swap(a, b);
  // Removal doesn't keep the order: A, B, C without place 0 becomes C, B.
  RemoveAt(0, 4);
  EXPECT_EQ((std::vector<u32>{0xC, 0xB}), Words(a, 4)) << "the last element fills the hole";
  RemoveAt(1, 4);
  EXPECT_EQ((std::vector<u32>{0xC}), Words(a, 4));
  // From C alone the array goes to 1, C, then 1, 2, C. Index 3 then equals the count, which is
  // still allowed and appends.
  AtIndex("dynarray_insat", 0, {1});
  AtIndex("dynarray_insat", 1, {2});
  AtIndex("dynarray_insat", 3, {3});
  EXPECT_EQ((std::vector<u32>{1, 2, 0xC, 3}), Words(a, 4)) << "the tail moves up; an index of count appends";

  ScriptAssembler get;
  Array(get).Int(2).Keyword("dynarray_getat", {4});
  ScriptVm::BeginInstance(nullptr, nullptr);
  ASSERT_EQ(End(), RunScript(get));
  EXPECT_EQ(ArrayData(a) + 8, ScriptStack::Peek(0)) << "a reference to the element itself";
  EXPECT_EQ(4u, ScriptStack::ByteTop());
  // Four elements, of which places 2 and 3 remain: 2 * 4 = 8 bytes may be reached, though the
  // reference accounts for 4 on the byte stack.
  EXPECT_EQ(8u, ScriptStack::Extent(0)) << "the elements from it on";
  std::swap(a, b);
}

TEST_F(DynArrayTest, AnElementOfTheArrayItselfSurvivesTheDataMoving) {
  ScriptDynArray& a = g_TestArrays[0];
  ScriptAssembler gran;
  // A step of 1 leaves no spare room, so each insertion below finds the array full and has to
  // reallocate.
  Array(gran).Int(1).Keyword("dynarray_setgran");
  Statement(gran);
  Add({5});
  EXPECT_EQ(4u, a.capacity);
  // add(a, getat(a, 0)) on a full array: the element is read after the data moved.
  for (u32 i = 0; i < 3; ++i) {
    ScriptAssembler add;
    Array(add);
    // The array is pushed twice: getat consumes the second reference, and the first stays below as
    // the target of add.
    Array(add).Int(0).Keyword("dynarray_getat", {4}).Keyword("dynarray_add", {4});
    Statement(add);
  }
  EXPECT_EQ((std::vector<u32>{5, 5, 5, 5}), Words(a, 4));
  // insat(a, 0, getat(a, 1)) on a full array: the data moves, then the tail moves under
  // the element.
  AtIndex("dynarray_setat", 1, {6});
  ScriptAssembler ins;
  Array(ins).Int(0);
  Array(ins).Int(1).Keyword("dynarray_getat", {4}).Keyword("dynarray_insat", {4});
  Statement(ins);
  EXPECT_EQ((std::vector<u32>{6, 5, 6, 5, 5}), Words(a, 4));
}

// A call that must be refused: the error it reports and an unchanged array.
struct DynArrayRefusal {
  const char* keyword;
  s32 index;
  u32 es;
};

TEST_F(DynArrayTest, OutOfRangeAccessIsReportedAndChangesNothing) {
  ScriptDynArray& a = g_TestArrays[0];
  for (u32 v : {1, 2, 3}) Add({v});
  // A copy of the header alone. Comparing it later catches a moved block, a new count or a new
  // capacity; the contents are checked separately.
  const ScriptDynArray before = a;
  const std::vector<DynArrayRefusal> cases = {
      {"dynarray_insat", 4, 4},          {"dynarray_insat", -1, 4},
      {"dynarray_removeat", 3, 4},       {"dynarray_removeat", -1, 4},
      {"dynarray_setat", -1, 4},         {"dynarray_setat", 0x7FFFFFF0, 4},  // capacity past 32 bits
      {"dynarray_add", 0, 0},            {"dynarray_setat", 7, 0},
      {"dynarray_removeat", 0, 200},  // 3 elements of 200 bytes do not fit 400 bytes
  };
  for (const DynArrayRefusal& c : cases) {
    SCOPED_TRACE(std::string(c.keyword) + " " + std::to_string(c.index));
    scripttest::Errors().clear();
    ScriptAssembler s;
    Array(s);
    // Each keyword gets exactly the operands it takes: add has no index and removeat has no value.
    // Statement also checks that a refused call still consumes them.
    if (std::strcmp(c.keyword, "dynarray_add") != 0) s.Int(c.index);
    if (std::strcmp(c.keyword, "dynarray_removeat") != 0) s.Int(77);
    Statement(s.Keyword(c.keyword, {static_cast<s32>(c.es)}));
    EXPECT_EQ(1u, scripttest::Errors().size());
    EXPECT_EQ(0, std::memcmp(&before, &a, sizeof(a)));
    EXPECT_EQ((std::vector<u32>{1, 2, 3}), Words(a, 4));
  }

  // Reading outside gives a zeroed scratch element of the right size.
  for (s32 index : {3, -1}) {
    scripttest::Errors().clear();
    ScriptAssembler get;
    Array(get).Int(index).Keyword("dynarray_getat", {12});
    ScriptVm::BeginInstance(nullptr, nullptr);
    ASSERT_EQ(End(), RunScript(get));
    EXPECT_EQ(1u, scripttest::Errors().size());
    EXPECT_EQ(12u, ScriptStack::ByteTop());
    const u8* at = static_cast<const u8*>(ScriptStack::Peek(0));
    ASSERT_NE(nullptr, at);
    // The scratch element must lie outside the array's block, or a write through the reference
    // would change the array.
    EXPECT_TRUE(at < ArrayData(a) || at >= ArrayData(a) + a.capacity);
    EXPECT_EQ(std::vector<u8>(12, 0), std::vector<u8>(at, at + 12));
  }

  // Removal from an empty array.
  RemoveAt(0, 4);
  RemoveAt(0, 4);
  RemoveAt(0, 4);
  scripttest::Errors().clear();
  RemoveAt(0, 4);
  EXPECT_EQ(1u, scripttest::Errors().size());
  EXPECT_EQ(0u, a.count);
}

// Counts script errors without allocating (while the allocator refuses).
u32 g_RefusedErrors = 0;
void CountError(const char*) { ++g_RefusedErrors; }

TEST_F(DynArrayTest, MissingOperandsStopTheRunWithoutTouchingMemory) {
  mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
  ASSERT_NE(nullptr, allocator);
  // The interpreter builds its dispatch table on the first run after the registry changed:
  // build it now, so that the runs below measure the keywords alone.
  u32 ops = 0;
  ScriptFastPath::Ops(&ops);
  for (const char* keyword : {"dynarray_add", "dynarray_insat", "dynarray_setat", "dynarray_removeat",
                              "dynarray_getat", "dynarray_sort"}) {
    ScriptVm::BeginInstance(nullptr, nullptr);
    ScriptAssembler a;
    // One entry where the keywords need at least two, so they must notice the missing operands
    // before using the 5 as a reference.
    a.Int(5).Keyword(keyword, {8});
    ASSERT_TRUE(Build(a));
    // Swapped in because the usual sink stores the messages, and the memory it takes would show up
    // in the byte counts.
    ScriptVm::SetErrorSink(&CountError);
    const u64 used = allocator->GetUsedBytes();
    u8* result = Run();
    const u64 after = allocator->GetUsedBytes();
    // Restored before the checks, so that later script errors are captured again.
    ScriptVm::SetErrorSink(&scripttest::CaptureError);
    EXPECT_EQ(ScriptStatusResult(kScriptStatusStop), result) << keyword;
    EXPECT_EQ(used, after) << keyword << ": nothing allocated for the scratch sink";
    EXPECT_TRUE(ScriptVm::Faulted());
    // The fault outlasts the run and would otherwise carry over to the next keyword.
    ScriptVm::ClearFault();
  }
}

TEST_F(DynArrayTest, AFailedReallocationKeepsTheOldData) {
  ScriptDynArray& a = g_TestArrays[0];
  // 100 elements fill the 400 bytes exactly, so both statements below need a larger block.
  for (u32 v = 0; v < 100; ++v) Add({v});
  const ScriptDynArray before = a;
  ScriptAssembler add;
  Array(add).Int(100).Keyword("dynarray_add", {4});
  ScriptAssembler setat;
  Array(setat).Int(200).Int(100).Keyword("dynarray_setat", {4});
  for (const ScriptAssembler* s : {&add, &setat}) {
    // The list is built while allocation still works; just the run itself is refused memory.
    ASSERT_TRUE(Build(*s));
    ScriptVm::BeginInstance(nullptr, nullptr);
    g_RefusedErrors = 0;
    ScriptVm::SetErrorSink(&CountError);
    u8* result;
    {
      memtest::RefusingAllocator refusing;
      // Refuses from the very first request, so the keyword's own reallocation fails.
      refusing.RefuseAfter(0);
      result = Run();
      refusing.Stop();
    }
    ScriptVm::SetErrorSink(&scripttest::CaptureError);
    // A failed growth is reported but doesn't stop the script: the run goes on to the list's end
    // with the operands consumed.
    EXPECT_EQ(End(), result);
    EXPECT_EQ(1u, g_RefusedErrors);
    EXPECT_EQ(0, std::memcmp(&before, &a, sizeof(a)));
    EXPECT_EQ(99u, Words(a, 4)[99]);
  }
}

TEST_F(DynArrayTest, SortModesOrderByTheFirstWordThroughTheSignal) {
  ScriptDynArray& a = g_TestArrays[0];
  // The first word is the key and the second is the original position, which shows whether equal
  // keys changed places.
  const std::vector<std::vector<u32>> elements = {{2, 0, 0}, {1, 1, 0}, {2, 2, 0}, {1, 3, 0}, {0, 4, 0}, {2, 5, 0}};
  for (const auto& e : elements) Add(e);
  Sort(0, 12, 1);
  EXPECT_EQ((std::vector<u32>{0, 1, 1, 2, 2, 2}), Words(a, 12));
  EXPECT_EQ((std::vector<u32>{4, 1, 3, 0, 2, 5}), Words(a, 12, 1)) << "mode 1 keeps equal keys in order";
  EXPECT_EQ(0u, ScriptVm::Context()->frameIndex);

  // Every comparison got the two first words in slots 0, 5, 10, 15 and 1, 6, 11, 16, and
  // nothing else; it ran in the frame after the sort's with the sort's signal current.
  ASSERT_FALSE(g_Compared.empty());
  for (const ComparisonSeen& s : g_Compared) {
    for (u32 slot : {5, 10, 15}) EXPECT_EQ(s.words[0], s.words[slot]);
    for (u32 slot : {6, 11, 16}) EXPECT_EQ(s.words[1], s.words[slot]);
    for (u32 slot = 0; slot < 35; ++slot) {
      // Slots 0, 5, 10, 15 and their right neighbours carry the two keys. Slot 7 fails on 7 % 5 =
      // 2, and slot 20 on lying past 16.
      if (slot % 5 > 1 || slot > 16) {
        EXPECT_EQ(0u, s.words[slot]) << slot;
      }
    }
    EXPECT_EQ(1u, s.current);
    EXPECT_EQ(compare, s.function);
    EXPECT_EQ(1u, s.frameIndex);
  }
  EXPECT_EQ(nullptr, ScriptDynArraySort::CurrentSignal());

  // Mode 0 sorts too (no order promised among equal keys).
  std::vector<u32> keys;
  // 40 keys out of 23 possible values, so duplicates are certain: 0, 7, 14, 21, 5 and so on,
  // repeating after 23.
  for (u32 i = 0; i < 40; ++i) keys.push_back((i * 7919u) % 23u);
  a.count = 0;
  for (u32 k : keys) Add({k, 0, 0});
  Sort(0, 12, 0);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, Words(a, 12));

  // A one-element array, an empty one: no comparison.
  for (u32 count : {1u, 0u}) {
    g_Compared.clear();
    // Shrinks the array by its count alone; block and capacity stay for TearDown to free.
    a.count = count;
    Sort(0, 12, 0);
    Sort(0, 12, 1);
    EXPECT_TRUE(g_Compared.empty()) << count;
  }
}

TEST_F(DynArrayTest, ASignalComputedOnTheStackSurvivesTheComparisons) {
  for (u32 v : {4, 3, 2, 1}) Add({v});
  // Each comparison now overwrites stack bytes with 0xFF. A sort that still read its signal from
  // popped bytes would lose the function to call.
  g_ClobberBytes = true;
  ScriptAssembler a;
  Array(a).Function(kSignalValue0, ScriptRegistry::kOwnerNone).Int(1).Keyword("dynarray_sort", {4});
  Statement(a);
  EXPECT_EQ((std::vector<u32>{1, 2, 3, 4}), Words(g_TestArrays[0], 4));
  EXPECT_EQ(12u, g_Compared.size()) << "four passes of three comparisons";
}

TEST_F(DynArrayTest, ASortInsideAComparisonLeavesTheOuterSortsSignal) {
  for (u32 v : {3, 1, 2}) Add({v});
  for (u32 v : {9, 8, 7}) Add({v}, 1);
  ScriptAssembler inner;
  Array(inner, 1).Function(kSignal1, ScriptRegistry::kOwnerNone).Int(1).Keyword("dynarray_sort", {4});
  ASSERT_TRUE(Build(inner));
  // Sort builds its own statement and reuses the fixture's units, so the inner list needs a copy
  // that lives until the outer sort has ended.
  std::vector<u64> innerUnits = units;
  g_NestedSort = reinterpret_cast<u8*>(innerUnits.data());
  // The inner sort runs its comparisons through signal 1.
  Sort(0, 4, 1);
  EXPECT_EQ((std::vector<u32>{1, 2, 3}), Words(g_TestArrays[0], 4));
  EXPECT_EQ((std::vector<u32>{7, 8, 9}), Words(g_TestArrays[1], 4));
  bool sawInner = false;
  for (const ComparisonSeen& s : g_Compared) {
    sawInner = sawInner || s.current == 2;
    EXPECT_EQ(s.current, s.frameIndex) << "signal 1 in frame 1, signal 2 in frame 2";
  }
  EXPECT_TRUE(sawInner);
  EXPECT_EQ(1u, g_Compared.back().current) << "the outer sort continued with its own signal";
}

// A comparison that holds every element above every other.
u8* AlwaysAfterNode(u8*) {
  // The operands are popped even though they are not looked at, because the sort expects the
  // result in their place.
  ScriptStack::Pop(140);
  ScriptStack::PushInt(1);
  // An empty entry, logged for the count alone.
  g_Compared.emplace_back();
  return ScriptStatusResult(kScriptStatusReturn);
}

TEST_F(DynArrayTest, AComparisonWithoutAnOrderStillEnds) {
  for (u32 v : {1, 2, 3, 4, 5, 6}) Add({v});
  ScriptFunctionRecord r{};
  r.kind = kScriptKindFunction;
  r.name = "always after";
  r.evaluate = &AlwaysAfterNode;
  // Takes over the comparison node's id, so the function built in SetUp now runs this evaluator.
  // The next SetUp registers the usual one again.
  r.id = ScriptLibraryFunctionId(kCompareNode);
  ASSERT_TRUE(ScriptRegistry::Register(r));
  Sort(0, 4, 1);
  EXPECT_EQ(6u * 5u, g_Compared.size()) << "at most count passes of count - 1 comparisons";
  std::vector<u32> words = Words(g_TestArrays[0], 4);
  // Without a consistent order no arrangement can be expected, so the check is that the six
  // elements are still there, none lost or doubled.
  std::sort(words.begin(), words.end());
  EXPECT_EQ((std::vector<u32>{1, 2, 3, 4, 5, 6}), words);
}

// ---- Pointers -------------------------------------------------------------------------------

class PointerTest : public KeywordTest {
 protected:
  void SetUp() override {
    KeywordTest::SetUp();
    memory = static_cast<u32*>(mem::AllocatorAlloc(16, 16));
    ASSERT_NE(nullptr, memory);
    std::memset(memory, 0, 16);
    // Scripts hold an address as a 32-bit integer, so the block must be one that Keel::ToRef32 can
    // express.
    p = static_cast<s32>(Keel::ToRef32(memory));
  }
  void TearDown() override {
    mem::AllocatorFree(memory);
    KeywordTest::TearDown();
  }
  // Runs p, i (and v) and the keyword; the value it leaves, if any.
  u32 Run3(const char* keyword, s32 pointer, s32 i, const s32* v = nullptr) {
    // Without v the keyword reads or steps and must leave one value; with v it stores and must
    // leave none. The 0 returned after a store means nothing.
    ScriptVm::BeginInstance(nullptr, nullptr);
    ScriptAssembler a;
    a.Int(pointer).Int(i);
    if (v) a.Int(*v);
    a.Keyword(keyword);
    EXPECT_EQ(End(), RunScript(a)) << keyword;
    EXPECT_EQ(v ? 0u : 1u, ScriptStack::Count()) << keyword;
    return v ? 0 : TopWord();
  }

  u32* memory = nullptr;
  s32 p = 0;
};

TEST_F(PointerTest, ReadsWritesAndStepsInElementsOfTheirWidth) {
  // The step is scaled by the element width: -1 int is -4 bytes, 2 floats are 8, and 3 16-bit
  // elements are 6.
  EXPECT_EQ(static_cast<u32>(p - 4), Run3("pint_add", p, -1));
  EXPECT_EQ(static_cast<u32>(p + 8), Run3("pfloat_add", p, 2));
  EXPECT_EQ(static_cast<u32>(p + 6), Run3("pint16_add", p, 3));

  // As 16-bit elements this word is places 2 and 3, low half first: 0xFFFF reads as -1 and the
  // upper half as 0.
  memory[1] = 0x0000FFFFu;
  EXPECT_EQ(0xFFFFFFFFu, Run3("pint16_get", p, 2)) << "sign-extended";
  EXPECT_EQ(0u, Run3("pint16_get", p, 3));
  memory[2] = 0x7FA00001u;  // a signalling NaN's bits stay as they are
  EXPECT_EQ(0x7FA00001u, Run3("pfloat_get", p, 2));
  EXPECT_EQ(0x0000FFFFu, Run3("pint_get", p, 1));

  const s32 v65537 = 65537;
  Run3("pint16_set", p, 1, &v65537);
  // Setting the low half in both sides leaves the upper half to compare, which is where element 1
  // lies.
  EXPECT_EQ(0x00010000u | 0xFFFFu, memory[0] | 0xFFFFu);
  EXPECT_EQ(1u, memory[0] >> 16) << "the low 16 bits of 65537";
  const s32 word = static_cast<s32>(0xDEADBEEF);
  Run3("pint_set", p, 3, &word);
  // The operand is an integer word and its bits arrive unchanged, so pfloat_set stores without
  // converting.
  Run3("pfloat_set", p, 2, &word);
  EXPECT_EQ(0xDEADBEEFu, memory[3]);
  EXPECT_EQ(0xDEADBEEFu, memory[2]);
  EXPECT_EQ(0u, scripttest::Errors().size());
}

TEST_F(PointerTest, ANullAddressIsReportedAndNothingIsTouched) {
  // The base is tested, not the final address: index 4 would lead to address 16, and the call is
  // still reported and answers 0.
  EXPECT_EQ(0u, Run3("pint_get", 0, 4));
  EXPECT_EQ(0u, Run3("pint16_get", 0, 0));
  const s32 v = 5;
  Run3("pint_set", 0, 1, &v);
  Run3("pint16_set", 0, 1, &v);
  EXPECT_EQ(4u, scripttest::Errors().size());
}

}  // namespace
