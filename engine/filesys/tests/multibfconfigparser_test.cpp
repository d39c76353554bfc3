/*
 * Runs a parser that turns lines of text into rules mapping virtual folders to real paths, and
 * checks the rules, variables, line numbers and error texts it produces. A test writes a
 * configuration, builds a parser from its name, calls Parse() and then reads the results back from
 * the parser. Parse() returns the number of errors, and good lines still yield rules when others
 * fail. Real paths resolve against the folder part of the configuration's name, which is random
 * here, so expected paths are built from that folder name.
 */
#include "engine/filesys/devices/multibfconfigparser.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A folder below the current one (configuration names are relative to the data folder, which is
// the current folder here), removed afterwards.
class LocalFolder {
 public:
  LocalFolder() {
    // mkdtemp() overwrites the six X characters in place, so it needs a writable buffer of the
    // same length. The final name is known only after the call.
    std::string pattern = "qexcfg.XXXXXX";
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    m_Name = pattern;
  }
  ~LocalFolder() {
    std::error_code ec;
    // The overload with an error code reports a failed removal without throwing, which matters
    // inside a destructor.
    std::filesystem::remove_all(m_Name, ec);
  }
  const std::string& Name() const { return m_Name; }
  // Writes the configuration text as name/file; the configuration name uses a backslash.
  std::string Write(const std::string& file, const std::string& text) const {
    // The temporary stream is closed at the end of this statement, so the text is on disk before a
    // parser opens it. Binary mode keeps "\r\n" as written.
    std::ofstream(m_Name + "/" + file, std::ios::binary) << text;
    return m_Name + "\\" + file;
  }

 private:
  std::string m_Name;
};

// Copies of a parser's results, which stay valid after the parser and its folder are gone.
struct Parsed {
  u32 errors;
  std::string errorText;
  std::vector<MappingRule> rules;
};

// The folder is removed on return. Tests that compare whole real paths mostly make their own
// LocalFolder, since its name is not handed back.
Parsed ParseText(const std::string& text) {
  LocalFolder folder;
  MultiBFConfigParser parser(folder.Write("maps.txt", text).c_str());
  Parsed parsed;
  parsed.errors = parser.Parse();
  EXPECT_EQ(parsed.errors, parser.ErrorCount());
  parsed.errorText = parser.ErrorText();
  parsed.rules = parser.Rules();
  return parsed;
}

TEST(MultiBFConfigParser, EmptyAndMissingFiles) {
  Parsed empty = ParseText("");
  EXPECT_EQ(empty.errors, 0u);
  EXPECT_TRUE(empty.rules.empty());

  // No line has been read when the file can't be opened, so the error carries line number 0. The
  // message repeats the name as given, backslash included.
  MultiBFConfigParser missing("qex-no-such-folder\\maps.txt");
  EXPECT_EQ(missing.Parse(), 1u);
  EXPECT_EQ(missing.ErrorText(),
            "qex-no-such-folder\\maps.txt(0) : error : Can not open config file qex-no-such-folder\\maps.txt\n");
  EXPECT_TRUE(missing.Rules().empty());
}

TEST(MultiBFConfigParser, SetAndDefineSubstituteButOnlySetIsAVariable) {
  LocalFolder folder;
  MultiBFConfigParser parser(folder.Write("maps.txt",
                                         "; comment\n"
                                         "set DriveName = \"my drive\"\r\n"
                                         "define PAK = packs\\main\n"
                                         "\n"
                                         "//DriveName/ //PAK.bf <*>\n")
                                 .c_str());
  ASSERT_EQ(parser.Parse(), 0u) << parser.ErrorText();
  // The old text shows that GetVariable() writes its output. Asking for PAK then replaces "my
  // drive" with an empty string, so an unknown name clears the value instead of leaving it.
  std::string value = "stale";
  parser.GetVariable("DriveName", value);
  EXPECT_EQ(value, "my drive");
  parser.GetVariable("PAK", value);
  EXPECT_EQ(value, "");
  // Variable names are case-sensitive.
  parser.GetVariable("drivename", value);
  EXPECT_EQ(value, "");
  ASSERT_EQ(parser.Rules().size(), 1u);
  const MappingRule& rule = parser.Rules()[0];
  // The quotes are dropped, the space in the value does not split the word, and the leading double
  // slash becomes a single one.
  EXPECT_EQ(rule.virtualPath, "/my drive/");
  // "//PAK.bf" becomes "packs\main.bf" below the configuration's folder, with its backslash turned
  // into a slash. The .bf ending then selects the kind.
  EXPECT_EQ(rule.realPath, folder.Name() + "/packs/main.bf");
  EXPECT_EQ(rule.kind, MappingRule::kBigFile);
  EXPECT_EQ(parser.LineNumber(), 5u);
}

TEST(MultiBFConfigParser, SubstitutionResumesAfterTheValue) {
  // The value contains its own name. Scanning the inserted text again would never end; resuming
  // behind it turns "//A/x" into "//A/A/x" and stops.
  Parsed parsed = ParseText("define A = A/A\n//v/ //A/x <*>\n");
  ASSERT_EQ(parsed.errors, 0u) << parsed.errorText;
  ASSERT_EQ(parsed.rules.size(), 1u);
  EXPECT_TRUE(parsed.rules[0].realPath.ends_with("/A/A/x"));
}

