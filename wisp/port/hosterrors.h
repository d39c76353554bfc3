// The host API's side of the player's error reports: a player error code becomes the
// result code of the API call that is running (1 out of memory -2, 2 -7, 3 -8, 4 -30,
// 6 -10, 7 sound -32, 8 -11, 9 -3, 10 -37, 11 -4, 13 -29, any other -1; 0 reports nothing).
#pragma once

#include "keel/core/types.h"

namespace Wisp::HostApi {

// The host API result of a player error code (0 for 0).
s32 ErrorResult(s32 code);
// Maps the code and stores the result in *callResult (when given and the code is not 0);
// answers the mapped result.
s32 ReportError(s32* callResult, s32 code);

}  // namespace Wisp::HostApi
