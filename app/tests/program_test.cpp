// The executables as subprocesses, each in a temporary folder of its own holding the
// "Data" folder the pack tool writes, with a private runtime folder (so the single-
// instance lock of one test never meets another's), SDL's offscreen video and dummy
// audio, and no display. The start-up, failure and instance tests (Program) run the program
// each in their own way; the frame-limited program's report over the repository's sample data
// is made once for the suite ProgramReport, one test per report section.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <sstream>
#include <cstring>
#include <vector>

#include "app/tests/program_test_support.h"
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

// The sound section's lines of the three sounds the program plays beside the sample sound.
// The sample music was paused and resumed through pause level 0 of the sound engine interface.
// With the run's frames of 1/60 s, the fade-out (0 to -30 dB over 30 ms) took two frames, at
// -1667 mB after the first (-30 dB x 16.7 / 30) and at its end value when every sound paused
// (reason 4); the pause held a frame, in which the music's voice played nothing more, and the
// fade-in (-30 to 0 dB over 15 ms) was done in one frame, so the report's frame is heard in full.
// The sources sound stands at the inverse-square weighted centre of its three places as micro 0
// at the origin hears them. The occluded sound stands over area 0 of the sound room's area map
// while the room's channel 0 hears from area 1: the occlusion service's 800 Hz is its low-pass.
void ExpectPlacedSounds(const std::string& out) {
  const std::string music = LineStarting(out, "qex:   sample music $k005100F2 ");
  const std::string pauseText = "through pause level 0 (done): faded out over 2 frame(s): -1667 mB at 0.0167 s, "
                                "-3000 mB at 0.0300 s; paused 1 frame(s) by reasons 0x4, ";
  ASSERT_NE(std::string::npos, music.find(pauseText)) << out;
  int atPause = -1, frameLater = -1, now = -1, end = 0;
  ASSERT_EQ(2, std::sscanf(music.c_str() + music.find(pauseText) + pauseText.size(), "%d then %d sample(s) played%n",
                           &atPause, &frameLater, &end))
      << music;
  EXPECT_EQ(atPause, frameLater) << music;
  const std::string resumed = "; faded in over 1 frame(s): 0 mB at 0.0150 s; now state 1, reasons 0x0, ";
  const size_t resumedAt = music.find(resumed);
  ASSERT_NE(std::string::npos, resumedAt) << music;
  ASSERT_EQ(1, std::sscanf(music.c_str() + resumedAt + resumed.size(), "%d sample(s) played", &now)) << music;
  EXPECT_GE(now, frameLater) << music;

  const std::string sourcesHead = "qex:   sources sound $k005100F0: insert 0 of kind 28 with 2 position(s) and 1 "
                                  "object(s): (10.00, 0.00, 0.00), (0.00, 20.00, 0.00), $k00200003 at (";
  const std::string sources = LineStarting(out, sourcesHead);
  ASSERT_FALSE(sources.empty()) << out;
  double ox = 0.0, oy = 0.0, oz = 0.0, px = 0.0, py = 0.0, pz = 0.0;
  int offset = 1;
  ASSERT_EQ(7, std::sscanf(sources.c_str() + sourcesHead.size(),
                           "%lf, %lf, %lf); placed at (%lf, %lf, %lf) for micro 0, volume offset %d mB", &ox, &oy, &oz,
                           &px, &py, &pz, &offset))
      << sources;
  double weights = 0.0, cx = 0.0, cy = 0.0, cz = 0.0;
  for (const auto& [x, y, z] : {std::array<double, 3>{10.0, 0.0, 0.0}, {0.0, 20.0, 0.0}, {ox, oy, oz}}) {
    const double w = 1.0 / (x * x + y * y + z * z);
    weights += w;
    cx += w * x;
    cy += w * y;
    cz += w * z;
  }
  EXPECT_NEAR(cx / weights, px, 0.01) << sources;
  EXPECT_NEAR(cy / weights, py, 0.01) << sources;
  EXPECT_NEAR(cz / weights, pz, 0.01) << sources;
  EXPECT_EQ(0, offset) << sources;

  EXPECT_NE(std::string::npos,
            out.find("qex:   occluded sound $k005100F1 at (-30.00, 27.00, 1.00): over floor area 0 of the sound area on "
                     "$k00200050, whose channel 0 is in mode 1, area 1: occlusion at 800 Hz, low-pass 800 Hz in its "
                     "last frame\n"))
      << out;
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

TEST_F(ProgramReport, Summary) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // No check of the engine's failed on the way.
  EXPECT_EQ(std::string::npos, out.find("ASSERT FAILURE")) << out;
  // The summary comes first: the world with its objects (twelve slots: the wrong-type file
  // leaves one null) read by the loading thread, the frames after the load and their rate,
  // the draws, what was drawn and what failed.
  const std::map<std::string, std::string> summary = Summary(out);
  ASSERT_EQ(5u, summary.size()) << out;
  const std::string& world = summary.at("world");
  EXPECT_EQ(0u, world.find("$k00A00001, 40 objects, loaded in ")) << out;
  EXPECT_NE(std::string::npos, world.find(" frames by the loading thread")) << out;
  const int loadFrames = std::atoi(world.c_str() + std::strlen("$k00A00001, 40 objects, loaded in "));
  EXPECT_GT(loadFrames, 0) << out;
  EXPECT_LE(loadFrames, 200) << out;
  int framesAfterLoad = 0;
  double perSecond = 0.0;
  ASSERT_EQ(2, std::sscanf(summary.at("frames after the load").c_str(), "%d, %lf frames per second",
                           &framesAfterLoad, &perSecond))
      << out;
  EXPECT_EQ(5, framesAfterLoad) << out;
  EXPECT_GT(perSecond, 0.0) << out;
  const double drawsPerFrame = std::atof(summary.at("draws per frame after the load").c_str());
  EXPECT_GE(drawsPerFrame, 6.0) << out;
  // The sample family's three boxes, the father's lightning and the farms' objects are filed
  // for the G-buffer in every frame after the load; the two lights in each of the two views.
  const std::string& drawn = summary.at("drawn per frame after the load, over all views");
  EXPECT_GT(FigureBefore(drawn, "G-buffer objects"), 0.0) << out;
  EXPECT_GT(FigureBefore(drawn, "lights"), 0.0) << out;
  EXPECT_EQ(std::string::npos, drawn.find("List")) << out;
  EXPECT_EQ("1 object file refused in each of the 2 loads of the world ($k00200008, the deliberately damaged one)",
            summary.at("failed"))
      << out;
  // It ends with the verdict: every section had something to say, and the only refusal is the
  // expected one, made once by the run's load and once by the objects section's reload.
  EXPECT_NE(std::string::npos, out.find("qex:   failed: 1 object file refused in each of the 2 loads of the world "
                                        "($k00200008, the deliberately damaged one)\nqex: run complete: every "
                                        "subsystem ran; 1 expected refusal in each of 2 loads\n"))
      << out;
  EXPECT_EQ(2u, CountOf(out, "[Loading] object $k00200008 refused: ")) << out;
  // Then the details, by subsystem.
  const size_t summaryAt = out.find("qex: summary\n");
  for (const char* section : {"world", "renderer", "visibility", "lights and views", "effects and farms", "start-up"})
    EXPECT_LT(summaryAt, out.find(std::string("\nqex: ") + section + "\n")) << section << "\n" << out;
  EXPECT_NE(std::string::npos, out.find("qex:   world $k00A00001 read by the loading thread\n")) << out;
  // The damaged sample object is announced before the loader refuses it, and the heading
  // comes after the world it belongs to.
  const size_t announced = out.find("deliberately damaged object ($k00200008)");
  const size_t refused = out.find("$k00200008 refused");
  ASSERT_NE(std::string::npos, announced) << out;
  ASSERT_NE(std::string::npos, refused) << out;
  EXPECT_LT(announced, refused) << out;
  const size_t worldAt = out.find("qex:   world $k00A00001 read by");
  const size_t heading = out.find("qex:   heading of $k00200003 after the load");
  ASSERT_NE(std::string::npos, heading) << out;
  EXPECT_LT(worldAt, heading) << out;
}

TEST_F(ProgramReport, World) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  {
    // The loading offset (10, 0, 0), the child at (2, 3, 0) and the grandchild at (1, 0, 0).
    EXPECT_NE(std::string::npos, out.find("qex:   grandchild $k00200003 at (13.00, 3.00, 0.00)\n")) << out;
    // Its graphic bounding volume is in view: the renderer stamped it in the last frame.
    EXPECT_NE(std::string::npos, out.find("qex:   graphic bounding volume of $k00200003 seen in the last frame\n"))
        << out;
    EXPECT_NE(std::string::npos, out.find("qex:   6 collision-map proxies in the broadphase\n")) << out;
    // The father's rope hangs three segment lengths below it.
    EXPECT_NE(std::string::npos, out.find("qex:   last rope node $k00200010 at height -3.00, 3.00 below the father\n"))
        << out;
    // View 0 stands within the father's render-parameter volume, whose "Colors" (priority 30)
    // outrank the world's global set (priority 20) and apply at once.
    EXPECT_NE(std::string::npos,
              out.find("qex:   view 0 colours from priority 30: ambient 0xFF80A0C0, background 0xFF203850\n"))
        << out;
    // The per-new-world work ran on the world the loading thread read: the sample text lists (the
    // logic object's and the UI menu's) asked for their voices in the voice language; the sound
    // engine's registered objects were also updated once when the configuration was processed.
    EXPECT_NE(std::string::npos, out.find("qex:   new-world work: text lists refreshed for 1 world(s), voices asked "
                                          "for by 2 text list(s) in audio language 0, sound objects updated 2 "
                                          "time(s)\n"))
        << out;
  }
  // The grandchild's script turns it about its own Z axis by 0.05 every frame it is applied.
  {
    double first = 0, last = 0;
    int firstFrame = 0, lastFrame = 0;
    ASSERT_TRUE(ReadHeading(outcome.output, "after the load", &first, &firstFrame)) << outcome.output;
    ASSERT_TRUE(ReadHeading(outcome.output, "at the end", &last, &lastFrame)) << outcome.output;
    ASSERT_GT(lastFrame, firstFrame) << outcome.output;
    const double kTwoPi = 6.283185307179586;
    const double turned = std::remainder(last - first, kTwoPi);
    EXPECT_NEAR(0.05 * (lastFrame - firstFrame), turned, 1e-4) << outcome.output;
    // Turning in place: the position stays.
    EXPECT_NE(std::string::npos, outcome.output.find("qex:   grandchild $k00200003 at (13.00, 3.00, 0.00)\n"));
  }
}

TEST_F(ProgramReport, Renderer) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  const double drawsPerFrame = std::atof(Summary(out).at("draws per frame after the load").c_str());
  // The child's projector is registered.
  EXPECT_NE(std::string::npos, out.find("qex:   1 projector(s) registered\n")) << out;
  // The renderer's drawing: every frame its thread drew was presented, each with at least
  // the copy to the screen.
  unsigned drawnFrames = 0, presents = 0;
  const size_t drew = out.find("qex:   \"RX3_Render\" drew ");
  ASSERT_NE(std::string::npos, drew) << out;
  ASSERT_EQ(2, std::sscanf(out.c_str() + drew, "qex:   \"RX3_Render\" drew %u frames, %u presents", &drawnFrames,
                           &presents))
      << out;
  EXPECT_GT(drawnFrames, 0u) << out;
  EXPECT_EQ(drawnFrames, presents) << out;
  // The means after the load: the main view and the grandchild's viewpoint view every frame.
  const std::string means = LineStarting(out, "qex:   per frame after the load: ");
  EXPECT_DOUBLE_EQ(FigureBefore(means, "draw calls,"), drawsPerFrame) << out;
  EXPECT_GT(FigureBefore(means, "device calls,"), drawsPerFrame) << out;
  EXPECT_DOUBLE_EQ(FigureBefore(means, "views,"), 2.0) << out;
  EXPECT_GT(FigureBefore(means, "visible objects"), 0.0) << out;
  // The back buffer shows the clear to the sample's background colour, which is not black.
  EXPECT_NE(std::string::npos,
            out.find("qex:   back buffer 0xFF203850: cleared to the background colour 0xFF203850\n"))
      << out;
  // Each view is drawn through the deferred frame: the main view's passes run in the
  // deferred order (the bloom objects after the transparency, as the father's bloom box asks; the
  // bloom of the post chain draws the flares once more into its own target), and the draw calls
  // the device counted in the last frame are the draws its call log recorded.
  EXPECT_NE(std::string::npos,
            out.find("qex:   the main view's passes in order: ZColor LensFlare GBuffer DecalWrite DecalRead "
                     "FinalShading CrackDirt ZColor2 Smog UIPlayerList EarlyTransparency Transparency BloomObjects "
                     "LensFlare\n"))
      << out;
  unsigned counted = 0, logged = 1;
  const size_t lastFrame = out.find("qex:   the last frame made ");
  ASSERT_NE(std::string::npos, lastFrame) << out;
  ASSERT_EQ(2, std::sscanf(out.c_str() + lastFrame,
                           "qex:   the last frame made %u draw calls; the device logged %u draws", &counted, &logged))
      << out;
  EXPECT_EQ(counted, logged) << out;
  EXPECT_GE(counted, 6u) << out;
  // Each box is one range of its BasicOpaque material, and the father's lightning one range of
  // the default set: the G-buffer pass draws each once, on top of the frame's own draws (the
  // screen copies and the 2D); the farms add one draw per instance object and one for the fifty
  // instances of the mesh list, the grandchild's sparks and trail particles one range each and
  // its spinning particles one range for each of their two phases and its mesh particles one
  // draw of their mesh list, and
  // the father's line, flare fan and lasso one each beside its lightning, the grandchild's four
  // trails one range of the default set each; the father's pixel-lit
  // transparent box adds one to the transparency pass and its self-illuminated box one to the
  // final-shading pass, its bloom box one to the bloom objects' pass, its vertex-lit transparent,
  // simple sprite and spherical billboard boxes three more to the transparency pass (and its
  // projector box one more, once its script has given it a projection) and its
  // crack-and-dirt box one to the decal receivers' pass. The Z colour pass draws only elements
  // that ask for an occlusion query, which these do not (a pass
  // without draws is left out); the lens-flare pass draws the father's flare once, the second
  // depth pass the plain object's sky, the UI pass the UI menu object's quad (its object movie)
  // and the transparency pass its sprite pack. The child's spot light draws its light shaft
  // through its shadow map: two draws in the final-shading pass and one more in the
  // transparency pass. The father's boxes of the quorrel basic and effects materials add two to
  // the G-buffer pass and its projector box one, its animated-layers box one to the
  // transparency pass, and its smog box brings the smog pass in (two draws); the grandchild's
  // rectangle, skid and profile trails add one to the G-buffer pass and its skinned arm one more. The
  // father's video box, a simple sprite box too, adds one more to the transparency pass, and its cylinder with a texture seam one more to the G-buffer pass.
  EXPECT_NE(std::string::npos, out.find("qex:   the main view's draw calls in the last frame: LensFlare 1, GBuffer 26, "
                                        "DecalRead 1, FinalShading 3, ZColor2 1, Smog 2, UIPlayerList 1, Transparency 9, "
                                        "BloomObjects 1\n"))
      << out;
}

TEST_F(ProgramReport, FrameByPart) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The sample script puts a caption on the text display through the STR_ library and
  // inserts the photo's number into it.
  {
    EXPECT_NE(std::string::npos,
              outcome.output.find("qex:   [text display] 1 string(s) from the scripts, the first reading \"photo 1\"\n"))
        << outcome.output;
    // The father's script names its font visual's multi-material as the display's font material
    // before the caption goes on: the caption's seven characters are laid out in glyph quads of
    // the font's grid and the screen pass draws them in one batch, every frame.
    EXPECT_NE(std::string::npos,
              out.find("qex:   [text display] font material of 1 font(s) from the scripts; the last string laid out in "
                       "7 glyph quad(s); the 2D renderer drew 7 quad(s) in 1 draw(s) in the last frame\n"))
        << out;
  }
  // The frame by subsystem: through the program's own start-up the sample world reaches the
  // G-buffer, the particles, the sun with its shadows, the sky, the environment light, the
  // ambient occlusion, the sprite packs of the GPU sprites, the post chain with its bloom and
  // the text display in the last frame.
  {
    EXPECT_GT(FigureAfter(out, "qex:   [geometry] g-buffer "), 0) << out;
    EXPECT_GT(FigureAfter(out, ", lens flares "), 0) << out;
    EXPECT_GT(FigureAfter(out, "qex:   [particles] "), 0) << out;
    EXPECT_NE(std::string::npos, out.find("qex:   [lighting] sun present, main light direction (")) << out;
    EXPECT_GT(FigureAfter(out, "qex:   [shadows] "), 0) << out;
    EXPECT_NE(std::string::npos, out.find("qex:   [ambient occlusion] on in the last view\n")) << out;
    EXPECT_GT(FigureAfter(out, "qex:   [sky] "), 0) << out;
    // Each environment light kind draws, in both views: the plain object's box and spheric
    // lights and the father's infinite one, each from a cube the renderer captured for it.
    EXPECT_NE(std::string::npos, out.find("qex:   [environment lights] 18 draw(s) in the last frame (box 6, spheric "
                                          "6, infinite 6), 3 cube capture(s) since the start\n"))
        << out;
    // The frame-limited program runs with 4-sample multisampling ("msaa:4"): each view that
    // draws the scene resolves its depth after the geometry passes, so that lighting reads it,
    // and its colour and depth together at its end, one full-screen draw each.
    EXPECT_NE(std::string::npos, out.find("qex:   [multisampling] 4 samples: in the last frame 2 depth resolve(s) after "
                                          "the geometry passes and 2 colour-and-depth resolve(s) at the end of the main "
                                          "view, 4 draw(s)\n"))
        << out;
    // The father's pixel-lit transparent box is built into a primitive list (its geometric is
    // dynamic): the renderer copies its one range's twelve triangles into the dynamic index
    // buffer ordered back to front, as its transparent material asks, when it prepares the box,
    // which it does in every frame (the order follows the camera): at least one sort in each of
    // the five frames after the load.
    EXPECT_NE(std::string::npos, out.find("qex:   [primitive lists] 1 drawn in the last frame: 12 triangle(s) in 1 "
                                          "range(s), 1 of them sorted back to front by their material; "))
        << out;
    EXPECT_GE(FigureAfter(out, "1 of them sorted back to front by their material; "), 5) << out;
    // The father's crack-and-dirt box is a lod visual of the sample box and a box of half its
    // size: the renderer picks the level each time it draws the box, and from where the camera
    // looks the box is beyond the smaller box's detail distance of 0.25.
    {
      const std::string lods = "qex:   [lod visuals] 1 drawn in the last frame: level 1 of 2 at detail distance ";
      const size_t lodsAt = out.find(lods);
      ASSERT_NE(std::string::npos, lodsAt) << out;
      EXPECT_GT(std::atof(out.c_str() + lodsAt + lods.size()), 0.25) << out;
      EXPECT_NE(std::string::npos, out.find(" (level 1 from 0.25)\n", lodsAt)) << out;
    }
    // The father's lightmap layer finds the self-illuminated box by its visual's key and gives
    // it one layer; the texture table's walk after the world's load uploads the layer texture's
    // image, and the box (of render class 0, lit by lightmaps rather than probes) draws binding
    // the lightmap with the lightmap define set.
    EXPECT_NE(std::string::npos,
              out.find("qex:   [lightmaps] 1 lightmap layer(s) of 1 entry(ies), 0 pending; 1 slot(s) given to their "
                       "visuals, 1 with a device texture; 1 draw(s) binding the lightmap, 1 with USE_LIGHTMAP set; 1 "
                       "drawn in the last frame\n"))
        << out;
    // The father's video box shows the video texture: a 64 x 64 texture whose source is a video
    // player of the sample's second video (64 x 36 frames at 30 frames a second, 300 of them).
    // The texture table's walk after the load gives it its device texture from its image; the
    // world's notification starts the player (its video queued and opened) and the father's
    // script plays it on the engine's frame clock. Each frame the texture table updates the
    // source before the views, and the player's renderer draws each new frame into the texture:
    // some frames in the five after the load (the video's clock runs on the frame time, which
    // the run hurries, so the player skips frames between two draws), every one a frame shown,
    // and the player stands between the first and the last frame, still playing.
    {
      const std::string head = "qex:   [video textures] 1 video texture(s); the first, $k00400EA0 of 64 x 64 (with its "
                               "device texture), plays $kD4D00087: 64 x 36 frames at 30.00 fps, ";
      const size_t at = out.find(head);
      ASSERT_NE(std::string::npos, at) << out;
      unsigned drawn = 0, shown = 0;
      int frame = -1, frames = 0;
      float seconds = -1.0f;
      char state[16] = {};
      ASSERT_EQ(6, std::sscanf(out.c_str() + at + head.size(),
                               "%u drawn into the texture by its player (%u shown), the player at frame %d of %d (%f "
                               "s), %15[a-z]",
                               &drawn, &shown, &frame, &frames, &seconds, state))
          << out;
      EXPECT_GE(drawn, 1u) << out;
      EXPECT_EQ(drawn, shown) << out;
      EXPECT_EQ(frames, 300) << out;
      EXPECT_GT(frame, 0) << out;
      EXPECT_LT(frame, 299) << out;
      EXPECT_NEAR(seconds, frame / 30.0f, 1.0f / 30.0f) << out;
      EXPECT_STREQ(state, "playing") << out;
    }
    // The father's vertex-lit transparent box carries a sorting plane: the transparency list's
    // sort makes it a plane node (its priority byte 1) and draws it after the transparent objects
    // on the plane's far side from the camera.
    EXPECT_NE(std::string::npos, out.find("qex:   [sorting planes] the transparency list's last sort made 1 "
                                          "sorting-plane node(s), the plane objects drawn at place "))
        << out;
    EXPECT_NE(std::string::npos, out.find(" (priority 1) of the list\n")) << out;
    // The father's self-illuminated box carries an oscillator extension: each time the box is
    // prepared it writes the x of the box's instance extra vector, a value between its minimum
    // 0.25 and maximum 0.75.
    {
      const std::string extensions = "qex:   [object extensions] on the visuals drawn in the last frame: 1 "
                                     "oscillator(s), 0 blinker(s), 0 vertex-colour layer pair(s); the oscillators' "
                                     "instance extra x at ";
      const size_t extensionsAt = out.find(extensions);
      ASSERT_NE(std::string::npos, extensionsAt) << out;
      const double x = std::atof(out.c_str() + extensionsAt + extensions.size());
      EXPECT_GE(x, 0.25) << out;
      EXPECT_LE(x, 0.75) << out;
    }
    // The grandchild's skinned arm: its skeleton's three bones fill the palette of its skin
    // every frame (the palette texture holds what the frame wrote), its two-bone weight word asks
    // for the second and third deformer defines, and the vertices of its hand end, which follow
    // the hand bone alone, go up with the hand the script raises one unit above its bind place.
    // The device drew its vertex buffer with the palette texture bound.
    {
      const std::string skinned = "qex:   [skinned visuals] 1 drawn in the last frame: 3 palette bone(s) bound to 3 "
                                  "skeleton bone(s); shader-key bits 6, 2 of 2 define(s) asked for set on its draws "
                                  "(USE_GEOM1 and USE_GEOM2), the palette at row ";
      const size_t skinnedAt = out.find(skinned);
      ASSERT_NE(std::string::npos, skinnedAt) << out;
      unsigned row = 0, first = 0, vertex = 0, bone = 0, other = 0, draws = 0, paletteDraws = 0;
      double weight = 0, otherWeight = 0, from[3] = {}, to[3] = {}, away = 0;
      ASSERT_EQ(16, std::sscanf(out.c_str() + skinnedAt + skinned.size(),
                                "%u from matrix %u of the palette texture; its vertex %u (palette bone %u at %lf, bone "
                                "%u at %lf) moved by it from (%lf, %lf, %lf) to (%lf, %lf, %lf), %lf away; the device "
                                "drew their vertices %u time(s), %u with the palette texture on the first vertex sampler",
                                &row, &first, &vertex, &bone, &weight, &other, &otherWeight, &from[0], &from[1],
                                &from[2], &to[0], &to[1], &to[2], &away, &draws, &paletteDraws))
          << out;
      EXPECT_LT(row, 127u) << out;
      EXPECT_EQ(2u, bone) << out;
      EXPECT_DOUBLE_EQ(1.0, weight) << out;
      EXPECT_DOUBLE_EQ(0.0, otherWeight) << out;
      EXPECT_NEAR(1.0, from[1], 0.001) << out;  // a vertex of the hand end
      EXPECT_NEAR(1.0, to[2] - from[2], 0.05) << out;
      EXPECT_GE(away, 0.95) << out;
      EXPECT_GE(draws, 1u) << out;
      EXPECT_EQ(draws, paletteDraws) << out;
    }
    // The father's cylinder wraps its texture round once, so each of its two rings' first point
    // carries u 0 on one side and u 1 on the other: its normals and tangent frames were made with
    // the seam and stored with it (the loader keeps them for the build). Each seam point has one
    // normal on both sides, pointing the same way, and a tangent for each side; every corner's
    // tangent frame has the same handedness (u round the axis, v up, the normals outwards), and
    // the build welds 16 points into 18 vertices, two at each seam point.
    EXPECT_NE(std::string::npos,
              out.find("qex:   [seam visuals] 1 drawn in the last frame, 16 point(s): 2 on texture seams, with 4 "
                       "texture coordinate(s), 2 normal(s) and 4 tangent(s) among them; the largest angle between a "
                       "seam point's normals 0.00 degrees; tangent handedness +1 at 0 corner(s), -1 at 48; built into "
                       "18 vertices\n"))
        << out;
    // The visuals drawn with each material kind: the family's and the walker's boxes and the
    // grandchild's skinned arm and the father's seam cylinder with the standard opaque one, the plain object's sky, and the
    // father's boxes of the self-illuminated,
    // pixel-lit transparency, refraction, bloom, shadow-only, post-process mask, vertex-lit
    // transparency, crack-and-dirt, simple sprite (two: the plain one and the video box),
    // spherical billboard, projector, animated-layers and the three quorrel kinds.
    EXPECT_NE(std::string::npos, out.find("qex:   [materials] the visuals drawn in the last frame by material kind: "
                                          "BasicOpaque 6, SelfIllum 1, PixelLitTransparency 1, Refraction 1, LDRBloom "
                                          "1, CastShadowOnly 1, PostProcessMask 1, VertexLitTransparency 1, CrackDirt "
                                          "1, SimpleSprite 2, SphericalBillboard 1, Projector 1, AnimLayers 1, "
                                          "BasicQuorrel 1, SmogQuorrel 1, SplashQuorrel 1, SkyMat 1\n"))
        << out;
    // The ocean visual is the one kind no data can bring in (nothing makes its simulation
    // record, grid or displacement textures), and the line says so.
    EXPECT_NE(std::string::npos, out.find("qex:   [ocean] 0 ocean visual(s) in the world: nothing in the engine makes "
                                          "an ocean's simulation record, grid chunks or displacement textures, so no "
                                          "data gives one anything to draw\n"))
        << out;
    // The father's projector box draws once its script has given its own copy of the material
    // set a projection (MATANIM_AddProjDesc), the sample texture projected from 3 units before it
    // and attached to the father, which the material's update places in the world again.
    EXPECT_NE(std::string::npos, out.find("qex:   [projector materials] 1 drawn in the last frame holding 1 "
                                          "projection(s), 1 with its texture; the first projected from (0.00, -3.00, "
                                          "0.00)\n"))
        << out;
    // The animated-layers box's first layer plays its two keys on the material's own clock,
    // which moves by the frame time once a frame while the box is drawn (it wraps at the end
    // of the one-second cycle, so where it stands depends on the machine's speed): its colour
    // goes from white to red (green and blue at 1 - t) and its coordinates turn half a radian
    // over the cycle.
    {
      const std::string line = "qex:   [animated layers] 1 drawn in the last frame; the first's layer 0 at ";
      const size_t at = out.find(line);
      ASSERT_NE(std::string::npos, at) << out;
      float t = 0.0f, cycle = 0.0f, r = 0.0f, g = 0.0f, b = 0.0f, rotation = 0.0f;
      unsigned key = 9, keys = 0;
      ASSERT_EQ(8, std::sscanf(out.c_str() + at + line.size(),
                               "%f s of its %f s cycle after key %u of %u, its colour (%f, %f, %f), rotation %f", &t,
                               &cycle, &key, &keys, &r, &g, &b, &rotation))
          << out;
      EXPECT_FLOAT_EQ(cycle, 1.0f) << out;
      EXPECT_EQ(keys, 2u) << out;
      EXPECT_EQ(key, 0u) << out;
      EXPECT_GT(t, 0.0f) << out;
      EXPECT_LT(t, 1.0f) << out;
      EXPECT_NEAR(r, 1.0f, 1e-3f) << out;
      EXPECT_NEAR(g, 1.0f - t, 2e-3f) << out;
      EXPECT_NEAR(b, 1.0f - t, 2e-3f) << out;
      EXPECT_NEAR(rotation, 0.5f * t, 2e-3f) << out;
    }
    // The child's spot light draws its shaft (its light flags ask for shadows and the shaft).
    EXPECT_GT(FigureAfter(out, "qex:   [light shafts] "), 0) << out;
    EXPECT_GT(FigureAfter(out, "qex:   [sprite packs] "), 0) << out;
    EXPECT_GT(FigureAfter(out, "sprite pack(s) drawn in the last frame, "), 0) << out;
    EXPECT_GT(FigureAfter(out, "qex:   [post-processing] "), 0) << out;
    // The global render-parameter set's post effects, each with values that give it something
    // to draw: the bloom (effect 0), the noise (5), the box blur (9), the extended zoom blur
    // (12), the full-screen colour (15) and the chromatic aberration (16) stay active.
    const size_t effects = out.find(", active effects 0x");
    ASSERT_NE(std::string::npos, effects) << out;
    const unsigned long active = std::strtoul(out.c_str() + effects + 19, nullptr, 16);
    EXPECT_EQ(0x19221u, active & 0x19221u) << out;
    EXPECT_NE(std::string::npos, out.find("(bloom, noise, box blur, extended zoom blur, full-screen colour, chromatic "
                                          "aberration")) << out;
    EXPECT_NE(std::string::npos, out.find("qex:   [text display] ready\n")) << out;
  }
}

TEST_F(ProgramReport, Visibility) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The sample world's five owned sectors, handed to the renderer when the world was merged,
  // one of each shape and volume kind: the grid lays 25 x 25 cells over its snapped box, the
  // tree (no object in it) keeps its one leaf, the hull of eight points has six faces.
  EXPECT_NE(std::string::npos,
            out.find("qex:   scene 0 holds 5 volume(s) made from the world's sectors: 1 (plain, box) 2 (grid, 5 x 5 "
                     "cells of 25 x 25) 3 (tree, 1 leaf block(s)) 4 (plain, oriented box) 5 (plain, hull of 6 "
                     "faces)\n"))
      << out;
  // The world's portal is the scene's portal link between sectors 1 and 2: the plain volume's
  // block holds it, and so does every grid cell along the shared face.
  EXPECT_NE(std::string::npos, out.find("qex:   1 portal link(s) from the world's portals: volumes 1 and 2, 4 "
                                        "corners, held by 1 and 5 block(s)\n"))
      << out;
  // The father's square occluder is a cell while the father is drawn; the grandchild's
  // sphere zone is the one record of every frame.
  EXPECT_NE(std::string::npos, out.find("qex:   1 occluder cell(s) registered\n")) << out;
  EXPECT_NE(std::string::npos, out.find("qex:   1 global-zone record(s) written in the last frame\n")) << out;
  // The last query of a frame is the viewpoint's view, drawn after the main view: from the
  // grandchild, turned 0.3 rad at the end, it sees ten of the objects the main view sees, the
  // grandchild's own sparks and its rectangle, skid and profile trails, the sun, the plain object's sky and its
  // spheric and box environment lights, the father's box light and infinite one and its probe volume (the main
  // view's G-buffer draws below show it still draws them all). The script turns it 0.05 a frame from the frame the world loaded
  // in, which the loading thread decides: it ends at 0.30 or 0.35, and turned 0.35 its view
  // takes in one object more or less. It also sees the grandchild's own skinned arm.
  const std::string lastQuery = "qex:   the last query of the last frame saw ";
  const size_t lastQueryAt = out.find(lastQuery);
  ASSERT_NE(std::string::npos, lastQueryAt) << out;
  const int lastSeen = std::atoi(out.c_str() + lastQueryAt + lastQuery.size());
  EXPECT_GE(lastSeen, 22) << out;
  EXPECT_LE(lastSeen, 24) << out;
  EXPECT_NE(std::string::npos, out.find("qex:   visual farms drew 5 instance object(s), 1 instanced draw(s) of 50 "
                                        "instance(s) in the last frame\n"))
      << out;
}

