/*
 * Runs the XML reader over small texts and checks the tree that comes out: names, attributes,
 * values, node types and refusals. The document object is itself the root, so top-level elements
 * are its children. The later tests turn text into bytes with Encode, feed them to XmlTextDecoder
 * in pieces through Decode, and load the same encodings from files; the eight-bit text that
 * results is what Parse takes.
 */
#include "keel/serialization/xmlreader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../core/tests/capture.h"
#include "fixtures.h"
#include "keel/string/convertutf.h"

using namespace Keel;

namespace {

std::string S(const String& s) { return std::string(s.CStr(), s.Length()); }

std::vector<std::string> ChildNames(const XmlNode* node) {
  std::vector<std::string> names;
  for (XmlNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) names.push_back(S(c->GetName()));
  return names;
}

// Builds the String from pointer and length, so that a zero byte inside the text reaches the
// parser instead of ending it.
bool ParseText(XmlReader& doc, const std::string& text) {
  String s(text.data(), static_cast<u32>(text.size()));
  return doc.Parse(s);
}

TEST(XmlReader, EmptyElementWithAttributes) {
  XmlReader doc;
  ASSERT_TRUE(ParseText(doc, "<a x=\"1\" y=\"2\"/>"));
  XmlNode* a = doc.FindChild("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetParent(), &doc);
  EXPECT_EQ(S(a->GetAttribute("x")), "1");
  EXPECT_EQ(S(a->GetAttribute("y")), "2");
  EXPECT_EQ(S(a->GetAttribute("z")), "");
  EXPECT_FALSE(a->HasChildNodes());
}

TEST(XmlReader, TextKeepsTrailingBlanksOnly) {
  XmlReader doc;
  ASSERT_TRUE(ParseText(doc, "<a>hello</a>"));
  EXPECT_EQ(S(doc.FindChild("a")->GetValue()), "hello");
  ASSERT_TRUE(ParseText(doc, "<a>  hello  </a>"));
  EXPECT_EQ(S(doc.FindChild("a")->GetValue()), "hello  ");
}

TEST(XmlReader, CommentsDoctypeAndInstructions) {
  XmlReader doc;
  // The node of a comment or DOCTYPE carries its text as the name, so " note " keeps its blanks
  // and the empty comment has an empty name.
  ASSERT_TRUE(ParseText(doc, "<?xml version=\"1.0\"?>\n<!DOCTYPE note>\n<a><b/><!-- note --><c/><!----></a>"));
  EXPECT_EQ(ChildNames(&doc), (std::vector<std::string>{"xml", "!DOCTYPE note", "a"}));
  XmlNode* xml = doc.GetFirstChild();
  EXPECT_EQ(xml->GetType(), XmlNode::TYPE_INSTRUCTION);
  EXPECT_EQ(S(xml->GetAttribute("version")), "1.0");
  EXPECT_EQ(xml->GetNextSibling()->GetType(), XmlNode::TYPE_SPECIAL);
  XmlNode* a = doc.FindChild("a");
  EXPECT_EQ(ChildNames(a), (std::vector<std::string>{"b", " note ", "c", ""}));
  EXPECT_EQ(a->GetFirstChild()->GetNextSibling()->GetType(), XmlNode::TYPE_SPECIAL);
}

TEST(XmlReader, EntitiesReplacedInOnePass) {
  XmlReader doc;
  // Replaced text is not scanned again: "&amp;lt;" becomes "&lt;" and not "<". Numeric and unknown
  // references stay as written, and so does a bare '&'.
  ASSERT_TRUE(ParseText(doc, "<a v=\"&lt;&gt;&quot;&apos;&amp;\" w=\"&amp;&&\">x &amp;lt; y &#65; &bogus;</a>"));
  XmlNode* a = doc.FindChild("a");
  EXPECT_EQ(S(a->GetValue()), "x &lt; y &#65; &bogus;");
  EXPECT_EQ(S(a->GetAttribute("v")), "<>\"'&");
  EXPECT_EQ(S(a->GetAttribute("w")), "&&&");
}

// The 20000 groups of ten characters in the attribute shrink to three each. The references cut
// short, "&am" and "&amp" without a semicolon, must stay as they are, and "<f></f>" counts as one
// child just like "<e/>".
TEST(XmlReader, LongRunsOfSiblingsAndReferences) {
  std::string text = "<r a=\"";
  for (int i = 0; i < 20000; ++i) text += "&amp;&lt;x";
  text += "&am\">";
  for (int i = 0; i < 20000; ++i) text += i % 2 ? "<e/>" : "<f></f>";
  for (int i = 0; i < 20000; ++i) text += "&gt;";
  text += " &amp</r>";
  XmlReader doc;
  ASSERT_TRUE(ParseText(doc, text));
  XmlNode* r = doc.FindChild("r");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetChildCount(), 20000u);
  std::string attribute;
  for (int i = 0; i < 20000; ++i) attribute += "&<x";
  EXPECT_EQ(S(r->GetAttribute("a")), attribute + "&am");
  EXPECT_EQ(S(r->GetValue()), std::string(20000, '>') + " &amp");
}

TEST(XmlReader, FirstOfTwoEqualAttributesWins) {
  XmlReader doc;
  ASSERT_TRUE(ParseText(doc, "<a b=\"1\" b=\"2\"/>"));
  EXPECT_EQ(S(doc.FindChild("a")->GetAttribute("b")), "1");
}

TEST(XmlReader, AcceptedAndRefusedDocuments) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"<a b='1'/>", false},        // single quotes
      {"<1a/>", false},             // name starting with a digit
      {"<a><![CDATA[x]]></a>", false},
      {"<a></b>", false},
      {"<abc></ab>", false},
      {"<a><b></a>", false},
      {"<a><b>", true},             // open elements at the end of the text
      {"<a/>tail", false},          // text after the last tag
      {"<a/>  \r\n\t", true},
      {"<a></a></b>", true},        // a stray closing tag at the top ends the reading
      {"", false},
      {"   ", false},
      {"text<a/>", false},          // the first token must be '<'
      {"<", false},
      {"<a", false},                // end inside a name
      {"<a b=\"1/>", false},        // unterminated string
      {"<!-- open", false},         // unclosed comment
      {"<!DOCTYPE x", false},       // unclosed DOCTYPE
      {"<!x>", false},
      {"<a>x\0y</a>", false},
      {"<a x=\"1\" y/>", true},     // a name without '=' ends the attributes
  };
  for (const Case& c : cases) {
    XmlReader doc;
    EXPECT_EQ(ParseText(doc, c.text), c.ok) << c.text;
    // A refused text must leave no half-built tree, even where the error follows a complete
    // element, as in "<a/>tail".
    if (!c.ok) {
      EXPECT_FALSE(doc.HasChildNodes()) << c.text;
    }
  }
  // The table's text with a zero byte is a plain C string and ends there, as "<a>x". Here the
  // length of 10 is given, so the zero itself comes before the parser.
  XmlReader zero;
  EXPECT_FALSE(ParseText(zero, std::string("<a>x\0y</a>", 10)));
}

