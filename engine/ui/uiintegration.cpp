#include "engine/ui/uiintegration.h"

namespace ui {

namespace {
bool s_Registered = false;
std::atomic<u64> s_Clock{0};
std::atomic<u32> s_Advances{0};
std::atomic<u32> s_Queued{0};
u32 s_Refreshes = 0;
}  // namespace

void UiIntegration::Register() { s_Registered = true; }
void UiIntegration::Release() { s_Registered = false; }
bool UiIntegration::IsRegistered() { return s_Registered; }

void UiPlayer::Advance(u32 microseconds, bool queued) {
  s_Clock.fetch_add(microseconds, std::memory_order_relaxed);
  s_Advances.fetch_add(1, std::memory_order_relaxed);
  if (queued) s_Queued.fetch_add(1, std::memory_order_relaxed);
}
u64 UiPlayer::Clock() { return s_Clock.load(std::memory_order_relaxed); }
u32 UiPlayer::AdvanceCount() { return s_Advances.load(std::memory_order_relaxed); }
u32 UiPlayer::QueuedCount() { return s_Queued.load(std::memory_order_relaxed); }
void UiPlayer::Reset() {
  s_Clock = 0;
  s_Advances = 0;
  s_Queued = 0;
}

u32 TextListLanguageRefresh(void* world) {
  if (world) ++s_Refreshes;
  return s_Refreshes;
}

}  // namespace ui
