// The tour's run: the phases over the tours after every frame, the summary and its verdict, and
// the program's exit code.
#include <fnmatch.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "app/tour/renderer.h"
#include "app/tour/report.h"
#include "app/tour/sample.h"
#include "app/tour/tour.h"
#include "contrib/vid/sources/common/videoplayer/videomodule.h"
#include "engine/app/appshell.h"
#include "engine/app/engineoptions.h"
#include "engine/app/services/bootsequence.h"
#include "engine/base/app/singleinstance.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/world/gameobject.h"
#include "engine/world/loadingthread.h"
#include "engine/world/world.h"
#include "engine/world/worldmanager.h"

namespace tour {

namespace {

// The run's state: what the executable chose, the frames of the request and the load, and the
// reports made.
struct RunState {
  Options options;
  s32 requestFrame = -1;
  s32 loadedFrame = -1;
  s32 framesAfterLoad = 0;
  std::chrono::steady_clock::time_point loadTime;
  int exitCode = 0;
  bool worldReported = false;  // all but the reports at rest
  bool reported = false;       // the whole report
  bool frameSamplesStopped = false;
  u32 worldLoads = 0;  // the loads of the requested world that read it
  std::vector<bool> reportedAtRest;
  std::deque<KeptSection> report;  // the summary's start, then the sections, until printed
};
RunState g_Run;

// The first world's key and its objects in the world, and which thread read it last.
struct WorldCount {
  u32 key = 0;
  bool onLoadingThread = false;
  u32 objects = 0;
};

WorldCount CountWorld(WorldManager& manager) {
  WorldCount count;
  for (u32 w = 0; w < manager.worlds.Count(); ++w) {
    auto* world = static_cast<World*>(manager.worlds[w]);
    if (!world) continue;
    if (!count.key) count.key = world->key;
    count.onLoadingThread = manager.lastReadThread && manager.lastReadThread == LoadingThread::ThreadId();
    for (u32 i = 0; i < world->ObjectCount(); ++i) {
      GameObject* object = world->ObjectAt(i);
      if (object && (object->statusFlags & GameObject::kStInWorld)) ++count.objects;
    }
  }
  return count;
}

// What proves that a section ran: a line of it that matches the pattern (fnmatch: '*' for any
// text, "\\[" for a bracket), the tour's own line of a sample that worked. A section ran only
// when it holds a line for each of its proofs (one without proofs, when it holds any line);
// its failure lines ("... could not be loaded", "... not loaded") prove nothing. A run whose world
// loaded at start-up only reports it (the samples of the request and of the load's frames do not
// run): each of its sections ran when it holds any line.
struct Proof {
  const char* section;
  const char* line;
};
constexpr Proof kProofs[] = {
    // WorldTour
    {"world", "world $k00A00001 read by the *"},
    // RendererTour
    {"renderer", "\"RX3_Render\" drew *"},
    {"renderer", "back buffer 0x*"},
    {"frame by part", "\\[text display] ready"},
    {"visibility", "scene 0 holds *"},
    {"lights and views", "camera of $k* at *"},
    {"effects and farms", "visual farms drew *"},
    // SkeletonTour
    {"skeletons", "* skeleton(s) posed, *"},
    {"look-ats", "* look-at(s) updating every frame; *"},
    {"event tracks", "event-track set of $k*: version *"},
    // LogicTour
    {"logic graphs", "* logic graph(s) running; $k00200090: *"},
    {"design stocks", "stock $k00300150 on *"},
    {"mailboxes", "mailbox $k00300151 on *"},
    {"replication", "settings $k00300152 on *"},
    {"groups", "group $k00300170 on *"},
    {"networks", "network $k00300190 on *"},
    {"navigation types", "navigation data $k00A00006 (file version *"},
    {"navigation types", "mobile obstacle $k003001C0 on *"},
    {"grids", "grid $k003001A0 of world *"},
    {"photos", "* photo(s) in the album; photo * taken last: *"},
    // AnimationTour
    {"animations", "animated object $k00200012 at *"},
    {"actions", "character $k00200013 playing action *"},
    {"State objects", "$k*: * state kit(s) of * state(s): *"},
    // SoundTour
    {"sound", "sound device of *"},
    {"sound", "switch list $k005100A1: mode *"},
    {"sound", "wave $k00500001: *"},
    {"sound", "wave $k00500002: *"},
    {"sound", "sound descriptor $k00510002*, parent *"},
    {"sound", "sound bank $k00510009: *"},
    {"sound", "scene mix $k*: priority *"},
    {"sound", "micro configuration $k*: * micro(s), *"},
    // UiPlayerTour
    {"start-up", "boot video $k* showed *"},
    {"UI player", "sample UI movie $k00600001 read at the load: *"},
    // InputTour (at rest)
    {"input", "game pad attached at slot *"},
    {"input", "typed text \"*\" through the virtual keyboard*"},
    // UiTour
    {"ui", "UI movie $k00600001: UEF *"},
    {"ui", "UI host files: host font $k00600002 (* bytes) parsed 0: *image atlas $k00600003 (* bytes) parsed 0: *"},
    {"ui", "texts: * list, * dialog items, *"},
    // NavigationTour
    {"navigation", "navigation meshes loaded: * vertices"},
    {"navigation", "character $k00200013's path: *"},
    // ScriptModelTour
    {"native script models", "engine function table: *"},
    // ScriptsTour
    {"scripts", "OBJ_: * of * natives run, * expectations failed"},
    {"scripts", "control keywords: * of * run, * expectations failed"},
    // PhysicsTour
    {"physics", "physics library running *"},
    {"physics", "ground mesh of *"},
    {"physics", "physics scene $k00300120 read whole: *"},
    {"physics", "physics materials: library $k00300090 of *"},
    // ClothTour (its lines are in the physics section)
    {"physics", "physics cloth $k00300121: *"},
};

// Why the section did not run, or empty when it did (see Proof).
std::string WhyNotRun(const KeptSection& section) {
  if (section.lines.empty()) return "nothing reported";
  if (!WorldRequested()) return "";
  for (const Proof& proof : kProofs) {
    if (section.title != proof.section) continue;
    const bool shown = std::any_of(section.lines.begin(), section.lines.end(), [&proof](const std::string& line) {
      return ::fnmatch(proof.line, line.c_str(), 0) == 0;
    });
    if (!shown) {
      // The pattern as text: "..." for its wildcards, without its escapes.
      std::string text;
      for (const char* c = proof.line; *c; ++c)
        if (*c == '*') text += "...";
        else if (*c != '\\') text += *c;
      return "no \"" + text + "\" line";
    }
  }
  return "";
}

// The refusals of the run: the damaged sample object's (expected, once in each load of the
// world), the other files' (each file once, however often a reload refused it again), the packs'
// and the files read in part.
struct Refusals {
  u32 expected = 0;
  u32 others = 0;
  u32 lastOther = 0;
  u32 packs = 0;
  u32 partlyRead = 0;
};

Refusals CountRefusals() {
  Refusals refusals;
  std::vector<u32> others;
  for (u32 key : RefusedFileKeys()) {
    if (key == kDamagedObject) {
      ++refusals.expected;
    } else if (std::find(others.begin(), others.end(), key) == others.end()) {
      others.push_back(key);
      refusals.lastOther = key;
    }
  }
  refusals.others = static_cast<u32>(others.size());
  refusals.packs = RefusedPackCount();
  refusals.partlyRead = PartlyReadFileCount();
  return refusals;
}

// The start of the summary, taken with the world report: the world, the frames after the load
// and the draws.
void ReportSummary(WorldManager& manager) {
  ReportSection("summary");
  const WorldCount world = CountWorld(manager);
  if (g_Run.requestFrame >= 0)
    ReportLine("world: $k%08X, %u objects, loaded in %d frames by the %s", world.key, world.objects,
               g_Run.loadedFrame - g_Run.requestFrame, world.onLoadingThread ? "loading thread" : "main thread");
  else
    ReportLine("world: $k%08X, %u objects, loaded at start-up by the %s", world.key, world.objects,
               world.onLoadingThread ? "loading thread" : "main thread");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - g_Run.loadTime).count();
  ReportLine("frames after the load: %d, %.1f frames per second", g_Run.framesAfterLoad,
             seconds > 0.0 ? g_Run.framesAfterLoad / seconds : 0.0);
  ReportDrawsAfterLoad();
}

// The summary printed once every section is in, with its line of what failed (every refused file
// and pack, every file read in part), then the verdict over the kept sections: every one ran and
// the only refusal is the sample's damaged object, or which did not run and what was refused.
void ReportVerdict(KeptSection summary, const std::deque<KeptSection>& sections) {
  const Refusals refusals = CountRefusals();
  std::string failed;
  char part[160];
  const u32 loads = WorldLoads();
  if (refusals.expected == 1)
    std::snprintf(part, sizeof(part), "1 object file refused ($k%08X, the deliberately damaged one)", kDamagedObject);
  else if (refusals.expected == loads)
    std::snprintf(part, sizeof(part), "1 object file refused in each of the %u loads of the world ($k%08X, the "
                  "deliberately damaged one)", loads, kDamagedObject);
  else
    std::snprintf(part, sizeof(part), "%u refusals of the deliberately damaged object file $k%08X", refusals.expected,
                  kDamagedObject);
  if (refusals.expected) failed = part;
  std::snprintf(part, sizeof(part), "%u %sfile(s) refused, the last $k%08X", refusals.others,
                refusals.expected ? "other " : "", refusals.lastOther);
  if (refusals.others) failed += (failed.empty() ? "" : "; ") + std::string(part);
  std::snprintf(part, sizeof(part), "%u pack(s) refused", refusals.packs);
  if (refusals.packs) failed += (failed.empty() ? "" : "; ") + std::string(part);
  std::snprintf(part, sizeof(part), "%u file(s) read in part", refusals.partlyRead);
  if (refusals.partlyRead) failed += (failed.empty() ? "" : "; ") + std::string(part);
  summary.lines.push_back("failed: " + (failed.empty() ? std::string("nothing") : failed));

  std::string notRun;
  for (const KeptSection& section : sections) {
    if (section.note) continue;
    const std::string why = WhyNotRun(section);
    if (!why.empty()) notRun += (notRun.empty() ? "" : ", ") + section.title + " did not run (" + why + ")";
  }
  const u32 unexpected = refusals.others + refusals.packs;
  std::string verdict = notRun.empty() ? "every subsystem ran" : notRun;
  if (unexpected) verdict += "; " + std::to_string(unexpected) + " unexpected refusal" + (unexpected == 1 ? "" : "s");
  if (refusals.partlyRead)
    verdict += std::string(unexpected ? " and " : "; ") + std::to_string(refusals.partlyRead) + " file" +
               (refusals.partlyRead == 1 ? "" : "s") + " read in part";
  if (unexpected || refusals.partlyRead) verdict += " (see the \"failed\" line)";
  // The damaged object is refused once in every load of the world that reads it.
  if (refusals.expected == 1 || (refusals.expected && refusals.expected != loads))
    verdict += "; " + std::to_string(refusals.expected) + " expected refusal" + (refusals.expected == 1 ? "" : "s");
  else if (refusals.expected)
    verdict += "; 1 expected refusal in each of " + std::to_string(loads) + " loads";
  const bool complete = notRun.empty() && !unexpected && !refusals.partlyRead;
  PrintSection(summary);
  std::printf("qex: run %s: %s\n", complete ? "complete" : "incomplete", verdict.c_str());
}

// The world report, five frames after the load: the summary's start and the tours' sections,
// taken and kept (the reports at rest follow them) until the whole report is printed.
void ReportRun(WorldManager& manager) {
  if (g_Run.options.reportShaderCompilations) g_Run.options.reportShaderCompilations();
  SectionCapture capture(g_Run.report);
  ReportSummary(manager);
  for (Tour* tour : Tours()) tour->Report(manager);
}

// The whole report once the reports at rest are in: the summary with its verdict, which judges
// the sections, then the sections in the order they were taken.
void PrintReport() {
  if (g_Run.report.empty()) return;
  const std::deque<KeptSection> sections(g_Run.report.begin() + 1, g_Run.report.end());
  ReportVerdict(g_Run.report.front(), sections);
  for (const KeptSection& section : sections) PrintSection(section);
  g_Run.report.clear();
}

// Without a display to show them on, the start-up logos run on a clock a hundred times
// faster than the real one, so that the load (which waits for the boot image) is not held
// for seconds of logos nobody sees.
constexpr f32 kBootClockFactor = 1000.0f;
const auto g_BootClockStart = std::chrono::steady_clock::now();
f32 FastBootClock() {
  return kBootClockFactor * std::chrono::duration<f32>(std::chrono::steady_clock::now() - g_BootClockStart).count();
}
void FastBootSleep(u32 milliseconds) {
  std::this_thread::sleep_for(std::chrono::microseconds(milliseconds * 1000 / static_cast<u32>(kBootClockFactor)));
}

// The start-up logo's video runs on the engine's frame time, which such a run hurries
// through: its frame clock goes this many times faster, so that its two seconds take tens
// of frames rather than hundreds.
constexpr f32 kBootVideoClockFactor = 30.0f;

// The reports at rest wait at most kRestFrames frames after the world report.
constexpr s32 kRestFrames = 300;

// The phases over the tours, after each frame: the load set is requested after the first
// frame as a script's WOR_LoadGroup would (asynchronously); frames run until no load is
// running and a few more, then the run is reported, then the reports at rest follow and
// the program closes. A run whose world loaded at start-up (the "wog" option) only reports.
bool AfterFrame() {
  WorldManager& manager = WorldManager::Get();
  const s32 frame = AppFrameCounter();
  const auto tours = Tours();
  for (Tour* tour : tours) tour->StartFrame(frame);
  if (g_Run.options.loadSet && g_Run.requestFrame < 0) {
    g_Run.requestFrame = frame;
    ++g_Run.worldLoads;
    for (Tour* tour : tours) tour->Request();
    if (!manager.RequestWorldLoadOne(g_Run.options.loadSet, 1, 0, 0)) {
      std::fprintf(stderr, "qex: the world load request was refused\n");
      g_Run.exitCode = 1;
      return false;
    }
    return true;
  }
  if (g_Run.loadedFrame < 0) {
    if (manager.GetLoadState() != 0) return true;
    g_Run.loadedFrame = frame;
    g_Run.loadTime = std::chrono::steady_clock::now();
    for (Tour* tour : tours) tour->OnLoad(manager, frame);
  }
  // The first sample after the load only takes the stamps.
  if (frame > g_Run.loadedFrame) ++g_Run.framesAfterLoad;
  if (!g_Run.frameSamplesStopped)
    for (Tour* tour : tours) tour->Frame(manager, frame);
  if (frame < g_Run.loadedFrame + kFramesAfterLoad) return true;
  if (g_Run.reported) return false;
  if (!g_Run.worldReported) {
    ReportRun(manager);
    for (Tour* tour : tours) tour->Release();
    g_Run.reportedAtRest.assign(tours.size(), false);
    g_Run.worldReported = true;
  }
  // The reports at rest wait, at most kRestFrames frames more and never past the frame limit.
  const bool lastFrame =
      frame >= g_Run.loadedFrame + kFramesAfterLoad + kRestFrames || (FrameLimit != -1 && frame >= FrameLimit);
  bool all = true;
  {
    SectionCapture capture(g_Run.report);
    for (size_t i = 0; i < tours.size(); ++i) {
      if (!g_Run.reportedAtRest[i]) g_Run.reportedAtRest[i] = tours[i]->ReportAtRest(frame, lastFrame);
      all = all && g_Run.reportedAtRest[i];
    }
  }
  if (!all) return true;
  PrintReport();
  g_Run.reported = true;
  return false;
}

}  // namespace

