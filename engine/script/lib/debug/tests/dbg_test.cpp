// The DBG_ adapters keep a script's stacks balanced: each removes exactly the values and
// bytes its call pushed and pushes its fixed result; DBG_CamViewFlagsGet reads the view.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine/script/lib/debug/dbg.h"
#include "engine/script/scriptlibraries.h"
#include "engine/script/scrmodifier.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "engine/world/worldmanager.h"

namespace {

// Must differ from each real result in the table (-1, 0 and 1), since it decides whether a pushed
// answer is expected at all.
constexpr s32 kNone = 0x7FFF0001;  // no result

// The library's table as scripts rely on it: number, name, values, bytes, resolves, result.
struct DbgExpected {
  u32 number;
  const char* name;
  // Entries pushed on the script stack, which is not the same as bytes: a vector is one value but
  // takes more than 4 bytes.
  u32 values;
  u32 bytes;
  // True when the call must take the target instance and put it back to the me instance.
  bool resolves;
  s32 result;
};
// The rows are repeated here, not read from DbgPairs, so a changed layout in the library fails the
// test until this table is changed too. Order does not matter, because each row is looked up by
// number; 7307 stands last.
constexpr DbgExpected kDbgExpected[] = {
    {6001, "DBG_TraceEOL", 1, 4, true, kNone},
    {6002, "DBG_TraceInt", 2, 8, true, kNone},
    {6003, "DBG_TraceKey", 2, 8, true, kNone},
    {6004, "DBG_TraceFloat", 2, 8, true, kNone},
    {6005, "DBG_TraceVector", 2, 16, true, kNone},
    {6006, "DBG_TraceString", 2, 8, true, kNone},
    {6007, "DBG_TraceObj", 2, 8, true, kNone},
    {6008, "DBG_Error", 1, 4, false, kNone},
    {6009, "DBG_Breakpoint", 0, 0, false, kNone},
    {6010, "DBG_RenderVector", 3, 28, true, kNone},
    {6011, "DBG_RenderCircle", 4, 32, true, kNone},
    {6012, "DBG_Assert", 2, 8, false, kNone},
    {6013, "DBG_RenderSphere", 3, 20, true, kNone},
    {6014, "DBG_RenderOOBBox", 4, 32, true, kNone},
    {6015, "DBG_RenderAABBox", 3, 28, true, kNone},
    {6016, "DBG_TraceError", 2, 8, true, kNone},
    {6017, "DBG_RenderCone", 5, 36, true, kNone},
    {6018, "DBG_RenderCylinder", 4, 32, true, kNone},
    {6019, "DBG_DeleteSpecialRender", 1, 4, true, kNone},
    {6020, "DBG_RenderCapsule", 4, 32, true, kNone},
    {6021, "DBG_RasterStart", 1, 4, true, kNone},
    {6022, "DBG_RasterStop", 1, 4, true, kNone},
    {6024, "DBG_RenderDisc", 4, 32, true, kNone},
    {6025, "DBG_TraceMdf", 1, 4, true, kNone},
    {6026, "DBG_TraceClear", 1, 4, false, kNone},
    {6027, "DBG_TraceColorSet", 1, 4, false, kNone},
    {6028, "DBG_RenderTriangle", 4, 40, true, kNone},
    {6029, "DBG_CheckMemory", 0, 0, false, kNone},
    {6030, "DBG_TraceHexa", 2, 8, true, kNone},
    {6031, "DBG_SelectedObjectsGet", 2, 8, false, 0},
    {6032, "DBG_TraceKeyName", 2, 8, true, kNone},
    {6033, "DBG_GlobalRenderVector", 3, 28, true, kNone},
    {6034, "DBG_GlobalRenderSegments", 4, 32, true, kNone},
    {6035, "DBG_LogLineError", 2, 8, false, kNone},
    {6036, "DBG_GlobalRenderSpline", 6, 56, true, kNone},
    {6037, "DBG_TraceWString", 2, 8, true, kNone},
    {6038, "DBG_TraceMatrix", 2, 68, true, kNone},
    {6039, "DBG_TraceStringID", 2, 12, true, kNone},
    {6040, "DBG_CopyVarsCurrentToInit", 0, 0, true, kNone},
    {6041, "DBG_RenderBox", 4, 92, true, kNone},
    {6042, "DBG_RenderSegment", 3, 28, true, kNone},
    {6043, "DBG_BreakpointDisable", 1, 4, false, kNone},
    {6050, "DBG_StrCreate", 4, 24, true, -1},
    {6051, "DBG_StrAppendText", 2, 8, false, kNone},
    {6052, "DBG_StrAppendInt", 2, 8, false, kNone},
    {6053, "DBG_StrAppendHexa", 2, 8, false, kNone},
    {6054, "DBG_StrAppendFloat", 3, 12, false, kNone},
    {6055, "DBG_StrAppendVector", 2, 16, false, kNone},
    {6056, "DBG_StrAppendObj", 2, 8, false, kNone},
    {9100, "DBG_DisplayInt", 5, 20, false, 1},
    {9101, "DBG_DisplayStr", 5, 20, false, 1},
    {7307, "DBG_CamViewFlagsGet", 1, 4, false, 0},  // the filler names no view: 0
};

// Registers the DBG_ functions on top of the VM fixture and supplies helpers that put known values
// beneath a call's arguments. If a call removes too much or too little, those values are no longer
// on top where ExpectOwn looks for them.
class DbgLib : public scripttest::ScriptVmTest {
 protected:
  void SetUp() override {
    ScriptVmTest::SetUp();
    // Goes through the library's block list instead of calling RegisterDbg with fixed numbers, so
    // the ranges in that list are exercised as well. The loop does not stop at a match, because
    // the numbers lie far apart and more than one block may carry the prefix.
    for (u32 i = 0; i < ScriptLibraries::BlockCount(); ++i) {
      const ScriptLibraries::Block& b = ScriptLibraries::Blocks()[i];
      if (std::strcmp(b.prefix, "DBG_") == 0) {
        ASSERT_TRUE(b.registrar(b.first, b.last));
      }
    }
    m_SavedFlags = WorldManager::Get().GetView(0)->viewFlags;
  }
  void TearDown() override {
    // The world manager is shared beyond one test, so a changed flags word would otherwise reach
    // later tests.
    WorldManager::Get().GetView(0)->viewFlags = m_SavedFlags;
    ScriptVmTest::TearDown();
  }
  // The script's own values below the call: two entries, 12 bytes.
  static void PushOwn() {
    // The two entries differ in size and content, so a wrong byte count shows up as a wrong value
    // even when the entry count is right.
    ScriptStack::PushInt(0x5151);
    const u64 wide = 0x0123456789ABCDEFull;
    ScriptStack::Push(&wide, 8);
  }
  // Pushes a call's arguments: values entries of bytes bytes in all (the last one takes
  // what the 4-byte ones leave).
  static void PushArguments(u32 values, u32 bytes) {
    // Large enough for the widest single entry in the table: DBG_RenderBox has 4 values in 92
    // bytes, so its last one takes 92 - 12 = 80.
    u8 fill[128];
    std::memset(fill, 0xA5, sizeof(fill));
    // With 4 values and 24 bytes this pushes 4, 4, 4 and then 24 - 4 * 3 = 12. With 0 values the
    // loop does not run, so the subtraction cannot wrap.
    for (u32 i = 0; i < values; ++i) ScriptStack::Push(fill, i + 1 < values ? 4 : bytes - 4 * (values - 1));
  }
  // Expects nothing above the entries of PushOwn and pops them in reverse order, leaving the stack
  // empty. A failed ASSERT here returns from this helper only, not from the test that called it.
  static void ExpectOwn() {
    ASSERT_EQ(2u, ScriptStack::Count());
    ASSERT_EQ(12u, ScriptStack::ByteTop());
    u64 wide = 0;
    // Copied out because the 8 bytes follow a 4-byte entry and need not be aligned for a u64.
    std::memcpy(&wide, ScriptStack::Pop(8), 8);
    EXPECT_EQ(0x0123456789ABCDEFull, wide);
    EXPECT_EQ(0x5151, ScriptStack::PopInt());
  }

