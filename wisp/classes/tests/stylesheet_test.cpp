// The style sheet natives: the CSS reader over rules, selector lists, comments and its syntax
// errors (never past the text's end), font-family lists and colours, and the class's
// parseCSS running over parseCSSInternal in a movie.
#include <string>

#include "wisp/classes/tests/classfixture.h"
#include "wisp/core/displayobject.h"
#include "wisp/script/nativetable.h"
#include "wisp/text/stylesheet.h"
#include "wisp/text/textformats.h"
#include "wisp/text/textrenderer.h"

namespace Wisp::Testing {
namespace {

// Tests the style sheet code at three levels: the C++ parser and its helpers on plain text, the
// script class in a running movie, and the refresh of fields that use a sheet. Parsed flattens the
// object the parser fills into one line, so a row checks the stored styles and the verdict
// together. That matters because a failed parse still leaves behind what it had read.
class WispStyleSheet : public ClassTest {
 protected:
  // "selector{name=value;...}" for every style parsed, in member order, then "=" and the
  // parse's verdict.
  std::string Parsed(const char* css) {
    ScriptObject* target = P().CreateObject();
    // The parser writes its styles as members of target, one object per selector, and its answer
    // does not say whether anything was stored.
    const bool ok = StyleSheet::ParseCss(P(), css, target);
    std::string out;
    for (u32 i = 0; i < target->MemberCount(); ++i) {
      Member* rule = target->MemberAt(i);
      out += std::string(rule->name->GetText()) + "{";
      ScriptObject* style = rule->value.AsObject();
      // A member that holds no object prints as empty braces.
      for (u32 j = 0; style && j < style->MemberCount(); ++j)
        out += std::string(style->MemberAt(j)->name->GetText()) + "=" + style->MemberAt(j)->value.GetStringText() + ";";
      out += "}";
    }
    target->Release();
    // "p{color=red;}=failed" thus means that the declaration was stored before the error was met.
    return out + "=" + (ok ? "ok" : "failed");
  }
};

TEST_F(WispStyleSheet, RulesSelectorsAndSyntaxErrors) {
  // Builds s0 to s16, one selector more than a rule accepts.
  std::string seventeen;
  for (int i = 0; i < 17; ++i) seventeen += "s" + std::to_string(i) + (i < 16 ? "," : "");
  const std::string tooMany = seventeen + "{color:red}";
  // Cutting after the first comma drops s0 and leaves s1 to s16, exactly sixteen.
  std::string sixteen = tooMany.substr(tooMany.find(',') + 1);
  // A selector gets its object before its declarations are read, hence "p{}" in many failing rows.
  // A text may end after a comma but not after a selector followed by a blank. In a value the
  // trailing blanks stay while the line break goes.
  const struct {
    const char* what;
    std::string css;
    const char* expected;
  } cases[] = {
      {"one rule", "p {color:#FF0000}", "p{color=#FF0000;}=ok"},
      {"two selectors share the declarations", "h1, h2 {font-size: 12px;}", "h1{fontSize=12px;}h2{fontSize=12px;}=ok"},
      {"comments and blanks around the colon", "/* head */ p { text-decoration : underline; }",
       "p{textDecoration=underline;}=ok"},
      {"trailing blanks of a value kept", "p{margin-left:4px  \n}", "p{marginLeft=4px  ;}=ok"},
      {"empty text", "", "=ok"},
      {"declaration without a colon", "p {color red;}", "p{}=failed"},
      {"value running to the end", "p {color: red", "p{}=failed"},
      {"text ending after a selector", "p ", "p{}=failed"},
      {"text ending after a comma", "p,", "p{}=ok"},
      {"unterminated comment", "p{color:red}/* open", "p{color=red;}=ok"},
      {"anything else after a selector", "p q {color:red}", "p{}=failed"},
      {"a rule left open", "p{color:red;", "p{color=red;}=failed"},
      {"seventeen selectors", tooMany, nullptr},
      {"sixteen selectors", sixteen, nullptr},
  };
  for (const auto& c : cases) {
    const std::string got = Parsed(c.css.c_str());
    // The two long lists carry no expected text: only the verdict counts, and it must be a failure
    // for seventeen selectors and a success for sixteen.
    if (c.expected) {
      EXPECT_EQ(got, c.expected) << c.what;
    } else {
      const bool failed = got.ends_with("=failed");
      EXPECT_EQ(failed, c.css == tooMany) << c.what << ": " << got;
    }
  }
}

TEST_F(WispStyleSheet, FontFamiliesColoursAndCamelCase) {
  // Generic names match in either case and become device fonts. An unquoted name keeps its blanks,
  // even the one before the comma; an empty quoted name is skipped; text after a closing quote
  // makes the whole list empty.
  const struct {
    const char* list;
    const char* expected;
  } families[] = {
      {"\"Arial\", sans-serif", "Arial,_sans"},
      {"SERIF,mono", "_serif,_typewriter"},
      {"Times New Roman , x", "Times New Roman ,x"},
      {"\"\", serif", "_serif"},
      {"\"Arial\" x, serif", ""},
      {"", ""},
  };
  for (const auto& f : families) EXPECT_EQ(StyleSheet::FontFamilyList(f.list), f.expected) << f.list;
  // A colour is "#" and exactly six hex digits in either case: 0x00FF7F = 255 * 256 + 127 = 65407.
  const struct {
    const char* text;
    s64 expected;  // -1: null
  } colours[] = {{"#00ff7F", 65407}, {"#00ff7", -1}, {"00ff7F", -1}, {"#00ff7F0", -1}, {"#00fg7F", -1}};
  for (const auto& c : colours) {
    u32 value = 0;
    const bool ok = StyleSheet::ParseColor(c.text, value);
    // Comparing as s64 keeps -1 apart from all u32 colours.
    EXPECT_EQ(ok ? static_cast<s64>(value) : -1, c.expected) << c.text;
  }
  EXPECT_EQ(StyleSheet::CamelCase("font-size", 9), "fontSize");
  // The first hyphen goes although a digit has no capital form; the last one has nothing after it
  // and stays.
  EXPECT_EQ(StyleSheet::CamelCase("a-1-", 4), "a1-");
}

TEST_F(WispStyleSheet, ParseCssFillsTheSheetThroughItsScript) {
  // The action text has no "#": "#00ff7F" is put together by the script.
  const std::string hash = Method(Method(Get("String"), "fromCharCode", {I(35)}), "concat", {S("00ff7F")});
  // The steps build on each other: names is read before the failing parse and after follows it, so
  // equal lists show that the failure added no style.
  ASSERT_TRUE(Run(Set("t", Get("TextField")) + Set("css", I(0) + Get("t") + S("StyleSheet") + "NewMethod\n") +
                      Set("ok", Method(Get("css"), "parseCSS", {S("h1,p{font-size:12px;color:red}")})) +
                      Set("size", Field(Method(Get("css"), "getStyle", {S("p")}), "fontSize")) +
                      Set("names", Method(Method(Get("css"), "getStyleNames"), "join", {S("+")})) +
                      Set("bad", Method(Get("css"), "parseCSS", {S("q{color:blue}r{color}")})) +
                      Set("kept", Field(Field(Get("css"), "q"), "color")) +
                      Set("after", Method(Method(Get("css"), "getStyleNames"), "join", {S("+")})) +
                      Set("direct", Method(Get("css"), "parseCSSInternal", {S("s{color:red}")})) +
                      Set("stored", Field(Field(Get("css"), "s"), "color")) +
                      Set("colour", Method(Get("css"), "parseColor", {hash})) +
                      Set("none", Method(Get("css"), "parseColor", {S("00ff7F")})) +
                      Set("family", Method(Get("css"), "parseCSSFontFamily", {S("mono")})) +
                      Set("noText", Method(Get("css"), "parseCSSInternal"))));
  EXPECT_EQ(Var("ok"), "boolean true");
  EXPECT_EQ(Var("size"), "string 12px");
  EXPECT_EQ(Var("names"), "string h1+p");
  // A failing parse answers false and keeps the styles read before the error on the sheet,
  // without copying them into the sheet's styles.
  EXPECT_EQ(Var("bad"), "boolean false");
  // The first rule of the failing text was complete, so q is a member of the sheet object itself.
  EXPECT_EQ(Var("kept"), "string blue");
  EXPECT_EQ(Var("after"), "string h1+p");
  // With a text the internal parse answers undefined even when it succeeds, so the stored colour
  // is the proof that it ran; without a text it answers null.
  EXPECT_EQ(Var("direct"), "undefined undefined");
  EXPECT_EQ(Var("stored"), "string red");
  EXPECT_EQ(Var("colour"), "number 65407");
  EXPECT_EQ(Var("none"), "null null");
  EXPECT_EQ(Var("family"), "string _typewriter");
  EXPECT_EQ(Var("noText"), "null null");
  // The constructor marks its new object as a style sheet.
  Value constructor;
  ASSERT_TRUE(NativeTable::Make(&P(), 113, 0, true, constructor));
  Value sheet = CallObject(nullptr, constructor.AsObject(), {}, true);
  // A fatal check, because the next line uses the object.
  ASSERT_NE(sheet.AsObject(), nullptr);
  EXPECT_EQ(sheet.AsObject()->KindCode(), StyleSheet::kStyleSheetKind);
  sheet.Release(C());
  constructor.Release(C());
}

}  // namespace
}  // namespace Wisp::Testing