TEST_F(ProgramReport, LightsAndViews) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The father's omni, box and infinite environment lights, the child's spot light, the sun and
  // the plain object's spheric and box environment lights are drawn by the lighting: all took the
  // last frame's stamp, and after the load each frame filed them in the main view and the six
  // the viewpoint sees in its view (seven in a frame where the viewpoint has turned past 0.30, as
  // above).
  const std::string lightsLine = "qex:   7 of 7 light(s) drawn in the last frame; per frame after the load ";
  const size_t lightsAt = out.find(lightsLine);
  ASSERT_NE(std::string::npos, lightsAt) << out;
  double lightsFiled = 0.0, views = 0.0;
  ASSERT_EQ(2, std::sscanf(out.c_str() + lightsAt + lightsLine.size(),
                           "%lf light(s) filed for the lighting over %lf view(s)", &lightsFiled, &views))
      << out;
  EXPECT_GE(lightsFiled, 13.0) << out;
  EXPECT_LE(lightsFiled, 13.2 + 1e-9) << out;
  // The plain object's spheric environment light reads its probe record in the current form:
  // its two weighted points (weights 1 and 0.25), the radius and half sizes of 30 and the
  // sphere shape (2). The record is stored for its users (the probe visual and the lighting
  // shaders); a spheric environment light draws the same with or without it.
  EXPECT_NE(std::string::npos, out.find("qex:   the spheric environment light's probe record: 2 weighted point(s) of "
                                        "total weight 1.25, radius 30.00, half size (30.00, 30.00, 30.00), shape 2\n"))
      << out;
  // The plain object's two static lighting probes: each hangs a scene object of the SH probe
  // visual kind (16) in the visibility scene, in a box of half size 0.5 around the object (at 12, 0,
  // 0 in its file, moved by the load set's 10 along x), whose visual points back at the probe's
  // record. A probe object never gets a render element: the render lists file it (2 opaque and
  // G-buffer objects more per frame, and 2 visible objects more) but the draws per frame stay as
  // they were.
  EXPECT_NE(std::string::npos,
            out.find("qex:   [light probes] 2 of 2 probe object(s) of kind 16 in the visibility scene, boxes of half "
                     "size 0.50 at (22.00, 0.00, 0.00), half size 0.50 at (22.00, 0.00, 0.00); 2 owner record(s) set; 0 "
                     "render element(s), nothing drawn\n"))
      << out;
  // The father's probe volume (a probe-volume light read with its probe block: eight probes at
  // the corners of a 100 x 100 x 30 box, five tetrahedra, the grid listing them in every cell)
  // lights the objects drawn inside it whose render class asks for light probes (the child,
  // class 3): its box's probe block finds the tetrahedron holding its centre and blends the
  // corners' coefficients. The first three ramp from 0 to 1 along x, y and z over the box, so
  // the child's box centred at (12, 3, 0) gets back (0.62, 0.53, 1/3). The volume is filed as a
  // volume light (2 a frame over the two views, and one visible object more in each) and draws
  // nothing itself.
  EXPECT_NE(std::string::npos,
            out.find("qex:   [probe volumes] 1 probe-volume light(s), the first of 8 probe(s) and 5 tetrahedra in 4096 "
                     "of the grid's 4096 cells; "))
      << out;
  {
    const std::string line = "of the grid's 4096 cells; ";
    const size_t at = out.find(line);
    ASSERT_NE(std::string::npos, at) << out;
    unsigned lit = 0;
    float c[3] = {};
    ASSERT_EQ(4, std::sscanf(out.c_str() + at + line.size(),
                             "%u object(s) drawn in the last frame lit by it, $k00200002's centre (12.00, 3.00, 0.00) in "
                             "tetrahedron 4, coefficients 0 to 2 blended to (%f, %f, %f)",
                             &lit, &c[0], &c[1], &c[2]))
        << out;
    EXPECT_EQ(lit, 1u) << out;
    EXPECT_NEAR(c[0], 0.62f, 0.005f) << out;
    EXPECT_NEAR(c[1], 0.53f, 0.005f) << out;
    EXPECT_NEAR(c[2], 0.33f, 0.005f) << out;
  }
  // The shadow modes: the child's spot light joins a static map (drawn once) to its dynamic
  // one, the father's box light has its static map alone.
  EXPECT_NE(std::string::npos, out.find("qex:   shadowed lights by shadow mode: 1 static and dynamic (1 holding a "
                                        "static map), 1 static only (1 holding one), 0 dynamic only\n"))
      << out;
  // The sun lays its four shadow cascades out around bounding spheres (its cascade mode 1):
  // square views, each wider than the one before.
  const std::string sunLine = "qex:   the sun's shadow falls in 4 cascade(s) laid out around bounding spheres: ";
  const size_t sunAt = out.find(sunLine);
  ASSERT_NE(std::string::npos, sunAt) << out;
  float w[4] = {}, h[4] = {};
  ASSERT_EQ(8, std::sscanf(out.c_str() + sunAt + sunLine.size(), "%f x %f, %f x %f, %f x %f, %f x %f", &w[0], &h[0],
                           &w[1], &h[1], &w[2], &h[2], &w[3], &h[3]))
      << out;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(w[i], h[i]) << i << out;
    if (i) {
      EXPECT_GT(w[i], w[i - 1]) << i << out;
    }
  }
  EXPECT_EQ(2.0, views) << out;
  // The grandchild's viewpoint asks for its view once per frame; the renderer draws it into
  // the viewpoint target, whose size the picture takes, and the target shares the picture.
  EXPECT_NE(std::string::npos, out.find("qex:   the viewpoint of $k00200003 made 1.00 request(s) per frame; the "
                                        "last frame drew 1 extra view(s); its 256x128 target holds the picture\n"))
      << out;
  // The grandchild's camera sits on it and looks along its turning Y axis: at the end its
  // heading h gives the direction (-sin h, cos h, 0). Its event track's camera keys hold its
  // field of view at 1.2 (its file's 1 before the first frame).
  const size_t camera = out.find("qex:   camera of $k00200003 at (13.00, 3.00, 0.00) looking along (");
  ASSERT_NE(std::string::npos, camera) << out;
  float lookX = 0.0f, lookY = 0.0f, lookZ = 1.0f, focal = 0.0f;
  ASSERT_EQ(4, std::sscanf(out.c_str() + camera,
                           "qex:   camera of $k00200003 at (13.00, 3.00, 0.00) looking along (%f, %f, %f), focal %f",
                           &lookX, &lookY, &lookZ, &focal))
      << out;
  const std::string endHeading = "qex:   heading of $k00200003 at the end: ";
  const size_t endHeadingAt = out.find(endHeading);
  ASSERT_NE(std::string::npos, endHeadingAt) << out;
  const double turned = std::atof(out.c_str() + endHeadingAt + endHeading.size());
  EXPECT_NEAR(lookX, -std::sin(turned), 0.01) << out;
  EXPECT_NEAR(lookY, std::cos(turned), 0.01) << out;
  EXPECT_NEAR(lookZ, 0.0, 0.01) << out;
  EXPECT_FLOAT_EQ(focal, 1.2f) << out;
  EXPECT_NE(std::string::npos, out.find("frames run, shut down in order")) << out;
}

TEST_F(ProgramReport, EffectsAndFarms) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The grandchild's sparks emit on the renderer's visual-update list from the load on.
  const size_t living = out.find(" living particle(s) at the last frame");
  ASSERT_NE(std::string::npos, living) << out;
  const size_t lineStart = out.rfind("qex:   ", living);
  ASSERT_NE(std::string::npos, lineStart) << out;
  EXPECT_GT(std::atoi(out.c_str() + lineStart + std::strlen("qex:   ")), 0) << out;
  // The father's four effects, one of each type (a line, the lightning, a fan of flares and a
  // lasso), animate on the renderer's visual-update list and are drawn in every frame after the
  // load.
  EXPECT_NE(std::string::npos, out.find("qex:   effect objects by type, with their draws per frame: 1 line(s) 1.00, 1 "
                                        "lightning bolt(s) 1.00, 1 flare fan(s) 1.00, 1 lasso(s) 1.00\n"))
      << out;
  const std::string effects = "qex:   4 effect object(s) on the visual-update list, drawn ";
  const size_t effectsAt = out.find(effects);
  ASSERT_NE(std::string::npos, effectsAt) << out;
  EXPECT_GT(std::atof(out.c_str() + effectsAt + effects.size()), 0.0) << out;
  // The trails: the walker's ribbon, which its script checks, hides and runs again, out of the
  // main view at the report, and the grandchild's four, which sweep round it as it turns and are
  // drawn in every frame after the load. Its script lays a rectangle a frame at its point 2 units
  // out, from the frame the world loaded in (which the loading thread decides: five or six by the
  // report), four vertices and six indices each. It starts a skid run at its point 2.5 units out
  // as it starts turning and adds a point a frame after it: one point more than the rectangles,
  // the first segment four vertices and each later one two, two triangles each. Its profile trail
  // emits a section of its two points every frame in its own frame, so the sections stand apart
  // and all stay: six or seven alive of the ring's eight (the slot after the newest is dead), two
  // vertices each, consecutive ones joined by two triangles. Its ribbon shows its one bone over
  // eight samples, a strip of 16 vertices and 42 indices.
  const std::string trailHead = "qex:   trail visuals on the visual-update list: 1 rectangle(s), 1 skid(s), 1 profile(s), "
                                "2 ribbon(s); drawn 4.00 times per frame; in the last frame 4 drawn: rectangles ";
  const size_t trailHeadAt = out.find(trailHead);
  ASSERT_NE(std::string::npos, trailHeadAt) << out;
  const std::string trailLine = out.substr(trailHeadAt, out.find('\n', trailHeadAt) - trailHeadAt);
  unsigned rects = 0, rectVertices = 0, rectIndices = 0;
  ASSERT_EQ(3, std::sscanf(trailLine.c_str() + trailHead.size(), "%u live in %u vertices and %u indices", &rects,
                           &rectVertices, &rectIndices))
      << trailLine;
  EXPECT_GE(rects, 5u) << trailLine;
  EXPECT_LE(rects, 6u) << trailLine;
  EXPECT_EQ(rectVertices, 4 * rects) << trailLine;
  EXPECT_EQ(rectIndices, 6 * rects) << trailLine;
  unsigned skidPoints = 0, skidVertices = 0, skidIndices = 0;
  const size_t skids = trailLine.find("; skids ");
  ASSERT_NE(std::string::npos, skids) << trailLine;
  ASSERT_EQ(3, std::sscanf(trailLine.c_str() + skids, "; skids %u point(s) in %u vertices and %u indices", &skidPoints,
                           &skidVertices, &skidIndices))
      << trailLine;
  EXPECT_EQ(skidPoints, rects + 1) << trailLine;
  EXPECT_EQ(skidVertices, 2 * skidPoints) << trailLine;
  EXPECT_EQ(skidIndices, 6 * (skidPoints - 1)) << trailLine;
  unsigned sections = 0, ring = 0, triangles = 0, profileVertices = 0, profileIndices = 0;
  const size_t profiles = trailLine.find("; profiles ");
  ASSERT_NE(std::string::npos, profiles) << trailLine;
  ASSERT_EQ(5, std::sscanf(trailLine.c_str() + profiles,
                           "; profiles %u section(s) alive of %u, joined by %u triangle(s) in %u vertices and %u indices",
                           &sections, &ring, &triangles, &profileVertices, &profileIndices))
      << trailLine;
  EXPECT_EQ(ring, 8u) << trailLine;
  EXPECT_GE(sections, 6u) << trailLine;
  EXPECT_LE(sections, 7u) << trailLine;
  EXPECT_EQ(triangles, 2 * (sections - 1)) << trailLine;
  EXPECT_EQ(profileVertices, 2 * sections) << trailLine;
  EXPECT_EQ(profileIndices, 3 * triangles) << trailLine;
  EXPECT_NE(std::string::npos,
            trailLine.find("; ribbons showing 1 bone(s) of 8 sample(s) each in 16 vertices and 42 indices"))
      << trailLine;
  // The grandchild's particle effect runs four systems: the sparks as sprites, the trail
  // particles, which a cylinder emits and which each keep eight positions, the spinning
  // particles on their texture sheet and the mesh particles.
  EXPECT_NE(std::string::npos, out.find("qex:   particle systems at the last frame: 1 of sprites (")) << out;
  EXPECT_NE(std::string::npos, out.find(" living), 1 of trails (")) << out;
  EXPECT_NE(std::string::npos, out.find(" living, 8 positions each), 1 of meshes (")) << out;
  EXPECT_NE(std::string::npos, out.find(" living); 1 emitting from a cylinder\n")) << out;
  EXPECT_GT(FigureAfter(out, " living), 1 of trails ("), 0) << out;
  // Their model's two modifiers act on them: the drag keeps every one below the fastest speed
  // they are emitted at (1), the floor keeps them above height -0.5.
  const std::string trails = "qex:   trail particles under 2 modifier(s) of their model: the fastest at ";
  const size_t trailsAt = out.find(trails);
  ASSERT_NE(std::string::npos, trailsAt) << out;
  float fastest = 0.0f, lowest = 0.0f;
  ASSERT_EQ(2, std::sscanf(out.c_str() + trailsAt + trails.size(), "%f, the lowest at height %f", &fastest, &lowest))
      << out;
  EXPECT_GT(fastest, 0.0f) << out;
  EXPECT_LT(fastest, 1.0f) << out;
  EXPECT_GE(lowest, -0.5f) << out;
  // The grandchild's third system runs a texture sheet of 4 x 4 frames at sixty frames a second
  // of particle age: its particles pass from their first phase to their second and die at its
  // end (each lives at most 0.08 s, so most of those emitted since the load have died), show
  // more than one frame of the sheet, and turn at the 20 to 40 radians a second they drew.
  {
    const std::string sheet = "qex:   particles on a texture sheet at the last frame: 1 system(s) of 4 x 4 frames, ";
    const size_t sheetAt = out.find(sheet);
    ASSERT_NE(std::string::npos, sheetAt) << out;
    unsigned living = 0, first = 0, second = 0, phases = 0, distinct = 0, from = 0, to = 0, emitted = 0, died = 0;
    float spinLow = 0.0f, spinHigh = 0.0f, angle = 0.0f;
    ASSERT_EQ(12, std::sscanf(out.c_str() + sheetAt + sheet.size(),
                              "%u living (%u in phase 1, %u in phase 2 of %u), %u distinct frame(s) shown from %u to "
                              "%u, spinning at %f to %f radians a second, the largest angle %f; %u emitted since their "
                              "emitter started, %u died",
                              &living, &first, &second, &phases, &distinct, &from, &to, &spinLow, &spinHigh, &angle,
                              &emitted, &died))
        << out;
    EXPECT_EQ(2u, phases) << out;
    EXPECT_EQ(living, first + second) << out;
    EXPECT_GT(second, 0u) << out;
    EXPECT_GT(died, living) << out;
    EXPECT_EQ(emitted, living + died) << out;
    EXPECT_GE(distinct, 2u) << out;
    EXPECT_LT(from, to) << out;
    EXPECT_LT(to, 16u) << out;
    EXPECT_GE(spinLow, 20.0f) << out;
    EXPECT_LE(spinHigh, 40.0f) << out;
    EXPECT_GT(angle, 0.0f) << out;
  }
  // Its fourth system draws its particles as instances of the sample box, one mesh list drawing
  // every living particle, and sorts them by their distance from the nearest view in every
  // update: heading out in random directions they lie at different distances, and the sorted
  // copy holds each living one, farthest first.
  {
    const std::string mesh = "qex:   mesh particles at the last frame: 1 system(s), 1 sorted by depth, ";
    const size_t meshAt = out.find(mesh);
    ASSERT_NE(std::string::npos, meshAt) << out;
    unsigned instances = 0, visuals = 0, sorted = 0, outOfOrder = 1;
    float farthest = 0.0f, nearest = 0.0f;
    ASSERT_EQ(6, std::sscanf(out.c_str() + meshAt + mesh.size(),
                             "%u instance(s) of %u mesh visual(s); the sorted copies hold %u living particle(s) from "
                             "%f to %f away from the nearest view, %u out of far-to-near order",
                             &instances, &visuals, &sorted, &farthest, &nearest, &outOfOrder))
        << out;
    EXPECT_GT(instances, 1u) << out;
    EXPECT_EQ(1u, visuals) << out;
    EXPECT_EQ(instances, sorted) << out;
    EXPECT_EQ(instances, static_cast<unsigned>(FigureAfter(out, " living, 8 positions each), 1 of meshes ("))) << out;
    EXPECT_GT(farthest, nearest) << out;
    EXPECT_EQ(0u, outOfOrder) << out;
  }
  // The sprite builds go to the job worker (every other build of a system): the particle
  // vertex buffer lies where a job's 32-bit reference reaches, and each queued job has run by
  // the time the frame unlocks the buffer.
  const std::string jobs = " sprite build job(s) queued per frame after the load, ";
  const size_t jobsAt = out.find(jobs);
  ASSERT_NE(std::string::npos, jobsAt) << out;
  const size_t jobsLine = out.rfind("qex:   ", jobsAt);
  ASSERT_NE(std::string::npos, jobsLine) << out;
  const double queued = std::atof(out.c_str() + jobsLine + std::strlen("qex:   "));
  EXPECT_GE(queued, 0.4) << out;
  EXPECT_EQ(queued, std::atof(out.c_str() + jobsAt + jobs.size())) << out;
  // The grandchild's snake: three segments of rest length 1 (measured by the reset its first
  // step runs: the world's load re-initialises no object) held at that length, trailing behind
  // its X axis as it turns. The first segment closes a tenth of its gap to that axis in each
  // frame (rate 6 at 1/60 s) and its far end moves most; at the end it lags by the gap left
  // after the frames from the load on, each turning the grandchild by 0.05.
  EXPECT_NE(std::string::npos,
            out.find("qex:   snake on $k00200003: 3 segment(s) of length 1.00, 1.00, 1.00 (rest 1.00, 1.00, 1.00), "
                     "their ends moved 0.084, 0.043, 0.003 since the load; the first 12.08 degree(s) behind its X "
                     "axis\n"))
      << out;
  {
    double heading = 0;
    int loadedFrame = 0, lastFrame = 0;
    ASSERT_TRUE(ReadHeading(out, "after the load", &heading, &loadedFrame)) << out;
    ASSERT_TRUE(ReadHeading(out, "at the end", &heading, &lastFrame)) << out;
    double segment = 0.0;
    for (int frame = loadedFrame; frame <= lastFrame; ++frame)
      segment += 0.1 * (0.05 * (frame - loadedFrame + 1) - segment);
    const double behind = (heading - segment) * 57.29577951308232;
    EXPECT_NEAR(behind, FigureBefore(out.substr(out.find("qex:   snake on ")), "degree(s) behind"), 0.01) << out;
  }
  // The snapper stands on the grandchild's position raised by its offset, turned as it is.
  EXPECT_NE(std::string::npos,
            out.find("qex:   snap of $k002000C4 onto $k00200003: 0.000 from its position plus the offset (0.00, 0.00, "
                     "1.50); heading 0.3000, its 0.3000\n"))
      << out;
  // The lagger, a child of the grandchild 1.5 along its Y axis, trails behind that rest pose:
  // each frame the grandchild turns by 0.05 and the lag closes a fifth of the way to the rest
  // pose, held at the rest distance; the gap left after the frames from the load on is the
  // figure. The aimer keeps its X axis on the lagger (its Z axis kept upright), and the blender
  // stands three quarters of the way from the grandchild to the lagger, its heading halfway
  // between the grandchild's and the aimer's.
  EXPECT_NE(std::string::npos,
            out.find("qex:   lag of $k002000C5 under $k00200003: 8.47 degree(s) behind its rest pose as its father "
                     "turns, 1.50 from its father (rest 1.50)\n"))
      << out;
  {
    double heading = 0;
    int loadedFrame = 0, lastFrame = 0;
    ASSERT_TRUE(ReadHeading(out, "after the load", &heading, &loadedFrame)) << out;
    ASSERT_TRUE(ReadHeading(out, "at the end", &heading, &lastFrame)) << out;
    double gap = 0.0;
    for (int frame = loadedFrame; frame <= lastFrame; ++frame) {
      gap += 0.05;
      gap = std::atan2(0.8 * std::sin(gap), 0.8 * std::cos(gap) + 0.2);
    }
    EXPECT_NEAR(gap * 57.29577951308232, FigureBefore(out.substr(out.find("qex:   lag of ")), "degree(s) behind"),
                0.01)
        << out;
  }
  EXPECT_NE(std::string::npos,
            out.find("qex:   aim of $k002000C6 at $k002000C5 (mode 0): its X axis 0.00 degree(s) off the direction to "
                     "it, its Z axis (0.00, 0.00, 1.00) kept; heading -1.6354\n"))
      << out;
  EXPECT_NE(std::string::npos,
            out.find("qex:   blend of $k002000C7 over 3 node(s): 0.750 of the way from $k00200003 to $k002000C5 "
                     "(position weights 1 and 3), 0.000 off the line; heading -0.6677 between $k00200003's 0.3000 and "
                     "$k002000C6's -1.6354 (rotation weights 1 and 1)\n"))
      << out;
}

TEST_F(ProgramReport, Skeletons) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The grandchild's skeleton is loaded with its bones, bound to the grandchild's modifiers
  // and hands them its pose as the object turns; its hand bone, which the sample script raised
  // through the skeleton script library to (0, 1, 2) in owner space every frame, stays one unit
  // from the grandchild's axis, two units up.
  unsigned skeletons = 0, bones = 0, bound = 0, handed = 0;
  const size_t at = out.find("qex:   ", out.find("qex: skeletons\n"));
  ASSERT_NE(std::string::npos, at) << out;
  ASSERT_EQ(4, std::sscanf(out.c_str() + at,
                           "qex:   %u skeleton(s) posed, %u bone(s), bound to %u modifier(s), %u pose(s) handed over",
                           &skeletons, &bones, &bound, &handed))
      << out;
  EXPECT_EQ(4u, skeletons) << out;  // the grandchild's, the walker's, the character's and the dancer's
  EXPECT_EQ(12u, bones) << out;
  EXPECT_GT(bound, 1u) << out;
  EXPECT_GT(handed, 0u) << out;
  double x = 0, y = 0, z = 0;
  const size_t hand = out.find("qex:   last bone of $k00200003 at (");
  ASSERT_NE(std::string::npos, hand) << out;
  ASSERT_EQ(3, std::sscanf(out.c_str() + hand, "qex:   last bone of $k00200003 at (%lf, %lf, %lf)", &x, &y, &z)) << out;
  EXPECT_NEAR(1.0, std::hypot(x - 13.0, y - 3.0), 0.01) << out;
  EXPECT_NEAR(2.0, z, 0.01) << out;
  // The grandchild's State tree poses its skeleton every frame and the script raises the hand
  // again after it, every frame: the pose under it leaves float noise in the other components.
  const size_t owner = out.find("qex:   last bone 0x00000300 in owner space at (");
  ASSERT_NE(std::string::npos, owner) << out;
  double inOwner[3] = {};
  ASSERT_EQ(3, std::sscanf(out.c_str() + owner,
                           "qex:   last bone 0x00000300 in owner space at (%lf, %lf, %lf) (SKL_OwnerTranslationGet)",
                           &inOwner[0], &inOwner[1], &inOwner[2]))
      << out;
  EXPECT_NEAR(0.0, inOwner[0], 0.01) << out;
  EXPECT_NEAR(1.0, inOwner[1], 0.01) << out;
  EXPECT_NEAR(2.0, inOwner[2], 0.01) << out;
  // Its object table copied the table piece onto the hand bone when the grandchild was
  // re-initialised.
  EXPECT_NE(std::string::npos, out.find("qex:   1 object table(s), 1 object(s) linked to bones, 1 made by shapes\n"))
      << out;
}

TEST_F(ProgramReport, LookAts) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The custom object's look-at, loaded with the sample world, runs every frame: the object's X
  // axis, (1, 0, 0) as loaded, points at the grandchild at (13, 3, 0) from (21, 0, 0), and the
  // object stands where it stood.
  const size_t at = out.find("qex:   ", out.find("qex: look-ats\n"));
  ASSERT_NE(std::string::npos, at) << out;
  unsigned running = 0;
  double axis[3] = {}, way[3] = {};
  ASSERT_EQ(7, std::sscanf(out.c_str() + at,
                           "qex:   %u look-at(s) updating every frame; $k0020000B turned its +X axis to (%lf, %lf, "
                           "%lf), its target $k00200003 lies along (%lf, %lf, %lf)",
                           &running, &axis[0], &axis[1], &axis[2], &way[0], &way[1], &way[2]))
      << out;
  EXPECT_EQ(1u, running) << out;
  const double length = std::hypot(8.0, 3.0);
  const double expected[3] = {-8.0 / length, 3.0 / length, 0.0};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(expected[i], way[i], 0.01) << out;
    EXPECT_NEAR(expected[i], axis[i], 0.01) << out;
  }
}

TEST_F(ProgramReport, EventTracks) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The custom object's event track is loaded with the sample world: its label, its target
  // list, whose entry names the grandchild, resolved after the load, and its track set, read by
  // the set loader at start-up with a comment track's three keys, a marker track's two and a
  // position track's three. The mover's event object, with its "Start" label, plays too, and the
  // plain object's (two comment tracks and the label "Half"), which its checks script drives.
  {
    const size_t at = out.find("qex: event tracks\n");
    ASSERT_NE(std::string::npos, at) << out;
    const std::string modifiers =
        "qex:   7 event-track modifier(s), 7 playing a track, 3 target entries (3 naming a loaded object), 4 label(s)\n";
    EXPECT_EQ(at + 18, out.find(modifiers, at)) << out;
    // The sets follow, in the order of their owners (the grandchild's camera set first).
    EXPECT_NE(std::string::npos,
              out.find("qex:   event-track set of $k0020000B: version 36, 7 track(s) of kind(s) 11, 16, 2, 4, 7, 14, 20, 19 "
                       "key(s), "
                       "tick 0.0017 s, duration 0.15 s, flags 0x101; comments at ticks 0 \"walk in\", 30 \"turn\", 90 "
                       "\"done\"\n",
                       at))
        << out;
  }
  // The mover's event object plays its looping position track from the first frame: its player
  // triggers keys every frame, and the object, placed at (20, -10, 0) plus the world's 10 m
  // loading offset along X, stands on the track's segment towards (20, -8, 0).
  {
    const std::string prefix = "qex:   $k002000A0: ";
    const size_t at = out.find(prefix);
    ASSERT_NE(std::string::npos, at) << out;
    unsigned triggers = 0;
    float time = 0.0f, x = 0.0f, y = 0.0f, z = 0.0f;
    ASSERT_EQ(5, std::sscanf(out.c_str() + at + prefix.size(),
                             "%u key trigger(s), player at %f s, object at (%f, %f, %f)", &triggers, &time, &x, &y, &z))
        << out.substr(at, 120);
    EXPECT_GT(triggers, 0u);
    EXPECT_GT(time, 0.0f);
    EXPECT_FLOAT_EQ(x, 30.0f);
    EXPECT_GT(y, -10.0f);
    EXPECT_LE(y, -8.0f);
    EXPECT_FLOAT_EQ(z, 0.0f);
  }
  // The camera rig ($k002000E8, no script turns it) plays two camera tracks: track 0 holds it at
  // rest every frame, track 1 runs its effects on that placement after the world report, each
  // key of 0.5 s evaluated in 31 frames of the run's fixed 1/60 s (at 0 s to 0.5 s). The
  // orient-to starts from the rest (31.31 degrees off the line to the plain object, 12 m east
  // and 20 m north of it, 2 m lower) and, blending in over half the key, is on its aim from the
  // key's 16th frame to its end. The rumble (1.5, 2 and 2.5 degrees, a 15 % spread, 40 % of the
  // fifth harmonic) only turns it; the shake pushes it by its drawn amplitude (0.25 m, 20 %
  // spread) and turns it by a few degrees. The random spreads come from the engine's shared
  // table, whose place varies with the run, so those two are taken by their bounds. Once the
  // track has ended the rig is back at its rest.
  {
    const std::string prefix = "qex:   camera effects on $k002000E8 from its camera track 1, in frames of ";
    const size_t at = out.find(prefix, out.find("qex: event tracks\n"));
    ASSERT_NE(std::string::npos, at) << out;
    float step = 0.0f, aimFirst = 0.0f, aimLast = 0.0f, rumbleAngle = 0.0f, rumbleDistance = 0.0f, push = 0.0f,
          shakeAngle = 0.0f, restDistance = 0.0f, restAngle = 0.0f;
    unsigned orientFrames = 0, rumbleFrames = 0, shakeFrames = 0;
    int reached = 0;
    ASSERT_EQ(13, std::sscanf(out.c_str() + at + prefix.size(),
                              "%f s: orient-to on $k0020000C in %u frame(s), %f degrees off its aim at the first, %f at "
                              "the last (within 0.01 from its frame %d); rumble in %u frame(s), up to %f degrees and %f m "
                              "off its rest; shake in %u frame(s), up to %f m and %f degrees off its rest; after the "
                              "track %f m and %f degrees off its rest",
                              &step, &orientFrames, &aimFirst, &aimLast, &reached, &rumbleFrames, &rumbleAngle,
                              &rumbleDistance, &shakeFrames, &push, &shakeAngle, &restDistance, &restAngle))
        << out.substr(at, 500);
    EXPECT_NEAR(step, 1.0f / 60.0f, 0.0001f);
    EXPECT_EQ(31u, orientFrames);
    EXPECT_NEAR(aimFirst, 31.31f, 0.01f);
    EXPECT_FLOAT_EQ(aimLast, 0.0f);
    EXPECT_EQ(16, reached);
    EXPECT_EQ(31u, rumbleFrames);
    EXPECT_GT(rumbleAngle, 0.5f);
    EXPECT_LT(rumbleAngle, 5.7f);  // at most the three amplitudes at their widest, harmonic included
    EXPECT_FLOAT_EQ(rumbleDistance, 0.0f);
    EXPECT_EQ(31u, shakeFrames);
    EXPECT_GE(push, 0.13f);
    EXPECT_LE(push, 0.31f);
    EXPECT_GT(shakeAngle, 0.5f);
    EXPECT_LT(shakeAngle, 6.0f);
    EXPECT_FLOAT_EQ(restDistance, 0.0f);
    EXPECT_FLOAT_EQ(restAngle, 0.0f);
  }
  // The run plays the sample set: the comment track triggers its keys at ticks 0 and 30 (0 and
  // 0.05 s) and stops at its end (the key at 90 closes the last segment and is never triggered); the marker track,
  // of length 0, triggers its first key and stops. The position track lifts the owner (placed at
  // 11 m plus the world's 10 m loading offset) 2 m towards its second key and, in its last
  // segment, takes it back towards the first key, where it ends; the scale track grows it to one and
  // a half times its size and back, and the parameter track takes the focal length of the grandchild's
  // camera to 1.5 and back to 1; the three-angle track turns the owner 90 degrees about Z and holds
  // it through its last segment; the attach track then gives the owner the grandchild's rotation.
  {
    const size_t set = out.find("qex:   event-track set of $k0020000B:");
    ASSERT_NE(std::string::npos, set) << out;
    const size_t line = out.find('\n', set) + 1;
    EXPECT_EQ(line, out.find("qex:   event-track playback of $k0020000B: track 0 (kind 11) triggered keys at ticks 0, 30, at "
                             "0.15 s, stopped, 0 loop(s); track 1 (kind 16) triggered keys at ticks 0, at 0.00 s, stopped, 0 "
                             "loop(s); track 2 (kind 2) triggered keys at ticks 0, 50, at 0.15 s, stopped, 0 loop(s); track 3 "
                             "(kind 4) triggered keys at ticks 0, 50, at 0.15 s, stopped, 0 loop(s); track 4 (kind 7) triggered "
                             "keys at ticks 0, 50, at 0.15 s, stopped, 0 loop(s); track 5 (kind 14) triggered keys at ticks 0, 50, "
                             "at 0.15 s, stopped, 0 loop(s); track 6 (kind 20) triggered keys at ticks 0, at 0.15 s, stopped, 0 "
                             "loop(s); player at 0.15 s\n",
                             set))
        << out.substr(line, 300);
    const size_t moves = out.find('\n', line) + 1;
    EXPECT_EQ(moves, out.find("qex:   event-track moves of $k0020000B: track 2 took $k0020000B from (21.00, 0.40, 0.00) up "
                              "to 1.60 m away, now at (21.00, 0.00, 0.00)\n",
                              set))
        << out.substr(line, 500);
    const size_t scales = out.find('\n', moves) + 1;
    EXPECT_EQ(scales, out.find("qex:   event-track scales of $k0020000B: track 3 made $k0020000B up to 1.50 times its "
                               "size, now 1.00\n",
                               set))
        << out.substr(line, 700);
    // The parameter is the grandchild camera's field of view: the track wrote it between 1.00 and
    // 1.50 and ended on 1.00; the grandchild's own camera track holds it at 1.20 since.
    const size_t parameters = out.find('\n', scales) + 1;
    EXPECT_EQ(parameters, out.find("qex:   event-track parameters of $k0020000B: track 4 set float parameter 1 of "
                                   "$k00200003's type-52 modifier between 1.00 and 1.50, now 1.20\n",
                                   set))
        << out.substr(line, 900);
    const size_t turns = out.find('\n', parameters) + 1;
    EXPECT_EQ(turns, out.find("qex:   event-track turns of $k0020000B: track 5 turned $k0020000B up to 90.00 degrees, last "
                              "90.00\n",
                              set))
        << out.substr(line, 1100);
    const size_t attaches = out.find('\n', turns) + 1;
    EXPECT_EQ(attaches, out.find("qex:   event-track attaches of $k0020000B: track 6 gave $k0020000B the rotation of "
                                 "$k00200003 (largest element difference 0.0000)\n",
                                 set))
        << out.substr(line, 1300);
  }
  // The grandchild's event track plays a camera track on it: its camera keys (a second apart,
  // looping) set its camera's field of view, leaving its placement to its turning script; the run
  // enters the first key and stays in its segment.
  {
    const size_t set = out.find("qex:   event-track set of $k00200003: version 36, 1 track(s) of kind(s) 12, 3 key(s), tick "
                                "0.0167 s, duration 2.00 s, flags 0x1; comments at ticks none\n");
    ASSERT_NE(std::string::npos, set) << out;
    const size_t line = out.find('\n', set) + 1;
    const std::string playback = "qex:   event-track playback of $k00200003: track 0 (kind 12) triggered keys at ticks 0, at ";
    EXPECT_EQ(line, out.find(playback, set)) << out.substr(line, 300);
    EXPECT_NE(std::string::npos, out.find(", running, 0 loop(s); player at ", line)) << out.substr(line, 300);
    EXPECT_NE(std::string::npos, out.find("qex:   camera of $k00200003 at (13.00, 3.00, 0.00) looking along (")) << out;
    EXPECT_NE(std::string::npos, out.find("), focal 1.20\n")) << out;
  }
  // The sound room's event track plays a set whose sound track starts the sample sound on the
  // room when the run enters its first key; the sound service makes it. Beside it, its nested-set
  // track plays the set $k0030003C (two dialogue lines in 0.06 s) on the room, following the
  // room's 0.1 s: it went round once and stands at 0.04 s; its dialogue track announces one line
  // (the empty line key: no text loader yet) and the nested set's track its two lines, both again
  // after the nested set went round (five in all); its snippet runs once.
  {
    const size_t set = out.find("qex:   event-track set of $k00200050: version 36, 4 track(s) of kind(s) 10, 23, 21, 1, 8 "
                                "key(s), tick 0.0017 s, duration 0.10 s, flags 0x1; comments at ticks none\n");
    ASSERT_NE(std::string::npos, set) << out;
    // The sound track (kind 10) follows the sound's own clock, which the mixer thread advances
    // in real time: on a loaded machine it may not have reached its end by the report, and the
    // player runs on with it. Every other track is on the frame clock and has stopped.
    const size_t playback = out.find('\n', set) + 1;
    const std::string head = "qex:   event-track playback of $k00200050: track 0 (kind 10) triggered keys at ticks 0, at ";
    ASSERT_EQ(playback, out.find(head, set)) << out.substr(set, 600);
    const std::string line = out.substr(playback, out.find('\n', playback) - playback);
    float soundAt = 0.0f, playerAt = 0.0f;
    char state[16] = {};
    ASSERT_EQ(2, std::sscanf(line.c_str() + head.size(), "%f s, %15[a-z]", &soundAt, state)) << line;
    if (std::string(state) == "stopped") {
      EXPECT_FLOAT_EQ(soundAt, 0.10f) << line;
    } else {
      EXPECT_EQ("running", std::string(state)) << line;
      EXPECT_LT(soundAt, 0.10f) << line;
    }
    const std::string rest = ", 0 loop(s); track 1 (kind 23) triggered keys at ticks 0, at 0.10 s, stopped, 0 loop(s); "
                             "track 2 (kind 21) triggered keys at ticks 0, at 0.10 s, stopped, 0 loop(s); track 3 (kind 1) "
                             "triggered keys at ticks 0, at 0.10 s, stopped, 0 loop(s); player at ";
    const size_t tail = line.find(rest);
    ASSERT_NE(std::string::npos, tail) << line;
    ASSERT_EQ(1, std::sscanf(line.c_str() + tail + rest.size(), "%f s", &playerAt)) << line;
    EXPECT_GE(playerAt, 0.10f - 1e-4f) << line;
    const size_t nested = out.find('\n', playback) + 1;
    EXPECT_EQ(nested, out.find("qex:   event-track nested set of $k00200050: track 1 plays $k0030003C (1 track(s) of 3 "
                               "key(s)) at 0.04 s of 0.06 s\n",
                               set))
        << out.substr(set, 800);
    EXPECT_NE(std::string::npos, out.find("qex:   event-track sounds: 1 started (1 made by the sound service): "
                                          "$k00510002\n"))
        << out;
    EXPECT_NE(std::string::npos, out.find("qex:   event-track dialogue lines: 5 announced to the listener hub (5 first "
                                          "time): $k00000000, $k00000000, $k00000000, $k00000000, $k00000000\n"))
        << out;
    EXPECT_NE(std::string::npos, out.find("qex:   event-track snippets: 1 run\n")) << out;
  }
  // The logic object's script drives its event object through the EVE_ library on its first
  // frame: it stops and plays every track, skips, and puts the set at its label "Turned" (tick
  // 60, 1 s), which the run alone would not reach; the keys there trigger at once: the rotation
  // turns the object 90 degrees about Z, the stepped colour and vector keys hold the father's
  // omni light at 0x80FF80 and its render parameters' HDR vector at (2, 0.5, 0.25), and the clip
  // key started the character's turning clip on its skeleton, 1.10 s into the set: 0.10 s into
  // the clip of 1 s; the script-event key there raised "Cue" on the logic object's model once,
  // with its parameter byte 9. Its video track bound the VideoPlayer element the UI movie's
  // script made (once the movie had made it: the set resolved during the load, before the movie
  // ran), whose host video the engine's video module plays from the start-up logo's video (60
  // frames at 30 fps); the track's frame controller holds the set's time and the video's frame
  // follows it: frames were shown, and the current one is the controller's time at 30 fps.
  {
    const size_t set = out.find("qex:   event-track set of $k00200090: version 36, 6 track(s) of kind(s) 3, 8, 9, 17, 22, 24, 16 "
                                "key(s), tick 0.0167 s, duration 2.00 s, flags 0x1; comments at ticks none\n");
    ASSERT_NE(std::string::npos, set) << out;
    const size_t playback = out.find('\n', set) + 1;
    EXPECT_EQ(playback, out.find("qex:   event-track playback of $k00200090: track 0 (kind 3) triggered keys at ticks 0, 60, "
                                 "at ",
                                 set))
        << out.substr(set, 400);
    for (const char* track : {"track 1 (kind 8) triggered keys at ticks 0, 60, at ",
                              "track 2 (kind 9) triggered keys at ticks 0, 60, at ",
                              "track 3 (kind 17) triggered keys at ticks 0, at ",
                              "track 4 (kind 22) triggered keys at ticks 0, 60, at ",
                              "track 5 (kind 24) triggered keys at ticks 0, at "})
      EXPECT_LT(out.find(track, playback), out.find('\n', playback)) << track << "\n" << out.substr(set, 600);
    EXPECT_NE(std::string::npos, out.find("qex:   event-track colours of $k00200090: track 1 set colour parameter 1 of "
                                          "$k00200001's type-9 modifier, last read 0x80FF80\n",
                                          set))
        << out.substr(set, 1000);
    EXPECT_NE(std::string::npos, out.find("qex:   event-track vectors of $k00200090: track 2 set vector parameter 540 of "
                                          "$k00200001's type-40 modifier, last read (2.00, 0.50, 0.25)\n",
                                          set))
        << out.substr(set, 1000);
    EXPECT_NE(std::string::npos, out.find("qex:   event-track script events: 1 received by $k00200090's model (\"Cue\"), "
                                          "the last with parameter byte 9\n",
                                          set))
        << out.substr(set, 1600);
    EXPECT_NE(std::string::npos, out.find("qex:   event-track clips of $k00200090: track 3 started clip $k00400072 on "
                                          "$k00200013, at 0.10 s of its 1.00 s\n",
                                          set))
        << out.substr(set, 1200);
    {
      const std::string head = "qex:   event-track videos of $k00200090: track 5 bound the VideoPlayer element of "
                               "$k00600001's movie, playing $kD4D00086: ";
      const size_t at = out.find(head, set);
      ASSERT_NE(std::string::npos, at) << out.substr(set, 1600);
      int shown = 0, frame = -1, frames = 0;
      double time = -1.0;
      ASSERT_EQ(4, std::sscanf(out.c_str() + at + head.size(),
                               "%d video frame(s) shown, at frame %d of %d; its frame controller at %lf s", &shown, &frame,
                               &frames, &time))
          << out.substr(at, 300);
      EXPECT_GE(shown, 1) << out.substr(at, 300);
      EXPECT_EQ(frames, 60) << out.substr(at, 300);
      EXPECT_GE(time, 1.0) << "the set stands past its label at 1 s: " << out.substr(at, 300);
      EXPECT_NEAR(frame, time * 30.0, 2.0) << out.substr(at, 300);
    }
    const size_t labels = out.find('\n', playback) + 1;
    EXPECT_EQ(labels, out.find("qex:   event-track labels of $k00200090: EVE_SetTimeAllToLabel moved the set to tick 60 "
                               "(its label $k0000D00E at 1.00 s)\n",
                               set))
        << out.substr(set, 600);
    EXPECT_NE(std::string::npos, out.find("qex:   event-track turns of $k00200090: track 0 turned $k00200090 up to 90.00 "
                                          "degrees, last ",
                                          set))
        << out.substr(set, 800);
  }
}

