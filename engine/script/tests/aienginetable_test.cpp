// The fixed services of the engine function table that native script models call: the
// running script's objects, a script modifier's variable blocks and native instance, the
// name records and the executing frame's values.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/script/ai/ainative.h"
#include "engine/script/ai/aiengine.h"
#include "engine/script/nativemodels.h"
#include "engine/script/scriptexecframe.h"
#include "engine/script/scriptmodel.h"
#include "engine/script/scriptregistry.h"
#include "engine/script/scriptvm.h"
#include "engine/script/scrmodifier.h"
#include "engine/world/gameobject.h"
#include "keel/memory/ref32.h"

namespace {

void ReplacementNative() {}

// Answers the two function tables for their keys.
class TableLoader : public NullPreloader {
 public:
  // Key 0x100 stands for the first table and 0x200 for the second. Any other key gives null, as
  // for something that is not loaded.
  void* ObjectOf(u32 key) override { return key == 0x100 ? first : key == 0x200 ? second : nullptr; }
  void* first = nullptr;
  void* second = nullptr;
};

class AiTableTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(1, ScriptRegistry::Create());
    ASSERT_TRUE(ScriptRegistry::Register(ScriptFunctionRecord{nullptr, &ReplacementNative, ScriptLibraryFunctionId(4000),
                                                              0, kScriptKindFunction, "MTH_Replacement", 0}));
    ASSERT_TRUE(ScriptVm::AllocateContext());
    // The empty text maps no names but builds the table, so each test starts with the fixed
    // entries alone.
    engine.LoadFunctionsMappingText("", 0);
  }
  void TearDown() override {
    // Frames are local variables of a test, so the installed pointer is cleared before anything
    // else is taken down.
    ScriptExecutingFrame::Install(nullptr);
    ScriptVm::FreeContext();
    ScriptVm::Release();
  }
  template <class F>
  F* Entry(u32 i) {
    // The caller names the entry's signature, and nothing verifies it. Index and type must agree
    // with what the engine put there.
    return reinterpret_cast<F*>(engine.GetFunctionTable()[i]);
  }

  ai::Engine engine;
};

TEST_F(AiTableTest, AMappedNameReplacesTheAllocatorEntriesAndEveryOtherFixedOneIsFilled) {
  for (u32 i = 0; i < ai::Engine::kFixedEntries; ++i) EXPECT_EQ(i != 2 && i != 3, Entry<void()>(i) != nullptr) << i;
  EXPECT_EQ(0u, Entry<u32()>(5)());
  for (const char* text : {"0 MTH_Replacement\n", "1 MTH_Replacement\n"}) {
    engine.LoadFunctionsMappingText(text, static_cast<u32>(std::strlen(text)));
    // The first character of the text gives the index: '0' is entry 0 and '1' is entry 1. Their
    // twins at 21 and 23 must keep the engine's own allocator functions.
    EXPECT_EQ(&ReplacementNative, Entry<void()>(text[0] - '0')) << text;
    EXPECT_NE(&ReplacementNative, Entry<void()>(text[0] == '0' ? 21 : 23)) << text;
  }
}

