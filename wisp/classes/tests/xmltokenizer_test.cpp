// The markup tokenizer over small texts: references decoded once, white space between
// markup dropped or kept, attributes in list order, every unterminated construct and
// malformed element with its status, token texts inline or on the heap, and native 300,0
// handing the tokens to a script.
#include <string>

#include "wisp/classes/tests/classfixture.h"
#include "wisp/player/playerinstance.h"
#include "wisp/port/codepages.h"
#include "wisp/script/nativetable.h"
#include "wisp/text/xmltokenizer.h"

namespace Wisp::Testing {
namespace {

// Turns a whole tokenizer pass into one string, so a single comparison in a table row covers the
// kinds, texts, attributes and closing status together.
class WispXmlTokenizer : public ClassTest {
 protected:
  // Every token as "kind:text", "/" after a self-closing one and its attributes in list
  // order in brackets, then "=" and the status that ended the pass.
  std::string Tokens(const char* text, bool ignoreWhite) {
    XmlTokenizer tokenizer(C());
    tokenizer.Init(text, false, true, ignoreWhite);
    // One token serves the whole pass, so Next must clear what the previous token left. After
    // "<b/>" the row with "</a>" expects "1:/a" with no "/" at the end, which fails if the
    // self-closing mark survives.
    XmlToken token(C());
    std::string out;
    s32 status = 0;
    // The pass ends on the first status other than 0, and the token is not read after that. "ab<"
    // therefore gives its text token and then the error: "3:ab =-6".
    while ((status = tokenizer.Next(&P(), token)) == 0) {
      // A null text prints as nothing, because appending a null pointer to a std::string is
      // undefined.
      out += std::to_string(token.Kind()) + ":" + (token.Text() ? token.Text() : "");
      if (token.SelfClosing()) out += "/";
      if (token.Attributes()) {
        out += "[";
        for (const XmlAttribute* a = token.Attributes(); a; a = a->next)
          out += std::string(a->name) + "=" + a->value + (a->next ? "," : "");
        out += "]";
      }
      out += " ";
    }
    return out + "=" + std::to_string(status);
  }
};

// A space follows each token in the expected strings, so " hi <a>" shows two spaces after "hi",
// its own and the separator. In the first row "&lt;" becomes "<" and "&amp;" becomes "&"; the
// "lt;" after it is not read again, which leaves "<&lt;".
TEST_F(WispXmlTokenizer, TokensAndStatusesOfSmallTexts) {
  const struct {
    const char* what;
    const char* text;
    bool ignoreWhite;
    const char* expected;
  } cases[] = {
      {"one pass over escaped escapes", "&lt;&amp;lt;", false, "3:<&lt; =-1"},
      {"decimal and lower-case hexadecimal", "&#65;&#x42;&#X43;", false, "3:AB&#X43; =-1"},
      {"digits then letters", "&#65abc;", false, "3:A =-1"},
      {"unknown names and no semicolon", "&foo; & b", false, "3:&foo; & b =-1"},
      {"a reference to 0 stays", "a&#0;b&#65536;c", false, "3:a&#0;b&#65536;c =-1"},
      {"two and three bytes of UTF-8", "&#233;&#8364;", false, "3:\xC3\xA9\xE2\x82\xAC =-1"},
      {"nbsp is one byte", "&nbsp;", false, "3:\xA0 =-1"},
      {"ignore white between markup", "<a>\n  <b/>\n</a>", true, "1:a 1:b/ 1:/a =-1"},
      {"white between markup kept", "<a>\n  <b/>\n</a>", false, "1:a 3:\n   1:b/ 3:\n 1:/a =-1"},
      {"a text keeps its outer spaces", " hi <a>", true, "3: hi  1:a =-1"},
      {"attributes come out reversed", "<a x=\"1\" y='2'>", false, "1:a[y=2,x=1] =-1"},
      {"attribute values decoded once", "<a x=\"&amp;lt;\">", false, "1:a[x=&lt;] =-1"},
      {"blanks around the equals sign", "<a x = \"1\">", false, "1:a[x=1] =-1"},
      {"a quoted > inside a tag", "<a x=\">\">t", false, "1:a[x=>] 3:t =-1"},
      {"unquoted value", "<a x=1>", false, "=-6"},
      {"attribute without =", "<a x>", false, "=-6"},
      {"< in a value", "<a x=\"a<b\">", false, "=-6"},
      {"value to the end", "<a x=\"abc", false, "=-8"},
      {"element without >", "<a x=\"1\"", false, "=-6"},
      {"empty name", "< a>", false, "=-6"},
      {"a lone < at the end", "ab<", false, "3:ab =-6"},
      {"end tag", "</item>", false, "1:/item =-1"},
      {"self-closing with a space", "<b />", false, "1:b/ =-1"},
      {"CDATA verbatim", "<![CDATA[a &amp; <b>]]>", false, "6:a &amp; <b> =-1"},
      {"unterminated CDATA", "<![CDATA[abc", false, "=-2"},
      {"comment", "<!-- x -->", false, "7: x  =-1"},
      {"unterminated comment", "<!-- x", false, "=-5"},
      {"declaration", "<?XML version=\"1.0\"?><a>", false, "4:<?XML version=\"1.0\"?> 1:a =-1"},
      {"unterminated declaration", "<?xml version=\"1.0\"", false, "=-3"},
      {"internal subset", "<!DOCTYPE r [<!ELEMENT r ANY>]><r/>", false, "5:<!DOCTYPE r [<!ELEMENT r ANY>]> 1:r/ =-1"},
      {"unterminated document type", "<!DOCTYPE r [<!ELEMENT r ANY>]", false, "=-4"},
      {"a subset and its own >", "<!doctype r [<!ENTITY e \"<x>\">]>t", false,
       "5:<!doctype r [<!ENTITY e \"<x>\">]> 3:t =-1"},
      {"empty text", "", false, "=-1"},
      {"white only with ignore white", " \r\n\t", true, "=-1"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the row's description names the one
  // that failed.
  for (const auto& c : cases) EXPECT_EQ(Tokens(c.text, c.ignoreWhite), c.expected) << c.what;
}

TEST_F(WispXmlTokenizer, TokenTextsInlineUpToThirtyOneBytesOffsetsOfTheSource) {
  // One name on each side of the limit: 31 bytes still fit in the record, 32 do not.
  const std::string shortName(31, 'n'), longName(32, 'n');
  const std::string text = "<" + shortName + "><" + longName + ">";
  XmlTokenizer tokenizer(C());
  tokenizer.Init(text.c_str(), false, false, false);
  XmlToken token(C());
  ASSERT_EQ(tokenizer.Next(&P(), token), 0);
  // The token seen as raw bytes: a text pointer inside its sizeof range means inline storage, one
  // outside it means the text lives elsewhere.
  const auto* record = reinterpret_cast<const char*>(&token);
  EXPECT_TRUE(token.Text() >= record && token.Text() < record + sizeof token) << "31 bytes stay in the record";
  EXPECT_EQ(token.Offset(), 1u);
  EXPECT_EQ(token.Length(), 31u);
  ASSERT_EQ(tokenizer.Next(&P(), token), 0);
  EXPECT_FALSE(token.Text() >= record && token.Text() < record + sizeof token);
  EXPECT_EQ(token.Text(), longName);
  // The first tag takes bytes 0 to 32 ("<", 31 letters, ">") and the second "<" is byte 33, so the
  // name starts at 34. Offsets count from the start of the source, not from the previous token.
  EXPECT_EQ(token.Offset(), 34u);
}

TEST_F(WispXmlTokenizer, AttributeLookupIgnoresCaseAndReadsLeadingIntegers) {
  XmlTokenizer tokenizer(C());
  // The width has a leading blank, a sign and a unit: the blank is skipped and reading stops at
  // "p", which gives -12.
  tokenizer.Init("<img SRC=\"pic.jpg\" width=\" -12px\" alt=\"x\">", false, false, false);
  XmlToken token(C());
  ASSERT_EQ(tokenizer.Next(&P(), token), 0);
  EXPECT_STREQ(token.GetAttribute("src"), "pic.jpg");
  EXPECT_EQ(token.GetAttribute("height"), nullptr);
  s32 width = 0;
  EXPECT_TRUE(token.GetIntAttribute("WIDTH", width));
  EXPECT_EQ(width, -12);
  // "x" has no leading digits, so the call reports failure instead of a number.
  EXPECT_FALSE(token.GetIntAttribute("alt", width));
  // The same tokenizer and token are used again, so Init must restart on the new text and Next
  // must replace the old attribute list.
  tokenizer.Init("<img width=\"99999999999\" height=\"-99999999999\">", false, false, false);
  ASSERT_EQ(tokenizer.Next(&P(), token), 0);
  EXPECT_TRUE(token.GetIntAttribute("width", width));
  EXPECT_EQ(width, 0x7FFFFFFF) << "long numbers saturate";
  EXPECT_TRUE(token.GetIntAttribute("height", width));
  // Written as a subtraction because 0x80000000 does not fit a signed 32-bit literal.
  EXPECT_EQ(width, -0x7FFFFFFF - 1);
}

TEST_F(WispXmlTokenizer, NumericReferencesThroughTheHostCodePage) {
  HostApi::InstallCodePageConversion();
  // A writable array, since the references are decoded in place. The result is shorter than the
  // source: the six bytes of "&#128;" become three.
  char text[] = "&#233;&#65;&#128;&amp;";
  EXPECT_TRUE(XmlDecodeEntities(&P(), C(), true, text));
  // The literal is split before "A" because A is a hexadecimal digit and would otherwise join the
  // \xA9 escape. Byte 128 is the euro sign in Windows-1252, E2 82 AC in UTF-8.
  EXPECT_STREQ(text, "\xC3\xA9" "A\xE2\x82\xAC&") << "Windows-1252 bytes read as text";
  // The checks above are EXPECT, not ASSERT, so a failure does not return early and skip this
  // removal.
  HostApi::RemoveCodePageConversion();
}

TEST_F(WispXmlTokenizer, CondensedWhiteAndEntityNames) {
  // Each run of blanks, tabs and line ends becomes one space. The runs at both ends shrink to one
  // space too and are not trimmed away.
  char text[] = " \ta \n\r b  ";
  XmlTokenizer::CollapseWhite(text);
  EXPECT_STREQ(text, " a b ");
  EXPECT_STREQ(FindEntityName('<', kCharacterEntities), "lt");
  EXPECT_STREQ(FindEntityName('\xA0', kCharacterEntities), "nbsp");
  EXPECT_EQ(FindEntityName('x', kCharacterEntities), nullptr);
}

TEST_F(WispXmlTokenizer, NativeHandsTheTokensToAScript) {
  ASSERT_TRUE(Run(""));
  Value native;
  ASSERT_TRUE(NativeTable::Make(&P(), 300, 0, false, native));
  ScriptObject* out = P().CreateObject();
  // A null object answers null, so a lookup through a missing token fails its check without a
  // crash.
  auto member = [&](ScriptObject* object, const char* name) {
    Member* m = object ? object->FindMemberByText(name) : nullptr;
    return m ? m->value.AsObject() : nullptr;
  };
  // "(none)" tells a missing member from an empty one. The converted text is copied first, then
  // freed here.
  auto text = [&](ScriptObject* object, const char* name) -> std::string {
    Member* m = object ? object->FindMemberByText(name) : nullptr;
    if (!m) return "(none)";
    char* t = P().ValueToString(m->value);
    std::string s = t ? t : "";
    MemFree(t);
    return s;
  };
  Value answer = CallObject(nullptr, native.AsObject(),
                            {Text("<a x=\"1\" y=\"2\">\n  <b/>\n</a>"), Obj(out), Number(1)});
  // The native answers 0 for a pass that reached the end, where the tokenizer itself ends with -1.
  EXPECT_EQ(P().ToNumber(answer), 0);
  answer.Release(C());
  EXPECT_EQ(text(member(out, "0"), "type"), "1");
  EXPECT_EQ(text(member(out, "0"), "value"), "a");
  EXPECT_EQ(text(member(member(out, "0"), "attrs"), "x"), "1");
  EXPECT_EQ(text(member(out, "1"), "empty"), "true");
  EXPECT_EQ(text(member(out, "2"), "value"), "/a");
  // Only three tokens are stored, 0 to 2. With white space kept there would be five, and "3" would
  // exist.
  EXPECT_EQ(member(out, "3"), nullptr) << "white between markup is dropped";
  // The text token before the bad tag does not hide the error: the unquoted value still answers
  // -6.
  answer = CallObject(nullptr, native.AsObject(), {Text("t<a x=1>"), Obj(out), Number(0)});
  EXPECT_EQ(P().ToNumber(answer), -6) << "the status that stopped the pass";
  answer.Release(C());
  answer = CallObject(nullptr, native.AsObject(), {Text("<a>"), Obj(out)});
  EXPECT_EQ(answer.GetType(), Value::kUndefined) << "exactly three arguments";
  answer.Release(C());
  out->Release();
  native.Release(C());
}

}  // namespace
}  // namespace Wisp::Testing
