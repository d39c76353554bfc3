/*
 * Supplies tick counts, microseconds, calendar seconds and local time on top of the platform
 * clock. GetTimeUs goes through GetTicks and so follows a source set with SetTickSource; the
 * calendar and local time functions read the platform directly and ignore it.
 */
#include "keel/core/time.h"

#include <atomic>

#include "core/posix/clock.h"

namespace Keel {

namespace {

// Constant-initialised, so valid before any static initialiser reads the clocks.
constexpr u64 g_Frequency = Platform::kCounterFrequency;
constexpr u64 g_TicksPerMs = g_Frequency / 1000;

std::atomic<TickSource> g_TickSource{nullptr};

}  // namespace

void SetTickSource(TickSource source) { g_TickSource.store(source, std::memory_order_release); }

u64 GetTicks() {
  // The pointer is loaded once, so a change on another thread cannot turn it null between the test
  // and the call.
  const TickSource source = g_TickSource.load(std::memory_order_acquire);
  return source ? source() : Platform::CounterValue();
}

u64 GetTickFrequency() { return g_Frequency; }

// Multiplying first keeps the precision: at 10,000 ticks per ms, 15 ticks give 15000 / 10000 = 1.
// The product must fit in 64 bits, so ticks may go up to about 1.8e16.
u64 TicksToMicroseconds(u64 ticks) { return ticks * 1000 / g_TicksPerMs; }

u64 GetTimeUs() { return TicksToMicroseconds(GetTicks()); }

// Keeps the low 32 bits of the seconds, so the result turns negative from 2038 on.
s32 GetCalendarTime() { return static_cast<s32>(static_cast<u32>(Platform::CalendarSeconds())); }

s64 GetCalendarTime64(s64* out) {
  const s64 now = Platform::CalendarSeconds();
  if (out) *out = now;
  return now;
}

bool GetLocalTime(LocalTime* out) {
  Platform::ReadLocalTime(*out);
  out->daylight = 0xFFFFFFFFu;
  return true;
}

}  // namespace Keel