TEST_F(AiTableTest, ScriptModifierBlocksNativeInstanceAndOwner) {
  // In the engine arena: the key table holds their 32-bit references.
  auto first = std::make_unique<ScriptFunctionTable>();
  auto second = std::make_unique<ScriptFunctionTable>();
  TableLoader loader;
  loader.first = first.get();
  loader.second = second.get();
  loa::SetInterface(&loader);
  int ownerStandIn = 0;  // the owner is only passed on
  auto* owner = reinterpret_cast<GameObject*>(&ownerStandIn);
  ScrModifier* script = ScrModifier::CreateInstance(nullptr);
  script->owner = owner;
  u8 blocks[2][8] = {};
  u8* current[2] = {blocks[0], blocks[1]};
  script->tables.current = current;
  script->tableCount = 2;
  script->tableIndexMap.Init(4, 2, true);
  // The map leads from a table's 32-bit reference to its block number: the first table to 0, the
  // second to 1.
  for (u32 k = 0; k < 2; ++k) script->tableIndexMap.Insert(Keel::ToRef32(k ? second.get() : first.get()), &k);
  int nativeObject = 0;
  script->nativeHook->nativeObject = reinterpret_cast<NativeModelObject*>(&nativeObject);

  auto count = Entry<s32(Modifier*)>(8);
  auto block = Entry<u8*(Modifier*, u32)>(9);
  auto instance = Entry<void*(Modifier*)>(11);
  auto call = Entry<s32(Modifier*, ai::NativeModelTableEntry*)>(12);
  EXPECT_EQ(2, count(script));
  // Key 0x200 is resolved in steps: the loader gives the second table, the map turns its reference
  // into 1, and that selects blocks[1]. An unknown key falls back to block 0, so the result alone
  // does not tell a miss from the first table.
  EXPECT_EQ(blocks[1], block(script, 0x200));
  EXPECT_EQ(blocks[0], block(script, 0x100));  // maps to 0
  EXPECT_EQ(blocks[0], block(script, 0x300));  // no such key
  EXPECT_EQ(&nativeObject, instance(script));
  EXPECT_EQ(owner, Entry<GameObject*(Modifier*)>(7)(script));
  script->flags |= Modifier::kWorldLevel;  // a world is no object
  EXPECT_EQ(nullptr, Entry<GameObject*(Modifier*)>(7)(script));
  script->flags &= ~Modifier::kWorldLevel;

  // A lambda in a plain function table cannot capture anything, so it reports through static
  // variables. Only the one slot is filled; a call through another would hit a null pointer.
  static void* s_Instance;
  static s32 s_Argument;
  ai::NativeModelTableEntry table[ai::kNativeModelCallSlot + 1] = {};
  table[ai::kNativeModelCallSlot] = [](void* i, s32 a) -> s32 {
    s_Instance = i;
    s_Argument = a;
    return 77;
  };
  // Set to -1 so that the 0 checked below must have come from the call.
  s_Argument = -1;
  EXPECT_EQ(77, call(script, table));
  EXPECT_EQ(&nativeObject, s_Instance);
  EXPECT_EQ(0, s_Argument);

  // Null or non-script modifiers answer 0 or null.
  AiNativeModifier other;
  // The second case is a real modifier of another kind, which shows that the entries check the
  // type and not only for null.
  for (Modifier* m : {static_cast<Modifier*>(nullptr), static_cast<Modifier*>(&other)}) {
    EXPECT_EQ(0, count(m));
    EXPECT_EQ(nullptr, block(m, 0x200));
    EXPECT_EQ(nullptr, instance(m));
  }
  EXPECT_EQ(0, call(script, nullptr));
  EXPECT_EQ(nullptr, Entry<u8*(u32)>(10)(0x100));  // no global library loaded

  // The blocks, the owner and the native object are borrowed from this function. They are detached
  // before the delete so that the modifier's clean-up does not treat them as its own.
  script->nativeHook->nativeObject = nullptr;
  script->tables = {};
  script->tableCount = 0;
  script->owner = nullptr;
  loa::SetInterface(nullptr);
  delete script;
}

TEST_F(AiTableTest, NameRecordsKeepSixtyThreeCharactersAndAZero) {
  ai::NameRecord record;
  std::memset(&record, 0x55, sizeof(record));
  Entry<void(ai::NameRecord*, const char*)>(24)(&record, std::string(70, 'n').c_str());
  EXPECT_EQ(std::string(63, 'n'), record.text);
  const u8* bytes = reinterpret_cast<const u8*>(&record);
  // From byte 63 on, the terminator and everything after it must be zero, so none of the 0x55 fill
  // survives.
  for (u32 i = 63; i < sizeof(record); ++i) EXPECT_EQ(0, bytes[i]) << i;

  ai::KeyedNameRecord keyed;
  std::memset(&keyed, 0x55, sizeof(keyed));
  // The name sits between the numbers in the call but not in the record: 11, 22 and 33 end up side
  // by side in values. Both keys are set to the null key, which the caller does not pass.
  auto init = Entry<ai::KeyedNameRecord*(ai::KeyedNameRecord*, u32, const char*, u32, u32)>(13);
  EXPECT_EQ(&keyed, init(&keyed, 11, std::string(70, 'k').c_str(), 22, 33));
  EXPECT_EQ(GameObject::kNullKey, keyed.key);
  EXPECT_EQ(std::string(63, 'k'), keyed.name.text);
  EXPECT_EQ(0u, keyed.name.spare);
  EXPECT_EQ(GameObject::kNullKey, keyed.secondKey);
  EXPECT_EQ(0u, keyed.zero);
  EXPECT_EQ(11u, keyed.values[0]);
  EXPECT_EQ(22u, keyed.values[1]);
  EXPECT_EQ(33u, keyed.values[2]);
}

