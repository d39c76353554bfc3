// The documentation stays true to the tree and to a run of the program: every repository path
// that README.md and docs/*.md name exists, every report function that docs/report.md lists is a
// function of the program's sample tour (app/tour/), and every program test it names exists (a
// stale line fails with its file and line); and the claims about a run hold for the run the
// program test made (the report it leaves in QEX_REPORT_COPY, or a run of the program's own when
// that copy is missing or older than the program): docs/report.md has a row for every section
// the program prints and none for another, the README's summary block is the program's with the
// figures that vary from run to run masked, its section list is the program's in order, and the
// figures it states as fixed (draws per frame, objects, the lines a run prints) are the run's.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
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

// The program tests' sources (the Program suite and the ProgramReport files), one after the other.
std::string ProgramTestSources(const fs::path& root) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(root / "app/tests")) {
    const std::string name = entry.path().filename().string();
    const bool program = name.rfind("program_test", 0) == 0 || name.rfind("program_report_", 0) == 0;
    if (entry.path().extension() == ".cpp" && program) files.push_back(entry.path());
  }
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
  const std::vector<std::string> stale = StaleReportRows(report, TourSources(kRoot), ProgramTestSources(kRoot));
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

// The claims about a run, checked against the run's output (standard output and error, as
// the program test and a terminal see them).

// The sections the run printed, in order: a title line ("qex: renderer") followed by its
// lines, indented by two blanks ("qex:   ...").
std::vector<std::string> PrintedSections(const std::string& output) {
  std::vector<std::string> sections;
  const std::vector<std::string> lines = Lines(output);
  for (size_t i = 0; i + 1 < lines.size(); ++i)
    if (lines[i].rfind("qex: ", 0) == 0 && lines[i].rfind("qex:  ", 0) != 0 && lines[i + 1].rfind("qex:   ", 0) == 0)
      sections.push_back(lines[i].substr(5));
  return sections;
}

// The first cells of the table of docs/report.md whose head is "| section | ...", with their lines.
std::vector<std::pair<size_t, std::string>> ReportRows(const std::string& report) {
  std::vector<std::pair<size_t, std::string>> rows;
  const std::vector<std::string> lines = Lines(report);
  size_t i = 0;
  while (i < lines.size() && lines[i].rfind("| section |", 0) != 0) ++i;
  for (i += 2; i < lines.size() && lines[i].rfind("| ", 0) == 0; ++i) {
    const size_t end = lines[i].find(" |", 2);
    rows.emplace_back(i + 1, lines[i].substr(2, end == std::string::npos ? std::string::npos : end - 2));
  }
  return rows;
}

// Sections printed without a row, and rows naming no printed section.
std::vector<std::string> StaleSectionRows(const std::string& report, const std::string& output) {
  std::vector<std::string> stale;
  const std::vector<std::string> printed = PrintedSections(output);
  const std::vector<std::pair<size_t, std::string>> rows = ReportRows(report);
  std::set<std::string> named;
  for (const auto& [line, section] : rows) {
    named.insert(section);
    if (std::find(printed.begin(), printed.end(), section) == printed.end())
      stale.push_back("docs/report.md:" + std::to_string(line) + ": a row for \"" + section + "\", a section the program does not print");
  }
  for (const std::string& section : printed)
    if (!named.count(section)) stale.push_back("docs/report.md: no row for the printed section \"" + section + "\"");
  return stale;
}

// The run's summary block: "qex: summary" up to the verdict ("qex: run ..."), with the figures
// that vary from run to run masked: the frames the load took, the frame rate, and the averages
// over the five frames after the load (a load noticed one frame late shifts them a little;
// the draws figure is checked on its own, within one draw).
std::string MaskedSummary(const std::vector<std::string>& lines) {
  static const std::regex kLoadFrames(R"(loaded in \d+ frames)");
  static const std::regex kRate(R"(\d+(\.\d+)? frames per second)");
  static const std::regex kAverage(R"(\d+\.\d+)");
  std::string summary;
  bool inside = false;
  for (const std::string& line : lines) {
    if (line == "qex: summary") inside = true;
    if (!inside) continue;
    std::string masked = std::regex_replace(std::regex_replace(line, kLoadFrames, "loaded in # frames"), kRate,
                                            "# frames per second");
    if (masked.rfind("qex:   draws per frame", 0) == 0 || masked.rfind("qex:   drawn per frame", 0) == 0)
      masked = std::regex_replace(masked, kAverage, "#");
    summary += masked + "\n";
    if (line.rfind("qex: run ", 0) == 0) break;
  }
  return summary;
}

