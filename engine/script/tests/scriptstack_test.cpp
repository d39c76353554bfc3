#include <gtest/gtest.h>

#include <cstring>

#include "engine/script/tests/scriptvmfixture.h"
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/worldmanager.h"
#include "keel/memory/ref32.h"

namespace {

using scripttest::Errors;
using scripttest::ScriptVmTest;

TEST_F(ScriptVmTest, PushAndPopFollowTheContract) {
  ScriptStack::PushInt(-7);
  ScriptStack::PushFloat(2.5f);
  ScriptStack::PushVector({1, 2, 3});
  EXPECT_EQ(3u, ScriptStack::Count());
  EXPECT_EQ(20u, ScriptStack::ByteTop());
  // Each push wrote at base + top and pushed that address.
  EXPECT_EQ(ScriptStack::Bytes() + 8, ScriptStack::Peek(0));
  EXPECT_EQ(ScriptStack::Bytes() + 4, ScriptStack::Peek(1));

  // A value kept elsewhere is pushed by address and counted in the byte top unwritten.
  s32 local = 41;
  s32* variable = &local;
  ScriptStack::PushAddress(variable, 4);
  EXPECT_EQ(24u, ScriptStack::ByteTop());
  s32* ref = static_cast<s32*>(ScriptStack::Pop(4));
  EXPECT_EQ(variable, ref);  // a by-reference argument: the caller's variable itself
  ++*ref;
  EXPECT_EQ(42, local);

  const mth::Vector3 v = ScriptStack::PopVector();  // last pushed, first popped
  EXPECT_EQ(3.0f, v.z);
  EXPECT_EQ(2.5f, ScriptStack::PopFloat());
  EXPECT_EQ(-7, ScriptStack::PopInt());
  EXPECT_EQ(0u, ScriptStack::Count());
  EXPECT_EQ(0u, ScriptStack::ByteTop());
  EXPECT_FALSE(ScriptVm::Faulted());
}

TEST_F(ScriptVmTest, PushMatrixThenPopMatrixGivesTheSame64BytesAndRestoresBothCounters) {
  ScriptStack::PushInt(5);
  const u32 top = ScriptStack::ByteTop(), count = ScriptStack::Count();
  mth::Matrix44 m;
  for (int i = 0; i < 16; ++i) m.m[i / 4][i % 4] = static_cast<f32>(i) - 7.5f;
  ScriptStack::PushMatrix(m);
  EXPECT_EQ(top + 64, ScriptStack::ByteTop());
  EXPECT_EQ(count + 1, ScriptStack::Count());
  mth::Matrix44 back;
  ScriptStack::PopMatrix(&back);
  EXPECT_EQ(0, std::memcmp(&m, &back, sizeof(m)));
  EXPECT_EQ(top, ScriptStack::ByteTop());
  EXPECT_EQ(count, ScriptStack::Count());
  EXPECT_EQ(5, ScriptStack::PopInt());
}

TEST_F(ScriptVmTest, OverflowsAndUnderflowsFaultOnceAndWriteNothingPastTheStacks) {
  // Pointer stack: 4,096 entries.
  for (u32 i = 0; i < ScriptStack::kPointerCapacity; ++i) ScriptStack::PushAddress(ScriptStack::Bytes(), 0);
  EXPECT_FALSE(ScriptVm::Faulted());
  ScriptStack::PushInt(1);
  ScriptStack::PushInt(2);
  EXPECT_TRUE(ScriptVm::Faulted());
  EXPECT_EQ(ScriptStack::kPointerCapacity, ScriptStack::Count());
  EXPECT_EQ(0u, ScriptStack::ByteTop());
  EXPECT_EQ(1u, Errors().size());  // reported once
  scripttest::NodeList literal;
  literal.Header(0x150000);
  literal.Operand(0);
  EXPECT_EQ(ScriptStatusResult(kScriptStatusStop), ScriptVm::Evaluate(literal.At(0)));  // the run stops

  // The next run starts clean. Byte stack: 262,144 bytes.
  ScriptVm::BeginInstance(nullptr, nullptr);
  EXPECT_FALSE(ScriptVm::Faulted());
  u8* slot = static_cast<u8*>(ScriptStack::PushSlot(ScriptStack::kByteCapacity - 4));
  EXPECT_EQ(ScriptStack::Bytes(), slot);
  ScriptStack::PushInt(3);  // exactly fills it
  EXPECT_FALSE(ScriptVm::Faulted());
  ScriptStack::PushInt(4);  // one more byte would not fit
  EXPECT_TRUE(ScriptVm::Faulted());
  EXPECT_EQ(ScriptStack::kByteCapacity, ScriptStack::ByteTop());
  EXPECT_EQ(3, ScriptStack::PopInt());
  EXPECT_EQ(2u, Errors().size());

  // Popping below zero answers zeroes.
  ScriptVm::BeginInstance(nullptr, nullptr);
  EXPECT_EQ(0, ScriptStack::PopInt());
  EXPECT_TRUE(ScriptVm::Faulted());
  ScriptStack::PushInt(-1);
  const mth::Vector3 v = ScriptStack::PopVector();  // an entry holding fewer bytes than asked
  EXPECT_EQ(0.0f, v.x);
  EXPECT_EQ(1u, ScriptStack::Count());  // left in place
  EXPECT_EQ(3u, Errors().size());
}

TEST_F(ScriptVmTest, FramesSavedBasesAndLocalsAreBounded) {
  ScriptVmContext& c = *ScriptVm::Context();
  for (u32 i = 1; i < ScriptVmContext::kFrameCount; ++i) ASSERT_NE(nullptr, ScriptVm::EnterFrame(0, 16)) << i;
  EXPECT_EQ(ScriptVmContext::kFrameCount - 1, c.frameIndex);
  EXPECT_EQ(nullptr, ScriptVm::NextFrame());
  EXPECT_EQ(nullptr, ScriptVm::EnterFrame(0, 0));
  EXPECT_TRUE(ScriptVm::Faulted());
  EXPECT_EQ(ScriptVmContext::kFrameCount - 1, c.frameIndex);

  ScriptVm::BeginInstance(nullptr, nullptr);
  ScriptFrame& f = ScriptVm::Frame();
  for (u32 i = 0; i < ScriptFrame::kSavedBases; ++i) ASSERT_TRUE(ScriptVm::OpenStatementBase(f));
  EXPECT_FALSE(ScriptVm::OpenStatementBase(f));
  EXPECT_TRUE(ScriptVm::Faulted());
  EXPECT_EQ(ScriptFrame::kSavedBases, f.nesting);

  // Locals: a callee whose locals would pass the buffer's end is refused.
  ScriptVm::BeginInstance(nullptr, nullptr);
  ScriptFrame* callee = ScriptVm::EnterFrame(0x10000, 0x8000);
  ASSERT_NE(nullptr, callee);
  EXPECT_EQ(0x10000u, callee->localsBase);
  EXPECT_EQ(ScriptStack::Locals() + 0x10000, ScriptVm::Locals(*callee));
  EXPECT_NE(nullptr, ScriptVm::EnterFrame(0x8000, 0x8000));  // ends exactly at 0x20000
  EXPECT_FALSE(ScriptVm::Faulted());
  EXPECT_EQ(nullptr, ScriptVm::EnterFrame(0x8000, 1));
  EXPECT_TRUE(ScriptVm::Faulted());
  ScriptVm::LeaveFrame();
  ScriptVm::LeaveFrame();
  ScriptVm::LeaveFrame();  // frame 0 stays
  EXPECT_EQ(0u, c.frameIndex);
}

TEST_F(ScriptVmTest, StatementBasesNestAndRestoreTheOuterBase) {
  ScriptFrame& f = ScriptVm::Frame();
  ScriptStack::PushInt(1);
  ScriptVm::MarkStatementBase();  // base: 1 entry, 4 bytes
  ScriptStack::PushInt(2);
  ASSERT_TRUE(ScriptVm::OpenStatementBase(f));  // base: 2 entries
  ScriptStack::PushInt(3);
  ASSERT_TRUE(ScriptVm::OpenStatementBase(f));  // base: 3 entries
  EXPECT_EQ(3u, f.statementCount);
  EXPECT_EQ(12u, f.statementByteTop);
  ScriptVm::CloseStatementBase(f);  // back to the base of the first open
  EXPECT_EQ(1u, f.nesting);
  EXPECT_EQ(2u, f.statementCount);
  EXPECT_EQ(8u, f.statementByteTop);
  ScriptVm::CloseStatementBase(f);  // the last pop leaves the base as it is
  EXPECT_EQ(0u, f.nesting);
  ScriptStack::PushVector({});
  ScriptVm::ResetToStatementBase();
  EXPECT_EQ(2u, ScriptStack::Count());
  EXPECT_EQ(8u, ScriptStack::ByteTop());
  ScriptVm::CloseStatementBase(f);  // nothing to pop
  EXPECT_EQ(0u, f.nesting);
}

TEST_F(ScriptVmTest, BeginInstanceResetsFrameZeroAndTheGlobals) {
  ASSERT_TRUE(WorldManager::Get().CreatePools());
  GameObject* owner = new GameObject;
  Modifier* instance = new Modifier;
  ScriptVmContext& c = *ScriptVm::Context();
  c.frameIndex = 3;
  c.callbackEvent = 0x3E8FFFF;
  c.frames[0].nesting = 5;
  c.frames[0].localsBase = 64;
  ScriptStack::PushInt(1);
  ScriptVm::BeginInstance(instance, owner);
  EXPECT_EQ(0u, c.frameIndex);
  EXPECT_EQ(instance, c.frames[0].instance);
  EXPECT_EQ(0u, c.frames[0].nesting);
  EXPECT_EQ(0u, c.frames[0].localsBase);
  EXPECT_EQ(0u, ScriptStack::Count());
  EXPECT_EQ(owner, c.meObject);
  EXPECT_EQ(owner, c.targetObject);
  EXPECT_EQ(instance, c.meInstance);
  EXPECT_EQ(ScriptObjectRef::Of(instance), c.targetInstance);
  EXPECT_EQ(0u, c.callbackEvent);
  // A world-level instance has no owner object.
  instance->flags |= Modifier::kWorldLevel;
  ScriptVm::BeginInstance(instance, owner);
  EXPECT_EQ(nullptr, c.meObject);
  EXPECT_EQ(nullptr, c.targetObject);
  delete instance;
  delete owner;
}

// Encoded references resolve on the target object or, with the world bit, in the current
// world.
class ScriptObjectRefTest : public ScriptVmTest {
 protected:
  static constexpr u32 kType = 42;
  void SetUp() override {
    ScriptVmTest::SetUp();
    ASSERT_TRUE(WorldManager::Get().CreatePools());
    object = new GameObject;
    for (Modifier*& m : mods) {
      m = new Modifier;
      m->typeIndex = kType;
      object->InsertModifier(m);
    }
    s_World = worldMods;
    for (Modifier*& m : worldMods) {
      m = new Modifier;
      m->flags |= Modifier::kWorldLevel;
    }
  }
  void TearDown() override {
    for (Modifier* m : mods) {
      object->RemoveModifier(m);
      delete m;
    }
    for (Modifier* m : worldMods) delete m;
    delete object;
    ScriptVmTest::TearDown();
  }
  static Modifier* WorldLookup(u32 type, u32 occurrence) {
    return type == kType && occurrence < 3 ? s_World[occurrence] : nullptr;
  }
  void* Pop(u32 value) {
    ScriptStack::PushWord(value);
    return ScriptStack::PopObjectRef();
  }

