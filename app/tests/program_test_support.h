// What the program tests share: a test's own folder with the data the pack tool writes and a
// private runtime folder, the program started there as a subprocess with the test environment
// (SDL's offscreen video and dummy audio, no display) and its output read back, the text
// helpers that pick lines and figures out of a run's report, and the fixture of the suite
// ProgramReport, whose one run of the frame-limited program over the repository's sample data
// is made once per test binary for the tests of every file (program_report_*_test.cpp).
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace programtest {

namespace fs = std::filesystem;

struct Outcome {
  int code = -1;  // exit code; -1 when the run timed out or was killed
  std::string output;
};

void WriteText(const fs::path& path, const std::string& text);

std::string ReadText(const fs::path& path);

class Program : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // The sample data set's sources, with the configuration text given.
  void WriteData(const std::string& configuration);
  // The data folder the build writes from the repository's sample sources.
  void WriteRepositorySampleData();
  void WriteSampleData() { WriteData("SCR_ApplyPassMaxSteps = 4\nSNP_SizeMisc = 128\nSCR_Universe = 0x0B000010\n"); }

  // Starts the program in the test folder with the test environment (plus extra entries;
  // an empty value unsets the variable); its output goes to a file of the folder.
  pid_t Start(const char* program, const std::map<std::string, std::string>& extra = {});
  // Waits at most the time for the program to end.
  Outcome Wait(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(60));
  Outcome Run(const char* program, const std::map<std::string, std::string>& extra = {});

  fs::path m_Folder;
  fs::path m_Runtime;
  std::map<std::string, std::string> m_Environment;
  std::vector<pid_t> m_Running;
  std::map<pid_t, fs::path> m_Logs;
  int m_Runs = 0;
};

inline constexpr const char* kFrames = QEX_PLAIN_FRAMES_PROGRAM;
inline constexpr const char* kWorldFrames = QEX_FRAMES_PROGRAM;
inline constexpr const char* kProgram = QEX_PROGRAM;

// The summary of a world run: its lines ("qex:   name: value") by name, up to the first
// section after it.
std::map<std::string, std::string> Summary(const std::string& output);

// The number before the words in a line of figures ("..., 2.00 views, ..."); -1 without them.
double FigureBefore(const std::string& line, const std::string& words);

// The line of the output that starts with the text (without its end of line); empty without it.
std::string LineStarting(const std::string& output, const std::string& start);

// The heading and frame of one "heading of" line of the run report ("after the load" or
// "at the end"); false when the report has no such line.
bool ReadHeading(const std::string& output, const std::string& when, double* heading, int* frame);

// The first number after the head on the report line that starts with it; -1 without one.
long FigureAfter(const std::string& output, const std::string& head);

size_t CountOf(const std::string& text, const std::string& what);

// The frame-limited program's run over the repository's sample data, once for the suite: each
// test checks the lines of one section of its report. The run's output is also left in
// QEX_REPORT_COPY for the documentation test.
class ProgramReport : public ::testing::Test {
 public:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

 protected:
  static Outcome* s_Run;
};

}  // namespace programtest
