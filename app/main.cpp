// The game executable: the process entry hands over to the shell's WinMain, which runs
// the single-instance rule, the start-up sequence, the main loop and the shutdown. The
// options are built into the program (QEX_STARTUP_OPTIONS); the command line is never read.
#include <cstdio>

#include "engine/app/appshell.h"
#include "engine/app/engineoptions.h"
#include "engine/base/memory/firststaticinitialiser.h"
#include "engine/base/big/interface.h"
#include "engine/base/modules/classmanager.h"
#include "engine/filesys/implementationlinfsz.h"
#include "engine/grd/shaders/grd_shadercompile.h"
#include "keel/core/initializer.h"
#ifdef QEX_TEST_ENGINE_FAILS
#include "engine/app/shellseams.h"
#endif
#if defined(QEX_SAMPLE_LOAD_SET) || defined(QEX_REPORT_WORLD)
// The frame-limited programs that load the sample world (or load it at start-up and report it)
// run the sample tour over it.
#define QEX_RUNS_TOUR
#include "app/tour/tour.h"
#endif

#ifndef QEX_STARTUP_OPTIONS
#define QEX_STARTUP_OPTIONS "/linfsz Data /nocpp"
#endif

namespace {

// The option parser's end publishes the big-file service of the linear compressed packs.
void PublishBigFiles() {
  com::Interface* files = com::PublishService(big::ImplementationLinFSZ::s_ClassRecord, "big::Interface");
  big::SetInterface(static_cast<big::Interface*>(files));
}

// The shader compilations since the last such line, in one line that replaces the console's
// progress line.
void ReportShaderCompilations() {
  double seconds = 0.0;
  if (const u32 count = GRD_TakeShaderProgress(&seconds))
    std::printf("qex: shaders compiled: %u in %.1f s\n", count, seconds);
}

}  // namespace

int main() {
  // A termination request is a close request from the first instruction on: before this,
  // the system's default would end the process without a word.
  CatchTerminationRequests();
  if (const char* failure = app::FirstStaticInitialiser::StartUpFailure()) {
    std::fprintf(stderr, "qex: cannot start: %s\n", failure);
    return 1;
  }
  // The first static initialiser has already started the core library and the global
  // allocator service; this start is the program's own, counted one.
  KeelStartUp();
  SetBigInterfaceCreator(PublishBigFiles);
  SetStartupOptions(QEX_STARTUP_OPTIONS);
#ifdef QEX_TEST_ENGINE_FAILS
  // A test build: engine creation fails at the AI library manager's start.
  GetShellSeams().startAiManager = [] { return false; };
#endif
#ifdef QEX_RUNS_TOUR
  tour::Options tour;
#ifdef QEX_SAMPLE_LOAD_SET
  tour.loadSet = QEX_SAMPLE_LOAD_SET;
#endif
  tour.reportShaderCompilations = &ReportShaderCompilations;
  tour::Install(tour);
#endif
  int code = WinMain(nullptr, nullptr, "", 1);
  ReportShaderCompilations();
  const bool stopped = TerminationRequested();
#ifdef QEX_RUNS_TOUR
  code = tour::Finish(code, stopped);
#else
  if (stopped) std::fprintf(stderr, "qex: stopped by a termination request\n");
#endif
  if (AppFrameCounter() > 0) std::printf("qex: %d frames run, shut down in order\n", AppFrameCounter());
  SetBigInterfaceCreator(nullptr);
  KeelShutdown();
  return code;
}
