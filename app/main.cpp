// The game executable: the process entry hands over to the shell's WinMain, which runs
// the single-instance rule, the start-up sequence, the main loop and the shutdown. The
// options are built into the program (QEX_STARTUP_OPTIONS); the command line is never read.
#include <cstdio>

#include "engine/app/appshell.h"
#include "engine/app/engineoptions.h"
#include "engine/base/app/firststaticinitialiser.h"
#include "engine/base/big/interface.h"
#include "engine/base/com/classmanager.h"
#include "engine/filesys/implementationlinfsz.h"
#include "keel/core/initializer.h"
#ifdef QEX_TEST_ENGINE_FAILS
#include "engine/app/shellseams.h"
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

}  // namespace

int main() {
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
  const int code = WinMain(nullptr, nullptr, "", 1);
  if (AppFrameCounter() > 0) std::printf("qex: %d frames run, shut down in order\n", AppFrameCounter());
  SetBigInterfaceCreator(nullptr);
  KeelShutdown();
  return code;
}
