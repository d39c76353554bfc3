// The IO_ library's state that outlives a script call: the open script files and the
// current packed-file stream. Engine shutdown releases it before the big file closes.
#pragma once

#include "keel/core/types.h"

namespace iolib {

// Closes every script file and hands the current packed-file stream back to the big file.
void ReleaseIoState();
// The number of script files open (tests).
u32 OpenScriptFileCount();

}  // namespace iolib
