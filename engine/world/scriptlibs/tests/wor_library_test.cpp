// The WOR_ library's registration, its value types, the render settings, the apply and
// render pauses and world visibility.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/script/scriptkeywords.h"
#include "engine/world/scriptlibs/tests/wor_fixture.h"

namespace worlibtest {
namespace {

// Linear search, so the list may be in any order; a count of 0 gives false.
bool NumberListed(const u32* numbers, u32 count, u32 number) {
  for (u32 i = 0; i < count; ++i)
    if (numbers[i] == number) return true;
  return false;
}

// --- Registration ----------------------------------------------------------------------

TEST_F(WorLibTest, RegistersExactlyTheListedFunctionsTypesAndFields) {
  // Every function number from 10001 to 10103: registered exactly when listed, as a
  // kind-4 pair under (number << 16) | 0xFFFF.
  const u32 absent[] = {10003, 10004, 10017, 10024, 10030, 10035, 10036, 10037, 10041, 10070, 10099, 10101};
  // The loop below only compares the registry with the library's own list, so a number wrongly
  // present in both would pass there. These twelve are a fixed sample of the gaps: 103 numbers
  // less the 35 registered leave 68 that must be missing.
  for (u32 number : absent) EXPECT_EQ(ScriptRegistry::Find(ScriptLibraryFunctionId(number)), nullptr) << number;
  u32 registered = 0;
  for (u32 number = 10001; number <= 10103; ++number) {
    const ScriptFunctionRecord* r = ScriptRegistry::Find(ScriptLibraryFunctionId(number));
    const bool listed = NumberListed(WorLibrary::FunctionNumbers(), WorLibrary::FunctionCount(), number);
    // Checks both directions: a listed number that is not registered fails, and so does a
    // registered one that is not listed. The assertion ends the test on a mismatch, so the skip
    // below is reached only for numbers that are rightly absent.
    ASSERT_EQ(r != nullptr, listed) << number;
    if (!r) continue;
    ++registered;
    // The shift binds tighter than the OR: 10001 is 0x2711, which gives the id 0x2711FFFF.
    EXPECT_EQ(r->id, number << 16 | 0xFFFFu);
    EXPECT_EQ(r->kind, kScriptKindFunction) << number;
    EXPECT_EQ(r->flags, 0u) << number;
    EXPECT_EQ(r->valueSize, 0u) << number;
    EXPECT_NE(r->native, nullptr) << number;
    EXPECT_EQ(std::strncmp(r->name, "WOR_", 4), 0) << number;
  }
  // Pins the total, because the loop would still pass if the list and the registry had lost the
  // same function.
  EXPECT_EQ(registered, 35u);
  // The record holds natives under one common pointer type, hence the cast; only the address is
  // compared and nothing is called through it.
  EXPECT_EQ(ScriptRegistry::Find(ScriptLibraryFunctionId(10001))->native, reinterpret_cast<ScriptNative>(&WOR_Reinit));
  EXPECT_STREQ(ScriptRegistry::Find(ScriptLibraryFunctionId(10031))->name,
               "WOR_PreloadGroupAndKeepCurrentWorldUntilLoaded");

  struct TypeCase {
    u32 number;
    const char* name;
    u32 size;
  };
  // Value types carry a size and flag 0x10 but no native, the reverse of the functions above.
  for (const TypeCase& t : {TypeCase{11000, "TYPE_Fog", 40}, TypeCase{11001, "TYPE_Hdr", 184}}) {
    const ScriptFunctionRecord* r = ScriptRegistry::Find(ScriptLibraryFunctionId(t.number));
    ASSERT_NE(r, nullptr) << t.name;
    EXPECT_EQ(r->kind, kScriptKindType);
    EXPECT_EQ(r->flags, 0x10u);
    EXPECT_EQ(r->valueSize, t.size);
    EXPECT_EQ(r->native, nullptr);
    EXPECT_STREQ(r->name, t.name);
  }

  const u32 fields[] = {12000, 12003, 12004, 12020, 12021, 12022, 12023, 12024,
                        12025, 12026, 12027, 12028, 12029, 12030, 12031, 12032};
  // The field records share one evaluator and one name, so only the id tells them apart. The OR of
  // flags and size is 0 only when both are 0.
  for (u32 number : fields) {
    const ScriptFunctionRecord* r = ScriptRegistry::Find(ScriptLibraryFunctionId(number));
    ASSERT_NE(r, nullptr) << number;
    EXPECT_EQ(r->kind, kScriptKindField);
    EXPECT_EQ(r->evaluate, ScriptKeyword::FieldEvaluator());
    EXPECT_EQ(r->native, nullptr);
    EXPECT_EQ(r->flags | r->valueSize, 0u);
    EXPECT_STREQ(r->name, "SCR_eval_KEYWORD_field");
  }
  // Probes the edges of the gaps: after 12000, after 12004, before 12020 and after 12032. With the
  // count of 16, which matches the array above, this keeps stray fields out.
  for (u32 number : {12001u, 12002u, 12005u, 12019u, 12033u})
    EXPECT_EQ(ScriptRegistry::Find(ScriptLibraryFunctionId(number)), nullptr) << number;
  EXPECT_EQ(WorLibrary::FieldCount(), 16u);
}

// The node is 8 bytes of header plus twice the value's size: 8 + 80 = 88 for the fog and 8 + 368 =
// 376 for the HDR value. Evaluation must return the address just past that, where the closing unit
// of 8 bytes stands.
TEST_F(WorLibTest, AFogOrHdrConstantIsPushedInPlaceAndSkipped) {
  struct Case {
    u32 type;
    u32 size;
    u32 nodeLength;
  };
  for (const Case& c : {Case{11000, 40, 88}, Case{11001, 184, 376}}) {
    u8 value[184];
    for (u32 i = 0; i < c.size; ++i) value[i] = static_cast<u8>(i + 1);
    scripttest::NodeList list;
    list.Header(ScriptLibraryFunctionId(c.type));
    list.Whole(value, c.size);
    list.End();
    u8* node = list.At(0);
    ASSERT_EQ(list.units.size() * 8, c.nodeLength + 8u);
    // The value starts with byte 1, so a copy to the byte stack would overwrite the 0xEE. The byte
    // top still rises by the full size: the room is taken though nothing is written to it.
    std::memset(ScriptStack::Bytes(), 0xEE, c.size);
    EXPECT_EQ(ScriptVm::Evaluate(node), node + c.nodeLength) << c.type;
    ASSERT_EQ(ScriptStack::Count(), 1u);
    EXPECT_EQ(ScriptStack::Peek(0), node + 8);
    EXPECT_EQ(ScriptStack::ByteTop(), c.size);
    EXPECT_EQ(ScriptStack::Bytes()[0], 0xEE) << "the value is not copied to the byte stack";
    // The value is still on the stack, and the next pass expects to find exactly one entry.
    ScriptStack::Reset();
  }
}

// --- Render settings --------------------------------------------------------------------

TEST_F(WorLibTest, FogAndHdrRoundTripThroughTheBlockTheHolderPicks) {
  RX3_RenderParams override;
  enum Pick { kBase, kAlternative, kOverride };
  for (Pick pick : {kBase, kAlternative, kOverride}) {
    // The override is set only while the defaults are off, so the two choices are never combined
    // here.
    m_Holder->SetUseDefaults(pick == kAlternative ? 1 : 0);
    m_Holder->SetOverride(pick == kOverride ? &override : nullptr);
    // Same order as Pick, so the index of a block can be compared with the pick further down.
    RX3_RenderParams* blocks[] = {&m_Holder->Result(1), &m_Holder->DefaultSet(), &override};
    for (RX3_RenderParams* b : blocks) b->SetDefaults();

    WorFog fog;
    // The pattern shifts with the pick, so bytes left over from an earlier pass cannot match.
    for (u32 i = 0; i < sizeof(fog.bytes); ++i) fog.bytes[i] = static_cast<u8>(0x40 + i + pick);
    ScriptStack::PushAddress(&fog, sizeof(fog));
    Call(10011);  // WOR_FogSet
    scripttest::ExpectStacksEmpty();
    WorHdr hdr;
    // The subtraction runs below zero and the cast keeps the low byte: for pick 0, i = 183 gives
    // 144 - 183 = -39, stored as 0xD9.
    for (u32 i = 0; i < sizeof(hdr.bytes); ++i) hdr.bytes[i] = static_cast<u8>(0x90 - i - pick);
    ScriptStack::PushAddress(&hdr, sizeof(hdr));
    Call(10102);  // WOR_HdrSet
    for (u32 b = 0; b < 3; ++b) {
      // Both sides are booleans: the picked block must match, and the other two must not.
      EXPECT_EQ(std::memcmp(&blocks[b]->fog, fog.bytes, 40) == 0, b == static_cast<u32>(pick)) << pick << b;
      EXPECT_EQ(std::memcmp(&blocks[b]->hdr, hdr.bytes, 184) == 0, b == static_cast<u32>(pick)) << pick << b;
    }

    Call(10012);  // WOR_FogGet
    // The size is checked first, since the Pop below takes the same 40 bytes off and returns their
    // address for the comparison.
    ASSERT_EQ(ScriptStack::ByteTop(), 40u);
    EXPECT_EQ(std::memcmp(ScriptStack::Pop(40), fog.bytes, 40), 0);
    Call(10100);  // WOR_HdrGet
    ASSERT_EQ(ScriptStack::ByteTop(), 184u);
    EXPECT_EQ(std::memcmp(ScriptStack::Pop(184), hdr.bytes, 184), 0);
    scripttest::ExpectStacksEmpty();
  }
  // The override is a local of this test, while the holder lives on until TearDown; the pointer
  // must be dropped before the local goes.
  m_Holder->SetOverride(nullptr);
}

TEST_F(WorLibTest, ColourFunctionsSetAndGetTheirWordOfTheCurrentSettings) {
  struct Case {
    u32 set, get;
    u32 RX3_RenderParams::*word;
  };
  const Case cases[] = {
      {10005, 10006, &RX3_RenderParams::ambientColor},
      {10007, 10008, &RX3_RenderParams::secondAmbientColor},
      {10009, 10010, &RX3_RenderParams::backgroundColor},
  };
  // Makes the default set the current one, which leaves Result(1) as the control that must not
  // change.
  m_Holder->SetUseDefaults(1);
  for (const Case& c : cases) {
    const u32 before = m_Holder->Result(1).*c.word;
    // Adding the function number gives the three colours different values, for example 0x11223344
    // + 0x2715 = 0x11225A59 for 10005. If two functions shared a word, the reads after the loop
    // would find the later value.
    ScriptStack::PushWord(0x11223344u + c.set);
    Call(c.set);
    EXPECT_EQ(m_Holder->DefaultSet().*c.word, 0x11223344u + c.set);
    EXPECT_EQ(m_Holder->Result(1).*c.word, before) << "only the current settings change";
    Call(c.get);
    EXPECT_EQ(ScriptStack::PopWord(), 0x11223344u + c.set);
  }
  // The three words are distinct.
  EXPECT_EQ(WOR_AmbiantGet(), 0x11223344u + 10005);
  EXPECT_EQ(WOR_Ambiant2Get(), 0x11223344u + 10007);
  EXPECT_EQ(WOR_BackColorGet(), 0x11223344u + 10009);
  scripttest::ExpectStacksEmpty();
}

// --- Apply pauses ---------------------------------------------------------------------------

TEST_F(WorLibTest, TheLastRequestOfAFrameWinsAndOnlyTheResumeStaysPending) {
  WorldManager& manager = WorldManager::Get();
  for (u32 number : {10013u, 10013u, 10014u}) {  // pause, pause, resume: channel 0, deferred
    ScriptStack::PushInt(0);
    ScriptStack::PushInt(0);
    Call(number);
  }
  // Two pauses and one resume leave 0, so requests replace one another and are not counted.
  EXPECT_EQ(manager.pendingPause, 0);
  EXPECT_EQ(manager.pendingResume, 1);
  EXPECT_EQ(manager.flags & (WorldManager::kFlagPauseApply0 | WorldManager::kFlagPauseApply1), 0u);
  EXPECT_TRUE(SoundPauseEvents().empty()) << "nothing acts before the end of the frame";
  scripttest::ExpectStacksEmpty();
}

TEST_F(WorLibTest, PausesMarkObjectsOnceAndNotifySoundWithTheChannelsEvents) {
  WorldManager& manager = WorldManager::Get();
  // Objects without a world are enough here: the apply pause is not tied to a world key.
  GameObject* plain = AddObject(nullptr);
  GameObject* immune1 = AddObject(nullptr);
  immune1->controlFlags |= GameObject::kCtlImmuneApplyPause1;

  WOR_PauseApply(1, 1);
  EXPECT_TRUE(plain->statusFlags & GameObject::kStApplyPaused1);
  EXPECT_FALSE(immune1->statusFlags & GameObject::kStApplyPaused1);
  EXPECT_EQ(WOR_PauseIsActive(1), 1);
  EXPECT_EQ(WOR_PauseIsActive(0), 0);
  // Paused already: an object that lost its bit meanwhile keeps it lost, nothing is sent.
  plain->statusFlags &= ~GameObject::kStApplyPaused1;
  WOR_PauseApply(1, 1);
  EXPECT_FALSE(plain->statusFlags & GameObject::kStApplyPaused1);
  WOR_PauseApply(0, 1);
  EXPECT_TRUE(plain->statusFlags & GameObject::kStApplyPaused0);
  // Both channels are paused at this point, so the 0 can only come from the channel number. The
  // query does not fold other numbers into channel 1 as the resume below does.
  EXPECT_EQ(WOR_PauseIsActive(2), 0) << "no third channel, whatever the state";
  EXPECT_EQ(WOR_PauseIsActive(0x100000000ll), 1) << "the low 32 bits name the channel";

  // Set by hand, because the pause skipped this object and the resume would have no bit to clear.
  immune1->statusFlags |= GameObject::kStApplyPaused1;
  WOR_UnPauseApply(7, 1);  // any non-zero channel is channel 1
  EXPECT_FALSE(immune1->statusFlags & GameObject::kStApplyPaused1) << "a resume ignores immunity";
  WOR_UnPauseApply(1, 1);  // resumed already: nothing sent
  WOR_UnPauseApply(0, 1);
  EXPECT_FALSE(plain->statusFlags & GameObject::kStApplyPaused0);
  EXPECT_EQ(manager.flags & (WorldManager::kFlagPauseApply0 | WorldManager::kFlagPauseApply1), 0u);
  // The event is twice the channel, plus 1 for a resume: pause 1 sends 2, pause 0 sends 0, resume
  // 1 sends 3 and resume 0 sends 1. The repeated pause and the repeated resume add nothing.
  EXPECT_EQ(SoundPauseEvents(), (std::vector<u32>{2, 0, 3, 1}));

  ScriptStack::PushInt(1);
  Call(10103);  // WOR_PauseIsActive through its adapter
  EXPECT_EQ(PopResult(), 0);
  scripttest::ExpectStacksEmpty();
}

// --- Render pauses and visibility -------------------------------------------------------------

TEST_F(WorLibTest, RenderPausesSkipImmuneObjectsAndRefreshThoseThatGetTheBit) {
  RefreshRecorder *plainSeen, *immuneSeen, *otherSeen;
  GameObject* plain = AddObject(nullptr, &plainSeen);
  GameObject* immune = AddObject(nullptr, &immuneSeen);
  GameObject* other = AddObject(nullptr, &otherSeen);
  immune->controlFlags |= 0x200000;  // immune to render pauses of channel 1
  // The object must be visible before the pause, or losing the visible bit would prove nothing.
  plain->controlFlags |= GameObject::kCtlRender;
  plain->UpdateRenderObjects(Modifier::kSyncRegister);
  ASSERT_TRUE(plain->statusFlags & GameObject::kStVisible);
  // Drops what the set-up recorded, so that the list below holds the pause's refresh alone.
  plainSeen->masks.clear();

  ScriptStack::PushInt(1);
  Call(10018);  // WOR_PauseRender (1)
  EXPECT_TRUE(plain->statusFlags & GameObject::kStRenderPaused1);
  EXPECT_FALSE(plain->statusFlags & GameObject::kStVisible) << "refreshed: no longer drawn";
  EXPECT_FALSE(immune->statusFlags & GameObject::kStRenderPaused1);
  EXPECT_EQ(plainSeen->masks, (std::vector<u32>{0x101}));
  EXPECT_TRUE(immuneSeen->masks.empty());

  // Resume of channel 1 leaves an object that only carries channel 0's bit alone.
  other->statusFlags = (other->statusFlags & ~GameObject::kStRenderPaused1) | GameObject::kStRenderPaused0;
  // The pause refreshed this object too, as it is not immune; without clearing, its old mask would
  // look like a refresh by the resume.
  otherSeen->masks.clear();
  plainSeen->masks.clear();
  ScriptStack::PushInt(1);
  Call(10019);  // WOR_UnPauseRender (1)
  EXPECT_FALSE(plain->statusFlags & GameObject::kStRenderPaused1);
  EXPECT_TRUE(plain->statusFlags & GameObject::kStVisible);
  EXPECT_EQ(plainSeen->masks, (std::vector<u32>{0x101}));
  EXPECT_TRUE(other->statusFlags & GameObject::kStRenderPaused0);
  EXPECT_TRUE(otherSeen->masks.empty());
  scripttest::ExpectStacksEmpty();
}

TEST_F(WorLibTest, KeyedRenderPausesActOnlyOnThatWorldsObjects) {
  World* a = AddWorld(0xA0);
  World* b = AddWorld(0xB0);
  GameObject* inA = AddObject(a);
  GameObject* inB = AddObject(b);
  GameObject* nowhere = AddObject(nullptr);
  // Arguments go on in call order: the channel first, then the world key.
  ScriptStack::PushInt(0);
  ScriptStack::PushWord(0xB0);
  Call(10022);  // WOR_PauseRenderForKey (0, world B)
  EXPECT_FALSE(inA->statusFlags & GameObject::kStRenderPaused0);
  EXPECT_TRUE(inB->statusFlags & GameObject::kStRenderPaused0);
  EXPECT_FALSE(nowhere->statusFlags & GameObject::kStRenderPaused0);

  // Gives the object of world A the bit by hand, so a resume that ignored the key would be seen to
  // clear it.
  inA->statusFlags |= GameObject::kStRenderPaused0;
  ScriptStack::PushInt(0);
  ScriptStack::PushWord(0xB0);
  Call(10023);  // WOR_UnPauseRenderForKey (0, world B)
  EXPECT_TRUE(inA->statusFlags & GameObject::kStRenderPaused0);
  EXPECT_FALSE(inB->statusFlags & GameObject::kStRenderPaused0);
  // An unknown key must not fall back to acting on the objects of other worlds; world A's object
  // still has its bit to show it.
  WOR_UnPauseRenderForKey(0, 0xC0);  // no such world: nothing
  EXPECT_TRUE(inA->statusFlags & GameObject::kStRenderPaused0);
  scripttest::ExpectStacksEmpty();
}

TEST_F(WorLibTest, ShowAndHideChangeOnlyTheNamedWorldAndRefreshItsObjects) {
  World* a = AddWorld(0xA0);
  World* b = AddWorld(0xB0);
  RefreshRecorder *aSeen, *bSeen;
  AddObject(a, &aSeen);
  AddObject(b, &bSeen);
  // The second flag is there to show that WOR_Show clears the hidden bit and leaves the rest.
  a->flags = World::kFlagHidden | World::kFlagNotApplied;

  ScriptStack::PushWord(0xC0);
  Call(10027);  // WOR_Hide of a key no loaded world has
  EXPECT_EQ(a->flags, World::kFlagHidden | World::kFlagNotApplied);
  EXPECT_EQ(b->flags, 0u);
  EXPECT_TRUE(aSeen->masks.empty() && bSeen->masks.empty());

  ScriptStack::PushWord(0xA0);
  Call(10026);  // WOR_Show
  EXPECT_EQ(a->flags, World::kFlagNotApplied);
  EXPECT_EQ(aSeen->masks, (std::vector<u32>{0x101}));
  EXPECT_TRUE(bSeen->masks.empty());

  WOR_Hide(0xB0);
  EXPECT_EQ(b->flags, World::kFlagHidden);
  EXPECT_EQ(bSeen->masks, (std::vector<u32>{0x101}));
  EXPECT_EQ(a->flags, World::kFlagNotApplied);
  scripttest::ExpectStacksEmpty();
}

}  // namespace
}  // namespace worlibtest
