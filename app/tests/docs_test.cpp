// The documentation stays true to the tree: every repository path that README.md and docs/*.md
// name exists, every report function that docs/report.md lists is a function of the program's
// sample tour (app/tour/), and every program test it names exists. A stale line fails the test
// with its file and line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = QEX_SOURCE_ROOT;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) joined += line + "\n";
  return joined;
}

// A repository path is a word that starts with one of the tree's top folders (or names a file at
// the top) and runs on over path characters; what follows it ('<module>', '…', "'s") is left out.
// Build outputs ("build/Data") start with no top folder and are not checked.
const std::regex kPathWord(
    R"((?:^|[\s(\[`'"])((?:\.ci|app|bench|cmake|contrib|data|docs|engine|fuzz|keel|motion|platform|scripts|slib|tools|tovar|wisp)/[A-Za-z0-9_./+-]*|README\.md|CMakeLists\.txt))");
const std::regex kReportFunction(R"(`(Report[A-Za-z]+)`)");
const std::regex kProgramTest(R"(`((?:Program|ProgramReport)\.[A-Za-z0-9_]+)`)");

// Lines of `text` (named `name`) that name a path missing below `root`, as "name:line: path".
std::vector<std::string> StalePaths(const std::string& name, const std::string& text, const fs::path& root) {
  std::vector<std::string> stale;
  const std::vector<std::string> lines = Lines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    for (std::sregex_iterator it(lines[i].begin(), lines[i].end(), kPathWord), end; it != end; ++it) {
      std::string path = (*it)[1].str();
      while (!path.empty() && (path.back() == '.' || path.back() == ',')) path.pop_back();
      if (!fs::exists(root / path)) stale.push_back(name + ":" + std::to_string(i + 1) + ": " + path);
    }
  }
  return stale;
}

// The names `pattern` captures in `text`, each with the line it stands on.
std::vector<std::pair<size_t, std::string>> Named(const std::string& text, const std::regex& pattern) {
  std::vector<std::pair<size_t, std::string>> named;
  const std::vector<std::string> lines = Lines(text);
  for (size_t i = 0; i < lines.size(); ++i)
    for (std::sregex_iterator it(lines[i].begin(), lines[i].end(), pattern), end; it != end; ++it)
      named.emplace_back(i + 1, (*it)[1].str());
  return named;
}

// Report functions and program tests that docs/report.md names but the program's sources lack.
std::vector<std::string> StaleReportRows(const std::string& report, const std::string& program,
                                         const std::string& programTests) {
  std::vector<std::string> stale;
  for (const auto& [line, function] : Named(report, kReportFunction))
    if (program.find("void " + function + "(") == std::string::npos)
      stale.push_back("docs/report.md:" + std::to_string(line) + ": " + function);
  for (const auto& [line, test] : Named(report, kProgramTest)) {
    const size_t dot = test.find('.');
    if (programTests.find("TEST_F(" + test.substr(0, dot) + ", " + test.substr(dot + 1) + ")") == std::string::npos)
      stale.push_back("docs/report.md:" + std::to_string(line) + ": " + test);
  }
  return stale;
}

// The sources of the program's sample tour, one after the other.
std::string TourSources(const fs::path& root) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(root / "app/tour"))
    if (entry.path().extension() == ".cpp") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::string text;
  for (const fs::path& file : files) text += ReadText(file);
  return text;
}

std::vector<fs::path> Documents() {
  std::vector<fs::path> documents;
  for (const auto& entry : fs::directory_iterator(kRoot / "docs"))
    if (entry.path().extension() == ".md") documents.push_back(entry.path());
  std::sort(documents.begin(), documents.end());
  documents.insert(documents.begin(), kRoot / "README.md");
  return documents;
}

TEST(Docs, EveryRepositoryPathNamedExists) {
  std::vector<std::string> stale;
  for (const fs::path& document : Documents()) {
    const std::vector<std::string> found =
        StalePaths(fs::relative(document, kRoot).string(), ReadText(document), kRoot);
    stale.insert(stale.end(), found.begin(), found.end());
  }
  EXPECT_TRUE(stale.empty()) << "paths named but missing:\n" << Joined(stale);
}

TEST(Docs, EveryReportSectionAndProgramTestListedExists) {
  const std::string report = ReadText(kRoot / "docs/report.md");
  ASSERT_FALSE(Named(report, kReportFunction).empty());
  const std::vector<std::string> stale = StaleReportRows(report, TourSources(kRoot),
                                                         ReadText(kRoot / "app/tests/program_test.cpp"));
  EXPECT_TRUE(stale.empty()) << Joined(stale);
}

TEST(Docs, TheReadmeIsShortAndStartsWithTheTwoCommands) {
  const std::vector<std::string> lines = Lines(ReadText(kRoot / "README.md"));
  EXPECT_LE(lines.size(), 150u);
  const std::vector<std::string> head(lines.begin(), lines.begin() + std::min<size_t>(30, lines.size()));
  EXPECT_NE(std::string::npos, Joined(head).find("scripts/run")) << Joined(head);
  EXPECT_NE(std::string::npos, Joined(head).find("scripts/test")) << Joined(head);
}

// The checks themselves, on a small tree: a renamed file, a renamed report function and a
// renamed program test are each named with their line; what exists, build outputs and
// placeholders are not.
TEST(Docs, TheChecksNameEachStaleLine) {
  const fs::path root = fs::temp_directory_path() / ("qex_docs_test_" + std::to_string(::getpid()));
  fs::create_directories(root / "app/tests");
  fs::create_directories(root / "app/tour");
  fs::create_directories(root / "keel/inc/keel");
  std::ofstream(root / "app/main.cpp") << "int main() {}\n";
  std::ofstream(root / "app/tour/kept.cpp") << "void ReportKeptSection() {}\n";
  const std::string doc =
      "Run `app/main.cpp` from `build/app/qex`; see keel/inc/keel/<module>/ and (app/tests).\n"
      "The old name: `app/old.cpp`, and app/gone.h.\n";
  EXPECT_EQ((std::vector<std::string>{"x.md:2: app/old.cpp", "x.md:2: app/gone.h"}), StalePaths("x.md", doc, root));
  const std::string report =
      "| `ReportKeptSection` | `Program.Kept`, `ProgramReport.Kept` |\n| `ReportGoneSection` | `ProgramReport.Gone` |\n";
  EXPECT_EQ((std::vector<std::string>{"docs/report.md:2: ReportGoneSection", "docs/report.md:2: ProgramReport.Gone"}),
            StaleReportRows(report, TourSources(root), "TEST_F(Program, Kept) {}\nTEST_F(ProgramReport, Kept) {}"));
  fs::remove_all(root);
}

}  // namespace