TEST_F(ProgramReport, LogicGraphs) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The logic object's graph is read with the world (a TRE modifier), wired at post-load init and
  // run every frame: its always-true source starts the timer, whose running out a tenth of a
  // second later (six frames of 1/60 s) raises the label "SampleDone"; the report gives the
  // frame the program first read the shared label raised, after the load's request and by the
  // end of the run. Its seven nodes and four links are wired, and its two labels share the one
  // record of the module's shared label.
  const size_t at = out.find("qex: logic graphs\n");
  ASSERT_NE(std::string::npos, at) << out;
  const std::string head = "qex:   1 logic graph(s) running; $k00200090: timer ran out, label \"SampleDone\" raised at frame ";
  ASSERT_EQ(at + 18, out.find(head, at)) << out;
  const int raised = std::atoi(out.c_str() + at + 18 + head.size());
  const size_t world = out.find("qex:   world: $k00A00001, 40 objects, loaded in ");
  ASSERT_NE(std::string::npos, world) << out;
  const int loadFrames = std::atoi(out.c_str() + world + std::strlen("qex:   world: $k00A00001, 40 objects, loaded in "));
  double heading = 0;
  int loadedFrame = 0, lastFrame = 0;
  ASSERT_TRUE(ReadHeading(out, "after the load", &heading, &loadedFrame)) << out;
  ASSERT_TRUE(ReadHeading(out, "at the end", &heading, &lastFrame)) << out;
  EXPECT_GT(raised, loadedFrame - loadFrames + 6) << out;
  EXPECT_LE(raised, lastFrame) << out;
  EXPECT_NE(std::string::npos, out.find("qex:   graph $k00300140 (instance tag 0x0140): 7 node(s): Always TRUE, Timer, "
                                        "Label \"SampleDone\", Label \"SampleDone\", Timer, not_set, not_set; 4 link(s) "
                                        "wired, 0 dropped; 1 graph(s) registered\n",
                                        at))
      << out;
  // Its trigger node polls its condition, the logic object's model's operation "LoadOver", every
  // frame from the graph's first run until the load is over; then the node's signal runs the
  // trigger of the link into the message node once, which hands the model the parameter byte 7.
  {
    const std::string prefix = "qex:   trigger node's condition (qex::SampleLogic LoadOver on $k00200090) asked ";
    const size_t line = out.find(prefix, at);
    ASSERT_NE(std::string::npos, line) << out;
    unsigned asks = 0, messages = 0;
    int metAt = 0, byte = 0;
    ASSERT_EQ(4, std::sscanf(out.c_str() + line + prefix.size(),
                             "%u time(s), met once the load ended in frame %d; message node's link trigger (Message) "
                             "ran %u time(s), its parameter byte %d",
                             &asks, &metAt, &messages, &byte))
        << out.substr(line, 300);
    EXPECT_GT(asks, 1u) << "asked while the world loaded, then met";
    EXPECT_EQ(loadedFrame, metAt) << out.substr(line, 300);
    EXPECT_EQ(1u, messages);
    EXPECT_EQ(7, byte);
  }
  // The graph keeps running once the world's load is over: its looping timer, started with the
  // first, advanced in every frame after the one the load ended in (the report follows the
  // fifth).
  EXPECT_NE(std::string::npos, out.find("qex:   looping timer of $k00300140 (every 0.50 s): advanced in 5 of the 5 "
                                        "frame(s) after the one the load ended in, running\n",
                                        at))
      << out;
  EXPECT_NE(std::string::npos,
            out.find("qex:   shared label \"SampleDone\": value 1, its record shared by 2 of the graph's label "
                     "node(s)\n",
                     at))
      << out;
}

TEST_F(ProgramReport, DesignStocks) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The logic object's design stock is read with the world: its integers, floats and vector as
  // the designer set them, its object keys resolved to the logic object and the hung box, its
  // modifier references null.
  const size_t at = out.find("qex: design stocks\n");
  ASSERT_NE(std::string::npos, at) << out;
  EXPECT_EQ(at + 19, out.find("qex:   stock $k00300150 on $k00200090 (file version 1): Int 3 7 0 0 -2; Float 0.5 1.5 0 0 "
                              "0; Obj $k00200090 $k00200080 none none none; Mdf none none none none none; Vec1 (1, 2, 3)\n",
                              at))
      << out;
}

TEST_F(ProgramReport, Mailboxes) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The logic object's script posts to its mailbox on its first frame: the next frame's message
  // is in the queue after the run beside the one the network post for this station delivered,
  // both sent by the logic object; the post for station 5 delivered nothing.
  const size_t at = out.find("qex: mailboxes\n");
  ASSERT_NE(std::string::npos, at) << out;
  EXPECT_EQ(at + 15, out.find("qex:   mailbox $k00300151 on $k00200090: 2 queued, 0 for the next frame; senders "
                              "$k00200090 $k00200090\n",
                              at))
      << out;
}

TEST_F(ProgramReport, Replication) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The logic object's replication settings are read from their file with the two replication
  // pairs its header requests, and the REP_ library answers that nothing is replicated.
  const size_t rep = out.find("qex: replication\n");
  ASSERT_NE(std::string::npos, rep) << out;
  EXPECT_EQ(rep + 17, out.find("qex:   settings $k00300152 on $k00200090 (file version 9): switches 1 0; settings 7 3 "
                               "4; byte setting 2; period 25; replication pair bits 0x50000; random phase within [0, 51)\n"
                               "qex:   REP_IsReplicationMaster 0, REP_IsReplicated 0, REP_SectorGet -2\n",
                               rep))
      << out;
}

TEST_F(ProgramReport, Groups) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The logic object's group loads its two members with it (the world does not list them); the
  // logic object's script moves the owner 10 units along Y through GRP_OwnerPosSet on its first
  // frame and carries the members with it, and each member's owning group is the logic
  // object's.
  const size_t at = out.find("qex: groups\n");
  ASSERT_NE(std::string::npos, at) << out;
  EXPECT_EQ(at + 12, out.find("qex:   group $k00300170 on $k00200090 at (40, -30, 5): 2 member(s): $k002000A1 at (41, -30, "
                              "5) owned by $k00200090, $k002000A2 at (39, -30, 5) owned by $k00200090\n",
                              at))
      << out;
}

TEST_F(ProgramReport, Networks) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The logic object's network of five sample-world objects: the best-first route from node 0
  // to node 3 takes the shortcut link; with links of bit 0x2 excluded for one search it goes
  // round the other nodes. The sample world places the objects 10 units along X. The partition
  // that the script's MDF_Reinit built answers node 2 at node 1's position: node 1's object's box
  // lies 2 units off its position along Y, and node 2's object (the sky's) spans the area.
  const size_t at = out.find("qex: networks\n");
  ASSERT_NE(std::string::npos, at) << out;
  EXPECT_EQ(at + 14,
            out.find("qex:   network $k00300190 on $k00200090: 5 node(s) at x = 14, 21, 22, 23, 17, 341 cell(s), merge id "
                     "0, custom bits 0x5\n"
                     "qex:   route 0 to 3: 3, 0 (length 9); without links of bit 0x2: 3, 2, 1, 4, 0 (length 9)\n"
                     "qex:   nearest (20, 0, 0): node 1; box at node 1's position (21, 0, 0): node 2; next of node 0: 4\n",
                     at))
      << out.substr(at);
}

TEST_F(ProgramReport, NavigationTypes) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The world's navigation data registers its one navlink of layers below 8 with the navigation
  // service, moved by its anchor's position (the logic object's, with the world's offset), and the
  // NAV_ library switches it off and on; the walker's mobile obstacle is a navigation actor under
  // its own id, active, with the box of the walker's visual.
  const size_t at = out.find("qex: navigation types\n");
  ASSERT_NE(std::string::npos, at) << out;
  EXPECT_EQ(at + 22, out.find("qex:   navigation data $k00A00006 (file version 17): 1 navlink(s) kept of the file's 2 "
                              "(layers 8 and up dropped), anchor $k00200090, 0 mesh(es), time slice 0.002\n"
                              "qex:   navlink 0x0000001000000001 registered with the navigation service, from (20, 5, "
                              "-1) to (24, 5, -1); NAV_enableNavlink turns it off and on: enabled 1 -> 0 -> 1\n"
                              "qex:   mobile obstacle $k003001C0 on $k00200012: id 0x0123 registered as a navigation "
                              "actor, active; box (-0.50, -0.50, -0.50) to (0.50, 0.50, 0.50); last transform sent at",
                              at))
      << out;
}

TEST_F(ProgramReport, Grids) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The sample grid, placed by the world loader among the sample world's world-level modifiers
  // and found by position through GRID_GetBestGrid: its window unpacks the wall of block 0 (four
  // kind-7 cells down its last column), and GRID_ShortWay under the default filters goes round
  // the wall's open end, the points running from the goal back to the start. A static cell
  // written by GRID_CapaSet ignores GRID_CapaAdd, the samples read the wall's column (kind 7),
  // GRID_Tag kind 2 marks nine cells, and GRID_ValidatePosition pushes a body beside the wall to
  // 0.9 from the wall cell's centre, while one on the wall has no place.
  const size_t at = out.find("qex: grids\n");
  ASSERT_NE(std::string::npos, at) << out;
  EXPECT_EQ(at + 11,
            out.find("qex:   grid $k003001A0 of world $k00A00001 at (1.5, -8.5, 0): 2 x 1 block(s) of 5 x 5 cell(s), "
                     "cell size 1, window 2 x 1, 4 wall cell(s)\n"
                     "qex:   route (1.5, -8.5) to (8.5, -8.5): 9 point(s): (8.5, -8.5) (7.5, -7.5) (6.5, -6.5) (5.5, -5.5) "
                     "(4.5, -5.5) (3.5, -5.5) (3.5, -6.5) (2.5, -7.5) (1.5, -8.5)\n"
                     "qex:   (2.5, -7.5) after GRID_CapaSet 0x85 and GRID_CapaAdd 0x01 reads 0x05; samples round "
                     "(4.5, -7.5), radius 1.2: 0 7 0 0 7 0 0 7 0; GRID_Tag kind 2 at (7.5, -7.5) marks 9 cell(s)\n"
                     "qex:   radius 0.4 at (5.2, -8.5) -> (5.4, -8.5, 0); at (4.5, -8.5) -> (0, 0, 0)\n",
                     at))
      << out.substr(at, 600);
}

TEST_F(ProgramReport, Photos) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The sample script takes photo 1 of the middle of the screen, 64 x 48 pixels, through the
  // PHOTO_ library: the renderer's capture is compressed to JPEG on the drawing thread and
  // kept in the script album, whose stored bytes decode to the captured size.
  const size_t at = out.find("qex:   ", out.find("qex: photos\n"));
  ASSERT_NE(std::string::npos, at) << out;
  unsigned photos = 0, width = 0, height = 0, bytes = 0, decodedWidth = 0, decodedHeight = 0;
  int id = -1;
  ASSERT_EQ(7, std::sscanf(out.c_str() + at,
                           "qex:   %u photo(s) in the album; photo %d taken last: %u x %u stored, %u byte(s) of JPEG "
                           "decoding to %u x %u",
                           &photos, &id, &width, &height, &bytes, &decodedWidth, &decodedHeight))
      << out;
  EXPECT_EQ(1u, photos) << out;
  EXPECT_EQ(1, id) << out;
  EXPECT_EQ(64u, width) << out;
  EXPECT_EQ(48u, height) << out;
  EXPECT_GT(bytes, 0u) << out;
  EXPECT_LE(bytes, 8192u) << out;  // the album's largest photo
  EXPECT_EQ(64u, decodedWidth) << out;
  EXPECT_EQ(48u, decodedHeight) << out;
}

TEST_F(ProgramReport, Animations) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The walker's animation plays its clip on its skeleton every frame: the root's motion moves
  // the walker one unit a second along its Y axis (by the frame time summed since the load),
  // and its arm turns 45 degrees a second of clip time, also after its event track switched it
  // to its second slot (the same clip) half a second into the clip.
  const size_t section = out.find("qex: animations\n");
  ASSERT_NE(std::string::npos, section) << out;
  unsigned playing = 0, jobs = 0;
  ASSERT_EQ(2, std::sscanf(out.c_str() + section, "qex: animations\nqex:   %u animation(s) playing on a skeleton, %u "
                                                   "pose job(s) run",
                           &playing, &jobs))
      << out;
  EXPECT_EQ(1u, playing) << out;
  EXPECT_GT(jobs, 0u) << out;
  const size_t at = out.find("qex:   animated object $k00200012 at (", section);
  ASSERT_NE(std::string::npos, at) << out;
  double position[3] = {}, way[3] = {}, seconds = 0, clipTime = 0, degrees = 0;
  ASSERT_EQ(9, std::sscanf(out.c_str() + at,
                           "qex:   animated object $k00200012 at (%lf, %lf, %lf), moved (%lf, %lf, %lf) in %lf s of "
                           "frames since the load; clip time %lf s, bone 1 at %lf degrees about Z",
                           &position[0], &position[1], &position[2], &way[0], &way[1], &way[2], &seconds, &clipTime,
                           &degrees))
      << out;
  EXPECT_GT(seconds, 0.0) << out;
  EXPECT_NEAR(0.0, way[0], 1e-3) << out;
  EXPECT_NEAR(seconds, way[1], 1e-3 * (1.0 + seconds)) << out;
  EXPECT_NEAR(0.0, way[2], 1e-3) << out;
  EXPECT_GT(clipTime, 0.0) << out;
  EXPECT_LE(clipTime, 2.0) << out;
  EXPECT_NEAR(45.0 * clipTime, degrees, 0.05) << out;
  // Slot 1 holds the same walk as slot 0 stored bit-packed (turns as 15-bit fixed point, moves as
  // 20-bit small floats): a smaller block that the way and the arm above were sampled from.
  const std::string slots = LineStarting(out, "qex:   animated object $k00200012's clip slots: 0 plain, ");
  unsigned plainBytes = 0, packedBytes = 0;
  ASSERT_EQ(2, std::sscanf(slots.c_str(),
                           "qex:   animated object $k00200012's clip slots: 0 plain, %u byte(s); 1 bit-packed "
                           "rotation, translation, %u byte(s)",
                           &plainBytes, &packedBytes))
      << out.substr(at, 600);
  EXPECT_LT(packedBytes, plainBytes) << slots;
  // Its event track's animation-switch key, entered at the start, put it on slot 1 (the same
  // walk, half a second in): the way and the arm above are those of one walk all along.
  EXPECT_NE(std::string::npos, out.find("qex:   animated object $k00200012: animation-switch keys entered at ticks 0; "
                                        "playing slot 1\n",
                                        at))
      << out.substr(at, 400);
  // The dancer's own actions modifier plays action 0 on its skeleton from the load: item 0, a
  // one-frame step (1/60 s), blends into item 1 over its 2 blend frames. The fade is a transition
  // node of 2/60 s whose progress moves by the fixed frame time: half-way one frame after it
  // started, its destination and source weighted 0.5 each, then complete, item 1 in its place.
  EXPECT_NE(std::string::npos,
            out.find("qex:   dancer $k00200014's item transition: 0.0333 s (item 0's 2 blend frame(s)), progress 0.50 "
                     "frame by frame; first between its ends at 0.50 with destination weight 0.50 and source weight "
                     "0.50; finished, item 1 in its place\n",
                     at))
      << out.substr(at, 1200);
  // Item 1 has no clip but a stored tree, copied from the action into the item's own tree: a
  // synchronised mix weighting the walker's bit-packed 2 s walk 1 and the character's 1 s turn 3. It steps
  // in every frame from the fade on (the load frame's included), both clips at one phase: the
  // longer clip twice as far in.
  const std::string tree = LineStarting(out, "qex:   dancer's stored tree (item 1, without a clip): 3 node(s), a mix of "
                                             "mode 0 weighting 1.00, 3.00 over 2 clip node(s); stepped in ");
  unsigned treeSteps = 0;
  double walkTime = 0, walkPhase = 0, turnTime = 0, turnPhase = 0;
  ASSERT_EQ(5, std::sscanf(tree.c_str(),
                           "qex:   dancer's stored tree (item 1, without a clip): 3 node(s), a mix of mode 0 weighting "
                           "1.00, 3.00 over 2 clip node(s); stepped in %u frame(s): $k00400076 at %lf s (phase %lf), "
                           "$k00400072 at %lf s (phase %lf)",
                           &treeSteps, &walkTime, &walkPhase, &turnTime, &turnPhase))
      << out.substr(at, 1200);
  EXPECT_GE(treeSteps, 4u) << tree;
  EXPECT_LE(treeSteps, 6u) << tree;
  EXPECT_GT(turnTime, 0.0) << tree;
  EXPECT_NEAR(walkPhase, turnPhase, 1e-4) << tree;
  EXPECT_NEAR(2.0 * turnTime, walkTime, 1e-3) << tree;
  // The step clip's sound key (signal block 2, shown the entered state) is entered once: the
  // actions modifier applies its payload, which asks the dancer's sound bank for item 0, and the
  // sound service makes the instance.
  EXPECT_NE(std::string::npos, out.find("qex:   dancer's sound keys: 1 play(s) asked of its sound banks (bank 0, item "
                                        "0, sub-sound 0), 1 instance(s) made\n",
                                        at))
      << out.substr(at, 1200);
  // Its stored tree data carries a weighting graph: a weighted group in table slot 1 over a plain
  // group and a leaf; the linear curve of its first child (0.2 at input 0, 1 at input 1) weights
  // input 0.5 at 0.6.
  EXPECT_NE(std::string::npos, out.find("qex:   dancer's stored tree data (version 3): 3 graph object(s): weighted "
                                        "group, plain group, leaf (7, 8); object 0 (table id 1): its first child's "
                                        "curve weights input 0.50 at 0.60\n",
                                        at))
      << out.substr(at, 1200);
}

TEST_F(ProgramReport, Actions) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The character's actions modifier starts action 0 of its kit at Reinit (its flag 0x20000), a
  // looping walk whose clip moves the root 1.5 units a second along the character's Y axis: the
  // root motion moves the character by that (flag 0x40000) over the frame time since the load.
  const size_t section = out.find("qex: actions\n");
  ASSERT_NE(std::string::npos, section) << out;
  unsigned playing = 0;
  ASSERT_EQ(1, std::sscanf(out.c_str() + section,
                           "qex: actions\nqex:   %u actions modifier(s) playing a tree on a skeleton", &playing))
      << out;
  EXPECT_EQ(2u, playing) << out;  // the character's and the dancer's
  const size_t at = out.find("qex:   character $k00200013 playing action ", section);
  ASSERT_NE(std::string::npos, at) << out;
  int action = -1, item = -1;
  unsigned signals = 0;
  double position[3] = {}, way[3] = {}, seconds = 0;
  ASSERT_EQ(10, std::sscanf(out.c_str() + at,
                            "qex:   character $k00200013 playing action %d item %d at (%lf, %lf, %lf), moved (%lf, "
                            "%lf, %lf) in %lf s of frames since the load; %u signal instance(s) running",
                            &action, &item, &position[0], &position[1], &position[2], &way[0], &way[1], &way[2],
                            &seconds, &signals))
      << out;
  EXPECT_EQ(0, action) << out;
  EXPECT_EQ(0, item) << out;
  // The program's "forcedtframes:1" option fixes each frame's time: the 5 frames after the
  // load took 5/60 s of game time however long they ran.
  EXPECT_NEAR(5.0 / 60.0, seconds, 1e-4) << out;
  if (out.find("qex:   character $k00200013's path: ") == std::string::npos) {
    // No path to follow: it walks straight along its Y axis.
    EXPECT_NEAR(0.0, way[0], 1e-3) << out;
    EXPECT_NEAR(1.5 * seconds, way[1], 1e-3 * (1.0 + seconds)) << out;
  } else {
    // Turned along its path about Z (the walk along the path is checked with the path): the
    // way it went is at most what the root motion gives.
    EXPECT_LE(std::hypot(way[0], way[1]), 1.5 * seconds + 1e-3 * (1.0 + seconds)) << out;
  }
  EXPECT_NEAR(0.0, way[2], 1e-3) << out;
  // Its file names its stored tree data, which the loader kept with it as written: one list,
  // one pair, one id record and one triple at the newest version, without graph nodes.
  EXPECT_NE(std::string::npos, out.find("qex:   character's stored tree data (version 3): 1 list(s), 1 pair(s), 1 id "
                                        "record(s), 1 triple(s), 0 graph node(s)\n",
                                        at))
      << out.substr(at, 600);
  // Its walking clip's event key list holds one inert signal key in block 1 over the whole
  // clip: while the walk plays, its instance runs in the modifier's signal set.
  EXPECT_EQ(1u, signals) << out;
  EXPECT_NE(std::string::npos, out.find("qex:   character's signal instances from its clips' event keys: 1 in block 1\n",
                                        at))
      << out.substr(at, 600);
  // The character's script reads the frame count of action 0's walking item (60 frames of
  // 1/30 s) through the ACT_ library and makes it the modifier's default transition.
  EXPECT_NE(std::string::npos, out.find("qex:   character's default transition 60 frame(s), flags 0x00 (its script's "
                                        "ACT_DefaultTransitionSet)\n"))
      << out;
}

TEST_F(ProgramReport, StateObjects) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The grandchild's State object is loaded with its state kit, the kit's two playlists and the
  // clips they play; Reinit bound it to the grandchild's skeleton and it updates every frame.
  // The grandchild's script built its tree through the State_ library: a layer root with two
  // state nodes and a mix node with two more under it, each state node with the clip node its
  // state plays through.
  const size_t at = out.find("qex: State objects\n");
  ASSERT_NE(std::string::npos, at) << out;
  EXPECT_EQ(at + 19, out.find("qex:   1 State object(s) updating every frame, 1 bound to their object's skeleton, 10 "
                              "tree node(s)\n"
                              "qex:   $k00200003: 1 state kit(s) of 2 state(s): Walk (2 item(s) in order, once, 2 "
                              "clip(s) loaded), Idle (4 item(s) shuffled, in a loop, 4 clip(s) loaded)\n"
                              "qex:   $k00200003: state node under the root playing \"Walk\" (its script's "
                              "State_NodeStateSet)\n",
                              at))
      << out;
  // The layer root steps both state nodes by the frame time: the tree took the five frames of
  // 1/60 s since the load (the script, after the State object in the grandchild's list, builds
  // it after the load frame's step). "Walk" played its 1/30 s step twice (the second time as the
  // same item again), then the walker's clip, 1/60 s in; its playlist is played once and has not
  // finished. "Idle" played the lean, then the other three 1/50 s clips in the order its pass
  // shuffled, then looped to a new pass that starts with the lean again, 5/60 - 4/50 s into it.
  const std::string nodes = LineStarting(out, "qex:   $k00200003: layer root over 2 state node(s): ");
  ASSERT_FALSE(nodes.empty()) << out.substr(at, 800);
  EXPECT_NE(std::string::npos, nodes.find(": \"Walk\" entered item(s) 1, 1, 2, on item 2 of 2 at 0.0167 s of its "
                                          "clip; \"Idle\" entered item(s) 1, "))
      << nodes;
  unsigned entered[4] = {}, order[4] = {};
  double time = 0;
  const size_t idle = nodes.find("\"Idle\"");
  ASSERT_NE(std::string::npos, idle) << nodes;
  ASSERT_EQ(9, std::sscanf(nodes.c_str() + idle,
                           "\"Idle\" entered item(s) 1, %u, %u, %u, %u, on item 1 of 4 (pass order %u, %u, %u, %u) "
                           "at %lf s of its clip",
                           &entered[0], &entered[1], &entered[2], &entered[3], &order[0], &order[1], &order[2],
                           &order[3], &time))
      << nodes;
  EXPECT_EQ(1u, entered[3]) << nodes;  // the second pass
  EXPECT_EQ(1u, order[0]) << nodes;
  std::sort(entered, entered + 3);
  std::sort(order + 1, order + 4);
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(i + 2, entered[i]) << nodes;
    EXPECT_EQ(i + 2, order[i + 1]) << nodes;
  }
  EXPECT_NEAR(5.0 / 60 - 4.0 / 50, time, 1e-4) << nodes;
  // The root's second layer, a mix node whose children play their own times (mode 2, the
  // script's State_NodeMixModeSet), at the weights it gave them (State_NodeMixWeightSet): its
  // "Walk" and "Idle" nodes stepped as the root's own did.
  const std::string mix = LineStarting(out, "qex:   $k00200003: the root's child 2, a mix node of mode 2, weights 1.00, "
                                            "0.25, over 2 state node(s): ");
  ASSERT_FALSE(mix.empty()) << out.substr(at, 1200);
  EXPECT_NE(std::string::npos, mix.find(": \"Walk\" entered item(s) 1, 1, 2, on item 2 of 2 at 0.0167 s of its clip; "
                                        "\"Idle\" entered item(s) 1, "))
      << mix;
  EXPECT_NE(std::string::npos, mix.find(", 1, on item 1 of 4 (pass order 1, ")) << mix;
  EXPECT_NE(std::string::npos, mix.find(") at 0.0033 s of its clip")) << mix;
}