TEST(XmlReader, ReparseReplacesTheTree) {
  XmlReader doc;
  ASSERT_TRUE(ParseText(doc, "<a/><b/>"));
  EXPECT_EQ(doc.GetChildCount(), 2u);
  ASSERT_TRUE(ParseText(doc, "<c/>"));
  EXPECT_EQ(ChildNames(&doc), (std::vector<std::string>{"c"}));
  // A failing parse also removes the tree of the successful one before it.
  EXPECT_FALSE(ParseText(doc, "<c></d>"));
  EXPECT_FALSE(doc.HasChildNodes());
}

// Elements still open at the end of a text are accepted, so only the depth can be the reason for
// the refusal. The limit lies somewhere between 100 and 100000 levels.
TEST(XmlReader, DeepNestingFailsInsteadOfOverflowing) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  XmlReader doc;
  EXPECT_FALSE(ParseText(doc, deep));
  std::string fine;
  for (u32 i = 0; i < 100; ++i) fine += "<a>";
  EXPECT_TRUE(ParseText(doc, fine));
}

TEST(XmlNode, NamesAndChildren) {
  XmlReader doc;
  // The second argument turns on the name check: with true, a name holding one of the characters
  // below gives null; with false, the node is made anyway.
  XmlNode* e = doc.CreateElement("ok_name", true);
  ASSERT_NE(e, nullptr);
  for (const char* bad : {"a=b", "a>b", "a<b", "a?b", "a!b", "a b", "a/b", "a\"b"}) {
    EXPECT_EQ(doc.CreateElement(bad, true), nullptr) << bad;
    XmlNode* loose = doc.CreateElement(bad, false);
    ASSERT_NE(loose, nullptr);
    // The node was never attached to the document, so the test has to destroy it.
    XmlNode::Destroy(loose);
  }
  EXPECT_EQ(doc.AddChild(e), e);
  // The capture starts after the first, valid AddChild, so the one report counted belongs to the
  // repeated call.
  KeelTest::AssertCapture capture;
  EXPECT_EQ(doc.AddChild(e), nullptr);
  ASSERT_EQ(capture.reports().size(), 1u);
  EXPECT_EQ(capture.reports()[0].condition, "Node already in childs list");
  XmlNode* special = doc.CreateSpecial("note", 4);
  doc.AddChild(special);
  XmlNode* child = doc.CreateElement("x", true);
  EXPECT_EQ(special->AddChild(child), nullptr);  // comments take no children
  // The refused child still belongs to the test.
  XmlNode::Destroy(child);
  EXPECT_EQ(doc.FindChild("ok_name"), e);
  EXPECT_EQ(doc.FindChild("OK_NAME"), nullptr);
}

