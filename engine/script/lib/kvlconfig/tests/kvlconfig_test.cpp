// The configuration-file functions answer their defaults through their stack adapters.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/base/math/vector.h"
#include "engine/script/lib/kvlconfig/kvlconfig.h"
#include "engine/script/scriptlibraries.h"
#include "engine/script/tests/scriptvmfixture.h"

namespace {

// Registers the whole number range on top of the base set-up, since the calls below go by number
// through the registry and the script stack.
class KvlConfigLib : public scripttest::ScriptVmTest {
 protected:
  void SetUp() override {
    ScriptVmTest::SetUp();
    ASSERT_TRUE(ScriptLibraries::RegisterKvlConfig(9000, 9017));
  }
  static void Call(u32 number) { scripttest::CallLibraryFunction(number); }
};

TEST_F(KvlConfigLib, EveryNumberIsRegisteredUnderItsName) {
  u32 count = 0;
  const ScriptFunctionRecord* pairs = KvlConfigPairs(&count);
  ASSERT_EQ(18u, count);
  // Requiring entry i to carry number 9000 + i checks the ascending order and the absence of gaps
  // together.
  for (u32 i = 0; i < count; ++i) {
    EXPECT_EQ(ScriptRegistry::MakeId(9000 + i, 0), pairs[i].id) << pairs[i].name;
    const ScriptFunctionRecord* found = ScriptRegistry::Find(pairs[i].id);
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(0, std::strncmp("KVLConfig_", found->name, 10));
  }
  EXPECT_STREQ("KVLConfig_LoadFile", ScriptRegistry::Find(ScriptRegistry::MakeId(9010, 0))->name);
}

TEST_F(KvlConfigLib, ScalarGettersAnswerTheirDefaultAndTheRestZero) {
  // One row describes the stack layout of one function, so a single loop can push the right
  // arguments for all the scalar ones.
  struct Case {
    u32 number;
    u32 leading;    // 4-byte arguments before the default
    bool hasDefault;
  };
  const Case cases[] = {
      {9000, 2, false}, {9005, 2, false}, {9006, 2, false}, {9007, 2, false}, {9011, 2, false},
      {9008, 1, false}, {9009, 1, false}, {9010, 1, false}, {9001, 2, true},  {9013, 2, true},
      {9002, 2, true},  {9014, 2, true},  {9003, 2, true},  {9015, 2, true},  {9012, 2, true},
      {9017, 2, true},
  };
  for (const Case& c : cases) {
    // The leading values, 1000 and 1001, differ from both the default and 0, so an adapter that
    // returned the wrong argument would be noticed.
    for (u32 i = 0; i < c.leading; ++i) ScriptStack::PushInt(1000 + static_cast<s32>(i));
    const u32 byDefault = 0x40200000u;  // 2.5 as a float; also an int, a text or a curve word
    if (c.hasDefault) ScriptStack::PushValue(byDefault);
    Call(c.number);
    // One value of 4 bytes must remain: for 9001 three words go in, and all three have to be
    // popped before the result is pushed.
    ASSERT_EQ(1u, ScriptStack::Count()) << c.number;
    EXPECT_EQ(4u, ScriptStack::ByteTop()) << c.number;
    // Comparing raw words lets the same check serve integer, float, string and curve results
    // without interpreting them.
    EXPECT_EQ(c.hasDefault ? byDefault : 0u, ScriptStack::PopWord()) << c.number;
  }
  EXPECT_EQ(2.5f, KVLConfig_GetFloat(1, 2, 2.5f));
}

TEST_F(KvlConfigLib, VectorGettersAnswerTheZeroVectorWhateverTheDefault) {
  for (u32 number : {9004u, 9016u}) {
    ScriptStack::PushInt(1);
    ScriptStack::PushInt(2);
    ScriptStack::PushValue(mth::Vector3{1.0f, 2.0f, 3.0f});
    Call(number);
    ASSERT_EQ(1u, ScriptStack::Count());
    // Two integers and a vector make 20 bytes of arguments; only the 12 bytes of the resulting
    // vector may be left.
    EXPECT_EQ(12u, ScriptStack::ByteTop());
    const mth::Vector3 v = ScriptStack::PopVector();
    EXPECT_EQ(0.0f, v.x);
    EXPECT_EQ(0.0f, v.y);
    EXPECT_EQ(0.0f, v.z);
  }
  // These values differ from both zero and the default, so clearing out or copying the default
  // into it would be seen.
  mth::Vector3 out{7.0f, 8.0f, 9.0f};
  const mth::Vector3 byDefault{1.0f, 2.0f, 3.0f};
  KVLConfig_GetVector(0, 0, &byDefault, &out);  // the native writes nothing
  EXPECT_EQ(7.0f, out.x);
}

}  // namespace