TEST_F(ProgramReport, Sound) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The sound engine opened the dummy device and its mixer has been mixing into it.
  const size_t soundLine = out.find("qex:   sound device of ");
  ASSERT_NE(std::string::npos, soundLine) << out;
  unsigned channels = 0;
  unsigned long long mixed = 0;
  ASSERT_EQ(2, std::sscanf(out.c_str() + soundLine, "qex:   sound device of %u channel(s), %llu frame(s) mixed", &channels,
                           &mixed))
      << out;
  EXPECT_EQ(2u, channels) << out;
  EXPECT_GT(mixed, 0u) << out;
  EXPECT_NE(std::string::npos, out.find("qex:   aux buses: 4 of 4 with a submix voice\n")) << out;
  // The scene mix's sets reached buses 0 and 1 and the played mix's echo bus 2, at the level
  // its control wrote, and its distortion bus 3: each bus's effect is in its chain, faded in to
  // the set's level, with its blocks sent.
  EXPECT_NE(std::string::npos, out.find("qex:   aux bus effects: 0 reverb at -1000 mB, 1 equaliser at -200 mB, 2 echo at "
                                        "-1200 mB, 3 distortion at 0 mB; "))
      << out;
  // The stereo device takes the two-speaker layout; the input service's pads have no audio
  // outputs, so those outputs are silent.
  EXPECT_NE(std::string::npos, out.find("qex:   speaker layout 2, low-frequency output muted, input-device outputs at "
                                        "-10000, -10000, -10000, -10000 mB\n"))
      << out;
  // The sample configuration's SND_ keys reached the engine, the platform-named one as PC's.
  EXPECT_NE(std::string::npos,
            out.find("qex:   settings for PC from the configuration: 12 stream(s), rolloff factor 1.50\n"))
      << out;
  // The sample configuration's polyphony threshold became the counter's limit; the two sample
  // waves' voices, the blank started with them, the sample descriptor's instance with its
  // child voice, the six play-mode instances with their seven children, the instance the
  // character's script started from its sound bank, with its child voice, the sound room's area
  // sound with its child voice, the looping chime its second sound bank started by itself, with
  // its child voice, the same chime the zone player's sound bank started, with its child voice,
  // the played mix, the switch container with its child voice and the cluster sound with its
  // row's voice are the live objects, with the sound heard around corners and its blank child,
  // the sound linker's playing segment with its child voice, the sample music with its child
  // voice, the sources sound and the occluded sound with their blank children, and the UI
  // movie's looping click that the players' sound host started, with its child voice; the
  // language sound with its child voice, the last random container sound with its child voice
  // and the moving sound with its child voice. While the sound room's event track still plays
  // the sample sound, its instance and its voice are one or two more: the sound track follows
  // the sound's own clock, which the mixer of a fast machine leaves behind the frames; on a
  // loaded machine the mixer lags further and other one-shot sounds that have not ended yet
  // are still live too (54 seen), never as many as the 64 channels.
  {
    const size_t at = out.find("qex:   sound objects: ");
    ASSERT_NE(std::string::npos, at) << out;
    unsigned live = 0;
    char rest[64] = "";
    ASSERT_EQ(2, std::sscanf(out.c_str() + at, "qex:   sound objects: %u live in the tables, %63[^\n]", &live, rest));
    EXPECT_GE(live, 49u);
    EXPECT_LT(live, 64u);
    EXPECT_STREQ("polyphony limit 64 channel(s)", rest);
  }
  // The sound heard around corners: SND_PropagationConfigFile's settings reached the manager,
  // the ray from the reference to the sound behind the crate hit it, and the navigation
  // service found the two paths round the hole the crate's floor leaves for it: 0.3 to either
  // side of the straight line, each turning at two corners of the hole (19 degrees each way),
  // 10.40 long against the straight 10.00, so they are blended and their turns give 1977 Hz
  // against the 20000 Hz of a clear line. The cut-off moves from open towards that target by
  // the smoothing at each evaluation, as many as the frames since the load allowed; the virtual
  // position stays on the line (the paths mirror each other).
  EXPECT_NE(std::string::npos,
            out.find("qex:   sound propagation settings: ear height 0.00, update interval 0.00 s, maximum distance 200, "
                     "occluded cut-off cap 6000 Hz\n"))
      << out;
  {
    const std::string line = "qex:   sound propagation of $k005100C0 at (105.00, 0.00, 0.00) from (95.00, 0.00, 0.00): "
                             "line of sight blocked, both paths blended: target cut-off 1977 Hz; after ";
    const size_t at = out.find(line);
    ASSERT_NE(std::string::npos, at) << out;
    unsigned casts = 0, cutoff = 0;
    double x = 0.0, y = 1.0;
    ASSERT_EQ(4, std::sscanf(out.c_str() + at + line.size(), "%u cast(s) cut-off %u Hz, heard from (%lf, %lf,", &casts,
                             &cutoff, &x, &y))
        << out;
    EXPECT_GE(casts, 1u);
    EXPECT_GE(cutoff, 1977u);
    EXPECT_LT(cutoff, 20000u);
    EXPECT_GT(x, 95.0);
    EXPECT_NEAR(0.0, y, 0.01);
    EXPECT_NE(std::string::npos,
              out.find("qex:   sound propagation path 0 of $k005100C0: 4 point(s) (95.00, 0.30) (98.50, 1.50) (101.50, "
                       "1.50) (105.00, 0.30); 10.40 long against 10.00 straight, 2 corner(s) giving a cut-off of 1977 "
                       "Hz against 20000 Hz\n"
                       "qex:   sound propagation path 1 of $k005100C0: 4 point(s) (95.00, -0.30) (98.50, -1.50) "
                       "(101.50, -1.50) (105.00, -0.30); 10.40 long against 10.00 straight, 2 corner(s) giving a "
                       "cut-off of 1977 Hz against 20000 Hz\n",
                       at))
        << out.substr(at, 800);
  }
  ExpectPlacedSounds(out);
  // The category file SND_Category names reached the engine's table: the root and its member.
  EXPECT_NE(std::string::npos, out.find("qex:   sound categories $k00520010: 2 categor(ies) in the table\n")) << out;
  // The sound variables file SND_SoundVariablesFile names reached the engine's holder: owner A's
  // value of the per-owner variable is its own, owner B reads the default; the second binding is
  // the zone player's, whose script sets its value of variable 1 as it reads it (SND_). The switch
  // list read its values from the file and left the slot of its empty reference empty.
  EXPECT_NE(std::string::npos, out.find("qex:   sound variables $k005100A0: 2 variable(s), 2 binding(s); variable 1 "
                                        "reads 2 for owner A, 0 for owner B\n"))
      << out;
  EXPECT_NE(std::string::npos, out.find("qex:   switch list $k005100A1: mode 2 by variable 1 (followed), 3 child(ren): "
                                        "0 -> $k00500001, 2 -> $k00500002, 1 -> empty\n"))
      << out;
  // A container sound of the list plays for owner A and follows the variable: its child changed
  // with each new value, and it plays the wave of value 2 through a memory voice.
  EXPECT_NE(std::string::npos, out.find("qex:   switch container $k005100A1 for owner A: children $k00500002 -> "
                                        "$k00500001 -> $k00500002 as variable 1 went 2, 0, 2; state 1, a memory "
                                        "voice of $k00500002\n"))
      << out;
  // Three container sounds of the random list drew in turn; its rule forbids an immediate
  // repeat, so with two children the draws alternate, whichever came first. The last plays the
  // wave of its draw through a memory voice.
  {
    const std::string line = "qex:   random container $k005100A2: mode 1, 2 child(ren), repeat rule 1; 3 sound(s) drew $k";
    const size_t at = out.find(line);
    ASSERT_NE(std::string::npos, at) << out;
    unsigned draws[3] = {}, last = 0;
    ASSERT_EQ(4, std::sscanf(out.c_str() + at + line.size(),
                             "%8X -> $k%8X -> $k%8X; the last in state 1, a memory voice of $k%8X", &draws[0], &draws[1],
                             &draws[2], &last))
        << out.substr(at, 300);
    EXPECT_TRUE(draws[0] == 0x00500001u || draws[0] == 0x00500002u) << std::hex << draws[0];
    EXPECT_NE(draws[0], draws[1]);
    EXPECT_EQ(draws[0], draws[2]);
    EXPECT_EQ(draws[2], last);
  }
  // The cluster definition played as a cluster sound (the configuration switches clustering on):
  // three emitters registered through the sound service by its handle formed one cluster, whose
  // row reached the level that plays the Vorbis wave once at their centre instead of a voice each.
  EXPECT_NE(std::string::npos, out.find("qex:   cluster sound $k005100B0: 3 emitter(s) registered in 1 cluster(s), row 0 "
                                        "at level 1, a memory voice of $k00500002 at the centre (-1.50, 20.17, 0.00), 0 "
                                        "own voice(s)\n"))
      << out;
  // The character's sound-prefetch modifier, anchored at micro 0 within its near distance,
  // asked for its bank's heads once.
  EXPECT_NE(std::string::npos, out.find("qex:   sound prefetch: 1 bank prefetch(es) by sound-prefetch modifiers\n"))
      << out;
  // The zone player's script played its second SNK's chime twice through the SND_ library (paused
  // and stopped in the frame, never heard), before the character's script (apply rank 63, so run
  // after it) played item 0 of its SNK once, the last of the three: the looping
  // stereo Vorbis loop streamed from the streamed sounds' pack, its header read from
  // "SoundHeaders.bin"; its instance plays through one voice of its own, the SNKs' second voice
  // being the chime below. The device line counts every voice the program plays, and mixed
  // frames.
  const size_t script = out.find("qex:   SND_ script plays: 3, the last as instance 0x");
  ASSERT_NE(std::string::npos, script) << out;
  const std::string scriptLine = out.substr(script, out.find('\n', script) - script);
  EXPECT_NE(std::string::npos,
            scriptLine.find("voices playing 2, a stream voice of wave $k00500003 (streamed, looping), "))
      << scriptLine;
  // The character's second SNK started its looping chime by itself (play kind 3), and the zone
  // player's SNK the same chime (play kind 1) with micro 0 inside its object's event zone: the
  // zone type's queries answered the player's condition.
  EXPECT_NE(std::string::npos, out.find("qex:   sound-bank players: 2 sound(s) started by themselves, the last playing: "
                                        "a memory voice of wave $k00500001 (in memory, looping)\n"))
      << out;
  EXPECT_NE(std::string::npos,
            out.find("qex:   sound-bank zone player: listener inside its event zone, 1 sound(s) started, 1 playing\n"))
      << out;
  // The linker object's script started segment 1 of its sound linker and moved to segment 2 on
  // the next frame through the SNL_ library; that move needs no synchronisation point, so the
  // second segment, the looping hum, plays on its own voice and SNL_StatusGet answers 1.
  EXPECT_NE(std::string::npos, out.find("qex:   sound linker of $k00200040 with data $k00510101: segment 2 of 2 playing "
                                        "(state 1), status 1: a memory voice of wave $k00500002 (in memory, looping)\n"))
      << out;
  const size_t voices = out.find("qex:   sound voices playing ");
  ASSERT_NE(std::string::npos, voices) << out;
  unsigned playing = 0;
  unsigned long long voiceFrames = 0;
  ASSERT_EQ(2, std::sscanf(out.c_str() + voices, "qex:   sound voices playing %u, mixed %llu frames", &playing, &voiceFrames));
  EXPECT_GE(playing, 1u);
  EXPECT_GT(voiceFrames, 0u);
  // The sample waves loaded as sound data and were decoded whole: a second of each tone, both
  // channels near their sources' peaks (half and 0.4 of full scale).
  const struct {
    const char* line;
    double peak;
  } waves[] = {{"qex:   wave $k00500001: ADPCM, ", 16384}, {"qex:   wave $k00500002: Vorbis, ", 13107}};
  for (const auto& [wave, peak] : waves) {
    const size_t at = out.find(wave);
    ASSERT_NE(std::string::npos, at) << wave << out;
    unsigned rate = 0, samples = 0, bytes = 0, left = 0, right = 0;
    ASSERT_EQ(5, std::sscanf(out.c_str() + at + std::strlen(wave),
                             "2 channel(s) at %u Hz, %u sample(s), held in memory: %u byte(s) decoded, channel peaks %u, %u",
                             &rate, &samples, &bytes, &left, &right))
        << out;
    EXPECT_EQ(22050u, rate);
    EXPECT_EQ(22050u, samples);
    EXPECT_EQ(22050u * 4, bytes);
    EXPECT_NEAR(left, peak, peak * 0.06) << wave;
    EXPECT_NEAR(right, peak, peak * 0.06) << wave;
  }
  // Each plays through a memory voice of its own from the load on.
  for (const std::string key : {"00500001", "00500002"}) {
    const std::string line = "qex:   wave $k" + key + " playing through a memory voice: ";
    const size_t at = out.find(line);
    ASSERT_NE(std::string::npos, at) << line << out;
    int played = 0;
    unsigned buses = 0;
    ASSERT_EQ(2, std::sscanf(out.c_str() + at + line.size(), "%d sample(s) played, activity %*u, sending to %u aux bus(es)",
                             &played, &buses))
        << out;
    EXPECT_EQ(4u, buses) << key;
    EXPECT_GT(played, 0) << key;
    // Each frame pushed its levels: a sound at the centre is -301 mB on both front speakers;
    // the aux sends stay silent and the ratio is the pitch.
    EXPECT_NE(std::string::npos, out.find("qex:   wave $k" + key + " levels sent: channel 0 at -301 and -301 mB on the "
                                          "front pair, aux sends at -10000 mB, ratio 1.000\n"))
        << out;
    EXPECT_LE(played, 22050) << key;
  }
  // The blank started with them keeps its 0.05 s without a voice: ended once its 2400 samples
  // are kept, still active before (five quick frames can take less than 0.05 s).
  {
    const size_t blankAt = out.find("qex:   blank sound of 0.05 s: ");
    ASSERT_NE(std::string::npos, blankAt) << out;
    unsigned kept = 0, activity = 2;
    ASSERT_EQ(2, std::sscanf(out.c_str() + blankAt,
                             "qex:   blank sound of 0.05 s: %u sample(s) of 48000 Hz kept, activity %u, no voice", &kept,
                             &activity))
        << out;
    EXPECT_GT(kept, 0u) << out;
    EXPECT_LE(kept, 2400u) << out;
    EXPECT_EQ(kept == 2400u ? 0u : 1u, activity) << out;
  }
  // The sample sound descriptor, requested before the world load, was resolved by the new
  // world's work with its parent: it keeps its own play mode and volume-offset insert and takes
  // the parent's volume, priority, playing limit, inserts and aux send. Its one file names the
  // sample's Vorbis wave $k00500002, which the data holds.
  EXPECT_NE(std::string::npos, out.find("qex:   sound descriptor $k00510002 resolved, parent $k00510001: play mode 1, "
                                        "volume -600 mB, priority 100, playing limitation 3 of 2\n"))
      << out;
  EXPECT_NE(std::string::npos, out.find("qex:   sound descriptor $k00510002: 6 insert(s) (kinds 7, 6, 5, 8, 1, 24), aux "
                                        "sends: slot 0 at -1200 mB\n"))
      << out;
  const size_t fileLine = out.find("qex:   sound descriptor $k00510002 file 0: wave $k00500002");
  ASSERT_NE(std::string::npos, fileLine) << out;
  const std::string fileText = out.substr(fileLine, out.find('\n', fileLine) - fileLine);
  EXPECT_NE(std::string::npos, fileText.find("byte(s) loaded")) << fileText;
  // The descriptor plays through a sound instance from the load on: its random mode drew its
  // one file, whose wave plays through the instance's memory voice, at the descriptor's volume
  // (no random range) and its priority.
  const std::string instanceLine = "qex:   sound instance of $k00510002: state 1, file 0 playing through a memory voice: ";
  const size_t instanceAt = out.find(instanceLine);
  ASSERT_NE(std::string::npos, instanceAt) << out;
  int instancePlayed = 0, baseVolume = 0;
  unsigned instancePriority = 0, instanceActivity = 0;
  ASSERT_EQ(4, std::sscanf(out.c_str() + instanceAt + instanceLine.size(),
                           "%d sample(s) played, base volume %d mB, priority %u, activity %u", &instancePlayed,
                           &baseVolume, &instancePriority, &instanceActivity))
      << out;
  EXPECT_GT(instancePlayed, 0);
  EXPECT_LE(instancePlayed, 22050);
  EXPECT_NEAR(-600, baseVolume, 1);
  EXPECT_EQ(100u, instancePriority);
  EXPECT_NE(0u, instanceActivity);
  // The sample sound plays in the scene mix's root group, heard by micro 0 of the micro
  // configuration: its voice is audible, its wave's peak above -45 dBFS.
  const std::string heardLine = "qex:   sound instance of $k00510002 heard at ";
  const size_t heardAt = out.find(heardLine);
  ASSERT_NE(std::string::npos, heardAt) << out;
  int heardLevel = 0;
  double peakDbfs = -1000.0;
  ASSERT_EQ(2, std::sscanf(out.c_str() + heardAt + heardLine.size(), "%d mB on the front pair: peak at %lf dBFS",
                           &heardLevel, &peakDbfs))
      << out;
  EXPECT_GT(heardLevel, -4000);
  EXPECT_GT(peakDbfs, -45.0);
  // Its insert objects acted on its last frame, with the sound at (10, 30, 0) and micro 0 at the
  // origin looking along +y (inside and outside pan cosines 0.05 and 0.99, the configuration's
  // roll-off scale 1.5): the distance attenuation's level on output 0, the directional pan
  // ahead and to the right, the filter's low-pass, the random pitch within its range; the
  // parameter link tracks the time since play through its curve of -6 to 0 dB.
  const std::string insertsLine = "qex:   sound instance of $k00510002 inserts made: kinds 7, 6, 5, 8, 1, 24; last frame: ";
  const size_t insertsAt = out.find(insertsLine);
  ASSERT_NE(std::string::npos, insertsAt) << out;
  int volumeOffset = 0, lowPass = 0, outputLevel = 0;
  double pitch = 0.0, panX = 0.0, panY = 0.0;
  ASSERT_EQ(6, std::sscanf(out.c_str() + insertsAt + insertsLine.size(),
                           "volume offset %d mB, pitch factor %lf, low-pass %d Hz, output 0 at %d mB, pan %lf, %lf",
                           &volumeOffset, &pitch, &lowPass, &outputLevel, &panX, &panY))
      << out;
  // The roll-off is the configuration's 1.5 times the scene mix group's distance scaling
  // (roll-off x1.5, at full amount once the mix pass rebuilds the groups from the scene mix).
  const double expectedLevel = 1.5 * 1.5 * 1000.0 * 2.8205557 * std::log10(20.0 / std::sqrt(1000.0));
  EXPECT_NEAR(expectedLevel, outputLevel, 3.0);
  EXPECT_NEAR((10.0 / std::sqrt(1000.0) - 0.05) / 0.94, panX, 0.01);
  // The scene mix group's pan range holds every directional pan of its sounds at 0.6 on Y.
  EXPECT_NEAR(0.6, panY, 0.005);
  EXPECT_EQ(8000, lowPass);
  EXPECT_GE(pitch, 0.95 - 1e-3);
  EXPECT_LE(pitch, 1.05 + 1e-3);
  EXPECT_LE(volumeOffset, -300);
  const std::string linkLine = "qex:   sound instance of $k00510002 parameter link of kind 8: state 1, input ";
  const size_t linkAt = out.find(linkLine);
  ASSERT_NE(std::string::npos, linkAt) << out;
  double linkInput = -1.0, linkOutput = 1.0;
  ASSERT_EQ(2, std::sscanf(out.c_str() + linkAt + linkLine.size(), "%lf, output %lf dB", &linkInput, &linkOutput)) << out;
  EXPECT_GT(linkInput, 0.0);
  EXPECT_NEAR(-6.0 + 12.0 * std::min(linkInput, 0.5), linkOutput, 0.02);
  // The play-mode sample sounds play the two sample waves each their own way from the load on:
  // the stitched modes through one voice fed with segment lists (the sequence's one list holds
  // the waves, the blank's and the start delay's silences and its end; the random mode's two
  // lists hold 20 draws each), all by chance through a voice per wave, the child modes and the
  // cross-fade one child at a time. The language mode requested and plays only the file of the
  // audio language, English (0): one of its three files loaded.
  // Each line names the file playing: the first file of the sequences and of all by chance,
  // either file of the random modes.
  const struct {
    const char* key;
    unsigned mode, children;
    int file;  // -1: either
    const char* lists;
  } modes[] = {{"00510003", 2, 1, 0, ", segment lists of 8 and 0 entries"},
               {"00510004", 3, 1, -1, ", segment lists of 20 and 20 entries"},
               {"00510005", 4, 2, 0, ""},
               {"00510006", 5, 1, 0, ""},
               {"00510007", 6, 1, -1, ""},
               {"00510008", 9, 1, -1, ""},
               {"0051000F", 7, 1, 0, ", audio language 0, 1 of 3 file(s) loaded"}};
  for (const auto& m : modes) {
    const std::string head = "qex:   play mode " + std::to_string(m.mode) + ", $k" + m.key + ": ";
    const size_t at = out.find(head);
    ASSERT_NE(std::string::npos, at) << head << out;
    const std::string line = out.substr(at + head.size(), out.find('\n', at) - at - head.size());
    int state = 0, file = -1, played = 0, end = 0;
    unsigned children = 0;
    ASSERT_EQ(4, std::sscanf(line.c_str(), "state %d, %u child(ren), file %d playing through a memory voice: %d sample(s) "
                                           "played%n",
                             &state, &children, &file, &played, &end))
        << line;
    EXPECT_EQ(1, state) << line;
    EXPECT_EQ(m.children, children) << line;
    EXPECT_TRUE(m.file < 0 ? file == 0 || file == 1 : file == m.file) << line;
    EXPECT_GT(played, 0) << line;
    EXPECT_LE(played, 22050) << line;
    EXPECT_EQ(m.lists, line.substr(static_cast<size_t>(end))) << line;
  }
  // The moving sound recedes from micro 0 along the line between them at a tenth of the speed
  // of sound: its Doppler insert lowered its pitch to about 0.9. Its attack envelope runs up
  // its curve from -6 dB; its cone, 0.8 in cosine off the micro, a quarter of the way from its
  // inner to its outer cosine, left output 0 at -2500 mB.
  {
    const std::string line = "qex:   moving sound $k00510011: inserts 2, 3, 26; moved ";
    const size_t at = out.find(line);
    ASSERT_NE(std::string::npos, at) << out;
    unsigned moves = 0;
    double away = 0.0, speed = 0.0, pitch = 0.0, factor = 0.0;
    ASSERT_EQ(5, std::sscanf(out.c_str() + at + line.size(),
                             "%u time(s) to %lf away, receding at %lf per second: pitch factor %lf (Doppler factor %lf)",
                             &moves, &away, &speed, &pitch, &factor))
        << out.substr(at, 300);
    EXPECT_GE(moves, 4u);
    EXPECT_GT(away, 10.0);
    // Its speed is the step it was moved by over the engine frame's time step: 30 when the two
    // steps agree, as in an even run.
    EXPECT_GT(speed, 10.0);
    EXPECT_LT(speed, 90.0);
    EXPECT_DOUBLE_EQ(1.0, factor);
    EXPECT_NEAR(1.0 - speed / 300.0, pitch, 0.005);
    const std::string envelopeLine = "qex:   moving sound $k00510011 attack envelope: state ";
    const size_t envelopeAt = out.find(envelopeLine);
    ASSERT_NE(std::string::npos, envelopeAt) << out;
    int state = -1, level = 0, cone = 0;
    double time = 0.0;
    ASSERT_EQ(4, std::sscanf(out.c_str() + envelopeAt + envelopeLine.size(), "%d at %lf s, %d mB; cone: output 0 at %d mB",
                             &state, &time, &level, &cone))
        << out.substr(envelopeAt, 200);
    // Running up its half-second curve; a slow run's frames may have taken it to the end.
    EXPECT_TRUE(state == 1 || (state == 2 && time == 0.5)) << state << " at " << time;
    EXPECT_GT(time, 0.0);
    EXPECT_NEAR(-600.0 + 1200.0 * time, level, 2.0);
    EXPECT_EQ(-2500, cone);
  }
  // The instance was played from the sample bank's item 0 through the sound service, which
  // answers for its handle: an active sound, played as far as the instance says.
  EXPECT_NE(std::string::npos, out.find("qex:   sound bank $k00510009: 1 item(s), item 0 $k00510002\n")) << out;
  // The character's sound area came through its loader with its doorway bind, its two areas and
  // the sample bank; the character starts in the doorway, on its border.
  EXPECT_NE(std::string::npos, out.find("qex:   sound area on $k00200013: channel 0 with 1 bind(s) of kind 2 and 2 "
                                        "area(s), bank $k00510009 loaded, listener 100 as its position source\n"))
      << out;
  EXPECT_NE(std::string::npos, out.find(" of its data: in bind 1, progression 0.50\n")) << out;
  // What the frame behaviour made of channel 0: in the sample run no area or bind holds its
  // listening point (listener 100, not the owner).
  EXPECT_NE(std::string::npos, out.find("qex:   sound area $k00200013 channel 0 in mode 0, area -1\n")) << out;
  // The sound room's area follows the room itself, which stands over floor area 1 of its area
  // map: the channel is in that area and plays the area's sound, item 1 of the room's bank.
  EXPECT_NE(std::string::npos, out.find("qex:   sound area on $k00200050: channel 0 with 1 bind(s) of kind 2 and 2 "
                                        "area(s), bank $k005100D1 loaded, listener -1 as its position source\n"))
      << out;
  EXPECT_NE(std::string::npos, out.find("qex:   sound area $k00200050 channel 0 in mode 1, area 1\n")) << out;
  // The room's script narrowed its doorway through the SNF_ library; the character's keeps its
  // aperture.
  EXPECT_NE(std::string::npos, out.find("qex:   sound area $k00200050 channel 0 bind 1 aperture 0.50\n")) << out;
  EXPECT_NE(std::string::npos, out.find("qex:   sound area $k00200013 channel 0 bind 1 aperture 1.00\n")) << out;
  EXPECT_NE(std::string::npos,
            out.find("qex:   sound area $k00200050 channel 0 slot 0 plays its bank's sound 1, $k005100D3\n"))
      << out;
  // The character's area is a global one: it registers with the global areas' record, whose
  // step evaluated it with the others (it alone); its listening point, micro 0 at the origin,
  // is over no surface and in no bind of it, so neither layer selects an area.
  EXPECT_NE(std::string::npos, out.find("qex:   global sound areas: 1 collected by the areas' last step; layer 0 selects "
                                        "none (no hit); layer 1 selects none (no hit)\n"))
      << out;
  const std::string serviceLine = "qex:   sound service: item 0 played by slib::ai::PlaySound, handle 0x";
  const size_t serviceAt = out.find(serviceLine);
  ASSERT_NE(std::string::npos, serviceAt) << out;
  unsigned handle = 0, stateCode = 0;
  double servicePlayed = 0.0;
  int servicePriority = 0;
  ASSERT_EQ(4, std::sscanf(out.c_str() + serviceAt + serviceLine.size(), "%x: state code %u, %lf s played, priority %d",
                           &handle, &stateCode, &servicePlayed, &servicePriority))
      << out;
  EXPECT_NE(0u, handle & 0x1FFu) << "a handle names a slot";
  EXPECT_NE(1u, stateCode) << "not idle";
  // The two lines are read moments apart while the device mixes on in real time: a loaded
  // machine can let a mixing pass or two (10 ms each) fall between them.
  EXPECT_NEAR(instancePlayed / 22050.0, servicePlayed, 0.025);
  EXPECT_EQ(100, servicePriority);
  // The scene mix and the micro configuration the sample configuration names were read at
  // start-up: every group, modifier, aux send and aux-bus effect the pack tool wrote from their
  // descriptions, and the stored flags of the default mix and micro configuration.
  for (const char* line : {
           "qex:   scene mix $k00520001: priority 200, fades in 0.50 s and out 1.50 s, distances 2.0 to 40.0, stored "
           "flags 0x0018, ducking\n",
           "qex:   scene mix $k00520001 group 0: id 0x10, output 0x80000001, -300 mB, state 0, modifiers: low-pass "
           "8000 Hz, distance scaling (roll-off x1.50), pan range (x -1.00 to 1.00, y 0.60 to 0.60); aux sends: slot 0 "
           "at -900 mB\n",
           "qex:   scene mix $k00520001 group 1: id 0x11, output 0x0, -600 mB, state 4, modifiers: effect; aux sends: "
           "none\n",
           "qex:   scene mix $k00520001 aux buses: 0 reverb at -1000 mB with 0 control(s), 1 EQ at -200 mB with 1 "
           "control(s)\n",
           "qex:   micro configuration $k00520002: 2 micro(s), priority 90, stored flags 0x0018\n",
           "qex:   micro configuration $k00520002 micro 0: target micro 0, 0 mB, flags 0x1, output 0, inserts: pan "
           "remap\n",
           "qex:   micro configuration $k00520002 micro 1: target micro 1, -600 mB, flags 0x0, output 1, inserts: "
           "directivity\n"})
    EXPECT_NE(std::string::npos, out.find(line)) << line << out;
  // The mix played from start-up on: its variable 0 took its level automation past the
  // curve's end, where end rule 1 holds -6 dB, and halved its weight; its variable 1 put
  // control 7, switched on through the service, halfway along its curve, and the control
  // wrote -12 dB into its echo set as -1200 mB. Its compressor set, and the scene mix's
  // effect group, put the fifth bus's compressor on the main output.
  EXPECT_NE(std::string::npos, out.find("qex:   played mix $k00520020: state 1, weight 0.50, level automation holding "
                                        "at -6.00 dB, control 7 running at -12.00 dB, aux bus 2 echo set at -1200 mB\n"))
      << out;
  const std::string fifthLine = "qex:   fifth aux bus: compressor at 0 mB on the main output, threshold -1.0 dB; ";
  const size_t fifthAt = out.find(fifthLine);
  ASSERT_NE(std::string::npos, fifthAt) << out;
  EXPECT_GT(std::atoi(out.c_str() + fifthAt + fifthLine.size()), 0) << out;
}

TEST_F(ProgramReport, StartUp) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The start-up logo played in screen slot 0 to its end, and the video module let its
  // instance go.
  const size_t boot = out.find("qex:   boot video $kD4D00086 showed ");
  ASSERT_NE(std::string::npos, boot) << out;
  int shown = 0;
  char rest[64] = "";
  ASSERT_EQ(2,
            std::sscanf(out.c_str() + boot, "qex:   boot video $kD4D00086 showed %d frames %63[^\n]", &shown, rest));
  EXPECT_GT(shown, 0);
  EXPECT_STREQ("to its end; its instance was released", rest);
  // The shell's request dispatcher ran with the engine frame, once in every frame the tour saw;
  // the program queues no request on it.
  const size_t requests = out.find("qex:   request dispatcher: updated ", boot);
  ASSERT_NE(std::string::npos, requests) << out;
  unsigned updated = 0, queued = 99;
  int seen = 0;
  ASSERT_EQ(3, std::sscanf(out.c_str() + requests,
                           "qex:   request dispatcher: updated %u frames, once in each of the last %d; %u queued\n",
                           &updated, &seen, &queued))
      << out.substr(requests, 120);
  EXPECT_GT(seen, 0);
  EXPECT_GT(updated, static_cast<unsigned>(seen));  // and in the frames up to the tour's first
  EXPECT_EQ(0u, queued);
}

TEST_F(ProgramReport, UiPlayer) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The UI service started the UI player system with the engine's hooks and its system record;
  // the UI module data's start is counted on it.
  EXPECT_NE(std::string::npos,
            out.find("qex: UI player\nqex:   system initialised by the UI service and the UI module data (count 2): "
                     "64 KiB chunks, 4 "
                     "unsupported hook(s) answered -20; 9 shared registries of 37 buckets, chunk, tree and last-table "
                     "registries published; 11 heap size classes of 8 to 160 bytes\n"
                     "qex:   platform object: the engine's; its data source read $k00600003 (0, 71 bytes), "
                     "\"menu_strings.txt\" answered -1 (not in the key map)\n"
                     "qex:   path registry made by the system's start (count 1), based at the executable's folder; "
                     "0 handler(s), 0 alias(es)\n"))
      << out;
  // A relative path with "." and ".." joined to the registry's base (no handler takes it).
  EXPECT_NE(std::string::npos,
            out.find("qex:   path ./Data/ui/../Gen_Common/menu.uef resolved to <the executable's folder>/Data/"
                     "Gen_Common/menu.uef (no handler registered)\n"))
      << out;
  // The sample movie's gradient swatches: one texture each made by the engine's gradient
  // source, bound by the renderer's host for the drawn frames' fills; asked again, both come
  // from the shared cache.
  {
    const size_t at = out.find("qex:   gradient textures: 2 made, 2 from the cache; the renderer's host bound them for ");
    ASSERT_NE(at, std::string::npos) << out;
    unsigned fills = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "qex:   gradient textures: 2 made, 2 from the cache; the renderer's host "
                                            "bound them for %u fill(s) of the drawn frames (0 more made",
                          &fills),
              1)
        << out.substr(at, 200);
    EXPECT_GE(fills, 2u);  // both swatches in every drawn frame
  }
  // The device-font field's glyphs asked of the engine's platform object: it opens the host font
  // the sample's UI key map names "Serif" ($k00600020, read with the configuration's
  // "WSP_MapKeyFilename"), whose glyph table holds the letters of "Device": every one asked is
  // cached (the second "e" too), at the one size opened.
  EXPECT_NE(std::string::npos,
            out.find("qex:   device font Serif: 6 glyphs cached of 6 asked for \"Device\" at 12 px, 1 size(s) open "
                     "(its host font $k00600020 from the UI key map)\n"))
      << out;
  // The movie's frame drawn through the span renderer's node path into a software surface,
  // as a host without solid or textured fills gets it: every visible shape a node (the
  // gradient swatches and the bitmap among them, the mask left out), the stage covered;
  // drawn again, every node keeps its render object and the pixels do not change.
  EXPECT_NE(std::string::npos,
            out.find("qex:   software frame (subpixel factor 1): drawn; 10 node(s) with 11 fill(s) (2 gradient, 1 "
                     "bitmap), 1 mask(s) passed over, 76800 of 320x240 pixels drawn; drawn again: 10 of 10 render "
                     "object(s) kept, 0 made again, pixels the same\n"))
      << out;
  EXPECT_NE(std::string::npos,
            out.find("qex:   player handle 3 drawn through the renderer's host: capability word "
                     "8, 4 of 4 format kinds, render mode 3 answered 0; buffers of 262144 and 262144 bytes; Update "
                     "without a movie answered -11\n"))
      << out;
  // The porting layer's render state over the renderer's host: two quads drawn with a bitmap
  // bound are batched and reach the device as one draw at the frame's end.
  EXPECT_NE(std::string::npos,
            out.find("qex:   porting layer over the renderer's host: a movie frame (BeginFrame answered 0) drew one "
                     "textured quad twice with a bitmap bound, batched to 12 vertices and drawn as 1 device draw(s) at "
                     "the frame's end (0 before it); the quad's set took 96 heap vertex bytes (kind 1), memory "
                     "pressure none, released to 0\n"))
      << out;
  // The sample UI movie the pack tool wrote from its description, read by key at the load and
  // taken frame by frame: its characters, labels and per-frame control tags (the action
  // block's 220 bytes that listen to "onDialog", its 118 that make the clip "uiDrag" and
  // start dragging it and its 219 that make the video player in the clip "uiVideoBox" among its
  // bytes, and the dialog line, a text field bound to "uiDialog", placed at depth 16).
  EXPECT_NE(std::string::npos,
            out.find("qex:   sample UI movie $k00600001 read at the load: version 8, 320 x 240 pixels at 30 fps, 2 "
                     "frame(s); 21 character(s): 9 shape(s), 1 morph shape(s), 3 font(s), 4 text field(s), 1 "
                     "button(s); labels \"main\", \"options\"; 16 placement(s), 1 removal(s), 1 action block(s) of "
                     "5395 bytes, 2 "
                     "ShowFrame(s), End reached: yes\n"))
      << out;
  // The script side over that movie: a function for its action block, defined in place in the
  // movie's bytes, keeps running on a copy of its body once the clip unloads and frees them.
  EXPECT_NE(std::string::npos,
            out.find("qex:   script side over the sample movie: a player with 14 of 14 standard names, limits of 256 "
                     "calls and 120000 ms; 1 function(s) defined from its action blocks, 1 kept in place in the "
                     "movie's bytes (keeper: 1 clip(s), 1 function(s)), detached when the clip unloaded into 1 private "
                     "copy, 1 with the same bytes; the clip's bytes freed with its keeper: yes\n"))
      << out;
  // The same movie played as level 0 of a display list: the button at depth 3 gives way to
  // the badge at depth 4 in frame 1 (the morph at depth 5, the mask at depth 6 over the bar and the tab at depths 7
  // and 8, the static text at depth 9, the notice at 10, the face off the stage at 11, the icon's shape at 12, the
  // gradient swatches at 13 and 14, the device-font field at 15 and the dialog line at 16 stay;
  // the dialog line's unnamed placement adds an automatic name each time frame 0 places it)
  // and comes back on the loop to frame 0, whose DoAction
  // runs again (the backward jump replays the timeline and names the instances it places);
  // the block's bytes are counted each time it runs, the "onDialog" listener's 220, the
  // drag's 118 and the video player's 219 with them.
  EXPECT_NE(std::string::npos,
            out.find("qex:   sample UI movie played as level 0 of a display list: frame 0 shows depths 1, 2, 3, 5, "
                     "6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, frame 1 depths 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, "
                     "14, 15, 16, the loop back to frame 0 depths 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16; "
                     "10 "
                     "automatic instance name(s); text field "
                     "bound to \"title\" showing "
                     "\"Main menu\"; 2 action block(s) handed to the interpreter hook, 10790 bytes in all; background "
                     "0x281810; stage in a 640 x 480 viewport: "
                     "scale 6553/65536, offset (0, 0)\n"))
      << out;
  // The same movie ticked by the player on the host clock: the start shows frame 0 without a
  // new frame, the host's records run in posting order before the frames' actions, two
  // stage-size changes make one record; the frame action's Stop keeps level 0 on frame 0.
  // The global object and its library are made before the start sets the collection
  // threshold (the flash.geom classes with their member functions among them, and the
  // tabIndex accessor pair the movie's button gave the Button prototype when it was
  // constructed); the classes the frame's script makes on their first read (Date with its
  // natives, ExtendedEvents with its event object, XML and XMLNode with theirs, TextField
  // and TextFormat with their accessors) pass it, so
  // one collection runs in these ticks (the ExtendedEvents listener it keeps hears the host's
  // event later; the "onDialog" event, its listener object and its function are among the
  // objects the threshold counts, and the dialog line's field and the video player's options
  // object).
  EXPECT_NE(std::string::npos,
            out.find("qex:   sample UI movie ticked by the player: 12 timed tick(s) 33 ms apart at a frame interval "
                     "of 33 ms advanced 11 frame(s) (0 at the start); host keys A, B handled in posting order, 1 "
                     "stage-size record(s) for 2 changes; 2 action block(s) handed to the interpreter, 11 render(s), "
                     "1 collection(s) (threshold 787 objects), last status 1, state 0\n"))
      << out;
  // The functions that frame action defined point into the bytes of the display list's root,
  // which the player keeps no level record of; a reset takes the list down and unloads the
  // root, and the functions run on from copies of their bodies.
  EXPECT_NE(std::string::npos,
            out.find("qex:   sample UI movie's functions defined in those ticks: 2 of 2 kept in the bytes of the "
                     "display list's root; a reset took the list down (root unloaded, tree empty: yes) and 2 ran on "
                     "from copies of the same bytes\n"))
      << out;
  // The interpreter ran that frame action: it set menuState, defined a function and handed it
  // to setTimeout, and stopped level 0 on frame 0, so the later frames queue no more frame
  // actions; the next frame's timer pass called the function (its body the second block). The
  // movie, loaded from the pack rather than the network, runs in the local-file sandbox.
  EXPECT_NE(std::string::npos,
            out.find("qex:   sample UI movie's frame actions run by the interpreter in those ticks: menuState reads "
                     "\"shown\", level 0 stopped at frame 0; 1 timer(s) made, 0 left, and the function its timeout "
                     "of 0 ms called set menuReady to \"true\"; System.security.sandboxType reads \"localWithFile\" (1 "
                     "domain(s))\n"))
      << out;
  // The frame action read $version of level 0 and Math.PI: the global object was set up on
  // first use, and Math made by its resolver when the script first named it. The
  // capabilities object answers the same version; FSCommand2 finds "escape" in any case and
  // writes its result to the variable its second argument names.
  EXPECT_NE(std::string::npos,
            out.find("qex:   sample UI movie's script reads the global set-up: $version \"WISP 2,5,19,7913\", "
                     "Math.PI 3.14159265358979 (the class made on its first read), System.capabilities.version "
                     "\"WISP 2,5,19,7913\"; FSCommand2 \"ESCAPE\" of \"a b\" wrote \"a%20b\"\n"))
      << out;
  // The same movie served by the player itself: its button by target path, the variable its
  // frame action sets read by name and by key, the text field bound under its variable's
  // key following an assignment, and a native method called by name.
  EXPECT_NE(std::string::npos,
            out.find("qex:   sample UI movie served by the player as level 0: its button found as "
                     "\"_level0.instance2\" at (100, 120), its slash path naming the same clip; menuState set as its "
                     "frame action sets it reads \"shown\", by key \"shown\"; _parent of level 0 reads undefined; the "
                     "text field bound under \"_level0:title\" shows \"Play\" after an assignment; a native method "
                     "called by name with 2 argument(s) answered 42\n"))
      << out;
  // The assigned text is stored as cells of the field's lines with shared formats.
  EXPECT_NE(std::string::npos,
            out.find("qex:   sample UI movie's bound text field after the assignment holds 4 cell(s) in 1 line(s) "
                     "with 1 character format(s) and 1 paragraph format(s)\n"))
      << out;
  // The field remembers its variable's change stamp: text typed into it stays until the
  // variable is assigned again. A creation hook on the stage hears of the field at once.
  // The field is in the variable watch from its placement, so the stamp counts the frame
  // action's assignments too.
  EXPECT_NE(std::string::npos,
            out.find("qex:   sample UI movie's bound text field keeps \"typed\" while its variable's change stamp "
                     "stays 4; a text change hook set on the stage was called at once for 4 field(s)\n"))
      << out;
  EXPECT_NE(std::string::npos,
            out.find("qex:   sample UI movie's text field entered the player's variable watch itself when it was "
                     "placed, under \"_level0:title\"\n"))
      << out;
  // The notice field is an HTML edit text: its initial text was read as HTML when it was
  // placed (a centred paragraph, a bold run, a larger nested font), exports in the player's
  // form and went into its bound variable as that HTML.
  EXPECT_NE(std::string::npos,
            out.find("qex:   sample UI movie's HTML notice field reads \"Play & options|\" in 3 character format(s) "
                     "and exports <P ALIGN=\"CENTER\"><FONT FACE=\"Times New Roman\" SIZE=\"12\" "
                     "COLOR=\"#000000\"><B>Play</B> &amp; <FONT SIZE=\"16\">options</FONT></FONT></P>; its variable "
                     "holds the same HTML\n"))
      << out;
  // HTML with an img tag of the exported button face, written into the notice's variable,
  // is read by the field's refresh: the tag's clip sits under the field at its placeholder.
  EXPECT_NE(std::string::npos,
            out.find("qex:   sample UI movie's notice field given HTML with a picture holds 1 image(s): clip "
                     "\"uiFaceImage\" at depth 1 placed at (24, 60) px, the text after it at 34 px\n"))
      << out;
  // The notice field set right to left draws its Arabic HTML shaped, the Latin word
  // reversed, from the right edge, while its stored text stays in typed order.
  EXPECT_NE(std::string::npos,
            out.find("qex:   sample UI movie's notice field set right to left draws U+FEFB U+0020 U+FE91 U+FE92 "
                     "U+FE90 U+0020 U+006B U+006F from the right edge; its text reads back as typed: yes\n"))
      << out;
  // Members written or deleted on level 0's object mark the field bound to them, as the
  // assignment does; a primitive wrapped by the global constructors answers instanceof.
  EXPECT_NE(std::string::npos,
            out.find("qex:   sample UI movie's bound text field follows level 0's object: \"Options\" after a "
                     "member write, \"\" once the member is deleted; the number 5 wrapped by its global constructor "
                     "is an instance of Number: yes, of String: no\n"))
      << out;
}

