// The logic object's model class "qex::SampleLogic" (tour/logic.cpp): what its operations
// received, for the sections of other tours that report the triggers calling them.
#pragma once

#include "keel/core/types.h"

namespace tour {

// The script events ("Cue") the logic object's event track raised on the model: how many, the
// last one's parameter byte (-1 before any).
struct SampleModelCues {
  u32 count = 0;
  s32 byte = -1;
};
const SampleModelCues& SampleModelCuesReceived();

}  // namespace tour
