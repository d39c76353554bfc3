#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "wisp/core/displaylist.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/names.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/tests/toolhooks.h"
#include "wisp/text/textformats.h"
#include "wisp/text/textrenderer.h"

namespace Wisp {
namespace {

// Widens byte by byte, going through u8 so that a byte above 0x7F does not turn into a negative
// value first. A multi-byte UTF-8 character would become several units, so the tests pass plain
// ASCII here.
std::vector<u16> Units(const char* text) {
  std::vector<u16> out;
  for (const char* p = text; *p; ++p) out.push_back(static_cast<u8>(*p));
  return out;
}

// Inserts at the selection with the format the field itself proposes there and returns how many
// units went in. The paragraph format is fetched only because the call yields both; InsertText
// does not take it.
s32 Insert(TextField& field, const std::vector<u16>& text, bool filter = false) {
  s32 charFormat = -1, paraFormat = -1;
  field.GetInsertFormats(false, charFormat, paraFormat);
  return field.InsertText(text.data(), static_cast<s32>(text.size()), charFormat, filter, false);
}

TEST(WispTextField, InsertionSplitsLinesAfterBreaksAndMapsPositions) {
  TextField field(nullptr, Rect{});
  EXPECT_EQ(Insert(field, {'a', 13, 'b'}), 3);
  EXPECT_EQ(field.LineCount(), 2);
  EXPECT_EQ(field.Length(), 3);
  s32 line = -1, offset = -1;
  field.PositionToLine(3, line, offset);
  EXPECT_EQ(line, 1);
  EXPECT_EQ(offset, 1);
  field.PositionToLine(1, line, offset);
  EXPECT_EQ(line, 0);
  EXPECT_EQ(offset, 1);
  EXPECT_EQ(field.GetLineLength(0), 2);
  // With a null separator the 13 is left out, while a '\n' is expected to come through in the next
  // test.
  EXPECT_EQ(field.GetPlainText(0, -1, nullptr), "ab");

  // Text ending with a line break has an empty last line; the end maps to it.
  TextField ending(nullptr, Rect{});
  Insert(ending, Units("ab\n"));
  EXPECT_EQ(ending.LineCount(), 2);
  EXPECT_EQ(ending.GetLineLength(1), 0);
  ending.PositionToLine(ending.Length(), line, offset);
  EXPECT_EQ(line, 1);
  EXPECT_EQ(offset, 0);
  EXPECT_EQ(ending.GetPlainText(0, -1, "\r"), "ab\r");
  EXPECT_EQ(ending.LinePosition(0, 9), 2);  // clamped before the break
}

TEST(WispTextField, DeletionAndInsertionAtTheCaretKeepTheLinesInStep) {
  TextField field(nullptr, Rect{});
  Insert(field, Units("one\ntwo\nthree"));
  EXPECT_EQ(field.LineCount(), 3);
  // The end is exclusive: positions 2 to 8 go, and with them the breaks at 3 and 7, so three lines
  // become one.
  field.DeleteRange(2, 9);  // "on" + "hree"
  EXPECT_EQ(field.GetPlainText(0, -1, nullptr), "onhree");
  EXPECT_EQ(field.LineCount(), 1);
  // Three units inserted at 2 leave the caret behind them, at 5.
  field.SetSelection(2, 2);
  Insert(field, Units("e\nt"));
  EXPECT_EQ(field.GetPlainText(0, -1, nullptr), "one\nthree");
  EXPECT_EQ(field.Caret(), 5);
  // Positions 0 to 3 are "one" and its break, so deleting them removes the first line completely.
  field.SetSelection(0, 4);
  EXPECT_TRUE(field.DeleteSelection());
  EXPECT_EQ(field.GetPlainText(0, -1, nullptr), "three");
  EXPECT_EQ(field.GetCharAt(0), u16('t'));
  // Valid positions are 0 to 4 now; one past the end gives 0 and is no error.
  EXPECT_EQ(field.GetCharAt(5), 0);
}

TEST(WispTextField, FormatTablesShareEqualFormatsAndRefuseWhenFull) {
  TextField field(nullptr, Rect{});
  CharFormat bold(nullptr);
  bold.SetFlags(CharFormat::kBold);
  const s32 first = field.FindOrAddCharFormat(bold);
  EXPECT_EQ(field.FindOrAddCharFormat(bold), first);
  EXPECT_EQ(field.CharFormatCount(), 1);

  // A full paragraph table: the insertion that needs one more format inserts nothing.
  for (s32 i = 0; i < TextField::kMaxParaFormats; ++i) {
    ParaFormat para;
    // Margins from 1 upwards make every entry distinct and leave the field's own paragraph format
    // out of the table, so the insertion below has to ask for a new entry.
    para.leftMargin = i + 1;
    ASSERT_EQ(field.FindOrAddParaFormat(para), i);
  }
  ParaFormat extra;
  extra.leftMargin = 1000;
  EXPECT_EQ(field.FindOrAddParaFormat(extra), -1);
  // The character format is valid here; the full paragraph table alone stops the insertion, before
  // any cell is added.
  EXPECT_EQ(field.InsertText(Units("x").data(), 1, first, false, false), 0);
  EXPECT_EQ(field.Length(), 0);
  // -1 is what a full table hands out, and passing it on as a format also inserts nothing.
  EXPECT_EQ(field.InsertText(Units("x").data(), 1, -1, false, false), 0);

  // A full character table: the 65,537th format is refused while equal ones are still found,
  // also after every format changed its colour in place.
  CharFormat coloured(nullptr);
  // Starts at 1 because the bold format already holds index 0.
  for (s32 i = 1; i < TextField::kMaxCharFormats; ++i) {
    coloured.SetColour(static_cast<u32>(i));
    // Stops at the first wrong index, as going on could report tens of thousands of failures.
    ASSERT_EQ(field.FindOrAddCharFormat(coloured), i);
  }
  coloured.SetColour(0x12345678u);
  EXPECT_EQ(field.FindOrAddCharFormat(coloured), -1);
  EXPECT_EQ(field.CharFormatCount(), TextField::kMaxCharFormats);
  EXPECT_EQ(field.FindOrAddCharFormat(bold), first);
  // Recolouring in place makes all entries from 1 upwards equal, while entry 0 still differs by
  // being bold. Indices held by cells stay valid, but a lookup that still relied on the old
  // colours would miss both formats below.
  field.SetColourOfAll(0xFF0000FFu);
  bold.SetColour(0xFF0000FFu);
  coloured.SetColour(0xFF0000FFu);
  EXPECT_EQ(field.FindOrAddCharFormat(bold), first);
  EXPECT_EQ(field.FindOrAddCharFormat(coloured), 1) << "the first of the formats now equal";
}

TEST(WispTextField, MaximumLengthHoldsOnEveryInsertionPath) {
  TextField field(nullptr, Rect{});
  field.SetMaxChars(4);
  EXPECT_EQ(field.InsertUtf8("abcdef", false, false), 4);
  EXPECT_EQ(field.InsertUtf8("g", false, false), 0);
  const std::vector<u16> longer = Units("wxyz12");
  // Swapping one unit for six would give 4 - 1 + 6 = 9 units, so the replacement is cut to keep
  // the length at 4.
  field.ReplaceText(0, 1, longer.data(), static_cast<s32>(longer.size()));
  EXPECT_EQ(field.Length(), 4);
  field.SetText("variable text");
  EXPECT_EQ(field.Text(), "vari");
  field.SetMaxChars(-1);
  // A negative maximum does not lift the limit: nothing more can be inserted.
  EXPECT_EQ(field.InsertUtf8("q", false, false), 0);
}

// Stands for a font without glyphs for the space and 'b' but with one for 'B', which is the case
// where the filter accepts a letter through its capital.
bool NoSpaceGlyph(u16 code, void*) { return code != ' ' && code != 'b'; }

TEST(WispTextField, OutlineFieldsFilterWhatTheFontLacks) {
  TextField field(nullptr, Rect{});
  field.SetFlags(TextField::kFlagUseOutlines);
  field.SetGlyphQuery(NoSpaceGlyph, nullptr);
  // Single line, filtered, no space glyph: the break is dropped; 'b' is kept as 'B' exists.
  EXPECT_EQ(Insert(field, Units("a\nb"), true), 2);
  EXPECT_EQ(field.GetPlainText(0, -1, nullptr), "ab");
  // Unfiltered, everything stays.
  EXPECT_EQ(Insert(field, Units("\n"), false), 1);
  // Without outlines a filtered single-line break becomes a space.
  TextField plain(nullptr, Rect{});
  Insert(plain, Units("a\nb"), true);
  EXPECT_EQ(plain.GetPlainText(0, -1, nullptr), "a b");
}

TEST(WispTextField, ReplacingWithEqualLengthKeepsTheFormats) {
  TextField field(nullptr, Rect{});
  CharFormat bold(nullptr);
  bold.SetFlags(CharFormat::kBold);
  Insert(field, Units("ab"));
  // Cells 0 and 1 now have the field's own format, and the next insertion makes 2 and 3 bold, so
  // the replaced range spans both.
  const s32 boldIndex = field.FindOrAddCharFormat(bold);
  field.InsertText(Units("cd").data(), 2, boldIndex, false, false);
  const std::vector<u16> xy = Units("xy");
  // Two units replace two, so each new unit takes over the format in its place: 'x' at 1 stays
  // plain and 'y' at 2 stays bold.
  field.ReplaceText(1, 3, xy.data(), 2);
  EXPECT_EQ(field.GetPlainText(0, -1, nullptr), "axyd");
  TextCell cell{};
  ASSERT_TRUE(field.GetCellAt(2, cell));
  EXPECT_EQ(cell.charFormat, boldIndex);
  ASSERT_TRUE(field.GetCellAt(1, cell));
  EXPECT_NE(cell.charFormat, boldIndex);
  // A different length rebuilds the text with the first replaced cell's format.
  const std::vector<u16> longer = Units("12345");
  field.ReplaceText(2, 4, longer.data(), 5);
  EXPECT_EQ(field.GetPlainText(0, -1, nullptr), "ax12345");
  // The replaced range began at the bold 'y', so the last of the five new cells, at 2 + 5 - 1 = 6,
  // must be bold too.
  ASSERT_TRUE(field.GetCellAt(6, cell));
  EXPECT_EQ(cell.charFormat, boldIndex);
}

}  // namespace
}  // namespace Wisp