TEST_F(ProgramReport, Ui) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The sample text list on the logic object, read through the text query service: one dialog
  // list of six selectable items (the three the UI menu object's script selects from among
  // them), the languages of a machine without a saved choice, the first item's English text.
  EXPECT_NE(std::string::npos,
            out.find("qex:   texts: 1 list, 6 dialog items, text language 0, voice language 0, item 1 reads Welcome "
                     "to the sample world.\n"))
      << out;
  // Two frames after the load the program switched the text and voice languages to French and
  // back through the UI module data's language switch: each switch read the eight live text
  // entries again (four of them the texts of the dialogs the UI menu object's script selects) in the new language, and the first text's voice is the new column's sound
  // (the chime's descriptor in English, the hum's in French), loaded with the entry.
  EXPECT_NE(std::string::npos,
            out.find("qex:   languages switched at run time: item 1 reads \"Welcome to the sample world.\" in text "
                     "language 0, \"Bienvenue dans le monde d'exemple.\" in 2 and \"Welcome to the sample world.\" "
                     "in 0 again (each switch read 8 and 8 text entries again); voice language 0, 2, 0: item 1's "
                     "voice $k00500005, $k00500006, $k00500005 (each loaded)\n"))
      << out;
  // The UI movie the sample world's movie list ($k00600000, on the UI menu object $k002000B0)
  // put in a movie slot and showed with screen player 0 of the UI module data, ticked and drawn
  // every frame the engine frame advanced it.
  const std::string uiHead = "qex: ui\nqex:   UI movie $k00600001: UEF 8, 320 x 240 at 30 fps, 2 frames; frames advanced ";
  const size_t uiAt = out.find(uiHead);
  ASSERT_NE(std::string::npos, uiAt) << out;
  unsigned advanced = 0, objects = 0, actions = 0, presses = 0;
  ASSERT_EQ(4, std::sscanf(out.c_str() + uiAt + uiHead.size(),
                           "%u, display objects %u, script actions run %u, button presses %u", &advanced, &objects,
                           &actions, &presses))
      << out;
  EXPECT_GE(advanced, 2u);
  {
    // The world load's movie list showed the movie with a screen player of the UI module data:
    // it advanced (N), holds its display tree (M), ran its actions (K) and was drawn (D, the
    // frames the renderer's UI pass drew it through the span renderer).
    const std::string drawnHead = "qex:   UI movie drawn through the span renderer: frames ";
    const size_t drawnAt = out.find(drawnHead);
    ASSERT_NE(std::string::npos, drawnAt) << out;
    const unsigned drawnFrames = static_cast<unsigned>(std::atoi(out.c_str() + drawnAt + drawnHead.size()));
    EXPECT_GT(advanced, 0u);
    EXPECT_GT(objects, 0u);
    EXPECT_GT(actions, 0u);
    EXPECT_GT(drawnFrames, 0u) << out;
  }
  {
    // The menu object's object movie: bound at every UI advance to the one player of its
    // definition's pool; the renderer filed its quad into the UI list (the summary's UI layers)
    // and the UI pass drew it through its draw callback, the player drawing the badge movie.
    const std::string head = "qex:   UI object movies: 1, 1 bound to a pooled player; the UI pass drew their quads ";
    const size_t at = out.find(head);
    ASSERT_NE(std::string::npos, at) << out;
    unsigned quads = 0, advances = 0;
    int lastDraw = -1;
    ASSERT_EQ(3, std::sscanf(out.c_str() + at + head.size(),
                             "%u time(s), the players advanced %u time(s) and the last draw answered %d", &quads,
                             &advances, &lastDraw))
        << out;
    EXPECT_GT(quads, 0u) << out;
    EXPECT_GT(advances, 0u) << out;
    EXPECT_GE(lastDraw, 0) << out;
    EXPECT_GT(FigureBefore(Summary(out).at("drawn per frame after the load, over all views"), "UI layers"), 0.0) << out;
  }
  // 24: the empty clip "uiDrag" its script drags joined them, the badge movie its
  // MovieClipLoader loaded shows its first frame's shape, and the empty clip "uiVideoBox" holds
  // its video player.
  EXPECT_EQ(objects, 24u) << "level 0, the fifteen objects of either frame, the two clips its script drew into, "
                              "the clip its MovieClipLoader loaded the badge movie into and the badge's shape, "
                              "the clip it drags, the video player's clip, the text field it made and the "
                              "button's up-state character";
  // The program pressed and released the button over its centre through the handle's mouse
  // entry on two frames after the load; the button's condition action on release counted it.
  EXPECT_EQ(presses, 1u) << out;
  // Then Tab went down and up through the handle's key entry and a focus request gave the
  // button, the only object of the tab list, controller 0's focus.
  // The last frame drew the title field (its bound text "Main menu" is one line), the HTML
  // notice field (two lines), the field the script made with createTextField (one line) and
  // the device-font field "uiDeviceText" (one line) and the dialog line bound to "uiDialog"
  // (one line: the selected dialog's text).
  EXPECT_NE(std::string::npos, out.find(", button presses 1, focus on instance2 after 2 key record(s), text fields 5, "
                                        "text lines 6\n"))
      << out;
  // Each drawn frame walked the tree and drew its shapes as cached meshes through the
  // renderer's UI host: meshes built once and drawn from the cache in later frames.
  const std::string walkHead = "qex:   UI movie's render traversal: frames ";
  const size_t walkAt = out.find(walkHead);
  ASSERT_NE(std::string::npos, walkAt) << out;
  unsigned walkFrames = 0, drawnObjects = 0, transparent = 0, meshShapes = 0, edgeShapes = 0, edgeSets = 0,
           edgeMoved = 0, maskLayers = 0;
  unsigned built = 0, meshesDrawn = 0, meshFailed = 0, hostDraws = 0, hostVertices = 0, lastDraws = 0,
           lastVertices = 0;
  ASSERT_EQ(15, std::sscanf(out.c_str() + walkAt + walkHead.size(),
                            "%u, objects drawn %u, transparent subtrees %u, shapes as meshes %u (edge path %u: vertex "
                            "sets built %u, drawn moved %u), mask layers %u; meshes built %u, drawn %u (failed %u), "
                            "host draws %u sending %u vertices; last frame: draw calls %u, vertices %u",
                            &walkFrames, &drawnObjects, &transparent, &meshShapes, &edgeShapes, &edgeSets, &edgeMoved,
                            &maskLayers, &built, &meshesDrawn, &meshFailed, &hostDraws, &hostVertices, &lastDraws,
                            &lastVertices))
      << out;
  EXPECT_GE(walkFrames, 2u);
  EXPECT_GE(meshShapes, walkFrames) << "the movie shows a shape every frame";
  // The box placed halfway through its morph takes the edge path every frame; its render data
  // stays, so its vertex set is made once.
  EXPECT_GE(edgeShapes, 1u);
  EXPECT_LE(edgeShapes, walkFrames);
  EXPECT_EQ(edgeSets, 1u);
  EXPECT_EQ(edgeMoved, 0u);
  EXPECT_EQ(meshFailed, 0u);
  EXPECT_GT(built, 0u);
  EXPECT_LT(built, meshesDrawn) << "meshes are drawn from the cache after the first frame";
  EXPECT_GT(lastDraws, 0u);
  EXPECT_GE(lastVertices, 3 * lastDraws) << "every draw sends whole triangles";
  EXPECT_GE(hostDraws, lastDraws * walkFrames / 2);
  // The last frame's host draws are the same on every run: the panel's fill and its line
  // style, the morph's box and the button's face (its up state), one vertex set each, the
  // window's mask layer and the bar it masks, one each, the static text's glyphs (one fill),
  // the rounded box the script drew (two vertex sets), the icon's bitmap fill and the script's
  // field "uiLabel" drawn from its glyphs' outlines (one fill: four boxes, 24 vertices), and
  // the two gradient swatches (one textured rectangle each, 6 vertices), and the loaded badge
  // movie's shape (one vertex set); the device-font field adds no draw of its
  // own to this list.
  EXPECT_EQ(lastDraws, 14u);
  EXPECT_EQ(lastVertices, 180u);
  EXPECT_GE(maskLayers, walkFrames) << "the window masks the bar in every frame";
  // The same draws reached the recording Direct3D 9 device in the last logged frame: the UI
  // host's last drawing of the movie there made as many draws with as many vertices (the four
  // large vertex sets from the movie's vertex heap, the small ones from memory), one of them
  // the mask's definition into the stencil and one drawn under the stencil test.
  {
    const std::string head = "qex:   UI movie's last frame in the device's call log: ";
    const size_t at = out.find(head);
    ASSERT_NE(std::string::npos, at) << out;
    unsigned runs = 0, draws = 0, heap = 0, vertices = 0, maskDraws = 0, maskedDraws = 0;
    ASSERT_EQ(6, std::sscanf(out.c_str() + at + head.size(),
                             "%u drawing(s) by the UI host, the last with draws %u (%u from its vertex heap) sending "
                             "%u vertices, mask definitions %u, masked draws %u",
                             &runs, &draws, &heap, &vertices, &maskDraws, &maskedDraws))
        << out;
    EXPECT_GE(runs, 1u);
    EXPECT_EQ(draws, lastDraws) << out;
    EXPECT_EQ(vertices, lastVertices) << out;
    EXPECT_EQ(heap, 4u) << out;
    EXPECT_EQ(maskDraws, 1u) << out;
    EXPECT_EQ(maskedDraws, 1u) << out;
  }
  // The movie's MovieClipLoader loaded the badge movie by its key's name (the player resolves
  // it as "./00600004", which the engine's data source takes as the same resource) into the
  // clip "uiLoaded". The whole movie arrives in one delivery: the request's start posts the
  // first-data record (onLoadStart, with onLoadProgress 0 of the movie's length), the delivered
  // buffer its own (onLoadProgress with the 71 bytes that arrived), then the completion
  // (onLoadComplete); the loaded movie shows its first frame in that tick's advance, after which
  // the listener hears onLoadInit with the loaded clip, whose target is the clip's it took the
  // place of.
  EXPECT_NE(std::string::npos,
            out.find("qex:   MovieClipLoader: onLoadStart, onLoadProgress 71, onLoadComplete, onLoadInit for "
                     "/uiLoaded; not heard: none; loadClip(\"00600004\", \"uiLoaded\") answered true, the "
                     "clip holds a movie of 64 x 64 pixels\n"))
      << out;
  // The same drawing call by call, in drawing order (format kind, vertex source, primitive,
  // vertices): the fourteen draws above, the four large sets from the heap; the mask's
  // definition uses the position-only declaration all kinds share (listed as kind 0).
  EXPECT_NE(std::string::npos,
            out.find("qex:   UI movie's last drawing's host draws: 1 memory list 6, 1 heap list 36, 1 memory list 6, "
                     "1 memory list 6, 0 memory list 6 mask, 1 memory list 6 masked, 1 heap list 12, 1 memory list "
                     "6, 1 memory list 6, 1 memory list 6, 1 memory list 6, 1 heap list 48, 1 heap list 24, 1 memory "
                     "list 6\n"))
      << out;
  // The window masks the bar and the tab in every frame; the tab lies wholly outside it and is
  // not drawn.
  {
    const std::string head = "qex:   UI movie's mask layers: ";
    const size_t at = out.find(head);
    ASSERT_NE(std::string::npos, at) << out;
    unsigned begun = 0, frames = 0, masked = 0, culled = 0, unmasked = 0;
    ASSERT_EQ(5, std::sscanf(out.c_str() + at + head.size(),
                             "%u begun in %u frame(s), objects masked %u, not drawn wholly outside their mask %u, left "
                             "unmasked %u",
                             &begun, &frames, &masked, &culled, &unmasked))
        << out;
    EXPECT_EQ(frames, walkFrames);
    EXPECT_EQ(begun, frames) << out;
    EXPECT_EQ(masked, 2 * frames) << out;
    EXPECT_EQ(culled, frames) << out;
    EXPECT_EQ(unmasked, 0u) << out;
  }
  // The face placed far right of the stage lies wholly outside the renderer's visible area (the
  // render surface's size) and is not drawn in any frame.
  {
    const std::string head = "qex:   UI movie's visible area: objects not drawn wholly outside it ";
    const size_t at = out.find(head);
    ASSERT_NE(std::string::npos, at) << out;
    unsigned offStage = 0, frames = 0;
    ASSERT_EQ(2, std::sscanf(out.c_str() + at + head.size(), "%u in %u frame(s)", &offStage, &frames)) << out;
    EXPECT_EQ(frames, walkFrames);
    EXPECT_EQ(offStage, frames) << out;
  }
  // BitmapData.loadBitmap of the movie's exported host bitmap (24 x 16) gave a bitmap of its
  // size.
  EXPECT_NE(std::string::npos, out.find("qex:   UI movie's BitmapData.loadBitmap(\"uiIcon\") of its exported host "
                                        "bitmap: width 24 (answered 0)\n"))
      << out;
  // The static text "HI" in block letters is drawn from its glyphs' render data every frame,
  // its one colour as one fill mesh.
  {
    const std::string head = "qex:   UI movie's static text: the render walk drew it from its glyphs ";
    const size_t at = out.find(head);
    ASSERT_NE(std::string::npos, at) << out;
    unsigned drawn = 0, frames = 0, fills = 0;
    ASSERT_EQ(3, std::sscanf(out.c_str() + at + head.size(), "%u time(s) in %u frame(s) with %u fill mesh(es)", &drawn,
                             &frames, &fills))
        << out;
    EXPECT_EQ(frames, walkFrames);
    EXPECT_EQ(drawn, frames) << out;
    EXPECT_EQ(fills, frames) << out;
  }
  // The script's field "uiLabel" shows "Menu" with outlines: its drawing leaves the glyphs'
  // edges with their white fill on the field, which the walk draws as one fill mesh each
  // frame it is drawn.
  {
    const std::string head = "qex:   UI movie's text fields with outlines: the render walk drew ";
    const size_t at = out.find(head);
    ASSERT_NE(std::string::npos, at) << out;
    unsigned drawn = 0, frames = 0, fills = 0;
    ASSERT_EQ(3, std::sscanf(out.c_str() + at + head.size(),
                             "%u from their glyphs' render lists in %u frame(s) with %u fill mesh(es)", &drawn,
                             &frames, &fills))
        << out;
    EXPECT_EQ(frames, walkFrames);
    EXPECT_GT(drawn, 0u) << out;
    EXPECT_EQ(fills, drawn) << out;
  }
  // Hit testing on the drawn frame's render data: the button's face is found at its centre,
  // and at the panel's centre, which lies on the face's top edge; the face off the stage is
  // found at its own centre (hit tests do not cull), the icon's shape and the two gradient
  // swatches and the loaded badge movie's shape at their own. The notice
  // field the script makes is a selectable text field, hit anywhere in its bounds: it lies over
  // some of the shapes, and the TweenEx moves the button to the right while the movie plays, so
  // how many centres find their own shape, the field or the face hangs on the frame the run
  // ends at.
  {
    const std::string head = "qex:   UI movie's hit tests: 10 shape(s) tested at their centres, 10 found an object (";
    const size_t at = out.find(head);
    ASSERT_NE(std::string::npos, at) << out;
    unsigned itself = 0, fields = 0;
    char outside[16] = {};
    ASSERT_EQ(3, std::sscanf(out.c_str() + at + head.size(),
                             "%u the shape itself, %u a text field over it); a point far outside the stage finds %15s",
                             &itself, &fields, outside))
        << out;
    EXPECT_GE(itself, 3u) << out;
    EXPECT_GE(fields, 1u) << out;
    EXPECT_GE(itself + fields, 9u) << out;
    EXPECT_STREQ(outside, "nothing") << out;
  }
  // The clip the frame action made empty and drew a rounded box into (beginFill, moveTo, four
  // lineTo and four curveTo, endFill), its bounds as its getBounds gave them to the script,
  // drawn from its drawing in every walked frame and found by a hit test at its centre.
  {
    const std::string line = "qex:   UI movie's drawn clip: \"uiBox\" at depth 16385 made by createEmptyMovieClip "
                             "holds 14 drawing command(s); its getBounds read by the script: xMin 220, xMax 300, yMin "
                             "70, yMax 110 (answered 0); the render walk drew sprites from their drawings ";
    const size_t at = out.find(line);
    ASSERT_NE(std::string::npos, at) << out;
    unsigned drawn = 0, frames = 0, fills = 0;
    char found[8] = {};
    ASSERT_EQ(4, std::sscanf(out.c_str() + at + line.size(),
                             "%u time(s) in %u frame(s) with %u fill mesh(es); a hit test at its centre finds it: %7s",
                             &drawn, &frames, &fills, found))
        << out;
    EXPECT_EQ(frames, walkFrames);
    EXPECT_EQ(drawn, frames) << "drawn in every frame";
    EXPECT_EQ(fills, frames) << "one fill, no line style";
    EXPECT_STREQ(found, "yes");
  }
  // Variables of the movie read through the core's script-access entry: numbers (uiBest the
  // frame action's call of a function that doubles Math.max(3, 7)), a string, none.
  EXPECT_NE(std::string::npos, out.find("qex:   UI movie's variables read by the engine: uiPi 3.14159 (answered 0), "
                                        "uiBest 14 as its call of Math.max left it (answered 0), menuState answered 2, "
                                        "a missing variable answered 1\n"))
      << out;
  // The frame action's BitmapData: 0x80FF0000 filled into a 4 x 4 rectangle of a clear 8 x 8
  // bitmap reads back unpremultiplied, and the same after the bitmap is drawn into another;
  // level 0 drawn into an opaque bitmap shows its panel's colour (32, 48, 80) inside the panel;
  // a hidden clip filled with the bitmap through beginBitmapFill, drawn into a fourth bitmap,
  // shows the bitmap's pixel there.
  EXPECT_NE(std::string::npos, out.find("qex:   UI movie's BitmapData: a filled pixel reads 0x80FF0000 (answered 0), "
                                        "drawn into a second bitmap 0x80FF0000, the fill's colour bounds 4 wide, the "
                                        "flood fill answered 1; level 0 drawn into an opaque bitmap shows 0x203050 at "
                                        "its pixel (8, 8); a clip filled with it through beginBitmapFill, drawn into "
                                        "a fourth, 0x80FF0000\n"))
      << out;
  // The engine's native classes published to the movie's player: its TweenEx moves the button's
  // _x from 10 to 110 over one second, so the run leaves it on the way.
  {
    const std::string head = "qex:   tweens: 1 made, button _x at ";
    const size_t at = out.find(head);
    ASSERT_NE(std::string::npos, at) << out;
    const double x = std::strtod(out.c_str() + at + head.size(), nullptr);
    EXPECT_GT(x, 10.0) << out;
    EXPECT_LT(x, 110.0) << out;
  }
  // Element handles by target path: the title field's wrapper attached to the placed field, a
  // variable queued on level 0 through its handle and run by the tick that follows, and a value
  // handle over a copy of uiPi registered with the movie.
  EXPECT_NE(std::string::npos,
            out.find("qex:   UI element handles: \"_level0.instance1\" valid (position answered 0: 20, 16; 280 x 32); "
                     "\"_level0\" set uiElementSet (answered 6), read back 7 (answered 0); 2 named wrapper entries; a "
                     "value handle over uiPi reads 3.14159 (answered 0), 1 holder(s) registered\n"))
      << out;
  // The movie's own library classes of flash.geom, made and called by its player.
  EXPECT_NE(std::string::npos,
            out.find("qex:   UI movie's flash.geom classes: Point(3, 4) has length 5; Matrix(2, 0, 0, 4, 10, 20) maps "
                     "it to (x=16, y=36); Rectangle(0, 0, 10, 10) meets Rectangle(5, 5, 10, 10) in (x=5, y=5, w=5, "
                     "h=5)\n"))
      << out;
  // The movie's player reading markup: a style sheet parsed by TextField.StyleSheet's parseCSS
  // and read back, a small menu document tokenized by native 300,0, and its img tag made into
  // a text image record with the tag rebuilt.
  EXPECT_NE(std::string::npos,
            out.find("qex:   UI movie's markup: TextField.StyleSheet parseCSS answered true, styles h1+p with p's "
                     "fontSize 12px, parseColor(\"#00ff7F\") 65407; native 300,0 answered 0 with 6 token(s) of kinds "
                     "1,1,3,1,1,1, the title's text \"Main & options\"; its img tag kept as an inline file image, <IMG "
                     "SRC=\"play.png\" WIDTH=\"24\" ALT=\"Play\">\n"))
      << out;
  // An engine tween run by the movie's timed ticks: its delay, the middle of its second and its end.
  EXPECT_NE(std::string::npos, out.find("qex:   UI tween added on level 0's x: waiting after 0.125 s, +20.0 at 0.75 s, "
                                        "+40.0 and finished at 1.75 s\n"))
      << out;
  // A colour tween written into level 0's own colour transform: the alpha multiplier from
  // 1 to 0.5 (256 to 128 in 8.8 units), halfway at half its time.
  EXPECT_NE(std::string::npos, out.find("qex:   UI colour tween added on level 0's alpha multiplier: 256 before, 192 at "
                                        "0.25 s, 128 at the end\n"))
      << out;
  // The core player's host hooks answer the scripts' date commands from the local clock.
  EXPECT_NE(std::string::npos, out.find("qex:   UI movie's FSCommand2 \"getdateyear\" answered the host's local year\n"))
      << out;
  // The movie's URL requests are served by its next tick: the print request handled as
  // nothing, the data load asked of the handle's load manager, whose resource fails cleanly
  // (the engine's data source finds no such name in the key map), so nothing starts and nothing stays:
  // a look-up of the name through every keyed registry finds nothing.
  EXPECT_NE(std::string::npos,
            out.find("qex:   UI movie's URL requests: 2 queued (a print request and a data load of "
                     "\"menu_strings.txt\" into an object), 2 served by the next tick; the host was asked for 1 "
                     "load(s), 0 started, 0 data-source resource(s) left registered (the registries hold nothing "
                     "of its name), load requests active 0\n"))
      << out;
  // Level 0's own loadVariables method makes GetURL2's request from the clip: its target
  // path "/" goes to level 0 by name, the variables bit stays and the next tick serves it.
  EXPECT_NE(std::string::npos,
            out.find("qex:   UI movie's level 0 called its loadVariables(\"menu_strings.txt\"): queued "
                     "\"menu_strings.txt\" into \"_level0\" with flags 0x80, 1 served by the next tick; the host was "
                     "asked for 1 load(s)\n"))
      << out;
  // The porting layer's host element is bound to level 0, outlives its detach while retained
  // and goes with its last release; one named event record is shared; code-page text
  // converts to 16-bit text (the euro sign U+20AC) and back unchanged.
  EXPECT_NE(std::string::npos,
            out.find("qex:   UI movie's porting layer: host element \"uiHostElement\" bound to level 0, detached "
                     "while retained (kept in the table) and freed at its last release; named event \"onPause\" "
                     "acquired twice as one record (2 counts); a code-page text of 6 bytes (e acute, space, euro "
                     "sign last) as 16-bit text of 6 characters ending U+20AC, back unchanged\n"))
      << out;
  // The pack tool's sample host font and image atlas parse as the host's files (version 9
  // glyph table sorted, replacement code declared, the atlas entry found in capitals); no host
  // font file is served under the path "menu.hfnt" (the platform object opens device fonts by
  // family, through the UI key map), and the gradient texture asked for is made and stays cached
  // beside the two of the movie's gradient swatches.
  EXPECT_NE(std::string::npos,
            out.find("qex:   UI host files: host font $k00600002 (91 bytes) parsed 0: version 9, 16 px, 1 page(s), "
                     "2 glyph(s) sorted 65, 66, replacement code declared 63, flag 1; image atlas $k00600003 (71 "
                     "bytes) parsed 0: 2 entries, \"ICON\" found (tx 640); OpenFont(\"menu.hfnt\") answered none (no host "
                     "font file is served under that path) and GetGradientTexture a texture, 0 font(s) and 3 gradient "
                     "texture(s) cached\n"))
      << out;
  // Code of a second security domain gets a global object and class library of its own;
  // the movie's global object does not see its variables, and both go with the teardown.
  EXPECT_NE(std::string::npos,
            out.find("qex:   UI movie's second security domain: its holder has a global object of its own "
                     "(another, Math made on its first read), 2 global object(s) over 2 domain(s); its \"hudOwner\" "
                     "is absent from the movie's global object; an object made there keeps its holder; the movie's "
                     "holder current again: yes\n"))
      << out;
  // Level 0 took the holder of its URL for the sandbox chosen at its load; remote code may
  // not load a local file into an object of the movie.
  EXPECT_NE(std::string::npos,
            out.find("qex:   UI movie's sandbox chosen at its load: type 1; level 0's object runs inside the holder "
                     "of its URL (\"\", localWithFile, the movie's own domain); remote code's load of "
                     "\"menu_strings.txt\" into an object of the movie was refused: the host was asked for 0 "
                     "load(s)\n"))
      << out;
  // The first frame's block runs once (its Stop keeps level 0 there), with the body of the
  // function it calls (73 of them make, fill, read and draw its bitmaps, 55 fill
  // a hidden clip with one of them and draw it into another, 45 use Date and the host bridge
  // classes, 18 make the "onScore" listener, 17 parse the XML document and read it, 45 make a text field and use the
  // TextField and TextFormat classes on it, 85 draw the box and read its bounds, 11 load the
  // exported host bitmap and read its width, 13 make the TweenEx of the button, 19 make the
  // TextFieldManagerPrivate and hook a function on the title's creation, whose 4 run at once
  // for the title, 47 make the MovieClipLoader and its listener, an empty clip and the load into
  // it, 10 make the empty clip "uiDrag" and start dragging it, 21 make the empty clip
  // "uiVideoBox", the VideoPlayer in it and call its initPlayer), then the 13 of the loader listener's
  // onLoadStart (2), its two onLoadProgress calls (3 each) and its onLoadInit (5), the 2 of the listener's onLoadComplete, the 2
  // of the function its timeout calls, and the 16 of the button's condition action on the
  // release (4 count the press, 3 call the host, 9 fill the title from the host's text), and
  // the 3 of the listener's onEvent for each of the 13 "onScore" calls that the UI menu object's
  // scripts queued through the WSP_ library (1 by its first script, 12 by its checks); 10 that make the clip "uiDrag" and start dragging it; then 18 to listen to "onDialog" and the 3 of its listener's onEvent, which the
  // object's dialog track called.
  EXPECT_EQ(actions, 591u);
  // The first frame's StartSound of the host sound "ui_click": the sound slot created it through
  // the players' sound host (answer 1), which took the name's hash as its key and, on the main
  // thread, played the loaded descriptor through the sound service; its voice plays.
  EXPECT_NE(std::string::npos,
            out.find("qex:   UI movie's sounds: StartSound tags started 1 sound(s), the sound slot answered 1 the last "
                     "time\n"))
      << out;
  EXPECT_NE(std::string::npos,
            out.find("qex:   UI movie's sound host: \"ui_click\" is $kB28A683D; 1 play(s) asked, 1 started through the "
                     "sound service (slib::ai::PlaySound), the last $kB28A683D as handle given: state code 4, a voice "
                     "playing\n"))
      << out;
  // The movie's TextFieldManagerPrivate: its setCallback of kind 0 on the title field stored the
  // hook and ran its function at once for the title; the engine makes no data source, so the
  // movie makes no DataProvider; its VideoPlayer got its host video from the platform object
  // (the event-track section shows the frames it showed).
  EXPECT_NE(std::string::npos,
            out.find("qex:   TextFieldManagerPrivate: 1 made, its setCallback(0, title, false, onFieldMade) left 1 "
                     "creation hook(s) and ran it 1 time(s) (answered 0); DataProvider 0 made: not reached, the "
                     "engine's platform object makes no data source for it; VideoPlayer 1 made, its host video played "
                     "by the engine's video module\n"))
      << out;
  // The release called the host with "clicked" and two arguments, which the UI service handed to
  // the UI integration's listener (so no object's script got it), and filled the title with the
  // UI menu's text list's "Score: #0# of #1#" looked up by its name's hash (the movie list made
  // its object the text source). The object's script called the movie's "onScore" once through
  // WSP_EventCall_1Int, queued and run at a command-list execution: its listener kept the 7.
  // Its dialog track's call of "onDialog" is the second queued call; its second script's checks
  // queue twelve more, each "onScore" with the 7 again.
  EXPECT_NE(std::string::npos,
            out.find("qex:   movie calls: 1 to the UI service's listeners, the last \"clicked\" with 2 argument(s) "
                     "12, 20 from player 0; 0 to the object's script (it hears them only without the UI service, "
                     "which start-up always publishes), 14 queued by WSP_ and run (uiScore 7); text field reads Score: "
                     "12 of 20\n"))
      << out;
  // The UI menu object's dialog track selected by category through the DIAL_ functions: the
  // one-shot greeting, spent for good once validated (cooldown -1); the remark, cooling down
  // for its 30 seconds (the few frames after leave it at 30 when rounded); and the farewell,
  // whose texts come from its variants in order: validation leaves its state 0, so
  // DIAL_TextListGet (the text selection of the query service's slot 13) picks variant 1.
  // TXT_cwstr gave its English text to the movie's "onDialog", whose listener keeps it in the
  // variable that the movie's dialog line, a text field, is bound to: the field shows it.
  EXPECT_NE(std::string::npos,
            out.find("qex:   dialogs selected by the UI menu object's script: one-shot item 5 (cooldown -1), item 6 "
                     "cooling down (30 s left), item 7's variant 1 (item 9) picked; the movie's dialog line "
                     "shows \"See you on the ground.\"\n"))
      << out;
  // The press came from the virtual mouse: the program put its cursor over the button's centre
  // (in the 320 x 240 viewport; the TweenEx moving the button decides where it is by then),
  // scaled to the 1024 x 768 window, and pressed and released its left button, then pressed and
  // released Tab on the virtual keyboard; the input layer read them in its frame step and the
  // input forwarder sent the press, the release and both key events to the screen player, whose
  // release called the host.
  {
    const std::string head = "qex:   button press from the virtual mouse through the input service: clicked 12, 20; Tab "
                             "from the virtual keyboard: focus on instance2; the cursor at ";
    const size_t at = out.find(head);
    ASSERT_NE(std::string::npos, at) << out;
    int cursorX = 0, cursorY = 0, centreX = 0, centreY = 0;
    char tail[128] = {};
    ASSERT_EQ(5, std::sscanf(out.c_str() + at + head.size(),
                             "%d, %d in the window for the button's centre %d, %d in the viewport; %127[^\n]", &cursorX,
                             &cursorY, &centreX, &centreY, tail))
        << out;
    EXPECT_EQ(cursorX, (centreX * 1024 + 319) / 320) << out;
    EXPECT_EQ(cursorY, (centreY * 768 + 239) / 240) << out;
    EXPECT_GT(centreX, 0);
    EXPECT_GT(centreY, 0);
    // Two mouse moves for the drag came before the press and its release.
    EXPECT_STREQ(tail, "the input forwarder handed on 4 mouse event(s) and 2 key event(s)") << out;
  }
  // The movie's script started dragging its empty clip "uiDrag" with startDrag(true, 20, 20,
  // 200, 160): the engine's players declare a mouse, so the drag was not refused. Before the
  // press the virtual mouse moved inside those bounds and then beyond their lower right corner;
  // each move reached the player through the input forwarder, and the input side kept the
  // clip's centre on the pointer, clamped to the corner.
  EXPECT_NE(std::string::npos, out.find("qex:   dragged clip uiDrag to (200, 160) within its bounds (20, 20)-(200, 160)\n"))
      << out;
  // At its start the object's script registered its OnUiEvent for event 0x1CFFFF on its own
  // modifier, where movie calls would come without the UI service.
  EXPECT_NE(std::string::npos,
            out.find("qex:   the object's script holds 1 callback(s) for 0x1CFFFF (OnUiEvent), the way back of movie "
                     "calls without the UI service\n"))
      << out;
  // The title's movie font through a field's text renderer: found, its tables checked and
  // resolved; the title's advances at 360 twips (302 + 196 + 91 + 203 + 98 + 302 + 196 + 203 +
  // 203) in glyph mode, and no line feeds for the host to count.
  EXPECT_NE(std::string::npos,
            out.find("qex:   UI text renderer: the title's font \"Sans\" bold found in the movie's font table (8 "
                     "glyph(s), tables inside its tag, resolved); \"Main menu\" at 18 px measures 1794 twips in "
                     "glyph mode and 0 through the host (no line feeds)\n"))
      << out;
  // A glyph run of that font: the glyph the font lacks takes no quad, the first one is cut at
  // the left limit less 4 with its texture coordinate moved by the part cut away (16 of 640).
  EXPECT_NE(std::string::npos,
            out.find("qex:   UI host glyph run: \"ABC\" in the sample host font at 320 twips, left limit 100: 2 "
                     "glyph(s) on 1 page texture(s) as 12 vertices; A spans 96..720 from u 0.0125 (cut at 96), B "
                     "800..1440, C not in the font\n"))
      << out;
  EXPECT_NE(std::string::npos,
            out.find("qex:   UI movie's screen player 0 of the UI module data, locale \"English\" (answered 0), "
                     "LoadMovie answered 0; the engine frame advanced it "))
      << out;
  {
    // Each drawn frame set its shapes' fills, one by one before their meshes were drawn, into
    // the span renderer's host draw state and flushed it to the renderer's UI host: the
    // panel's solid colour every frame; the two gradient swatches asked the movie host for
    // their shared textures once, which the engine's platform object made, and set them up in
    // every frame from the player's gradient cache; the icon's bitmap fill is drawn through its
    // bitmap's fill state without a host texture.
    const std::string line = "qex:   UI movie drawn through the span renderer: frames ";
    const size_t at = out.find(line);
    ASSERT_NE(std::string::npos, at) << out;
    unsigned frames = 0, shapes = 0, solids = 0, gradients = 0, textured = 0, set = 0, asked = 0, refused = 0,
             flushes = 0, colours = 0;
    ASSERT_EQ(10, std::sscanf(out.c_str() + at + line.size(),
                              "%u, shapes %u (solid fills %u, gradient fills %u, textured %u: set up %u, gradient "
                              "textures asked %u, not given %u), draw-state flushes %u, constant colours sent %u",
                              &frames, &shapes, &solids, &gradients, &textured, &set, &asked, &refused, &flushes,
                              &colours))
        << out;
    EXPECT_GE(frames, 1u);
    EXPECT_GE(solids, frames) << "the panel in every frame";
    EXPECT_LE(shapes, solids + gradients + textured) << "every fill of each shape drawn";
    EXPECT_EQ(set, 2 * frames) << "both gradient swatches in every frame";
    // The icon's bitmap fill, set through its bitmap's fill state once a frame (the line below),
    // needs no gradient texture.
    const std::string bitmapHead = "qex:   UI movie's bitmap fills: ";
    const size_t bitmapAt = out.find(bitmapHead);
    ASSERT_NE(std::string::npos, bitmapAt) << out;
    unsigned bitmaps = 0, bitmapFrames = 0, withTexture = 0, storeWidth = 0, storeHeight = 0;
    ASSERT_EQ(5, std::sscanf(out.c_str() + bitmapAt + bitmapHead.size(),
                             "%u drawn through their bitmaps' fill states in %u frame(s), %u with a host texture; the "
                             "host bitmap \"uiIcon\" holds a pixel store of %u x %u",
                             &bitmaps, &bitmapFrames, &withTexture, &storeWidth, &storeHeight))
        << out;
    EXPECT_EQ(bitmapFrames, frames);
    EXPECT_EQ(bitmaps, frames) << "the icon's shape in every frame";
    EXPECT_EQ(withTexture, 0u) << "the engine makes no textures of a movie's bitmaps here";
    EXPECT_EQ(storeWidth, 24u) << "the host bitmap's empty store of its size";
    EXPECT_EQ(storeHeight, 16u);
    EXPECT_EQ(textured, set + bitmaps) << "the swatches' and the icon's fills";
    EXPECT_EQ(asked, 2u) << "each swatch's texture asked once, then taken from the player's gradient cache";
    EXPECT_EQ(refused, 0u);
    EXPECT_EQ(flushes, solids + gradients + set + bitmaps);
    EXPECT_GE(colours, frames) << "the panel's colour reaches the host each frame";
  }
  {
    // Each rendered frame updated the tree's transforms and built the shapes' edges under
    // their world matrices once (kept after), and the panel walked as contours closes.
    const std::string line = "qex:   UI movie's render data: frames ";
    const size_t at = out.find(line);
    ASSERT_NE(std::string::npos, at) << out;
    unsigned frames = 0, built = 0, kept = 0, shifted = 0, failed = 0, edges = 0, shapes = 0, shapesFailed = 0,
             styles = 0, contours = 0, closed = 0, lines = 0, curves = 0, morphs = 0, morphEdges = 0;
    int ew = 0, eh = 0, cw = 0, ch = 0;
    ASSERT_EQ(19, std::sscanf(out.c_str() + at + line.size(),
                              "%u, shapes built %u (kept %u, shifted %u, failed %u), edges %u within %d x %d device "
                              "units; as contours: shapes %u (failed %u), styles %u, contours %u (closed %u), segments "
                              "%u lines and %u curves within %d x %d; morph shapes built %u with %u edges",
                              &frames, &built, &kept, &shifted, &failed, &edges, &ew, &eh, &shapes, &shapesFailed,
                              &styles, &contours, &closed, &lines, &curves, &cw, &ch, &morphs, &morphEdges))
        << out;
    // The box placed halfway through its morph: its two vertical sides, interpolated.
    EXPECT_EQ(morphs, 1u) << "built once, kept after";
    EXPECT_EQ(morphEdges, 2u);
    EXPECT_GE(frames, 2u);
    EXPECT_GE(built, 1u);
    EXPECT_GE(kept, frames - built) << "nothing moved: the edges stay from frame to frame";
    EXPECT_EQ(failed, 0u);
    EXPECT_GE(edges, 2u) << "the panel's vertical sides";
    EXPECT_GT(ew, 0);
    EXPECT_GT(eh, 0);
    EXPECT_GE(shapes, 1u);
    EXPECT_EQ(shapesFailed, 0u);
    EXPECT_GE(contours, 1u);
    EXPECT_EQ(closed, contours) << "a filled panel closes";
    EXPECT_GE(lines + curves, 4u);
    // The panel's stroked outline reaches half its line width past the contours.
    EXPECT_GE(ew, cw);
    EXPECT_LE(ew - cw, 4) << "contours and edges cover the same area but for the stroke";
    EXPECT_GE(eh, ch);
    EXPECT_LE(eh - ch, 4);
  }
  // The render data's meshes, read from a line of the shape below.
  struct Meshes {
    unsigned shapes = 0, fills = 0, strokes = 0, outline = 0, strips = 0, trapezoids = 0, vertices = 0, budget = 0,
             failed = 0;
  };
  auto readMeshes = [&out](const std::string& line, Meshes& m) {
    const size_t at = out.find(line);
    return at != std::string::npos &&
           std::sscanf(out.c_str() + at + line.size(),
                       "%u, fills %u (line styles stroked %u, outline edges %u), strips %u, trapezoids %u, "
                       "vertices %u within a budget of %u, failed %u",
                       &m.shapes, &m.fills, &m.strokes, &m.outline, &m.strips, &m.trapezoids, &m.vertices, &m.budget,
                       &m.failed) == 9;
  };
  // The panel's fill tessellates to one strip of one trapezoid; its line style is stroked
  // into an outline swept by non-zero winding; the emitter stays within the budget. As the
  // mesh cache's edge sets, the panel's fill is at the draw scale and its line style stroked
  // under the matrix.
  Meshes tessellated, scaled;
  ASSERT_TRUE(readMeshes("qex:   UI movie's render data tessellated: shapes ", tessellated)) << out;
  ASSERT_TRUE(readMeshes("qex:   UI movie's shapes as scale meshes: shapes ", scaled)) << out;
  for (const Meshes& m : {tessellated, scaled}) {
    EXPECT_GE(m.shapes, 1u);
    EXPECT_GE(m.fills, 2u) << "the panel's fill and its line style";
    EXPECT_GE(m.strokes, 1u) << "the panel's line style";
    EXPECT_GE(m.outline, 4u) << "a stroked line has two sides and two caps";
    EXPECT_GE(m.trapezoids, m.strips);
    EXPECT_GE(m.vertices, 6u);
    EXPECT_LE(m.vertices, m.budget);
    EXPECT_EQ(m.failed, 0u);
  }
  EXPECT_GE(tessellated.strips, tessellated.fills);
  EXPECT_GE(tessellated.vertices, 6u * tessellated.trapezoids / 2);
  // The class library's String and Array natives on the UI movie's player: split into an
  // Array, a case-insensitive sort that keeps "apple" before "Fig", and join.
  EXPECT_NE(std::string::npos,
            out.find("qex:   UI movie's player runs the String and Array natives: \"pear,Fig,apple,10,9\".split(\",\") "
                     "gives an Array of 5 element(s), sort(Array.CASEINSENSITIVE) then join(\"+\") gives "
                     "\"10+9+apple+Fig+pear\"\n"))
      << out;
  // The UI movie's script used Date and the host bridge classes: UTC arithmetic moves 31
  // January 2000 to 29 February; the time service stub gives 0 for now and for local times
  // (a local 31 January reads day 1); ExtendedEvents holds onMenu, onScore and onDialog, each
  // with one listener; its listener heard the host's event with its argument; its WispTween started one tween in the movie's tween manager; its XML
  // object parsed the menu document, whose root holds two children; the document's group holds
  // the wrappers of the document, the root and its two children.
  EXPECT_NE(std::string::npos,
            out.find("qex:   UI movie's script uses Date and the host bridge classes: new Date(Date.UTC(2000, 0, 31)) "
                     "after setUTCMonth(1) reads day 29; on the time service stub new Date() reads 0 and new "
                     "Date(2000, 0, 31) after setMonth(1) reads day 1; ExtendedEvents holds 3 event(s) with 3 "
                     "listener(s), the host's \"onMenu\" call queued 1 and onEvent received \"open\"; WispTween "
                     "started 1 tween(s) in the movie's tween manager; new XML of its menu document parsed with status 0, "
                     "the root's childNodes hold 2 node(s) (answered 0) and its document's group holds 4 wrapper(s)\n"))
      << out;
  // The UI movie's script made a text field and set its text and a new TextFormat in the
  // title's font on it: the field (made with embedded fonts) measures "Menu" in the font's
  // glyphs (302 + 196 + 203 + 203 twips at 18 px), its format reads back; the format's text
  // extent is measured by the host (the movie exports no font), which answers nothing.
  EXPECT_NE(std::string::npos,
            out.find("qex:   UI movie's script uses the TextField and TextFormat classes: createTextField made "
                     "\"uiLabel\" showing \"Menu\"; after setTextFormat(new TextFormat(\"Sans\", 18, 0xFFFFFF, true)) "
                     "its textWidth reads 45.2 (answered 0), getTextFormat() size 18, getTextFormat(0, 2) bold true; "
                     "the format's getTextExtent(\"Menu\") textFieldWidth 0\n"))
      << out;
}

