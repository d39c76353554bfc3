// The controller-scheme file: built-in schemes written and read back, and
// malformed files refused without adding a scheme.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../core/tests/capture.h"
#include "../../serialization/tests/fixtures.h"
#include "keel/core/initializer.h"
#include "keel/input/controllerscheme.h"

using namespace Keel;
using SerialTest::ReadAll;
using SerialTest::TempDir;
using SerialTest::WriteAll;

namespace {

// The files go through the library's devices, so each test runs inside a started library.
struct SchemeFile : ::testing::Test {
  // The order matters: the library has to be up before a test body touches a device or the global
  // scheme repository, and TearDown closes it only after the body's local repositories are gone.
  void SetUp() override { KeelStartUp(); }
  void TearDown() override { KeelShutdown(); }
  TempDir dir;
};

// Vendor and product together form the key under which a repository finds a scheme.
struct Pair {
  u16 vendor, product;
};
// The round-trip test walks this list and not the library's own contents, so a built-in scheme
// left out here goes untested. The product codes must stay distinct, because they alone tell the
// temporary files apart.
const Pair kBuiltInPairs[] = {{0x045E, 0x028E}, {0x045E, 0x0719}, {0x045E, 0x0103}, {0x050D, 0x0802},
                              {0x0925, 0x8866}, {0x6677, 0x8802}, {0x0925, 0x1688}, {0x06A3, 0xF51A},
                              {0x044F, 0xD003}, {0x044F, 0xD008}, {0x044F, 0xB323}, {0x044F, 0xD007},
                              {0x046D, 0xC216}, {0x046D, 0xC211}};

// A joystick state that moves every source the built-in schemes read.
JoystickState Busy() {
  // Value initialisation zeroes the fields not set below, so both translations start from the same
  // input.
  JoystickState js{};
  // Each of the twelve buttons gets its own value, from 0x10 up to 0xC0, so a mapping that reads
  // the wrong button gives a different pad state. Values at or above 0x100 would wrap in the u8.
  for (u32 i = 0; i < 12; ++i) js.rgbButtons[i] = static_cast<u8>(0x10 * (i + 1));
  js.lX = 16384;
  js.lY = -8192;
  js.lZ = -20000;
  js.lRx = 30000;
  // The lowest 16-bit value, whose negation does not fit in 16 bits, so the end of an axis range
  // is covered too.
  js.lRy = -32768;
  js.lRz = 1000;
  js.rglSlider[0] = -12000;
  js.rglSlider[1] = 22000;
  // In DirectInput's convention a POV counts hundredths of a degree clockwise from up, so 13500 is
  // 135 degrees, between right and down. The other three hats are set to 0xFFFFFFFF, which is
  // centred.
  js.rgdwPOV[0] = 13500;
  for (u32 i = 1; i < 4; ++i) js.rgdwPOV[i] = 0xFFFFFFFF;
  return js;
}

// The fields hold raw text, not parsed values, so that a test can write names and numbers the
// reader has to refuse. The settings are complete XML lines that go unchanged between the Settings
// tags.
struct Mapping {
  std::string from, to, settings;
};

// The count is passed apart from the mappings so that a case can write one that does not match,
// such as 3 for two mappings. Nothing is escaped, so the arguments must be valid inside an
// attribute.
std::string SchemeText(const std::string& vendor, const std::string& product, const std::vector<Mapping>& mappings,
                       u32 count) {
  std::string s = "<Scheme>\n<VendorID Data = \"" + vendor + "\" />\n<ProductID Data = \"" + product +
                  "\" />\n<Mappings>\n<Count Data = \"" + std::to_string(count) + "\" />\n";
  for (const Mapping& m : mappings)
    s += "<Mapping>\n<From Data = \"" + m.from + "\" />\n<To Data = \"" + m.to + "\" />\n<Settings>\n" + m.settings +
         "</Settings>\n</Mapping>\n";
  return s + "</Mappings>\n</Scheme>\n";
}

// The honest form: the written count is the number of mappings given.
std::string SchemeText(const std::string& vendor, const std::string& product, const std::vector<Mapping>& mappings) {
  return SchemeText(vendor, product, mappings, static_cast<u32>(mappings.size()));
}

// Wraps finished scheme text in the serializer's header and root element. The scheme count is
// again the caller's own, so it can promise more than the text holds.
std::string FileText(const std::string& schemes, u32 count) {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!-- Version 3.0 DO NOT DELETE -->\n"
         "<keel_xmlserializer>\n<ControllerSchemes>\n<Count Data = \"" +
         std::to_string(count) + "\" />\n" + schemes + "</ControllerSchemes>\n</keel_xmlserializer>";
}

// Source code 3 drives pad button 5. Source and target differ, so a reader that mixed them up
// would be noticed.
const Mapping kButton{"3", "ButtonTranslator", "<Button Data = \"5\" />\n"};
// The odd capitals are deliberate input: the name still has to resolve to JoySource::lX.
const Mapping kStick{"leftxAXIS", "StickInput",
                     "<Stick Data = \"1\" />\n<Axis Data = \"1\" />\n<InvertAxis Data = \"TRUE\" />\n"};

}  // namespace