// ---- Decoding of file bytes.

std::string Decode(const std::vector<u8>& bytes, u32 piece) {
  String out;
  {
    XmlTextDecoder decoder(out, nullptr);
    for (size_t i = 0; i < bytes.size(); i += piece) {
      const u32 n = static_cast<u32>(bytes.size() - i < piece ? bytes.size() - i : piece);
      decoder.Feed(bytes.data() + i, n);
    }
    // Ends the input. A text of two bytes, shorter than the longest mark of four, must have come
    // out after this call.
    decoder.Finish();
  }
  return S(out);
}

// The put helpers fix the byte order, so the mark U+FEFF gives FF FE for UTF-16LE and FE FF for
// UTF-16BE. With ENCODING_NONE no mark is written even if one is asked for.
std::vector<u8> Encode(const std::u32string& text, s32 encoding, bool mark) {
  std::vector<u8> b;
  auto put16 = [&](u16 u) {
    if (encoding == ENCODING_UTF16LE) { b.push_back(u & 0xFF); b.push_back(u >> 8); }
    else { b.push_back(u >> 8); b.push_back(u & 0xFF); }
  };
  auto put32 = [&](u32 u) {
    for (int k = 0; k < 4; ++k)
      b.push_back(static_cast<u8>(encoding == ENCODING_UTF32LE ? u >> (8 * k) : u >> (8 * (3 - k))));
  };
  if (mark) {
    if (encoding == ENCODING_UTF8) for (u8 m : {0xEF, 0xBB, 0xBF}) b.push_back(m);
    if (encoding == ENCODING_UTF16LE || encoding == ENCODING_UTF16BE) put16(0xFEFF);
    if (encoding == ENCODING_UTF32LE || encoding == ENCODING_UTF32BE) put32(0xFEFF);
  }
  for (char32_t c : text) {
    switch (encoding) {
      case ENCODING_NONE: b.push_back(static_cast<u8>(c)); break;
      case ENCODING_UTF8:
        if (c < 0x80) b.push_back(static_cast<u8>(c));
        else if (c < 0x800) { b.push_back(0xC0 | (c >> 6)); b.push_back(0x80 | (c & 0x3F)); }
        else if (c < 0x10000) { b.push_back(0xE0 | (c >> 12)); b.push_back(0x80 | ((c >> 6) & 0x3F)); b.push_back(0x80 | (c & 0x3F)); }
        else { b.push_back(0xF0 | (c >> 18)); b.push_back(0x80 | ((c >> 12) & 0x3F)); b.push_back(0x80 | ((c >> 6) & 0x3F)); b.push_back(0x80 | (c & 0x3F)); }
        break;
      case ENCODING_UTF16LE: case ENCODING_UTF16BE:
        // Characters past U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose
        // upper bits give D83D and whose lower ten give DE00.
        if (c >= 0x10000) { put16(static_cast<u16>(0xD800 + ((c - 0x10000) >> 10))); put16(static_cast<u16>(0xDC00 + ((c - 0x10000) & 0x3FF))); }
        else put16(static_cast<u16>(c));
        break;
      default: put32(c); break;
    }
  }
  return b;
}