// The README's block of the summary, its lines indented by four blanks.
std::vector<std::string> ReadmeSummaryLines(const std::string& readme) {
  std::vector<std::string> block;
  bool inside = false;
  for (const std::string& line : Lines(readme)) {
    if (line == "    qex: summary") inside = true;
    if (!inside) continue;
    if (line.rfind("    ", 0) != 0) break;
    block.push_back(line.substr(4));
    if (line.rfind("    qex: run ", 0) == 0) break;
  }
  return block;
}

// The README's list of sections: "A section per subsystem follows (world, renderer, ...)".
std::vector<std::string> ReadmeSections(const std::string& readme) {
  std::string text;
  for (const std::string& line : Lines(readme)) text += line + " ";
  const std::string head = "section per subsystem follows (";
  const size_t start = text.find(head);
  if (start == std::string::npos) return {};
  const size_t end = text.find(')', start);
  std::vector<std::string> sections;
  std::istringstream list(text.substr(start + head.size(), end - start - head.size()));
  for (std::string item; std::getline(list, item, ',');) {
    item.erase(0, item.find_first_not_of(' '));
    item.erase(item.find_last_not_of(' ') + 1);
    sections.push_back(item);
  }
  return sections;
}

// What the README says of a run that the run does not bear out: its summary block, its section
// list, and the figures it states as fixed wherever they stand (draws per frame, the world's
// objects, "about N lines" within a tenth).
std::vector<std::string> StaleReadmeClaims(const std::string& readme, const std::string& output) {
  std::vector<std::string> stale;
  const std::string summary = MaskedSummary(Lines(output));
  const std::string stated = MaskedSummary(ReadmeSummaryLines(readme));
  if (summary.empty()) stale.push_back("the run printed no summary");
  if (stated != summary) stale.push_back("README.md's summary block, masked:\n" + stated + "the run's:\n" + summary);
  std::vector<std::string> sections = PrintedSections(output);
  std::erase(sections, "summary");
  if (ReadmeSections(readme) != sections) {
    std::string listed, printed;
    for (const std::string& section : ReadmeSections(readme)) listed += (listed.empty() ? "" : ", ") + section;
    for (const std::string& section : sections) printed += (printed.empty() ? "" : ", ") + section;
    stale.push_back("README.md's section list: (" + listed + ")\nthe run's: (" + printed + ")");
  }
  std::smatch match;
  std::string draws = "?", objects = "?";
  if (std::regex_search(output, match, std::regex(R"(qex:   draws per frame after the load: (\d+\.\d+))"))) draws = match[1];
  if (std::regex_search(output, match, std::regex(R"(qex:   world: \$k[0-9A-F]+, (\d+) objects)"))) objects = match[1];
  const size_t lineCount = Lines(output).size();
  const std::vector<std::string> lines = Lines(readme);
  static const std::regex kDraws(R"((\d+\.\d+) draws per frame)");
  static const std::regex kObjects(R"(\b(\d+) objects\b)");
  static const std::regex kLineCount(R"(about (\d+) lines)");
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string where = "README.md:" + std::to_string(i + 1) + ": ";
    for (std::sregex_iterator it(lines[i].begin(), lines[i].end(), kDraws), end; it != end; ++it)
      if (draws == "?" || std::fabs(std::stod((*it)[1]) - std::stod(draws)) > 1.0)
        stale.push_back(where + (*it)[0].str() + " (the run's: " + draws + ")");
    for (std::sregex_iterator it(lines[i].begin(), lines[i].end(), kObjects), end; it != end; ++it)
      if ((*it)[1] != objects) stale.push_back(where + (*it)[0].str() + " (the run's: " + objects + ")");
    for (std::sregex_iterator it(lines[i].begin(), lines[i].end(), kLineCount), end; it != end; ++it) {
      const double said = std::stod((*it)[1]);
      if (said < lineCount * 0.9 || said > lineCount * 1.1)
        stale.push_back(where + (*it)[0].str() + " (the run's: " + std::to_string(lineCount) + ")");
    }
  }
  return stale;
}