// Each built-in scheme is saved, loaded into a second repository and saved again. Comparing
// translators, files and translated states catches a setting lost in either direction.
TEST_F(SchemeFile, BuiltInSchemesRoundTrip) {
  ControllerSchemeRepository* library = KEEL_GOBJ(ControllerSchemeRepository);
  // The library may already hold its built-in schemes after start-up, so they are built only when
  // it is empty.
  if (library->GetSchemeCount() == 0) library->BuildBuiltInSchemes();
  // A repository of its own means that FindScheme below returns what was read, not the original
  // object.
  ControllerSchemeRepository loaded;
  for (const Pair& pair : kBuiltInPairs) {
    const std::string first = dir.File(("first_" + std::to_string(pair.product) + ".xml").c_str());
    ControllerScheme* original = library->FindScheme(pair.vendor, pair.product);
    ASSERT_TRUE(library->SaveScheme(first.c_str(), pair.vendor, pair.product, original));
    // Starts at a wrong value so that the check for 1 passes only if LoadSchemes writes the count.
    u32 count = 99;
    ASSERT_TRUE(loaded.LoadSchemes(first.c_str(), count)) << first;
    EXPECT_EQ(1u, count);

    ControllerScheme* copy = loaded.FindScheme(pair.vendor, pair.product);
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(original, copy);
    EXPECT_EQ(pair.vendor, copy->GetVendor());
    EXPECT_EQ(pair.product, copy->GetProduct());
    for (u32 code = 0; code < ControllerScheme::SourceCount; ++code) {
      const ControllerTranslator* a = original->GetTranslator(code);
      const ControllerTranslator* b = copy->GetTranslator(code);
      // Both must be present or both absent; stopping here also keeps b from being followed when
      // it is null.
      ASSERT_EQ(a == nullptr, b == nullptr) << code;
      if (a) {
        EXPECT_STREQ(a->GetTypeName(), b->GetTypeName()) << code;
      }
    }
    // Same settings: the copy writes the same file, and drives a pad the same way.
    const std::string second = dir.File(("second_" + std::to_string(pair.product) + ".xml").c_str());
    ASSERT_TRUE(loaded.SaveScheme(second.c_str(), pair.vendor, pair.product, copy));
    EXPECT_EQ(ReadAll(first), ReadAll(second));
    PadState expected, actual;
    original->Translate(Busy(), expected);
    copy->Translate(Busy(), actual);
    EXPECT_EQ(0, std::memcmp(expected.buttons, actual.buttons, sizeof(expected.buttons)));
    for (u32 s = 0; s < PAD_STICK_COUNT; ++s) {
      EXPECT_EQ(expected.sticks[s].x, actual.sticks[s].x);
      EXPECT_EQ(expected.sticks[s].y, actual.sticks[s].y);
    }
    EXPECT_EQ(0, std::memcmp(&original->GetCapabilities(), &copy->GetCapabilities(), sizeof(PadCapabilities)));
  }
  // One scheme per pair: the loads must add to the repository, neither replacing earlier schemes
  // nor merging two pairs.
  EXPECT_EQ(std::size(kBuiltInPairs), loaded.GetSchemeCount());

  // Product 0x028E is 654 in decimal, hence the name. Its vendor 0x045E must be written as decimal
  // 1118, and the last search also fixes the line break and indentation.
  const std::string text = ReadAll(dir.File("first_654.xml"));
  EXPECT_NE(std::string::npos, text.find("<VendorID Data = \"1118\" />"));
  EXPECT_NE(std::string::npos, text.find("<From Data = \"9\" />"));
  EXPECT_NE(std::string::npos, text.find("<From Data = \"POV0\" />\n      <To Data = \"POVTranslator\" />"));
}

TEST_F(SchemeFile, ReadsIdentifiersAndNamesLeniently) {
  const std::string file = dir.File("lenient.xml");
  // Covers leading spaces, lower-case hex digits and trailing words: the values read must be
  // 0x045E and 654, which is 0x028E.
  WriteAll(file, FileText(SchemeText("  0x045e", "654 units", {kButton, kStick}), 1));
  ControllerSchemeRepository repository;
  u32 count = 0;
  ASSERT_TRUE(repository.LoadSchemes(file.c_str(), count));
  EXPECT_EQ(1u, count);
  ControllerScheme* scheme = repository.FindScheme(0x045E, 0x028E);
  ASSERT_NE(nullptr, scheme);
  // dynamic_cast gives null for a translator of another kind as well as for a missing one, so the
  // null checks cover both.
  auto* button = dynamic_cast<ButtonTranslator*>(scheme->GetTranslator(3));
  auto* stick = dynamic_cast<StickInput*>(scheme->GetTranslator(JoySource::lX));
  ASSERT_NE(nullptr, button);
  ASSERT_NE(nullptr, stick);
  EXPECT_EQ(5u, button->m_Button);
  EXPECT_EQ(1u, stick->m_Stick);
  EXPECT_EQ(1u, stick->m_Axis);
  EXPECT_TRUE(stick->m_Invert);
}

