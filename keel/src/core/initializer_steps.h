// The steps that build and tear down the library singletons, one pair per
// singleton, called by the initializer in the library's fixed order. Each
// module defines its own pair next to its singleton.
#pragma once

#include "keel/core/types.h"

namespace Keel::Steps {

void StartError();
void StartLoggerManager();
void StartRandomService();
void StartMemHook();
void StartWinDbgHelp();
void StartSymbolPath();
void StartTls();
void StartMemSysPage();
void StartMemPageMarker();
void StartMemTracker();
void StartMemDefaultAllocator();
void StartNetwork();
void StartThreadRegistry();
void StartDeviceManager();
void StartClassFactory();
void StartControllerSchemes();
void StartDiskDevice();
void StartLoggerWriter();
void StartInteractiveDeviceManager();

// Passes a marker text to the top hook of the allocation-hook chain.
void MarkMemHook(const char* text);
// The page marker's memory total (0 without a page marker).
u32 PageMarkerTotalMemory();
// Tells the logger manager to stop (flush, end its writer).
void StopLoggerManagerOutput();

void StopInteractiveDeviceManager();
void StopLoggerWriter();
void StopDiskDevice();
void StopControllerSchemes();
void StopClassFactory();
void StopDeviceManager();
void StopThreadRegistry();
void StopNetwork();
void StopMemDefaultAllocator();
void StopMemTracker();
void StopMemPageMarker();
void StopMemSysPage();
void StopTls();
void StopSymbolPath();
void StopWinDbgHelp();
void StopMemHook();
void StopRandomService();
void StopLoggerManager();
void StopError();

}  // namespace Keel::Steps
