// The library's clocks: a high-resolution counter, calendar time and local time.
#pragma once

#include "keel/core/types.h"

namespace Keel {

struct LocalTime {
  u32 second;
  u32 minute;
  u32 hour;
  u32 day;
  u32 month;
  u32 year;
  u32 dayOfWeek;  // 0 is Sunday
  u32 milliseconds;
  u32 daylight;  // -1: not determined
};

// Microseconds from an arbitrary origin.
u64 GetTimeUs();
u64 TicksToMicroseconds(u64 ticks);
// The raw counter value and its frequency (ticks per second).
u64 GetTicks();
u64 GetTickFrequency();
// Seconds since 1970: low 32 bits, and the full value (also stored through out when not null).
s32 GetCalendarTime();
s64 GetCalendarTime64(s64* out);
bool GetLocalTime(LocalTime* out);

// The counter's source. Tests install their own so that nothing waits on real
// time; null restores the platform counter.
using TickSource = u64 (*)();
void SetTickSource(TickSource source);

}  // namespace Keel
