/*
 * Tests the configuration reader, which answers lookups by scanning the loaded text line by line.
 * The fixture swaps in a fake big-file interface, and its Load stores a text behind a 32-byte
 * header under key 1 and has the reader load it. A lookup has side effects: on its way to the
 * matching line it carries out the define and undef lines it passes, so the order of lookups in a
 * test matters. Macros, targets, platform names and buffer limits are checked as well.
 */
#include "engine/app/config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/file/fileutil.h"

namespace {

// Configuration files: a 32-byte data-file header and the text.
class ConfigFiles : public FakeBigFiles {
 public:
  // A file whose header claims payloadSize (default: the text's size).
  void Add(u32 key, const std::string& text, s64 payloadSize = -1) {
    std::vector<u8> bytes(32, 0);
    const u32 size = payloadSize < 0 ? static_cast<u32>(text.size()) : static_cast<u32>(payloadSize);
    std::memcpy(&bytes[4], &size, 4);
    bytes.insert(bytes.end(), text.begin(), text.end());
    files[key] = std::move(bytes);
  }
};

class Config : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = big::GetInterface();
    big::SetInterface(&files_);
  }
  void TearDown() override {
    // Free comes before the interface is restored, and false also drops the target, so the next
    // test starts without one.
    cfg::Free(false);
    cfg::SetProjectPathQuery(nullptr);
    big::SetInterface(previous_);
  }
  void Load(const std::string& text) {
    files_.Add(1, text);
    cfg::Load(1);
  }
  std::string Str(const char* name) {
    const char* v = cfg::GetString(name, nullptr);
    return v ? v : "<missing>";
  }
  std::string Trimmed(const char* name) {
    const char* v = cfg::GetTrimmedString(name);
    return v ? v : "<missing>";
  }

  ConfigFiles files_;
  big::Interface* previous_ = nullptr;
};

TEST_F(Config, NamesMatchByPrefixAndTheFirstLineWins) {
  Load("Foo = 1\nFoo = 2\nBar =\nBaz=   \n  Indented = yes\n// Hidden = 1\n-Dash = 1\nQ = 3");
  EXPECT_EQ(1, files_.opened);
  EXPECT_EQ(1, files_.released);
  bool found = false;
  EXPECT_EQ(1, cfg::GetInt("Foo", &found));
  EXPECT_TRUE(found);
  // "Fo" is a prefix of the line's name "Foo", which is enough for a match.
  EXPECT_EQ(1, cfg::GetInt("Fo", nullptr));
  EXPECT_EQ(0, cfg::GetInt("Bar", &found));
  EXPECT_FALSE(found);
  EXPECT_EQ("<missing>", Str("Baz"));
  EXPECT_EQ("yes", Str("Indented"));
  EXPECT_EQ("<missing>", Str("Hidden"));
  EXPECT_EQ("<missing>", Str("//"));
  EXPECT_EQ("<missing>", Str("-Dash"));
  EXPECT_EQ("<missing>", Str(""));
  EXPECT_EQ("<missing>", Str("Missing"));
  u32 next = 0;
  EXPECT_STREQ("3", cfg::GetString("Q", &next));
  // Q ends the text without a newline, so the offset after it equals the text length: the file
  // size less the 32-byte header.
  EXPECT_EQ(files_.files[1].size() - 32, next);
}