namespace Wisp {
namespace {

// A definition record after the bounds, little-endian, with the variable name and text.
std::vector<u8> Definition(u16 flags, std::initializer_list<u8> optional, const char* variable, const char* initial) {
  // Flags go low byte first. The optional bytes are copied as given, so a caller must list them in
  // the order the reader expects and set the flag bits that announce them; nothing here checks
  // that the two agree.
  std::vector<u8> out{static_cast<u8>(flags), static_cast<u8>(flags >> 8)};
  out.insert(out.end(), optional.begin(), optional.end());
  for (const char* p = variable; *p; ++p) out.push_back(static_cast<u8>(*p));
  out.push_back(0);
  // Null leaves the text out entirely, whereas an empty string would still write its terminator.
  if (initial) {
    for (const char* p = initial; *p; ++p) out.push_back(static_cast<u8>(*p));
    out.push_back(0);
  }
  return out;
}

class WispTextFieldDefinition : public Testing::ToolHooks {
 protected:
  Context m_Context;
};

TEST_F(WispTextFieldDefinition, FlagsFormatsAndLayoutComeFromTheRecord) {
  {
    TextField field(nullptr, Rect{});
    field.BindContext(&m_Context);
    // No optional bytes follow these flags, so the font name and size checked below are the
    // field's defaults.
    const auto record = Definition(0x0800, {}, "title", nullptr);
    field.InitFromDefinition(record.data(), static_cast<u32>(record.size()));
    EXPECT_EQ(field.DefaultCharFormat().FontName().CStr(), std::string("Times New Roman"));
    EXPECT_EQ(field.DefaultCharFormat().Size(), 240);
    EXPECT_EQ(field.Flags() & TextField::kFlagBackground, TextField::kFlagBackground);
    EXPECT_EQ(field.Variable(), "title");
  }
  {
    // HTML with layout: align 2 (center), margins 20 and 40, indent 0, leading -40.
    TextField field(nullptr, Rect{});
    // The first two optional bytes are the maximum length, 5, read before the layout. 0xD8, 0xFF
    // is 0xFFD8, which is -40 as a signed 16-bit value, so leading must be read with its sign.
    const auto record = Definition(0x2200 | 0x0002 | 0x0080, {5, 0, 2, 20, 0, 40, 0, 0, 0, 0xD8, 0xFF}, "", "Hello");
    field.InitFromDefinition(record.data(), static_cast<u32>(record.size()));
    EXPECT_TRUE(field.IsHtml());
    EXPECT_EQ(field.MaxChars(), 5);
    EXPECT_EQ(field.DefaultParaFormat().align, 2);
    EXPECT_EQ(field.DefaultParaFormat().rightMargin, 40);
    EXPECT_EQ(field.DefaultParaFormat().leading, -40);
    EXPECT_EQ(field.Text(), "Hello");
  }
}

TEST_F(WispTextFieldDefinition, ARecordCutShortIsReadAsFarAsItIsComplete) {
  // After the flags come font id 7, size 0x0140 = 320 and four colour bytes, which read low byte
  // first as 0xFF030201.
  const auto record = Definition(0x0001 | 0x0004 | 0x0080, {7, 0, 0x40, 0x01, 1, 2, 3, 0xFF}, "score", "42");
  // Runs from an empty record to the full one, so every possible end is tried. At 0 the vector's
  // data pointer may be null, and the field has to cope with that.
  for (u32 cut = 0; cut <= record.size(); ++cut) {
    std::vector<u8> bytes(record.begin(), record.begin() + cut);  // exact size: asan sees overreads
    TextField field(nullptr, Rect{});
    field.InitFromDefinition(bytes.data(), cut);
    // Two bytes of flags and two of font id: below four bytes the id is incomplete and must stay
    // 0.
    if (cut < 4) {
      EXPECT_EQ(field.FontId(), 0) << cut;
    }
    // The last byte is the text's terminator. Without it the text counts as incomplete and is
    // dropped whole, not shown in part.
    if (cut < record.size()) {
      EXPECT_EQ(field.Text(), "") << cut;
    }
  }
  TextField whole(nullptr, Rect{});
  whole.InitFromDefinition(record.data(), static_cast<u32>(record.size()));
  EXPECT_EQ(whole.FontId(), 7);
  EXPECT_EQ(whole.DefaultCharFormat().Size(), 320);
  EXPECT_EQ(whole.DefaultCharFormat().Colour(), 0xFF030201u);
  EXPECT_EQ(whole.Variable(), "score");
  EXPECT_EQ(whole.Text(), "42");
}

}  // namespace
}  // namespace Wisp

