// The STR_ functions over the text display: adding strings and segments up to the full
// tables, the fields they store, insertion by position and marker with printed values,
// showing, groups, 3D attachment, text look-up, font materials and out-of-range indices.
#include <gtest/gtest.h>

#include <string>

#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/materials/rx3_stringdisplay.h"
#include "engine/script/lib/textdisplay/strdisplay.h"
#include "engine/script/scriptlibraries.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "engine/world/gameobject.h"
#include "engine/world/tests/worldobjectsfixture.h"

namespace {

// A named constant, since the natives take the position by address. The components differ, so a
// mix-up of axes shows in the checks.
const mth::Vector3 kStrTestAt = {10.0f, 20.0f, 0.0f};

// Gives each test a fresh world, registry and display, so string and segment numbering starts at 0
// every time.
class StrLib : public WorldObjectsFixture {
 protected:
  void SetUp() override {
    WorldObjectsFixture::SetUp();
    ASSERT_EQ(1, ScriptRegistry::Create());  // the display with it
    ScriptVm::BeginInstance(nullptr, nullptr);
    ASSERT_NE(StringDisplay::Get(), nullptr);
  }
  // Undone in reverse order: the display goes with the registry while the world objects its
  // strings may be attached to still exist.
  void TearDown() override {
    ScriptRegistry::Destroy();
    ScriptVm::ClearFault();
    WorldObjectsFixture::TearDown();
  }
  static StringDisplay& Display() { return *StringDisplay::Get(); }
  // The index has to name an existing entry, as the result is dereferenced directly.
  static const StringDisplay::StringEntry& Entry(s64 i) { return *Display().GetString(static_cast<s32>(i)); }
  // A free entry becomes a readable word, because building a std::u16string from a null pointer is
  // undefined.
  static std::u16string Text(s64 i) {
    const char16_t* t = STR_StringGet_W(i);
    return t ? std::u16string(t) : u"<none>";
  }
  static s64 Add(const char16_t* text) { return STR_Display_W(text, &kStrTestAt, 0xFF00FF00); }
};

TEST_F(StrLib, DisplayFunctionsStoreTheirFieldsAndStopAtAFullTable) {
  const s64 a = STR_DisplayGroup_W(u"grouped", &kStrTestAt, 0x80102030, 7);
  const s64 b = STR_DisplayViewport_W(u"viewed", &kStrTestAt, 0x11223344, 2);
  ASSERT_EQ(a, 0);
  ASSERT_EQ(b, 1);
  EXPECT_EQ(Entry(a).group, 7);
  EXPECT_EQ(Entry(a).viewport, 0);
  EXPECT_EQ(Entry(a).colour, 0x80102030u);
  EXPECT_EQ(Entry(b).group, 0);
  EXPECT_EQ(Entry(b).viewport, 2);
  EXPECT_EQ(Entry(b).colour, 0x11223344u);
  EXPECT_EQ(Entry(b).order, 0);
  EXPECT_EQ(Entry(b).position[1], 20.0f);
  EXPECT_EQ(Entry(b).reserved, 255);
  EXPECT_EQ(STR_Show(b, 2), 1);  // shown
  EXPECT_EQ(Text(a), u"grouped");

  // Entries 0 and 1 are taken above, so the loop starts at 2 and every new index has to equal the
  // counter until the table is full.
  for (s64 i = 2; i < StringDisplay::kTableMax; ++i) ASSERT_EQ(Add(u"x"), i);
  // Measured around the refused string: a full table must not use up text storage either.
  const u32 used = Display().GetTextUsed();
  EXPECT_EQ(Add(u"one too many"), -1);
  EXPECT_EQ(Display().GetTextUsed(), used);
  // This leaves a single hole in a full table, so the next string can only land in entry 5.
  STR_Del(5);
  EXPECT_EQ(Text(5), u"<none>");
  EXPECT_EQ(Add(u"again"), 5);  // the first free entry

  const mth::Vector3 end = {30.0f, 40.0f, 0.0f};
  // The first segment gets index 0 although the string table is full, which shows that the two
  // tables are separate.
  const s64 g = STR_DisplaySegmentGroup(&kStrTestAt, &end, 2.5f, 0xFFFF0000, 3, 0x1234, 0.5f, 9);
  ASSERT_EQ(g, 0);
  const StringDisplay::SegmentEntry& s = *Display().GetSegment(0);
  EXPECT_EQ(s.end[0], 30.0f);
  EXPECT_EQ(s.width, 2.5f);
  EXPECT_EQ(s.colour, 0xFFFF0000u);
  // The native's material, value and f arguments end up in the entry's font, glyph and duration
  // fields.
  EXPECT_EQ(s.font, 3);
  EXPECT_EQ(s.glyph, 0x1234);
  EXPECT_EQ(s.duration, 0.5f);
  EXPECT_EQ(s.group, 9);
  EXPECT_EQ(s.reserved, 255);
  for (s64 i = 1; i < StringDisplay::kTableMax; ++i)
    ASSERT_EQ(STR_DisplaySegment(&kStrTestAt, &end, 1.0f, 0, 0, 0, 0.0f), i);
  EXPECT_EQ(STR_DisplaySegment(&kStrTestAt, &end, 1.0f, 0, 0, 0, 0.0f), -1);
}

TEST_F(StrLib, ValuesGoInByPositionAndMarker) {
  // "/C00FF00/" is colour markup: it takes up raw characters but does not count as visible ones,
  // so raw offsets and visible positions differ in this string.
  const s64 i = Add(u"/C00FF00/ab");
  STR_InsInt(i, -1, 42);
  EXPECT_EQ(Text(i), u"/C00FF00/ab42");
  STR_InsInt(i, 20000, 7);  // the raw start, before the markup
  EXPECT_EQ(Text(i), u"7/C00FF00/ab42");
  STR_InsHexa(i, 1, 255);  // right after the first visible character
  EXPECT_EQ(Text(i), u"7FF/C00FF00/ab42");

  const s64 m = Add(u"x/M3/y");
  // "/M3/" is marker 3, addressed as 10000 + 3; the text goes in just behind the marker's closing
  // slash.
  STR_InsText_W(m, 10003, u"-");
  EXPECT_EQ(Text(m), u"x/M3/-y");
  STR_InsText_W(m, 10004, u"?");  // no marker 4: nothing
  EXPECT_EQ(Text(m), u"x/M3/-y");

  const struct {
    f32 value;
    s64 decimals;
    // Both inputs are exact in binary, so the printed digits carry no representation error. With 0
    // decimals -1.25 rounds to "-1", and -1 decimals keeps the trailing zeros.
    const char16_t* expected;
  } floats[] = {{2.5f, 2, u"2.50"}, {2.5f, -1, u"2.500000"}, {-1.25f, 0, u"-1"}};
  for (const auto& f : floats) {
    const s64 k = Add(u"");
    STR_InsFloat(k, -1, f.value, f.decimals);
    EXPECT_EQ(Text(k), f.expected) << f.decimals;
  }
  const s64 v = Add(u"");
  const mth::Vector3 vector = {1.0f, 2.5f, -3.0f};
  STR_InsVector(v, -1, &vector);
  EXPECT_EQ(Text(v), u"(1.000, 2.500, -3.000)");

  const s64 o = Add(u":");
  GameObject* object = MakeObject();
  object->key = 0x00200003;
  // The two insertions at the end follow in call order, and the one at position 0 then goes in
  // front of the colon. The key 0x00200003 loses its leading zeros.
  STR_InsGaoKey(o, -1, nullptr);
  STR_InsGaoName(o, -1, object);
  STR_InsKeyName(o, 0, 5);
  EXPECT_EQ(Text(o), u"<Not Engine Available>:NULL200003");

  const s64 c = Add(u"[]");
  // Position 1 is just behind the bracket. The marker markup is copied along with the visible
  // characters.
  STR_InsStrID(c, 1, m);
  EXPECT_EQ(Text(c), u"[x/M3/-y]");
  STR_InsStrID(c, 1, 900);  // not in use: nothing
  STR_InsStrID(c, 1, -1);
  EXPECT_EQ(Text(c), u"[x/M3/-y]");
}

TEST_F(StrLib, ShowGroupsThreeDAndMaterials) {
  const s64 i = Add(u"hello");
  EXPECT_EQ(STR_Show(i, 0), 0);
  EXPECT_EQ(STR_Show(i, 5), 0);  // hidden: answered, unchanged
  EXPECT_NE(Entry(i).flags & StringDisplay::kHidden, 0u);
  EXPECT_EQ(STR_Show(i, 1), 1);
  EXPECT_EQ(STR_Show(i, 5), 1);
  // An index outside the table answers 0, the same as a hidden string.
  EXPECT_EQ(STR_Show(-1, 1), 0);
  EXPECT_EQ(STR_Show(StringDisplay::kTableMax, 1), 0);

  // The mask starts with all bits set. Clearing 0x6 leaves ~0x6; then setting 0x2 and clearing 0x1
  // leaves only bits 0 and 2 off, which is ~0x5.
  EXPECT_EQ(static_cast<u32>(STR_GroupOnOff(0, 0x6)), ~0x6u);
  EXPECT_EQ(static_cast<u32>(STR_GroupOnOff(0x2, 0x1)), ~0x5u);
  // The debug groups have their own mask, untouched by the calls above: (0 | 0x30) & ~0x10 = 0x20.
  EXPECT_EQ(STR_GroupDebugOnOff(0x30, 0x10), 0x20);

  STR_SetOrder(i, 300);
  STR_SetView(i, 3);
  EXPECT_EQ(Entry(i).order, 300 & 0xFF);
  EXPECT_EQ(Entry(i).viewport, 3);
  STR_Set3D(i, nullptr, 1);
  // The flag tells a string attached to the identity from one not attached at all, as the anchor
  // is null in both cases.
  EXPECT_TRUE(Entry(i).anchored);
  EXPECT_EQ(Entry(i).anchor, nullptr);  // the identity
  GameObject* object = MakeObject({1, 2, 3});
  STR_Set3D(i, object, StringDisplay::kAnchorTransformPosition);
  ObjectTransform t;
  ASSERT_NE(Entry(i).anchor, nullptr);
  // The position is read back through the anchor, so this checks the object's world transform and
  // not just a stored pointer.
  ASSERT_TRUE(Entry(i).anchor->GetTransform(t));
  EXPECT_EQ(t.position.z, 3.0f);
  EXPECT_EQ(Entry(i).anchorMode, StringDisplay::kAnchorTransformPosition);
  EXPECT_EQ(STR_StringGet_W(900), nullptr);

  // Font materials: a new one clears the tables, the current one keeps them.
  auto* fonts = new RX3_MultiMaterial;
  ASSERT_TRUE(fonts->SetCount(2, true));
  EXPECT_EQ(STR_MaterialSet(fonts), 0);  // no set carries a font
  // A new material and the current one both answer 0 here, so only the loss or survival of a
  // string tells the two cases apart.
  EXPECT_EQ(STR_StringGet_W(i), nullptr);
  const s64 kept = Add(u"kept");
  EXPECT_EQ(STR_MaterialSet(fonts), 0);
  EXPECT_EQ(Text(kept), u"kept");
  EXPECT_EQ(STR_MaterialSet(nullptr), 0);
  EXPECT_EQ(STR_StringGet_W(kept), nullptr);
  // Released last: the display was switched to null above and no longer uses this material.
  RX3_MultiMaterial::Release(fonts);
}

TEST_F(StrLib, IndicesOutsideTheTablesAreIgnored) {
  const s64 i = Add(u"ab");
  // The low 32 bits of 2^40 are zero, so an index cut before its range check would hit string 0,
  // the very one whose text is compared at the end.
  for (s64 bad : {s64{-1}, s64{-20000}, s64{StringDisplay::kTableMax}, s64{1} << 40}) {
    SCOPED_TRACE(bad);
    STR_Del(bad);
    STR_SetOrder(bad, 1);
    STR_SetView(bad, 1);
    STR_Set3D(bad, nullptr, 1);
    STR_InsInt(bad, -1, 1);
    STR_InsText_W(bad, -1, u"z");
    STR_InsStrID(bad, -1, i);
    EXPECT_EQ(STR_StringGet_W(bad), nullptr);
  }
  EXPECT_EQ(Text(i), u"ab");
  EXPECT_FALSE(Entry(i).anchored);
}

TEST_F(StrLib, TheAdaptersPassTextVectorsAndResults) {
  // The range runs from the lowest to the highest number in the pair table, so the whole library
  // is registered.
  ASSERT_TRUE(ScriptLibraries::RegisterStr(6060, 6096));
  const char16_t* text = u"scripted";
  // Eight characters and the terminator.
  auto* copy = new char16_t[9];
  std::char_traits<char16_t>::copy(copy, text, 9);
  // Text travels on the script stack as a 32-bit reference, and the arguments are pushed in the
  // order the native declares them.
  ScriptStack::PushWord(Keel::ToRef32(copy));
  ScriptStack::PushVector(kStrTestAt);
  ScriptStack::PushInt(0x7F);
  scripttest::CallLibraryFunction(6092);  // STR_Display_W
  const s32 index = ScriptStack::PopInt();
  ASSERT_EQ(index, 0);
  scripttest::ExpectStacksEmpty();
  ScriptStack::PushInt(index);
  ScriptStack::PushInt(-1);
  // 0.5 with one decimal prints as "0.5", and position -1 puts it behind "scripted".
  ScriptStack::PushFloat(0.5f);
  ScriptStack::PushInt(1);
  scripttest::CallLibraryFunction(6076);  // STR_InsFloat
  ScriptStack::PushInt(index);
  scripttest::CallLibraryFunction(6096);  // STR_StringGet_W: the text in the display
  const auto* got = static_cast<const char16_t*>(Keel::FromRef32(ScriptStack::PopWord()));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::u16string(got), u"scripted0.5");
  scripttest::ExpectStacksEmpty();
  delete[] copy;
}

}  // namespace
