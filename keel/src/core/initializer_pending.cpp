// Steps of singletons that are not built yet: each does nothing. A module that
// builds its singleton removes its lines here and defines them beside it.
#include "core/initializer_steps.h"

namespace Keel::Steps {

void StartLoggerManager() {}
void StopLoggerManager() {}
void StopLoggerManagerOutput() {}
void StartMemHook() {}
void StopMemHook() {}
void MarkMemHook(const char*) {}
void StartMemSysPage() {}
void StopMemSysPage() {}
void StartMemPageMarker() {}
void StopMemPageMarker() {}
u32 PageMarkerTotalMemory() { return 0; }
void StartMemTracker() {}
void StopMemTracker() {}
void StartMemDefaultAllocator() {}
void StopMemDefaultAllocator() {}
void StartDeviceManager() {}
void StopDeviceManager() {}
void StartDiskDevice() {}
void StopDiskDevice() {}
void StartLoggerWriter() {}
void StopLoggerWriter() {}
void StartInteractiveDeviceManager() {}
void StopInteractiveDeviceManager() {}

}  // namespace Keel::Steps