  GameObject* object = nullptr;
  Modifier* mods[2] = {};
  Modifier* worldMods[3] = {};
  static inline Modifier** s_World = nullptr;
};

TEST_F(ScriptObjectRefTest, PopObjectRefDecodesPlainAndEncodedReferences) {
  ScriptVmContext& c = *ScriptVm::Context();
  c.targetObject = object;
  // Bit 0 clear: the referenced object itself (or modifier, or null).
  EXPECT_EQ(object, Pop(ScriptObjectRef::Of(object)));
  EXPECT_EQ(mods[1], Pop(ScriptObjectRef::Of(mods[1])));
  EXPECT_EQ(nullptr, Pop(0));
  EXPECT_EQ(0u, ScriptObjectRef::Of(object) & 1);

  const u32 second = ScriptObjectRef::Encode(kType, 1, false);
  EXPECT_EQ(kType, ScriptObjectRef::TypeOf(second));
  EXPECT_EQ(1u, ScriptObjectRef::OccurrenceOf(second));
  EXPECT_FALSE(ScriptObjectRef::InWorld(second));
  EXPECT_EQ(mods[1], Pop(second));
  EXPECT_EQ(mods[0], Pop(ScriptObjectRef::Encode(kType, 0, false)));
  EXPECT_EQ(nullptr, Pop(ScriptObjectRef::Encode(kType, 2, false)));  // beyond the modifiers present
  EXPECT_EQ(nullptr, Pop(ScriptObjectRef::Encode(kType + 1, 0, false)));
  c.targetObject = nullptr;
  EXPECT_EQ(nullptr, Pop(second));  // no target object

  // World bit: the current world's modifiers, even with a null target object.
  const u32 world = ScriptObjectRef::Encode(kType, 2, true);
  EXPECT_EQ(nullptr, Pop(world));  // no world yet
  ScriptObjectRef::SetWorldModifierLookup(&WorldLookup);
  EXPECT_EQ(worldMods[2], Pop(world));
  EXPECT_EQ(nullptr, Pop(ScriptObjectRef::Encode(kType, 3, true)));
  EXPECT_EQ(0u, ScriptStack::Count());
  EXPECT_FALSE(ScriptVm::Faulted());
}

TEST_F(ScriptObjectRefTest, TakingTheTargetResetsItToMe) {
  ScriptVmContext& c = *ScriptVm::Context();
  Modifier* me = new Modifier;
  ScriptVm::BeginInstance(me, object);
  GameObject* other = new GameObject;
  c.targetObject = other;
  EXPECT_EQ(other, ScriptVm::TakeTargetObject());
  EXPECT_EQ(object, c.targetObject);

  // An encoded target instance is decoded against the target object first.
  c.targetInstance = ScriptObjectRef::Encode(kType, 1, false);
  EXPECT_EQ(mods[1], ScriptVm::TakeTargetInstance());
  EXPECT_EQ(ScriptObjectRef::Of(me), c.targetInstance);
  EXPECT_EQ(me, ScriptVm::TakeTargetInstance());
  ScriptVm::SetTargetInstance(mods[0]);
  EXPECT_EQ(mods[0], ScriptVm::TakeTargetInstance());
  delete other;
  delete me;
}

}  // namespace