TEST_F(Config, ValueForms) {
  Load("S = abc // note\r\nF = -12.25\nK = 0x1a2B3c4D99\nK2 = 1234\nK3 = 0xZZ\nL = 1, -2;3\nI = 42abc\n"
       "P = 0.5\n");
  // The comment and the line end are cut, but the blank before the comment stays; the trimmed form
  // removes it.
  EXPECT_EQ("abc ", Str("S"));
  EXPECT_EQ("abc", Trimmed("S"));
  EXPECT_FLOAT_EQ(-12.25f, cfg::GetFloat("F", nullptr));
  EXPECT_EQ(-12, cfg::GetInt("F", nullptr));
  EXPECT_EQ(42, cfg::GetInt("I", nullptr));
  EXPECT_FLOAT_EQ(0.5f, cfg::GetFloat("P", nullptr));
  bool found = false;
  // Eight hex digits are read, so the trailing 99 is dropped. K2 has no 0x and gives 0, yet still
  // counts as found.
  EXPECT_EQ(0x1A2B3C4Du, cfg::GetKeyValue("K", &found));
  EXPECT_EQ(0u, cfg::GetKeyValue("K2", &found));
  EXPECT_TRUE(found);
  EXPECT_EQ(0u, cfg::GetKeyValue("K3", nullptr));
  EXPECT_EQ(0u, cfg::GetKeyValue("None", &found));
  EXPECT_FALSE(found);
  // The nines show that unused entries are overwritten: three values fill a list of five as 1, -2,
  // 3, 0, 0, and the count returned is the 5 asked for.
  s32 list[5] = {9, 9, 9, 9, 9};
  EXPECT_EQ(5u, cfg::GetIntList("L", list, 5, &found));
  EXPECT_EQ(1, list[0]);
  EXPECT_EQ(-2, list[1]);
  EXPECT_EQ(3, list[2]);
  EXPECT_EQ(0, list[3]);
  EXPECT_EQ(0, list[4]);
  s32 two[2] = {};
  EXPECT_EQ(2u, cfg::GetIntList("L", two, 2, nullptr));
  EXPECT_EQ(-2, two[1]);
  EXPECT_EQ(0u, cfg::GetIntList("None", list, 5, &found));
}

TEST_F(Config, ConditionalsNestAndDefinitionsPersist) {
  Load("#ifdef PC\nA = in\n#else\nA = out\n#endif\n"
       "#ifdef NOPE\n#ifdef PC\nB = deep\n#else\nB = deepelse\n#endif\n#define MADE\n#else\nB = outer\n#endif\n"
       "#ifdef MADE\nC = made\n#endif\nC = plain\n"
       "#define LATE\nD = 1\n#undef LATE2\n");
  EXPECT_EQ("in", Str("A"));
  // NOPE is undefined, so the inner PC block is skipped together with its else branch, and the
  // outer else supplies B.
  EXPECT_EQ("outer", Str("B"));
  // A define line acts inside a skipped region.
  EXPECT_TRUE(cfg::IsDefined("MADE"));
  bool inConditional = false;
  const char* lineStart = nullptr;
  ASSERT_NE(nullptr, cfg::FindValue("C", &inConditional, &lineStart, nullptr));
  EXPECT_TRUE(inConditional);
  EXPECT_EQ("made", Str("C"));
  // The lookup of A stopped before the define of LATE; the lookup of D read it.
  EXPECT_FALSE(cfg::IsDefined("LATE"));
  // Called for its scan; the value is not needed.
  Str("D");
  EXPECT_TRUE(cfg::IsDefined("LATE"));
  cfg::Undefine("LATE");
  EXPECT_FALSE(cfg::IsDefined("LATE"));
}

TEST_F(Config, DefinitionsFromLookupsDecideLaterScans) {
  Load("#ifdef LATER\nX = seen\n#endif\nY = 1\n#define LATER\n");
  // The define stands below the block, so this scan meets the block before LATER exists.
  EXPECT_EQ("<missing>", Str("X"));
  EXPECT_EQ("<missing>", Str("Z"));  // a full scan defines LATER
  EXPECT_EQ("seen", Str("X"));

  // Define and undef lines act inside skipped regions and inactive target blocks.
  Load("#ifdef NOPE\n#undef GONE\n#endif\n#begintarget EDITOR\n#define INBLOCK\n#endtarget\n");
  // Defined after Load and before the scan, so that the undef line in the skipped region has
  // something to remove.
  cfg::Define("GONE");
  EXPECT_EQ("<missing>", Str("Z"));
  EXPECT_FALSE(cfg::IsDefined("GONE"));
  EXPECT_TRUE(cfg::IsDefined("INBLOCK"));
}