// Each bad line counts one error with this message, and no rule.
TEST(MultiBFConfigParser, BadLinesCountOneErrorEach) {
  // The configuration lies one folder deep, so the first ".." of "//../../x" reaches the data
  // folder and the second would leave it; backslashes make no difference. A missing word is
  // reported like a wrong one, as "//a/" shows. Where ">" is expected, the message quotes the last
  // character of the line: "v" for "<*.wav".
  const struct {
    const char* line;
    const char* message;
  } cases[] = {
      {"set A b", "Syntax error : found \"b\", expected \"=\" "},
      {"set A", "Syntax error : found \"\", expected \"=\" "},
      {"define A =", "Syntax error : missing value after \"=\" "},
      {"a/ //x <*>", "Syntax error : Word[0] should start with //"},
      {"//a/", "Syntax error : Word[1] should start with //"},
      {"//a/ x <*>", "Syntax error : Word[1] should start with //"},
      {"//a/b //x <*>", "Syntax error : Word[0] should end with \"/\" or \"/...\". Found //a/b"},
      {"//a/ //x", "Syntax error : found \"\", expected \"<\""},
      {"//a/ //x *.wav>", "Syntax error : found \"*\", expected \"<\""},
      {"//a/ //x <*.wav", "Syntax error : found \"v\", expected \">\""},
      {"//a/ //x <*> x", "Syntax error : found \"x\", expected \">\""},
      {"//a/ //../../x <*>", "Syntax error : Word[1] names a path outside the data folder. Found //../../x"},
      {"//a/ //..\\..\\x <*>", "Syntax error : Word[1] names a path outside the data folder. Found //..\\..\\x"},
      {"//a/ //\\..\\..\\x <*>", "Syntax error : Word[1] names a path outside the data folder. Found //\\..\\..\\x"},
  };
  for (const auto& c : cases) {
    LocalFolder folder;
    const std::string name = folder.Write("maps.txt", std::string("\n") + c.line + "\n");
    MultiBFConfigParser parser(name.c_str());
    EXPECT_EQ(parser.Parse(), 1u) << c.line;
    EXPECT_EQ(parser.ErrorText(), name + "(2) : error : " + c.message + "\n") << c.line;
    EXPECT_TRUE(parser.Rules().empty()) << c.line;
  }
}

TEST(MultiBFConfigParser, OneBadLineDoesNotStopTheOthers) {
  Parsed parsed = ParseText("set A b\n//a/ //x <*>\n//b //y <*>\n//c/ //z <*>\n");
  EXPECT_EQ(parsed.errors, 2u);
  ASSERT_EQ(parsed.rules.size(), 2u);
  EXPECT_EQ(parsed.rules[1].virtualPath, "/c/");
  EXPECT_NE(parsed.errorText.find("(1) : error : "), std::string::npos);
  EXPECT_NE(parsed.errorText.find("(3) : error : "), std::string::npos);
}

TEST(MultiBFConfigParser, RuleFields) {
  // The seven lines cover a subfolder mark, several patterns, a share, two malformed drives, a
  // leading backslash and a quoted pattern. With the drives dropped, "//d/" and "//e/" become
  // rules 3 and 4.
  Parsed parsed = ParseText(
      "//x/... //C:/y.BFZ <*.*>\n"
      "//sound/music/ //data/pak.bf < *.WAV\t*.bin >\n"
      "//a/ //\\\\server\\share\\d <*>\n"
      "//b/ //1:/x <*>\n"
      "//c/ //C:x <*>\n"
      "//d/ //\\data <*>\n"
      "//e/ //sub/../up/ <\"a b\">\n");
  ASSERT_EQ(parsed.errors, 0u) << parsed.errorText;
  ASSERT_EQ(parsed.rules.size(), 5u);  // the malformed drives are dropped without an error

  const MappingRule& x = parsed.rules[0];
  EXPECT_EQ(x.virtualPath, "/x/");
  EXPECT_EQ(x.virtualComponents, std::vector<std::string>{"x"});
  // The ending is matched without regard to case, while the path keeps its spelling. "..." is
  // taken off the virtual path and sets subFolders, and "*.*" is reduced to "*".
  EXPECT_EQ(x.realPath, "C:/y.BFZ");
  EXPECT_EQ(x.subFolders, 1u);
  EXPECT_EQ(x.kind, MappingRule::kCompressedBigFile);
  EXPECT_EQ(x.patterns, std::vector<std::string>{"*"});
  EXPECT_TRUE(MultiBFConfigParser::IsWindowsRooted(x.realPath));

  const MappingRule& sound = parsed.rules[1];
  EXPECT_EQ(sound.virtualComponents, (std::vector<std::string>{"sound", "music"}));
  EXPECT_EQ(sound.subFolders, 0u);
  // Patterns are separated by blanks or tabs and stored in lower case.
  EXPECT_EQ(sound.patterns, (std::vector<std::string>{"*.wav", "*.bin"}));

  EXPECT_EQ(parsed.rules[2].realPath, "//server/share/d");
  EXPECT_EQ(parsed.rules[2].kind, MappingRule::kWin32);
  EXPECT_TRUE(MultiBFConfigParser::IsWindowsRooted(parsed.rules[2].realPath));
  // A leading backslash goes below the configuration folder's first two characters (its drive).
  const std::string folder = parsed.rules[1].realPath.substr(0, parsed.rules[1].realPath.find('/'));
  // With a folder called "qexcfg.abc123" the first two characters are "qe", so "\data" becomes
  // "qe/data".
  EXPECT_EQ(parsed.rules[3].realPath, folder.substr(0, 2) + "/data");
  EXPECT_FALSE(MultiBFConfigParser::IsWindowsRooted(parsed.rules[3].realPath));
  // ".." inside the configuration's folder is folded away.
  EXPECT_EQ(parsed.rules[4].realPath, folder + "/up/");
  EXPECT_EQ(parsed.rules[4].patterns, std::vector<std::string>{"a b"});
}

