// Start-up and shutdown of the core library as one counted unit.
#pragma once

#include "keel/core/basenotifier.h"
#include "keel/core/types.h"

void KeelStartUp();
void KeelShutdown();

namespace Keel {

bool IsStarted();
u32 GetMemoryAtStartUp();
u32 GetStartedStamp();
u32 GetStartCount();

enum LifecycleEvent : u32 { LIFECYCLE_STARTED = 0, LIFECYCLE_SHUTTING_DOWN = 1 };
// The lifecycle notifier (two events of eight sinks), created on first use.
using LifecycleNotifier = BaseNotifierFixed<2, 8>;
LifecycleNotifier& GetLifecycleNotifier();

}  // namespace Keel