namespace Wisp {
namespace {

// A player side with one clip's variables, each with the count of its assignments as stamp.
class Variables : public PlayerServices {
 public:
  bool InterpretActions(const FrameQueueItem&) override { return true; }
  // An unknown name returns false and leaves the caller's text untouched.
  bool ReadVariable(MovieClip*, const char* name, std::string& text) override {
    auto it = values.find(name);
    if (it == values.end()) return false;
    text = it->second;
    return true;
  }
  // Goes through Assign, so a write by the field raises the stamp like one by a script; the
  // separate count tells the field's own writes apart.
  bool WriteVariable(MovieClip*, const char* name, const char* text) override {
    Assign(name, text);
    ++writes;
    return true;
  }
  // -1 means never assigned; the first assignment gives 1.
  s32 VariableStamp(MovieClip*, const char* name) override {
    auto it = stamps.find(name);
    return it == stamps.end() ? -1 : it->second;
  }
  void Assign(const std::string& name, const std::string& text) {
    values[name] = text;
    ++stamps[name];
  }
  std::map<std::string, std::string> values;
  std::map<std::string, s32> stamps;
  u32 writes = 0;
};

TEST(WispTextFieldBinding, TheStampDecidesWhetherTheVariableIsTakenIn) {
  Variables player;
  DisplayObject node;
  TextField field(&node, Rect{});
  field.SetVariable("title");
  player.Assign("title", "Main menu");
  field.SyncFromVariable(&player);
  EXPECT_EQ(field.Text(), "Main menu");
  EXPECT_EQ(field.RememberedVariableStamp(), 1);
  // Typed text and the selection stay while the variable is unchanged.
  field.SetText("Mine");
  field.SetSelection(1, 3);
  // The stamp is still the remembered 1, so the variable is not read, although its text differs
  // from the field's.
  field.SyncFromVariable(&player);
  EXPECT_EQ(field.Text(), "Mine");
  EXPECT_EQ(field.Anchor(), 1);
  EXPECT_EQ(field.Caret(), 3);
  // An assignment, even of the same text, is taken in.
  player.Assign("title", "Main menu");
  // The stamp is now 2 against a remembered 1, which is why an equal text still replaces "Mine".
  field.SyncFromVariable(&player);
  EXPECT_EQ(field.Text(), "Main menu");
  // The text goes back into the variable.
  field.SetText("Play");
  EXPECT_TRUE(field.WriteVariable(&player));
  EXPECT_EQ(player.values["title"], "Play");
  // A new path forgets the stamp seen.
  player.Assign("other", "Quit");
  field.SetVariable("other");
  // Stamps count per name, so a number seen for "title" says nothing about "other"; keeping it
  // could hide the new variable's value.
  EXPECT_EQ(field.RememberedVariableStamp(), -1);
  field.SyncFromVariable(&player);
  EXPECT_EQ(field.Text(), "Quit");
  // Without a variable nothing is written.
  field.SetVariable("");
  EXPECT_FALSE(field.WriteVariable(&player));
}

TEST_F(WispTextFieldDefinition, InitialTextGoesIntoABoundVariableAndShowsOnceOnANamedNode) {
  Variables player;
  {
    // Bound, no value: the initial text is shown and written; the write is not a change.
    DisplayObject node;
    TextField field(&node, Rect{});
    const auto record = Definition(0x0080, {}, "score", "42");
    field.InitFromDefinition(record.data(), static_cast<u32>(record.size()));
    field.SyncFromVariable(&player);
    // The variable had no value, so the first sync wrote the field's text out where it would
    // otherwise have read one in.
    EXPECT_EQ(player.values["score"], "42");
    EXPECT_EQ(player.writes, 1u);
    field.SetText("7");
    // The field's own write raised the stamp to 1. Had the field not remembered that, this sync
    // would bring "42" back over "7". The sync does not write "7" out either, as the count below
    // shows.
    field.SyncFromVariable(&player);
    EXPECT_EQ(field.Text(), "7");
    EXPECT_EQ(player.writes, 1u);
  }
  {
    NameTable names(&m_Context, nullptr);
    DisplayObject node;
    node.name = names.Lookup("label");
    TextField field(&node, Rect{});
    const auto record = Definition(0x0080, {}, "", "Hello");
    field.InitFromDefinition(record.data(), static_cast<u32>(record.size()));
    field.SyncFromVariable(&player);
    EXPECT_EQ(field.Text(), "Hello");
    // Showing the initial text uses it up; were it kept, the second sync would put "Hello" back
    // over "changed".
    EXPECT_EQ(field.InitialText(), "");
    field.SetText("changed");
    field.SyncFromVariable(&player);
    EXPECT_EQ(field.Text(), "changed");
    // The reference from Lookup is given back while the name table still exists, and the pointer
    // is cleared so that the node keeps no released name.
    InternedName::Release(node.name);
    node.name = nullptr;
  }
}

}  // namespace
}  // namespace Wisp