s32 LoadedFrame() { return g_Run.loadedFrame; }
s32 FramesAfterLoad() { return g_Run.framesAfterLoad; }
bool WorldRequested() { return g_Run.requestFrame >= 0; }
void StopFrameSamples() { g_Run.frameSamplesStopped = true; }
void NoteWorldLoad() { ++g_Run.worldLoads; }
u32 WorldLoads() { return std::max(g_Run.worldLoads, 1u); }
u32 RequestedLoadSet() { return g_Run.options.loadSet; }

bool EarlierToursReportedAtRest(const Tour* tour) {
  const auto tours = Tours();
  for (size_t i = 0; i < tours.size() && tours[i] != tour; ++i)
    if (i >= g_Run.reportedAtRest.size() || !g_Run.reportedAtRest[i]) return false;
  return true;
}

void Install(const Options& options) {
  g_Run.options = options;
  MainLoopSeams seams;
  seams.afterFrame = &AfterFrame;
  SetMainLoopSeams(seams);
  for (Tour* tour : Tours()) tour->Install();
  bootEnvironment::BootTiming timing;
  timing.now = &FastBootClock;
  timing.sleep = &FastBootSleep;
  bootEnvironment::SetBootTiming(timing);
  vip::SetFrameTimeScale(kBootVideoClockFactor);
  // The sample world lists one object file that is deliberately not an object file: the
  // loader refuses it (one "[Loading] object ... refused" line in each load of the world, the
  // objects tour's reload among them) and its slot stays empty.
  // A second instance loads nothing and says only why it ends.
  if (!app::g_SingleInstanceMutex.AnotherInstanceRuns())
    std::printf("qex: the sample data holds one deliberately damaged object ($k%08X): its refusal below (in each load "
                "of the world) is expected\n",
                kDamagedObject);
  std::fflush(stdout);
}

int Finish(int code, bool stopped) {
  // A run that ran no frame (another instance runs, or start-up failed) keeps its code; one
  // stopped by a request before its world was reported ends with 1 and says so.
  if (stopped && !g_Run.reported) {
    std::fprintf(stderr, "qex: stopped by a termination request\n");
    return 1;
  }
  if (AppFrameCounter() > 0 && (g_Run.loadedFrame < 0 || g_Run.exitCode)) {
    if (!g_Run.exitCode) std::fprintf(stderr, "qex: the world load did not finish within the frame limit\n");
    return 1;
  }
  return code;
}

}  // namespace tour
