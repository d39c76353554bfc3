// The TextField and TextFormat script classes: a field made by createTextField read and set
// through its properties and methods, text formats applied to and read from ranges, the
// TextFormat properties' unset values and clamps, text extents, the change hooks hearing
// text and format changes, and a hook that removes its field mid-call.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wisp/classes/tests/classfixture.h"
#include "wisp/core/displayobject.h"
#include "wisp/text/fieldtextrenderer.h"
#include "wisp/text/textchangehooks.h"
#include "wisp/text/textformats.h"
#include "wisp/text/tests/fontfixture.h"

namespace Wisp::Testing {
namespace {

// object.name = value.
std::string Put(const std::string& object, const std::string& name, const std::string& value) {
  return object + S(name) + value + "SetMember\n";
}
// this.createTextField(name, depth, 0, 0, 100, 20).
std::string Create(const char* name, s32 depth, u32 arguments = 6) {
  std::vector<std::string> list = {S(name), I(depth), I(0), I(0), I(100), I(20)};
  list.resize(arguments);
  return Set(name, Method(This(), "createTextField", list));
}

class WispTextClasses : public ClassTest {
 protected:
  // A member of the object a variable holds, as "type text".
  std::string Member(const char* variable, const char* name) {
    Value v;
    if (!P().GetVariableByName(m_Root.get(), variable, v, nullptr, 0)) return "missing";
    Value member;
    ScriptObject* object = v.AsObject();
    if (object) P().GetMemberByName(object, name, member, 0);
    std::string out = object ? Describe(member) : "no object";
    member.Release(C());
    v.Release(C());
    return out;
  }
  TextField* FieldNamed(const char* variable) {
    Value v;
    P().GetVariableByName(m_Root.get(), variable, v, nullptr, 0);
    DisplayObject* o = v.GetMovieClip();
    if (!o)
      if (MovieClip* clip = Player::ClipOfObject(v.AsObject())) o = clip->Object();
    v.Release(C());
    return o ? o->textField : nullptr;
  }
};

TEST_F(WispTextClasses, FieldPropertiesAndMethods) {
  const std::string t = Get("t");
  ASSERT_TRUE(Run(Create("t", 1) + Set("five", Method(This(), "createTextField", {S("u"), I(2), I(0), I(0), I(100)})) +
                  Set("scroll0", Field(t, "scroll")) + Put(t, "scroll", I(1)) + Set("scroll1", Field(t, "scroll")) +
                  Put(t, "borderColor", I(0x123456)) + Set("border", Field(t, "borderColor")) +
                  Put(t, "autoSize", "Push b:5 b:1\n") + Set("sizeTrue", Field(t, "autoSize")) +
                  Put(t, "autoSize", S("middle")) + Set("sizeMiddle", Field(t, "autoSize")) +
                  Set("typeMade", Field(t, "type")) + Put(t, "type", S("Input")) + Set("typeInput", Field(t, "type")) +
                  Put(t, "maxChars", I(0)) + Set("maxChars", Field(t, "maxChars")) + Put(t, "text", S("hello")) +
                  Put(t, "lineCount", I(7)) + Set("lines", Field(t, "lineCount")) + Put(t, "displayLength", I(9)) +
                  Set("shown", Field(t, "displayLength")) + Set("metrics", Method(t, "getLineMetrics", {I(-1)})) +
                  Set("embedded", Field(t, "embedFonts")) + Set("depth", Method(t, "getDepth")) +
                  Method(t, "replaceText", {I(1), I(3), S("EY")}) + "Pop\n" + Set("replaced", Field(t, "text")) +
                  Method(t, "insertText", {I(5), S("!")}) + "Pop\n" + Set("inserted", Field(t, "text")) +
                  Method(t, "deleteText", {I(0), I(2)}) + "Pop\n" + Set("deleted", Field(t, "text")) +
                  Method(t, "deleteText", {I(2147483000), I(2147483000)}) + "Pop\n" +
                  Set("line", Method(t, "getCharLine", {I(2)})) +
                  Set("fonts", Method(Get("TextField"), "getFontList")) + Create("low", -20000) +
                  Method(Get("low"), "removeTextField") + "Pop\n" + Set("lowDepth", Method(Get("low"), "getDepth")) +
                  Method(t, "removeTextField") + "Pop\n" + Set("gone", Field(This(), "t"))));
  EXPECT_EQ(Var("five"), "undefined undefined");
  EXPECT_EQ(Var("scroll0"), "number 1");
  EXPECT_EQ(Var("scroll1"), "number 1");
  EXPECT_EQ(Var("border"), "number 1193046");
  EXPECT_EQ(Var("sizeTrue"), "string left");
  EXPECT_EQ(Var("sizeMiddle"), "string none");
  EXPECT_EQ(Var("typeMade"), "string dynamic");
  EXPECT_EQ(Var("typeInput"), "string input");
  EXPECT_EQ(Var("maxChars"), "null null");
  EXPECT_EQ(Var("lines"), "number 1");
  EXPECT_EQ(Var("shown"), "number 5");
  for (const char* name : {"ascent", "descent", "height", "leading", "width", "x"})
    EXPECT_EQ(Member("metrics", name), "number 0") << name;
  EXPECT_EQ(Var("embedded"), "boolean true");
  EXPECT_EQ(Var("depth"), "number 1");
  EXPECT_EQ(Var("replaced"), "string hEYlo");
  EXPECT_EQ(Var("inserted"), "string hEYlo!");
  EXPECT_EQ(Var("deleted"), "string Ylo!");
  EXPECT_EQ(Var("line"), "number 0");
  EXPECT_EQ(Member("fonts", "length"), "number 0");
  EXPECT_EQ(Var("lowDepth"), "number -20000");
  // The reference to the removed field names no clip.
  EXPECT_EQ(Var("gone"), "movieclip ");
}

// A host renderer measuring 100 twips a cell with lines 150 twips high (ascent 120, descent
// 30, no leading): a 20-pixel box (320 twips inside) shows two lines.
class MeasuringRenderer : public FieldTextRenderer {
 public:
  MeasuringRenderer() : FieldTextRenderer(nullptr) {}
  s32 HostMeasure(const TextCell* cells, u32 count) override {
    s32 width = 0;
    for (u32 i = 0; i < count; ++i) width += cells[i].code == 10 ? 0 : 100;
    return width;
  }
  void HostMetrics(s32& ascent, s32& descent, s32& leading) override {
    ascent = 120;
    descent = 30;
    leading = 0;
  }
};

// Scrolls read from the field's layout: a multiline field showing fewer lines than it holds;
// HTML text written and read back; a style sheet set through the property reads the HTML
// source back and is the field's own.
TEST_F(WispTextClasses, ScrollsHtmlTextAndStyleSheetsFromTheLayout) {
  const std::string m = Get("m"), h = Get("h"), s = Get("s");
  const std::string cr = Method(Get("String"), "fromCharCode", {I(13)});
  std::string five = S("a");
  for (const char* line : {"b", "c", "d", "e"}) five += cr + "StringAdd\n" + S(line) + "StringAdd\n";
  // The first frame makes the field, which is given the measuring renderer before the
  // second frame's code runs.
  const std::string second =
      Put(m, "embedFonts", "Push b:5 b:0\n") + Put(m, "multiline", "Push b:5 b:1\n") + Put(m, "text", five) +
      Set("lines", Field(m, "lineCount")) + Set("max", Field(m, "maxscroll")) + Set("bottom0", Field(m, "bottomScroll")) +
      Put(m, "scroll", I(3)) + Set("scroll3", Field(m, "scroll")) + Set("bottom3", Field(m, "bottomScroll")) +
      Put(m, "scroll", I(99)) + Set("scroll99", Field(m, "scroll")) + Put(m, "scroll", I(0)) +
      Set("scroll0", Field(m, "scroll")) + Set("hmax", Field(m, "maxhscroll")) +
      Put(m, "text", S(std::string(30, 'a'))) + Set("hmaxLong", Field(m, "maxhscroll")) +
      Put(m, "hscroll", I(10)) + Set("h10", Field(m, "hscroll")) + Put(m, "hscroll", I(999)) +
      Set("h999", Field(m, "hscroll")) + Set("width", Field(m, "textWidth")) + Create("h", 2) +
      Put(h, "html", "Push b:5 b:1\n") + Put(h, "htmlText", S("<b>bo</b>ld")) + Set("html1", Field(h, "htmlText")) +
      Set("plain", Field(h, "text")) + Put(h, "htmlText", Field(h, "htmlText")) + Set("html2", Field(h, "htmlText")) +
      Put(h, "text", S("<i>x</i>")) + Set("literal", Field(h, "text")) +
      Set("s", I(0) + Get("TextField") + S("StyleSheet") + "NewMethod\n") +
      Method(s, "parseCSS", {S("r{font-weight:bold}")}) + "Pop\n" + Put(h, "styleSheet", s) +
      Put(h, "htmlText", S("<r>x</r>")) + Set("source", Field(h, "htmlText")) +
      Set("same", Field(h, "styleSheet") + s + "StrictEquals\n") +
      Put(h, "styleSheet", "Push b:2\n") + Set("noSheet", Field(h, "styleSheet")) + Create("q", 3) +
      Put(Get("q"), "text", S("plain")) + Put(Get("q"), "styleSheet", "Push b:2\n") + Set("kept", Field(Get("q"), "text"));
  m_Version = 8;
  Load({{Assemble(Create("m", 1)), ""}, {Assemble(second), ""}});
  ASSERT_TRUE(RunFirstFrame());
  TextField* made = FieldNamed("m");
  ASSERT_NE(made, nullptr);
  made->SetRenderer(std::make_unique<MeasuringRenderer>());
  ASSERT_EQ(m_Root->GotoFrame(1, false), 0);
  ASSERT_TRUE(RunFirstFrame());
  EXPECT_EQ(Var("lines"), "number 5");
  EXPECT_EQ(Var("max"), "number 4");
  EXPECT_EQ(Var("bottom0"), "number 2");
  EXPECT_EQ(Var("scroll3"), "number 3");
  EXPECT_EQ(Var("bottom3"), "number 4");
  EXPECT_EQ(Var("scroll99"), "number 4");  // clamped to maxscroll
  EXPECT_EQ(Var("scroll0"), "number 1");
  EXPECT_EQ(Var("hmax"), "number 0");
  // 30 cells of 100 twips in a 1,920-twip text rectangle: 1,080 twips to scroll.
  EXPECT_EQ(Var("hmaxLong"), "number 54");
  EXPECT_EQ(Var("h10"), "number 10");
  EXPECT_EQ(Var("h999"), "number 54");
  EXPECT_EQ(Var("width"), "number 150");
  EXPECT_EQ(Var("html1"), "string <FONT FACE=\"Times New Roman\" SIZE=\"12\" COLOR=\"#000000\"><B>bo</B>ld</FONT>");
  EXPECT_EQ(Var("plain"), "string bold");
  EXPECT_EQ(Var("html2"), Var("html1"));
  EXPECT_EQ(Var("literal"), "string <i>x</i>");
  EXPECT_EQ(Var("source"), "string <r>x</r>");
  EXPECT_EQ(Var("same"), "boolean true");
  EXPECT_EQ(Var("noSheet"), "undefined undefined");
  // A plain field given no sheet keeps its text (its HTML is not read back as plain text).
  EXPECT_EQ(Var("kept"), "string plain");
  TextField* field = FieldNamed("h");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->StyleSheetObject(), nullptr);
}

TEST_F(WispTextClasses, FormatsOfRangesAndStyleSheets) {
  const std::string t = Get("t"), f = Get("f");
  ASSERT_TRUE(
      Run(Create("t", 1) +
          Put(t, "text",
              S("ab") + Method(Get("String"), "fromCharCode", {I(13)}) + "StringAdd\n" + S("cd") + "StringAdd\n") +
          Set("f", New("TextFormat")) + Put(f, "leftMargin", I(7)) + Method(t, "setTextFormat", {I(0), I(3), f}) +
          "Pop\n" + Set("first", Method(t, "getTextFormat", {I(0), I(2)})) + Set("across", Method(t, "getTextFormat")) +
          Set("whole", Method(t, "getNewTextFormat")) + Method(t, "setTextFormat", {I(3), I(5), f}) + "Pop\n" +
          Set("same", Method(t, "getTextFormat")) + Put(f, "bold", "Push b:5 b:1\n") +
          Method(t, "setTextFormat", {I(4), f}) + "Pop\n" + Set("bold4", Method(t, "getTextFormat", {I(4)})) +
          Set("bold3", Method(t, "getTextFormat", {I(3)})) + Put(t, "styleSheet", New("Object")) +
          Put(f, "italic", "Push b:5 b:1\n") + Method(t, "setTextFormat", {f}) + "Pop\n" +
          Set("sheet", Method(t, "getTextFormat", {I(0)}))));
  // Paragraphs with equal margins report them; a range across different ones does not.
  EXPECT_EQ(Member("first", "leftMargin"), "number 7");
  EXPECT_EQ(Member("across", "leftMargin"), "null null");
  EXPECT_EQ(Member("same", "leftMargin"), "number 7");
  EXPECT_EQ(Member("whole", "leftMargin"), "number 0");
  EXPECT_EQ(Member("bold4", "bold"), "boolean true");
  EXPECT_EQ(Member("bold3", "bold"), "boolean false");
  // With a style sheet setTextFormat changes nothing.
  EXPECT_EQ(Member("sheet", "italic"), "boolean false");
  TextField* field = FieldNamed("t");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->CharFormatCount(), 2);
}