 private:
  u32 m_SavedFlags = 0;
};

TEST_F(DbgLib, EveryRowRemovesExactlyItsArgumentsAndPushesItsResult) {
  WorldManager::Get().GetView(0)->viewFlags = 0;
  u32 count = 0;
  DbgPairs(&count);
  EXPECT_EQ(52u, count);
  // The loop below goes from the expected rows to the registry, so it cannot notice an extra row
  // in the library. The two equal counts cover that direction.
  EXPECT_EQ(52u, sizeof(kDbgExpected) / sizeof(kDbgExpected[0]));
  // A target instance in the arena: the resolving rows reset the target to the me instance.
  auto other = std::make_unique<ScrModifier>();
  // Read before the loop first changes the target: this is the value the resolving rows have to
  // restore.
  const u32 me = ScriptVm::Context()->targetInstance;
  for (const DbgExpected& row : kDbgExpected) {
    SCOPED_TRACE(row.name);
    ScriptStack::Reset();  // a failed row does not spill into the next
    // Looked up through the registry and not in the pairs, which also proves that the number was
    // registered under owner 0.
    const ScriptFunctionRecord* record = ScriptRegistry::Find(ScriptRegistry::MakeId(row.number, 0));
    ASSERT_NE(nullptr, record) << row.name;
    EXPECT_STREQ(row.name, record->name);
    EXPECT_EQ(static_cast<u32>(kScriptKindFunction), record->kind);
    EXPECT_NE(nullptr, record->native);

    PushOwn();
    // Set again for each row, since a resolving row before it has put the target back.
    ScriptVm::SetTargetInstance(other.get());
    PushArguments(row.values, row.bytes);
    scripttest::CallLibraryFunction(row.number);
    // Checks both directions: a resolving row must restore the me instance, and any other row must
    // leave the target on the other instance.
    EXPECT_EQ(row.resolves ? me : ScriptObjectRef::Of(other.get()), ScriptVm::Context()->targetInstance) << row.name;
    if (row.result != kNone) {
      ASSERT_EQ(3u, ScriptStack::Count()) << row.name;
      // The 12 bytes of PushOwn plus one 4-byte result.
      ASSERT_EQ(16u, ScriptStack::ByteTop()) << row.name;
      EXPECT_EQ(row.result, ScriptStack::PopInt()) << row.name;
    }
    ExpectOwn();
    EXPECT_TRUE(scripttest::Errors().empty()) << row.name;
  }
  // The last row does not resolve, so the target still refers to the other instance here. It is
  // replaced before that instance is destroyed at the end of the test.
  ScriptVm::SetTargetInstance(nullptr);
}

TEST_F(DbgLib, EmptyAndFixedNatives) {
  u32 count = 0;
  const ScriptFunctionRecord* pairs = DbgPairs(&count);
  u32 empty = 0;
  for (u32 i = 0; i < count; ++i) empty += pairs[i].native == &ScriptEmptyNative ? 1 : 0;
  // The 52 rows less the five with a native of their own. A row given the wrong kind of native
  // changes this number.
  EXPECT_EQ(47u, empty);
  EXPECT_EQ(-1, DBG_StrCreate());
  EXPECT_EQ(0, DBG_SelectedObjectsGet());
  EXPECT_EQ(1, DBG_DisplayInt());
  EXPECT_EQ(1, DBG_DisplayStr());
}

TEST_F(DbgLib, DebugStringsTakeTheNoStringHandle) {
  // DBG_StrCreate(text, int, int, vector) gives -1; the appends take it and do nothing.
  PushOwn();
  PushArguments(4, 24);
  scripttest::CallLibraryFunction(6050);
  // The two entries of PushOwn and the handle.
  ASSERT_EQ(3u, ScriptStack::Count());
  const s32 handle = ScriptStack::PopInt();
  EXPECT_EQ(-1, handle);
  // Only appends taking 2 values in 8 bytes fit the two integers pushed here. 6054 takes 3 values
  // and 6055 takes 16 bytes, so both are left out.
  for (u32 number : {6051u, 6052u, 6053u, 6056u}) {
    ScriptStack::PushInt(handle);
    ScriptStack::PushInt(12);
    scripttest::CallLibraryFunction(number);
  }
  ExpectOwn();
}

TEST_F(DbgLib, CamViewFlagsGetAnswersTheViewsFlagsWord) {
  WorldManager& world = WorldManager::Get();
  // The fixture restores view 0 only, so this test keeps and puts back the words of views 1 and 3
  // itself.
  const u32 saved[3] = {world.GetView(1)->viewFlags, world.GetView(3)->viewFlags, 0};
  world.GetView(1)->viewFlags = 0x80000081u;
  world.GetView(3)->viewFlags = 0x4000000u;
  // The top bit is set on purpose: the word must widen to a positive s64 and not be sign-extended.
  EXPECT_EQ(static_cast<s64>(0x80000081u), DBG_CamViewFlagsGet(1));
  EXPECT_EQ(0x4000000, DBG_CamViewFlagsGet(3));
  // Numbers that name no view answer 0.
  for (s64 view : {-1ll, 4ll, 1ll << 32}) EXPECT_EQ(0, DBG_CamViewFlagsGet(view)) << view;
  ScriptStack::PushInt(1);
  scripttest::CallLibraryFunction(7307);
  ASSERT_EQ(1u, ScriptStack::Count());
  // Popped as an unsigned word, because the same 32 bits read as an s32 would be negative.
  EXPECT_EQ(0x80000081u, ScriptStack::PopWord());
  world.GetView(1)->viewFlags = saved[0];
  world.GetView(3)->viewFlags = saved[1];
}

}  // namespace
