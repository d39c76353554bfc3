// The executables as subprocesses, each in a temporary folder of its own holding the
// "Data" folder the pack tool writes, with a private runtime folder (so the single-
// instance lock of one test never meets another's), SDL's offscreen video and dummy
// audio, and no display. The start-up, failure and instance tests (Program) run the program
// each in their own way; the frame-limited program's report over the repository's sample data
// is made once for the suite ProgramReport, one test per report section, in the
// program_report_*_test.cpp files (the shared run and helpers: program_test_support.h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/program_test_support.h"
#include "keel/core/types.h"
#include "tools/pack/packwriter.h"

namespace programtest {
namespace {

TEST_F(Program, TheFrameLimitedProgramRunsOnTheSampleDataAndShutsDown) {
  WriteSampleData();
  const Outcome outcome = Run(kFrames);
  EXPECT_EQ(0, outcome.code) << outcome.output;
  EXPECT_NE(std::string::npos, outcome.output.find("qex: 102 frames run, shut down in order")) << outcome.output;
  EXPECT_EQ(std::string::npos, outcome.output.find("error")) << outcome.output;
}

// The lines of the world report that a load gives, whichever way the world was loaded: the
// world and its objects (without how it was read), the grandchild and the proxies.
std::vector<std::string> WorldLines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("qex:   world", 0) == 0 || line.find("grandchild") != std::string::npos ||
        line.find("proxies") != std::string::npos)
      lines.push_back(line.substr(0, std::min(line.find(" read by"), line.find(", loaded"))));
  return lines;
}

TEST_F(Program, TheStartUpLoadGivesTheSameWorldAsTheLoadingThread) {
  WriteRepositorySampleData();
  const Outcome loaded = Run(kWorldFrames);
  const Outcome atStart = Run(QEX_WOG_PROGRAM);
  ASSERT_EQ(0, loaded.code) << loaded.output;
  ASSERT_EQ(0, atStart.code) << atStart.output;
  EXPECT_NE(std::string::npos, atStart.output.find("qex:   world $k00A00001 read by the main thread\n")) << atStart.output;
  EXPECT_EQ(WorldLines(loaded.output), WorldLines(atStart.output)) << loaded.output << atStart.output;
  // (The world's lines, the grandchild's, the proxies' and the world ray's.)
  EXPECT_EQ(5u, WorldLines(atStart.output).size()) << atStart.output;
  // Its verdict asks for no sample of the request it did not make.
  EXPECT_NE(std::string::npos, atStart.output.find("\nqex: run complete: every subsystem ran; 1 expected refusal\n"))
      << atStart.output;
}

// The "[Shaders]Compiling ..." lines of a run: each names the effect, the technique, the
// masks and the defines of one program it compiled.
std::set<std::string> CompiledShaders(const std::string& output) {
  std::set<std::string> compiled;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (const size_t at = line.find("[Shaders]Compiling "); at != std::string::npos) compiled.insert(line.substr(at));
  return compiled;
}

