/*
 * Translates player error codes through a fixed switch and stores only failures for the caller.
 */
#include "wisp/port/hosterrors.h"

namespace Wisp::HostApi {

s32 ErrorResult(s32 code) {
  switch (code) {
    case 0: return 0;
    case 1: return -2;
    case 2: return -7;
    case 3: return -8;
    case 4: return -30;
    case 6: return -10;
    case 7: return -32;
    case 8: return -11;
    case 9: return -3;
    case 10: return -37;
    case 11: return -4;
    case 13: return -29;
    // Codes 5 and 12 also land here.
    default: return -1;
  }
}

s32 ReportError(s32* callResult, s32 code) {
  const s32 result = ErrorResult(code);
  // Code 0 leaves an earlier stored failure standing; a later failure overwrites it.
  if (code != 0 && callResult) *callResult = result;
  return result;
}

}  // namespace Wisp::HostApi