TEST_F(ProgramReport, Navigation) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  {
    // The navigation service started the navigation library with the engine: its memory
    // adapter and its five singletons.
    EXPECT_NE(std::string::npos,
              out.find("qex: navigation\nqex:   library set up at start-up: memory adapter Tovar::KeelMemInterface "
                       "(allocator id 45), 5 of 5 singletons made\n"))
        << out;
    {
      // The sound engine's path queries for the sound behind the crate went through the
      // pathfinder: their two ends share every filter, so each passed the endpoint check.
      const std::string line = "qex:   path requests' endpoint check: ";
      const size_t at = out.find("qex: navigation\n");
      ASSERT_NE(std::string::npos, at) << out;
      const size_t check = out.find(line, at);
      ASSERT_NE(std::string::npos, check) << out;
      unsigned passed = 0, refused = 1;
      ASSERT_EQ(2, std::sscanf(out.c_str() + check + line.size(), "%u passed, %u refused\n", &passed, &refused)) << out;
      EXPECT_GE(passed, 1u);
      EXPECT_EQ(refused, 0u);
      // The service's Init made the world partition. The sample's navigation mesh list, which
      // the pack tool wrote from its navigation source, was opened by key before the world load
      // and loaded through the navigation editor: the ground (the physics ground and the walkway
      // less three holes: 20 vertices, 24 triangles), the yard south of the walkway, the door's
      // two stages (2 triangles each) and the crate's floor round its hole (8 vertices, 8
      // triangles). The actors: the walker's mobile obstacle (with its
      // visual's box) and the NAV modifier's anchor, the logic object (a point, too small to
      // patch), and the obstacle put on the character's path once its path was found, until it
      // left again. Every mesh made its dynamic handler as it loaded; the obstacle's removal took
      // its patch out again and the compaction after it closed the slots it left, so no slot is
      // free and none is patched. The door is a multistate of 2 stages, the open one current
      // (its mesh active) once the program opened it; its meshes and the ground keep no stitch
      // borders, so they have no stitch partners, and the tile set stitched the ground with each
      // of the others (6 stitched neighbours, both ways).
      EXPECT_NE(std::string::npos,
                out.find("qex:   partition of the navigation world made by Init: root cube of half size 1500 around "
                         "(0, 0, 0), 0 mesh(es) waiting for their actor\n"
                         "qex:   navigation meshes loaded: 5 mesh(es), 38 triangles, 40 vertices\n"
                         "qex:   dynamic handlers: 5 of 5 mesh(es), 0 free triangle slot(s), 0 patched, 0 busy\n"
                         "qex:   multistates: 1 registered, 2 of 5 mesh(es) in a stage (1 active in the current one), 0 "
                         "stitch partner(s), 6 stitched neighbour(s)\n"
                         "qex:   actor manager: 2 actor(s) registered, 1 of them too small to patch meshes\n"
                         "qex:   5 navigation mesh(es) registered; mesh 0: a probe onto triangle 0's centre found "
                         "0x00000000, ",
                         check))
          << out;
      EXPECT_NE(std::string::npos,
                out.find("qex:   the manager places the probe on 0x00000000 (actor -1, surface word 1); ", check))
          << out;
      // The link registry holds the world's navigation data's navlink and the mesh list's.
      EXPECT_NE(std::string::npos, out.find("qex:   link registry: 2 link(s) registered, 0 pending\n", check)) << out;
      // The report's own edge link over the first live triangle of mesh 0, from its first side
      // to its third, is built as one link (and removed again after the line).
      const std::string edge = "qex:   an edge link from mesh 0's triangle 0's first side to its third: built, 1 link(s) "
                               "registered, first 0x";
      const size_t edgeAt = out.find(edge, check);
      ASSERT_NE(std::string::npos, edgeAt) << out;
      unsigned long long edgeId = 0;
      ASSERT_EQ(1, std::sscanf(out.c_str() + edgeAt + edge.size(), "%16llX\n", &edgeId)) << out.substr(edgeAt, 200);
      EXPECT_NE(0ull, edgeId);
    }
  }
  // The meshes beside the ground: the yard, the door's two stages and their tile set, the door's
  // switch and a straight walk over the yard.
  {
    if (out.find("navigation meshes loaded") == std::string::npos) GTEST_SKIP() << "the sample holds no navigation mesh";
    const size_t at = out.find("qex: navigation\n");
    ASSERT_NE(std::string::npos, at) << out;
    // The four meshes lie in one tile set of 2 x 2 tiles: the ground in one tile, the yard in
    // the one south of it, the door's two stages in the one east of it. The load stitched each
    // mesh with the ground in its neighbouring tile (the door's open stage once it became
    // current) and linked the border edges that meet at the ends of each common side across it:
    // two on each side of the ground-yard and the ground-door sides.
    EXPECT_NE(std::string::npos,
              out.find("qex:   tile set 1: 4 meshes in 3 of its 4 tiles, 3 stitched pair(s), border edges linked 8\n",
                       at))
        << out;
    // The program opened the door in the frame the load ended (no script native sets a
    // multistate's stage): the shut stage's mesh went inactive, the open stage's active and
    // stitched to the ground along their tiles' common side.
    EXPECT_NE(std::string::npos,
              out.find("qex:   multistate 1: stage 0 \u2192 1, meshes active 0x00300132 \u2192 0x00300133, the open "
                       "stage stitched to 1 mesh(es)\n",
                       at))
        << out;
    // A straight walk across the yard (4 wide, from y -26 to -22) stays on its triangles; at its
    // middle, a path could move 2 to the yard's south side and the whole half width of 3 to the
    // north, over the yard's stitched side into the walkway.
    EXPECT_NE(std::string::npos,
              out.find("qex:   straight walk from (-20, -24) to (-8, -24) over mesh 1: clear, clearance 2.00 at its "
                       "middle (2.00 to one side, 3.00 to the other, of 3.00)\n",
                       at))
        << out;
  }
  // Once the sample's navigation meshes are registered, the program searches a path for the
  // character from where it stands to (-5.8, -22.8, 0) in the yard (the straight line crosses
  // the walkway's south side into the yard) and turns the character along it each frame; its
  // actions walk it there at 1.5 units a second, staying on the path.
  {
    if (out.find("navigation meshes loaded") == std::string::npos) GTEST_SKIP() << "the sample holds no navigation mesh";
    const size_t path = out.find("qex:   character $k00200013's path: ");
    ASSERT_NE(std::string::npos, path) << out;
    unsigned corners = 1;
    double length = 0.0;
    ASSERT_EQ(2, std::sscanf(out.c_str() + path, "qex:   character $k00200013's path: %u corner(s), length %lf",
                             &corners, &length))
        << out.substr(path, 200);
    EXPECT_EQ(0u, corners);
    EXPECT_GT(length, 0.0) << out.substr(path, 400);
    // Once the character's path is found, the program puts a blocking box of half extents 0.5 on
    // it 1.6 units ahead of the character, queues its update and applies the dynamic
    // operations: the box is cut into the ground mesh, whose re-triangulated patch holds more
    // triangles; the change clears the character's path query, which starts again and finds a
    // new path round the box.
    const std::string line = "qex:   an obstacle patched the ground mesh: ";
    const size_t at = out.find(line, path);
    ASSERT_NE(std::string::npos, at) << out;
    unsigned before = 0, after = 0, replannedCorners = 0;
    double replanned = 0.0;
    ASSERT_EQ(4, std::sscanf(out.c_str() + at + line.size(),
                             "%u triangles before, %u after; the character re-planned: %u corner(s), length %lf", &before,
                             &after, &replannedCorners, &replanned))
        << out.substr(at, 200);
    EXPECT_EQ(24u, before);
    EXPECT_GT(after, before);
    EXPECT_GE(replannedCorners, 1u);
    EXPECT_GT(replanned, length);
    // The re-planned path goes round the box grown by the agent radius (0.5): none of its points
    // and none of its segments enters the box (a path whose search entered the patch's covered
    // triangles went through it), though the straight way from its start to its goal does.
    const std::string round = "qex:   the re-planned path round the obstacle's box grown by the agent radius, ";
    const size_t roundAt = out.find(round, at);
    ASSERT_NE(std::string::npos, roundAt) << out;
    const std::string rest = out.substr(roundAt + round.size(), out.find('\n', roundAt) - roundAt - round.size());
    double box[4] = {};
    int used = 0;
    ASSERT_EQ(4, std::sscanf(rest.c_str(), "(%lf, %lf) to (%lf, %lf): %n", &box[0], &box[1], &box[2], &box[3], &used))
        << rest;
    EXPECT_NEAR(2.0, box[2] - box[0], 0.011) << rest;
    EXPECT_NEAR(2.0, box[3] - box[1], 0.011) << rest;
    std::vector<std::array<double, 2>> points;
    for (const char* p = rest.c_str() + used; *p;) {
      double x = 0.0, y = 0.0;
      int n = 0;
      ASSERT_EQ(2, std::sscanf(p, " (%lf, %lf)%n", &x, &y, &n)) << rest;
      points.push_back({x, y});
      p += n;
    }
    ASSERT_GE(points.size(), 3u) << rest;
    // Whether the segment a-b passes through the box's inside (the box shrunk by the printed
    // figures' rounding): the part of the segment within its x and y slabs.
    const auto enters = [&box](const std::array<double, 2>& a, const std::array<double, 2>& b) {
      constexpr double kRounding = 0.01;
      double t0 = 0.0, t1 = 1.0;
      for (int axis = 0; axis < 2; ++axis) {
        const double lo = box[axis] + kRounding, hi = box[axis + 2] - kRounding, d = b[axis] - a[axis];
        if (std::fabs(d) < 1e-12) {
          if (a[axis] <= lo || a[axis] >= hi) return false;
          continue;
        }
        double enter = (lo - a[axis]) / d, leave = (hi - a[axis]) / d;
        if (enter > leave) std::swap(enter, leave);
        t0 = std::max(t0, enter);
        t1 = std::min(t1, leave);
      }
      return t0 < t1;
    };
    for (size_t i = 0; i < points.size(); ++i) {
      EXPECT_FALSE(enters(points[i], points[i])) << "point " << i << ": " << rest;
      if (i > 0) {
        EXPECT_FALSE(enters(points[i - 1], points[i])) << "segment " << i << ": " << rest;
      }
    }
    EXPECT_TRUE(enters(points.front(), points.back())) << rest;
    // The mesh list's one-way navlink ends under the box: the patch deleted its triangle, so
    // the link was removed and built again on the patched mesh.
    EXPECT_NE(std::string::npos, out.find("qex:   links rebuilt after the patch: 1\n", roundAt)) << out;
    // Once the new path is found the obstacle leaves: its patch is taken out vertex by
    // vertex, the ground mesh has its triangles of before and none stays covered.
    const std::string left = "qex:   the obstacle left: the ground mesh has ";
    const size_t leaving = out.find(left, at);
    ASSERT_NE(std::string::npos, leaving) << out;
    unsigned restored = 0;
    char covered[32] = {};
    ASSERT_EQ(2, std::sscanf(out.c_str() + leaving + left.size(), "%u triangles, %31[a-z ]", &restored, covered))
        << out.substr(leaving, 200);
    EXPECT_STREQ("none covered", covered);
    EXPECT_EQ(before, restored);
    // The manager then compacts the meshes: the slots the patch freed and the vertices it
    // left unused go, the live triangles stay (the loaded 38 of the five meshes), and the OBJ
    // dump writes a line per vertex slot and face besides the blank line and the material lines.
    const std::string compacted = "qex:   the navigation meshes compacted after the obstacle left: ";
    const size_t packed = out.find(compacted, leaving);
    ASSERT_NE(std::string::npos, packed) << out.substr(leaving, 400);
    unsigned slotsBefore = 0, slotsAfter = 0, verticesBefore = 0, verticesAfter = 0, lines = 0, bytes = 0;
    char renumbered[16] = {};
    ASSERT_EQ(7, std::sscanf(out.c_str() + packed + compacted.size(),
                             "%u triangle slots before, %u after; %u vertices before, %u after; %15[a-z]; their OBJ "
                             "dump: %u lines, %u bytes",
                             &slotsBefore, &slotsAfter, &verticesBefore, &verticesAfter, renumbered, &lines, &bytes))
        << out.substr(packed, 300);
    EXPECT_GT(slotsBefore, slotsAfter);
    EXPECT_EQ(38u, slotsAfter);
    EXPECT_GT(verticesBefore, verticesAfter);
    EXPECT_EQ(40u, verticesAfter);
    EXPECT_STREQ("renumbered", renumbered);
    EXPECT_GE(lines, verticesAfter + slotsAfter + 2);
    EXPECT_GT(bytes, lines * 2);
    // The navigation section waits for the walk: the character walked the re-planned path to
    // its goal (its actions at 1.5 units a second, one frame of 1/60 s at a time), keeping to
    // it, and ended on the yard's mesh.
    const size_t walk = out.find("qex:   character $k00200013 walked ", packed);
    ASSERT_NE(std::string::npos, walk) << out;
    double walked = 0.0, off = 1.0, seconds = 0.0;
    ASSERT_EQ(3, std::sscanf(out.c_str() + walk,
                             "qex:   character $k00200013 walked %lf along its path by its actions, at most %lf from it; "
                             "%lf s of frames since the path arrived",
                             &walked, &off, &seconds))
        << out.substr(walk, 200);
    EXPECT_GT(seconds, 0.0);
    EXPECT_NEAR(1.5 * seconds, walked, 1e-3) << out.substr(walk, 200);
    EXPECT_LT(off, 0.01) << out.substr(walk, 200);
    EXPECT_NEAR(replanned, walked, 0.1) << out.substr(walk, 200);
    const std::string reached = "qex:   the character reached its goal after ";
    const size_t reachedAt = out.find(reached, walk);
    ASSERT_NE(std::string::npos, reachedAt) << out.substr(walk, 400);
    unsigned frames = 0, mesh = 0;
    double farthest = 1.0;
    ASSERT_EQ(3, std::sscanf(out.c_str() + reachedAt + reached.size(),
                             "%u frames, at most %lf from its path, on mesh %u\n", &frames, &farthest, &mesh))
        << out.substr(reachedAt, 200);
    EXPECT_NEAR(60.0 * seconds, frames, 0.5);
    EXPECT_DOUBLE_EQ(off, farthest);
    EXPECT_EQ(1u, mesh);
  }
}

TEST_F(ProgramReport, SoundAtTheEnd) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  const size_t section = out.find("qex: sound at the end\n");
  ASSERT_NE(std::string::npos, section) << out;
  // The character's bank 0 holds the streamed loop and the chime played once; the sound-bank
  // service played item 1 for the character, its voice playing a frame later (state code 4). The
  // sound service sought it to 0.25 s of its one second and turned it towards +x; a frame after
  // the seek it stands at least there (a mixing pass or two of 10 ms may have followed), and its
  // stop left it stopped (state code 2) or, once the engine let the stopped sound go, gone (1).
  {
    const std::string line = "qex:   sound-bank service: bank 0 of $k00200013 holds 2 item(s), item 1 played as handle 0x";
    const size_t at = out.find(line, section);
    ASSERT_NE(std::string::npos, at) << out.substr(section, 800);
    unsigned handle = 0, playing = 0, stopped = 0;
    double played = -1.0, sought = -1.0;
    char sight[64] = "";
    ASSERT_EQ(6, std::sscanf(out.c_str() + at + line.size(),
                             "%x: state code %u a frame later, %lf s played a frame after a seek to %lf s, sight "
                             "%63[^;]; stopped: state code %u",
                             &handle, &playing, &played, &sought, sight, &stopped))
        << out.substr(at, 300);
    EXPECT_NE(0u, handle & 0x1FFu) << "a handle names a slot";
    EXPECT_EQ(4u, playing);
    EXPECT_DOUBLE_EQ(0.25, sought);
    EXPECT_GE(played, 0.25 - 1e-3);
    EXPECT_LT(played, 0.75) << "a frame after the seek, not played on from the start";
    EXPECT_STREQ("(1.00, 0.00, 0.00)", sight);
    EXPECT_TRUE(stopped == 2u || stopped == 1u) << stopped;
  }
  // The effects mix, played twice with the bank item: the buses faded the played mix's echo and
  // distortion out and its flanger and reverb in, each at its set's level; the reverb came in
  // the I3DL2 form, converted (its decay time). Its mix file lowers the chime of bank item 1 in
  // group 0x10 by 600 mB against a sound it does not name. Its exclusive ducking shares one
  // budget between its two sounds: the one the mix state runs first takes it all.
  {
    const std::string line = "qex:   effects mix $k00520021 after ";
    const size_t at = out.find(line, section);
    ASSERT_NE(std::string::npos, at) << out.substr(section, 1200);
    unsigned frames = 0;
    int chime = 0, other = 0;
    ASSERT_EQ(3, std::sscanf(out.c_str() + at + line.size(),
                             "%u frame(s): aux bus 2 flanger at -400 mB, aux bus 3 reverb at -800 mB (from the I3DL2 "
                             "form: decay 1.50 s); its mix file puts $k0051000E at %d mB in group 0x10 (item 0 at %d mB)",
                             &frames, &chime, &other))
        << out.substr(at, 300);
    EXPECT_GT(frames, 2u);
    EXPECT_LT(frames, 100u) << "the wait ran out";
    EXPECT_EQ(-600, chime - other);
    const std::string ducking = "qex:   exclusive ducking: 1 exclusive mix(es) listed; $k00520021 played twice, at weights ";
    const size_t duckingAt = out.find(ducking, section);
    ASSERT_NE(std::string::npos, duckingAt) << out.substr(section, 1200);
    double first = -1.0, second = -1.0;
    ASSERT_EQ(2, std::sscanf(out.c_str() + duckingAt + ducking.size(), "%lf and %lf", &first, &second));
    EXPECT_DOUBLE_EQ(1.0, std::max(first, second));
    EXPECT_DOUBLE_EQ(0.0, std::min(first, second));
    EXPECT_NE(std::string::npos,
              out.find("qex:   group offset of group 0x10 (index 0) set through the sound service: -300 mB\n", section))
        << out.substr(section, 1200);
  }
  // The sound room moved into its area's doorway: the channel enters bind 1 (numbered like the
  // area it left), whose two target points probe the floor below them: area 0 starts its bank
  // sound, area 1's hum keeps playing in the slot of its new target.
  EXPECT_NE(std::string::npos,
            out.find("qex:   target probes: the sound room $k00200050 moved from area 1 (mode 1) to (-25.00, 30.00), "
                     "the doorway's middle: channel 0 in mode 2, bind 1, progression 0.50\n"
                     "qex:   target probe 0: bind 1's point (8.00, 5.00) of the data, (-27.00, 30.00) of the world: "
                     "its floor ray meets area 0; slot 0 targets area 0 and plays $k005100D2\n"
                     "qex:   target probe 1: bind 1's point (12.00, 5.00) of the data, (-23.00, 30.00) of the world: "
                     "its floor ray meets area 1; slot 1 targets area 1 and plays $k005100D3 (the room's sound before "
                     "the move, kept playing)\n",
                     section))
      << out.substr(section, 2400);
  // Stream emulation: the emulated stream played 5000 away (past its attenuation's cut-off, so
  // silent) as emulation was switched on: after the configuration's virtualisation time of
  // the engine clock its stream voice made way for an emulated sound, which kept the voice's
  // place in the wave (what the device had played by then) and moved on by the engine's frame
  // steps (six of them); brought back 2 away it is heard at the group's level again and gets
  // a stream voice in the next update, playing on from where the emulated sound had come to.
  // The frames and the device's place depend on the machine: checked by their bounds.
  {
    const std::string line = "qex:   stream emulation: $k00510014 (streamed, looping) played 5000 away with emulation "
                             "on (virtualisation time 0.01 s, threshold -9000 mB): a stream voice at -10000 mB, "
                             "emulated ";
    const size_t at = out.find(line, section);
    ASSERT_NE(std::string::npos, at) << out.substr(section, 2400);
    unsigned frames = 0, later = 0;
    double seconds = 0.0, place = -1.0, moved = -1.0;
    ASSERT_EQ(5, std::sscanf(out.c_str() + at + line.size(),
                             "%u frame(s) later, %lf s of the frame timer; no voice, its place in the wave %lf s, then "
                             "%lf s %u frame(s) later\n",
                             &frames, &seconds, &place, &moved, &later))
        << out.substr(at, 400);
    EXPECT_GE(frames, 1u);
    EXPECT_GE(seconds, 0.009);
    EXPECT_LT(seconds, 3.0);
    EXPECT_GE(place, 0.0);
    EXPECT_LT(place, 2.0);
    EXPECT_EQ(6u, later);
    // Six frame steps: 1/60 s each here, at most the frame timer's largest step on a slow run.
    EXPECT_GT(moved, place);
    EXPECT_LE(moved - place, 6 * 0.17);
    const std::string back = "qex:   stream emulation: $k00510014 brought back 2 away: a stream voice again ";
    const size_t backAt = out.find(back, at);
    ASSERT_NE(std::string::npos, backAt) << out.substr(at, 800);
    double resumed = -1.0;
    unsigned state = 0, again = 0;
    int level = 0;
    ASSERT_EQ(4, std::sscanf(out.c_str() + backAt + back.size(),
                             "%u frame(s) later at %d mB, playing on from %lf s; stopped: state code %u a frame later\n",
                             &again, &level, &resumed, &state))
        << out.substr(backAt, 300);
    EXPECT_GE(again, 1u);
    EXPECT_LE(again, 3u);
    EXPECT_NEAR(-300, level, 5);  // the group's level, rounded on its way
    EXPECT_GE(resumed, moved);
    EXPECT_LT(resumed, moved + 3 * 0.17);
    EXPECT_TRUE(state == 1 || state == 2) << state;
  }
  // Three sounds of category 2, which holds two at once: started in one engine update, the
  // third found the category full and stole from the oldest, fading it out within the urgent
  // fade-out's frames (its -9700 mB over 2 to the 4 steps); the two others play on.
  {
    const std::string line = "qex:   category limit: 3 sound(s) of $k00510012 played in category 2, 2 listed once started; "
                             "the first evicted by an urgent fade-out of -606 mB a frame; state codes ";
    const size_t at = out.find(line, section);
    ASSERT_NE(std::string::npos, at) << out.substr(section, 1500);
    unsigned states[3] = {};
    ASSERT_EQ(3, std::sscanf(out.c_str() + at + line.size(), "%u, %u, %u", &states[0], &states[1], &states[2]));
    EXPECT_TRUE(states[0] == 1u || states[0] == 2u) << "the first ended: " << states[0];
    EXPECT_EQ(4u, states[1]);
    EXPECT_EQ(4u, states[2]);
  }
  // A streamed sound that does not loop, sought to 1.98 s of its 2 once its voice plays, plays
  // the last 20 ms (the device's time, which the frame timer follows) and ends: its instance is
  // gone.
  {
    const std::string line = "qex:   stream's end: $k00510013 (its two seconds streamed, not looping) state code 4 with a "
                             "voice, sought to 1.980 s: ";
    const size_t at = out.find(line, section);
    ASSERT_NE(std::string::npos, at) << out.substr(section, 1500);
    unsigned frames = 0, state = 0;
    double played = -1.0, seconds = -1.0;
    ASSERT_EQ(4, std::sscanf(out.c_str() + at + line.size(),
                             "%lf s played a frame later; ended %u frame(s) after the seek, %lf s of the frame timer, "
                             "state code %u",
                             &played, &frames, &seconds, &state))
        << out.substr(at, 300);
    // A frame later the voice stands at the seek or, on a slow frame, a little past it.
    EXPECT_GE(played, 1.98) << out.substr(at, 300);
    EXPECT_LT(played, 2.0) << out.substr(at, 300);
    EXPECT_GE(frames, 1u);
    // The frame timer follows the device's clock only roughly, and a slow frame may already
    // have played part of the last 20 ms before the seek's frame ended: the end comes after a
    // real stretch of the timer, not at once.
    EXPECT_GE(seconds, 0.005) << "the stream's last milliseconds were played out";
    EXPECT_LT(seconds, 1.0);
    EXPECT_EQ(1u, state);
  }
  // The linker, on segment 2 since the report, was asked back to segment 1: that move's
  // transition waits for the end of the hum's one-second wave, less what it has played; asked
  // for segment 2 again while it waits, the linker turned round and returns.
  {
    const std::string line = "qex:   sound linker of $k00200040: the move back to segment 1 waiting, ";
    const size_t at = out.find(line, section);
    ASSERT_NE(std::string::npos, at) << out.substr(section, 2000);
    double toSync = 0.0;
    char rest[96] = "";
    ASSERT_EQ(2, std::sscanf(out.c_str() + at + line.size(), "%lf s to its synchronisation point (the end of the wave); "
                                                              "segment 2 asked for again: %95[^\n]",
                             &toSync, rest))
        << out.substr(at, 300);
    EXPECT_LT(toSync, 0.0);
    EXPECT_GE(toSync, -1.0);
    EXPECT_STREQ("returning", rest);
  }
  // The linker's service stopped its playing segment, which the linker let go within frames.
  const std::string linker = "qex:   sound linker of $k00200040 stopped through its service: status 1 before, 0 after ";
  const size_t linkerAt = out.find(linker, section);
  ASSERT_NE(std::string::npos, linkerAt) << out.substr(section, 800);
  unsigned frames = 0;
  int end = 0;
  ASSERT_EQ(1, std::sscanf(out.c_str() + linkerAt + linker.size(), "%u frame(s)%n", &frames, &end))
      << out.substr(linkerAt, 200);
  EXPECT_GE(frames, 1u);
  EXPECT_EQ('\n', out[linkerAt + linker.size() + static_cast<size_t>(end)]) << "the linker still held its segment";
  // The world's sounds released as an unload releases them, a frame into pause level 0's fade
  // out: every object of the tables went at once (the live ones before depend on the sounds
  // still playing), and the release ended the fade, the level back at 0 mB.
  const std::string released = "qex:   the world's sounds released: ";
  const size_t releasedAt = out.find(released, section);
  ASSERT_NE(std::string::npos, releasedAt) << out.substr(section, 800);
  unsigned before = 0, after = 99, later = 99, reasonsBefore = 9, reasonsAfter = 9, flagsBefore = 0, flagsAfter = 9;
  int levelBefore = 0, levelAfter = -1;
  ASSERT_EQ(9, std::sscanf(out.c_str() + releasedAt + released.size(),
                           "%u live sound object(s) before, %u after the release and %u once the engine restarted; pause "
                           "reasons "
                           "0x%X -> 0x%X, fade flags 0x%X -> 0x%X, pause level 0 at %d -> %d mB",
                           &before, &after, &later, &reasonsBefore, &reasonsAfter, &flagsBefore, &flagsAfter,
                           &levelBefore, &levelAfter))
      << out.substr(releasedAt, 300);
  EXPECT_GE(before, 5u);
  EXPECT_EQ(0u, after);
  EXPECT_EQ(0u, later);
  EXPECT_EQ(0x10000000u, flagsBefore) << "level 0 fading out";
  EXPECT_LT(levelBefore, 0);
  EXPECT_GT(levelBefore, -10000);
  EXPECT_EQ(0u, flagsAfter);
  EXPECT_EQ(0, levelAfter);
  EXPECT_EQ(0u, reasonsAfter & 0xEu) << "reasons 2, 4 and 8 lifted";
  // Then the device reported a critical error through its callback: the engine's next update
  // restarted it (its one restart), with every aux bus's voice made again, and the new device
  // mixes on.
  const std::string critical = "qex:   critical error 0x88960004 raised through 1 device callback(s): restarts 0 -> 1 in the "
                               "next update, the engine started, 4 of 4 aux buses with a submix voice again, ";
  const size_t criticalAt = out.find(critical, section);
  ASSERT_NE(std::string::npos, criticalAt) << out.substr(section, 2000);
  unsigned long long mixedBefore = 0, mixedAfter = 0;
  ASSERT_EQ(2, std::sscanf(out.c_str() + criticalAt + critical.size(), "%llu frame(s) mixed -> %llu", &mixedBefore,
                           &mixedAfter));
  EXPECT_GT(mixedBefore, 0u);
  EXPECT_GE(mixedAfter, mixedBefore);
}

