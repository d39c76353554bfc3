// The player core's side of the system's start and stop: called by Wisp::System on the
// first Initialize and the last Shutdown, inside the system lock.
#pragma once

namespace Wisp::Core {

void SystemStarted();
void SystemStopping();

}  // namespace Wisp::Core
