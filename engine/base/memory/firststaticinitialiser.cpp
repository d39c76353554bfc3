#include "engine/base/memory/firststaticinitialiser.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/base/memory/globalservices.h"
#include "keel/core/initializer.h"
#include "keel/memory/arena.h"

namespace app {

namespace {
bool g_Ran = false;
// Written once at start-up when the allocator could not be made; no memory is needed.
char g_Failure[256] = {};

void RecordFailure() {
  if (mem::GetGlobalAllocator() && Keel::Arena::Base() != 0) return;
  if (Keel::Arena::Base() == 0) {
    // Asking once more gives the system's reason for refusing the reservation.
    errno = 0;
    const bool reserved = Keel::Arena::Initialize();
    const int error = errno;
    if (!reserved) {
      int length = std::snprintf(g_Failure, sizeof(g_Failure),
                                 "the engine arena (4 GiB of address space) could not be reserved: %s",
                                 error ? std::strerror(error) : "the system refused it");
      rlimit limit{};
      if (length > 0 && ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        std::snprintf(g_Failure + length, sizeof(g_Failure) - length, " (address-space limit %llu KiB)",
                      static_cast<unsigned long long>(limit.rlim_cur / 1024));
      return;
    }
  }
  std::snprintf(g_Failure, sizeof(g_Failure), "the engine allocator could not be created");
}
}  // namespace

void FirstStaticInitialiser::Run() {
  if (g_Ran) return;
  g_Ran = true;
  // Registered first, so it runs after every later exit handler and static destructor.
  std::atexit(&mem::ReleaseGlobalServicesAtExit);
  if (!Keel::IsStarted()) {
    KeelStartUp();
    mem::HoldCoreLibraryReference();
  }
  mem::CreateGlobalServices();
  RecordFailure();
}

const char* FirstStaticInitialiser::StartUpFailure() { return g_Failure[0] ? g_Failure : nullptr; }

// Constructed before every static object of default priority in the program.
__attribute__((init_priority(101))) FirstStaticInitialiser g_FirstStaticInitialiser;

}  // namespace app