TEST_F(ProgramReport, Input) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The joystick plugged in before start-up takes slot 0 as a DirectInput pad; the XInput pad
  // plugged in after the world report the next free slot. Its A button held four frames is
  // pressed in each, just pressed once and just released once, with a held time of the frame
  // timer's, and the input service's pad device answers alike; unplugged, the slot is gone with
  // a disconnection as its last event.
  const size_t at = out.find("qex: input\nqex:   game pad attached at slot ");
  ASSERT_NE(std::string::npos, at) << out;
  int slot = -1, held = 0, service = 0, gone = -1;
  double seconds = -1;
  char rest[160] = "";
  ASSERT_EQ(6, std::sscanf(out.c_str() + at,
                           "qex: input\nqex:   game pad attached at slot %d (XInput): button A held %d frames (%lf "
                           "s; the input service saw it pressed in %d), just pressed and just released; disconnected "
                           "at frame %d, %159[^\n]",
                           &slot, &held, &seconds, &service, &gone, rest))
      << out.substr(at, 400);
  EXPECT_EQ(1, slot);
  EXPECT_EQ(4, held);
  EXPECT_EQ(4, service) << "the service's pad device answers as the layer";
  EXPECT_GT(seconds, 0.0) << "the pad hook's held time runs on the frame timer";
  EXPECT_LT(seconds, 5.0);
  EXPECT_GT(gone, 0);
  EXPECT_STREQ("slot gone, last event disconnected", rest);
  // Half the joystick's X travel reads as one half through the default scheme's stick
  // translator (no dead zone on the layer's hooks), its Y axis centred.
  EXPECT_NE(std::string::npos,
            out.find("qex:   joystick attached at slot 0 (DirectInput): axis X at 16384 of 32767 read as 0.499 after "
                     "translation through the default scheme (y 0.000)\n"))
      << out.substr(at, 600);
  const size_t key = out.find("qex:   keyboard: key A just pressed, held ", at);
  ASSERT_NE(std::string::npos, key) << out.substr(at, 600);
  double keySeconds = -1;
  ASSERT_EQ(1, std::sscanf(out.c_str() + key, "qex:   keyboard: key A just pressed, held %lf s after 4 frames", &keySeconds));
  EXPECT_GT(keySeconds, 0.0);
  // Characters typed into the main window reach the service's queue only while its text input is on.
  EXPECT_NE(std::string::npos,
            out.find("qex:   typed text \"abc\" through the virtual keyboard, read from the input service's queue\n", at))
      << out.substr(at, 600);
  // The pad's triggers arrive as its third stick, right trigger in x: the left one pulled all
  // the way reads 1, the right one half way (the middle of its travel) 127 of 255.
  EXPECT_NE(std::string::npos,
            out.find("qex:   game pad triggers: left at 32767, right at 0 (from -32768 at rest to 32767) read as 1.000 "
                     "and 0.498 on the pad's third stick\n",
                     at))
      << out.substr(at, 600);
  // The joystick's hat leant up and right presses both of the default scheme's hat buttons and
  // no other; centred, none stays pressed.
  EXPECT_NE(std::string::npos,
            out.find("qex:   joystick hat pushed up and right: the default scheme pressed up and right; centred, none "
                     "pressed\n",
                     at))
      << out.substr(at, 600);
  // A rumble asked of the input service reaches the pad's stand-in as XInput motor speeds (one
  // request per motor); the pad stops each motor once its time on the frame timer is up.
  const size_t rumble = out.find("qex:   rumble through the input service: ", at);
  ASSERT_NE(std::string::npos, rumble) << out.substr(at, 800);
  int rumbleFrames = -1, requests = -1;
  double rumbleSeconds = -1;
  ASSERT_EQ(3, std::sscanf(out.c_str() + rumble,
                           "qex:   rumble through the input service: motor 0 at 0.50 and motor 1 at 0.25 for 0.050 s "
                           "reached the pad as speeds 32767 and 16383 (2 request(s)); both motors stopped after %d "
                           "frame(s), %lf s of the frame timer (%d request(s) in all)",
                           &rumbleFrames, &rumbleSeconds, &requests))
      << out.substr(rumble, 300);
  EXPECT_GE(rumbleFrames, 1);
  EXPECT_GE(rumbleSeconds, 0.05 - 0.0015) << "a motor stops no sooner than its time (in whole milliseconds)";
  EXPECT_LT(rumbleSeconds, 2.0);
  EXPECT_EQ(4, requests) << "each motor's stop is a request of its own";
  // Plugged in again, the pad takes the slot it left, with a connection as the slot's last event,
  // and the input service's device at that index is present again.
  const size_t back = out.find("qex:   game pad plugged in again: back at slot ", at);
  ASSERT_NE(std::string::npos, back) << out.substr(at, 800);
  int backSlot = -1, backFrames = -1;
  char backRest[160] = "";
  ASSERT_EQ(3, std::sscanf(out.c_str() + back,
                           "qex:   game pad plugged in again: back at slot %d (XInput) after %d frame(s), %159[^\n]",
                           &backSlot, &backFrames, backRest))
      << out.substr(back, 300);
  EXPECT_EQ(slot, backSlot);
  EXPECT_GE(backFrames, 1);
  EXPECT_LE(backFrames, 121);
  EXPECT_STREQ("last event connected; the input service sees it here (device state 2)", backRest);
  // No code of the engine or the program names a controller-scheme file, and the report says so.
  EXPECT_NE(std::string::npos,
            out.find("qex:   controller-scheme file: none loaded: no caller of the scheme loader exists in the engine or "
                     "the program, so the built-in schemes serve every pad\n",
                     at))
      << out.substr(at, 1200);
}

TEST_F(ProgramReport, NativeScriptModels) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The AI engine service built the native models' function table from the mapping file
  // beside the program: every fixed service but the two the file may fill, and its names
  // bound to the script functions registered with them; the item slot registry is made
  // with the engine and waits empty.
  EXPECT_NE(std::string::npos,
            out.find("qex: native script models\n"
                     "qex:   engine function table: 29 entries, fixed services 0-1, 4-24, 4 of 4 mapped names bound\n"))
      << out;
  // The logic object's script model names the sample native model library, built beside the
  // program: its instance's restart loaded it and made its object, and the script's one
  // SCR_CBDllCall had the object call the engine through the fixed entries 5 to 20. Entry 6
  // answers the script's own object and 7 its owner, both the logic object; the script holds no
  // function table (8 to 10); 11 answers the object itself, which 12 hands to slot 19 of the
  // library's table; 13 fills the name record; 14 to 18 have no compiled model's frame to work
  // on; 19 saves the script's target and 20 puts it back.
  EXPECT_NE(std::string::npos,
            out.find("qex:   native model library \"SampleNative\" (SampleNative_f.so): loaded, 1 owner(s); "
                     "$k00200090's script instance holds its object of class \"qex::SampleNative\"\n"
                     "qex:   native object called 1 time(s) by the script, 1 through the function table: entry 5 "
                     "answered 0, 6 $k00200090, 7 $k00200090, 8 0 block(s), 9 none, 10 none, 11 the object itself, 12 "
                     "19 (slot 19 handed the object)\n"
                     "qex:   entry 13 returned the record: key $k00000000, name \"SampleNative\", values 1 2 3; without "
                     "a compiled model's frame entry 14 after 15 (7) read 0, 17 and 18 after 16 (2.5) 0 0; 19 saved the "
                     "target $k00200090 and its instance word, 20 restored them\n"
                     "qex:   item slot registry: 0 slots, first free -1\n"))
      << out;
}

TEST_F(ProgramReport, Scripts) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // Per script library (its functions' name prefix), the functions the script machine ran out
  // of those the library registers, and the expectations its sample script found unmet; then
  // per keyword family the keyword numbers that ran. A library at its full count runs every
  // function it registers: TIME_, COLOR_, SF_, KVLConfig_, DBG_ and the operator keywords, which the
  // universe script's Checks track calls with known results (each unmet one counted), are at
  // their full counts. Of the
  // control keywords, return and returninstance end a function's or an instance's run, which the
  // track (a track, not a function) does not do, and returntrack would end the track, which
  // then starts again and runs its checks a second time; of the dynamic array keywords
  // dynarray_sort calls a comparison function through a signal, which the sample does not have
  // yet. MTH_ runs its scalar, vector, matrix, bit-array, array-reset, averaging and triangle
  // functions; its random and curve functions, the frame-time blends and MTH_Triangulate are not
  // called yet. SCR_ runs its text functions (narrow and wide buffers bounded by the script's
  // arrays, conversions and string identifiers). CAM_ runs on the main view (each setting put
  // back) and on view 3 (its rectangle and shape), and makes, sets up, runs and deletes each kind
  // of camera effect; CAM_ViewMatrixSet and CAM_ViewSet take a camera object, which the
  // universe script has none of. OBJ_ and LST_ are at their full counts: the grandchild's script
  // (its Checks track, once the world is loaded) calls each on itself, on its father and on copies
  // of its father that it makes, works on and destroys, putting back what it changes. The same
  // track brings to their full counts MDF_ (on its bounding volume, its camera and its father's
  // spot light), SKL_ (on its skeleton, the pose saved first and put back last), GBV_ (on its
  // bounding volume), VIS_ (on its box visual, each setting as it is), LIG_ (on its father's spot
  // light, each setting as it is) and TBL_ (on its object table: its shape selected again, a link
  // made and destroyed, a copy of the linked piece made and destroyed) and PPF_ (a path graph of
  // three nodes built on the script's own instance and searched end to end). WOR_ runs its world
  // queries, its colour, fog and HDR settings (each set as read), its render pauses (resumed in
  // the frame) and its modifier lookups; its loading, preloading, caching, showing and hiding
  // and apply pauses are not called (they would change the run). The Checks track also runs the 27
  // SCR_ task functions on the script's own tasks (their function, OnTask, taken by popproc and
  // left by returnpp, the call keywords it adds), and its Channel track the 10 SCR_Com functions
  // on an emitter and a receiver of its own, paired by the channels in its fourth frame; the 10
  // SCR_DataSet functions read the script's data set. The dynamics object's script runs every
  // DYN_ function once on its own DYN modifier, and the second event zone's script every ZDE_
  // function on its own event zone, each setting put back within the frame.
  // The section is the last one, taken at the run's end: once the world was read anew and every
  // other section reported, the reloaded zone player's script stops every sound (SND_StopAll) and
  // asks for the worlds' re-initialisation (WOR_Reinit), which nothing reported follows. The
  // expectations failed are those of the first load's checks and of the run's end (the checks
  // the reloaded world's scripts run again find the devices and sounds the run changed).
  struct Library {
    const char* prefix;
    u32 run;
    u32 total;
    u32 failed;
  };
  // clang-format off
  const Library kLibraries[] = {
      {"ACT_", 115, 115, 0},  // the character's checks script, changes on its second actions modifier
      {"BB_", 9, 9, 0},  // the father's script; the program makes no blackboard: every answer is the none
      {"BIG_", 11, 11, 0},  // inert: the father's script checks their answers
      {"BRUSH_", 4, 4, 0},  // the father's Inert tracks, one a frame: each ends the track's run
      {"CAM_", 39, 39, 0},  // ViewMatrixSet and ViewSet on view 3 with the grandchild and its father
      {"COB_", 17, 17, 0},  // the father's script, on its collision map (each change put back)
      {"COLOR_", 8, 8, 0},
      {"DBG_", 53, 53, 0},
      {"DIAL_", 19, 19, 0},  // the logic object's second script
      {"DST_", 52, 52, 0},  // the logic object's second script, on its design stock
      {"DYN_", 44, 44, 0},
      {"EDITOR_", 6, 6, 0},  // inert: the father's script checks their answers
      {"EVE_", 20, 20, 0},  // the plain object's checks script, on an event object of its own
      {"GBV_", 12, 12, 0},
      {"GRID_", 19, 19, 0},  // the logic object's checks script, on the sample grid, each cell put back
      {"GRP_", 16, 16, 0},  // the logic object's checks script, each move and turn put back
      {"GZ_", 3, 3, 0},  // the father's script, on the grandchild's global zone
      {"GetLocalizedText_", 1, 1, 0},  // the logic object's second script
      {"IO_", 110, 110, 0},  // the father's script: the start-up joystick, the mouse, files, packed data
      {"KVLConfig_", 18, 18, 0},
      {"LIG_", 7, 7, 0},
      {"LST_", 3, 3, 0},
      {"MATANIM_", 22, 22, 0},  // the father's box, its materials' set and its own copy
      {"MAT_", 3, 3, 0},  // the father's box
      {"MDF_", 24, 24, 0},
      {"MOTION_", 108, 108, 0},  // the crate's script: every inert call leaves the stack and the crate as they were
      {"MSSG_", 42, 42, 0},  // the logic object's checks script (0x00300D90), on its mailbox, put back as found
      {"MTH_", 121, 121, 0},  // the random draws in the universe, each generator put back
      {"NAV_", 2, 2, 0},  // the logic object's checks; NAV_BuildNavmesh takes and pushes nothing
      {"NET_", 26, 26, 0},  // the logic object's checks script, on its network, each setting put back
      {"OBJ_", 126, 126, 0},
      {"OCC_", 3, 3, 0},  // the father's script, on the grandchild's occluder
      {"PAINT_", 8, 8, 0},  // the father's Inert tracks, one a frame: each ends the track's run
      {"PAR_", 16, 16, 0},  // the father's script on the grandchild's sparks
      {"PHOTO_", 22, 22, 0},  // the father's script; texture natives on none (no photo-displayer texture)
      {"PPF_", 11, 11, 0},
      {"RAY_", 32, 32, 0},  // the father's script: casts, reaper walks and an asynchronous slot on its map
      {"RDP_", 1, 1, 0},  // the father's script
      {"REP_", 22, 22, 0},  // the logic object's checks script, on its replication settings
      {"RX3_", 37, 37, 0},  // the father's script; the video-player functions on a texture without a player
      {"SCR_", 132, 132, 0},  // the track natives on the grandchild's Switch track
      {"SF_", 5, 5, 0},
      {"SKL_", 49, 49, 0},
      {"SND_", 62, 62, 0},  // the zone player's script; SND_StopAll at the run's end, on its chime
      {"SNF_", 12, 12, 0},  // the sound room's second script
      {"SNL_", 4, 4, 0},  // the linker object's second script
      {"STR_", 23, 23, 0},  // the ground's script
      {"State_", 42, 42, 0},  // the grandchild's State checks (0x00300D80), on a tree of its own, cleared again
      {"TBL_", 15, 15, 0},
      {"TGA_", 4, 4, 0},  // the father's script, on an image held in its globals
      {"TIME_", 12, 12, 0},
      {"TRG_", 14, 14, 0},  // the walker's script, on its ribbon trail (Rect_/Skid_ commands: no-ops on it)
      {"TXT_", 15, 15, 0},  // the logic object's second script
      {"VIF_", 30, 30, 0},  // the father's script on the child's farms
      {"VIS_", 27, 27, 0},
      {"VP_", 6, 6, 0},  // the father's script on the grandchild's viewpoint
      {"ViD_", 14, 14, 0},  // the plain object's script
      {"WOR_", 39, 39, 0},  // the grandchild's and the father's scripts; WOR_Reinit at the run's end
      {"WSP_", 34, 34, 0},  // the UI menu object's second script, on its movie list's player 0
      {"ZDE_", 21, 21, 0},
  };
  // clang-format on

  struct Keywords {
    const char* family;
    u32 run;
    u32 total;
    u32 failed;
  };
  const Keywords kKeywords[] = {
      {"control", 23, 23, 0},  // return and returninstance in universe functions, returntrack in Switch
      {"operator", 86, 86, 0},
      {"call", 12, 12, 0},
      {"variable", 41, 41, 0},  // the array forms on the grandchild's arrays and its table's variable
      {"dynamic array and pointer", 19, 19, 0},
  };
  std::string expected = "qex: scripts\n";
  for (const Library& l : kLibraries) {
    expected += "qex:   " + std::string(l.prefix) + ": " + std::to_string(l.run) + " of " + std::to_string(l.total) +
                " natives run, " + std::to_string(l.failed) + " expectations failed\n";
  }
  u32 keywordTotal = 0;
  for (const Keywords& k : kKeywords) {
    expected += "qex:   " + std::string(k.family) + " keywords: " + std::to_string(k.run) + " of " +
                std::to_string(k.total) + " run, " + std::to_string(k.failed) + " expectations failed\n";
    keywordTotal += k.total;
  }
  // Then what the script instances hold of the mechanisms beside the libraries: the universe's and
  // those of the world's objects (the check scripts of the libraries add instances, several on one
  // object: the father, the logic object, the grandchild and others carry more than one); the
  // grandchild's path graph (nodes 0 to 2, searched once through its one path slot); the logic
  // object's native model library, loaded for its one instance; the root task the grandchild's
  // Checks track leaves, which the scheduler runs every frame; that track's emitter and receiver,
  // declared again every frame; the two entries of its data set (Walker and Runner); the states of
  // its rules Count, which acts in every frame's rule pass but the one its Switch track pauses it
  // for (its Channel track checks that it did), and Once, which pauses itself after acting once.
  expected += "qex:   rules, tasks, channels, path graphs, data sets, native libraries over 28 script instance(s): 2 "
              "rule state(s), 1 task(s), 2 channel endpoint(s), 1 path graph(s) of 3 node(s) with 1 path slot(s), 2 "
              "data set entries, 1 native library loaded (SampleNative with 1 instance(s))\n";
  // Then the run's end (the mechanisms above are the world report's): the re-initialisation ran
  // at the end of the frame the script asked for it in, clearing the script flags (the one that
  // told the script the end had come among them) and letting go of every object of the world.
  expected += "qex:   run's end: the zone player's script stopped every sound and asked for the re-initialisation, "
              "run at the frame's end: script flag 9990 cleared, 40 object(s) in 1 world(s) before, 0 in 1 after\n";
  EXPECT_NE(std::string::npos, out.find(expected)) << out;
  // Every keyword number of the five families is counted once.
  EXPECT_EQ(181u, keywordTotal);
}