TEST_F(AiTableTest, TheExecutingFramesValuesAndTheModifierContext) {
  auto getInt = Entry<s32()>(14);
  auto setInt = Entry<void(s32)>(15);
  auto setFloat = Entry<void(f32)>(16);
  auto notPositive = Entry<u32()>(17);
  auto notNegative = Entry<u32()>(18);
  // Without a frame: 0, and nothing changes.
  setInt(5);
  setFloat(1.0f);
  EXPECT_EQ(0, getInt());
  EXPECT_EQ(0u, notPositive());
  EXPECT_EQ(0u, notNegative());

  int meStandIn = 0, beforeStandIn = 0;  // objects only passed on
  auto* me = reinterpret_cast<GameObject*>(&meStandIn);
  ScrModifier* script = ScrModifier::CreateInstance(nullptr);
  script->owner = me;
  // The 2 selects the global slot, so the integer and the float land in globalInts[2] and
  // globalFloats[2].
  ScriptExecutingFrame frame{script, 2, 0, 0};
  ScriptExecutingFrame::Install(&frame);
  setInt(-7);
  EXPECT_EQ(-7, script->globalInts[2]);
  EXPECT_EQ(-7, getInt());
  setFloat(-0.5f);
  EXPECT_EQ(-0.5f, script->globalFloats[2]);
  EXPECT_EQ(1u, notPositive());
  EXPECT_EQ(0u, notNegative());
  // With the record flag set, floats go to the x of vector 3 and globalFloats[2] keeps its -0.5. A
  // stored 0.0 counts as both not positive and not negative, so both answers are 1.
  frame.recordFlag = 1;
  frame.recordIndex = 3;
  setFloat(0.0f);
  EXPECT_EQ(-0.5f, script->globalFloats[2]);
  EXPECT_EQ(0.0f, script->globalVectors[3].x);
  EXPECT_EQ(1u, notPositive());
  EXPECT_EQ(1u, notNegative());
  frame.recordIndex = 4;  // out of range: read as 0, not written
  // Had 2.0 been stored, the answer would be 1. It is 0, as without a frame, whereas a real 0.0
  // gave 1 above.
  setFloat(2.0f);
  EXPECT_EQ(0u, notNegative());

  ScriptVmContext* context = ScriptVm::Context();
  context->meObject = me;
  EXPECT_EQ(me, Entry<GameObject*()>(6)());
  auto* before = reinterpret_cast<GameObject*>(&beforeStandIn);
  context->targetObject = before;
  context->targetInstance = 0x1234;
  ScriptSavedContext saved;
  std::memset(&saved, 0, sizeof(saved));
  // Entry 19 saves the current target and then makes the script's owner the target and the script
  // its instance. Entry 20 puts the saved values back.
  Entry<void(ScriptSavedContext*, Modifier*)>(19)(&saved, script);
  EXPECT_EQ(me, context->targetObject);
  EXPECT_EQ(script, ScriptVm::TakeTargetInstance());
  // The frame is removed between saving and restoring, so finding it current again proves that it
  // is part of the saved context.
  ScriptExecutingFrame::Install(nullptr);
  Entry<void(const ScriptSavedContext*)>(20)(&saved);
  EXPECT_EQ(before, context->targetObject);
  EXPECT_EQ(0x1234u, context->targetInstance);
  EXPECT_EQ(&frame, ScriptExecutingFrame::Current());

  ScriptExecutingFrame::Install(nullptr);
  // The owner is only an int on the stack, so it is cleared before the modifier is destroyed.
  script->owner = nullptr;
  delete script;
}

}  // namespace
