/*
 * Keeps the last error number behind a replaceable accessor function and turns numbers into names.
 * GetLastError and SetLastError go through the current accessor; the default one uses a single
 * atomic shared by the whole process. StartError and StopError publish and retire the Error
 * object.
 */
#include "keel/core/error.h"

#include <atomic>

#include "core/initializer_steps.h"

namespace Keel {

KEEL_DEFINE_SINGLETON(Error);

namespace {

Error g_Error;
std::atomic<u32> g_ProcessError{0};
std::atomic<ErrorAccessor> g_Accessor{&ProcessErrorAccessor};

const char* const kErrorNames[] = {
    "Ok",            "BadParameter",     "OutOfRange",       "Overflow",          "Unsupported",
    "NotFound",      "DeviceNotFound",   "AlreadyInUse",     "FileNotFound",      "PathNotFound",
    "Conflict",      "LowLevelError",    "Corrupted",        "Processing",        "AlreadyExist",
    "AccessDenied",  "DeviceFull",       "DeviceNotReady",   "NotInitialized",    "AlreadyInitialized",
    "NoDataAvailable", "WrongVersion",   "OutOfMemory",      "TimeOut",           "InputError",
    "OutputError",   "OutOfMBufs",       "OutOfRequests",    "OperationAborted",  "SharingViolation",
    "BufferTooSmall", "EndOfFile",       "Unknown",
};
// The error number is the index, so names must follow the order of the enum; this check catches a
// wrong count but not a wrong order.
static_assert(KEEL_ARRAY_COUNT(kErrorNames) == ERR_UNKNOWN + 1);

}  // namespace

// One function does both directions: get fills *value, otherwise *value is stored.
void ProcessErrorAccessor(bool get, u32* value) {
  if (get)
    *value = g_ProcessError.load(std::memory_order_relaxed);
  else
    g_ProcessError.store(*value, std::memory_order_relaxed);
}

void SetErrorAccessor(ErrorAccessor accessor) {
  // Null restores the process-wide accessor, so callers can call the loaded pointer without a
  // test.
  g_Accessor.store(accessor ? accessor : &ProcessErrorAccessor, std::memory_order_release);
}

ErrorAccessor GetErrorAccessor() { return g_Accessor.load(std::memory_order_acquire); }

u32 GetLastError() {
  KEEL_GOBJ(Error);
  u32 value = 0;
  GetErrorAccessor()(true, &value);
  return value;
}

void SetLastError(u32 number) {
  KEEL_GOBJ(Error);
  u32 value = number > ERR_UNKNOWN ? static_cast<u32>(ERR_UNKNOWN) : number;
  GetErrorAccessor()(false, &value);
}

const char* GetErrorText(u32 number) {
  // Resolved before the range check, because a replaced accessor may return a number beyond the
  // table.
  if (number == ERR_CURRENT) number = GetLastError();
  if (number > ERR_UNKNOWN) return kErrorNames[ERR_UNKNOWN];
  return kErrorNames[number];
}

namespace Steps {
void StartError() { KEEL_PUBLISH(Error, &g_Error); }
void StopError() { KEEL_RETIRE(Error); }
}  // namespace Steps

}  // namespace Keel
