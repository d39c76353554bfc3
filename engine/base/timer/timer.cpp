/*
 * Turns the core library's tick counter into seconds since TimerStart and, at every Update, into a
 * frame delta and an accumulated game time. The state sits in file-level variables shared by the
 * free functions and the static FrameTimer methods, so the program has one clock and one frame
 * state. TimerStart comes first, since it sets the zero point and the tick length that later
 * readings use.
 */
#include "engine/base/timer/timer.h"

#include <atomic>
#include <bit>

#include "keel/core/time.h"

namespace {

u64 g_StartCount = 0;
f64 g_SecondsPerTick = 1.0 / 10000000.0;
f32 g_DeltaTime = 0.0f;
f32 g_GameTime = 0.0f;
f32 g_LastUpdateTime = 0.0f;
f32 g_ForcedDelta = 0.0f;
f32 g_MaxDelta = std::bit_cast<f32>(0x3E2AAA7Eu);
bool g_FirstFrame = true;
bool g_Paused = false;
f32 g_TimeScale = 1.0f;
f32 g_FrameWaitTime = 0.0f;
std::atomic<f32> g_RenderTime{0.0f};

}  // namespace

const f32 FrameTimer::kDefaultMaxDelta = std::bit_cast<f32>(0x3E2AAA7Eu);

void TimerStart() {
  g_StartCount = Keel::GetTicks();
  g_SecondsPerTick = 1.0 / static_cast<f64>(Keel::GetTickFrequency());
  g_LastUpdateTime = g_GameTime = TimerElapsedSeconds();
}

// Subtracting as integers first keeps the difference exact however large the raw counter is.
f64 TimerElapsedSecondsF64() { return static_cast<f64>(Keel::GetTicks() - g_StartCount) * g_SecondsPerTick; }

f32 TimerElapsedSeconds() { return static_cast<f32>(TimerElapsedSecondsF64()); }

void SetFrameWaitTime(f32 seconds) { g_FrameWaitTime = seconds; }
f32 GetFrameWaitTime() { return g_FrameWaitTime; }

// Relaxed order is enough because the value stands alone: no other data is published with it.
void EngineStats::SetRenderTime(f32 seconds) { g_RenderTime.store(seconds, std::memory_order_relaxed); }
f32 EngineStats::GetRenderTime() { return g_RenderTime.load(std::memory_order_relaxed); }

void FrameTimer::Update() {
  const f32 now = TimerElapsedSeconds();
  if (g_FirstFrame) {
    g_FirstFrame = false;
    g_DeltaTime = g_ForcedDelta != 0.0f ? g_ForcedDelta : kFirstFrameDelta;
    g_LastUpdateTime = now;
    g_GameTime = now;
    return;
  }
  f32 delta = g_ForcedDelta != 0.0f ? g_ForcedDelta : now - g_LastUpdateTime;
  // The limit also holds for a forced delta. With the default limit a 0.5 s hitch yields 0.166666
  // s and the rest is dropped, since g_LastUpdateTime still moves to now.
  if (delta > g_MaxDelta) delta = g_MaxDelta;
  g_DeltaTime = delta;
  g_LastUpdateTime = now;
  // While paused the game time stands still, but the delta is still published.
  if (!g_Paused) g_GameTime += delta;
}

void FrameTimer::Reset() {
  g_FirstFrame = true;
  g_TimeScale = 1.0f;
}

f32 FrameTimer::GetDeltaTime() { return g_DeltaTime; }
void FrameTimer::SetDeltaTime(f32 seconds) { g_DeltaTime = seconds; }
f32 FrameTimer::GetGameTime() { return g_GameTime; }
void FrameTimer::SetGameTime(f32 seconds) { g_GameTime = seconds; }
f32 FrameTimer::GetLastUpdateTime() { return g_LastUpdateTime; }
void FrameTimer::SetForcedDeltaTime(f32 seconds) { g_ForcedDelta = seconds; }
f32 FrameTimer::GetForcedDeltaTime() { return g_ForcedDelta; }
void FrameTimer::SetMaxDeltaTime(f32 seconds) { g_MaxDelta = seconds; }
f32 FrameTimer::GetMaxDeltaTime() { return g_MaxDelta; }
void FrameTimer::SetPaused(bool paused) { g_Paused = paused; }
bool FrameTimer::IsPaused() { return g_Paused; }
void FrameTimer::SetTimeScale(f32 scale) { g_TimeScale = scale; }
f32 FrameTimer::GetTimeScale() { return g_TimeScale; }