// A style of the field's sheet reaches the cells its tag covers (getTextFormat reads it
// back); a sheet that only the field holds survives a collection with its styles, so HTML
// set afterwards still takes them. (The class library's parseCSS fills "_styles" with
// TextFormat objects; the test puts one there itself.)
TEST_F(WispTextClasses, SheetStylesReadBackAndTheFieldAloneKeepsItsSheet) {
  const std::string h = Get("h"), s = Get("s"), f = Get("f");
  const std::string first =
      Create("h", 1) + Put(h, "html", "Push b:5 b:1\n") +
      Set("s", I(0) + Get("TextField") + S("StyleSheet") + "NewMethod\n") + Put(s, "_styles", New("Object")) +
      Set("f", New("TextFormat")) + Put(f, "bold", "Push b:5 b:1\n") + Put(f, "color", I(0xFF0000)) +
      Put(f, "display", S("inline")) + Put(Field(s, "_styles"), "r", f) + Set("f", Undefined()) + Put(h, "styleSheet", s) +
      Put(h, "htmlText", S("<r>ab</r>cd")) + Set("styled", Method(h, "getTextFormat", {I(0), I(2)})) +
      Set("plain", Method(h, "getTextFormat", {I(2), I(4)})) + Set("s", Undefined());
  const std::string second = Put(h, "htmlText", S("x<r>yz</r>")) +
                             Set("again", Method(h, "getTextFormat", {I(1), I(3)})) +
                             Set("kept", Field(Field(Field(h, "styleSheet"), "_styles"), "r"));
  m_Version = 8;
  Load({{Assemble(first), ""}, {Assemble(second), ""}});
  ASSERT_TRUE(RunFirstFrame());
  EXPECT_EQ(Member("styled", "bold"), "boolean true");
  EXPECT_EQ(Member("styled", "color"), "number 16711680");
  EXPECT_EQ(Member("plain", "bold"), "boolean false");
  ASSERT_TRUE(P().CollectIfDue(true));
  ASSERT_EQ(m_Root->GotoFrame(1, false), 0);
  ASSERT_TRUE(RunFirstFrame());
  EXPECT_EQ(Member("again", "bold"), "boolean true");
  EXPECT_EQ(Member("kept", "bold"), "boolean true");
}

