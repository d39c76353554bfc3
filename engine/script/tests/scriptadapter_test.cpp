/*
 * Runs plain C++ functions through the adapters that ScriptRegisterFunction makes for them and
 * checks what each call takes from ScriptStack and leaves there. CallNode registers a native and
 * builds a one-node list; a test then pushes arguments, evaluates the node and compares the byte
 * top, the entry count and the popped result. Some natives note their arguments in globals that
 * outlive a test, so a test reads them right after its own call or stores a marker first. The
 * target tests also begin an instance, because the VM context then supplies the object or instance
 * argument that is not on the stack.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/script/scriptadapter.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/worldmanager.h"

namespace {

using scripttest::NodeList;
using scripttest::ScriptVmTest;

// Natives as the libraries write them.
f32 VecNorm(const mth::Vector3* v) { return mth::Length(*v); }
s64 IntMulAdd(s64 a, s64 b, s64 c) { return a * b + c; }
void VecCross(const mth::Vector3* a, const mth::Vector3* b, mth::Vector3* out) { *out = mth::Cross(*a, *b); }
void IntIncrement(s32* value) { ++*value; }
s64 TextLength(const char* text) { return text ? static_cast<s64>(std::strlen(text)) : -1; }
f32 FloatHalf(f32 x) { return x * 0.5f; }

GameObject* g_Seen = nullptr;
f32 g_SeenValue = 0.0f;
void ObjectSetValue(GameObject* target, f32 value) {
  g_Seen = target;
  g_SeenValue = value;
}
Modifier* g_SeenInstance = nullptr;
s64 InstanceTouch(Modifier* instance) {
  g_SeenInstance = instance;
  return 1;
}
GameObject* ObjectIdentity(GameObject* o) { return o; }

// Registers a pair and answers a one-node list that calls it.
template <auto Native, u32 Options = 0>
NodeList CallNode(u32 entry, const char* name) {
  // The doubled parentheses keep the comma between the template arguments from splitting the
  // macro's argument.
  EXPECT_TRUE((ScriptRegisterFunction<Native, Options>(entry, ScriptRegistry::kOwnerScript, name)));
  NodeList list;
  list.Header(ScriptRegistry::MakeId(entry, 0));
  list.End();
  return list;
}

TEST_F(ScriptVmTest, AdapterOfVecNormWritesItsResultWhereTheArgumentBegan) {
  NodeList call = CallNode<&VecNorm>(8400, "MTH_VecNorm");
  const ScriptFunctionRecord* r = ScriptRegistry::Find(ScriptRegistry::MakeId(8400, 0));
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(kScriptKindFunction, r->kind);
  EXPECT_EQ(reinterpret_cast<ScriptNative>(&VecNorm), r->native);
  EXPECT_STREQ("MTH_VecNorm", r->name);

  // The 7 lies below the argument, so an adapter that released too many bytes or entries would
  // lose it.
  ScriptStack::PushInt(7);
  // Taken before the push, this is the address of the vector's first byte, where the 4-byte result
  // has to land.
  void* argument = ScriptStack::Bytes() + ScriptStack::ByteTop();
  ScriptStack::PushVector({3, 4, 12});
  u8* node = call.At(0);
  EXPECT_EQ(node + 8, ScriptVm::Evaluate(node));
  ASSERT_EQ(2u, ScriptStack::Count());
  EXPECT_EQ(8u, ScriptStack::ByteTop());  // 4 + 12 - 12 + 4
  EXPECT_EQ(argument, ScriptStack::Peek(0));
  // sqrt(9 + 16 + 144) = sqrt(169) = 13, which a float holds exactly.
  EXPECT_EQ(13.0f, ScriptStack::PopFloat());
  EXPECT_EQ(7, ScriptStack::PopInt());
}

TEST_F(ScriptVmTest, AdapterPopsLastArgumentFirstAndConvertsIntegers) {
  NodeList call = CallNode<&IntMulAdd>(8500, "MulAdd");
  // a = -3, b = 5, c = -1 gives -15 - 1 = -16; arguments handed over in reverse would give -1 * 5
  // - 3 = -8.
  ScriptStack::PushInt(-3);
  ScriptStack::PushInt(5);
  ScriptStack::PushInt(-1);  // c
  EXPECT_EQ(call.At(1), ScriptVm::Evaluate(call.At(0)));
  EXPECT_EQ(-16, ScriptStack::PopInt());  // sign-extended in, 32 bits out
  EXPECT_EQ(0u, ScriptStack::Count());

  // 65536 * 65536 is 2^32, whose low 32 bits are zero, so only the added 7 is left after
  // truncation.
  ScriptStack::PushInt(65536);
  ScriptStack::PushInt(65536);
  ScriptStack::PushInt(7);
  ScriptVm::Evaluate(call.At(0));
  EXPECT_EQ(7, ScriptStack::PopInt());  // the 64-bit result truncated to the script's 32 bits
}

TEST_F(ScriptVmTest, AdapterTakesLiteralsAndReferencesAndPushesAVectorResult) {
  // With this option the native's last pointer parameter is not popped as an argument: the adapter
  // pushes what the native wrote there.
  NodeList cross = CallNode<&VecCross, kScriptAdapterOutResult>(8501, "MTH_VecCross");
  NodeList increment = CallNode<&IntIncrement>(8502, "Increment");
  // A vector literal from a node, then a vector on the byte stack.
  NodeList literal;
  literal.Header(0x160000);
  const mth::Vector3 x = {1, 0, 0};
  literal.Whole(&x, sizeof(x));
  ScriptStack::PushInt(0);
  EXPECT_EQ(literal.At(4), ScriptVm::Evaluate(literal.At(0)));
  ScriptStack::PushVector({0, 1, 0});
  // 4 for the integer and 12 for each vector; after the call one 12-byte result replaces both,
  // which gives 16.
  EXPECT_EQ(28u, ScriptStack::ByteTop());
  ScriptVm::Evaluate(cross.At(0));
  ASSERT_EQ(2u, ScriptStack::Count());
  EXPECT_EQ(16u, ScriptStack::ByteTop());
  EXPECT_EQ(ScriptStack::Bytes() + 4, ScriptStack::Peek(0));  // where the first argument's bytes were counted
  const mth::Vector3 z = ScriptStack::PopVector();
  // The x axis crossed with the y axis is +z; swapped arguments would give -1.
  EXPECT_EQ(1.0f, z.z);
  EXPECT_EQ(0.0f, z.x);

  // A by-reference argument is changed in place and nothing is pushed for it.
  s32 variable = 9;
  ScriptStack::PushAddress(&variable, 4);
  ScriptVm::Evaluate(increment.At(0));
  EXPECT_EQ(10, variable);
  // The entry that remains is the integer 0 pushed at the start of the test.
  EXPECT_EQ(1u, ScriptStack::Count());
  EXPECT_EQ(4u, ScriptStack::ByteTop());
}

TEST_F(ScriptVmTest, AWholeStatementLeavesTheStacksAtItsBase) {
  NodeList length = CallNode<&TextLength>(8503, "STR_Length");
  NodeList half = CallNode<&FloatHalf>(8504, "Half");
  NodeList list;
  list.Header(0x170000);
  list.Text("hello");
  // A non-empty base, so that a reset to an empty stack would not pass for a reset to the base.
  ScriptStack::PushInt(1);
  ScriptVm::MarkStatementBase();
  const u32 top = ScriptStack::ByteTop(), count = ScriptStack::Count();
  ScriptVm::Evaluate(list.At(0));
  ScriptVm::Evaluate(length.At(0));
  EXPECT_EQ(5, ScriptStack::Read<s32>(ScriptStack::Peek(0)));
  ScriptStack::PopInt();  // the assignment consumes the result
  EXPECT_EQ(top, ScriptStack::ByteTop());
  EXPECT_EQ(count, ScriptStack::Count());

  // The second statement leaves its result of 1.5 unconsumed, so ResetToStatementBase has to drop
  // it.
  NodeList literal;
  literal.Header(0x150000);
  const f32 three = 3.0f;
  literal.Whole(&three, 4);
  ScriptVm::Evaluate(literal.At(0));
  ScriptVm::Evaluate(half.At(0));
  EXPECT_EQ(1.5f, ScriptStack::Read<f32>(ScriptStack::Peek(0)));
  ScriptVm::ResetToStatementBase();
  EXPECT_EQ(top, ScriptStack::ByteTop());
  EXPECT_EQ(count, ScriptStack::Count());
  EXPECT_FALSE(ScriptVm::Faulted());
}

TEST_F(ScriptVmTest, TargetAdaptersResetTheTargetToMe) {
  ASSERT_TRUE(WorldManager::Get().CreatePools());
  GameObject* me = new GameObject;
  GameObject* other = new GameObject;
  Modifier* meInstance = new Modifier;
  Modifier* second = new Modifier;
  Modifier* third = new Modifier;
  // Both modifiers share type index 30, so only their order on the object tells them apart.
  second->typeIndex = third->typeIndex = 30;
  other->InsertModifier(second);
  other->InsertModifier(third);
  ScriptVm::BeginInstance(meInstance, me);
  ScriptVmContext& c = *ScriptVm::Context();

  NodeList set = CallNode<&ObjectSetValue, kScriptAdapterTargetObject>(8505, "OBJ_ValueSet");
  c.targetObject = other;
  ScriptStack::PushFloat(2.0f);
  EXPECT_EQ(set.At(1), ScriptVm::Evaluate(set.At(0)));
  EXPECT_EQ(other, g_Seen);
  EXPECT_EQ(2.0f, g_SeenValue);
  EXPECT_EQ(me, c.targetObject);
  EXPECT_EQ(0u, ScriptStack::Count());
  ScriptStack::PushFloat(1.0f);
  ScriptVm::Evaluate(set.At(0));
  EXPECT_EQ(me, g_Seen);  // the next call applies to me

  // The target instance, given as an encoded reference on the target object.
  NodeList touch = CallNode<&InstanceTouch, kScriptAdapterTargetInstance>(8506, "SCR_Touch");
  c.targetObject = other;
  // Ordinal 1 counts from zero among the modifiers of type 30, which makes it the one inserted
  // second, third.
  c.targetInstance = ScriptObjectRef::Encode(30, 1, false);
  ScriptVm::Evaluate(touch.At(0));
  EXPECT_EQ(third, g_SeenInstance);
  EXPECT_EQ(ScriptObjectRef::Of(meInstance), c.targetInstance);
  EXPECT_EQ(1, ScriptStack::PopInt());

  // Object arguments and results travel as 4-byte references.
  NodeList identity = CallNode<&ObjectIdentity>(8507, "OBJ_Identity");
  c.targetObject = other;
  ScriptStack::PushWord(ScriptObjectRef::Of(other));
  ScriptVm::Evaluate(identity.At(0));
  EXPECT_EQ(4u, ScriptStack::ByteTop());
  EXPECT_EQ(ScriptObjectRef::Of(other), ScriptStack::PopWord());

  // The modifiers leave the object's list before they are deleted, so the list never holds a freed
  // pointer.
  other->RemoveModifier(second);
  other->RemoveModifier(third);
  delete second;
  delete third;
  delete meInstance;
  delete other;
  delete me;
}

TEST_F(ScriptVmTest, AnAdapterShortOfArgumentsStopsTheRunWithoutCallingItsNative) {
  NodeList call = CallNode<&ObjectSetValue, kScriptAdapterTargetObject>(8508, "OBJ_ValueSet2");
  // A marker that is only compared and never dereferenced: if it is still there afterwards, the
  // native did not run.
  g_Seen = reinterpret_cast<GameObject*>(0x10);
  // The stack is empty, so the float the native needs cannot be popped.
  EXPECT_EQ(ScriptStatusResult(kScriptStatusStop), ScriptVm::Evaluate(call.At(0)));
  EXPECT_EQ(reinterpret_cast<GameObject*>(0x10), g_Seen);
  EXPECT_TRUE(ScriptVm::Faulted());
  EXPECT_EQ(0u, ScriptStack::Count());
  g_Seen = nullptr;
}

}  // namespace