TEST_F(Config, TargetBlocks) {
  const std::string text =
      "#begintarget PC\nA = pc\n#begintarget EDITOR\nB = pceditor\n#endtarget\nC = pc2\n#endtarget\n"
      "#begintarget EDITOR\nD = editor\n#endtarget\nE = plain\n";
  Load(text);
  EXPECT_EQ("<missing>", Str("A"));  // no target: every block inactive
  EXPECT_EQ("plain", Str("E"));
  // A block is active when its full name starts the target, ignoring case. Nested blocks join
  // their names with a plus, so PC and PC+EDITOR both match here, while the top-level EDITOR block
  // does not and D stays unfound.
  cfg::SetTarget("pc+editor");
  EXPECT_EQ("pc", Str("A"));
  EXPECT_EQ("pceditor", Str("B"));
  EXPECT_EQ("pc2", Str("C"));
  EXPECT_EQ("<missing>", Str("D"));
  cfg::SetTarget("PC");
  EXPECT_EQ("<missing>", Str("B"));
  EXPECT_EQ("pc2", Str("C"));
  std::vector<std::string> names;
  for (const char* n = cfg::FirstTargetName(); n; n = cfg::NextTargetName()) names.push_back(n);
  EXPECT_EQ((std::vector<std::string>{"PC", "PC+EDITOR", "EDITOR"}), names);

  cfg::SetTarget("Default");
  EXPECT_EQ(nullptr, cfg::GetTarget());
  EXPECT_TRUE(cfg::IsTarget(nullptr));
  cfg::SetTarget("PC");
  // IsTarget compares case, unlike the block match above.
  EXPECT_TRUE(cfg::IsTarget("PC"));
  EXPECT_FALSE(cfg::IsTarget("pc"));
  EXPECT_FALSE(cfg::IsTarget(nullptr));
  // Loading keeps the target; freeing without the flag drops it.
  cfg::Load(1);
  EXPECT_STREQ("PC", cfg::GetTarget());
  cfg::Free(false);
  EXPECT_EQ(nullptr, cfg::GetTarget());
}

TEST_F(Config, LimitsOfDefinitionsAndBlocks) {
  std::string text;
  for (int i = 0; i < 33; ++i) text += "#begintarget T" + std::to_string(i) + "\nV" + std::to_string(i) + " = " + std::to_string(i) + "\n#endtarget\n";
  Load(text);
  cfg::SetTarget("T");  // activates every block whose name starts the target: none here
  cfg::SetTarget("T3");
  EXPECT_EQ("3", Str("V3"));
  // T0 to T31 take the 32 places, so T32 gets no block and its line stays inactive even with the
  // matching target.
  cfg::SetTarget("T32");
  EXPECT_EQ("<missing>", Str("V32"));  // the 33rd block is never created
  cfg::SetTarget("T31");
  EXPECT_EQ("31", Str("V31"));
  EXPECT_EQ("31", Str("V31"));  // found again once the limit is reached
  cfg::SetTarget("T3");
  EXPECT_EQ("3", Str("V3"));

  // PC and D0 to D254 make 256 definitions; D255 is the first one refused.
  for (int i = 0; i < 300; ++i) cfg::Define(("D" + std::to_string(i)).c_str());
  EXPECT_TRUE(cfg::IsDefined("PC"));
  EXPECT_TRUE(cfg::IsDefined("D254"));
  EXPECT_FALSE(cfg::IsDefined("D255"));
  cfg::Define(nullptr);
  EXPECT_FALSE(cfg::IsDefined(nullptr));
}

TEST_F(Config, TargetFromTheFile) {
  Load("CFG_Target = PC+EDITOR // chosen\n");
  // The comment and the blank before it must not become part of the target.
  cfg::TakeTargetFromFile();
  EXPECT_STREQ("PC+EDITOR", cfg::GetTarget());
  Load("CFG_Target = Default\n");
  cfg::TakeTargetFromFile();
  EXPECT_EQ(nullptr, cfg::GetTarget());
}

