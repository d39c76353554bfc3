/*
 * Follows the script registry from creation to destruction and checks how it orders, finds and
 * replaces records, then evaluates literal nodes to see what the registered value types push.
 * Registration has two modes: in deferred mode records are appended and sorted once when the mode
 * ends, otherwise the table stays sorted and a repeated id overwrites. Index 0 is the reserved
 * record, so an id that is not found leads to an evaluator that stops the script. The lifetime
 * test creates and destroys the registry itself; the others rely on the fixture for that.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/script/scriptflags.h"
#include "engine/script/scriptvaluetypes.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "engine/world/mainactors.h"
#include "keel/memory/ref32.h"

namespace {

using scripttest::Errors;
using scripttest::NodeList;
using scripttest::ScriptVmTest;

// The smallest evaluator that lets a list go on: it pushes nothing and returns the address one
// 8-byte unit further.
u8* Next8(u8* node) { return node + 8; }

// The observer is a plain function pointer with no object to carry state, so the recorded steps
// live in a function's static vector.
std::vector<std::string>& Steps() {
  static std::vector<std::string> steps;
  return steps;
}
void RecordStep(const char* step) { Steps().push_back(step); }

TEST(ScriptRegistryLife, CreateBuildsInOrderReusesTheStacksAndDestroyFreesEverything) {
  // The vector outlives a test, so steps recorded earlier have to go first.
  Steps().clear();
  ScriptRegistry::SetStepObserver(&RecordStep);
  ASSERT_EQ(1, ScriptRegistry::Create());
  EXPECT_EQ(Steps(), (std::vector<std::string>{"stacks", "context", "registry", "script flags", "photo album", "text display", "value types",
                                               "context zeroed", "main actors", "channels"}));
  EXPECT_TRUE(ScriptRegistry::IsCreated());
  EXPECT_EQ(88u, ScriptValueTypes::Count());
  EXPECT_EQ(ScriptValueTypes::Count() + 1, ScriptRegistry::Count());  // and the reserved record
  u8* bytes = ScriptStack::Bytes();
  u8* locals = ScriptStack::Locals();
  ScriptVmContext* context = ScriptVm::Context();
  ASSERT_NE(nullptr, bytes);
  ASSERT_NE(nullptr, locals);
  ASSERT_NE(nullptr, context);
  EXPECT_NE(0u, Keel::ToRef32(bytes));  // script values may point into the stacks: they live in the arena
  EXPECT_NE(0u, Keel::ToRef32(locals));
  EXPECT_TRUE(ScriptFlags::Bits().Words() != nullptr);
  // At least, not equal: the flags are stored in whole words, which may leave unused bits at the
  // end.
  EXPECT_GE(ScriptFlags::Bits().SizeInBytes() * 8, ScriptFlags::kCount);

  // A second creation keeps the stacks and the context and rebuilds the table.
  static const ScriptFunctionRecord extra = {&Next8, nullptr, ScriptRegistry::MakeId(9000, 0), 0, kScriptKindFunction,
                                             "X", 0};
  ASSERT_TRUE(ScriptRegistry::Register(extra));
  // Together with the extra record above and the main actor below, this leaves three traces. The
  // second creation must wipe all three while the addresses of the stacks and the context stay the
  // same.
  context->frameIndex = 7;
  GameObject* actor = reinterpret_cast<GameObject*>(context);  // any address: the slots only hold it
  MainActors::Set(2, actor);
  ASSERT_EQ(1, ScriptRegistry::Create());
  EXPECT_EQ(nullptr, MainActors::Get(2));  // the main-actor slots are cleared
  EXPECT_EQ(bytes, ScriptStack::Bytes());
  EXPECT_EQ(locals, ScriptStack::Locals());
  EXPECT_EQ(context, ScriptVm::Context());
  EXPECT_EQ(0u, context->frameIndex);  // zeroed again
  EXPECT_EQ(ScriptValueTypes::Count() + 1, ScriptRegistry::Count());
  EXPECT_EQ(nullptr, ScriptRegistry::Find(extra.id));

  Steps().clear();
  ScriptRegistry::Destroy();
  // The ends mirror creation: channels, built last, go first, and the context and the stacks,
  // built first, go last. The steps between them run in the same order as in creation.
  EXPECT_EQ(Steps(), (std::vector<std::string>{"channels", "registry", "script flags", "photo album", "text display", "context",
                                               "stacks"}));
  EXPECT_FALSE(ScriptRegistry::IsCreated());
  EXPECT_EQ(0u, ScriptRegistry::Count());
  EXPECT_EQ(nullptr, ScriptStack::Bytes());
  EXPECT_EQ(nullptr, ScriptStack::Locals());
  EXPECT_FALSE(ScriptStack::IsAllocated());
  EXPECT_EQ(nullptr, ScriptVm::Context());
  EXPECT_EQ(nullptr, ScriptFlags::Bits().Words());
  // With the table gone, registering is refused and a lookup gives 0, the same index an unknown id
  // gets.
  EXPECT_FALSE(ScriptRegistry::Register(extra));  // nothing to register into
  EXPECT_EQ(0u, ScriptRegistry::IndexOf(extra.id));
  // The observer stays set across creation and destruction, so it has to be removed here or later
  // tests would go on recording.
  ScriptRegistry::SetStepObserver(nullptr);
}

// A sample of the 88 value types, chosen across the sizes and flags; the evaluator is checked by
// the name in its record.
TEST_F(ScriptVmTest, ValueTypesAreRegisteredWithTheirEvaluatorsFlagsAndSizes) {
  struct Case {
    u32 entry;
    const char* name;
    u32 flags;
    u32 size;
  } cases[] = {
      {0x01, "SCR_eval_Void", 0, 0},           {0x02, "SCR_eval_Void", 0x4, 0},
      {0x09, "SCR_eval_Void", 0, 4},           {0x14, "SCR_eval_TYPE_4", 0x4, 4},
      {0x16, "SCR_eval_TYPE_vector", 0x10, 12}, {0x17, "SCR_eval_TYPE_string", 0, 4},
      {0x19, "SCR_eval_TYPE_4", 0x6, 4},       {0x1A, "SCR_eval_TYPE_4", 0x7, 4},
      {0x1D, "SCR_eval_TYPE_stock", 0x10, 140}, {0x2F, "SCR_eval_Void", 0, 4},
      {0x31, "SCR_eval_TYPE_trigger", 0x10, 228}, {0x34, "SCR_eval_TYPE_rule", 0x10, 68},
      {0x3B, "SCR_eval_TYPE_comlinkid", 0x10, 8}, {0x3C, "SCR_eval_TYPE_signal", 0x10, 88},
      {0x3E, "SCR_eval_TYPE_matrix44", 0x10, 64}, {0x44, "SCR_eval_TYPE_4X3", 0, 4},
      {0x4B, "SCR_eval_Void", 0, 1},           {0x4D, "SCR_eval_TYPE_dynarray", 0x10, 20},
      {0x55, "SCR_eval_TYPE_datasetref", 0x10, 64}, {0x5F, "SCR_eval_TYPE_string", 0, 4},
      {0x61, "SCR_eval_Void", 0, 8},           {0x64, "SCR_eval_TYPE_Buffer", 0x10, 8},
      {0x65, "SCR_eval_TYPE_4X2", 0x10, 8},    {0x69, "SCR_eval_TYPE_projector", 0x10, 136},
      {0x6A, "SCR_eval_TYPE_8", 0x40, 8},      {0xCA, "SCR_eval_TYPE_vector", 0x10, 12},
      {0xCC, "SCR_eval_TYPE_4", 0x4, 4},
  };
  for (const Case& c : cases) {
    // A value type's number is the high half of its id and the owner is 0, so 0x16 is looked up as
    // 0x160000.
    const ScriptFunctionRecord* r = ScriptRegistry::Find(c.entry << 16);
    ASSERT_NE(nullptr, r) << std::hex << c.entry;
    EXPECT_STREQ(c.name, r->name) << std::hex << c.entry;
    EXPECT_EQ(c.flags, r->flags) << std::hex << c.entry;
    EXPECT_EQ(c.size, r->valueSize) << std::hex << c.entry;
    EXPECT_EQ(kScriptKindType, r->kind);
    EXPECT_EQ(nullptr, r->native);
  }
  // Gaps of the table are not registered; shared evaluators are one function.
  for (u32 gap : {0x04u, 0x23u, 0x32u, 0x42u, 0x6Bu, 0xC7u}) EXPECT_EQ(nullptr, ScriptRegistry::Find(gap << 16));
  // matrix44 and datasetref are both 64 bytes, comlinkid and Buffer both 8. Their records have
  // different names, so the shared function shows in the pointer alone.
  EXPECT_EQ(ScriptRegistry::Find(0x3E0000)->evaluate, ScriptRegistry::Find(0x550000)->evaluate);
  EXPECT_EQ(ScriptRegistry::Find(0x3B0000)->evaluate, ScriptRegistry::Find(0x640000)->evaluate);
  // Registered in table order, which is id order.
  for (u32 i = 1; i < ScriptRegistry::Count(); ++i) EXPECT_LT(ScriptRegistry::At(i - 1)->id, ScriptRegistry::At(i)->id);
  EXPECT_EQ(0u, ScriptRegistry::At(0)->id);  // the reserved record
  EXPECT_EQ(0x10000u, ScriptRegistry::At(1)->id);
}

TEST_F(ScriptVmTest, IdsAppendInDeferredModeSortOnceAndUnknownIdsStopTheScript) {
  // 7145 is 0x1BE9, and an id without an owner has 0xFFFF in the low half.
  EXPECT_EQ(0x1BE9FFFFu, ScriptRegistry::MakeId(7145, ScriptRegistry::kOwnerNone));
  EXPECT_EQ(0x1BE9FFFFu, ScriptLibraryFunctionId(7145));
  EXPECT_EQ(0x03E80014u, ScriptRegistry::MakeId(1000, 0x14));
  EXPECT_EQ(1000u, ScriptRegistry::EntryOf(0x03E80014u));
  EXPECT_EQ(0x14u, ScriptRegistry::OwnerOf(0x03E80014u));

  const u32 types = ScriptRegistry::Count();
  // Out of order on purpose. Sorted, the ids are entry 1 with owner 0x14, then 2000, 7145 and
  // 8600.
  const u32 ids[] = {ScriptRegistry::MakeId(8600, 0), ScriptRegistry::MakeId(2000, 0), ScriptRegistry::MakeId(1, 0x14),
                     ScriptRegistry::MakeId(7145, ScriptRegistry::kOwnerNone)};
  ScriptRegistry::SetDeferredSort(true);
  for (u32 id : ids) {
    ASSERT_TRUE(ScriptRegistry::Register({&Next8, nullptr, id, 0, kScriptKindFunction, "F", 0}));
    EXPECT_EQ(id, ScriptRegistry::At(ScriptRegistry::Count() - 1)->id);  // appended, unsorted
  }
  // The third id appended stands at types + 2. A search that expects sorted records could miss it,
  // because larger ids stand before it.
  EXPECT_EQ(types + 2, ScriptRegistry::IndexOf(ids[2]));  // found by a walk while unsorted
  ScriptRegistry::SetDeferredSort(false);
  ASSERT_EQ(types + 4, ScriptRegistry::Count());
  for (u32 i = 1; i < ScriptRegistry::Count(); ++i) EXPECT_LT(ScriptRegistry::At(i - 1)->id, ScriptRegistry::At(i)->id);
  EXPECT_EQ(ids[2], ScriptRegistry::At(2)->id);  // 0x10014 sorts right after 0x10000
  // The round trip through index and record has to hold for each id once sorting has moved the
  // records.
  for (u32 id : ids) EXPECT_EQ(id, ScriptRegistry::At(ScriptRegistry::IndexOf(id))->id);

  // An id never registered maps to index 0, the reserved record that stops the instance.
  EXPECT_EQ(0u, ScriptRegistry::IndexOf(ScriptRegistry::MakeId(4444, 0)));
  EXPECT_EQ(nullptr, ScriptRegistry::Find(ScriptRegistry::MakeId(4444, 0)));
  NodeList list;
  list.Header(ScriptRegistry::MakeId(4444, 0));
  list.End();
  EXPECT_EQ(ScriptStatusResult(kScriptStatusStop), ScriptVm::Evaluate(list.At(0)));
  EXPECT_FALSE(ScriptVm::Faulted());  // a plain stop, not a fault
  // An index outside the registry (a corrupt node) stops it too, as a fault.
  list.units[0] = ScriptRegistry::Count();
  // Count() is one past the last record, the smallest index that is out of range. The status
  // returned is the same as for an unknown id, so Faulted is what tells the two apart.
  EXPECT_EQ(ScriptStatusResult(kScriptStatusStop), ScriptVm::Evaluate(list.At(0)));
  EXPECT_TRUE(ScriptVm::Faulted());
}

TEST_F(ScriptVmTest, AnIdRegisteredTwiceInDeferredModeIsKeptOnceAndReported) {
  const u32 id = ScriptRegistry::MakeId(3000, 0);
  const u32 count = ScriptRegistry::Count();
  ScriptRegistry::SetDeferredSort(true);
  ASSERT_TRUE(ScriptRegistry::Register({&Next8, nullptr, id, 0, kScriptKindFunction, "A", 0}));
  // Registering the repeat succeeds too: in deferred mode records are appended without comparing
  // ids, and the repeat comes to light when the mode ends and the table is sorted. Which of the
  // two survives is not fixed here.
  ASSERT_TRUE(ScriptRegistry::Register({&Next8, nullptr, id, 0, kScriptKindFunction, "B", 0}));
  ScriptRegistry::SetDeferredSort(false);
  EXPECT_EQ(count + 1, ScriptRegistry::Count());
  ASSERT_EQ(1u, Errors().size());
  // 3000 is 0x0BB8 with owner 0, so the message is searched for 0x0BB80000.
  EXPECT_NE(std::string::npos, Errors()[0].find("0x0BB80000"));
  // Outside deferred mode a repeat overwrites.
  ASSERT_TRUE(ScriptRegistry::Register({&Next8, nullptr, id, 5, kScriptKindFunction, "C", 0}));
  EXPECT_EQ(count + 1, ScriptRegistry::Count());
  EXPECT_STREQ("C", ScriptRegistry::Find(id)->name);
}

// A library table registers whole; registered for an engine type, each record keeps its
// entry number and takes the type's index as owner, leaving the table itself untouched.
TEST_F(ScriptVmTest, ALibraryTableRegistersWholeOrUnderTheOwnerItIsGiven) {
  static const ScriptFunctionRecord table[] = {
      {&Next8, nullptr, ScriptRegistry::MakeId(3100, 7), 0, kScriptKindFunction, "A", 0},
      {&Next8, nullptr, ScriptRegistry::MakeId(3101, 7), 0, kScriptKindFunction, "B", 0},
  };
  const u32 count = ScriptRegistry::Count();
  ASSERT_TRUE(ScriptRegistry::RegisterAll(table));
  // The owner half of an id has 16 bits, so 0x12345 is cut to 0x2345. The entry numbers stay, and
  // 3100 becomes 0x0C1C2345.
  ASSERT_TRUE(ScriptRegistry::RegisterAll(table, 2, 0x12345));
  // Two records from each call: the same entry under another owner is another id, so nothing is
  // overwritten.
  EXPECT_EQ(count + 4, ScriptRegistry::Count());
  EXPECT_STREQ("B", ScriptRegistry::Find(ScriptRegistry::MakeId(3101, 7))->name);
  const ScriptFunctionRecord* moved = ScriptRegistry::Find(ScriptRegistry::MakeId(3100, 0x2345));
  ASSERT_NE(nullptr, moved);
  EXPECT_STREQ("A", moved->name);
  // The owner was changed in the registered copies, not in the table passed in.
  EXPECT_EQ(ScriptRegistry::MakeId(3100, 7), table[0].id);
}

// Literal evaluation: which addresses each value type pushes, how far the byte top rises
// and where the next node starts.
TEST_F(ScriptVmTest, LiteralsPushTheirAddressesInTheNode) {
  struct Case {
    u32 entry;
    std::vector<u32> pushed;  // byte offsets from the node of the pushed addresses
    u32 top;
    u32 next;  // byte offset of the next node
  } cases[] = {
      {0x15, {8}, 4, 16},
      {0x6A, {8}, 8, 16},
      {0x43, {8, 16}, 8, 24},
      {0x44, {8, 16, 24}, 12, 32},
      {0x45, {8, 16, 24, 32}, 16, 40},
      {0x16, {8}, 12, 32},          // vector: node + 8 + 2 × 12
      {0x1D, {8}, 140, 288},        // stock
      {0x3E, {8}, 64, 136},         // matrix44
      {0x64, {8}, 8, 24},           // Buffer
  };
  for (const Case& c : cases) {
    NodeList list;
    list.Header(c.entry << 16);
    // Room for the largest literal: 1 + 40 units are 328 bytes, and the stock node ends at 288. It
    // also does for the other types whose node takes up twice their size, such as matrix44 with 8
    // + 2 * 64 = 136.
    list.units.resize(list.units.size() + 40);
    ScriptStack::Reset();
    // Its 4 bytes are why the byte top is compared with 4 + c.top, and its entry is the extra one
    // in the count.
    ScriptStack::PushInt(99);  // something below, untouched
    u8* node = list.At(0);
    u8* next = ScriptVm::Evaluate(node);
    EXPECT_EQ(node + c.next, next) << std::hex << c.entry;
    ASSERT_EQ(c.pushed.size() + 1, ScriptStack::Count()) << std::hex << c.entry;
    EXPECT_EQ(4 + c.top, ScriptStack::ByteTop()) << std::hex << c.entry;
    // The address pushed last is on top, so entry i of n lies at depth n - 1 - i. For 0x43 offset
    // 8 is at depth 1 and offset 16 at depth 0.
    for (size_t i = 0; i < c.pushed.size(); ++i)
      EXPECT_EQ(node + c.pushed[i], ScriptStack::Peek(static_cast<u32>(c.pushed.size() - 1 - i))) << std::hex << c.entry;
  }
  // A placeholder pushes nothing and stops the instance.
  NodeList list;
  list.Header(0x2F0000);
  ScriptStack::Reset();
  EXPECT_EQ(ScriptStatusResult(kScriptStatusStop), ScriptVm::Evaluate(list.At(0)));
  EXPECT_EQ(0u, ScriptStack::Count());
  // The record of 0x2F gives a size of 4, yet nothing may be reserved for it, because its
  // evaluator stops before pushing.
  EXPECT_EQ(0u, ScriptStack::ByteTop());
}

// A script value is a 32-bit word, so a string cannot be pushed as the address of its text. The
// evaluator writes a reference to the text into a byte-stack slot and pushes that slot's address.
TEST_F(ScriptVmTest, AStringLiteralPushesASlotHoldingTheTextsAddress) {
  for (const char* text : {"", "abcdefg", "a text of more than one unit"}) {
    NodeList list;
    list.Header(0x170000);
    list.Text(text);
    // The unit behind the header gives the text's length in 8-byte units. With n = 1 the text lies
    // in bytes 16 to 23 and the next node starts at 24.
    const u32 n = static_cast<u32>(list.units[1]);
    list.End();
    ScriptStack::Reset();
    u8* node = list.At(0);
    EXPECT_EQ(node + 16 + 8 * n, ScriptVm::Evaluate(node)) << text;
    EXPECT_EQ(list.At(2 + n), node + 16 + 8 * n);  // the terminating unit follows
    ASSERT_EQ(1u, ScriptStack::Count());
    EXPECT_EQ(4u, ScriptStack::ByteTop());
    // The stack was reset, so the first slot reserved is the bottom of the byte stack. The
    // literals in the test above push addresses inside the node instead.
    EXPECT_EQ(ScriptStack::Bytes(), ScriptStack::Peek(0));  // a byte-stack slot ...
    const u32 word = ScriptStack::Read<u32>(ScriptStack::Peek(0));
    EXPECT_EQ(node + 16, Keel::FromRef32(word));  // ... holding the text's 32-bit reference
    EXPECT_STREQ(text, static_cast<const char*>(Keel::FromRef32(word)));
  }
}

}  // namespace
