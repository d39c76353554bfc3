#include "wisp/core/systemevents.h"

#include "wisp/runtime/arabic.h"
#include "wisp/runtime/paths.h"

namespace Wisp::Core {

// The runtime's path registry, based at the executable's folder, and the process-wide
// Arabic shaping table (built through the heap without an owner).
void SystemStarted() {
  PathRegistry::Start();
  ArabicShaper::Create(nullptr);
}

void SystemStopping() {
  ArabicShaper::Destroy();
  PathRegistry::Stop();
}

}  // namespace Wisp::Core