// A later start compiles no program an earlier one compiled: the cache serves them. How many
// frames a run draws after the load depends on the machine's speed (frame times are real),
// and a run that reaches a step the earlier ones did not (the lighting's albedo step under
// load) compiles that step's programs once, which the cache files then grow by.
TEST_F(Program, ALaterStartCompilesNoShaderAndTheCacheFilesKeepTheirSize) {
  WriteSampleData();
  // The cache is the user's private one under the temporary folder; the program's own
  // folder (shared by every run of this build) takes no write.
  const fs::path cache = m_Folder / "Tarro" / "Cache";
  const fs::path programCache = fs::path(kFrames).parent_path() / "Cache";
  // A build folder whose programs ran before the cache moved holds an old one, which would
  // seed the first start: the program must not make it again.
  fs::remove_all(programCache);
  const Outcome first = Run(kFrames);
  EXPECT_EQ(0, first.code) << first.output;
  std::set<std::string> compiledBefore = CompiledShaders(first.output);
  EXPECT_FALSE(compiledBefore.empty()) << first.output;
  ASSERT_TRUE(fs::exists(cache / "fxlist_PC.fxl")) << first.output;
  auto keys = fs::file_size(cache / "keyList_PC.kl");
  std::uintmax_t programs = 0;
  bool merged = false;
  for (int start = 2; start <= 3; ++start) {
    SCOPED_TRACE(start);
    const Outcome later = Run(kFrames);
    EXPECT_EQ(0, later.code) << later.output;
    const std::set<std::string> compiled = CompiledShaders(later.output);
    for (const std::string& line : compiled) EXPECT_EQ(0u, compiledBefore.count(line)) << line;
    if (compiled.empty()) {
      EXPECT_EQ(keys, fs::file_size(cache / "keyList_PC.kl"));
      // The second start merges the programs the first compiled twice; the size then holds.
      if (merged) {
        EXPECT_EQ(programs, fs::file_size(cache / "fxlist_PC.fxl"));
      }
      merged = true;
    } else {
      EXPECT_LE(keys, fs::file_size(cache / "keyList_PC.kl"));
      merged = false;
    }
    keys = fs::file_size(cache / "keyList_PC.kl");
    programs = fs::file_size(cache / "fxlist_PC.fxl");
    compiledBefore.insert(compiled.begin(), compiled.end());
  }
  EXPECT_FALSE(fs::exists(cache / "FxList.tmp"));
  EXPECT_FALSE(fs::exists(programCache));
}

// True once the process catches SIGTERM (its handler is in place).
bool CatchesTermination(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
  return false;
}

TEST_F(Program, ATerminationRequestDuringStartUpEndsTheRunWithItsOwnMessage) {
  WriteRepositorySampleData();
  const fs::path socket = m_Runtime / "Tarrow_{6B1E4D2A-93C7-4F58-A0D1-2E7C5B9F3A64}.window";
  // The points of start-up at which the request comes: as soon as the program catches it
  // (the first thing it does), after its first line, and once its window exists.
  struct Point {
    const char* what;
    int signal;
    bool (*reached)(Program&, pid_t);
  };
  const Point points[] = {
      {"the handler in place", SIGTERM, [](Program&, pid_t pid) { return CatchesTermination(pid); }},
      {"the first line", SIGTERM,
       [](Program& p, pid_t pid) { return ReadText(p.m_Logs[pid]).find("deliberately damaged") != std::string::npos; }},
      {"the first line, an interrupt", SIGINT,
       [](Program& p, pid_t pid) { return ReadText(p.m_Logs[pid]).find("deliberately damaged") != std::string::npos; }},
      {"the window made", SIGTERM,
       [](Program& p, pid_t) {
         return fs::exists(p.m_Runtime / "Tarrow_{6B1E4D2A-93C7-4F58-A0D1-2E7C5B9F3A64}.window");
       }},
  };
  for (const Point& point : points) {
    SCOPED_TRACE(point.what);
    const pid_t pid = Start(kWorldFrames);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!point.reached(*this, pid) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(pid, point.signal);
    const Outcome outcome = Wait(pid);
    EXPECT_EQ(1, outcome.code) << outcome.output;
    EXPECT_NE(std::string::npos, outcome.output.find("qex: stopped by a termination request\n")) << outcome.output;
    EXPECT_EQ(std::string::npos, outcome.output.find("frame limit")) << outcome.output;
    EXPECT_EQ(std::string::npos, outcome.output.find("qex: summary")) << outcome.output;
    EXPECT_FALSE(fs::exists(socket));
  }
}

