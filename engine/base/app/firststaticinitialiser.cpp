#include "engine/base/app/firststaticinitialiser.h"

#include <cstdlib>

#include "engine/base/memory/globalservices.h"
#include "keel/core/initializer.h"

namespace app {

namespace {
bool g_Ran = false;
}  // namespace

void FirstStaticInitialiser::Run() {
  if (g_Ran) return;
  g_Ran = true;
  // Registered first, so it runs after every later exit handler and static destructor.
  std::atexit(&mem::ReleaseGlobalServices);
  if (!Keel::IsStarted()) {
    KeelStartUp();
    mem::HoldCoreLibraryReference();
  }
  mem::CreateGlobalServices();
}

// Constructed before every static object of default priority in the program.
__attribute__((init_priority(101))) FirstStaticInitialiser g_FirstStaticInitialiser;

}  // namespace app