TEST_F(ProgramReport, Physics) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The physics service started the physics library with its whole module tree.
  EXPECT_NE(std::string::npos, out.find("qex:   physics library running with 13 modules\n")) << out;
  // The sample's ground mesh, packed by the pack tool, was opened by key and loaded.
  EXPECT_NE(std::string::npos, out.find("qex:   physics library running with 13 modules\nqex:   ground mesh of 2 triangles\n"))
      << out;
  // The "Interface" module made the joint defaults record and reset it.
  EXPECT_NE(std::string::npos, out.find("qex:   joint defaults: limits -100000 to 100000\n")) << out;
  {
    // The frame world stepped once a frame at the fixed step, from the second frame on.
    const size_t stepped = out.find("qex:   physics world stepped ");
    const size_t ran = out.find(" frames run, shut down in order");
    ASSERT_NE(std::string::npos, stepped) << out;
    ASSERT_NE(std::string::npos, ran) << out;
    const size_t line = out.rfind("qex: ", ran);
    u32 steps = 0, frames = 0;
    ASSERT_EQ(1, std::sscanf(out.c_str() + stepped, "qex:   physics world stepped %u times at 1/60 s\n", &steps)) << out;
    ASSERT_EQ(1, std::sscanf(out.c_str() + line, "qex: %u frames run", &frames)) << out;
    EXPECT_GT(steps, 0u);
    EXPECT_LE(steps, frames);
    // The service's two worlds in their order: the main world in two equal sub-steps of
    // the frame's 1/60 s, the event-zone world in one.
    EXPECT_NE(std::string::npos,
              out.find("qex:   physics worlds stepped: Physics Main World in 2 sub-step(s) of 0.0083 s, Physics Zde "
                       "World in 1 sub-step(s) of 0.0167 s\n",
                       stepped))
        << out;
    // The sample's physics-object crate fell from the load on, its bottom one unit onto its
    // ground object's box (the solver holds the resting pair up to 0.01 deep).
    const size_t fell = out.find("qex:   physics bodies fell: ");
    ASSERT_NE(std::string::npos, fell) << out;
    u32 fallSteps = 0;
    double fall = 0.0;
    ASSERT_EQ(2, std::sscanf(out.c_str() + fell, "qex:   physics bodies fell: 1 body (the crate), fall %lf in %u steps",
                             &fall, &fallSteps))
        << out;
    EXPECT_GT(fallSteps, 0u);
    EXPECT_LE(fallSteps, steps);
    EXPECT_NEAR(1.0, fall, 0.0101) << out;
    // The fast sphere, swept, moving down 2 units a step from 2.4: the swept stage's
    // contact joint stopped it on the step that would have carried it through the ground,
    // its centre half a unit above the ground level z -1.
    const size_t fast = out.find("qex:   physics fast body stopped at height ", fell);
    ASSERT_NE(std::string::npos, fast) << out;
    double stoppedAt = 0.0;
    ASSERT_EQ(1, std::sscanf(out.c_str() + fast, "qex:   physics fast body stopped at height %lf", &stoppedAt)) << out;
    EXPECT_NEAR(-0.5, stoppedAt, 0.02) << out;
    // Its group tracks its motion: moving from the first frame after the load, then in the
    // frame the swept stage stopped it its contact began with an impact and it stopped; it
    // rests in contact and still (0x8 | 0x20).
    EXPECT_NE(std::string::npos,
              out.find("qex:   physics motion tracking of the fast body by its group: started moving in frame 1 after "
                       "the load, contact began in frame 2, impact in frame 2, stopped in frame 2; state now 0x28\n",
                       fell))
        << out;
    // The crate's one contact pair, with its ground, as the crate sleeps; the frame world's
    // others: the three contact spheres' pairs with the ground mesh, the leaning sphere's
    // pair with the sphere it rests on, the stacked boxes' pair, the capsule's pair with the
    // upper box, the lower box's and the stopped fast sphere's pairs with the ground, and the
    // hull stack's three pairs (the lower hull with the ground, the hulls, the box on them).
    EXPECT_NE(std::string::npos, out.find("qex:   physics contact pairs: 1 of the crate's, 12 in the world\n", fell))
        << out;
    // The physics section comes once the crate sleeps, at most 60 frames after the world
    // report; the rest line ends it. It sleeps after the world's 0.5 s at rest, its centre
    // within 0.01 of half a unit above its ground's top.
    const size_t restAt = out.find("qex: physics bodies ", fell);
    ASSERT_NE(std::string::npos, restAt) << out;
    u32 restFrames = 0;
    double heightError = 1.0;
    ASSERT_EQ(2, std::sscanf(out.c_str() + restAt,
                             "qex: physics bodies at rest after %u frames, largest height error %lf", &restFrames,
                             &heightError))
        << out;
    EXPECT_LT(restFrames, 65u) << out;
    EXPECT_EQ(fallSteps, restFrames) << out;
    EXPECT_LT(heightError, 0.0101) << out;
    EXPECT_NEAR(std::fabs(fall - 1.0), heightError, 1e-4) << out;
    // The physics-object crate fell one unit onto its ground object's box and rests on it,
    // its centre half a unit above the box's top at z -1 (the solver holds the pair 0.01 deep).
    const size_t crate = out.find("qex:   physics-object crate at height ", fell);
    ASSERT_NE(std::string::npos, crate) << out;
    double crateHeight = 0.0;
    ASSERT_EQ(1, std::sscanf(out.c_str() + crate, "qex:   physics-object crate at height %lf", &crateHeight)) << out;
    EXPECT_NEAR(-0.5, crateHeight, 0.0101) << out;
    // The sample's object table, linked to the crate for a moment, brought the crate's body
    // along when the crate was lifted.
    EXPECT_NE(std::string::npos, out.find("qex:   object table lifted 1 of the crate's 1 physics bodies with it\n", crate))
        << out;
    // The reaper walked the crate's box shape from the middle of its top along +x, down its
    // side and onto its bottom (face 4), where it ended on the edge: one unit lower, half a
    // unit along.
    EXPECT_NE(std::string::npos,
              out.find("qex:   reaper over the crate's box shape: result 1, ended on face 4, 1.00 lower and 0.50 along x\n",
                       crate))
        << out;
    // The sample's first event zone touches the second one on its layer, not the third.
    EXPECT_NE(std::string::npos, out.find("qex:   event zones touching: 1\n", crate)) << out;
    // The crate reports its contacts: one detail, with its ground, while it rested awake. The
    // pool (a fluid volume) saw the floater's contact begin and go on, holds it and floats it
    // partly under its surface at z 1.
    u32 details = 0, detailFrames = 0;
    const size_t contacts = out.find("qex:   crate contact details: ", fell);
    ASSERT_NE(std::string::npos, contacts) << out;
    ASSERT_EQ(2, std::sscanf(out.c_str() + contacts, "qex:   crate contact details: %u in %u frame(s)", &details,
                             &detailFrames))
        << out;
    EXPECT_EQ(1u, details) << out;
    EXPECT_GT(detailFrames, 0u) << out;
    EXPECT_NE(std::string::npos, out.find("frame(s), the first touching $k00200021\n", contacts)) << out;
    EXPECT_NE(std::string::npos, out.find("qex:   fluid volume $k00200070: contact events naming $k00200071 began yes, "
                                          "went on yes; it is in the volume\n",
                                          contacts))
        << out;
    double floatHeight = 0.0, submerged = 0.0;
    const size_t floats = out.find("qex:   fluid volume $k00200070 floats $k00200071 at height ", contacts);
    ASSERT_NE(std::string::npos, floats) << out;
    ASSERT_EQ(2, std::sscanf(out.c_str() + floats,
                             "qex:   fluid volume $k00200070 floats $k00200071 at height %lf, submerged fraction %lf",
                             &floatHeight, &submerged))
        << out;
    EXPECT_GT(submerged, 0.0) << out;
    EXPECT_LT(submerged, 1.0) << out;
    EXPECT_NEAR(1.0, floatHeight, 0.25) << out;
    // The crate's touch watch, started when the world was loaded, applied when the crate
    // landed.
    EXPECT_NE(std::string::npos,
              out.find("qex:   physics-object crate's touch watch applied: linear damping 0.50\n", crate))
        << out;
    // The hung box's hinge joins its two bodies and keeps the swinging box one unit from the
    // hinge; its action 1 made the box heavier.
    const size_t hung = out.find("qex:   physics-object joints: 1 of 1 constraint(s), the hung box ", crate);
    ASSERT_NE(std::string::npos, hung) << out;
    double arm = 0.0;
    ASSERT_EQ(1, std::sscanf(out.c_str() + hung, "qex:   physics-object joints: 1 of 1 constraint(s), the hung box %lf", &arm))
        << out;
    EXPECT_NEAR(1.0, arm, 0.02) << out;
    EXPECT_NE(std::string::npos, out.find("qex:   physics-object action 1 applied: hung box mass 2.00\n", hung)) << out;
    // Each contact sphere's pair with the ground keeps the one contact of the ground triangle
    // under it, a little deep where the solver holds it.
    const size_t ground = out.find("qex:   physics ground contacts: 3 of 3 falling spheres on the ground mesh, 3 contact "
                                   "point(s), deepest ",
                                   fell);
    ASSERT_NE(std::string::npos, ground) << out;
    double deepest = 0.0;
    ASSERT_EQ(1, std::sscanf(out.c_str() + out.find("deepest ", ground), "deepest %lf", &deepest)) << out;
    EXPECT_LE(deepest, 0.0) << out;
    EXPECT_GT(deepest, -0.02) << out;
    // The sphere pair's agent made the overlapping pair's contact: 0.1 deep at the drop, less
    // once the solver has pushed the upper one up onto the lower.
    const size_t spheres = out.find("qex:   physics sphere pair: 1 contact point(s), separation ", fell);
    ASSERT_NE(std::string::npos, spheres) << out;
    double separation = 0.0;
    ASSERT_EQ(1, std::sscanf(out.c_str() + spheres, "qex:   physics sphere pair: 1 contact point(s), separation %lf",
                             &separation))
        << out;
    EXPECT_GE(separation, -0.1 - 1e-4) << out;
    EXPECT_LT(separation, 0.0) << out;
    // The box pair's agent made the stacked boxes' four face contacts.
    EXPECT_NE(std::string::npos, out.find("qex:   physics box pair: 4 contact point(s), separation -0.0100\n", fell))
        << out;
    // The box-capsule agent made the lying capsule's two contacts, the ends of its core over
    // the upper box's top face, 0.01 deep.
    EXPECT_NE(std::string::npos,
              out.find("qex:   physics capsule pair: 2 contact point(s), separation -0.0100\n", fell))
        << out;
    // The frame world's narrow phase asks them through its agent matrix.
    EXPECT_NE(std::string::npos, out.find("qex:   physics collision agents: 32 of 64 cells filled\n", fell)) << out;
    // The first two contact spheres are joined by a hinge that their group holds, made from
    // the interface's defaults as an engine constraint with its motor at full strength;
    // both simulated, the first made (smaller id) is stored first.
    EXPECT_NE(std::string::npos,
              out.find("qex:   physics joints: a hinge (type 3) in the falling bodies' group, limits -100000 to "
                       "100000, bodies stored in the program's order; an engine constraint of kind 3, motor strength "
                       "1.00\n",
                       fell))
        << out;
    // The hinge's rows reached the island solve: its motor turned the two spheres apart at
    // its 1 rad/s (1/60 rad a frame) about the axis through both while its block kept the
    // anchors together.
    const size_t hinge = out.find("qex:   physics hinge: its motor turned the bodies ", fell);
    ASSERT_NE(std::string::npos, hinge) << out;
    double angle = 0.0, gap = 1.0;
    u32 motorSteps = 0;
    ASSERT_EQ(3, std::sscanf(out.c_str() + hinge,
                             "qex:   physics hinge: its motor turned the bodies %lf apart (towards 0.30 at 1 rad/s), "
                             "anchors %lf apart, motor off and limits at its target after %u steps",
                             &angle, &gap, &motorSteps))
        << out;
    // 0.3 rad at 1/60 rad a frame: the motor stops at the target after 18 frames and the
    // limits keep the angle there.
    EXPECT_NEAR(18.0, motorSteps, 1.0) << out;
    EXPECT_NEAR(0.3, angle, 1e-3) << out;
    EXPECT_LT(gap, 1e-3) << out;
    // A ray down from the crate's centre in every frame after the load, an engine cast in cast
    // set 1: each ran with the next frame's physics step and was handed its results.
    const size_t casts = out.find("qex:   physics casts: ", fell);
    ASSERT_NE(std::string::npos, casts) << out;
    u32 rays = 0, castFrames = 0, results = 0, objects = 0, hits = 0;
    ASSERT_EQ(5, std::sscanf(out.c_str() + casts,
                             "qex:   physics casts: %u rays in %u frames, %u results, %u with their host object, %u hits",
                             &rays, &castFrames, &results, &objects, &hits))
        << out;
    EXPECT_GT(castFrames, 0u);
    EXPECT_EQ(castFrames, rays);
    EXPECT_EQ(rays, results);
    EXPECT_EQ(rays, objects);
    // Each ray keeps its nearest hit (not the crate's own box, which it starts in): the
    // crate's ground, half a unit below the crate's centre once it rests, less the depth the
    // solver holds it at.
    EXPECT_EQ(rays, hits);
    const size_t down = out.find("qex:   physics rays down: ", casts);
    ASSERT_NE(std::string::npos, down) << out;
    u32 groundHits = 0, lastRays = 0;
    double nearest = 0.0;
    ASSERT_EQ(3, std::sscanf(out.c_str() + down,
                             "qex:   physics rays down: %u of %u hit the crate's ground, nearest at %lf", &groundHits,
                             &lastRays, &nearest))
        << out;
    EXPECT_EQ(1u, lastRays);
    EXPECT_EQ(1u, groundHits);
    EXPECT_NEAR(0.5, nearest, 0.0101);
    EXPECT_NEAR(1.5 - fall, nearest, 1e-4);
    // A ray straight down onto the triangle ground through the frame world hits the ground
    // mesh at its level z -1, five units down.
    const size_t groundRay = out.find("qex:   physics ground ray: down from (30, -15, 4) hits the ground mesh at z = ", down);
    ASSERT_NE(std::string::npos, groundRay) << out;
    double rayZ = 0.0, rayAlong = 0.0;
    int rayTriangle = -1;
    ASSERT_EQ(3, std::sscanf(out.c_str() + groundRay,
                             "qex:   physics ground ray: down from (30, -15, 4) hits the ground mesh at z = %lf, "
                             "triangle %d, at distance %lf",
                             &rayZ, &rayTriangle, &rayAlong))
        << out;
    EXPECT_NEAR(-1.0, rayZ, 1e-4) << out;
    EXPECT_TRUE(rayTriangle == 0 || rayTriangle == 1) << out;
    EXPECT_NEAR(5.0, rayAlong, 1e-4) << out;
    // The queries against the resting bodies, run at once. A capsule of radius 0.25 and a unit
    // box swept down from height 4 stop on the ground mesh's top at z -1 (less the sweeps'
    // skin of 0.001).
    for (const char* line :
         {"qex:   physics capsule cast: down from height 4, first hit the ground mesh at distance 4.7490, contact at "
          "z = -1.0000, normal z 1.00\n",
          "qex:   physics box cast: down from height 4, first hit the ground mesh at distance 4.4990, contact at z = "
          "-1.0000, normal z 1.00\n",
          // The lane tests of a capsule and of a box against the ground's triangles, and the box
          // pairs of the stacked boxes.
          "qex:   physics capsule overlap: lying across the ground's surface, 1 bod(ies): the ground mesh\n",
          "qex:   physics box overlap: around the lower stacked box, 3 bod(ies): the ground mesh, the upper box, the "
          "lower box\n",
          // The overlap that collects contacts: the capsule's lower end 0.3536 under the surface
          // (half its core at 45 degrees) and its radius 0.1 more.
          "qex:   physics contact overlap: a capsule tilted through the ground's surface meets the ground mesh with "
          "1 contact point(s), deepest -0.4536\n",
          // A body's own shape swept: the hanging box's bottom 2.2 above the ground's top at z -1.
          "qex:   physics shape sweep: the hanging box's own shape swept down from height 2.5000 hits the ground mesh "
          "at distance 3.1990, contact at z = -1.0000\n",
          // A body's own shape as the overlap: the upper box 0.01 into the lower and the capsule.
          "qex:   physics shape overlap: the upper box's own shape meets 2 other bod(ies): the capsule, the lower "
          "box\n",
          // Only the listed group's bodies: the ground under the sphere is left out.
          "qex:   physics group casts: a ray down onto the first sphere hits 2 in the world (the first sphere at "
          "4.0100, the ground mesh at 5.0000) and 1 in the falling bodies' group alone (the first sphere at "
          "4.0100)\n",
          // A hit limit of 0 keeps no record: the cast only says whether it hit.
          "qex:   physics any-hit casts: a ray onto the ground hits (0 hit records), one far from every body misses; "
          "the upper box's bounds overlap the lower box's group\n",
          // The bodies overlapping the upper box's bounds, its pairs with them suspended and listed
          // once each, then resumed and forgotten.
          "qex:   physics overlapping bodies: the upper box's bounds meet 2 bod(ies) (the lower box, the capsule), "
          "their pairs suspended (2 listed) and resumed (0 listed)\n",
          // The run-time hull stack: the lower hull 0.01 into the ground mesh, the upper 0.01 into
          // it (a hull's margin more), the box 0.01 into the upper.
          "qex:   physics hull-triangle pair: 4 contact point(s), separation -0.0100\n",
          "qex:   physics hull pair: 4 contact point(s), separation -0.0102\n",
          "qex:   physics hull-box pair: 4 contact point(s), separation -0.0100\n",
          // The joints beside the hinge: a point-to-point joint and a six-dof joint with one soft
          // row hold the hull stack together at their shared faces; the spherical joint's motor
          // (at most 2 rad/s) turned the hanging box to its target about the vertical while the
          // elliptical cone kept it upright.
          "qex:   physics point-to-point joint (kind 1): the box on the hulls pinned to the upper hull, pivots "
          "0.0000 apart\n",
          "qex:   physics six-dof joint (kind 2): the upper hull on the lower, its vertical axis a soft row "
          "(stiffness 500, damping 5), anchors 0.0000 apart\n",
          "qex:   physics spherical joint (kind 5): cones 0.50 and 0.30, motor on at strength 1.00; the hanging box "
          "turned 0.4000 about the vertical (target 0.40), tilted 0.0000, anchors 0.0000 apart\n"})
      EXPECT_NE(std::string::npos, out.find(line, fell)) << line << out;
    // A sphere of radius 0.25 swept into the lower hull's side, 0.5 from its centre.
    const size_t hullSweep = out.find("qex:   physics hull sweep: ", fell);
    ASSERT_NE(std::string::npos, hullSweep) << out;
    double sweepAlong = 0.0, sweepNormal = 0.0;
    ASSERT_EQ(2, std::sscanf(out.c_str() + hullSweep,
                             "qex:   physics hull sweep: a sphere of radius 0.25 along x from 3 short of the hull's "
                             "centre hits the lower hull at distance %lf, normal (%lf,",
                             &sweepAlong, &sweepNormal))
        << out;
    EXPECT_NEAR(2.25, sweepAlong, 2e-3) << out;
    EXPECT_NEAR(-1.0, sweepNormal, 1e-3) << out;
    EXPECT_NE(std::string::npos, out.find("; the any-hit form hits\n", hullSweep)) << out;
    // A ray through the hanging sample cloth along its middle quad's normal, from 1 in front:
    // the cloth body's ray query meets its triangles at the aimed point.
    EXPECT_NE(std::string::npos,
              out.find("qex:   physics cloth ray: through the hanging cloth's middle along its normal, hit at distance "
                       "1.0000 of 2 (no engine body), 0.0000 from the aimed point; the any-hit form hits\n",
                       fell))
        << out;
    // The sample's physics scene is read whole, joints and all, and stepped in a world of its
    // own: each kind of shape and joint it brings did its part.
    const size_t scene = out.find("qex:   physics scene $k00300120 read whole: 4 group(s), 12 bodies, 12 shapes, 5 "
                                  "joints, stepped 90 times at 1/60 s\n",
                                  groundRay);
    ASSERT_NE(std::string::npos, scene) << out;
    // The sample cloth, read alone as one cloth body into the frame world after the scene's
    // lines: its 8 x 8 grid and its normals computed as it was read.
    EXPECT_NE(std::string::npos,
              out.find("qex:   physics cloth $k00300121: 64 particles, 98 triangles, normals computed\n", scene))
        << out;
    // Stepped with the frame world from lying level at height 6, it fell and swung down to
    // hang from its pinned row: its lowest point (a side column, clear of the sphere)
    // reached the hanging length of 1.75 below it, swinging through.
    const size_t swing = out.find("qex:   physics cloth: 64 particles, 4 constraint iterations a step, ", scene);
    ASSERT_NE(std::string::npos, swing) << out;
    double clothLowest = 0.0, clothSpeed = 0.0, clothDeepest = 0.0;
    u32 clothFrames = 0;
    ASSERT_EQ(4, std::sscanf(out.c_str() + swing,
                             "qex:   physics cloth: 64 particles, 4 constraint iterations a step, lowest point at "
                             "height %lf after %u frames, largest swing speed %lf, sphere collider: deepest particle "
                             "inside by %lf",
                             &clothLowest, &clothFrames, &clothSpeed, &clothDeepest))
        << out;
    EXPECT_NEAR(4.25, clothLowest, 0.2) << out;
    EXPECT_GT(clothFrames, 0u) << out;
    EXPECT_GT(clothSpeed, 1.0) << out;
    // Its sphere collider (radius 0.5, under the middle of the pinned row in the hanging
    // plane) met the swing: no particle came closer to it than the cloth's thickness of 0.02
    // (the sphere's middle lies 0.13 from the nearest hanging particle without collision),
    // and one came that close.
    EXPECT_LE(clothDeepest, 0.02) << out;
    EXPECT_NEAR(-0.02, clothDeepest, 0.002) << out;
    // The cloth's GPU data record, read with it, takes no GPU memory without a compute
    // device: the GPU path idles. On a private stand-in device the compute program stepped a
    // copy of the sample cloth once with the record's batches and fans, close to the CPU
    // solver's step and normals.
    EXPECT_NE(std::string::npos,
              out.find("qex:   physics cloth GPU data record: 64 particles padded to 64, constraint groups of ", swing))
        << out;
    const char* const kGpuLine =
        "qex:   physics cloth GPU: idle without a compute device (shader set: \"NullShader\" only), the cloth on the "
        "CPU solver; on the stand-in device \"ClothGpuSolver64\" stepped the sample cloth's 64 particles once "
        "(integration, 3 constraint groups in ";
    const size_t gpuLine = out.find(kGpuLine, swing);
    ASSERT_NE(std::string::npos, gpuLine) << out;
    u32 gpuBatches = 0;
    double gpuApart = 1.0, gpuMoved = 0.0, gpuNormals = 1.0;
    ASSERT_EQ(4, std::sscanf(out.c_str() + gpuLine + std::strlen(kGpuLine),
                             "%u batches, normals from the record's fans), %lf from the CPU solver's step, whose "
                             "largest particle move was %lf, normals within %lf",
                             &gpuBatches, &gpuApart, &gpuMoved, &gpuNormals))
        << out;
    EXPECT_GE(gpuBatches, 2u) << out;
    // The two steps are read against the step's largest particle move. They apply the same
    // corrections, but the compute program applies each batch of 64 independent constraints
    // at once while the CPU solver applies them one after another in table order, so a
    // particle that several constraints correct ends elsewhere by a share of those
    // corrections, which are a part of its move: not a precision limit (that is near 1e-6
    // of the move). Once the cloth has settled the gap measures 9 to 12 % of the move (the
    // corrections then make most of it), while it swings far less; 15 % holds both.
    EXPECT_GT(gpuMoved, 0.0) << out;
    EXPECT_LE(gpuApart, 0.15 * gpuMoved) << out;
    // A second copy of the sample cloth, with its sphere, stepped in a cloth world of its
    // own until every particle moved slower than 0.05 a second (the damping settles it well
    // within the 600 steps allowed): at rest it hangs its length of 1.75 under the pinned
    // row at height 6, its constraints stretched a little by its weight.
    const size_t rest = out.find("qex:   physics cloth at rest after ", swing);
    ASSERT_NE(std::string::npos, rest) << out;
    u32 restSteps = 0;
    double restSpeed = 1.0, restLowest = 0.0;
    ASSERT_EQ(3, std::sscanf(out.c_str() + rest,
                             "qex:   physics cloth at rest after %u steps (every particle slower than 0.05, the fastest "
                             "%lf): lowest point at height %lf",
                             &restSteps, &restSpeed, &restLowest))
        << out;
    EXPECT_LT(restSteps, 600u) << out;
    EXPECT_LT(restSpeed, 0.05) << out;
    EXPECT_NEAR(4.25, restLowest, 0.03) << out;
    // The tearable grid cloth, pulled apart by its last row in a cloth world of its own,
    // tore before the pull's 120 steps ran out: some pairs of groups 0 and 1 broke once one
    // reached 1.5 times its rest length, when the whole sheet was stretched by less than
    // that (the pairs nearest the pulled row stretch most); a grid keeps its 36 particles.
    const size_t tore = out.find("qex:   physics cloth $k00300122 tore ", swing);
    ASSERT_NE(std::string::npos, tore) << out;
    u32 tornEdges = 0, tearParticles = 0, tearSteps = 0;
    double tearStretch = 0.0;
    ASSERT_EQ(4, std::sscanf(out.c_str() + tore,
                             "qex:   physics cloth $k00300122 tore %u edges at stretch %lf, %u particles after (pulled "
                             "%u steps)",
                             &tornEdges, &tearStretch, &tearParticles, &tearSteps))
        << out;
    EXPECT_GT(tornEdges, 0u) << out;
    EXPECT_GT(tearStretch, 1.1) << out;
    EXPECT_LT(tearStretch, 1.5) << out;
    EXPECT_EQ(36u, tearParticles) << out;
    EXPECT_LT(tearSteps, 120u) << out;
    // The triangle-list cloth's mapped mesh, given its buffers, followed the cloth for a
    // second as it sagged from its two held corners: its 6 vertices, made on the sheet,
    // stayed on its surface within the tables' rounding while they moved most of the way
    // its particles did.
    const size_t mapped = out.find("qex:   mapped mesh of $k00300125: 6 vertices, largest distance to the cloth surface ",
                                   swing);
    ASSERT_NE(std::string::npos, mapped) << out;
    double mappedDistance = 1.0, meshMoved = 0.0, clothMoved = 0.0;
    ASSERT_EQ(3, std::sscanf(out.c_str() + mapped,
                             "qex:   mapped mesh of $k00300125: 6 vertices, largest distance to the cloth surface %lf "
                             "(moved up to %lf with the cloth's %lf)",
                             &mappedDistance, &meshMoved, &clothMoved))
        << out;
    EXPECT_LT(mappedDistance, 0.005) << out;
    EXPECT_GT(meshMoved, 0.5) << out;
    EXPECT_LE(meshMoved, clothMoved + 0.005) << out;
    // The frame cloth's pinned row, moved 1.2 sideways over a second: the frame's 4 free
    // particles followed it, trailing their place by little of the move. The frame pulls
    // each of its particles (the pinned ones too) by its weight times the step toward its
    // place in the frame the group carries, so it keeps the group's shape (closer than the
    // sheet without it keeps it) rather than its place: the lag is the soft sheet's own.
    const size_t framed = out.find("qex:   cloth on a moving frame: lag ", swing);
    ASSERT_NE(std::string::npos, framed) << out;
    double frameLag = 1.0, frameShape = 1.0, freeLag = 0.0, freeShape = 0.0;
    u32 followers = 0;
    ASSERT_EQ(5, std::sscanf(out.c_str() + framed,
                             "qex:   cloth on a moving frame: lag %lf, shape kept within %lf (without the frame: lag %lf, "
                             "shape within %lf), %u free particles in the frame, moved 1.20",
                             &frameLag, &frameShape, &freeLag, &freeShape, &followers))
        << out;
    EXPECT_EQ(4u, followers) << out;
    EXPECT_LT(frameLag, 0.2) << out;
    EXPECT_GT(freeLag, 0.0) << out;
    EXPECT_LT(frameShape, freeShape) << out;
    // A box 0.3 wide crossing the hanging swept-box cloth at 0.4 a step, never over the
    // cloth's plane where a step ends: the swept pass, following the box over each step,
    // caught the particles in its path and carried them along; the regular pass, which
    // tests only where the box stands, let it through without touching the cloth.
    const size_t sweptBox = out.find("qex:   physics swept box: a box 0.3 wide crossing cloth $k00300124 at 24 a second "
                                     "carried it ",
                                     swing);
    ASSERT_NE(std::string::npos, sweptBox) << out;
    double carried = 0.0, carriedRegular = 1.0;
    ASSERT_EQ(2, std::sscanf(out.c_str() + sweptBox,
                             "qex:   physics swept box: a box 0.3 wide crossing cloth $k00300124 at 24 a second carried "
                             "it %lf along (the regular pass %lf)",
                             &carried, &carriedRegular))
        << out;
    EXPECT_GT(carried, 0.03) << out;
    EXPECT_LT(std::fabs(carriedRegular), 0.001) << out;
    // The falling sheet, of the lower priority, let go 0.15 above the fixed sheet at height
    // 0 and, a second copy, above the collider mesh there: both collisions caught it and
    // it lies its thickness of 0.05 above each (it would fall through to -0.1 and below
    // without them).
    double aboveCloth = 0.0, aboveMesh = 0.0;
    const size_t meet = out.find("qex:   physics cloths meet: cloth $k00300129 (thickness 0.05) fell onto cloth "
                                 "$k0030012A and rests ",
                                 swing);
    ASSERT_NE(std::string::npos, meet) << out;
    ASSERT_EQ(1, std::sscanf(out.c_str() + meet,
                             "qex:   physics cloths meet: cloth $k00300129 (thickness 0.05) fell onto cloth $k0030012A "
                             "and rests %lf above it",
                             &aboveCloth))
        << out;
    EXPECT_NEAR(0.05, aboveCloth, 0.005) << out;
    const size_t onMesh = out.find("qex:   physics collider mesh $k00300128 of 2 triangles: cloth $k00300129 fell onto "
                                   "it and rests ",
                                   meet);
    ASSERT_NE(std::string::npos, onMesh) << out;
    ASSERT_EQ(1, std::sscanf(out.c_str() + onMesh,
                             "qex:   physics collider mesh $k00300128 of 2 triangles: cloth $k00300129 fell onto it and "
                             "rests %lf above it",
                             &aboveMesh))
        << out;
    EXPECT_NEAR(0.05, aboveMesh, 0.005) << out;
    // The ramp cloth, let go just above a box turned 20 degrees, held on with its friction
    // of 0.8 (above tan 20 degrees, 0.36): along the ramp it moved little more than its drop
    // onto the face gives (sin 20 degrees times 0.05 to 0.1); the copy without friction slid
    // down it, about as far as a free slide of a second (1.68) less its damping.
    const size_t ramp = out.find("qex:   friction: the cloth on the ramp slid ", swing);
    ASSERT_NE(std::string::npos, ramp) << out;
    double slid = 1.0, slidWithout = 0.0;
    ASSERT_EQ(2, std::sscanf(out.c_str() + ramp, "qex:   friction: the cloth on the ramp slid %lf, without friction %lf",
                             &slid, &slidWithout))
        << out;
    EXPECT_LT(std::fabs(slid), 0.06) << out;
    EXPECT_GT(slidWithout, 0.8) << out;
    EXPECT_LT(slidWithout, 1.68) << out;
    EXPECT_NE(std::string::npos, out.find(" (friction 0.80, a 20 degree ramp, 60 steps)\n", ramp)) << out;
    EXPECT_LT(gpuNormals, 0.01) << out;
    // The heightfield holds the rock and the lower capsule, their contacts barely into it.
    const size_t heightfield = out.find("qex:   physics heightfield: 5 x 5 heights over 10 x 10, 2 bodies on it with ", scene);
    ASSERT_NE(std::string::npos, heightfield) << out;
    u32 fieldPoints = 0;
    double fieldDeepest = 0.0;
    ASSERT_EQ(2, std::sscanf(out.c_str() + heightfield,
                             "qex:   physics heightfield: 5 x 5 heights over 10 x 10, 2 bodies on it with %u contact "
                             "point(s), deepest %lf",
                             &fieldPoints, &fieldDeepest))
        << out;
    EXPECT_GE(fieldPoints, 3u) << out;
    EXPECT_NEAR(0.0, fieldDeepest, 0.05) << out;
    // The rock, dropped 1.25 onto the heightfield's flat middle (z -1), rests on its flat
    // bottom there: a hull of eight vertices.
    const size_t hull = out.find("qex:   physics convex hull: a rock of 8 vertices and ", heightfield);
    ASSERT_NE(std::string::npos, hull) << out;
    u32 hullFaces = 0, rockPoints = 0;
    double rockBottom = 0.0;
    ASSERT_EQ(3, std::sscanf(out.c_str() + hull,
                             "qex:   physics convex hull: a rock of 8 vertices and %u faces at rest on the heightfield, "
                             "its lowest point at z = %lf, %u contact point(s)",
                             &hullFaces, &rockBottom, &rockPoints))
        << out;
    EXPECT_GE(hullFaces, 5u) << out;
    EXPECT_NEAR(-1.0, rockBottom, 0.03) << out;
    EXPECT_GE(rockPoints, 3u) << out;
    // The upper capsule came down 0.05 onto the lower: two radii (0.4) apart, touching.
    const size_t capsules = out.find("qex:   physics capsules meet: ", hull);
    ASSERT_NE(std::string::npos, capsules) << out;
    u32 capsulePoints = 0;
    double capsuleSeparation = 0.0, capsuleGap = 0.0;
    ASSERT_EQ(3, std::sscanf(out.c_str() + capsules,
                             "qex:   physics capsules meet: %u contact point(s), separation %lf, the upper %lf above "
                             "the lower",
                             &capsulePoints, &capsuleSeparation, &capsuleGap))
        << out;
    EXPECT_GE(capsulePoints, 1u) << out;
    EXPECT_NEAR(0.0, capsuleSeparation, 0.03) << out;
    EXPECT_NEAR(0.4, capsuleGap, 0.03) << out;
    // The chain, let go level at z 3, swung down on its joints, which held together; its
    // lowest ball can be at most 1.8 below the fixed body.
    const size_t chain = out.find("qex:   physics chain: 3 bodies on spherical joints, lowest at z = ", capsules);
    ASSERT_NE(std::string::npos, chain) << out;
    double chainLowest = 0.0, chainError = 1.0;
    ASSERT_EQ(2, std::sscanf(out.c_str() + chain,
                             "qex:   physics chain: 3 bodies on spherical joints, lowest at z = %lf after 90 steps, "
                             "joint error %lf",
                             &chainLowest, &chainError))
        << out;
    EXPECT_LT(chainLowest, 2.5) << out;
    EXPECT_GT(chainLowest, 3.0 - 1.8 - 0.05) << out;
    EXPECT_LT(chainError, 0.05) << out;
    // The six-dof box fell the 0.3 its vertical axis allows and no further, straight down.
    const size_t sixDof = out.find("qex:   physics six-dof: a box dropped ", chain);
    ASSERT_NE(std::string::npos, sixDof) << out;
    double dropped = 0.0, sideways = 1.0, tilted = 1.0;
    ASSERT_EQ(3, std::sscanf(out.c_str() + sixDof,
                             "qex:   physics six-dof: a box dropped %lf to its limit 0.30 after 90 steps, %lf sideways, "
                             "tilted %lf",
                             &dropped, &sideways, &tilted))
        << out;
    EXPECT_NEAR(0.3, dropped, 0.02) << out;
    EXPECT_LT(sideways, 0.01) << out;
    EXPECT_LT(tilted, 0.01) << out;
    // The custom joint read from the stream kept its two rows: the box neither fell nor rose,
    // and moved along x at its row's 0.5 a second for the 1.5 s of the scene's steps.
    const size_t custom = out.find("qex:   physics custom joint: 2 fixed row(s) from the stream kept the box at height ",
                                   sixDof);
    ASSERT_NE(std::string::npos, custom) << out;
    double heldAt = 0.0, heldFrom = 0.0, customCarried = 0.0;
    ASSERT_EQ(3, std::sscanf(out.c_str() + custom,
                             "qex:   physics custom joint: 2 fixed row(s) from the stream kept the box at height %lf "
                             "(from %lf) and carried it %lf along x in 90 steps",
                             &heldAt, &heldFrom, &customCarried))
        << out;
    EXPECT_NEAR(2.0, heldFrom, 1e-4) << out;
    EXPECT_NEAR(heldFrom, heldAt, 1e-3) << out;
    EXPECT_NEAR(0.75, customCarried, 5e-3) << out;
    // A ball of radius 0.25 swept down through the scene's world from z 3 onto the
    // heightfield's flat part (z -1) stops when it touches it, 3.75 along.
    const size_t sweep = out.find("qex:   physics heightfield sweep: a ball of radius 0.25 swept down from z = 3 stops "
                                  "after ",
                                  sixDof);
    ASSERT_NE(std::string::npos, sweep) << out;
    double swept = 0.0, touchZ = 0.0;
    int sweepTriangle = -1;
    ASSERT_EQ(3, std::sscanf(out.c_str() + sweep,
                             "qex:   physics heightfield sweep: a ball of radius 0.25 swept down from z = 3 stops "
                             "after %lf, touching at z = %lf on triangle %d",
                             &swept, &touchZ, &sweepTriangle))
        << out;
    EXPECT_NEAR(3.75, swept, 5e-3) << out;  // less a little skin
    EXPECT_NEAR(-1.0, touchZ, 1e-3) << out;
    EXPECT_GE(sweepTriangle, 0) << out;
    EXPECT_LT(sweepTriangle, 32) << out;  // 4 x 4 cells of two triangles
    // The rock scene, read whole into a world of its own: a hull slab dropped onto a static
    // box and a second dropped onto it rest face on face, each pair in four points (a
    // face's corners) held the contact slop of 0.01 deep: the lower rock's middle at its
    // half height 0.2 less that, the upper one its height 0.4 less that above it.
    const size_t hulls = out.find("qex:   physics hull contacts: box against hull ", sweep);
    ASSERT_NE(std::string::npos, hulls) << out;
    u32 boxPoints = 0, hullPoints = 0;
    double boxDeepest = 0.0, lowerRock = 0.0, hullDeepest = 0.0, rockGap = 0.0;
    ASSERT_EQ(6, std::sscanf(out.c_str() + hulls,
                             "qex:   physics hull contacts: box against hull %u contact point(s), deepest %lf, the rock "
                             "at z = %lf; hull against hull %u contact point(s), deepest %lf, the second rock %lf "
                             "above the first, after 90 steps",
                             &boxPoints, &boxDeepest, &lowerRock, &hullPoints, &hullDeepest, &rockGap))
        << out;
    EXPECT_EQ(4u, boxPoints) << out;
    EXPECT_EQ(4u, hullPoints) << out;
    EXPECT_NEAR(-0.01, boxDeepest, 0.003) << out;
    EXPECT_NEAR(-0.01, hullDeepest, 0.003) << out;
    EXPECT_NEAR(0.19, lowerRock, 0.003) << out;
    EXPECT_NEAR(0.39, rockGap, 0.003) << out;
    // A pending move of the upper rock 0.2 along x is the world's one body controller: it
    // carried the rock to its target in a step (the contact and gravity of that step put it
    // a little off) and was done and gone two steps later.
    const size_t controller =
        out.find("qex:   physics body controller: a move of the second rock 0.2 along x, 1 controller(s) pending, ", hulls);
    ASSERT_NE(std::string::npos, controller) << out;
    double offTarget = 1.0;
    u32 controllersLeft = 1;
    ASSERT_EQ(2, std::sscanf(out.c_str() + controller,
                             "qex:   physics body controller: a move of the second rock 0.2 along x, 1 controller(s) "
                             "pending, %lf from its target after 1 step, %u controller(s) left after 3",
                             &offTarget, &controllersLeft))
        << out;
    EXPECT_LT(offTarget, 0.01) << out;
    EXPECT_EQ(0u, controllersLeft) << out;
    // The dynamics object starts touching the father's collision map (a sphere of radius 0.5
    // whose centre is 0.5 above the map's top) and stays on it under its own step.
    const size_t dynamics = out.find("qex:   dynamics object of 1 shape(s) on the ground at height ", down);
    ASSERT_NE(std::string::npos, dynamics) << out;
    double height = 0.0;
    unsigned dynamicsFlags = 0;
    ASSERT_EQ(2, std::sscanf(out.c_str() + dynamics,
                             "qex:   dynamics object of 1 shape(s) on the ground at height %lf, flags 0x%X", &height,
                             &dynamicsFlags))
        << out;
    EXPECT_NEAR(1.0, height, 0.01) << out;
    EXPECT_EQ(0x20u, dynamicsFlags & 0x20u) << out;  // on the ground
    // Its script set the ground stop model's minimum speed through the DYN_ library.
    EXPECT_NE(std::string::npos, out.find("qex:   dynamics object's stop model: minimum speed 0.25\n", dynamics)) << out;
    // A sample visual's collision mesh made as a physics mesh handle through the renderer's
    // hooks, placed as a mesh shape; the segment cast through its first triangle answers no
    // object (no game object owns the body) and the same ray's hit reads the triangle's
    // materials.
    EXPECT_NE(std::string::npos,
              out.find("qex:   physics mesh handle: a sample visual's collision mesh of 12 triangles in 1 part(s), 1 "
                       "host hold(s), as a mesh shape (kind 5)\nqex:   physics segment cast: through its first "
                       "triangle, first hit's object none; the same ray hits triangle 0, part material index 0, "
                       "material id 0\n",
                       down))
        << out;
    // The sample material library, loaded through the loading service, and the crate's box
    // handle made through the physics service: group 4 on its kinematic body became 5, and
    // the box holds the library's stone material beside the record's wrapper.
    EXPECT_NE(std::string::npos,
              out.find("qex:   physics materials: library $k00300090 of 3 records; id 7: friction 0.80, restitution "
                       "0.10, sound 2, speed factors 0.80 and 0.30; id 99 answers the default record\n",
                       down))
        << out;
    EXPECT_NE(std::string::npos,
              out.find("qex:   physics shape handle: a box (kind 2) on a kinematic body, group 4 set and 5 kept, "
                       "density 0.05, mass 50.00, the stone's material shared (2 holds, friction 0.80)\n",
                       down))
        << out;
    // The kinematic crate's one-step moves: to a position a quarter unit along y, then to a
    // transform turned a quarter about z and a quarter unit up, each reached by the next step.
    EXPECT_NE(std::string::npos,
              out.find("qex:   physics body moves: the kinematic crate moved to (100.0000, 0.2500, 0.0000) by the next "
                       "step, its speed along y 0.00 there\nqex:   physics body moves: then to a transform turned "
                       "1.5708 about z at (100.0000, 0.2500, 0.2500)\n",
                       down))
        << out;
    // The character's physics object is a kinematic touch body that follows its walk; a light
    // box put 0.1 ahead of it at the load is met four frames later and pushed out of its way
    // with the default push settings: its speed is the push strength 30 times the lateral push
    // 0.5 along the line between the two plus half the walk's velocity (turned by half the angle
    // between the walk and that line), so it leaves ahead and to the side, and the next frame's
    // step carries it on.
    EXPECT_NE(std::string::npos,
              out.find("qex:   physics touch push: the character's kinematic touch body met a box of mass 6.2500 put "
                       "0.1 ahead of it 4 frame(s) after the load and pushed it out of its way: the box left at "
                       "34.4789 ahead and 9.4966 to its right, an impulse of 223.5175, and moved 0.5746 ahead by the next "
                       "frame\n",
                       down))
        << out;
    // A body group sounds no motion until 20 physics steps after its owner became active: the
    // box dropped six frames after the load (its group's wait counted from the drop) falls 1.5
    // for 24 steps, so its landing, a speed change of 7.5731, starts the sample sound as its
    // impact sound in every run, and the sound plays.
    EXPECT_NE(std::string::npos,
              out.find("qex:   physics motion sound: a box dropped 1.5 onto the ground mesh 6 frame(s) after the load "
                       "landed 24 physics step(s) later (the group's wait of 20 steps over), its speed changed by "
                       "7.5731: impact sound $k00510002 started, playing (state 4)\n",
                       down))
        << out;
    // A kinematic contact body turning at 0.5 a second (its forward push 0) drags the light box
    // lying in its top along the turn: each frame the box gets the chord its place on the slab
    // sweeps, so over its 20 frames of riding the box goes as far as the slab's surface under
    // it, about 0.63 from the slab's centre times the slab's turn of a sixth of a radian.
    {
      const std::string carried = "qex:   physics contact body: a kinematic contact body turning at 0.50 a second "
                                  "carried the box lying on it from ";
      const size_t at = out.find(carried, down);
      ASSERT_NE(std::string::npos, at) << out.substr(down, 4000);
      int first = 0, frames = 0;
      float turned = 0.0f, surface = 0.0f, path = 0.0f, apart = 0.0f, speed = 0.0f;
      ASSERT_EQ(7, std::sscanf(out.c_str() + at + carried.size(),
                               "%d frame(s) after the load: in %d frame(s) the slab turned %f and its surface under the "
                               "box went %f, the box %f (%f from where it lay), at %f a second",
                               &first, &frames, &turned, &surface, &path, &apart, &speed))
          << out.substr(at, 400);
      EXPECT_GE(first, 1);
      EXPECT_LE(first, 3);
      EXPECT_EQ(20, frames);
      EXPECT_NEAR(0.5f * 21.0f / 60.0f, turned, 0.02f);
      EXPECT_NEAR(0.108f, surface, 0.005f);
      EXPECT_NEAR(surface, path, 0.001f) << "the box rides as far as the slab's surface under it";
      EXPECT_NEAR(path, apart, 0.001f) << "along an almost straight line";
      EXPECT_NEAR(0.333f, speed, 0.005f) << "its distance from the slab's centre times the turn";
    }
    // The rolling sound: a box resting on the ground mesh is set sliding at 2 a second once its
    // group's wait of 20 steps is over; in contact and moving, the group starts the sample sound
    // as its rolling sound at the next step, with the box's speed (friction has taken a little)
    // as the rolling speed, and it plays.
    EXPECT_NE(std::string::npos,
              out.find("qex:   physics rolling sound: a box on the ground mesh set sliding at 2.0 a second 21 physics "
                       "step(s) after it was put there (the group's wait of 20 steps over): rolling sound $k00510002 "
                       "started 22 step(s) after the placing at a rolling speed of 1.9167 (moving above 0.30), playing "
                       "(state 4)\n",
                       down))
        << out;
    // The character's arm: its second touch body's capsule, placed by the character's skeleton
    // each frame between the arm bone (one up from the root) and the hand bone (one along the
    // arm), lies along the arm with its ends at the two bones' positions.
    {
      const std::string arm = "qex:   physics touch capsule: the character's second touch body, a capsule of radius "
                              "0.10, placed by its skeleton 10 frame(s) after the load between bones 0x200 and 0x300: "
                              "its ends at (";
      const size_t at = out.find(arm, down);
      ASSERT_NE(std::string::npos, at) << out.substr(down, 4000);
      float e[6] = {}, half = 0.0f, off = 1.0f;
      ASSERT_EQ(8, std::sscanf(out.c_str() + at + arm.size(),
                               "%f, %f, %f) and (%f, %f, %f) in the character's frame, half height %f, %f from the "
                               "bones' positions",
                               &e[0], &e[1], &e[2], &e[3], &e[4], &e[5], &half, &off))
          << out.substr(at, 400);
      EXPECT_NEAR(1.0f, e[3] - e[0], 0.05f) << "the arm runs one unit along x";
      EXPECT_NEAR(1.0f, e[2], 0.05f);
      EXPECT_NEAR(1.0f, e[5], 0.05f);
      EXPECT_NEAR(0.0f, e[1], 0.1f);
      EXPECT_NEAR(e[1], e[4], 0.05f);
      EXPECT_NEAR(0.5f, half, 0.03f);
      EXPECT_EQ(0.0f, off) << "the capsule's ends are the bones' positions";
    }
    // A script's world ray straight down from 5 above the grandchild, seeing collision maps
    // only, meets the father's ground map on its top face, a triangle tagged 7.
    EXPECT_NE(std::string::npos,
              out.find("qex:   world ray hit a collision map at height 0.50, material id 7\n", down))
        << out;
    // The grandchild's collision map keeps the older form with a navigation block: its cells
    // are read through the map's loader.
    EXPECT_NE(std::string::npos,
              out.find("qex:   collision map of $k00200003: 3 navigation cell(s) read\n", down))
        << out;
  }
}

TEST_F(ProgramReport, Objects) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // Once every other section is in: three objects duplicated 50 along y as instance copies,
  // each with its own modifier of its object type (the crate's copy with a body of its own).
  const size_t section = out.find("qex: objects\n");
  ASSERT_NE(std::string::npos, section) << out;
  EXPECT_NE(std::string::npos,
            out.find("qex: objects\nqex:   duplicate of $k00200020 (physics object): a duplicate copy with its own "
                     "physics object modifier, 1 physics body of its own, 50.00 along y from the source, in the world\n"
                     "qex:   duplicate of $k00200030 (event zone): a duplicate copy with its own event zone modifier, "
                     "50.00 along y from the source, in the world\n"
                     "qex:   duplicate of $k00200060 (dynamics object): a duplicate copy with its own dynamics object "
                     "modifier, 50.00 along y from the source, in the world\n"))
      << out.substr(section, 1200);
  // A killed copy leaves the world after its one frame's delay and the removal's frame; the
  // copy disabled for 3 frames after 3 and that one. An object of the world file is only
  // switched off; the living copy stays.
  EXPECT_NE(std::string::npos,
            out.find("qex:   kill of the crate's copy: out of the world after 2 frame(s)\n"
                     "qex:   disable of the zone's copy for 3 frames: out of the world after 4 frame(s)\n"
                     "qex:   kill of $k00200060 from the world file: still in the world, apply off, render off\n"
                     "qex:   pose blend of the crate's body at 10 per second: over after ",
                     section))
      << out.substr(section, 1200);
  // The crate's body blends for a tenth of a second: six physics steps of 1/60 s, one a frame.
  const size_t blend = out.find("qex:   pose blend of the crate's body at 10 per second: over after ", section);
  ASSERT_NE(std::string::npos, blend) << out.substr(section, 1200);
  int blendFrames = 0;
  unsigned blendSteps = 0;
  ASSERT_EQ(2, std::sscanf(out.c_str() + blend,
                           "qex:   pose blend of the crate's body at 10 per second: over after %d frame(s), %u physics "
                           "step(s)\n",
                           &blendFrames, &blendSteps));
  EXPECT_EQ(6u, blendSteps) << out.substr(blend, 200);
  EXPECT_GE(blendFrames, 6) << out.substr(blend, 200);
  EXPECT_LT(blendFrames, 20) << out.substr(blend, 200);
  EXPECT_NE(std::string::npos,
            out.find(" physics step(s)\nqex:   objects in the world: 40 before the copies, 41 after\n", blend))
      << out.substr(blend, 400);
  // A request of the sample set cancelled at once ends at its unload step without linking a
  // world: the world stays and the instance copy left alive is swept with the request. Then
  // a request of two load sets that both name the loaded world runs through its activation
  // steps and keeps the world as it is.
  const size_t cancelled = out.find("qex:   cancelled load: the sample set requested again (keeping the current world) "
                                    "and cancelled at once in state 1: over after ",
                                    section);
  ASSERT_NE(std::string::npos, cancelled) << out.substr(section, 1600);
  int cancelFrames = 0;
  ASSERT_EQ(1, std::sscanf(out.c_str() + cancelled,
                           "qex:   cancelled load: the sample set requested again (keeping the current world) and "
                           "cancelled at once in state 1: over after %d frame(s)",
                           &cancelFrames));
  EXPECT_GE(cancelFrames, 1);
  EXPECT_LT(cancelFrames, 60);
  EXPECT_NE(std::string::npos,
            out.find(" frame(s) without linking a world; the same world, the instance copies swept with the request (41 "
                     "objects before, 40 after)\n",
                     cancelled))
      << out.substr(cancelled, 400);
  const size_t twoKeys =
      out.find("qex:   two-key load: $k00A00000 and $k00A00007 (both naming the loaded world) requested: over after ",
               cancelled);
  ASSERT_NE(std::string::npos, twoKeys) << out.substr(section, 1600);
  int twoKeyFrames = 0;
  ASSERT_EQ(1, std::sscanf(out.c_str() + twoKeys,
                           "qex:   two-key load: $k00A00000 and $k00A00007 (both naming the loaded world) requested: "
                           "over after %d frame(s)",
                           &twoKeyFrames));
  EXPECT_GE(twoKeyFrames, 1);
  EXPECT_LT(twoKeyFrames, 60);
  EXPECT_NE(std::string::npos,
            out.find(" frame(s), through state 4; its world kept, not read again, 1 world(s), 40 objects\n", twoKeys))
      << out.substr(twoKeys, 400);
  // Then every world is unloaded: its objects go, and the sample's sound data the world held
  // (the sounds of the world's objects, its banks and lists) with them; the live sound objects
  // were released by the sound section's end already (the room's event track may have started
  // one since, so the count after is only bounded by the count before). The sample set
  // requested again is read anew by the loading thread: the world with its 40 objects and its
  // sound data, the damaged object refused again.
  const size_t unload = out.find("qex:   unload: every world unloaded: 1 world(s) before, 0 after; 40 objects before, "
                                 "0 after; ",
                                 twoKeys);
  ASSERT_NE(std::string::npos, unload) << out.substr(twoKeys, 1200);
  unsigned soundsBefore = 0, soundsAfter = 0, dataBefore = 0, dataAfter = 0;
  ASSERT_EQ(4, std::sscanf(out.c_str() + unload + std::strlen("qex:   unload: every world unloaded: 1 world(s) before, "
                                                              "0 after; 40 objects before, 0 after; "),
                           "%u live sound objects before, %u after; %u sound data of the sample registered before, %u "
                           "after\n",
                           &soundsBefore, &soundsAfter, &dataBefore, &dataAfter))
      << out.substr(unload, 400);
  EXPECT_LE(soundsAfter, soundsBefore) << out.substr(unload, 400);
  EXPECT_EQ(14u, dataBefore) << out.substr(unload, 400);
  EXPECT_EQ(3u, dataAfter) << "the start-up mix's sounds stay: " << out.substr(unload, 400);
  const size_t reload = out.find("qex:   reload: $k00A00000 requested again: read by the loading thread, over after ", unload);
  ASSERT_NE(std::string::npos, reload) << out.substr(unload, 1200);
  int reloadFrames = 0;
  ASSERT_EQ(1, std::sscanf(out.c_str() + reload,
                           "qex:   reload: $k00A00000 requested again: read by the loading thread, over after %d frame(s)",
                           &reloadFrames));
  EXPECT_GE(reloadFrames, 1);
  EXPECT_LT(reloadFrames, 60);
  EXPECT_NE(std::string::npos,
            out.find(" frame(s); 1 world(s), 40 objects, 14 sound data of the sample registered; the damaged object "
                     "$k00200008 refused again\n",
                     reload))
      << out.substr(reload, 400);
}

}  // namespace
}  // namespace programtest