TEST(MultiBFConfigParser, RealPathsResolveBelowTheConfigurationFolder) {
  LocalFolder cfg;
  const std::string name = cfg.Write("maps.txt", "//data/ //data/pak.bf <*>\n//up/ //../other <*>\n");
  MultiBFConfigParser parser(name.c_str());
  ASSERT_EQ(parser.Parse(), 0u) << parser.ErrorText();
  ASSERT_EQ(parser.Rules().size(), 2u);
  EXPECT_EQ(parser.Rules()[0].realPath, cfg.Name() + "/data/pak.bf");
  EXPECT_EQ(parser.Rules()[0].kind, MappingRule::kBigFile);
  // A single ".." is allowed: it climbs from the configuration's folder to the data folder and no
  // further, so the folder name drops out of the path.
  EXPECT_EQ(parser.Rules()[1].realPath, "other");
}

TEST(MultiBFConfigParser, ANameWithoutFolderResolvesBelowTheCurrentFolder) {
  // The process id keeps test processes that share the current folder from writing the same file.
  const std::string name = "qexcfg-" + std::to_string(::getpid()) + ".txt";
  std::ofstream(name) << "//a/ //data/pak.bf <*>\n//b/ //\\x <*>\n//c/ ///etc <*>\n//d/ //../x <*>\n";
  MultiBFConfigParser parser(name.c_str());
  EXPECT_EQ(parser.Parse(), 2u) << parser.ErrorText();
  // Removed before the first ASSERT, which could leave the test early and the file behind.
  std::filesystem::remove(name);
  ASSERT_EQ(parser.Rules().size(), 2u);
  EXPECT_EQ(parser.Rules()[0].realPath, "data/pak.bf");
  // Without a folder in the name there are no two leading characters to put in front, so "\x" is
  // simply "x". "///etc" and "//../x" are the two errors, as the line numbers below confirm.
  EXPECT_EQ(parser.Rules()[1].realPath, "x");
  EXPECT_NE(parser.ErrorText().find("(3) : error : "), std::string::npos);
  EXPECT_NE(parser.ErrorText().find("(4) : error : "), std::string::npos);
}

TEST(MultiBFConfigParser, LongLinesGoOnAsTheNextLine) {
  // 1500 characters: a rule padded to 1023, then the rest, which holds a second rule.
  std::string first = "//a/ //x <*>";
  // The padding fills the first piece exactly, so the cut falls right before "//b/" and both
  // pieces are complete rules with trailing blanks.
  first.resize(MultiBFConfigParser::kMaxLine, ' ');
  std::string rest = "//b/ //y <*>";
  rest.resize(1500 - MultiBFConfigParser::kMaxLine, ' ');
  LocalFolder folder;
  MultiBFConfigParser parser(folder.Write("maps.txt", first + rest + "\nset A b").c_str());
  EXPECT_EQ(parser.Parse(), 1u);
  EXPECT_EQ(parser.Rules().size(), 2u);
  EXPECT_EQ(parser.LineNumber(), 3u);
  EXPECT_NE(parser.ErrorText().find("(3) : error : "), std::string::npos);
}

TEST(MultiBFConfigParser, DebugOutListsTheRules) {
  LocalFolder folder;
  MultiBFConfigParser parser(folder.Write("maps.txt", "//a/... //w <*.wav *.*>\n//b/ //p.bfz <*>\n").c_str());
  ASSERT_EQ(parser.Parse(), 0u);
  const std::string dir = folder.Name();
  // The whole text is compared, so spacing, tabs and rule order matter. Patterns appear as stored,
  // "*.*" as "*", and a path without a pack ending is listed as Win32.
  EXPECT_EQ(parser.debugOut(), ">> MultiBFConfigParser::debugOut()\n"
                               "/a/ <-> " + dir + "/w [subDirs : yes] [FileSys : Win32]\n"
                               "\t*.wav\n\t*\n"
                               "/b/ <-> " + dir + "/p.bfz [subDirs : no] [FileSys : CompressedBigFile]\n"
                               "\t*\n"
                               "<< MultiBFConfigParser::debugOut()\n");
}

}  // namespace
