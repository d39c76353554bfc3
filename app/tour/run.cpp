// The tour's run: the phases over the tours after every frame, the summary and its verdict, and
// the program's exit code.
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
#include "engine/world/gameobject.h"
#include "engine/world/loadingthread.h"
#include "engine/world/world.h"
#include "engine/world/worldfilecursor.h"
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
  std::vector<bool> reportedAtRest;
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

// The summary: the world, the frames after the load, the draws, what failed, and the verdict
// over the kept sections (every one has lines, the only refusal is the damaged object's).
void ReportSummary(WorldManager& manager, const std::deque<KeptSection>& sections) {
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
  // What failed: the data files the loaders refused (the sample's damaged object file among them).
  const u32 refused = worldfile::RefusedCount();
  if (!refused)
    ReportLine("failed: nothing");
  else if (refused == 1 && worldfile::LastRefusedKey() == kDamagedObject)
    ReportLine("failed: 1 object file refused ($k%08X, the deliberately damaged one)", kDamagedObject);
  else
    ReportLine("failed: %u file(s) refused, the last $k%08X", refused, worldfile::LastRefusedKey());
  // The verdict: every subsystem's section has something to say, and the only refusal is
  // the sample's damaged object; else what is missing and what was refused.
  std::string silent;
  for (const KeptSection& section : sections)
    if (section.lines.empty()) silent += (silent.empty() ? "" : ", ") + section.title;
  const u32 expected = refused >= 1 && worldfile::LastRefusedKey() == kDamagedObject ? 1 : 0;
  const u32 unexpected = refused - expected;
  std::string verdict = silent.empty() ? "every subsystem ran" : "nothing reported by " + silent;
  if (unexpected) {
    verdict += "; " + std::to_string(unexpected) + " unexpected refusal" + (unexpected == 1 ? "" : "s");
    verdict += " (see the \"failed\" line)";
  }
  if (expected) verdict += "; 1 expected refusal";
  std::printf("qex: run %s: %s\n", silent.empty() && !unexpected ? "complete" : "incomplete", verdict.c_str());
}

// The whole report but the reports at rest (physics), five frames after the load: the
// summary, then the tours' sections, which are taken first and printed after the summary,
// whose verdict judges them.
void ReportRun(WorldManager& manager) {
  if (g_Run.options.reportShaderCompilations) g_Run.options.reportShaderCompilations();
  std::deque<KeptSection> sections;
  {
    SectionCapture capture(sections);
    for (Tour* tour : Tours()) tour->Report(manager);
  }
  ReportSummary(manager, sections);
  for (const KeptSection& section : sections) PrintSection(section);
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
  for (size_t i = 0; i < tours.size(); ++i) {
    if (!g_Run.reportedAtRest[i]) g_Run.reportedAtRest[i] = tours[i]->ReportAtRest(frame, lastFrame);
    all = all && g_Run.reportedAtRest[i];
  }
  if (!all) return true;
  g_Run.reported = true;
  return false;
}

}  // namespace

s32 LoadedFrame() { return g_Run.loadedFrame; }
s32 FramesAfterLoad() { return g_Run.framesAfterLoad; }
bool WorldRequested() { return g_Run.requestFrame >= 0; }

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
  // loader refuses it (one "[Loading] object ... refused" line) and its slot stays empty.
  // A second instance loads nothing and says only why it ends.
  if (!app::g_SingleInstanceMutex.AnotherInstanceRuns())
    std::printf("qex: the sample data holds one deliberately damaged object ($k%08X): its refusal below is expected\n",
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
