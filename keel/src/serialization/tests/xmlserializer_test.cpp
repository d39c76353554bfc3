/*
 * Writes values and objects with XmlSerializerOut, compares the file text, and reads it back with
 * XmlSerializerIn. Reading follows the order of the calls, so a test must read in the sequence in
 * which the file was written; labels are checked against the element names but do not steer the
 * search. Each writer lives in its own block, because its destructor finishes the file before
 * anything reads it.
 */
#include "keel/serialization/xmlserializer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "../../core/tests/capture.h"
#include "fixtures.h"
#include "keel/core/memalloc.h"

using namespace Keel;
using SerialTest::ReadAll;
using SerialTest::TempDir;
using SerialTest::WriteAll;

namespace {

// Compared byte for byte with the written file, so there is no line break after the last closing
// tag. The scale of 1/3 carries its bits because the six decimals alone would not lead back to the
// same float.
const char* const kExample =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
    "<!-- Version 3.0 DO NOT DELETE -->\n"
    "<keel_xmlserializer>\n"
    "<Settings>\n"
    "<Count Data = \"2\" />\n"
    "<Item>\n"
    "  <Name Data = \"first\" />\n"
    "  <Scale Data = \"0.5\" />\n"
    "</Item>\n"
    "<Item>\n"
    "  <Name Data = \"second\" />\n"
    "  <Scale Data = \"0.333333 (BIN=4599676419600023552)\" />\n"
    "  <Ids Data = \"{1, 2, 3}\" />\n"
    "  <Title Data = \"AB {33$%##}\" />\n"
    "</Item>\n"
    "</Settings>\n"
    "</keel_xmlserializer>";

struct Item {
  String name;
  f32 scale = 0;
  // Not written to the file: the reading side must set it before Serialize, or Ids and Title are
  // never read.
  bool hasIds = false;
  u32 ids[3] = {};
  char16_t title[8] = {};
};

struct Settings {
  u32 count = 0;
  Item items[2];

