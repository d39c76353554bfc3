// Native calls into assembled script functions that take their stock by
// reference (callbacks delivered without data, dynarray sort comparisons): the stock must be
// engine-arena memory, zeroed at every call.
#include <gtest/gtest.h>

#include "engine/script/scriptdynarray.h"
#include "engine/script/tests/scriptcallfixture.h"
#include "keel/core/assert.h"

namespace calltest {
namespace {

constexpr u32 kPeekEvent = 0x3E80000;
constexpr u32 kNestEvent = 0x3E90000;
constexpr s32 kWord = 5;

// extra = stock[5]; stock[5] = 7; then mark += 1 (reached only when the stock was usable).
ScriptAssembler Peek() {
  ScriptAssembler a;
  a.Keyword("poppproc", {140, 0});
  a.Keyword("globalvar", {kExtra, 4}).Int(kWord).Keyword("localvar_a1", {0}).Int(0).Keyword("intplus");
  a.Keyword("affect4");
  a.Int(kWord).Keyword("localvar_a1", {0}).Int(7).Keyword("affect4");
  a.Keyword("globalvar", {kMark, 4}).Int(1).Keyword("intplusaffect");
  a.Int(0).Keyword("returnpp", {4});
  return a;
}

// Counts failed checks: a 32-bit reference taken to memory outside the engine arena is one.
struct FailedChecks {
  static inline u32 count = 0;
  static u64 Count(const char*, const char*, const char*, u32, void*) {
    ++count;
    return 0;
  }
};

class EmptyStockTest : public CallTest {
 protected:
  void SetUp() override {
    CallTest::SetUp();
    FailedChecks::count = 0;
    previousHandler = Keel::SetAssertHandler(&FailedChecks::Count, false);
    ScriptVarBlockSpec stock = ScriptVarBlockSpec::Ints({{"stock", 0}});
    stock.entries[0].flags = 0x4000;  // an array passed by address
    PutTable(kRootTable, {Fn("Peek", Peek().Words(), 1, stock)});
    PutModels({{kRootTable, 0, -2}});
    s = Instance(kRoot);
    ASSERT_NE(s, nullptr);
    signal.function = FunctionOf(static_cast<ScriptModel*>(Keel::FromRef32(s->model)), 0, 0);
    signal.instance = s;
    s->AddCallback(&TrackRunner::HandleCallback, kPeekEvent, nullptr, &signal, nullptr, nullptr, 0);
  }
  void TearDown() override {
    if (s) s->FreeCallbacks();
    Keel::SetAssertHandler(previousHandler, false);
    CallTest::TearDown();
  }
  Keel::AssertHandler previousHandler = nullptr;
  ScrModifier* s = nullptr;
  ScriptSignal signal{};
};

TEST_F(EmptyStockTest, ACallbackWithoutDataTakesAZeroedArenaStockByReference) {
  for (u32 delivery = 1; delivery <= 2; ++delivery) {  // the first one's write is cleared
    SetGlobal(s, kExtra, 99);
    s->CallCallbacks(kPeekEvent, nullptr);
    EXPECT_EQ(Global(s, kMark), delivery);
    EXPECT_EQ(Global(s, kExtra), 0u) << delivery;
  }
  EXPECT_EQ(FailedChecks::count, 0u);
}

// A native function answering an outer delivery without data: it marks its own stock,
// delivers the peek event (also without data) to the instance, then notes its mark again.
struct Nested {
  static inline ScrModifier* instance = nullptr;
  static inline u32 seen = 0;
  static Keel::uptr Run(void*, void* argument) {
    auto* stock = static_cast<ScriptStock*>(argument);
    stock->words[kWord] = 3;
    instance->CallCallbacks(kPeekEvent, nullptr);
    seen = stock->words[kWord];
    return 0;
  }
};

TEST_F(EmptyStockTest, ANestedDeliveryDoesNotClearTheOuterStock) {
  auto* record = new ScriptNativeFunction{ScriptNativeFunction::kTag, reinterpret_cast<void*>(&Nested::Run), nullptr};
  ScriptSignal outer{};
  outer.function = Keel::Ref32<ScriptFunction>::FromRef(Keel::ToRef32(record));
  outer.native = 1;
  outer.instance = s;
  Nested::instance = s;
  Nested::seen = 0;
  s->AddCallback(&TrackRunner::HandleCallback, kNestEvent, nullptr, &outer, nullptr, nullptr, 0);
  SetGlobal(s, kExtra, 99);
  s->CallCallbacks(kNestEvent, nullptr);
  EXPECT_EQ(Global(s, kMark), 1u);
  EXPECT_EQ(Global(s, kExtra), 0u);  // the inner stock was zeroed on its own
  EXPECT_EQ(Nested::seen, 3u);       // and the outer one kept its word
  EXPECT_EQ(FailedChecks::count, 0u);
  delete record;
}

TEST_F(EmptyStockTest, ASortTakesItsCompareStockByReferenceFromTheArena) {
  // Peek reads word 5 (a copy of the first element) and answers 0: a stable sort keeps order.
  u32 elements[2] = {11, 22};
  SetGlobal(s, kExtra, 99);
  ScriptDynArraySort::Sort(reinterpret_cast<u8*>(elements), 2, 4, &signal, 1);
  EXPECT_GE(Global(s, kMark), 1u);  // the compare function ran through
  EXPECT_TRUE(Global(s, kExtra) == 11u || Global(s, kExtra) == 22u) << Global(s, kExtra);
  EXPECT_EQ(elements[0], 11u);
  EXPECT_EQ(elements[1], 22u);
  EXPECT_EQ(FailedChecks::count, 0u);
}

}  // namespace
}  // namespace calltest
