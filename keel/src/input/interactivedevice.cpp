/*
 * Answers run-time class questions by name, each IsA testing its own class and then its base, and
 * supplies default device replies: no vendor ID, no companion.
 */
#include "keel/input/interactivedevice.h"

#include <cstring>

namespace Keel {

// Null never matches, not even another null.
bool SameClassName(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

bool InteractiveDevice::IsA(const char* name) const { return SameClassName(name, "InteractiveDevice"); }

bool InteractiveDeviceHook::IsA(const char* name) const {
  return SameClassName(name, "InteractiveDeviceHook") || InteractiveDevice::IsA(name);
}

bool InteractiveDevice::GetVendorProductID(u16*, u16*) const { return false; }

InteractiveDevice* InteractiveDevice::GetCompanionDevice(u32) { return nullptr; }

}  // namespace Keel