TEST_F(Program, EachFatalPathShowsItsStartupErrorAndExits1) {
  struct Case {
    const char* what;
    const char* program;
    void (*prepare)(Program&);
    std::map<std::string, std::string> environment;
    const char* text;
    const char* cause = nullptr;  // the system's cause, after the text
  };
  const Case cases[] = {
      {"no big-file name", QEX_NOBIGFILE_PROGRAM, [](Program& p) { p.WriteSampleData(); }, {},
       "Startup error: There is no BigFile to load.\n"},
      {"engine creation fails", QEX_NOENGINE_PROGRAM, [](Program& p) { p.WriteSampleData(); }, {},
       "Startup error: Could not create Engine!\n"},
      {"no data folder", kFrames, [](Program&) {}, {}, "Startup error: Could not open BigFile Data\n",
       "Startup error cause: Data: No such file or directory\n"},
      {"no data.inf", kFrames, [](Program& p) { p.WriteSampleData(); fs::remove(p.m_Folder / "Data" / "data.inf"); },
       {}, "Startup error: Could not open BigFile Data\n",
       "Startup error cause: Data/data.inf: No such file or directory\n"},
      {"a FIFO for data.inf", kFrames,
       [](Program& p) {
         p.WriteSampleData();
         fs::remove(p.m_Folder / "Data" / "data.inf");
         ASSERT_EQ(0, ::mkfifo((p.m_Folder / "Data" / "data.inf").c_str(), 0600));
       },
       {}, "Startup error: Could not open BigFile Data\n", "Startup error cause: Data/data.inf: not a regular file\n"},
      {"a broken pack", kFrames,
       [](Program& p) {
         p.WriteSampleData();
         WriteText(p.m_Folder / "Data" / "Gen_Common.lin.bfz", "not a pack");
       },
       {}, "Startup error: Could not open BigFile Data\n",
       "Startup error cause: Data/Gen_Common.lin.bfz: damaged header at offset 0: the file holds 10 bytes"},
      {"a pack of another kind", kFrames,
       [](Program& p) {
         p.WriteSampleData();
         WriteText(p.m_Folder / "Data" / "Gen_Common.lin.bfz", std::string(1024, 'x'));
       },
       {}, "Startup error: Could not open BigFile Data\n",
       "Startup error cause: Data/Gen_Common.lin.bfz: damaged header at offset 0\n"},
      {"no window", kFrames, [](Program& p) { p.WriteSampleData(); }, {{"SDL_VIDEODRIVER", "qex-none"}},
       "Startup error: Can't create display surface !\n", "Startup error cause: no video driver: "},
      // A display that is named but does not open: the window's failure is said, not the
      // missing audio device of a machine without a display.
      {"an unreachable display", kProgram, [](Program& p) { p.WriteSampleData(); },
       {{"DISPLAY", ":199"}, {"SDL_VIDEODRIVER", ""}, {"SDL_AUDIODRIVER", "qex-none"}},
       "Startup error: Can't create display surface !\n",
       "Startup error cause: the display DISPLAY=\":199\" cannot be opened: "},
      {"no universe", kFrames, [](Program& p) { p.WriteData("SCR_ApplyPassMaxSteps = 4\n"); }, {},
       "Startup error: Universe script model is invalid.\n",
       "Startup error cause: the configuration names no \"SCR_Universe\"\n"},
      {"a universe key without a file", kFrames,
       [](Program& p) { p.WriteData("SCR_ApplyPassMaxSteps = 4\nSCR_Universe = 0x0B000099\n"); }, {},
       "Startup error: Universe script model is invalid.\n",
       "Startup error cause: the universe model $k0B000099 (\"SCR_Universe\") is not in the packed data\n"},
      {"a damaged universe", kFrames,
       [](Program& p) {
         // A model file whose variable block claims more entries than the file holds.
         std::string model(32, '\0');
         const uint32_t words[] = {0, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
         const uint32_t payload = sizeof(words);
         std::memcpy(&model[4], &payload, 4);
         model.append(reinterpret_cast<const char*>(words), sizeof(words));
         p.WriteData("SCR_ApplyPassMaxSteps = 4\nSCR_Universe = 0x0B000020\n");
         WriteText(p.m_Folder / "source" / "Gen_Common" / "0x0B000020_universe.scm", model);
         std::string error;
         ASSERT_TRUE(pack::WriteDataFolder((p.m_Folder / "source").string(), (p.m_Folder / "Data").string(),
                                           pack::PackOptions(), &error))
             << error;
       },
       {}, "Startup error: Universe script model is invalid.\n",
       "Startup error cause: the universe model $k0B000020 (\"SCR_Universe\") was refused: it breaks the script "
       "file format\n"},
      {"an empty data folder", kFrames, [](Program& p) { fs::create_directories(p.m_Folder / "Data"); }, {},
       "Startup error: Could not open BigFile Data\n",
       "Startup error cause: Data/: the folder holds no pack (*.lin.bfz)\n"},
      {"a missing required pack", kFrames,
       [](Program& p) {
         p.WriteSampleData();
         fs::remove(p.m_Folder / "Data" / "Video_Common.lin.bfz");
       },
       {}, "Startup error: Could not open BigFile Data\n",
       "Startup error cause: Data/Video_Common.lin.bfz: a required pack is missing\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    fs::remove_all(m_Folder / "Data", ignored);
    c.prepare(*this);
    const Outcome outcome = Run(c.program, c.environment);
    EXPECT_EQ(1, outcome.code) << outcome.output;
    EXPECT_NE(std::string::npos, outcome.output.find(c.text)) << outcome.output;
    if (c.cause) {
      EXPECT_NE(std::string::npos, outcome.output.find(c.cause)) << outcome.output;
    }
    EXPECT_EQ(std::string::npos, outcome.output.find("frames run")) << outcome.output;
  }
}

// The main, loading and render threads and the job workers over the sample world, without one
// ThreadSanitizer report. It runs in the ThreadSanitizer build only (scripts/build tsan, then
// build-tsan/app/qex_program_tests --gtest_filter='*ThreadSanitizer*', with QEX_TEST_CASE_TIMEOUT=300
// on a busy machine: about a minute on a quiet one); every other build skips it.
// A race between two threads' steps of one frame shows in some runs only: one seen in one run of
// 25 is caught by 60 runs with a probability of 1 - (24/25)^60, about 91 %. Four run at a time,
// each with folders of its own (the single-instance lock, the shader cache and the user folder
// are the user's), over the one data folder.
TEST_F(Program, TheSampleWorldRunsWithoutAThreadSanitizerReport) {
#ifndef QEX_TSAN
  GTEST_SKIP() << "needs the ThreadSanitizer build (scripts/build tsan)";
#else
  WriteRepositorySampleData();
  // The sound library's mixer thread (FAudio over SDL audio) takes its engine lock and a voice's
  // lock in both orders inside its own update, with none of the program's code between; the
  // check is about the program's threads, so that report alone is left out.
  const fs::path suppressions = m_Folder / "tsan-suppressions.txt";
  std::ofstream(suppressions) << "deadlock:FAudio_INTERNAL_UpdateEngine\n";
  constexpr int kRuns = 60;
  constexpr int kAtOnce = 4;
  int ended = 0, racy = 0;
  std::string firstRace;
  for (int first = 0; first < kRuns; first += kAtOnce) {
    std::vector<pid_t> running;
    for (int run = first; run < std::min(kRuns, first + kAtOnce); ++run) {
      const fs::path own = m_Folder / ("tsan" + std::to_string(run));
      fs::create_directories(own / "run");
      fs::permissions(own / "run", fs::perms::owner_all, fs::perm_options::replace);
      running.push_back(Start(kWorldFrames, {{"TSAN_OPTIONS", "halt_on_error=0 exitcode=0 suppressions=" +
                                                                  suppressions.string()},
                                             {"XDG_RUNTIME_DIR", (own / "run").string()},
                                             {"HOME", own.string()},
                                             {"TMPDIR", own.string()},
                                             {"XDG_CACHE_HOME", (own / "cache").string()},
                                             {"XDG_DATA_HOME", (own / "share").string()}}));
    }
    for (pid_t pid : running) {
      const Outcome outcome = Wait(pid, std::chrono::seconds(240));
      EXPECT_EQ(0, outcome.code) << outcome.output;
      if (outcome.code != 0) return;
      ++ended;
      if (CountOf(outcome.output, "WARNING: ThreadSanitizer") == 0) continue;
      if (!racy++) firstRace = outcome.output;
    }
  }
  EXPECT_EQ(kRuns, ended);
  EXPECT_EQ(0, racy) << racy << " of " << kRuns << " runs had a ThreadSanitizer report; the first:\n" << firstRace;
#endif
}

// A damaged renderer file in the sample world: the light the father carries replaced by bytes of
// no light file. The world loads without it, and the refusal is said with the file's key, once in
// each of the run's two loads of the world (the objects section reads it again).
TEST_F(Program, ADamagedLightFileIsRefusedByNameAndTheWorldRunsOn) {
  const fs::path source = m_Folder / "source";
  fs::copy(QEX_SAMPLE_SOURCE, source, fs::copy_options::recursive);
  fs::remove(source / "Gen_Common" / "0x00300025_omnilight.wtx");
  WriteText(source / "Gen_Common" / "0x00300025_omnilight.bin", std::string(32, '\0') + std::string(16, '\x7F'));
  std::string error;
  ASSERT_TRUE(pack::WriteDataFolder(source.string(), (m_Folder / "Data").string(), pack::PackOptions(), &error))
      << error;
  const Outcome outcome = Run(kWorldFrames);
  EXPECT_EQ(0, outcome.code) << outcome.output;
  EXPECT_EQ(2u, CountOf(outcome.output, "[Loading] Light file $k00300025 refused: ")) << outcome.output;
  // The summary counts the file once, however often it was refused.
  EXPECT_NE(std::string::npos, outcome.output.find("; 1 other file(s) refused, the last $k00300025\n"))
      << outcome.output;
  EXPECT_NE(std::string::npos, outcome.output.find("qex:   world $k00A00001 read by the loading thread\n"))
      << outcome.output;
}

// One damaged file of each kind the world and the sound library read: each packed file is cut
// to its data-file header and the first half of its payload, without its reference table. Every
// one is named in one line with what it was to be, its key and why, and the program runs on.
// Two runs: the kit and the state kit of the first name the action and the playlist of the second.
TEST_F(Program, ADamagedFileOfEachKindIsNamedInOneLineWithItsKey) {
  struct Damaged {
    u32 key;
    const char* line;  // the start of its line; the reason follows
  };
  const std::vector<std::vector<Damaged>> runs = {
      {{0x00400070, "[Loading] clip resource $k00400070 refused: "},
       {0x00400073, "[Loading] action kit $k00400073 read in part: "},
       {0x00300081, "[Loading] state kit $k00300081 refused: "},
       {0x00300042, "[Loading] Object table shape file $k00300042 refused: "},
       {0x003000D0, "[Loading] Dynamic file $k003000D0 refused: "},
       {0x003000A0, "[Loading] Physics file $k003000A0 refused: "},
       {0x00300090, "[Loading] game material library $k00300090 refused: "},
       {0x00500001, "[Loading] wave file $k00500001 refused: "},
       {0x00510009, "[Loading] sound bank $k00510009 read in part: "},
       {0x005100A1, "[Loading] container list $k005100A1 refused: "},
       {0x00520010, "[Loading] category file $k00520010 refused: "},
       {0x005100C1, "[Loading] propagation configuration $k005100C1 refused: "}},
      {{0x00400074, "[Loading] action $k00400074 refused: "},
       {0x00300082, "[Loading] state-tree resource $k00300082 refused: "}},
  };
  for (const std::vector<Damaged>& damaged : runs) {
    pack::PackOptions options;
    options.alterPacked = [&damaged](pack::PackFile& file) {
      const u32 key = file.key ? file.key : pack::KeyOfName(file.name);
      if (std::none_of(damaged.begin(), damaged.end(), [key](const Damaged& d) { return d.key == key; })) return;
      ASSERT_GE(file.data.size(), 32u) << file.name;
      u32 payload = 0;
      std::memcpy(&payload, file.data.data() + 4, 4);
      payload /= 2;
      file.data.resize(32 + payload);
      std::memcpy(file.data.data() + 4, &payload, 4);
      const u32 noTable = 0;
      std::memcpy(file.data.data() + 8, &noTable, 4);
    };
    std::string error;
    ASSERT_TRUE(pack::WriteDataFolder(QEX_SAMPLE_SOURCE, (m_Folder / "Data").string(), options, &error)) << error;
    const Outcome outcome = Run(kWorldFrames);
    EXPECT_EQ(0, outcome.code) << outcome.output;
    for (const Damaged& d : damaged) {
      SCOPED_TRACE(d.line);
      const size_t at = outcome.output.find(d.line);
      ASSERT_NE(std::string::npos, at) << outcome.output;
      const size_t end = outcome.output.find('\n', at);
      EXPECT_GT(end, at + std::strlen(d.line)) << "a reason follows";
      EXPECT_EQ(1u, CountOf(outcome.output, d.line)) << "said once";
    }
    // The verdict counts them: the refused files, and the files read in part apart.
    const std::string verdict = LineStarting(outcome.output, "qex: run ");
    EXPECT_EQ(0u, verdict.find("qex: run incomplete: ")) << outcome.output;
    const bool partly = std::any_of(damaged.begin(), damaged.end(),
                                    [](const Damaged& d) { return std::strstr(d.line, " read in part: "); });
    EXPECT_EQ(partly, verdict.find(" read in part (see the \"failed\" line)") != std::string::npos) << outcome.output;
  }
}

// The walk clip's file under the switch list's key: the sound loader refuses a file of another
// type by name, and the report says the list is absent rather than read it.
TEST_F(Program, AClipUnderASoundKeyIsRefusedAsAFileOfAnotherType) {
  pack::PackOptions options;
  std::vector<u8> clip;
  options.alterPacked = [&clip](pack::PackFile& file) {
    const u32 key = file.key ? file.key : pack::KeyOfName(file.name);
    if (key == 0x00400070) clip = file.data;
    if (key == 0x005100A1) {
      ASSERT_FALSE(clip.empty()) << "the clip is packed before the list";
      file.data = clip;
    }
  };
  std::string error;
  ASSERT_TRUE(pack::WriteDataFolder(QEX_SAMPLE_SOURCE, (m_Folder / "Data").string(), options, &error)) << error;
  const Outcome outcome = Run(kWorldFrames);
  EXPECT_EQ(0, outcome.code) << outcome.output;
  EXPECT_EQ(1u, CountOf(outcome.output,
                        "[Loading] container list $k005100A1 refused: it is a file of type \"TRL_\", not the sound data "
                        "(\"SND_\") a container list is\n"))
      << outcome.output;
  EXPECT_NE(std::string::npos, outcome.output.find("qex:   switch list $k005100A1: not loaded\n")) << outcome.output;
}

// The AI function mapping beside the program: a copy of the program in a folder of its own,
// beside no mapping file, then beside a folder of that name.
TEST_F(Program, AMissingOrFolderAIMappingNamesTheFileAsTheCause) {
  WriteSampleData();
  const fs::path bin = m_Folder / "bin";
  fs::create_directories(bin);
  const fs::path program = bin / "qex_frames";
  std::error_code linked;
  fs::create_hard_link(kFrames, program, linked);
  if (linked) {
    ASSERT_TRUE(fs::copy_file(kFrames, program));
  }
  const fs::path mapping = bin / "AIFunctionsMapping.txt";
  for (const char* cause : {": No such file or directory\n", ": not a regular file\n"}) {
    SCOPED_TRACE(cause);
    const Outcome outcome = Run(program.c_str());
    EXPECT_EQ(1, outcome.code) << outcome.output;
    EXPECT_NE(std::string::npos, outcome.output.find("Startup error: Could not create Engine!\n")) << outcome.output;
    EXPECT_NE(std::string::npos, outcome.output.find("Startup error cause: " + mapping.string() + cause))
        << outcome.output;
    fs::create_directory(mapping);
  }
}

// The world pack replaced by a FIFO: the pack is refused by name, and the summary counts the
// refusal beside the damaged object's (the world's files are found in the other packs). The
// reload of the world mounts the pack again and it is refused again, but it is one pack.
TEST_F(Program, AFIFOInPlaceOfAWorldPackIsRefusedByName) {
  WriteRepositorySampleData();
  const fs::path pack = m_Folder / "Data" / "Wor_00A00001.lin.bfz";
  fs::remove(pack);
  ASSERT_EQ(0, ::mkfifo(pack.c_str(), 0600));
  const Outcome outcome = Run(kWorldFrames);
  EXPECT_NE(-1, outcome.code) << "the run ends: " << outcome.output;
  EXPECT_NE(std::string::npos,
            outcome.output.find("[Files] pack Data/Wor_00A00001.lin.bfz refused: Data/Wor_00A00001.lin.bfz: not a "
                                "regular file\n"))
      << outcome.output;
  EXPECT_NE(std::string::npos,
            outcome.output.find("qex:   failed: 1 object file refused in each of the 2 loads of the world "
                                "($k00200008, the deliberately damaged one); 1 pack(s) refused\nqex: run incomplete: "
                                "every subsystem ran; 1 unexpected refusal (see the \"failed\" line); 1 expected "
                                "refusal in each of 2 loads\n"))
      << outcome.output;
}

// The files the tour reads itself (not through an engine loader), damaged or missing: each is
// named in one loader line with what it was to be, its key and why; the sections whose samples
// they hold did not run, and the verdict says so and counts the refusals. The run goes on and
// ends as a run with unexpected refusals does (exit code 0). Damaged: the file's bytes replaced
// by 48 bytes of 0x5A; missing: the file left out of the pack.
TEST_F(Program, ATourFileDamagedOrMissingIsNamedAndItsSectionDidNotRun) {
  struct Case {
    u32 key;
    bool missing;
    const char* line;  // the start of its line; the reason follows
  };
  struct Pass {
    std::vector<Case> files;
    std::vector<const char*> notRun;  // the start of the verdict's words for each section
    const char* refusals;             // the verdict's count of them
  };
  // The host files are read by the UI movie's player: the movie is damaged in the second pass.
  const std::vector<Pass> passes = {
      {{{0x00600002, false, "[Loading] host font $k00600002 refused: "},
        {0x00600003, false, "[Loading] image atlas $k00600003 refused: "},
        {0x00300130, false, "[Loading] navigation mesh list $k00300130 refused: "},
        {0x00300070, false, "[Loading] ground mesh $k00300070 refused: "},
        {0x00300121, false, "[Loading] cloth stream $k00300121 refused: "},
        {0x00300120, false, "[Loading] physics scene $k00300120 refused: "}},
       {"ui did not run (no \"UI host files: host font $k00600002 (... bytes) parsed 0: ...image atlas $k00600003 (... "
        "bytes) parsed 0: ...\" line)",
        "navigation did not run (no \"navigation meshes loaded: ... vertices\" line)",
        "physics did not run (no \"ground mesh of ...\" line)"},
       "; 6 unexpected refusals (see the \"failed\" line); 1 expected refusal in each of 2 loads\n"},
      {{{0x00600001, false, "[Loading] UI movie $k00600001 refused: "},
        {0x00300120, true, "[Loading] physics scene $k00300120 refused: no file of this key in the data\n"}},
       {"UI player did not run (no \"sample UI movie $k00600001 read at the load: ...\" line)",
        "ui did not run (no \"UI movie $k00600001: UEF ...\" line)",
        "physics did not run (no \"physics scene $k00300120 read whole: ...\" line)"},
       "; 2 unexpected refusals (see the \"failed\" line); 1 expected refusal in each of 2 loads\n"},
  };
  for (const Pass& run : passes) {
    pack::PackOptions options;
    options.alterPacked = [&run](pack::PackFile& file) {
      const u32 key = file.key ? file.key : pack::KeyOfName(file.name);
      for (const Case& c : run.files) {
        if (c.key != key) continue;
        if (c.missing) file.deleted = true;
        else file.data.assign(48, 0x5A);
      }
    };
    std::string error;
    ASSERT_TRUE(pack::WriteDataFolder(QEX_SAMPLE_SOURCE, (m_Folder / "Data").string(), options, &error)) << error;
    const Outcome outcome = Run(kWorldFrames);
    EXPECT_EQ(0, outcome.code) << outcome.output;
    for (const Case& c : run.files) {
      SCOPED_TRACE(c.line);
      const size_t at = outcome.output.find(c.line);
      ASSERT_NE(std::string::npos, at) << outcome.output;
      EXPECT_GT(outcome.output.find('\n', at), at + std::strlen(" refused: ")) << "a reason follows";
      const std::string head(c.line, std::strstr(c.line, " refused: ") + std::strlen(" refused: "));
      EXPECT_EQ(1u, CountOf(outcome.output, head)) << "said once";
    }
    const std::string verdict = LineStarting(outcome.output, "qex: run ") + "\n";
    EXPECT_EQ(0u, verdict.find("qex: run incomplete: ")) << outcome.output;
    for (const char* section : run.notRun) EXPECT_NE(std::string::npos, verdict.find(section)) << outcome.output;
    EXPECT_EQ(verdict.size() - std::strlen(run.refusals), verdict.find(run.refusals)) << outcome.output;
    fs::remove_all(m_Folder / "Data");
  }
}

TEST_F(Program, AForeignRuntimeFolderAndAnUnwritableUserFolderAreReportedOnceAndTheGameRunsOn) {
  WriteSampleData();
  // The runtime folder is another user's (or, without the right to give it away, open to
  // others); the user's data folder is a file.
  std::string runtimeProblem = m_Runtime.string() + " is owned by another user";
  if (::geteuid() != 0 || ::chown(m_Runtime.c_str(), 65534, 65534) != 0) {
    fs::permissions(m_Runtime, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    runtimeProblem = m_Runtime.string() + " is open to other users (mode 750)";
  }
  WriteText(m_Folder / "share", "not a folder");
  const Outcome outcome = Run(kFrames);
  EXPECT_EQ(0, outcome.code) << outcome.output;
  const std::string runtime = "qex: warning: " + runtimeProblem + ": the single-instance rule is off\n";
  const std::string user = "qex: warning: the user folder " + (m_Folder / "share").string() +
                           ": not a folder: saved games and script files will not be saved\n";
  EXPECT_EQ(1u, CountOf(outcome.output, runtime)) << outcome.output;
  EXPECT_EQ(1u, CountOf(outcome.output, user)) << outcome.output;
  EXPECT_NE(std::string::npos, outcome.output.find("frames run, shut down in order")) << outcome.output;
}

TEST_F(Program, WithoutAnAudioDeviceTheErrorBoxShowsTheNoDeviceText) {
  WriteSampleData();
  const Outcome outcome = Run(kFrames, {{"SDL_AUDIODRIVER", "qex-none"}});
  EXPECT_EQ(1, outcome.code) << outcome.output;
  EXPECT_NE(std::string::npos,
            outcome.output.find("Error: This game requires a functioning audio device. Please check your audio "
                                "hardware then restart the application.\n"))
      << outcome.output;
  EXPECT_EQ(std::string::npos, outcome.output.find("Startup error")) << outcome.output;
}

TEST_F(Program, ASecondInstanceOpensNoWindowAndExits0) {
  WriteSampleData();
  // The first instance runs until it is asked to close; its window's socket shows it is up.
  const pid_t first = Start(kProgram);
  const fs::path socket = m_Runtime / "Tarrow_{6B1E4D2A-93C7-4F58-A0D1-2E7C5B9F3A64}.window";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(socket) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(socket)) << ReadText(m_Logs[first]);

  const Outcome second = Run(kFrames);
  EXPECT_EQ(0, second.code) << second.output;
  // No start-up, no frames: only why.
  EXPECT_EQ("qex: another instance of the program is running (it was asked to show its window); this one exits\n",
            second.output);

  ::kill(first, SIGTERM);  // SDL's quit request becomes a close of the window
  const Outcome firstOutcome = Wait(first);
  EXPECT_EQ(0, firstOutcome.code) << firstOutcome.output;
  EXPECT_NE(std::string::npos, firstOutcome.output.find("frames run, shut down in order")) << firstOutcome.output;
  EXPECT_FALSE(fs::exists(socket));
}

TEST_F(Program, ASecondInstanceExitsWhenTheFirstHasNoWindowYet) {
  WriteSampleData();
  // A first instance that holds the lock and has no window: a lock file locked elsewhere.
  const fs::path lock = m_Runtime / "Tarrow_{6B1E4D2A-93C7-4F58-A0D1-2E7C5B9F3A64}.lock";
  const int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_LE(0, held);
  ASSERT_EQ(0, ::flock(held, LOCK_EX | LOCK_NB));

  const Outcome second = Run(kWorldFrames);
  ::close(held);
  EXPECT_EQ(0, second.code) << second.output;
  EXPECT_EQ("qex: another instance of the program is running (it has no window yet); this one exits\n",
            second.output);
}

}  // namespace
}  // namespace programtest