TEST_F(Config, MacroTable) {
  cfg::SetProjectPathQuery([] { return "proj\\games"; });
  Load("<zeta> = z\\path  \n<Alpha> = a\n<none> =\nUse = <zeta>/x <Alpha>\n");
  EXPECT_STREQ("a", cfg::ExpandMacro("<Alpha>"));
  // The table trims the value and turns backslashes into slashes; the direct answer further down
  // keeps the backslash.
  EXPECT_STREQ("z/path", cfg::ExpandMacro("<zeta>"));
  EXPECT_EQ(nullptr, cfg::ExpandMacro("<none>"));
  EXPECT_EQ(nullptr, cfg::ExpandMacro("zeta"));
  EXPECT_STREQ(GetExecutableFolder(), cfg::ExpandMacro("<$exepath$>"));
  EXPECT_STREQ(GetCurrentFolder(), cfg::ExpandMacro("<$currpath$>"));
  EXPECT_STREQ("proj/games", cfg::ExpandMacro("<$projectpath$>"));
  std::vector<std::string> tokens;
  for (const char* t = cfg::FirstMacroToken(); t; t = cfg::NextMacroToken()) tokens.push_back(t);
  // Tokens come in file order with repeats, including those used inside a value.
  EXPECT_EQ((std::vector<std::string>{"<zeta>", "<Alpha>", "<none>", "<zeta>", "<Alpha>"}), tokens);
  // Before the table exists the lines answer directly.
  cfg::FreeMacroTable();
  EXPECT_STREQ("z\\path", cfg::ExpandMacro("<zeta>"));
  // A token without ">" within reach ends the collection.
  Load("<a> = 1\n<" + std::string(300, 'x') + "> = 2\n<b> = 3\n");
  EXPECT_STREQ("1", cfg::ExpandMacro("<a>"));
  EXPECT_EQ(nullptr, cfg::ExpandMacro("<b>"));
}

TEST_F(Config, PlatformsAndCopy) {
  EXPECT_STREQ("PC", cfg::PlatformName());
  // Text after a known name is accepted, so "editorX" gives 5, and case is ignored.
  EXPECT_EQ(5, cfg::PlatformIndex("editorX"));
  EXPECT_EQ(0, cfg::PlatformIndex("pc"));
  EXPECT_EQ(-1, cfg::PlatformIndex("WI"));
  EXPECT_EQ(-1, cfg::PlatformIndex(nullptr));
  EXPECT_STREQ("Unknown", cfg::PlatformNameOfIndex(9));
  EXPECT_STREQ("Unknown", cfg::PlatformNameOfIndex(-1));
  EXPECT_STREQ("CAFE", cfg::PlatformNameOfIndex(4));
  char small[4];
  // The size counts the terminator: three characters fit in 4 bytes and four do not, yet the
  // refused copy leaves a terminated "abc".
  EXPECT_TRUE(cfg::CopyString(small, 4, "abc"));
  EXPECT_FALSE(cfg::CopyString(small, 4, "abcd"));
  EXPECT_STREQ("abc", small);
  EXPECT_FALSE(cfg::CopyString(small, 4, nullptr));
}

TEST_F(Config, UnsafeInputStaysInBounds) {
  // A payload size past the end of the file gives only the bytes that exist.
  files_.Add(2, "A = 1\nB = 2", 100000);
  cfg::Load(2);
  EXPECT_EQ("2", Str("B"));
  // A file that does not open leaves every lookup missing.
  cfg::Load(99);
  EXPECT_EQ("<missing>", Str("A"));
  EXPECT_STREQ(nullptr, cfg::GetTrimmedString("A"));
  // Long values and names are cut to their buffers.
  Load("Long = " + std::string(5000, 'v') + "\n#define " + std::string(400, 'd') + "\n");
  EXPECT_EQ(std::string(1023, 'v'), Str("Long"));
  // The lookup of Long stopped at its own line; this failed one scans on and reaches the define,
  // whose name is cut from 400 to 255 characters.
  Str("Nothing");
  EXPECT_TRUE(cfg::IsDefined(std::string(255, 'd').c_str()));
  // No file at all.
  big::SetInterface(nullptr);
  // Loading without an interface still drops the earlier text, so Long is no longer found.
  cfg::Load(1);
  EXPECT_EQ("<missing>", Str("Long"));
}

}  // namespace
