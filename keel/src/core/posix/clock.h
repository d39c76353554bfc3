// The operating system's clocks.
#pragma once

#include "keel/core/time.h"

namespace Keel::Platform {

// The counter runs at 10 MHz: microseconds stay exact and ticks x 1000 fits 64 bits for centuries.
inline constexpr u64 kCounterFrequency = 10000000;
u64 CounterValue();
s64 CalendarSeconds();
void ReadLocalTime(LocalTime& out);

}  // namespace Keel::Platform
