#include "wisp/core/systemevents.h"

namespace Wisp::Core {

// The core keeps no process-wide state of its own yet.
void SystemStarted() {}
void SystemStopping() {}

}  // namespace Wisp::Core