TEST(XmlTextDecoder, EveryEncodingGivesTheSameEightBitText) {
  // U+00E9 fits in eight bits and stays one byte. Each of the three characters above U+00FF turns
  // into one '?', even U+1F600 with its two UTF-16 units.
  const std::u32string text = U"<a v=\"caf\u00e9\">\u0141\u20ac\U0001F600 x</a>";
  const std::string expected = "<a v=\"caf\xe9\">??? x</a>";
  const s32 encodings[] = {ENCODING_UTF8, ENCODING_UTF16LE, ENCODING_UTF16BE, ENCODING_UTF32LE, ENCODING_UTF32BE};
  for (s32 e : encodings) {
    // Pieces of every size, so that characters are cut between pieces.
    for (u32 piece : {1u, 2u, 3u, 5u, 7u, 4096u}) EXPECT_EQ(Decode(Encode(text, e, true), piece), expected) << e << "/" << piece;
  }
  // Without a mark the bytes stand as they are.
  const std::u32string latin = U"<a>caf\u00e9</a>";
  EXPECT_EQ(Decode(Encode(latin, ENCODING_NONE, false), 3), "<a>caf\xe9</a>");
  EXPECT_EQ(Decode(Encode(latin, ENCODING_UTF8, false), 4096), "<a>caf\xc3\xa9</a>");
  EXPECT_EQ(Decode({'<', 'a'}, 1), "<a");
}

TEST(XmlTextDecoder, UnicodeTextExpandingInConversionIsKeptWhole) {
  // Characters that take three UTF-8 bytes for two UTF-16 bytes.
  std::u32string text = U"<a>";
  for (int i = 0; i < 6000; ++i) text += U'\u20ac';
  text += U"</a>";
  // The 6007 characters and the mark make 12016 bytes and fit in one piece, but the text is 18007
  // bytes as UTF-8, so room measured by the input size would cut it.
  const std::string out = Decode(Encode(text, ENCODING_UTF16LE, true), 16380);
  EXPECT_EQ(out, "<a>" + std::string(6000, '?') + "</a>");
  XmlReader doc;
  ASSERT_TRUE(doc.Parse(String(out.c_str())));
  EXPECT_EQ(doc.FindChild("a")->GetValue().Length(), 6000u);
}

}  // namespace

namespace {

TEST(XmlReader, LoadFileDecodesEveryEncoding) {
  SerialTest::TempDir dir;
  // Long enough to span several pieces of the loader's buffer.
  std::u32string text = U"<a v=\"\u00e9\">";
  for (int i = 0; i < 3000; ++i) text += U"<b>\u0141x\U0001F600</b>";
  text += U"</a>";
  std::string expected = "<a v=\"\xe9\">";
  for (int i = 0; i < 3000; ++i) expected += "<b>?x?</b>";
  expected += "</a>";
  const s32 encodings[] = {ENCODING_UTF8, ENCODING_UTF16LE, ENCODING_UTF16BE, ENCODING_UTF32LE, ENCODING_UTF32BE};
  for (s32 e : encodings) {
    const std::vector<u8> bytes = Encode(text, e, true);
    const std::string file = dir.File("enc.xml");
    // Building the string from the byte range keeps the zero bytes that UTF-16 and UTF-32 text is
    // full of.
    SerialTest::WriteAll(file, std::string(bytes.begin(), bytes.end()));
    XmlReader doc;
    String loaded;
    ASSERT_TRUE(doc.LoadFile(file.c_str(), loaded, nullptr, 0));
    EXPECT_EQ(S(loaded), expected) << e;
    EXPECT_TRUE(doc.Parse(loaded));
    EXPECT_EQ(doc.FindChild("a")->GetChildCount(), 3000u);
    // A small caller buffer gives the same text.
    char small[64];
    String again;
    ASSERT_TRUE(doc.LoadFile(file.c_str(), again, small, sizeof(small)));
    EXPECT_EQ(S(again), expected) << e;
  }
  XmlReader doc;
  String none;
  EXPECT_FALSE(doc.LoadFile(dir.File("missing.xml").c_str(), none, nullptr, 0));
}

}  // namespace