namespace Wisp::Testing {
namespace {

// Uses the default font as a marker: the HTML is read while it is "_sans", the font is then
// changed, and only a field that reads its HTML again shows "Serif".
TEST_F(WispStyleSheet, RefreshFieldsReadsTheFieldsOfTheSheetAgain) {
  ScriptObject* sheet = P().CreateObject();
  ScriptObject* other = P().CreateObject();
  // A node with two field children, one reading through the sheet, one through another.
  DisplayObject parent, mine, theirs;
  for (DisplayObject* o : {&parent, &mine, &theirs}) o->Init(nullptr);
  // The tree is linked by hand: parent leads to mine as first child, and mine to theirs as its
  // sibling.
  parent.firstChild = &mine;
  mine.next = &theirs;
  mine.parent = theirs.parent = &parent;
  TextField mineField(&mine, Rect{}), theirField(&theirs, Rect{});
  mine.textField = &mineField;
  theirs.textField = &theirField;
  for (TextField* f : {&mineField, &theirField}) {
    f->BindContext(C());
    f->DefaultCharFormat().Reset("_sans", 240, 0, 0xFF000000u);
  }
  // The sheets are set before the HTML, so each field's source is read with its own sheet in
  // place.
  mineField.SetStyleSheet(sheet);
  theirField.SetStyleSheet(other);
  mineField.SetHtmlText("<b>a</b>", true);
  theirField.SetHtmlText("<b>a</b>", true);
  // Changes the format for later text; the cells already made keep "_sans".
  mineField.DefaultCharFormat().SetFont("Serif");
  theirField.DefaultCharFormat().SetFont("Serif");
  const u32 before = mine.invalidations;
  // The walk starts at the parent, and the answer counts the refreshed fields: one, as theirs uses
  // another sheet.
  EXPECT_EQ(StyleSheet::RefreshFields(&parent, sheet), 1u);
  EXPECT_GT(mine.invalidations, before);
  TextCell cell{};
  mineField.GetCellAt(0, cell);
  EXPECT_STREQ(mineField.GetCharFormat(cell.charFormat)->FontName().CStr(), "Serif");
  theirField.GetCellAt(0, cell);
  EXPECT_STREQ(theirField.GetCharFormat(cell.charFormat)->FontName().CStr(), "_sans");
  // The fields let go of the sheets before those are released below.
  mineField.SetStyleSheet(nullptr);
  theirField.SetStyleSheet(nullptr);
  // The fields are declared after the nodes and so are destroyed first; clearing the links keeps
  // the nodes from pointing at dead objects.
  mine.textField = theirs.textField = nullptr;
  parent.firstChild = mine.next = nullptr;
  sheet->Release();
  other->Release();
}

}  // namespace
}  // namespace Wisp::Testing