TEST_F(WispTextClasses, TextFormatValuesAndExtents) {
  const std::string f = Get("f");
  ASSERT_TRUE(Run(
      Set("f", New("TextFormat")) + Set("display", Field(f, "display")) + Put(f, "size", I(12)) +
      Set("size12", Field(f, "size")) + Put(f, "size", "Push b:2\n") + Set("sizeNull", Field(f, "size")) +
      Put(f, "leftMargin", I(-5)) + Set("margin", Field(f, "leftMargin")) + Put(f, "leading", I(-5)) +
      Set("leading", Field(f, "leading")) + Put(f, "align", S("CENTER")) + Set("center", Field(f, "align")) +
      Put(f, "align", "Push b:2\n") + Set("kept", Field(f, "align")) + Put(f, "align", S("middle")) +
      Set("middle", Field(f, "align")) + Set("stops", New("Array", {I(10), I(20)})) + Put(f, "tabStops", Get("stops")) +
      Set("tabs", Field(f, "tabStops")) + Put(f, "tabStops", New("Array", {})) + Set("emptied", Field(f, "tabStops")) +
      Set("empty", Method(f, "getTextExtent", {S("")})) + Set("none", Method(f, "getTextExtent", {"Push b:3\n"})) +
      Set("made", New("TextFormat", {S("Sans"), I(500), I(0xFF0000), "Push b:5 b:1\n"}))));
  EXPECT_EQ(Var("display"), "string block");
  EXPECT_EQ(Var("size12"), "number 12");
  EXPECT_EQ(Var("sizeNull"), "null null");
  EXPECT_EQ(Var("margin"), "number 0");
  EXPECT_EQ(Var("leading"), "number -5");
  EXPECT_EQ(Var("center"), "string center");
  EXPECT_EQ(Var("kept"), "string center");
  EXPECT_EQ(Var("middle"), "string center");
  EXPECT_EQ(Var("tabs"), "object 10,20");
  EXPECT_EQ(Var("emptied"), "object ");
  for (const char* name : {"width", "height", "textFieldWidth", "textFieldHeight", "ascent", "descent"})
    EXPECT_EQ(Member("empty", name), "number 0") << name;
  EXPECT_EQ(Var("none"), "undefined undefined");
  EXPECT_EQ(Member("made", "font"), "string Sans");
  EXPECT_EQ(Member("made", "size"), "number 500");  // not clamped in the record
  EXPECT_EQ(Member("made", "color"), "number 16711680");
  EXPECT_EQ(Member("made", "bold"), "boolean true");
  EXPECT_EQ(Member("made", "italic"), "null null");
}

