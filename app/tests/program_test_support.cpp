// The program tests' shared folder, runner, text helpers and the ProgramReport suite's one run.
#include "app/tests/program_test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "tools/pack/packwriter.h"

namespace programtest {

// Creates the missing parent folders first, so callers can name a path several levels deep. An
// existing file is replaced, and binary mode keeps the bytes as given.
void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Program::SetUp() {
  // A writable array, not a pointer to a literal, because mkdtemp puts the generated name over the
  // X characters in place.
  char folder[] = "/tmp/qex-program-XXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(folder));
  m_Folder = folder;
  m_Runtime = m_Folder / "run";
  fs::create_directory(m_Runtime);
  fs::permissions(m_Runtime, fs::perms::owner_all);
  // Start hands these to each program it launches. An empty value, as for DISPLAY, means the
  // variable is unset in the child, not set to an empty string.
  m_Environment = {{"XDG_RUNTIME_DIR", m_Runtime.string()}, {"TMPDIR", m_Folder.string()},
                   {"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"},
                   {"HOME", m_Folder.string()}, {"XDG_CACHE_HOME", (m_Folder / "cache").string()},
                   {"XDG_DATA_HOME", (m_Folder / "share").string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
}

void Program::TearDown() {
  // Wait has already taken out the programs it reaped, so these are the ones still unreaped. Each
  // is killed and waited for before the folder is removed, so it can't write there during the
  // removal.
  for (pid_t pid : m_Running) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  std::error_code ignored;
  fs::remove_all(m_Folder, ignored);
}

void Program::WriteData(const std::string& configuration) {
  const fs::path source = m_Folder / "source";
  WriteText(source / "data.inf", "QexTest\n0x00005A17\nCompressed\n");
  WriteText(source / "Gen_Common" / "qex.cfg", configuration);
  // The universe: a model whose track waits a frame, again and again.
  WriteText(source / "Gen_Common" / "0x0B000010_universe.scs",
            "global int Frames 0\ntrack 0x0B000011 Main\n  label loop\n  float 0.0\n  keyword wait\n"
            "  jump jump loop\n");
  WriteText(source / "Video_Common" / "videos.txt", "No videos.\n");
  WriteText(source / "SndStream_Common" / "streams.txt", "No streams.\n");
  std::string error;
  ASSERT_TRUE(pack::WriteDataFolder(source.string(), (m_Folder / "Data").string(), pack::PackOptions(), &error))
      << error;
}

void Program::WriteRepositorySampleData() {
  std::string error;
  ASSERT_TRUE(pack::WriteDataFolder(QEX_SAMPLE_SOURCE, (m_Folder / "Data").string(), pack::PackOptions(), &error))
      << error;
}

pid_t Program::Start(const char* program, const std::map<std::string, std::string>& extra) {
  // The counter gives each start its own log, out0, out1 and so on, so programs running side by
  // side in one test don't mix their output.
  const fs::path log = m_Folder / ("out" + std::to_string(m_Runs++));
  // Works on a copy, so the extra entries override the defaults for this start only.
  std::map<std::string, std::string> environment = m_Environment;
  for (const auto& [name, value] : extra) environment[name] = value;
  const pid_t pid = ::fork();
  // The child leaves through _exit, not exit, so it neither flushes stdio buffers copied from the
  // test process nor runs its exit handlers.
  if (pid == 0) {
    for (const auto& [name, value] : environment) {
      if (value.empty()) ::unsetenv(name.c_str());
      else ::setenv(name.c_str(), value.c_str(), 1);
    }
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || ::chdir(m_Folder.c_str()) != 0) ::_exit(127);
    ::dup2(out, 1);
    ::dup2(out, 2);
    // The program leaves a signal it inherits ignored alone (a background job's SIGINT):
    // it starts with the default handling, as from a terminal, however the tests were run.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::execl(program, program, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  m_Running.push_back(pid);
  m_Logs[pid] = log;
  return pid;
}

// Polls every 5 ms without blocking. On a timeout the program keeps running and stays in m_Running
// for TearDown to kill, and the outcome holds code -1 with the output written so far. A program
// ended by a signal also keeps code -1.
Outcome Program::Wait(pid_t pid, std::chrono::seconds limit) {
  Outcome outcome;
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  pid_t ended = 0;
  while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (ended == pid) {
    // Once reaped, the number may be given to another process, so TearDown must no longer signal
    // it.
    std::erase(m_Running, pid);
    if (WIFEXITED(status)) outcome.code = WEXITSTATUS(status);
  }
  outcome.output = ReadText(m_Logs[pid]);
  return outcome;
}

Outcome Program::Run(const char* program, const std::map<std::string, std::string>& extra) {
  return Wait(Start(program, extra));
}

std::map<std::string, std::string> Summary(const std::string& output) {
  std::map<std::string, std::string> values;
  const size_t start = output.find("qex: summary\n");
  if (start == std::string::npos) return values;
  std::istringstream in(output.substr(start + std::strlen("qex: summary\n")));
  // The prefix is 7 characters long, so the name starts at column 7: "qex:   frames: 12" gives
  // "frames" the value "12". The first line without the prefix ends the summary.
  for (std::string line; std::getline(in, line) && line.rfind("qex:   ", 0) == 0;) {
    const size_t colon = line.find(": ", 7);
    if (colon != std::string::npos) values[line.substr(7, colon - 7)] = line.substr(colon + 2);
  }
  return values;
}

// For "3 maps, 2.00 views" and "views", the search finds the space before "views", then the one
// before "2.00", and atof reads from there.
double FigureBefore(const std::string& line, const std::string& words) {
  const size_t at = line.find(" " + words);
  if (at == std::string::npos) return -1.0;
  const size_t start = line.find_last_of(" ", at - 1);
  return std::atof(line.c_str() + (start == std::string::npos ? 0 : start + 1));
}

std::string LineStarting(const std::string& output, const std::string& start) {
  const size_t at = output.find("\n" + start);
  if (at == std::string::npos) return "";
  // On a last line without a newline, find gives npos and the huge length is cut at the end of the
  // output.
  return output.substr(at + 1, output.find('\n', at + 1) - at - 1);
}

bool ReadHeading(const std::string& output, const std::string& when, double* heading, int* frame) {
  const std::string head = "qex:   heading of $k00200003 " + when + ": ";
  const size_t at = output.find(head);
  if (at == std::string::npos) return false;
  // Both numbers must parse. The heading may already have been written when this returns false.
  return std::sscanf(output.c_str() + at + head.size(), "%lf at frame %d", heading, frame) == 2;
}

long FigureAfter(const std::string& output, const std::string& head) {
  const size_t at = output.find(head);
  if (at == std::string::npos) return -1;
  long value = -1;
  return std::sscanf(output.c_str() + at + head.size(), "%ld", &value) == 1 ? value : -1;
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  // Moves on by one character after a match, so overlapping ones count: "aa" occurs twice in
  // "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

void ProgramReport::SetUpTestSuite() {
  // Suite set-up is static and has no fixture object, so a local one is made and driven by hand.
  // The empty TestBody is there because the base class leaves it pure virtual.
  struct Runner : Program {
    void TestBody() override {}
  } runner;
  runner.SetUp();
  runner.WriteRepositorySampleData();
  std::error_code ignored;
  // Removed before the run, so a failed run doesn't leave an earlier report to be checked.
  fs::remove(QEX_REPORT_COPY, ignored);
  s_Run = new Outcome(runner.Run(kWorldFrames));
  runner.TearDown();
  // A run that ended well is left for the documentation test (app/tests/docs_test.cpp), which
  // checks the documents' claims against it: written beside, then renamed into place.
  if (s_Run->code == 0) {
    WriteText(QEX_REPORT_COPY ".new", s_Run->output);
    fs::rename(QEX_REPORT_COPY ".new", QEX_REPORT_COPY, ignored);
  }
}

void ProgramReport::TearDownTestSuite() {
  delete s_Run;
  s_Run = nullptr;
}

void ProgramReport::SetUp() {
  // A fatal failure here makes GoogleTest skip the test body, so the tests can use s_Run without
  // checking it.
  ASSERT_NE(nullptr, s_Run);
  ASSERT_EQ(0, s_Run->code) << s_Run->output;
}

Outcome* ProgramReport::s_Run = nullptr;

}  // namespace programtest
