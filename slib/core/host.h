// What the sound engine asks of the layers above it: a table of calls that engine creation
// fills and tests fake. The sound library sits below the world and the UI, so it reaches
// them only through these calls; a call that is not filled answers its default. Main thread.
#pragma once

#include "keel/core/types.h"

namespace SLib {

struct Host {
  // The index of the current audio language (0, 2, 3, 4, 5 or 26); 0 when not filled.
  u32 (*audioLanguage)() = nullptr;
};

const Host& GetHost();
void SetHost(const Host& host);

}  // namespace SLib
