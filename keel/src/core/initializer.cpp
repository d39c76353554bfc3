/*
 * Counts start-up requests and keeps the library singletons alive while the count is above zero.
 * The first KeelStartUp constructs the Initializer, whose constructor runs the start steps, and
 * then sends LIFECYCLE_STARTED. The KeelShutdown that brings the count back to 0 sends
 * LIFECYCLE_SHUTTING_DOWN and then runs the destructor. The lifecycle notifier lives apart from
 * the Initializer, so it can be used before start-up and outlasts a shutdown.
 */
#include "keel/core/initializer.h"

#include <cstdlib>
#include <new>

#include "core/initializer_steps.h"
#include "keel/core/assert.h"
#include "keel/core/basenotifier.h"
#include "keel/core/config.h"
#include "keel/core/debugoutput.h"

namespace Keel {

namespace {

constexpr u32 kStartedStamp = 0x32B9;
constexpr const char* kInitializerFile = "src\\core\\initializer";

void ReportConfigurationChange() {
  AssertFailed("", "Keel: Configuration modified after Keel is started", kInitializerFile, __LINE__);
}

// Builds the singletons in the library's fixed order on construction and tears
// them down in the fixed shutdown order on destruction.
class Initializer {
 public:
  Initializer() {
    m_MemoryAtStart = 0;
    Steps::StartError();
    Steps::StartLoggerManager();
    Steps::StartRandomService();
    Steps::StartMemHook();
    Steps::StartWinDbgHelp();
    Steps::StartSymbolPath();
    Steps::StartTls();
    Steps::StartMemSysPage();
    Steps::StartMemPageMarker();
    Steps::StartMemTracker();
    Steps::StartMemDefaultAllocator();
    Steps::StartNetwork();
    Steps::StartThreadRegistry();
    Steps::StartDeviceManager();
    Steps::StartClassFactory();
    Steps::StartControllerSchemes();
    Steps::StartDiskDevice();
    Steps::StartLoggerWriter();
    Steps::StartInteractiveDeviceManager();
    InstallDebugAssertHandler();
    EnableDebugOutputLock();
    // Installed after the start steps, so configuration changes made while they run are not
    // reported.
    SetConfigChangeHook(&ReportConfigurationChange);
    m_MemoryAtStart = Steps::PageMarkerTotalMemory();
    Steps::MarkMemHook("KeelStartUp-End");
  }

  ~Initializer() {
    Steps::MarkMemHook("KeelShutdown");
    // Output stops while the log writer and disk device still exist; the logger manager itself
    // goes second to last. The Stop calls below mirror the start order exactly, so a new step
    // needs its pair at the mirrored place.
    Steps::StopLoggerManagerOutput();
    SetConfigChangeHook(nullptr);
    Steps::StopInteractiveDeviceManager();
    Steps::StopLoggerWriter();
    Steps::StopDiskDevice();
    Steps::StopControllerSchemes();
    Steps::StopClassFactory();
    Steps::StopDeviceManager();
    Steps::StopThreadRegistry();
    Steps::StopNetwork();
    Steps::StopMemDefaultAllocator();
    Steps::StopMemTracker();
    Steps::StopMemPageMarker();
    Steps::StopMemSysPage();
    Steps::StopTls();
    Steps::StopSymbolPath();
    Steps::StopWinDbgHelp();
    Steps::StopMemHook();
    Steps::StopRandomService();
    Steps::StopLoggerManager();
    Steps::StopError();
  }

  u32 m_MemoryAtStart;
};

u32 g_StartCount = 0;
Initializer* g_Instance = nullptr;
// Static storage for placement new: the object takes no heap memory, and its destructor must be
// called by hand.
alignas(Initializer) unsigned char g_InstanceBuffer[sizeof(Initializer)];

LifecycleNotifier* g_Lifecycle = nullptr;
alignas(LifecycleNotifier) unsigned char g_LifecycleBuffer[sizeof(LifecycleNotifier)];

void DestroyLifecycleNotifier() {
  if (g_Lifecycle) {
    g_Lifecycle->~LifecycleNotifier();
    g_Lifecycle = nullptr;
  }
}

}  // namespace

bool IsStarted() { return g_Instance != nullptr; }
u32 GetMemoryAtStartUp() { return g_Instance ? g_Instance->m_MemoryAtStart : 0; }
u32 GetStartedStamp() { return g_Instance ? kStartedStamp : 0; }
u32 GetStartCount() { return g_StartCount; }

LifecycleNotifier& GetLifecycleNotifier() {
  if (!g_Lifecycle) {
    g_Lifecycle = new (g_LifecycleBuffer) LifecycleNotifier();
    g_Lifecycle->DeclareEvent(LIFECYCLE_STARTED);
    g_Lifecycle->DeclareEvent(LIFECYCLE_SHUTTING_DOWN);
    std::atexit(&DestroyLifecycleNotifier);
  }
  return *g_Lifecycle;
}

}  // namespace Keel

void KeelStartUp() {
  using namespace Keel;
  // Nested starts only count: after two starts, the first shutdown takes the count from 2 to 1 and
  // returns.
  if (++g_StartCount != 1) return;
  // g_Instance is set once the constructor returns, so IsStarted() is still false inside the start
  // steps.
  g_Instance = new (g_InstanceBuffer) Initializer();
  GetLifecycleNotifier().Notify(LIFECYCLE_STARTED, 0);
}

void KeelShutdown() {
  using namespace Keel;
  if (--g_StartCount != 0) return;
  // Sent before teardown, so sinks run while the singletons still exist.
  GetLifecycleNotifier().Notify(LIFECYCLE_SHUTTING_DOWN, 0);
  g_Instance->~Initializer();
  g_Instance = nullptr;
}
