// The library's error numbers: one current number per thread while the thread
// registry runs, one process-wide word before and after. The Error singleton
// gates the service.
#pragma once

#include "keel/core/singleton.h"
#include "keel/core/types.h"

namespace Keel {

enum ErrorCode : u32 {
  ERR_OK = 0,
  ERR_BAD_PARAMETER = 1,
  ERR_OUT_OF_RANGE = 2,
  ERR_OVERFLOW = 3,
  ERR_UNSUPPORTED = 4,
  ERR_NOT_FOUND = 5,
  ERR_DEVICE_NOT_FOUND = 6,
  ERR_ALREADY_IN_USE = 7,
  ERR_FILE_NOT_FOUND = 8,
  ERR_PATH_NOT_FOUND = 9,
  ERR_CONFLICT = 10,
  ERR_LOW_LEVEL_ERROR = 11,
  ERR_CORRUPTED = 12,
  ERR_PROCESSING = 13,
  ERR_ALREADY_EXIST = 14,
  ERR_ACCESS_DENIED = 15,
  ERR_DEVICE_FULL = 16,
  ERR_DEVICE_NOT_READY = 17,
  ERR_NOT_INITIALIZED = 18,
  ERR_ALREADY_INITIALIZED = 19,
  ERR_NO_DATA_AVAILABLE = 20,
  ERR_WRONG_VERSION = 21,
  ERR_OUT_OF_MEMORY = 22,
  ERR_TIME_OUT = 23,
  ERR_INPUT_ERROR = 24,
  ERR_OUTPUT_ERROR = 25,
  ERR_OUT_OF_MBUFS = 26,
  ERR_OUT_OF_REQUESTS = 27,
  ERR_OPERATION_ABORTED = 28,
  ERR_SHARING_VIOLATION = 29,
  ERR_BUFFER_TOO_SMALL = 30,
  ERR_END_OF_FILE = 31,
  ERR_UNKNOWN = 32,
  // Not an error: asks GetErrorText for the calling thread's current number.
  ERR_CURRENT = 33,
};

class Error {
  KEEL_DECLARE_SINGLETON(Error, "inc\\keel/core/error");
};

u32 GetLastError();
// Numbers of 33 and above are stored as 32.
void SetLastError(u32 number);
const char* GetErrorText(u32 number);

// The error-number accessor: with get true reads the current number into
// *value, with get false stores *value as the current number.
using ErrorAccessor = void (*)(bool get, u32* value);
void SetErrorAccessor(ErrorAccessor accessor);
ErrorAccessor GetErrorAccessor();
// The initial routine: one process-wide word.
void ProcessErrorAccessor(bool get, u32* value);

}  // namespace Keel
