/*
 * Assembles small node lists by hand, runs them on script instances and checks what the variable
 * keywords leave on the stack: an address into an instance's globals or a track's locals, the
 * bytes reserved for it and how much storage follows it. Redirecting keywords leave a target in
 * the shared script context for a later global access, so the order of nodes decides whose buffer
 * is reached. An access that cannot be served logs an error and yields the scratch area, which
 * lets the list run on. RunOn starts an instance itself; the tests with locals call BeginInstance,
 * fill in the frame and then call RunNodes.
 */
#include <string>
#include <vector>

#include "engine/script/scriptadapter.h"
#include "engine/script/tests/scriptcallfixture.h"

namespace calltest {
namespace {

using scripttest::Errors;

// Two instances of the root model ("me" and "other", me's word 4 naming other) and one of
// the derived model.
class VariableTest : public CallTest {
 protected:
  void SetUp() override {
    CallTest::SetUp();
    PutModels({});
    me = Instance(kRoot);
    other = Instance(kRoot);
    derived = Instance(kDerived);
    // ASSERT ends the setup here, because SetGlobal below writes through me and takes other's
    // reference.
    ASSERT_TRUE(me && other && derived);
    SetGlobal(me, kOtherRef, Keel::ToRef32(other));
  }
  void TearDown() override {
    // The lookup is set through a static call and belongs to no fixture object, so one installed
    // by a test would otherwise still answer in the tests after it.
    ScriptObjectRef::SetWorldModifierLookup(nullptr);
    CallTest::TearDown();
  }
  // The address of the entry at depth.
  static const u8* At(u32 depth) { return static_cast<const u8*>(ScriptStack::Peek(depth)); }
  static const u8* Scratch() { return static_cast<const u8*>(ScriptStack::Scratch(0)); }