  // One method serves both directions, as the Serializer passed in decides whether the fields are
  // written or filled. Without labels the calls stay the same, which is how the test shows that
  // reading needs only the order.
  void Serialize(Serializer& s, bool labels) {
    if (labels) s.SetLabel("Settings");
    s.BeginObject();
    if (labels) s.SetLabel("Count");
    s.Serialize(count);
    for (Item& item : items) {
      if (labels) s.SetLabel("Item");
      s.BeginObject();
      if (labels) s.SetLabel("Name");
      SerializeString(s, item.name);
      if (labels) s.SetLabel("Scale");
      s.Serialize(item.scale);
      if (item.hasIds) {
        if (labels) s.SetLabel("Ids");
        s.Serialize(item.ids, 3);
        if (labels) s.SetLabel("Title");
        // Seven units at most, so that the eighth stays free for the terminator.
        s.Serialize(item.title, 7);
      }
      s.EndObject();
    }
    s.EndObject();
  }
};

Settings Example() {
  Settings s;
  s.count = 2;
  s.items[0].name = String("first");
  s.items[0].scale = 0.5f;
  s.items[1].name = String("second");
  s.items[1].scale = 1.0f / 3.0f;
  s.items[1].hasIds = true;
  s.items[1].ids[0] = 1;
  s.items[1].ids[1] = 2;
  s.items[1].ids[2] = 3;
  s.items[1].title[0] = u'A';
  s.items[1].title[1] = u'B';
  return s;
}

TEST(XmlSerializer, ExampleFileIsReproducedAndReadBack) {
  TempDir dir;
  const std::string file = dir.File("example.xml");
  {
    XmlSerializerOut out;
    ASSERT_TRUE(out.Open(file.c_str(), 0));
    Settings s = Example();
    s.Serialize(out, true);
  }
  EXPECT_EQ(ReadAll(file), kExample);

  for (bool labels : {true, false}) {
    XmlSerializerIn in;
    ASSERT_TRUE(in.Open(file.c_str(), 0));
    EXPECT_EQ(in.majorVersion, 3);
    Settings read;
    read.items[1].hasIds = true;
    read.Serialize(in, labels);
    EXPECT_EQ(read.count, 2u);
    EXPECT_STREQ(read.items[0].name.CStr(), "first");
    EXPECT_EQ(read.items[0].scale, 0.5f);
    EXPECT_STREQ(read.items[1].name.CStr(), "second");
    EXPECT_EQ(read.items[1].scale, 1.0f / 3.0f);
    EXPECT_EQ(read.items[1].ids[2], 3u);
    EXPECT_EQ(std::u16string(read.items[1].title), u"AB");
  }
}

TEST(XmlSerializer, ValueTextRules) {
  TempDir dir;
  const std::string file = dir.File("rules.xml");
  // The reads below take these elements strictly in turn, so a new element here needs its read at
  // the same place.
  WriteAll(file,
           "<?xml version=\"1.0\"?>\n<!-- Version 2.5 -->\n<keel_xmlserializer>\n"
           "<a Data = \"True\" /><b Data = \"TRUE\" /><c Data = \"true\" /><d Data = \"1\" /><e Data = \"yes\" />\n"
           "<f Data = \"0.5 (BIN=4602678819172646912)\" /><g Data = \"2.5\" /><g2 Data = \"  3.25\" />\n"
           "<h Data = \"{1, 2,\n     3, 4,\n     5}\" />\n"
           "<i Data = \"{1.5, nan (BIN=9221120237041090560)}\" />\n"
           "<j Data = \"A {33$}\" />\n"
           "<k Data = \"{7}\" />\n"
           "<!-- a comment takes a value's place -->\n"
           "<last Data = \"-12\" />\n"
           "</keel_xmlserializer>");
  XmlSerializerIn in;
  ASSERT_TRUE(in.Open(file.c_str(), 0));
  EXPECT_EQ(in.majorVersion, 2);
  EXPECT_EQ(in.minorVersion, 5u);
  bool flags[5];
  // Only the word TRUE counts as true, in any letter case; "1" and "yes" read as false.
  for (bool& f : flags) in.Serialize(f);
  EXPECT_TRUE(flags[0]);
  EXPECT_TRUE(flags[1]);
  EXPECT_TRUE(flags[2]);
  EXPECT_FALSE(flags[3]);
  EXPECT_FALSE(flags[4]);
  f64 half = 0, twoAndHalf = 0, blanks = 0;
  in.Serialize(half);
  in.Serialize(twoAndHalf);
  in.Serialize(blanks);
  EXPECT_EQ(half, 0.5);
  EXPECT_EQ(twoAndHalf, 2.5);
  EXPECT_EQ(blanks, 3.25);  // leading blanks are skipped
  u32 five[5] = {};
  in.Serialize(five, 5);
  for (u32 i = 0; i < 5; ++i) EXPECT_EQ(five[i], i + 1);
  f32 reals[2] = {};
  in.Serialize(reals, 2);
  EXPECT_EQ(reals[0], 1.5f);
  EXPECT_TRUE(std::isnan(reals[1]));
  char16_t wide[4];
  // The characters '3', '3', '$' less 35 are 16, 16 and 1. Taken as 6, 6 and 4 bits they give the
  // bytes 41 01, that is U+0141.
  in.Serialize(wide, 3);
  EXPECT_EQ(std::u16string(wide), u"\u0141");
  u32 shortArray[3] = {9, 9, 9};
  in.Serialize(shortArray, 3);  // fewer elements than asked: the rest read as 0
  EXPECT_EQ(shortArray[0], 7u);
  EXPECT_EQ(shortArray[1], 0u);
  // The preset 5 shows that a comment node sets the variable to 0 rather than leaving it alone.
  u32 comment = 5;
  in.Serialize(comment);
  EXPECT_EQ(comment, 0u);
  // A label that differs from the element's name is reported; the value is read all the same.
  KeelTest::AssertCapture capture;
  s32 last = 0;
  in.SetLabel("other");
  in.Serialize(last);
  EXPECT_EQ(last, -12);
  ASSERT_EQ(capture.reports().size(), 1u);
  EXPECT_EQ(capture.reports()[0].condition, "m_StringTag.Empty() || m_currentXmlNode->GetName() == m_StringTag");
  // Past the last value the last value comes again.
  in.Serialize(last);
  EXPECT_EQ(last, -12);
}

TEST(XmlSerializer, FilesThatFailToOpen) {
  TempDir dir;
  const char* cases[] = {
      "<keel_xmlserializer><a Data = \"1\" /></keel_xmlserializer>",                            // no version comment
      "<!-- Revision 3.0 --><keel_xmlserializer><a Data = \"1\" /></keel_xmlserializer>",        // wrong word
      "<!-- Version 3.0 --><keel_xmlserializer></keel_xmlserializer>",                          // empty root
      "<!-- Version 3.0 --><Keel_XmlSerializer><a/></Keel_XmlSerializer>",                      // root name case
      "<!-- Version 3.0 --><keel_xmlserializer><a Data = \"1\" /></other>",                     // broken XML
  };
  // Open itself parses the file and checks the version comment and the root, so the wrong closing
  // tag of the last case fails here and not at the first read.
  for (const char* text : cases) {
    const std::string file = dir.File("bad.xml");
    WriteAll(file, text);
    XmlSerializerIn in;
    EXPECT_FALSE(in.Open(file.c_str(), 0)) << text;
  }
  XmlSerializerIn missing;
  EXPECT_FALSE(missing.Open(dir.File("missing.xml").c_str(), 0));
}

TEST(XmlSerializer, WrittenFilesAlwaysReadBack) {
  TempDir dir;
  const std::string file = dir.File("escapes.xml");
  // Holds quotes, tag characters, a line break and the literal text "&lt;". That last one must
  // come back as four characters and not as '<', so the '&' has to be escaped as well.
  const char* tricky = "say \"hi\" <b> & &lt; 'x'\nline";
  {
    XmlSerializerOut out;
    ASSERT_TRUE(out.Open(file.c_str(), 0));
    KeelTest::AssertCapture capture;
    out.BeginObject();
    out.Serialize(tricky);
    out.SetLabel("1bad");  // not a tag name the reader takes: reported, written under the type name
    u32 value = 7;
    out.Serialize(value);
    out.SetLabel("Empty");
    out.BeginObject();
    out.EndObject();
    out.SetLabel("has space");
    out.BeginObject();
    out.Serialize(value);
    out.EndObject();
    out.BeginObject();
    out.BeginObject();
    out.EndObject();
    out.EndObject();
    out.SetLabel(u"Wide");
    u16 tail = 9;
    out.Serialize(tail);
    out.EndObject();
    // One report is for "1bad" and one for "has space"; the other calls must be silent.
    ASSERT_EQ(capture.reports().size(), 2u);
    EXPECT_EQ(capture.reports()[1].condition, "Str::Find<Char>(m_pLabelA, *\" \") == NULL");
    EXPECT_EQ(capture.reports()[1].message, "Spaces not allowed in XML tags\n");
  }
  XmlSerializerIn in;
  ASSERT_TRUE(in.Open(file.c_str(), 0)) << ReadAll(file);
  in.BeginObject();
  // With a null buffer the reader allocates the string, and the limit of 0xFFFFFFFF does not cut
  // it. The caller frees it with the reader's allocator.
  char* text = in.Serialize(static_cast<char*>(nullptr), 0xFFFFFFFFu);
  EXPECT_STREQ(text, tricky);
  MemFree(MEM_TAG_FREE, text, in.GetAllocator());
  u32 value = 0;
  in.Serialize(value);
  EXPECT_EQ(value, 7u);
  in.BeginObject();  // the empty object
  u32 inside = 3;
  // Reading in an object without values gives 0. EndObject must still return to the parent, so
  // that the next BeginObject opens the object that was labelled "has space".
  in.Serialize(inside);
  EXPECT_EQ(inside, 0u);
  in.EndObject();
  in.BeginObject();
  value = 0;
  in.Serialize(value);
  EXPECT_EQ(value, 7u);
  in.EndObject();
  in.BeginObject();
  in.BeginObject();
  in.EndObject();
  in.EndObject();
  u16 tail = 0;
  // This label matches the name that was written, so the capture must stay empty.
  in.SetLabel(u"Wide");
  KeelTest::AssertCapture capture;
  in.Serialize(tail);
  EXPECT_EQ(tail, 9u);
  EXPECT_TRUE(capture.reports().empty());
}

// Of the four nested objects only the second has a label; the outermost is named Object by default
// and the inner ones SubObject. Opening tags are indented from the third object on, closing tags
// start at the beginning of the line.
TEST(XmlSerializer, LabelledObjectClosesWithItsOwnName) {
  TempDir dir;
  const std::string file = dir.File("nest.xml");
  {
    XmlSerializerOut out;
    ASSERT_TRUE(out.Open(file.c_str(), 0));
    out.BeginObject();
    out.SetLabel("Outer");
    out.BeginObject();
    out.BeginObject();
    out.BeginObject();
    out.EndObject();
    out.EndObject();
    out.EndObject();
    out.EndObject();
  }
  EXPECT_EQ(ReadAll(file),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!-- Version 3.0 DO NOT DELETE -->\n"
            "<keel_xmlserializer>\n<Object>\n<Outer>\n  <SubObject>\n    <SubObject>\n</SubObject>\n"
            "</SubObject>\n</Outer>\n</Object>\n</keel_xmlserializer>");
}

// A label set just before EndObject names that closing tag only: the stack of
// open labels is left as it is, so the next EndObject still closes "Outer".
TEST(XmlSerializer, EndObjectWithALabelWritesItAndKeepsTheStack) {
  TempDir dir;
  const std::string file = dir.File("endlabel.xml");
  {
    XmlSerializerOut out;
    ASSERT_TRUE(out.Open(file.c_str(), 0));
    out.BeginObject();
    out.SetLabel("Outer");
    out.BeginObject();
    out.BeginObject();
    // The closing tags in the file come out as Close, SubObject and Outer, in the order of the
    // three EndObject calls.
    out.SetLabel("Close");
    out.EndObject();
    out.EndObject();
    out.EndObject();
  }
  EXPECT_EQ(ReadAll(file),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!-- Version 3.0 DO NOT DELETE -->\n"
            "<keel_xmlserializer>\n<Object>\n<Outer>\n  <SubObject>\n</Close>\n</SubObject>\n</Outer>\n"
            "</keel_xmlserializer>");
}

TEST(XmlSerializer, WideStringCode) {
  TempDir dir;
  const std::string file = dir.File("wide.xml");
  {
    XmlSerializerOut out;
    ASSERT_TRUE(out.Open(file.c_str(), 0));
    out.Serialize(u"\u0141");
  }
  // With no label set, the element is named after its type, String. The low byte of U+0141 is 41,
  // hence the readable 'A'.
  EXPECT_NE(ReadAll(file).find("<String Data = \"A {33$}\" />"), std::string::npos);
  XmlSerializerIn in;
  ASSERT_TRUE(in.Open(file.c_str(), 0));
  char16_t* wide = in.Serialize(static_cast<char16_t*>(nullptr), 0xFFFFFFFFu);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::u16string(wide), u"\u0141");
  MemFree(MEM_TAG_FREE, wide, in.GetAllocator());
}

}  // namespace
