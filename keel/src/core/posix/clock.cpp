/*
 * Reads the POSIX clocks and converts them to the units and field ranges the platform layer uses.
 */
#include "core/posix/clock.h"

#include <sys/time.h>
#include <time.h>

namespace Keel::Platform {

// Counts 100 ns ticks, matching kCounterFrequency: 2 s and 345 ns give 20000003.
u64 CounterValue() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<u64>(ts.tv_sec) * 10000000u + static_cast<u64>(ts.tv_nsec) / 100u;
}

s64 CalendarSeconds() { return static_cast<s64>(::time(nullptr)); }

void ReadLocalTime(LocalTime& out) {
  timespec ts;
  // One reading supplies both seconds and milliseconds, so they cannot disagree.
  clock_gettime(CLOCK_REALTIME, &ts);
  const time_t seconds = ts.tv_sec;
  tm local{};
  localtime_r(&seconds, &local);
  out.second = static_cast<u32>(local.tm_sec);
  out.minute = static_cast<u32>(local.tm_min);
  out.hour = static_cast<u32>(local.tm_hour);
  out.day = static_cast<u32>(local.tm_mday);
  out.month = static_cast<u32>(local.tm_mon + 1);
  out.year = static_cast<u32>(local.tm_year + 1900);
  out.dayOfWeek = static_cast<u32>(local.tm_wday);
  out.milliseconds = static_cast<u32>(ts.tv_nsec / 1000000);
}

}  // namespace Keel::Platform
