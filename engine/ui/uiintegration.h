// The UI integration's calls from the engine shell and the world: registration at
// engine creation and release at shutdown, the UI player's clock advanced once per frame
// (inline on the main thread or queued on the job worker), and the refresh of a new world's
// text lists. The UI and text
// types they serve keep their own state; here the calls are kept and answered back.
#pragma once

#include <atomic>

#include "keel/core/types.h"

namespace ui {

class UiIntegration {
 public:
  // Engine creation's last registration, after the script registry is sorted.
  static void Register();
  // Shutdown.
  static void Release();
  static bool IsRegistered();
};

// The UI player's clock. Advance may run on the job worker while the main thread waits,
// so the clock is atomic.
class UiPlayer {
 public:
  // Advances by whole microseconds; queued is set when the call runs as a job.
  static void Advance(u32 microseconds, bool queued);
  static u64 Clock();
  static u32 AdvanceCount();
  static u32 QueuedCount();
  static void Reset();
};

// Refreshes the language of the text items that the objects of a newly read world
// registered while loading; answers the number of refreshes so far.
u32 TextListLanguageRefresh(void* world);

}  // namespace ui