// getTextExtent lays the text out in the temporary field with the movie's exported font:
// advances 400 and 500 of 1,024 at 20 pixels give 351 twips (17 pixels), the ascent 900 and
// descent 200 give 18 and 4 pixels and a height of 21; a given width is the field's width.
TEST_F(WispTextClasses, TextExtentsMeasureWithTheMoviesFont) {
  MovieWriter w;
  WriteFont(w, FontSpec{1, 48, FontTables::kHasLayout | FontTables::kWideCodes, "Label", {'a', 'b'}, {400, 500}});
  w.OpenTag(56, false);  // exports font 1 as "Label"
  w.U16(1);
  w.U16(1);
  w.String("Label");
  w.CloseTag();
  m_Definitions = w.Take();
  const std::string f = Get("f");
  ASSERT_TRUE(Run(Set("f", New("TextFormat", {S("Label"), I(20)})) + Set("free", Method(f, "getTextExtent", {S("ab")})) +
                  Set("given", Method(f, "getTextExtent", {S("ab"), I(100)}))));
  EXPECT_EQ(Member("free", "width"), "number 17");
  EXPECT_EQ(Member("free", "textFieldWidth"), "number 21");
  EXPECT_EQ(Member("free", "ascent"), "number 18");
  EXPECT_EQ(Member("free", "descent"), "number 4");
  EXPECT_EQ(Member("free", "height"), "number 21");
  EXPECT_EQ(Member("given", "textFieldWidth"), "number 100");
  EXPECT_EQ(Member("given", "width"), "number 17");
}

