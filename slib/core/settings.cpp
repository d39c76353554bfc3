#include "slib/core/settings.h"

#include <atomic>

namespace SLib {

namespace {
Settings s_Settings;
std::atomic<u32> s_SettingsReady{0};
}  // namespace

Settings& GetSettings() { return s_Settings; }

bool IsSettingsReady() { return s_SettingsReady.load(std::memory_order_acquire) != 0; }

void RaiseSettingsReady() {
  u32 lowered = 0;
  s_SettingsReady.compare_exchange_strong(lowered, 1, std::memory_order_acq_rel);
}

void LowerSettingsReady() { s_SettingsReady.store(0, std::memory_order_release); }

}  // namespace SLib