// A fault in one scheme must cost that scheme alone, wherever in its mappings the fault lies.
TEST_F(SchemeFile, AFailedMappingDropsOnlyItsScheme) {
  const std::vector<Mapping> good = {kButton, kStick};
  struct Case {
    const char* what;
    std::vector<Mapping> mappings;
    u32 countWritten;
  };
  // In several cases a valid mapping comes first, so a scheme already partly built has to be
  // discarded whole.
  const Case cases[] = {
      {"misspelt source name", {kButton, {"LeftXAxs", "StickInput", ""}}, 2},
      {"empty source", {{"", "ButtonTranslator", "<Button Data = \"1\" />\n"}}, 1},
      {"source code past the table", {{"141", "ButtonTranslator", "<Button Data = \"1\" />\n"}}, 1},
      {"source used twice", {kButton, kButton}, 2},
      {"unknown kind", {kButton, {"POV0", "PovTranslator", "<Up Data = \"1\" />\n"}}, 2},
      {"settings out of range", {{"4", "ButtonTranslator", "<Button Data = \"27\" />\n"}}, 1},
      {"more mappings counted than written", good, 3},
      {"huge mapping count", good, 4000000000u},
  };
  for (const Case& c : cases) {
    KeelTest::AssertCapture capture;
    const std::string file = dir.File("bad.xml");
    // The bad scheme sits between two good ones, which are still read.
    WriteAll(file, FileText(SchemeText("1", "1", good) + SchemeText("2", "2", c.mappings, c.countWritten) +
                                SchemeText("3", "3", good),
                            3));
    // A new repository for each case keeps schemes from an earlier pass out of the counts.
    ControllerSchemeRepository repository;
    u32 count = 0;
    // The result is false although two schemes were added; the count tells the caller how many got
    // through.
    EXPECT_FALSE(repository.LoadSchemes(file.c_str(), count)) << c.what;
    EXPECT_EQ(2u, count) << c.what;
    EXPECT_EQ(2u, repository.GetSchemeCount()) << c.what;
    EXPECT_EQ(nullptr, repository.FindScheme(2, 2)) << c.what;
    ControllerScheme* last = repository.FindScheme(3, 3);
    ASSERT_NE(nullptr, last) << c.what;
    // Finding the stick mapping shows that the reader found its place again after the bad scheme
    // and read the third in full.
    EXPECT_NE(nullptr, last->GetTranslator(JoySource::lX)) << c.what;
  }
}

TEST_F(SchemeFile, UnreadableFilesAddNothing) {
  KeelTest::AssertCapture capture;
  ControllerSchemeRepository repository;
  u32 count = 7;
  EXPECT_FALSE(repository.LoadSchemes(dir.File("missing.xml").c_str(), count));
  EXPECT_EQ(0u, count);

  const std::string garbage = dir.File("garbage.xml");
  WriteAll(garbage, "not a scheme file <<<");
  EXPECT_FALSE(repository.LoadSchemes(garbage.c_str(), count));
  EXPECT_EQ(0u, count);

  // A scheme count far beyond the file's content stops at its end.
  const std::string short_file = dir.File("short.xml");
  WriteAll(short_file, FileText(SchemeText("9", "9", {kButton}), 4000000000u));
  EXPECT_FALSE(repository.LoadSchemes(short_file.c_str(), count));
  EXPECT_EQ(1u, count);
  // The repository is shared with the two failed loads above, so a total of 1 also proves that
  // they added nothing.
  EXPECT_EQ(1u, repository.GetSchemeCount());

  // Counted schemes that the file does not hold add nothing.
  ControllerSchemeRepository empty;
  const std::string none = dir.File("none.xml");
  WriteAll(none, FileText("", 2));
  EXPECT_FALSE(empty.LoadSchemes(none.c_str(), count));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(0u, empty.GetSchemeCount());

  // Earlier failures may have left reports; clearing them lets the two null-path calls below be
  // checked as entries 0 and 1.
  capture.Reports().clear();
  EXPECT_FALSE(repository.LoadSchemes(nullptr, count));
  // Scheme 9/9 came from the short file, so the null path is the only bad argument.
  EXPECT_FALSE(repository.SaveScheme(nullptr, 1, 2, repository.FindScheme(9, 9)));
  ASSERT_EQ(2u, capture.reports().size());
  EXPECT_EQ("device", capture.reports()[0].condition);
  EXPECT_EQ("device", capture.reports()[1].condition);
  // A folder in the path that is a file cannot be opened.
  const std::string blocked = garbage + "/x.xml";
  EXPECT_FALSE(repository.SaveScheme(blocked.c_str(), 1, 2, repository.FindScheme(9, 9)));
}