TEST_F(WispTextClasses, FreshTextFormatReadsNull) {
  ASSERT_TRUE(Run(Set("f", New("TextFormat"))));
  for (const char* name :
       {"font", "size", "color", "url", "target", "bold", "italic", "underline", "align", "leftMargin", "rightMargin",
        "indent", "leading", "blockIndent", "tabStops", "bullet", "letterSpacing"})
    EXPECT_EQ(Member("f", name), "null null") << name;
}

// What the hooks heard: one entry per call, the hook's tag; the first call may remove the
// field it was called for.
struct HookCalls {
  std::vector<u32> tags;
  DisplayObject* remove = nullptr;
};
HookCalls g_HookCalls;

void RecordHook(ScriptCore*, ScriptObject* callee, ScriptObject*, Value*, u32, Value&) {
  g_HookCalls.tags.push_back(static_cast<u32>(reinterpret_cast<std::uintptr_t>(callee->GetUserData())));
  if (DisplayObject* o = g_HookCalls.remove) {
    g_HookCalls.remove = nullptr;
    o->owner->RemoveObjectAtDepth(o->parent, o->depth);
  }
}

// Hooks hear a field's text and formats set by script, in both phases; a hook that removes
// its field leaves the setter and the second phase finding it gone.
TEST_F(WispTextClasses, ChangeHooksHearTextAndFormats) {
  g_HookCalls = HookCalls();
  ASSERT_TRUE(Run(Create("t", 1) + Set("f", New("TextFormat"))));
  Value tv, fv;
  ASSERT_TRUE(P().GetVariableByName(m_Root.get(), "t", tv, nullptr, 0));
  ASSERT_TRUE(P().GetVariableByName(m_Root.get(), "f", fv, nullptr, 0));
  DisplayObject* node = tv.GetMovieClip();
  ASSERT_NE(node, nullptr);
  ScriptObject* field = P().ClipObjectOf(node->OwnClip());
  ASSERT_NE(field, nullptr);
  field->AddRef();  // as a script variable holding the object would
  TextChangeHooks* hooks = P().TextHooks(true);
  ASSERT_NE(hooks, nullptr);
  std::vector<ScriptObject*> made;
  for (u32 kind : {1u, 2u})
    for (u32 phase : {0u, 1u}) {
      ScriptObject* hook = P().CreateObject();
      ASSERT_NE(hook, nullptr);
      hook->SetNativeHandler(&RecordHook);
      hook->SetUserData(reinterpret_cast<void*>(std::uintptr_t{kind * 10 + phase}));
      ASSERT_TRUE(hooks->Add(kind, node->parent, hook, phase));
      made.push_back(hook);
    }
  // Phase-1 hooks hear only fields whose font is marked.
  hooks->SetHeaderFlagQuery([](const TextField&, void*) -> u8 { return 1; }, nullptr);
  Wisp::Member* text = field->GetPrototype()->FindMemberByText("text");
  ASSERT_TRUE(text && text->accessors);
  ScriptObject* setter = text->accessors->setter.AsObject();
  Value got;
  P().GetMemberByName(field, "setTextFormat", got, 0);
  ScriptObject* setFormat = got.AsObject();
  ASSERT_NE(setFormat, nullptr);
  Value answer = CallObject(field, setter, {Text("abc")});
  answer.Release(C());
  answer = CallObject(field, setFormat, {Obj(fv.AsObject())});
  answer.Release(C());
  EXPECT_EQ(g_HookCalls.tags, (std::vector<u32>{10, 11, 20, 21}));
  EXPECT_EQ(node->textField->Text(), "abc");
  // The first phase removes the field: the setter ends, the second phase is not called.
  g_HookCalls = HookCalls();
  g_HookCalls.remove = node;
  answer = CallObject(field, setter, {Text("gone")});
  EXPECT_EQ(answer.GetType(), Value::kUndefined);
  answer.Release(C());
  EXPECT_EQ(g_HookCalls.tags, (std::vector<u32>{10}));
  EXPECT_EQ(Player::ClipOfObject(field), nullptr);
  answer = CallObject(field, setFormat, {Obj(fv.AsObject())});
  answer.Release(C());
  EXPECT_EQ(g_HookCalls.tags, (std::vector<u32>{10}));
  got.Release(C());
  tv.Release(C());
  fv.Release(C());
  for (ScriptObject* hook : made) hook->Release();
  field->Release();
}

}  // namespace
}  // namespace Wisp::Testing