// The report of a run of the frame-limited program over the sample data: the program test's
// copy when it is newer than the program, else a run of its own in a private folder (offscreen
// video, dummy audio, as the program test runs it) from the build folder that holds "Data".
class DocsClaims : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    std::error_code error;
    const auto copyTime = fs::last_write_time(QEX_REPORT_COPY, error);
    if (!error && copyTime >= fs::last_write_time(QEX_FRAMES_PROGRAM)) {
      s_Output = new std::string(ReadText(QEX_REPORT_COPY));
      s_Code = 0;
      return;
    }
    char folder[] = "/tmp/qex-docs-XXXXXX";
    if (!::mkdtemp(folder)) return;
    const std::string f = folder;
    const std::string command = "cd '" QEX_BUILD_ROOT "' && env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen "
                                "SDL_AUDIODRIVER=dummy XDG_RUNTIME_DIR='" + f + "' TMPDIR='" + f + "' HOME='" + f +
                                "' XDG_CACHE_HOME='" + f + "/cache' XDG_DATA_HOME='" + f + "/share' '" QEX_FRAMES_PROGRAM
                                "' >'" + f + "/out' 2>&1";
    const int status = std::system(command.c_str());
    s_Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    s_Output = new std::string(ReadText(f + "/out"));
    fs::remove_all(f, error);
  }
  static void TearDownTestSuite() {
    delete s_Output;
    s_Output = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(nullptr, s_Output);
    ASSERT_EQ(0, s_Code) << *s_Output;
  }

 protected:
  static std::string* s_Output;
  static int s_Code;
};

std::string* DocsClaims::s_Output = nullptr;
int DocsClaims::s_Code = -1;

TEST_F(DocsClaims, EveryPrintedSectionHasARowAndEveryRowAPrintedSection) {
  const std::vector<std::string> stale = StaleSectionRows(ReadText(kRoot / "docs/report.md"), *s_Output);
  EXPECT_TRUE(stale.empty()) << Joined(stale);
}

TEST_F(DocsClaims, TheReadmeSaysWhatARunPrints) {
  const std::vector<std::string> stale = StaleReadmeClaims(ReadText(kRoot / "README.md"), *s_Output);
  EXPECT_TRUE(stale.empty()) << Joined(stale);
}

// The claim checks on a small run: a section without a row, a row without a section, a summary
// that differs in a fixed figure (not in the masked ones), a section list out of order and a
// stated figure that is not the run's are each named.
TEST(Docs, TheClaimChecksNameEachStaleClaim) {
  const std::string output =
      "qex: shaders compiled: 3 in 0.1 s\nqex: summary\nqex:   world: $k00A00001, 31 objects, loaded in 12 frames\n"
      "qex:   draws per frame after the load: 152.0\nqex:   frames after the load: 5, 99.5 frames per second\n"
      "qex: run complete: every subsystem ran\nqex: world\nqex:   placed\nqex: sound\nqex:   mixed\n"
      "qex: 40 frames run, shut down in order\n";
  EXPECT_EQ((std::vector<std::string>{"summary", "world", "sound"}), PrintedSections(output));
  const std::string report = "| section | what |\n|---|---|\n| summary | a |\n| world | b |\n| cloth | c |\n";
  EXPECT_EQ((std::vector<std::string>{"docs/report.md:5: a row for \"cloth\", a section the program does not print",
                                      "docs/report.md: no row for the printed section \"sound\""}),
            StaleSectionRows(report, output));
  const std::string summary =
      "    qex: summary\n    qex:   world: $k00A00001, 31 objects, loaded in 7 frames\n"
      "    qex:   draws per frame after the load: 152.0\n    qex:   frames after the load: 5, 120.0 frames per second\n"
      "    qex: run complete: every subsystem ran\n";
  EXPECT_EQ(std::vector<std::string>{},
            StaleReadmeClaims(summary + "A section per subsystem follows (world,\nsound): about 11 lines.\n", output));
  // The averages of the summary's draw lines are masked (a draw more or less is the run's
  // timing); the frames counted after the load are not.
  const std::string drifted = summary.substr(0, summary.find("152.0")) + "152.6" + summary.substr(summary.find("152.0") + 5);
  EXPECT_EQ(std::vector<std::string>{},
            StaleReadmeClaims(drifted + "A section per subsystem follows (world, sound): 152.6 draws per frame.\n", output));
  const std::string five = "after the load: 5,";
  const std::vector<std::string> stale = StaleReadmeClaims(
      summary.substr(0, summary.find(five)) + "after the load: 6," + summary.substr(summary.find(five) + five.size()) +
          "A section per subsystem follows (sound, world): 148.0 draws per frame, 30 objects, about 190 lines.\n",
      output);
  ASSERT_EQ(5u, stale.size()) << Joined(stale);
  EXPECT_EQ(0u, stale[0].find("README.md's summary block")) << stale[0];
  EXPECT_EQ("README.md's section list: (sound, world)\nthe run's: (world, sound)", stale[1]);
  EXPECT_EQ("README.md:6: 148.0 draws per frame (the run's: 152.0)", stale[2]);
  EXPECT_EQ("README.md:6: 30 objects (the run's: 31)", stale[3]);
  EXPECT_EQ("README.md:6: about 190 lines (the run's: 11)", stale[4]);
}

}  // namespace
