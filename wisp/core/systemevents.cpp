#include "wisp/core/systemevents.h"

#include "wisp/runtime/paths.h"

namespace Wisp::Core {

// The runtime's path registry, based at the executable's folder.
void SystemStarted() { PathRegistry::Start(); }
void SystemStopping() { PathRegistry::Stop(); }

}  // namespace Wisp::Core
