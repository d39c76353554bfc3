// The engine's high-resolution clock and the per-frame step that turns it into
// the frame's delta time and the game time. The clock is the core library's
// counter, so tests drive it with Keel::SetTickSource.
#pragma once

#include "keel/core/types.h"

void TimerStart();
f32 TimerElapsedSeconds();
f64 TimerElapsedSecondsF64();

void SetFrameWaitTime(f32 seconds);
f32 GetFrameWaitTime();

// Statistics for the display. The render time is written by the render thread after each
// frame it draws and read by any thread.
namespace EngineStats {
void SetRenderTime(f32 seconds);
f32 GetRenderTime();
}  // namespace EngineStats

class FrameTimer {
 public:
  static constexpr f32 kFirstFrameDelta = 1.0f / 60.0f;
  static const f32 kDefaultMaxDelta;  // 0.166666, slightly below 1/6

  // The per-frame step, once per engine frame.
  static void Update();
  // The next frame is a first frame again; the time scale returns to 1.
  static void Reset();

  static f32 GetDeltaTime();
  // Replaces the frame time until the next Update (fixed steps run each step with it).
  static void SetDeltaTime(f32 seconds);
  static f32 GetGameTime();
  static void SetGameTime(f32 seconds);
  static f32 GetLastUpdateTime();
  static void SetForcedDeltaTime(f32 seconds);  // 0: measure
  static f32 GetForcedDeltaTime();
  static void SetMaxDeltaTime(f32 seconds);
  static f32 GetMaxDeltaTime();
  static void SetPaused(bool paused);
  static bool IsPaused();
  static void SetTimeScale(f32 scale);
  static f32 GetTimeScale();
};