  ScrModifier* me = nullptr;
  ScrModifier* other = nullptr;
  ScrModifier* derived = nullptr;
};

// The first globalvar pushes me's word that names other, and ultramdf turns that word into the
// pending target. The next access goes to other's buffer and uses the target up; the one after it
// is back at me.
TEST_F(VariableTest, ARedirectionServesExactlyOneGlobalAccess) {
  ScriptAssembler a;
  a.Keyword("globalvar", {kOtherRef, 4}).Keyword("ultramdf");
  a.Keyword("globalvar", {kExtra, 4}).Keyword("globalvar", {kExtra, 4});
  RunOn(me, a);
  EXPECT_EQ(other->globalCurrent + kExtra, At(1));
  EXPECT_EQ(me->globalCurrent + kExtra, At(0));
  // Two accesses of 4 bytes each. The 4 bytes reserved for the reference are gone again, since
  // ultramdf consumed its entry.
  EXPECT_EQ(8u, ScriptStack::ByteTop());
}

TEST_F(VariableTest, AnEncodedReferenceResolvesAtTheAccessThatUsesIt) {
  // Static so that the lambda can read it without a capture, and so that the answer can change
  // between the two runs.
  static ScrModifier* answer;
  answer = me;
  ScriptObjectRef::SetWorldModifierLookup([](u32 type, u32 occurrence) -> Modifier* {
    return type == 0 && occurrence == 2 ? answer : nullptr;
  });
  // Type 0 and occurrence 2 are the pair the lambda above answers to; any other pair gets null.
  const u32 encoded = ScriptObjectRef::Encode(0, 2, true);
  SetGlobal(me, kExtra, encoded);
  ScriptAssembler redirect;
  redirect.Keyword("ultramdfglobal", {kExtra, 4});
  RunOn(me, redirect);
  // The context keeps the encoded word itself, not the instance it stands for at this moment.
  EXPECT_EQ(encoded, ScriptVm::Context()->targetInstance);
  // Changing the answer now tells the two moments apart: a reference resolved at the redirection
  // would lead to me, one resolved at the access leads to derived.
  answer = derived;
  ScriptAssembler access;
  access.Keyword("globalvar", {64, 4});
  // Continue, not RunOn, because the target left by the first list has to be still pending when
  // this one starts.
  Continue(access);
  EXPECT_EQ(derived->globalCurrent + 64, At(0));
  // The access has put the running instance back as target, so an encoded reference also serves a
  // single access.
  EXPECT_EQ(ScriptObjectRef::Of(me), ScriptVm::Context()->targetInstance);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(VariableTest, ByNameGlobalsIgnoreCaseAndCacheTheEntry) {
  // The array form of a scalar: one element.
  ScriptAssembler a;
  // The names differ in case from the declared ones on purpose. Int(0) is the element index that
  // the array form takes from the stack.
  a.Named("globalvarEX", {0xFFFFFFFF}, "EXTRA").Int(0).Named("globalvar_a1EX", {0xFFFFFFFF}, "Own");
  u8* list = Build(a);
  RunOn(derived, list);
  EXPECT_EQ(derived->globalCurrent + kExtra, At(1));
  EXPECT_EQ(derived->globalCurrent + 64, At(0));
  // The 8-byte unit behind the node's header holds two halves: the low 32 bits refer to the
  // variable entry that was found, the high 32 bits are the binding epoch it was found in. In
  // epoch 3 the unit would be 3 << 32 plus the reference. A later epoch therefore makes the cached
  // half stale.
  const u64 cache = ScriptStack::Read<u64>(list + 8);
  EXPECT_EQ(ScriptModel::FindVariable(derived, "extra"), Keel::FromRef32(static_cast<u32>(cache)));
  EXPECT_EQ(ScriptModel::BindingEpoch(), cache >> 32);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(VariableTest, UnreachableGlobalsGetAZeroedScratchArea) {
  auto* plain = new Modifier;
  // Borrows me's kArray word to hold a reference to a modifier without script globals; the
  // redirected case reads it through ultramdfglobal.
  SetGlobal(me, kArray, Keel::ToRef32(plain));
  struct Case {
    const char* what;
    std::vector<u32> words;  // a node list without its redirection
    bool redirect;           // to the plain modifier first
    const char* error;
  };
  ScriptAssembler unknown, plainTarget, beyond, element;
  unknown.Named("globalvarEX", {0xFFFFFFFF}, "nobody");
  plainTarget.Keyword("globalvar", {0, 4});
  // Bytes 62 to 65 of a 64-byte buffer: the start lies inside and the end does not, so a check of
  // the offset alone would let it pass.
  beyond.Keyword("globalvar", {62, 4});
  element.Int(1).Keyword("globalvar_a1", {60, 16, 4});  // element 1 lies past the 64 bytes
  const std::vector<Case> cases = {
      {"unknown name", unknown.Words(), false, "declared by no model"},
      {"plain modifier", plainTarget.Words(), true, "no script instance"},
      {"beyond the buffer", beyond.Words(), false, "outside its storage"},
      {"element beyond the buffer", element.Words(), false, "outside its variable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Errors().clear();
    ScriptAssembler a;
    if (c.redirect) a.Keyword("ultramdfglobal", {kArray, 4});
    for (u32 w : c.words) a.Word(w);
    // Stores 0x55 through whatever the failed access pushed. The store must use up both entries
    // and must not reach me's globals.
    a.Int(0x55).Keyword("affect4");
    u8* list = Build(a);
    // The whole buffer is compared afterwards, so a stray write shows wherever it lands.
    const std::vector<u8> before(me->globalCurrent, me->globalCurrent + me->GlobalSize());
    RunOn(me, list);
    // One error per case: the store into the scratch area adds none. ASSERT, because the next line
    // reads the first error.
    ASSERT_EQ(1u, Errors().size());
    EXPECT_NE(std::string::npos, Errors()[0].find(c.error)) << Errors()[0];
    EXPECT_EQ(before, std::vector<u8>(me->globalCurrent, me->globalCurrent + me->GlobalSize()));
    EXPECT_EQ(0u, ScriptStack::Count());
  }
  // The reference handed out is the scratch area, zeroed for each use.
  ScriptAssembler again;
  again.Named("globalvarEX", {0xFFFFFFFF}, "nobody");
  u8* list = Build(again);
  Errors().clear();
  for (int run = 0; run < 2; ++run) {
    RunOn(me, list);
    EXPECT_EQ(Scratch(), At(0));
    // The last case above left 0x55 in the scratch area, so a zero here shows that it is cleared
    // when it is handed out, already on the first run.
    EXPECT_EQ(0u, ScriptStack::Read<u32>(At(0)));
  }
  EXPECT_EQ(1u, Errors().size()) << "a missing name is reported once per node and epoch";
  // Advancing the generation outdates the miss remembered in the node. The next run looks the name
  // up again and reports it a second time.
  ScriptModel::AdvanceBindingGeneration();
  RunOn(me, list);
  EXPECT_EQ(2u, Errors().size());
  delete plain;
}

// An element's offset is its row-major index times the element size, and the range check looks at
// that offset, not at each index. For {1, 2} in {0, 24, 2, 3} the index is 1 * 3 + 2 = 5 and the
// element size 24 / 6 = 4, giving offset 20. {2, 0} gives index 6 and offset 24, which is the
// array's size and so outside.
TEST_F(VariableTest, ElementPositionsFollowTheSharedRule) {
  struct Case {
    std::vector<s32> indices;
    const char* keyword;
    // The base offset, the array's size S in bytes, then one element count per dimension.
    std::vector<s32> operands;
    s32 position;  // -1: outside
    // S less the element's offset, as in 24 - 4 = 20 for index 1. An access that falls outside has
    // the extent of one 4-byte element.
    u32 extent;    // the array's rest from the element
  };
  const std::vector<Case> cases = {
      {{3}, "globalvar_a1", {kArray, 16, 4}, kArray + 12, 4},
      {{1}, "globalvar_a1", {kArray, 16, 4}, kArray + 4, 12},
      {{1, 2}, "globalvar_a2", {0, 24, 2, 3}, 20, 4},
      {{0, 1}, "globalvar_a2", {0, 24, 2, 3}, 4, 20},
      {{0, 5}, "globalvar_a2", {0, 24, 2, 3}, 20, 4},  // a second index past its dimension, inside S
      {{2, 0}, "globalvar_a2", {0, 24, 2, 3}, -1, 4},
      {{1, 1, 2}, "globalvar_a3", {0, 48, 2, 2, 3}, 44, 4},
      {{-1}, "globalvar_a1", {kArray, 16, 4}, -1, 4},
      {{0}, "globalvar_a1", {kArray, 16, 0}, -1, 4},  // no elements
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.keyword) + " " + std::to_string(c.indices.back()));
    ScriptAssembler a;
    for (s32 i : c.indices) a.Int(i);
    const std::vector<s32>& o = c.operands;
    // The operands are passed as a brace list, whose length is fixed in the source, hence one
    // branch for each operand count.
    if (o.size() == 3) a.Keyword(c.keyword, {o[0], o[1], o[2]});
    else if (o.size() == 4) a.Keyword(c.keyword, {o[0], o[1], o[2], o[3]});
    else a.Keyword(c.keyword, {o[0], o[1], o[2], o[3], o[4]});
    RunOn(me, a);
    ASSERT_EQ(1u, ScriptStack::Count());
    EXPECT_EQ(c.position < 0 ? Scratch() : me->globalCurrent + c.position, At(0));
    EXPECT_EQ(4u, ScriptStack::ByteTop()) << "an element's size is reserved";
    EXPECT_EQ(c.extent, ScriptStack::Extent(0));
  }
}

// A native given an array by its first element, as a library writes it: it fills count
// integers, no more than the script's array holds from there.
s64 FillInts(s32* array, s64 count) {
  // Of gives the bytes from array to the end of the script's array. Element 1 of a 16-byte array
  // leaves 12 bytes, so room is 3 and a count of 100 is cut to 3. The second argument is the
  // extent used for an array that no script passed, large enough to leave a direct call's count as
  // it is.
  const s64 room = ScriptArgumentExtents::Of(array, 0xFFFFFFFFu) / 4;
  const s64 n = count < room ? count : room;
  for (s64 i = 0; i < n; ++i) array[i] = 7;
  return n;
}

TEST_F(VariableTest, ANativeLearnsHowMuchOfTheArrayFollowsTheElementItIsGiven) {
  // The list names the native by this id: the entry number in the high half and the owner in the
  // low half, 0x7202FFFE.
  constexpr u32 kFill = ScriptRegistry::MakeId(0x7202, 0xFFFE);
  ASSERT_TRUE((ScriptRegisterFunction<&FillInts>(0x7202, 0xFFFE, "FillInts")));
  SetGlobal(me, kArray, 0);
  SetGlobal(me, kArray + 16, 5);  // the word after the four-integer array
  ScriptAssembler a;
  a.Int(1).Keyword("globalvar_a1", {kArray, 16, 4}).Int(100).Word(kFill);
  RunOn(me, a);
  ASSERT_EQ(1u, ScriptStack::Count());
  // The native's result has replaced both arguments as the single entry on the stack.
  EXPECT_EQ(3, ScriptStack::Read<s32>(At(0)));
  // Element 0 lies before the address handed over and keeps its value; elements 1 to 3 are filled.
  EXPECT_EQ(0u, Global(me, kArray));
  EXPECT_EQ(7u, Global(me, kArray + 12));
  EXPECT_EQ(5u, Global(me, kArray + 16));
  // Called directly, the native takes its count.
  s32 four[4] = {};
  EXPECT_EQ(4, FillInts(four, 4));
}

TEST_F(VariableTest, FieldsMoveTheReferenceAndKeepTheReservation) {
  ScriptAssembler a;
  // The probes record the stack right after the field access and again after the store.
  a.Keyword("globalvar", {0, 64}).Keyword("field", {12}).Word(kProbeId).Int(7).Keyword("affect4").Word(kProbeId);
  RunOn(me, a);
  EXPECT_EQ(7u, Global(me, 12));
  ASSERT_EQ(2u, Probes().size());
  // field moves the address by 12 within the same entry and leaves the structure's 64 bytes
  // reserved. The store then has to release all 64, not just the 4 it writes, which the second
  // probe confirms with a byte top of 0.
  EXPECT_EQ(64u, Probes()[0].byteTop);
  EXPECT_EQ(1u, Probes()[0].count);
  EXPECT_EQ(0u, Probes()[1].byteTop);
  EXPECT_EQ(0u, Probes()[1].count);

  // field_a2 in a structure at 16: offset 4, a 2 x 3 array of 2-byte elements.
  ScriptAssembler b;
  b.Keyword("globalvar", {16, 32}).Int(1).Int(1).Keyword("field_a2", {4, 12, 2, 3});
  RunOn(me, b);
  // An element is 12 / (2 * 3) = 2 bytes, and {1, 1} has index 1 * 3 + 1 = 4, hence 8 bytes into
  // the field. Its rest is 12 - 8 = 4.
  EXPECT_EQ(me->globalCurrent + 16 + 4 + 8, At(0));
  EXPECT_EQ(32u, ScriptStack::ByteTop());
  EXPECT_EQ(4u, ScriptStack::Extent(0)) << "the field array's rest";
  ScriptAssembler whole;
  whole.Keyword("globalvar", {0, 64}).Keyword("field", {12});
  RunOn(me, whole);
  // A plain field has no size operand, so the extent runs to the end of the structure: 64 - 12 =
  // 52.
  EXPECT_EQ(52u, ScriptStack::Extent(0)) << "a field's extent is the structure's rest";
}

TEST_F(VariableTest, AssignmentsStoreThroughTheReferenceAndEndTheStatement) {
  ScriptAssembler a;
  // The three stores get their value and size differently: affect44 carries a 4-byte value in its
  // own node, vecaffect copies the 12 bytes of the vector on the stack, and affectX takes the size
  // as its operand.
  a.Keyword("globalvar", {kExtra, 4}).Keyword("affect44", {0x3F800000});
  a.Keyword("globalvar", {kArray, 12}).Literal("vector", {1, 2, 3}).Keyword("vecaffect");
  a.Keyword("globalvar", {kArray + 12, 4}).Int(0x1234).Keyword("affectX", {4});
  RunOn(me, a);
  EXPECT_EQ(0x3F800000u, Global(me, kExtra));
  EXPECT_EQ(1u, Global(me, kArray));
  EXPECT_EQ(3u, Global(me, kArray + 8));
  EXPECT_EQ(0x1234u, Global(me, kArray + 12));
  EXPECT_EQ(0u, ScriptStack::Count());
  EXPECT_EQ(0u, ScriptStack::ByteTop());
}

TEST_F(VariableTest, MakeAddressPushesWhereTheEntryLies) {
  ScriptAssembler a;
  a.Keyword("globalvar", {kExtra, 4}).Keyword("makeaddress").Int(2).Int(3).Keyword("intplus").Keyword("makeaddress");
  RunOn(me, a);
  // The first makeaddress result occupies bytes 0 to 3 of the byte stack, so the sum of 2 and 3
  // lies at byte 4, and that is the address pushed.
  EXPECT_EQ(Keel::ToRef32(ScriptStack::Bytes() + 4), ScriptStack::Read<u32>(At(0)))
      << "a computed value's place on the byte stack";
  EXPECT_EQ(Keel::ToRef32(me->globalCurrent + kExtra), ScriptStack::Read<u32>(At(1)));
  EXPECT_EQ(8u, ScriptStack::ByteTop());
}

// Locals of a track (12 bytes: an integer, a by-reference slot, an array's address).
TEST_F(VariableTest, LocalsByValueByReferenceAndArraysByReference) {
  ScriptVarEntry entries[3] = {};
  char n0[] = "i", n1[] = "r", n2[] = "arr";
  // After the two leading values come the slot's offset in the locals and the size of one element;
  // the braces hold the element counts. The value after the name tells how the slot is read: 0
  // holds the value itself, 0x2000 the address of a value, 0x4000 the address of an array's first
  // element.
  entries[0] = {0x140000, 0x10000, 0, 4, {1, 0, 0}, n0, 0, 0, 0, nullptr, 0, nullptr};
  entries[1] = {0x140000, 0x10000, 4, 4, {1, 0, 0}, n1, 0x2000, 0, 0, nullptr, 0, nullptr};
  entries[2] = {0x140000, 0x10000, 8, 4, {4, 0, 0}, n2, 0x4000, 0, 0, nullptr, 0, nullptr};
  ScriptVarBlock block{0, 3, 12, 0, nullptr, entries};
  ScriptAssembler a;
  a.Keyword("localvar", {0}).Int(41).Keyword("affect4").Keyword("localvar_intincaffect", {0});
  a.Keyword("localvar", {1}).Int(6).Keyword("affect4").Keyword("localvar_intdecaffect", {1});
  a.Int(2).Keyword("localvar_a1", {2}).Int(9).Keyword("affect4");
  // ultramdflocal takes its reference from entry 1, whose slot leads to the extra word, so the
  // last globalvar depends on what the statements before it stored there.
  a.Keyword("globalvar", {kOtherRef, 4}).Keyword("ultramdflocal", {1}).Keyword("globalvar", {kMark, 4});
  u8* list = Build(a);
  TrackRunner::BeginInstance(me);
  track = {};
  track.tag = kScriptTagTrack;
  track.locals = &block;
  track.localsSize = 12;
  // No track is started here, so the frame is filled in by hand; Locals needs it before it can
  // give the address of the slots.
  ScriptFrame& f = ScriptVm::Frame();
  f.track = &track;
  f.function = nullptr;
  f.rule = nullptr;
  f.trackSlot = 0;
  u8* locals = ScriptVm::Locals(f);
  const u32 extraRef = Keel::ToRef32(me->globalCurrent + kExtra);
  const u32 arrayRef = Keel::ToRef32(me->globalCurrent + kArray);
  // Both addresses have to be in their slots before the list runs, since the keywords follow them.
  std::memcpy(locals + 4, &extraRef, 4);
  std::memcpy(locals + 8, &arrayRef, 4);
  TrackRunner::RunNodes(list);
  // The store writes 41 straight into the slot and the increment makes it 42. For entry 1 the same
  // steps go through the address: 6, then 5.
  EXPECT_EQ(42u, ScriptStack::Read<u32>(locals));
  EXPECT_EQ(5u, Global(me, kExtra)) << "through the held address";
  EXPECT_EQ(9u, Global(me, kArray + 8)) << "from the held address, by the entry's size";
  // ultramdflocal reads through the held address too: the extra word is 5, no instance.
  EXPECT_EQ(1u, Errors().size());
  EXPECT_EQ(Scratch(), At(0));
}

// An array element passed to a by-reference array parameter (poppproc): the callee's elements
// keep the extent of the caller's array.
TEST_F(VariableTest, AnArrayPassedByReferenceKeepsItsExtentInTheCallee) {
  ScriptVarEntry entries[1] = {};
  char n0[] = "arr";
  entries[0] = {0x140000, 0x10000, 0, 4, {4, 0, 0}, n0, 0x4000, 0, 0, nullptr, 0, nullptr};
  ScriptVarBlock block{0, 1, 4, 0, nullptr, entries};
  ScriptAssembler a;
  // Passes the address of element 1, which has 16 - 4 = 12 bytes of the array from there on.
  a.Int(1).Keyword("globalvar_a1", {kArray, 16, 4}).Keyword("poppproc", {4, 0});
  // Index 1 counts from the element that was passed, so it is element 2 of the caller's array. Its
  // extent is 12 - 4 = 8; going by the callee's entry alone it would be 4.
  a.Int(1).Keyword("localvar_a1", {0});
  u8* list = Build(a);
  TrackRunner::BeginInstance(me);
  track = {};
  track.tag = kScriptTagTrack;
  track.locals = &block;
  track.localsSize = 4;
  ScriptFrame& f = ScriptVm::Frame();
  f.track = &track;
  f.function = nullptr;
  f.rule = nullptr;
  f.trackSlot = 0;
  TrackRunner::RunNodes(list);
  ASSERT_EQ(1u, ScriptStack::Count());
  EXPECT_EQ(me->globalCurrent + kArray + 8, At(0));
  EXPECT_EQ(8u, ScriptStack::Extent(0)) << "the caller's array from element 2 on";

  // A slot given its address otherwise: the element's own size.
  const u32 other = Keel::ToRef32(me->globalCurrent + kExtra);
  // This address reaches the slot without poppproc, so no caller's extent comes with it.
  std::memcpy(ScriptVm::Locals(f), &other, 4);
  ScriptStack::Reset();
  ScriptAssembler b;
  b.Int(0).Keyword("localvar_a1", {0});
  TrackRunner::RunNodes(Build(b));
  EXPECT_EQ(me->globalCurrent + kExtra, At(0));
  EXPECT_EQ(4u, ScriptStack::Extent(0));
}

TEST_F(VariableTest, UltrasSelectsAnObjectsScriptInstance) {
  GameObject* object = Object(0x301);
  object->InsertModifier(me);
  object->InsertModifier(other);
  // The object holds two script instances, and its reference lies in the globals of a third. The
  // instance that runs the list is therefore not among those to choose from.
  SetGlobal(derived, 64, Keel::ToRef32(object));
  ScriptAssembler a;
  a.Keyword("globalvar", {64, 4}).Word(ScriptKeyword::Id(ScriptKeyword::kUltras1)).Word(0);
  a.Keyword("globalvar", {kMark, 4});
  u8* list = Build(a);
  RunOn(derived, list);
  EXPECT_EQ(other->globalCurrent + kMark, At(0));
  // Each word takes an 8-byte unit: three for the globalvar node and one for the ultras id put the
  // zero word at 4 * 8 = 32. The evaluator writes the selected instance's full pointer there.
  EXPECT_EQ(reinterpret_cast<Keel::uptr>(other), ScriptStack::Read<u64>(list + 32)) << "the node's cache unit";
  EXPECT_EQ(object, ScriptVm::Context()->targetObject);
  // Taken off again so that the object no longer holds the two instances when the fixture is torn
  // down.
  object->RemoveModifier(me);
  object->RemoveModifier(other);
}

TEST_F(VariableTest, MatricesAndOtherRedirections) {
  // A 64-byte matrix copied whole from an identity literal into the globals.
  f32 identity[16] = {};
  // Elements 0, 5, 10 and 15 are the diagonal.
  for (u32 i = 0; i < 4; ++i) identity[5 * i] = 1.0f;
  ScriptAssembler m;
  m.Keyword("globalvar", {0, 64}).Literal("matrix44", identity, 64).Keyword("m44affect");
  RunOn(other, m);
  EXPECT_EQ(0, std::memcmp(identity, other->globalCurrent, 64));
  EXPECT_EQ(0u, ScriptStack::ByteTop());

  // ultraobj sets the target object only; ultrauniv targets the universe (none here).
  GameObject* object = Object(0x302);
  SetGlobal(me, kExtra, Keel::ToRef32(object));
  ScriptAssembler r;
  r.Keyword("globalvar", {kExtra, 4}).Keyword("ultraobj").Keyword("globalvar", {kMark, 4});
  RunOn(me, r);
  EXPECT_EQ(object, ScriptVm::Context()->targetObject);
  // Still me's buffer: a target object alone does not redirect global accesses.
  EXPECT_EQ(me->globalCurrent + kMark, At(0));
  ScriptAssembler o;
  o.Keyword("ultraobjglobal", {kExtra, 4});
  RunOn(me, o);
  EXPECT_EQ(object, ScriptVm::Context()->targetObject);
  ScriptAssembler u;
  u.Keyword("ultrauniv").Keyword("globalvar", {kMark, 4});
  RunOn(me, u);
  // With no universe instance to reach, the access falls back to the scratch area and logs the
  // single error checked below.
  EXPECT_EQ(Scratch(), At(0));
  EXPECT_EQ(1u, Errors().size());
}

}  // namespace
}  // namespace calltest
